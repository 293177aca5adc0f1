/*
 * Builds the caller-owned error texts: setErrorOutput copies a message into a new wchar_t array,
 * and the other functions feed it by converting exception text from UTF-8 or appending the calling
 * function's name.
 */
#include "api/error.h"

#include <boost/locale/encoding_utf.hpp>

#include <cstring>
#include <cwchar>

// Optimised builds use the checked buffer functions (CMakeLists.txt).
#if defined(__OPTIMIZE__) && !defined(_FORTIFY_SOURCE)
#error "optimised builds of this library define _FORTIFY_SOURCE"
#endif

namespace kel {

int setErrorOutput(std::wstring_view message, wchar_t** error) {
    // n counts the terminator: a 5-character message gives a 6-element array and returns 6.
    const std::size_t n = message.size() + 1;
    auto* text = new wchar_t[n];
    std::wmemcpy(text, message.data(), message.size());
    text[message.size()] = L'\0';
    *error = text;
    return static_cast<int>(n);
}

std::wstring toWide(std::string_view utf8) {
    namespace utf = boost::locale::utf;
    std::wstring wide;
    wide.reserve(utf8.size());
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    while (p != end) {
        const char* const start = p;
        const utf::code_point c = utf::utf_traits<char>::decode(p, end);
        // On an invalid or truncated sequence, p is reset from start, so whatever decode advanced
        // is discarded.
        if (c == utf::illegal || c == utf::incomplete) {
            // Drop one byte and read on from the next: a cut sequence goes,
            // the character that cut it stays.
            p = start + 1;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(c));
    }
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    // The skip policy drops unconvertible characters instead of throwing.
    return boost::locale::conv::utf_to_utf<char>(wide.data(), wide.data() + wide.size(), boost::locale::conv::skip);
}

int errorFromException(const std::exception& e, wchar_t** error) {
    const char* what = e.what();
    // A null what() becomes an empty message, giving size 1.
    return setErrorOutput(toWide(what ? std::string_view(what) : std::string_view()), error);
}

void appendCallingFunction(const wchar_t* functionName, int* size, wchar_t** error) {
    wchar_t* previous = *error;
    std::wstring text = previous ? std::wstring(previous) : std::wstring();
    text += L" when calling function ";
    text += functionName;
    *size = setErrorOutput(text, error);
    // previous is freed only after its text was copied, since setErrorOutput has already replaced
    // *error.
    delete[] previous;
}

void throwNullString() { throw std::logic_error("basic_string: construction from null is not valid"); }

}  // namespace kel
