#include "api/api.h"

#include "api/error.h"
#include "entry_rows.h"

#include <dlfcn.h>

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

void* APIBase::findLibrarySymbol(const char* symbol) const { return dlsym(library, symbol); }

void APIBase::closeLibrary() {
    if (library) dlclose(library);
    library = nullptr;
}

template <class Fn>
void API::loadFunction(const char* symbol, Fn* slot, ApiScope scope, bool required) {
    bool applies = false;
    switch (scope) {
        case ApiScope::AnyApi: applies = true; break;
        case ApiScope::RemoteOnly: applies = name.size() == 6 && name == "remote"; break;
        case ApiScope::CommonOnly: applies = name.size() == 6 && name == "common"; break;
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
    functions.push_back(value);
    indexOfFunction.set(value, static_cast<int>(functions.size() - 1));
}

void API::loadSymbols() {
    functions.reserve(kel::kEntryRowCount);
    indexOfFunction.reserve(kel::kEntryRowCount);
#include "api_load_symbols.inc"
}
