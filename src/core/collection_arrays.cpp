// Collection functions that hand out arrays of handles.
#include "api/dispatch.h"

KEL_EXPORT KelObject** Collection_GetObjsForLabelSpace(KelObject* collection, KelObject* labelSpace,
                                                       unsigned long* count, int* size, wchar_t** error) {
    API* a = nullptr;
    CSharedObjectBase** objects =
        kel::twoHandleCall<&API::Collection_GetObjsForLabelSpace, kel::getFirstAvailableApi, kel::Choose::FirstHandle,
                           kel::Pass>(
            L"Invalid API pointer when calling function Collection_GetObjsForLabelSpace",
            L"Collection_GetObjsForLabelSpace", collection, labelSpace, size, error,
            [&](auto f, CSharedObjectBase* o1, CSharedObjectBase* o2) { return f(o1, o2, count, *size, *error); },
            &a);
    if (!a) return nullptr;  // no entry point was called: no array to hand out or give back
    const unsigned long n = count ? *count : 0;
    KelObject** handles = nullptr;
    if (objects) {
        handles = new KelObject*[n];
        for (unsigned long i = 0; i < n; ++i) handles[i] = new KelObject(objects[i], a);
    }
    // The implementation's own array goes back to it; a library without the
    // release entry point keeps it.
    if (auto releaseArray = a->DataProcessing_delete_shared_object_array)
        releaseArray(objects, n, *size, *error);
    return handles;
}
