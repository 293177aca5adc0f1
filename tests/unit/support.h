// Shared helpers of the unit tests: stand-in paths, an owned error pair and
// access to the recording stand-in's control interface.
#pragma once

#include "api/api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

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

// True while the shared library at path (with ".so") is loaded in the process.
inline bool isOpen(const std::string& path) {
    void* h = dlopen((path + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}


// Calls a control function of a loaded stand-in.
template <class Fn>
Fn control(const std::string& path, const char* symbol) {
    void* h = dlopen((path + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return nullptr;
    void* f = dlsym(h, symbol);
    dlclose(h);  // the library stays loaded: the registry holds it
    return reinterpret_cast<Fn>(f);
}

// Leaves the registry empty, whatever a test left behind.
struct RegistryGuard {
    ~RegistryGuard() {
        auto& r = kel::getApiRegistry();
        while (!r.empty()) {
            std::string name = r.begin()->first;
            if (name.empty()) {
                kel::releaseApi("");
                break;
            }
            r.begin()->second->refCount = 1;
            kel::releaseApi(name);
        }
    }
};

}  // namespace test
