#include "api/error.h"

#include <boost/locale/encoding_utf.hpp>

#include <cstring>
#include <cwchar>

namespace kel {

int setErrorOutput(std::wstring_view message, wchar_t** error) {
    const std::size_t n = message.size() + 1;
    auto* text = new wchar_t[n];
    std::wmemcpy(text, message.data(), message.size());
    text[message.size()] = L'\0';
    *error = text;
    return static_cast<int>(n);
}

std::wstring toWide(std::string_view utf8) {
    return boost::locale::conv::utf_to_utf<wchar_t>(utf8.data(), utf8.data() + utf8.size(),
                                                    boost::locale::conv::skip);
}

std::string toUtf8(std::wstring_view wide) {
    return boost::locale::conv::utf_to_utf<char>(wide.data(), wide.data() + wide.size(),
                                                 boost::locale::conv::skip);
}

static int fromWhat(const char* what, wchar_t** error) {
    return setErrorOutput(toWide(what ? std::string_view(what) : std::string_view()), error);
}

int errorFromException(const std::logic_error& e, wchar_t** error) { return fromWhat(e.what(), error); }
int errorFromException(const std::runtime_error& e, wchar_t** error) { return fromWhat(e.what(), error); }
int errorFromException(const std::exception& e, wchar_t** error) { return fromWhat(e.what(), error); }

void appendCallingFunction(const wchar_t* functionName, int* size, wchar_t** error) {
    wchar_t* previous = *error;
    std::wstring text = previous ? std::wstring(previous) : std::wstring();
    text += L" when calling function ";
    text += functionName;
    *size = setErrorOutput(text, error);
    delete[] previous;
}

void throwNullString() { throw std::logic_error("basic_string: construction from null is not valid"); }

}  // namespace kel
