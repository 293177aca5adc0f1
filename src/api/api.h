// One loaded implementation library (API), the registry of loaded
// implementations and the three cached implementations used by dispatch.
#pragma once

#include "api/impl_types.h"
#include "api/pointer_index.h"

#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

enum class ApiScope : int { CommonOnly = 1, RemoteOnly = 2, AnyApi = 3 };

class APIBase {
public:
    APIBase(const std::string& path, const std::string& name, int allowMissingSymbols);
    APIBase(const APIBase&) = delete;
    APIBase& operator=(const APIBase&) = delete;
    virtual ~APIBase();
    virtual void loadSymbols() = 0;

    void addRef() { ++refCount; }
    void* findLibrarySymbol(const char* symbol) const;

    void* library = nullptr;
    int refCount = 1;
    std::string name;
    int allowMissingSymbols;
    PointerIndex indexOfFunction;
    std::vector<void*> functions;

protected:
    // The objects that the implementation's own lookups search, in the dynamic
    // loader's order. Built during a load when a name first resolves into this
    // library; dropped when the load ends. (Here, it takes padding before the
    // aligned counters rather than moving the slots.)
    class SearchOrder;
    mutable std::unique_ptr<SearchOrder> searchOrder_;

public:
    // Holders of this object: one for its registry entry plus the credits that
    // threads took for handles (src/api/thread_state.h). Whoever gives back the last one
    // deletes the API, so an unloaded implementation stays open until its last
    // handle is gone.
    // On a cache line of its own: threads that take or give back credits
    // must not disturb the lines that every call reads.
    alignas(64) std::atomic<long> holders{1};
    alignas(64) std::atomic<bool> retired{false};

protected:
    static void* openLibrary(const std::string& file);
    void closeLibrary();
};

class API final : public APIBase {
public:
    API(const std::string& path, const std::string& name, int allowMissingSymbols)
        : APIBase(path, name, allowMissingSymbols) {}
    ~API() override = default;
    void loadSymbols() override;

    // Resolves symbol into *slot when scope applies to this implementation and
    // records the slot's value; type names the slot's type in the failure text.
    void loadFunction(const char* symbol, void** slot, ApiScope scope, const std::type_info& type, bool required);

#include "api_slots.inc"

private:
    // Which scoped rows this implementation loads, from its name (set by loadSymbols).
    bool loadsCommonOnly_ = false;
    bool loadsRemoteOnly_ = false;
};

namespace kel {

using ApiRegistry = std::unordered_map<std::string, API*>;

ApiRegistry& getApiRegistry();
API* findApi(const char* name);
// Takes one load off a registered, non-empty name; the empty name releases everything.
void releaseApi(const std::string& name);

// Cached implementations. Caches never hold an API that left the registry.
API* getCommonApiSlow();
API* getRemoteApiSlow();
API* getFirstAvailableApiSlow();
#define KEL_HIDDEN __attribute__((visibility("hidden")))
extern std::atomic<API*> cachedCommonApi KEL_HIDDEN;
extern std::atomic<API*> cachedRemoteApi KEL_HIDDEN;
extern std::atomic<API*> cachedFirstAvailableApi KEL_HIDDEN;
#undef KEL_HIDDEN

inline API* getCommonApi() {
    API* a = cachedCommonApi.load(std::memory_order_acquire);
    return a ? a : getCommonApiSlow();
}
inline API* getRemoteApi() {
    API* a = cachedRemoteApi.load(std::memory_order_acquire);
    return a ? a : getRemoteApiSlow();
}
inline API* getFirstAvailableApi() {
    API* a = cachedFirstAvailableApi.load(std::memory_order_acquire);
    return a ? a : getFirstAvailableApiSlow();
}

// The cache behind each getter.
template <API* (*G)()>
struct CacheOf;
template <>
struct CacheOf<&getCommonApi> {
    static std::atomic<API*>& cache() { return cachedCommonApi; }
};
template <>
struct CacheOf<&getRemoteApi> {
    static std::atomic<API*>& cache() { return cachedRemoteApi; }
};
template <>
struct CacheOf<&getFirstAvailableApi> {
    static std::atomic<API*>& cache() { return cachedFirstAvailableApi; }
};

// The cached implementation that getter G returns, or null when the cache is
// empty (G then looks it up): the everyday path reads only the cache.
template <API* (*G)()>
inline API* cachedApi() {
    return CacheOf<G>::cache().load(std::memory_order_acquire);
}

}  // namespace kel
