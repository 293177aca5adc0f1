#include "api/handles.h"

#include "api/error.h"

KelObject::~KelObject() {
    if (movedImpl && movedApi && impl && api) {
        if (auto release = api->DataProcessing_delete_shared_object) {
            int size = 0;
            wchar_t* error = nullptr;
            release(impl, size, error);  // nothing to report to from a destructor
        }
    }
    kel::dropApi(movedApi);
    kel::dropApi(api);
}

void KelObject::setMoved(CSharedObjectBase* copy, API* copyApi) {
    kel::holdApi(copyApi);
    kel::dropApi(movedApi);
    movedImpl = copy;
    movedApi = copyApi;
}

template <class Handle>
KelObject* KelObject::duplicateAs(int* size, wchar_t** error) {
    API* a = getAPI();
    auto duplicate = a ? a->DataProcessing_duplicate_object_reference : nullptr;
    if (!duplicate) {
        *size = kel::setErrorOutput(
            L"Invalid API pointer when calling function DataProcessing_duplicate_object_reference", error);
        return nullptr;
    }
    CSharedObjectBase* r = duplicate(object(), *size, *error);
    return r ? new Handle(r, a) : nullptr;
}

KelObject* KelObject::duplicateReference(int* size, wchar_t** error) { return duplicateAs<KelObject>(size, error); }
KelObject* Operator::duplicateReference(int* size, wchar_t** error) { return duplicateAs<Operator>(size, error); }
KelObject* Workflow::duplicateReference(int* size, wchar_t** error) { return duplicateAs<Workflow>(size, error); }
