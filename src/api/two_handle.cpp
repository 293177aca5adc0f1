// The out-of-line steps of the two-handle form: refusing a call and moving
// handles into "common" for it.
#include "api/two_handle.h"

namespace kel {

void refuseTwoHandleCall(const wchar_t* message, int* size, wchar_t** error) { *size = setErrorOutput(message, error); }

const wchar_t* untranslatableMessage(Meet how) {
    switch (how) {
        case Meet::OnCommon: return L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API";
        case Meet::MoveSecond: return L"moveToCorrespondingFunctionOnCommonApi (3): Cannot find function in common API";
        default: return L"moveToCorrespondingFunctionOnCommonApi (4): Cannot find function in common API";
    }
}

namespace {

// Moves h into "common"; false after reporting when that fails or leaves no
// in-process copy (an entry point of "common" must never see a foreign object).
// The move reports into a pair of this library's own: on failure its text is
// handed to the caller's pair, to be completed by appendCallingFunction.
bool moveForTwoHandleCall(KelObject* h, API* common, int* size, wchar_t** error) {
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
        return false;
    }
    delete[] moveError;  // a text without a failure
    if (apiOf(h) == common && common && h->object()) return true;
    // A handle moves once: one moved into a "common" since unloaded stays there.
    refuseTwoHandleCall(h->isMoved() ? L"Unable to move the object to the common API: it was moved to an earlier "
                                       L"\"common\", which has been unloaded"
                                     : L"Unable to move the object to the common API: no in-process copy was made",
                        size, error);
    return false;
}

}  // namespace

Brought bringToCommon(const Meeting& m, KelObject* first, KelObject* second, int* size, wchar_t** error) {
    switch (m.how) {
        case Meet::Refused:
            refuseTwoHandleCall(L"Invalid KEL object", size, error);
            return {false, nullptr, nullptr, nullptr};
        case Meet::AsFound:  // called at once by the dispatcher: nothing to bring
        case Meet::OnCommon: return {true, m.api, m.o1, m.o2};
        case Meet::MoveSecond: {
            API* const common = getCommonApi();
            if (!moveForTwoHandleCall(second, common, size, error)) return {false, common, nullptr, nullptr};
            return {true, common, m.o1, second->object()};
        }
        case Meet::MoveFirst:
        case Meet::MoveBoth: {
            API* const common = getCommonApi();
            if (!moveForTwoHandleCall(first, common, size, error) ||
                (m.how == Meet::MoveBoth && !moveForTwoHandleCall(second, common, size, error)))
                return {false, common, nullptr, nullptr};
            return {true, common, first->object(), second->object()};
        }
    }
    return {false, nullptr, nullptr, nullptr};
}

}  // namespace kel
