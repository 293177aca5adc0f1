// Per-thread states: which thread uses which, how credits move between a
// state and an implementation's shared count, and what becomes of a state when
// its thread exits or the process forks.
//
// APIBase::holders counts the registry entry plus every credit handed to a
// thread. Making a handle spends one of the thread's credits, releasing one (on
// any thread) returns one to that thread's state. Unloading takes the
// implementation's credits back from every state at once: the count is then
// exactly the number of live handles, and the API is deleted, closing its
// library, as soon as it reaches zero. From then on its handles count on the
// shared count directly.
//
// States are never freed: a thread's exit marks its state free for the next
// thread, so unloading and fork handlers can walk the list at any time.
#include "api/thread_state.h"

#include "api/api.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace kel {

void forgetApi(API* api);

namespace {

// Placeholders: every field zero, so every operation on them takes a slow path.
ThreadState noState{};      // the thread has not needed a state yet
ThreadState closedState{};  // the thread's exit work ran, or its exit cannot be seen: it keeps nothing

}  // namespace

__thread ThreadState* threadState __attribute__((tls_model("initial-exec"))) = &noState;

namespace {

// Guards the list and which state is owned. Taken before any state's lock.
pthread_mutex_t statesMutex = PTHREAD_MUTEX_INITIALIZER;
ThreadState* states = nullptr;

void lockState(ThreadState* s) {
    while (s->locked.exchange(true, std::memory_order_acquire))
        while (s->locked.load(std::memory_order_relaxed)) sched_yield();
}
void unlockState(ThreadState* s) { s->locked.store(false, std::memory_order_release); }
// The owning thread never waits for its own state: the lock is held from
// outside only by unloading, thread exit and fork, and a thread that waited
// here while a fork holds every lock could be the one a fork handler of the
// caller's waits for. A busy state sends the call to the shared count instead.
bool tryLockState(ThreadState* s) { return !s->locked.exchange(true, std::memory_order_acquire); }

class StateLock {
public:
    explicit StateLock(ThreadState* s) : s_(s) { lockState(s); }
    ~StateLock() { unlockState(s_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    ThreadState* s_;
};

// Returns n credits to api's shared count; true when they were the last, so
// that the caller deletes api (outside any lock: closing a library runs its
// code, which may make or release handles).
bool giveBack(API* api, long n) { return n > 0 && api->holders.fetch_sub(n, std::memory_order_acq_rel) == n; }

void freeBlocks(void* p) {
    while (p) {
        ASAN_UNPOISON_MEMORY_REGION(p, kHandleBlockSize);
        void* next = *static_cast<void**>(p);
        std::free(p);
        p = next;
    }
}

// Empties a state that no thread will use any more: credits go back to their
// shared counts (the APIs whose last credits they were are appended to dead),
// blocks to malloc. Both locks held.
template <class Dead>
void* emptyState(ThreadState* s, Dead& dead) {
    for (HolderEntry& e : s->pool) {
        if (giveBack(e.api, e.credits)) dead.push(e.api);
        e = HolderEntry{nullptr, 0};
    }
    void* blocks = s->blocks;
    s->blocks = nullptr;
    s->blockCount = 0;
    s->blockLimit = 0;
    s->owned = false;
    return blocks;
}

// The entry of s that counts api, or a free one, or null when all are taken.
// The entry found moves to the front, where holdApi and dropApi serve it
// inline. The state's lock is held.
HolderEntry* entryFor(ThreadState* s, API* api) {
    HolderEntry* pool = s->pool;
    HolderEntry* free = nullptr;
    for (int i = 0; i < kHolderEntries; ++i) {
        HolderEntry& e = pool[i];
        if (e.api == api) {
            std::swap(e, pool[0]);
            return &pool[0];
        }
        if (!free && e.credits == 0) free = &e;
    }
    if (free) {
        free->api = api;
        std::swap(*free, pool[0]);
        free = &pool[0];
    }
    return free;
}

struct DeadApis {
    API* apis[kHolderEntries];
    int count = 0;
    void push(API* a) { apis[count++] = a; }
};

void handBack();

void beforeFork();
void afterForkInParent();
void afterForkInChild();

// The thread-exit key and the fork handlers, set up when the library is
// loaded: before any thread can fork while they are being set up, and before
// the fork handlers of a program linked against this library, so that its own
// prepare handlers run before this library takes its locks. A key's
// destructor, unlike a thread_local's, still runs when the key is first set
// while the thread's thread-specific data is being destroyed (in the next of
// the C library's rounds). Never deleted: this library is linked not to be
// unloaded, so a thread may exit at any time and still run its exit work.
struct Hooks {
    pthread_key_t key{};
    bool keyCreated = false;
    Hooks() {
        keyCreated = pthread_key_create(&key, [](void*) { handBack(); }) == 0;
        pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
    }
} hooks;

// A state whose owner exited without handing it back (its first contact came
// in the last round of its thread-specific data, where the key set for it is
// never run): its credits and blocks go back and it is free again. Checked a
// few states at a time, whenever no free state is left, so that what such
// threads keep stays bounded by the threads alive. Returns the state taken
// back, or null. The list's lock is held.
ThreadState* reclaimAbandonedState() {
    static ThreadState* cursor = nullptr;
    const pid_t pid = getpid();
    for (int checked = 0; checked < 8 && states; ++checked) {
        cursor = cursor && cursor->next ? cursor->next : states;
        ThreadState* s = cursor;
        // ESRCH: no thread of this process has the owner's id any more. (An
        // id taken again by a new thread only delays the reclaim.)
        if (!s->owned || syscall(SYS_tgkill, pid, s->ownerTid, 0) == 0 || errno != ESRCH) continue;
        DeadApis dead;
        void* blocks;
        {
            StateLock lock(s);
            blocks = emptyState(s, dead);
        }
        freeBlocks(blocks);
        for (int i = 0; i < dead.count; ++i) delete dead.apis[i];  // not reached: see retireApi
        return s;
    }
    return nullptr;
}

// Gives the thread a state of its own, or null when it cannot have one now:
// the list is busy (another thread claims or hands back, or a fork holds it),
// or no memory is left; the call then counts on the shared count and the
// thread tries again at its next slow path. A thread whose exit cannot be
// seen keeps nothing from then on.
ThreadState* claimState() {
    if (pthread_mutex_trylock(&statesMutex) != 0) return nullptr;
    if (!hooks.keyCreated || pthread_setspecific(hooks.key, &hooks) != 0) {
        pthread_mutex_unlock(&statesMutex);
        threadState = &closedState;
        return nullptr;
    }
    ThreadState* s = states;
    while (s && s->owned) s = s->next;
    if (!s) s = reclaimAbandonedState();
    if (!s) {
        s = new (std::nothrow) ThreadState{};
        if (s) {
            s->next = states;
            states = s;
        }
    }
    if (s) {
        StateLock lock(s);
        s->owned = true;
        s->ownerTid = gettid();
        s->blockLimit = kCachedHandleBlocks;
    }
    pthread_mutex_unlock(&statesMutex);
    if (!s) {
        pthread_setspecific(hooks.key, nullptr);
        return nullptr;
    }
    threadState = s;
    return s;
}

// The calling thread's own state, claimed at its first need; null once its
// exit work ran, or while it cannot have one.
ThreadState* ownState() {
    ThreadState* s = threadState;
    if (s == &noState) return claimState();
    return s == &closedState ? nullptr : s;
}

// At the thread's exit (and for the thread that exits the process): the
// state goes back, with its credits and blocks, in one step under the list's
// lock, so that an unload running meanwhile finds the credits either in the
// state or in the shared count. Whatever the thread does later in its exit
// counts on the shared counts and goes straight to malloc.
void handBack() {
    ThreadState* s = threadState;
    threadState = &closedState;
    if (s == &noState || s == &closedState) return;
    DeadApis dead;
    void* blocks;
    pthread_mutex_lock(&statesMutex);
    {
        StateLock lock(s);
        blocks = emptyState(s, dead);
    }
    pthread_mutex_unlock(&statesMutex);
    freeBlocks(blocks);
    for (int i = 0; i < dead.count; ++i) delete dead.apis[i];
}

// fork() copies only the calling thread. The handlers hold every lock across
// the fork, so no state is halfway through a change in the child; there, the
// other threads' states go back as their exits would have given them.
void beforeFork() {
    pthread_mutex_lock(&statesMutex);
    for (ThreadState* s = states; s; s = s->next) lockState(s);
}

void afterForkInParent() {
    for (ThreadState* s = states; s; s = s->next) unlockState(s);
    pthread_mutex_unlock(&statesMutex);
}

void afterForkInChild() {
    struct DeadList {
        std::vector<API*> apis;
        void push(API* a) { apis.push_back(a); }
    } dead;
    ThreadState* mine = threadState;
    if (mine != &noState && mine != &closedState) mine->ownerTid = gettid();
    for (ThreadState* s = states; s; s = s->next) {
        if (s != mine && s->owned) freeBlocks(emptyState(s, dead));
        unlockState(s);
    }
    pthread_mutex_unlock(&statesMutex);
    for (API* a : dead.apis) delete a;
}

// The thread that exits the process (its thread-specific data is never
// destroyed) hands its state back after the program's own static objects,
// made after this library's, are gone.
struct HandBackAtProcessExit {
    ~HandBackAtProcessExit() {
        if (threadState != &noState && threadState != &closedState) pthread_setspecific(hooks.key, nullptr);
        handBack();
    }
} handBackAtProcessExit;

}  // namespace

void holdApiSlow(API* api) {
    ThreadState* s = ownState();
    if (s && tryLockState(s)) {
        HolderEntry* e = api->retired.load(std::memory_order_acquire) ? nullptr : entryFor(s, api);
        if (e) {
            if (e->credits == 0) {
                api->holders.fetch_add(kHolderBatch, std::memory_order_relaxed);
                e->credits = kHolderBatch;
            }
            --e->credits;
        }
        unlockState(s);
        if (e) return;
    }
    api->holders.fetch_add(1, std::memory_order_relaxed);
}

void dropApiSlow(API* api) {
    ThreadState* s = ownState();
    if (s && tryLockState(s)) {
        HolderEntry* e = api->retired.load(std::memory_order_acquire) ? nullptr : entryFor(s, api);
        if (e && ++e->credits > 2 * kHolderBatch) {
            e->credits -= kHolderBatch;
            // Cannot reach zero: the entry still holds more than a batch.
            api->holders.fetch_sub(kHolderBatch, std::memory_order_relaxed);
        }
        unlockState(s);
        if (e) return;
    }
    if (giveBack(api, 1)) delete api;
}

void* allocateHandleBlockSlow() {
    if (void* p = std::malloc(kHandleBlockSize)) return p;
    throw std::bad_alloc();
}

void freeHandleBlockSlow(void* p) noexcept {
    ThreadState* s = ownState();
    if (s && s->blockCount < s->blockLimit) {
        freeHandleBlock(p);
        return;
    }
    std::free(p);
}

int threadStatesMade() {
    pthread_mutex_lock(&statesMutex);
    int n = 0;
    for (ThreadState* s = states; s; s = s->next) ++n;
    pthread_mutex_unlock(&statesMutex);
    return n;
}

void retireApi(API* api) {
    forgetApi(api);
    api->retired.store(true, std::memory_order_release);
    long n = 1;  // the registry's
    pthread_mutex_lock(&statesMutex);
    for (ThreadState* s = states; s; s = s->next) {
        StateLock lock(s);
        for (HolderEntry& e : s->pool)
            if (e.api == api) {
                n += e.credits;
                e = HolderEntry{nullptr, 0};
            }
    }
    pthread_mutex_unlock(&statesMutex);
    if (giveBack(api, n)) delete api;
}

}  // namespace kel
