#include "api/api.h"

#include "api/error.h"
#include "entry_rows.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <stdexcept>
#include <typeinfo>

APIBase::APIBase(const std::string& path, const std::string& name_, int allowMissingSymbols_)
    : name(name_), allowMissingSymbols(allowMissingSymbols_) {
    library = openLibrary(path + ".so");
}

APIBase::~APIBase() { closeLibrary(); }

void* APIBase::openLibrary(const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* reason = dlerror();
        throw std::runtime_error("Unable to load " + file + ". Error is \"" + (reason ? reason : "") + "\"");
    }
    return handle;
}

namespace {

// Where this library's own code and data are mapped. dlsym also searches an
// implementation's dependencies, so an implementation linked against this
// library (or this library loaded as an implementation) would otherwise resolve
// a missing entry point to this library's export of the same name, and every
// call of it would come straight back here.
struct OwnMapping {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool contains(const void* p) const {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        return a >= begin && a < end;
    }
};

int findOwnMapping(dl_phdr_info* info, std::size_t, void* data) {
    auto* own = static_cast<OwnMapping*>(data);
    const auto anchor = reinterpret_cast<std::uintptr_t>(&findOwnMapping);
    std::uintptr_t begin = UINTPTR_MAX;
    std::uintptr_t end = 0;
    bool mine = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t b = info->dlpi_addr + ph.p_vaddr;
        const std::uintptr_t e = b + ph.p_memsz;
        if (anchor >= b && anchor < e) mine = true;
        if (b < begin) begin = b;
        if (e > end) end = e;
    }
    if (!mine) return 0;
    own->begin = begin;
    own->end = end;
    return 1;
}

const OwnMapping& ownMapping() {
    static const OwnMapping own = [] {
        OwnMapping m;
        dl_iterate_phdr(findOwnMapping, &m);
        return m;
    }();
    return own;
}

}  // namespace

// A symbol that resolves into this library itself counts as missing.
void* APIBase::findLibrarySymbol(const char* symbol) const {
    void* p = dlsym(library, symbol);
    return p && ownMapping().contains(p) ? nullptr : p;
}

void APIBase::closeLibrary() {
    if (library) dlclose(library);
    library = nullptr;
}

template <class Fn>
void API::loadFunction(const char* symbol, Fn* slot, ApiScope scope, bool required) {
    bool applies = false;
    switch (scope) {
        case ApiScope::AnyApi: applies = true; break;
        case ApiScope::RemoteOnly: applies = loadsRemoteOnly_; break;
        case ApiScope::CommonOnly: applies = loadsCommonOnly_; break;
    }
    if (applies) {
        void* p = findLibrarySymbol(symbol);
        if (p) {
            *slot = reinterpret_cast<Fn>(p);
        } else if (allowMissingSymbols == 0 || required) {
            throw std::logic_error(std::string("Unable to load \"") + symbol +
                                   "\" from shared library. Expected type is " + typeid(Fn).name());
        }
    }
    void* value = reinterpret_cast<void*>(*slot);
    indexOfFunction.set(value, static_cast<int>(functions.size()));
    functions.push_back(value);
}

void API::loadSymbols() {
    loadsCommonOnly_ = name == "common";
    loadsRemoteOnly_ = name == "remote";
    functions.reserve(kel::kEntryRowCount);
    indexOfFunction.reserve(kel::kEntryRowCount);
#include "api_load_symbols.inc"
}
