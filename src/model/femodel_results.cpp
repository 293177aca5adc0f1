// Model functions whose entry points take the caller's pointer as a reference:
// a null pointer is refused instead of becoming a null reference.
#include "KELClientAPI/femodel.h"
#include "api/dispatch.h"

KEL_EXPORT CResultWorkflows* FEModel_AddResult(CFEModel* model, CResultDefinition* resultDefinition, int* size,
                                               wchar_t** error) {
    auto fn = kel::slotOrReport<&API::FEModel_AddResult>(
        kel::getCommonApi(), L"Invalid API pointer when calling function FEModel_AddResult", size, error);
    if (!fn) return nullptr;
    if (!resultDefinition) {
        kel::reportInvalidArgument(L"FEModel_AddResult", size, error);
        return nullptr;
    }
    return fn(model, *resultDefinition, *size, *error);
}

KEL_EXPORT void FEModel_DeleteResult(CFEModel* model, CResultWorkflows** result, int* size, wchar_t** error) {
    auto fn = kel::slotOrReport<&API::FEModel_DeleteResult>(
        kel::getCommonApi(), L"Invalid API pointer when calling function FEModel_DeleteResult", size, error);
    if (!fn) return;
    if (!result) {
        kel::reportInvalidArgument(L"FEModel_DeleteResult", size, error);
        return;
    }
    fn(model, *result, *size, *error);
}
