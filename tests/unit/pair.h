// The pieces of the test support that need only the public interface: also for
// programs linked against the shared library.
#pragma once

#include <string>

namespace test {

inline std::string standin(const char* name) { return std::string(KEL_STANDIN_DIR) + "/" + name; }

// The out-parameter pair of one call; owns whatever text it receives.
struct Pair {
    int size = 0;
    wchar_t* error = nullptr;
    Pair() = default;
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair() { release(); }
    std::wstring text() const { return error ? std::wstring(error) : std::wstring(); }
    void reset() {
        release();
        error = nullptr;
        size = 0;
    }
    void release() { delete[] error; }
};

// A wide text for test messages (ASCII is enough there).
inline std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace test
