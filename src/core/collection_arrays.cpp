// Collection functions that hand out arrays of handles.
#include "api/dispatch.h"

KEL_EXPORT KelObject** Collection_GetObjsForLabelSpace(KelObject* collection, KelObject* labelSpace,
                                                       unsigned long* count, int* size, wchar_t** error) {
    API* a = collection ? collection->api : kel::getFirstAvailableApi();
    auto fn = a ? a->Collection_GetObjsForLabelSpace : nullptr;
    if (!fn) {
        kel::reportInvalidApi(L"Invalid API pointer when calling function Collection_GetObjsForLabelSpace", size,
                              error);
        return nullptr;
    }
    int status = 0;
    CSharedObjectBase** objects = kel::dispatchTwoObjectCall(
        &status, fn, &a, collection, labelSpace, size, error,
        [&](auto f, CSharedObjectBase* o1, CSharedObjectBase* o2) { return f(o1, o2, count, *size, *error); });
    if (status != 0) {
        kel::appendCallingFunction(status, L"Collection_GetObjsForLabelSpace", size, error);
        return nullptr;
    }
    const unsigned long n = count ? *count : 0;
    KelObject** handles = nullptr;
    if (objects) {
        handles = new KelObject*[n];
        for (unsigned long i = 0; i < n; ++i) handles[i] = new KelObject(objects[i], a);
    }
    // The implementation's own array goes back to it; a library without the
    // release entry point keeps it.
    if (auto releaseArray = a ? a->DataProcessing_delete_shared_object_array : nullptr)
        releaseArray(objects, n, *size, *error);
    return handles;
}
