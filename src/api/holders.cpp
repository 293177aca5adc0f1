// Counting the handles that name an API without an atomic operation per handle.
//
// APIBase::holders counts the registry entry plus every credit handed to a
// thread. A thread keeps its credits per API in a small thread-local pool:
// making a handle spends one, destroying a handle (on any thread) returns one to
// that thread's pool. Credits move between a pool and the shared count in
// batches. Every pool is listed, so that unloading (which the caller never runs
// concurrently with other calls) takes back the credits of the API from every
// thread's pool at once: the count is then exactly the number of live handles,
// and the API is deleted, closing its library, as soon as it reaches zero. From
// then on, handles of the retired API count on the shared count directly.
#include "api/api.h"
#include "api/thread_exit.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kel {

void forgetApi(API* api);

namespace {

void giveBack(API* api, long n) {
    if (n > 0 && api->holders.fetch_sub(n, std::memory_order_acq_rel) == n) delete api;
}

using Entry = HolderEntry;

// Empties an entry; returns the credits it held.
long takeCredits(Entry& e) {
    long n = e.credits;
    e.credits = 0;
    e.api = nullptr;
    return n;
}

// The entry of api, or a free one, or null when all are taken. The entry found
// moves to the front, where holdApi and dropApi serve it inline. Only this
// thread touches its pool, apart from unloading, which never runs concurrently.
Entry* entryFor(API* api) {
    Entry* free = nullptr;
    for (Entry& e : holderPool) {
        if (e.api == api) {
            std::swap(e, holderPool[0]);
            return &holderPool[0];
        }
        if (!free && e.credits == 0) free = &e;
    }
    if (free) {
        free->api = api;
        std::swap(*free, holderPool[0]);
        free = &holderPool[0];
    }
    return free;
}

__thread bool poolRegistered __attribute__((tls_model("initial-exec")));
// Set once the thread's pool is gone (or could not be listed): handles made or
// released later in the thread's exit count on the shared count, where an
// unload finds them.
__thread bool poolClosed __attribute__((tls_model("initial-exec")));

// The pools of all threads that took or returned credits. Never destroyed:
// threads may still exit after static destruction began.
std::mutex& poolsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<Entry*>& pools() {
    static auto* v = new std::vector<Entry*>;
    return *v;
}

// At the thread's exit: unlists its pool and gives its credits back. Closed
// first: giving back can close an implementation, whose own exit work may
// make or release handles on this thread.
void closePool() {
    poolClosed = true;
    Entry left[kHolderEntries];
    {
        std::lock_guard<std::mutex> lock(poolsMutex());
        auto& all = pools();
        all.erase(std::remove(all.begin(), all.end(), holderPool), all.end());
        for (int i = 0; i < kHolderEntries; ++i) {
            left[i].api = holderPool[i].api;
            left[i].credits = takeCredits(holderPool[i]);
        }
    }
    // Outside the lock: the last credit of a retired API deletes it.
    for (Entry& e : left)
        if (e.credits > 0) giveBack(e.api, e.credits);
}

// Lists the thread's pool, to be closed when the thread exits. False when
// its exit cannot be seen: the thread then counts on the shared count.
bool registerPool() {
    if (__builtin_expect(poolRegistered, 1)) return true;
    static ThreadExit atExit(&closePool);
    if (!atExit.arm()) {
        poolClosed = true;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(poolsMutex());
        pools().push_back(holderPool);
    }
    poolRegistered = true;
    return true;
}

// The entry of this thread's pool that counts api, or null when the shared
// count must: the API is retired, the thread's pool is gone, or it is full.
Entry* poolEntry(API* api) {
    if (poolClosed || api->retired.load(std::memory_order_acquire)) return nullptr;
    if (!registerPool()) return nullptr;
    return entryFor(api);
}

}  // namespace

__thread HolderEntry holderPool[kHolderEntries] __attribute__((tls_model("initial-exec")));

void holdApiSlow(API* api) {
    Entry* e = poolEntry(api);
    if (!e) {
        api->holders.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (e->credits == 0) {
        api->holders.fetch_add(kHolderBatch, std::memory_order_relaxed);
        e->credits = kHolderBatch;
    }
    --e->credits;
}

void dropApiSlow(API* api) {
    Entry* e = poolEntry(api);
    if (!e) {
        giveBack(api, 1);
        return;
    }
    ++e->credits;
    if (e->credits > 2 * kHolderBatch) {
        e->credits -= kHolderBatch;
        // Cannot reach zero: this entry still holds more than a batch.
        api->holders.fetch_sub(kHolderBatch, std::memory_order_relaxed);
    }
}

void retireApi(API* api) {
    forgetApi(api);
    api->retired.store(true, std::memory_order_release);
    long n = 1;  // the registry's
    {
        std::lock_guard<std::mutex> lock(poolsMutex());
        for (Entry* pool : pools())
            for (int i = 0; i < kHolderEntries; ++i)
                if (pool[i].api == api) n += takeCredits(pool[i]);
    }
    giveBack(api, n);
}

}  // namespace kel
