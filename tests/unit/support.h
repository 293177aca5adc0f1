// Shared helpers of the unit tests: stand-in paths, an owned error pair, the
// entry-point table, the texts the library reports, and access to the
// recording stand-in's control interface.
#pragma once

#include "KELClientAPI/types.h"
#include "api/api.h"
#include "entry_rows.h"
#include "pair.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace test {

// The entry-point table (generated from data/entry_points.tsv).
using kel::EntryRow;
using kel::kEntryRowCount;
using kel::kEntryRows;
inline ApiScope scopeOf(const EntryRow& r) { return static_cast<ApiScope>(r.scope); }
static_assert(static_cast<int>(kel::RowScope::CommonOnly) == static_cast<int>(ApiScope::CommonOnly) &&
              static_cast<int>(kel::RowScope::RemoteOnly) == static_cast<int>(ApiScope::RemoteOnly) &&
              static_cast<int>(kel::RowScope::AnyApi) == static_cast<int>(ApiScope::AnyApi));

// The handle's fast-access word of each kind (kFastField ...), and the number of
// kinds: from the generator's table of kinds.
enum FastWord : int {
#define KEL_FAST_KIND(Tag, Word, NativeType, Supplier) k##Tag = Word,
#include "fast_kinds.inc"
#undef KEL_FAST_KIND
};
inline constexpr int kFastKinds = 0
#define KEL_FAST_KIND(Tag, Word, NativeType, Supplier) +1
#include "fast_kinds.inc"
#undef KEL_FAST_KIND
    ;

// True when an implementation loaded under name resolves rows of this scope.
inline bool applies(ApiScope scope, const std::string& name) {
    return scope == ApiScope::AnyApi || (scope == ApiScope::CommonOnly && name == "common") ||
           (scope == ApiScope::RemoteOnly && name == "remote");
}

// The row of an entry point; for a doubled name, the in-process or the remote one.
inline int row(const char* name, bool remote = false) {
    for (const EntryRow& r : kEntryRows)
        if (std::strcmp(r.name, name) == 0 && (scopeOf(r) == ApiScope::RemoteOnly) == remote) return r.row;
    for (const EntryRow& r : kEntryRows)
        if (std::strcmp(r.name, name) == 0) return r.row;
    throw std::logic_error(std::string("no entry point ") + name);
}

// The bits of a pointer, as the recording stand-in reports its arguments.
template <class T>
unsigned long long word(T* p) {
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p));
}

// What a function reports when no loaded implementation has its entry point.
inline std::wstring invalidApi(const char* name) {
    return L"Invalid API pointer when calling function " + std::wstring(name, name + std::strlen(name));
}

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
