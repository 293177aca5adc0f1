// The out-of-line steps of the two-handle form: refusing a call and moving a
// handle into "common" for it.
#include "api/two_handle.h"

namespace kel {

void refuseTwoHandleCall(const wchar_t* message, int* status, int* size, wchar_t** error) {
    *size = setErrorOutput(message, error);
    *status = 1;
}

bool moveForTwoHandleCall(KelObject* h, API* common, int* status, int* size, wchar_t** error) {
    int moveSize = 0;
    wchar_t* moveError = nullptr;
    bool moved = false;
    try {
        moved = h->moveLocally(&moveSize, &moveError);
    } catch (...) {
        delete[] moveError;  // the move's own text never reaches the caller
        throw;
    }
    if (!moved) {
        *size = moveSize;
        *error = moveError;
        *status = 2;
        return false;
    }
    delete[] moveError;  // a text without a failure
    if (!common || apiOf(h) != common || !h->object()) {
        refuseTwoHandleCall(L"Unable to move the object to the common API: no in-process copy was made", status, size,
                            error);
        return false;
    }
    return true;
}

}  // namespace kel
