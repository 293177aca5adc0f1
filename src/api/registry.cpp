/*
 * Keeps the registry from names to APIs and caches of the "common", "remote" and first-available
 * APIs. The slow getters fill their cache from a registry lookup. releaseApi removes entries and
 * hands each to retireApi, and forgetApi clears only the caches that still hold the API being
 * retired.
 */
#include "api/api.h"

#include "api/error.h"
#include "api/thread_state.h"

namespace kel {

std::atomic<API*> cachedCommonApi{nullptr};
std::atomic<API*> cachedRemoteApi{nullptr};
std::atomic<API*> cachedFirstAvailableApi{nullptr};

ApiRegistry& getApiRegistry() {
    // Never destroyed: implementations still loaded at exit stay open.
    static ApiRegistry* registry = new ApiRegistry;
    return *registry;
}

API* findApi(const char* name) {
    if (!name) throwNullString();
    ApiRegistry& r = getApiRegistry();
    auto it = r.find(name);
    return it == r.end() ? nullptr : it->second;
}

// The API has left the registry: no cache may hand it out any more.
void forgetApi(API* api) {
    for (auto* cache : {&cachedCommonApi, &cachedRemoteApi, &cachedFirstAvailableApi}) {
        API* expected = api;
        // A cache holding another API, or null, is left untouched.
        cache->compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
}

void releaseApi(const std::string& name) {
    ApiRegistry& r = getApiRegistry();
    if (!name.empty()) {
        auto it = r.find(name);
        if (it == r.end()) return;
        API* api = it->second;
        // Example: a name loaded twice has refCount 2; the first unload leaves 1 and keeps the
        // entry.
        if (--api->refCount > 0) return;
        r.erase(it);
        retireApi(api);
        return;
    }
    // An empty name removes every entry, whatever its reference count.
    while (!r.empty()) {
        auto it = r.begin();
        API* api = it->second;
        r.erase(it);
        retireApi(api);
    }
}

API* getCommonApiSlow() {
    API* a = findApi("common");
    cachedCommonApi.store(a, std::memory_order_release);
    return a;
}

API* getRemoteApiSlow() {
    API* a = findApi("remote");
    cachedRemoteApi.store(a, std::memory_order_release);
    return a;
}

API* getFirstAvailableApiSlow() {
    API* c = getCommonApi();
    // The cache stores common even when it is null. Example: with only "remote" loaded, the cache
    // stays null, and each call scans the registry and returns "remote".
    cachedFirstAvailableApi.store(c, std::memory_order_release);
    if (c) return c;
    for (auto& entry : getApiRegistry())
        if (entry.second) return entry.second;
    return nullptr;
}

}  // namespace kel
