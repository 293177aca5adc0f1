// What each thread keeps for itself so that making and releasing a handle costs
// no atomic operation and no malloc/free on the everyday path: credits that
// count handles of an implementation, and released handle blocks for its next
// handles.
//
// The state lives in memory this library owns and lists (src/api/thread_state.cpp),
// not in the thread's own storage: an unload, which takes every thread's credits
// of an implementation back, and the fork handlers always read valid memory,
// whatever threads have exited meanwhile. A thread reaches its state through
// one thread-local pointer; its exit only hands the state back.
#pragma once

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>

class API;

namespace kel {

// Credits for handles of one implementation. An entry without credits is free.
struct HolderEntry {
    API* api;
    long credits;
};
constexpr int kHolderEntries = 4;
// Credits move between a thread and an implementation's shared count in batches.
constexpr long kHolderBatch = 64;

// Every handle takes one block of kHandleBlockSize bytes; a thread keeps up to
// kCachedHandleBlocks released blocks (whoever made them) for its next handles.
constexpr std::size_t kHandleBlockSize = 88;
constexpr int kCachedHandleBlocks = 256;

// On cache lines of its own: threads do not disturb each other's states.
struct alignas(64) ThreadState {
    // The everyday path reads and writes these, on its own thread only.
    HolderEntry pool[kHolderEntries];  // the entry in use first
    void* blocks;                      // the last block released; each holds the next one's address
    int blockCount;
    int blockLimit;  // 0 in the placeholders, so the everyday path never writes them

    // Taken by the owning thread when credits move between its pool and a
    // shared count, and by unloading, thread exit and fork, which read or
    // empty the state from outside.
    std::atomic<bool> locked;
    bool owned;         // a thread uses it
    int ownerTid;       // that thread's id, to tell when it exited without handing the state back
    ThreadState* next;  // every state ever made, never unlisted
};

// The calling thread's state. Until the thread first needs one, and again
// after its exit work ran, it points at a shared placeholder whose fields send
// every operation to the slow paths below.
extern __thread ThreadState* threadState __attribute__((tls_model("initial-exec")));

void holdApiSlow(API* api);
void dropApiSlow(API* api);
void* allocateHandleBlockSlow();
void freeHandleBlockSlow(void* p) noexcept;

// A handle starts naming api: one credit of the thread's first entry.
inline void holdApi(API* api) {
    HolderEntry& e = threadState->pool[0];
    if (api && e.api == api && e.credits > 0) {
        --e.credits;
        return;
    }
    if (api) holdApiSlow(api);
}

// A handle stops naming api: its credit goes to the thread's first entry.
// Retiring an API empties every entry of it, so a retired API never takes the
// inline path.
inline void dropApi(API* api) {
    HolderEntry& e = threadState->pool[0];
    if (api && e.api == api && e.credits < 2 * kHolderBatch) {
        ++e.credits;
        return;
    }
    if (api) dropApiSlow(api);
}

// Cached blocks are poisoned for AddressSanitizer, so a handle used after its
// release is still reported.
inline void* allocateHandleBlock() {
    ThreadState* s = threadState;
    void* p = s->blocks;
    if (__builtin_expect(p == nullptr, 0)) return allocateHandleBlockSlow();
    ASAN_UNPOISON_MEMORY_REGION(p, kHandleBlockSize);
    s->blocks = *static_cast<void**>(p);
    --s->blockCount;
    return p;
}

inline void freeHandleBlock(void* p) noexcept {
    ThreadState* s = threadState;
    if (__builtin_expect(s->blockCount >= s->blockLimit, 0)) return freeHandleBlockSlow(p);
    *static_cast<void**>(p) = s->blocks;
    ASAN_POISON_MEMORY_REGION(p, kHandleBlockSize);
    s->blocks = p;
    ++s->blockCount;
}

// How many states have been made so far (each is reused once its thread is gone).
int threadStatesMade();

// The API left the registry: every thread's credits of it are taken back, and
// it is deleted (closing its library) as soon as no handle names it.
void retireApi(API* api);

}  // namespace kel
