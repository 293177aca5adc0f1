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
int errorFromException(const std::logic_error& e, wchar_t** error);
int errorFromException(const std::runtime_error& e, wchar_t** error);
int errorFromException(const std::exception& e, wchar_t** error);

// Replaces *error with "<previous> when calling function <name>".
// A previous text written by this library (status 1, or the text of a failed
// move that this library wrote since forgetOwnText) is released, so the caller
// ends up owning exactly one text. Texts of an implementation are never
// released here.
void appendCallingFunction(int status, const wchar_t* functionName, int* size, wchar_t** error);

// UTF-8 <-> UTF-32, skipping invalid sequences.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

[[noreturn]] void throwNullString();

// For a pair of the library's own: forgetOwnText() before a step, then
// releaseOwnText(text) frees text when that step's text was written by this
// library (on this thread); a text of an implementation is left alone.
void forgetOwnText();
void releaseOwnText(wchar_t*& text);

// Sets *size to 0, runs body, and turns whatever it throws into the pair.
template <class Body>
void runCatchingErrors(const wchar_t* functionName, int* size, wchar_t** error, Body&& body) {
    *size = 0;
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
