// Counting the handles that name an API without an atomic operation per handle.
//
// APIBase::holders counts the registry entry plus every credit handed to a
// thread. A thread keeps its credits per API in a small thread-local pool:
// making a handle spends one, destroying a handle (on any thread) returns one to
// that thread's pool. Credits move between a pool and the shared count in
// batches. Once an API is retired, every credit that comes back to a pool goes
// straight back to the shared count, and whoever brings it to zero deletes the
// API. Credits still sitting in another thread's pool keep the API alive until
// that thread touches it again or exits, so no call can ever reach a deleted API.
#include "api/api.h"

namespace kel {

void forgetApi(API* api);

namespace {

void giveBack(API* api, long n) {
    if (api->holders.fetch_sub(n, std::memory_order_acq_rel) == n) delete api;
}

using Entry = HolderEntry;

// Empties an entry; returns the credits it held.
long takeCredits(Entry& e) {
    long n = e.credits;
    e.credits = 0;
    return n;
}

// The entry of api, or a free one, or null when all are taken.
Entry* entryFor(API* api) {
    Entry* free = nullptr;
    for (Entry& e : holderPool) {
        if (e.api == api) return &e;
        if (!free && e.credits == 0) free = &e;
    }
    if (free) free->api = api;
    return free;
}

// Gives the thread's credits back when it exits.
struct PoolFlusher {
    ~PoolFlusher() {
        for (Entry& e : holderPool)
            if (e.credits > 0) giveBack(e.api, takeCredits(e));
    }
};

void flushAtThreadExit() {
    thread_local PoolFlusher flusher;
    (void)flusher;
}

}  // namespace

__thread HolderEntry holderPool[kHolderEntries] __attribute__((tls_model("initial-exec")));

void holdApiSlow(API* api) {
    Entry* e = entryFor(api);
    if (!e) {
        api->holders.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (e->credits == 0) {
        flushAtThreadExit();
        api->holders.fetch_add(kHolderBatch, std::memory_order_relaxed);
        e->credits = kHolderBatch;
    }
    --e->credits;
}

void dropApiSlow(API* api) {
    flushAtThreadExit();
    Entry* e = entryFor(api);
    if (!e) {
        giveBack(api, 1);
        return;
    }
    ++e->credits;
    if (api->retired.load(std::memory_order_acquire)) {
        giveBack(api, takeCredits(*e));
    } else if (e->credits > 2 * kHolderBatch) {
        e->credits -= kHolderBatch;
        // Cannot reach zero: this entry still holds more than a batch.
        api->holders.fetch_sub(kHolderBatch, std::memory_order_relaxed);
    }
}

void retireApi(API* api) {
    forgetApi(api);
    api->retired.store(true, std::memory_order_release);
    long n = 1;  // the registry's
    for (Entry& e : holderPool)
        if (e.api == api) n += takeCredits(e);
    giveBack(api, n);
}

}  // namespace kel
