// Work a thread must do when it exits, such as giving back what it kept for
// itself. Run from thread-specific data rather than a thread_local's
// destructor: a thread_local registered while the thread's thread-specific
// data is being destroyed (a caller's key destructor releasing a handle, say)
// is never destroyed, whereas a key set then still has its destructor run.
#pragma once

#include <pthread.h>

namespace kel {

class ThreadExit {
public:
    explicit ThreadExit(void (*onExit)()) : onExit_(onExit) {
        created_ = pthread_key_create(&key_, [](void* self) { static_cast<ThreadExit*>(self)->onExit_(); }) == 0;
    }
    // Runs when this library is unloaded or the process exits: the thread
    // doing that (whose thread-specific data is never destroyed when it is the
    // main thread) runs onExit now; no thread exiting later may call into this
    // library.
    ~ThreadExit() {
        if (!created_) return;
        if (pthread_getspecific(key_)) {
            pthread_setspecific(key_, nullptr);
            onExit_();
        }
        pthread_key_delete(key_);
        created_ = false;
    }
    ThreadExit(const ThreadExit&) = delete;
    ThreadExit& operator=(const ThreadExit&) = delete;

    // onExit runs when the calling thread exits. False when that cannot be
    // arranged: the caller then keeps nothing for the thread.
    bool arm() { return created_ && pthread_setspecific(key_, this) == 0; }

private:
    pthread_key_t key_{};
    void (*onExit_)();
    bool created_ = false;
};

}  // namespace kel
