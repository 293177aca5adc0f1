// Work a thread must do when it exits, such as giving back what it kept for
// itself. Run from thread-specific data rather than a thread_local's
// destructor: a thread_local registered while the thread's thread-specific
// data is being destroyed (a caller's key destructor releasing a handle, say)
// is never destroyed, whereas a key set then still has its destructor run, in
// the next of the (four) rounds the C library makes; only a thread whose first
// contact comes in the last round is missed.
//
// Keys are never deleted: this library is linked not to be unloaded (-z
// nodelete), so a thread may exit at any time, during process exit too, and
// still run its exit work.
#pragma once

#include <pthread.h>

namespace kel {

class ThreadExit {
public:
    explicit ThreadExit(void (*onExit)()) : onExit_(onExit) {
        created_ = pthread_key_create(&key_, [](void* onExit) { reinterpret_cast<void (*)()>(onExit)(); }) == 0;
    }
    ThreadExit(const ThreadExit&) = delete;
    ThreadExit& operator=(const ThreadExit&) = delete;

    // onExit runs when the calling thread exits. False when that cannot be
    // arranged: the caller then keeps nothing for the thread.
    bool arm() { return created_ && pthread_setspecific(key_, reinterpret_cast<void*>(onExit_)) == 0; }

    // Runs onExit now when the calling thread armed it: for the thread that
    // exits the process, whose thread-specific data is never destroyed.
    void runNow() {
        if (!created_ || !pthread_getspecific(key_)) return;
        pthread_setspecific(key_, nullptr);
        onExit_();
    }

private:
    pthread_key_t key_{};
    void (*onExit_)();
    bool created_ = false;
};

}  // namespace kel
