#include "api/api.h"

#include "api/error.h"
#include "entry_rows.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <stdexcept>
#include <typeinfo>
#include <vector>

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

// The names of the libraries an object needs (DT_NEEDED), in its own order.
std::vector<const char*> neededNames(const link_map* object) {
    std::vector<const char*> names;
    if (!object->l_ld) return names;
    std::uintptr_t strtab = 0;
    std::size_t strsz = 0;
    for (const ElfW(Dyn)* d = object->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
        if (d->d_tag == DT_STRSZ) strsz = d->d_un.d_val;
    }
    if (!strtab || !strsz) return names;
    // The loader usually relocates the dynamic section's addresses in place;
    // where it did not, the table's address is still relative to the object.
    if (strtab < object->l_addr) strtab += object->l_addr;
    for (const ElfW(Dyn)* d = object->l_ld; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_NEEDED && d->d_un.d_val < strsz)
            names.push_back(reinterpret_cast<const char*>(strtab + d->d_un.d_val));
    return names;
}

}  // namespace

// The implementation, then its dependencies breadth-first in DT_NEEDED order,
// each once: the order in which dlsym searches the implementation's handle.
class APIBase::SearchOrder {
public:
    explicit SearchOrder(void* library) {
        link_map* first = nullptr;
        if (dlinfo(library, RTLD_DI_LINKMAP, &first) != 0 || !first) return;
        objects_.push_back({first, library, false});
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            for (const char* needed : neededNames(objects_[i].map)) {
                // Already loaded as a dependency: this only finds it.
                void* handle = dlopen(needed, RTLD_NOLOAD | RTLD_LAZY);
                if (!handle) continue;
                link_map* map = nullptr;
                if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || listed(map)) {
                    dlclose(handle);
                    continue;
                }
                objects_.push_back({map, handle, true});
            }
        }
    }
    ~SearchOrder() {
        for (const Object& o : objects_)
            if (o.owned) dlclose(o.handle);
    }
    SearchOrder(const SearchOrder&) = delete;
    SearchOrder& operator=(const SearchOrder&) = delete;

    // Builds the order on first need and looks symbol up in it; out of line, so
    // that the everyday lookup stays one dlsym and a range test.
    __attribute__((noinline, cold)) static void* find(std::unique_ptr<SearchOrder>& order, void* library,
                                                      const char* symbol, const OwnMapping& own) {
        if (!order) order = std::make_unique<SearchOrder>(library);
        return order->find(symbol, own);
    }

    // The first definition of symbol by an object other than this library.
    void* find(const char* symbol, const OwnMapping& own) const {
        for (const Object& o : objects_) {
            // An object's own definition comes first in its own lookups.
            void* p = dlsym(o.handle, symbol);
            if (!p || own.contains(p)) continue;
            Dl_info info;
            link_map* where = nullptr;
            if (dladdr1(p, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) && where == o.map) return p;
        }
        return nullptr;
    }

private:
    struct Object {
        link_map* map;
        void* handle;
        bool owned;  // opened here, closed with the list
    };
    bool listed(const link_map* map) const {
        for (const Object& o : objects_)
            if (o.map == map) return true;
        return false;
    }
    std::vector<Object> objects_;
};

// (Defined once SearchOrder is complete: both may destroy it.)
APIBase::APIBase(const std::string& path, const std::string& name_, int allowMissingSymbols_)
    : name(name_), allowMissingSymbols(allowMissingSymbols_) {
    library = openLibrary(path + ".so");
}

APIBase::~APIBase() {
    searchOrder_.reset();  // its handles go before the implementation's
    closeLibrary();
}

// dlsym's first hit decides, unless it lies in this library: then the first
// other object in the implementation's search order that defines the name does
// (a dependency that provides it after this library), and a name only this
// library defines counts as missing.
void* APIBase::findLibrarySymbol(const char* symbol) const {
    void* p = dlsym(library, symbol);
    const OwnMapping& own = ownMapping();
    if (!p || !own.contains(p)) return p;
    return SearchOrder::find(searchOrder_, library, symbol, own);
}

void APIBase::closeLibrary() {
    if (library) dlclose(library);
    library = nullptr;
}

void API::loadFunction(const char* symbol, void** slot, ApiScope scope, const std::type_info& type, bool required) {
    bool applies = false;
    switch (scope) {
        case ApiScope::AnyApi: applies = true; break;
        case ApiScope::RemoteOnly: applies = loadsRemoteOnly_; break;
        case ApiScope::CommonOnly: applies = loadsCommonOnly_; break;
    }
    if (applies) {
        void* p = findLibrarySymbol(symbol);
        if (p) {
            *slot = p;
        } else if (allowMissingSymbols == 0 || required) {
            throw std::logic_error(std::string("Unable to load \"") + symbol +
                                   "\" from shared library. Expected type is " + type.name());
        }
    }
    void* value = *slot;
    indexOfFunction.set(value, static_cast<int>(functions.size()));
    functions.push_back(value);
}

namespace {

// One row of the entry-point table as loading needs it.
struct LoadRow {
    const char* symbol;
    ApiScope scope;
    int slot;  // position in API::rowSlots
    const std::type_info* type;
};

// Generated from data/entry_points.tsv.
const LoadRow kLoadRows[] = {
#include "api_load_table.inc"
};
static_assert(sizeof(kLoadRows) / sizeof(kLoadRows[0]) == API::kSlotCount && API::kSlotCount == kel::kEntryRowCount);

}  // namespace

void API::loadSymbols() {
    loadsCommonOnly_ = name == "common";
    loadsRemoteOnly_ = name == "remote";
    functions.reserve(kel::kEntryRowCount);
    indexOfFunction.reserve(kel::kEntryRowCount);
    for (const LoadRow& r : kLoadRows) loadFunction(r.symbol, &rowSlots[r.slot], r.scope, *r.type, false);
    searchOrder_.reset();
}
