// Collection constructors that take an array of handles: the entry point gets
// an array of their objects, made for the call and freed after it.
#include "KELClientAPI/collection.h"
#include "api/dispatch.h"

#include <memory>

namespace {

// Shared body of the exported constructors below; Slot picks the API member that each one forwards
// to.
template <auto Slot>
KelObject* newWithData(const wchar_t* message, const wchar_t* name, KelObject** objects, int count, char const** labels,
                       int labelCount, int** labelValues, int* size, wchar_t** error) {
    API* a = kel::getCommonApi();
    auto fn = kel::slotOrReport<Slot>(a, message, size, error);
    if (!fn) return nullptr;
    // A negative count, or a positive count with no array, is refused before anything is
    // allocated; count 0 with a null array passes, and the entry point then gets a null array.
    if (count < 0 || (!objects && count > 0)) {
        kel::reportInvalidArgument(name, size, error);
        return nullptr;
    }
    // A null handle stands for a null object.
    std::unique_ptr<CSharedObjectBase*[]> array(count ? new CSharedObjectBase*[count] : nullptr);
    // Order is kept, so position i of the caller's array is position i of the temporary one, which
    // is freed only after the result has been wrapped.
    for (int i = 0; i < count; ++i) array[i] = kel::objectOf(objects[i]);
    return kel::wrap<kel::WrapK>(a, fn(array.get(), count, labels, labelCount, labelValues, *size, *error));
}

}  // namespace

// Each expansion exports one constructor, whose name becomes both the invalid-API text and the
// name reported for a bad argument.
#define KEL_NEW_WITH_DATA(Name)                                                                                        \
    KEL_EXPORT KelObject* Name(KelObject** objects, int count, char const** labels, int labelCount, int** labelValues, \
                               int* size, wchar_t** error) {                                                           \
        return newWithData<&API::Name>(L"Invalid API pointer when calling function " #Name, L"" #Name, objects, count, \
                                       labels, labelCount, labelValues, size, error);                                  \
    }
KEL_NEW_WITH_DATA(Collection_OfScopingNewWithData)
KEL_NEW_WITH_DATA(Collection_OfFieldNewWithData)
KEL_NEW_WITH_DATA(Collection_OfMeshNewWithData)
KEL_NEW_WITH_DATA(Collection_OfCustomTypeFieldNewWithData)
KEL_NEW_WITH_DATA(Collection_OfAnyNewWithData)
#undef KEL_NEW_WITH_DATA
