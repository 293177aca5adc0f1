/*
 * Cold failure reporters for dispatch: each builds its error text and stores setErrorOutput's
 * length-plus-one result in *size.
 */
#include "api/dispatch.h"

namespace kel {

void reportInvalidApi(const wchar_t* message, int* size, wchar_t** error) { *size = setErrorOutput(message, error); }

void reportInvalidArgument(const wchar_t* functionName, int* size, wchar_t** error) {
    *size = setErrorOutput(std::wstring(L"Invalid argument when calling function ") + functionName, error);
}

}  // namespace kel
