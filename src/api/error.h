// Error protocol: every failure reaches the caller as a (size, error) pair,
// error being a new wchar_t[] the caller owns and size its length plus one.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kel {

// Copies message into a new wchar_t[] stored in *error; returns length + 1.
int setErrorOutput(std::wstring_view message, wchar_t** error);

// Stores e.what() (UTF-8, invalid sequences dropped) through setErrorOutput.
int errorFromException(const std::exception& e, wchar_t** error);

// Replaces *error with "<previous> when calling function <name>". The previous
// text is one that a failed two-handle dispatch wrote (its own refusal, or the
// text of the move that failed, taken from a pair of this library's own); it
// never reached the caller and is released here, so the caller ends up owning
// exactly one text.
void appendCallingFunction(const wchar_t* functionName, int* size, wchar_t** error);

// UTF-8 <-> UTF-32, skipping invalid sequences.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

[[noreturn]] void throwNullString();

// Sets *size to 0, runs body, and turns whatever it throws into the pair.
template <class Body>
void runCatchingErrors(const wchar_t* functionName, int* size, wchar_t** error, Body&& body) {
    *size = 0;
    // logic_error and runtime_error are caught by name: a type derived from
    // both has no single std::exception base to be caught as.
    try {
        body();
    } catch (const std::logic_error& e) {
        *size = errorFromException(e, error);
    } catch (const std::runtime_error& e) {
        *size = errorFromException(e, error);
    } catch (const std::exception& e) {
        *size = errorFromException(e, error);
    } catch (...) {
        *size = setErrorOutput(std::wstring(functionName) + L" error : -Unknown exception occurred-", error);
    }
}

}  // namespace kel
