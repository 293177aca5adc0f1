// Functions that hand out arrays of handles, and the one that takes such an
// array back.
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "api/two_handle.h"

namespace {

// Wraps the implementation's array of objects into a new array of handles on a
// (null when there is no array), then gives the implementation its array back
// through its release entry point, when it has one: the objects now belong to
// the handles. Should anything throw on the way, the handles and the array
// made so far go, with every object of the array, before the exception
// passes on.
KelObject** handOut(API* a, CSharedObjectBase** objects, unsigned long n, int* size, wchar_t** error) {
    auto releaseArray = a->DataProcessing_delete_shared_object_array;
    KelObject** handles = nullptr;
    unsigned long made = 0;
    bool arrayGivenBack = false;
    try {
        if (objects) {
            handles = new KelObject*[n];
            for (; made < n; ++made) handles[made] = new KelObject(objects[made], a);
        }
        if (releaseArray) {
            // A failure to take the array back is reported only when the call
            // itself succeeded: the caller owns one text at most.
            int releaseSize = 0;
            wchar_t* releaseError = nullptr;
            arrayGivenBack = true;
            releaseArray(objects, n, releaseSize, releaseError);
            if (releaseSize != 0 && *size == 0) {
                *size = releaseSize;
                *error = releaseError;
            } else {
                delete[] releaseError;
            }
        }
    } catch (...) {
        for (unsigned long i = 0; i < made; ++i) {
            kel::releaseQuietly(a, handles[i]->impl);
            delete handles[i];
        }
        delete[] handles;
        if (!arrayGivenBack) {
            for (unsigned long i = made; objects && i < n; ++i) kel::releaseQuietly(a, objects[i]);
            if (releaseArray) {
                int releaseSize = 0;
                wchar_t* releaseError = nullptr;
                try {
                    releaseArray(objects, n, releaseSize, releaseError);
                } catch (...) {
                }
                delete[] releaseError;
            }
        }
        throw;
    }
    return handles;
}

}  // namespace

KEL_EXPORT KelObject** Collection_GetObjsForLabelSpace(KelObject* collection, KelObject* labelSpace,
                                                       unsigned long* count, int* size, wchar_t** error) {
    unsigned long local = 0;
    if (!count) count = &local;
    API* a = nullptr;
    CSharedObjectBase** objects = kel::twoHandleCall<&API::Collection_GetObjsForLabelSpace, kel::getFirstAvailableApi,
                                                     kel::Choose::FirstHandle, kel::Pass>(
        L"Invalid API pointer when calling function Collection_GetObjsForLabelSpace",
        L"Collection_GetObjsForLabelSpace", collection, labelSpace, size, error,
        [&](auto f, CSharedObjectBase* o1, CSharedObjectBase* o2) { return f(o1, o2, count, *size, *error); }, &a);
    // Without an implementation there is nothing to give back; after a refused
    // dispatch its (null) array still goes back to the implementation reported.
    if (!a) return nullptr;
    return handOut(a, objects, *count, size, error);
}

KEL_EXPORT KelObject** DataProcessing_deserializeMany(char const* data, unsigned long length, unsigned long* count,
                                                      int* size, wchar_t** error) {
    unsigned long local = 0;
    if (!count) count = &local;
    API* a = kel::getCommonApi();
    auto fn = kel::slotOrReport<&API::DataProcessing_deserializeMany>(
        a, L"Invalid API pointer when calling function DataProcessing_deserializeMany", size, error);
    if (!fn) return nullptr;
    CSharedObjectBase** objects = fn(data, length, count, *size, *error);
    return handOut(a, objects, *count, size, error);
}

// Frees an array handed out above; its handles live on until each is released.
KEL_EXPORT void DataProcessing_delete_shared_object_array(KelObject** handles, unsigned long /*count*/, int* size,
                                                          wchar_t** /*error*/) {
    *size = 0;
    delete[] handles;
}
