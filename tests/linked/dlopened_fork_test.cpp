// A program that sets up fork handlers of its own before it opens this library
// with dlopen: its handlers then run inside this library's (prepare after,
// parent and child before). A worker that makes handles while holding a lock
// that the program's prepare handler takes, and handlers that make handles
// themselves, must neither hang the parent nor the child.
#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/scoping.h"
#include "pair.h"
#include "sanitizers.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// The functions as dlsym finds them, of their declared types (the program is
// not linked against the library: the headers give only the types).
struct Library {
    decltype(&DataProcessingCore_LoadAPI) load;
    decltype(&DataProcessingCore_UnloadAPI) unload;
    decltype(&Scoping_new) scopingNew;
    decltype(&Any_newFrom_Int_on_client) remoteNew;
    decltype(&DataProcessing_delete_shared_object) release;
};
Library lib;

std::mutex callerLock;

// Makes and releases a handle on "common" and one on "remote": alternating
// implementations keeps the slow paths busy.
bool makeAndRelease() {
    test::Pair p;
    KelObject* a = lib.scopingNew(&p.size, &p.error);
    KelObject* b = lib.remoteNew(nullptr, 7, &p.size, &p.error);
    if (!a || !b || p.size != 0) return false;
    lib.release(a, &p.size, &p.error);
    lib.release(b, &p.size, &p.error);
    return p.size == 0;
}

}  // namespace

TEST(DlopenedAfterForkHandlers, NeitherParentNorChildHangs) {
#ifdef KEL_TEST_ASAN
    // This toolchain's AddressSanitizer holds no lock of its allocator across
    // fork(): a child forked while another thread allocates can block for good
    // in malloc, before it reaches this library.
    GTEST_SKIP() << "AddressSanitizer's allocator cannot fork a process whose threads allocate";
#endif
    alarm(120);  // a hang fails the test instead of stalling the run
    // The implementations' own fork handlers come first, so that they have
    // given their locks back before the program's child handler calls them.
    void* impls[] = {dlopen((test::standin("standin_common") + ".so").c_str(), RTLD_NOW),
                     dlopen((test::standin("standin_remote") + ".so").c_str(), RTLD_NOW)};
    pthread_atfork([] { callerLock.lock(); },
                   [] {
                       EXPECT_TRUE(makeAndRelease());
                       callerLock.unlock();
                   },
                   [] {
                       if (!makeAndRelease()) _exit(3);
                       callerLock.unlock();
                   });
    void* so = dlopen(KEL_LIBRARY ".so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    lib.load = reinterpret_cast<decltype(lib.load)>(dlsym(so, "DataProcessingCore_LoadAPI"));
    lib.unload = reinterpret_cast<decltype(lib.unload)>(dlsym(so, "DataProcessingCore_UnloadAPI"));
    lib.scopingNew = reinterpret_cast<decltype(lib.scopingNew)>(dlsym(so, "Scoping_new"));
    lib.remoteNew = reinterpret_cast<decltype(lib.remoteNew)>(dlsym(so, "Any_newFrom_Int_on_client"));
    lib.release = reinterpret_cast<decltype(lib.release)>(dlsym(so, "DataProcessing_delete_shared_object"));
    test::Pair p;
    lib.load(test::standin("standin_common").c_str(), "common", &p.size, &p.error);
    lib.load(test::standin("standin_remote").c_str(), "remote", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);

    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            std::lock_guard<std::mutex> lock(callerLock);
            EXPECT_TRUE(makeAndRelease());
        }
    });
    int failed = 0;
    for (int i = 0; i < 300; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(60);
            _exit(makeAndRelease() ? 0 : 4);
        }
        int status = 0;
        failed += waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    stop = true;
    worker.join();
    EXPECT_EQ(failed, 0);
    lib.unload("remote", &p.size, &p.error);
    lib.unload("common", &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    for (void* impl : impls)
        if (impl) dlclose(impl);
    alarm(0);
}
