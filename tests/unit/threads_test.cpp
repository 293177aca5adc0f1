// Calls from several threads: first calls filling the caches, handles made on
// one thread and released on another, unloading while other threads hold
// handles or counted them, moves and fast access racing on one handle. The
// ThreadSanitizer build runs this suite.
#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/field.h"
#include "KELClientAPI/labelspace.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/scoping.h"
#include "api/thread_state.h"
#include "sanitizers.h"
#include "standin.h"

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using test::Pair;
using test::Recording;
using test::row;

namespace {

class Threads : public ::testing::Test {
protected:
    test::RegistryGuard guard;
};

}  // namespace

TEST_F(Threads, ConcurrentFirstCallsAgreeOnTheCache) {
    Recording common("standin_common", "common");
    std::vector<std::thread> threads;
    std::vector<API*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[static_cast<size_t>(i)] = kel::getFirstAvailableApi(); });
    for (auto& t : threads) t.join();
    for (API* a : seen) EXPECT_EQ(a, common.api());
}

TEST_F(Threads, HandlesReleasedOnOtherThreadsCloseTheImplementation) {
    const std::string lib = test::standin("standin_common");
    Recording common("standin_common", "common");
    Pair p;
    std::vector<KelObject*> handles;
    for (int i = 0; i < 200; ++i) handles.push_back(Scoping_new(&p.size, &p.error));
    // Another thread releases half of them (and makes and releases one) before
    // the unload, then exits: what it counted must not be lost.
    std::thread([&] {
        for (int i = 0; i < 100; ++i) test::drop(handles[static_cast<size_t>(i)]);
        Pair q;
        test::drop(DataProcessing_duplicate_KELClientAPIobject(handles[150], &q.size, &q.error));
    }).join();
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    EXPECT_TRUE(test::isOpen(lib));
    for (int i = 100; i < 200; ++i) test::drop(handles[static_cast<size_t>(i)]);
    EXPECT_FALSE(test::isOpen(lib));
}

TEST_F(Threads, HandlesOfManyThreadsOutliveTheUnload) {
    const std::string lib = test::standin("standin_common");
    Recording common("standin_common", "common");
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::vector<KelObject*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            Pair p;
            for (int i = 0; i < kEach; ++i) made[static_cast<size_t>(t)].push_back(Scoping_new(&p.size, &p.error));
        });
    for (auto& t : threads) t.join();
    threads.clear();

    Pair p;
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    EXPECT_TRUE(test::isOpen(lib));
    // Each thread uses and releases another thread's handles, all at once.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            Pair q;
            for (KelObject* h : made[static_cast<size_t>((t + 1) % kThreads)]) {
                EXPECT_NE(Any_WrappedTypeString(h, &q.size, &q.error), nullptr);
                test::drop(h);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(test::isOpen(lib));
}

namespace {

// A thread that stays alive and runs what it is given, one task at a time,
// like a worker of a thread pool.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        run(nullptr);
        thread_.join();
    }
    // Runs task on the worker and waits for it (a null task ends the worker).
    void run(std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = std::move(task);
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
    }

private:
    void loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return pending_; });
            std::function<void()> task = std::move(task_);
            if (task) task();
            pending_ = false;
            changed_.notify_all();
            if (!task) return;
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool pending_ = false;
    std::thread thread_;
};

// A stand-in library copied to a path of its own, so that the file can be
// replaced by another build between loads.
class ReplaceableLibrary {
public:
    ReplaceableLibrary() {
        char pattern[] = "/tmp/kel_replaceable_XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/impl";
    }
    ~ReplaceableLibrary() { std::filesystem::remove_all(dir_); }
    // Puts the build at standinPath (without ".so") in place under a new
    // inode, as an installer would, and returns the path to load.
    const std::string& install(const std::string& standinPath) {
        const std::string staged = path_ + ".staged";
        std::filesystem::copy_file(standinPath + ".so", staged, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(staged, path_ + ".so");
        return path_;
    }

private:
    std::string dir_;
    std::string path_;
};

void load(const std::string& path, const char* name) {
    Pair p;
    DataProcessingCore_LoadAPI(path.c_str(), name, &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
}

void unload(const char* name) {
    Pair p;
    DataProcessingCore_UnloadAPI(name, &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
}

}  // namespace

// A thread pool's worker that counted handles of an implementation must not
// keep it open after its last unload: the library closes before the unload
// returns, and a new build at the same path is what the next load runs.
TEST_F(Threads, UnloadClosesAtOnceWhateverThreadsCountedItsHandles) {
    ReplaceableLibrary lib;
    Worker worker;
    struct Case {
        const char* what;
        bool releasedOnWorker;
    };
    for (Case c : {Case{"made and released on the worker", true}, Case{"made on the worker, released here", false}}) {
        SCOPED_TRACE(c.what);
        const std::string& path = lib.install(test::standin("standin_common"));
        load(path, "common");
        KelObject* h = nullptr;
        worker.run([&] {
            Pair p;
            h = Scoping_new(&p.size, &p.error);
            if (c.releasedOnWorker) test::drop(h);
        });
        ASSERT_NE(h, nullptr);
        if (!c.releasedOnWorker) test::drop(h);
        unload("common");
        EXPECT_FALSE(test::isOpen(path));

        // Another build at the same path: calls reach it, not the old code.
        lib.install(test::standin("working_common"));
        load(path, "common");
        worker.run([&] {
            Pair p;
            test::drop(Scoping_new(&p.size, &p.error));
            EXPECT_EQ(p.size, 0);
        });
        EXPECT_NE(test::control<int (*)()>(path, "working_live_objects"), nullptr);
        EXPECT_EQ(test::control<void (*)()>(path, "standin_reset"), nullptr);
        unload("common");
        EXPECT_FALSE(test::isOpen(path));
    }
}

// A thread_local of the caller's, made before the thread's first handle,
// releases it when the thread exits: the handle must still count, so that the
// unload closes the library.
TEST_F(Threads, HandleReleasedByAThreadLocalAtThreadExit) {
    const std::string path = test::standin("standin_common");
    load(path, "common");
    std::thread([] {
        struct Holder {
            KelObject* handle = nullptr;
            ~Holder() { test::drop(handle); }
        };
        thread_local Holder holder;
        Pair p;
        holder.handle = Scoping_new(&p.size, &p.error);
        EXPECT_EQ(p.size, 0);
    }).join();
    unload("common");
    EXPECT_FALSE(test::isOpen(path));
}

namespace {

// Runs fn on a thread whose stack (and with it the thread's own thread-local
// memory) is unmapped once it has exited: whatever the library still reads
// there afterwards faults.
void runOnStackUnmappedAfterExit(const std::function<void()>& fn) {
    constexpr std::size_t kStack = 8 << 20;
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStack);
    pthread_t thread;
    auto body = [](void* f) -> void* {
        (*static_cast<const std::function<void()>*>(f))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    munmap(stack, kStack);
}

}  // namespace

// Thread-specific data is destroyed after every thread_local, in rounds. A
// handle released there must still count and its memory go back, so that the
// unload closes the library and nothing leaks (LeakSanitizer): also when that
// release is the thread's first contact with this library, when it comes in a
// later round, after this library's own exit work for the thread ran, and
// when it comes in the last round, where work the thread arranges for its own
// exit never runs. The thread's stack and thread-local memory are unmapped
// after it exits, so nothing the library keeps there is read by luck.
TEST_F(Threads, HandleReleasedByThreadSpecificDataAtExit) {
    const std::string path = test::standin("standin_common");
    struct Case {
        const char* what;
        int releasedBefore;  // handles the thread made and released before
        bool madeHere;       // the handle is made on the main thread
        int round;           // the round of destructors that releases it, from 1
    };
    struct Value {
        pthread_key_t key;
        KelObject* handle;
        int roundsLeft;
    };
    // The library's own thread-exit key comes first, so that in the last round
    // it is passed over before the caller's destructor first reaches the library.
    load(path, "common");
    Pair first;
    test::drop(Scoping_new(&first.size, &first.error));
    unload("common");
    for (Case c :
         {Case{"after releases of the thread's own", 3, false, 1}, Case{"the thread's first release", 0, false, 1},
          Case{"the thread's first call, a handle made elsewhere", 0, true, 1},
          Case{"after this library's exit work for the thread", 3, false, 2},
          Case{"the thread's first call, in the last round", 0, true, PTHREAD_DESTRUCTOR_ITERATIONS},
          Case{"after releases of the thread's own, in the last round", 3, false, PTHREAD_DESTRUCTOR_ITERATIONS}}) {
        SCOPED_TRACE(c.what);
#ifdef KEL_TEST_TSAN
        // ThreadSanitizer ends its own record of the thread before the last
        // round and faults on any call made there.
        if (c.round == PTHREAD_DESTRUCTOR_ITERATIONS) continue;
#endif
        load(path, "common");
        Value value{};
        ASSERT_EQ(pthread_key_create(&value.key,
                                     [](void* v) {
                                         auto* value = static_cast<Value*>(v);
                                         if (--value->roundsLeft > 0) {
                                             pthread_setspecific(value->key, value);  // once more, next round
                                             return;
                                         }
                                         test::drop(value->handle);
                                     }),
                  0);
        value.roundsLeft = c.round;
        Pair p;
        value.handle = c.madeHere ? Scoping_new(&p.size, &p.error) : nullptr;
        runOnStackUnmappedAfterExit([&] {
            Pair q;
            for (int i = 0; i < c.releasedBefore; ++i) test::drop(Scoping_new(&q.size, &q.error));
            if (!value.handle) value.handle = Scoping_new(&q.size, &q.error);
            pthread_setspecific(value.key, &value);
            EXPECT_EQ(q.size, 0);
        });
        EXPECT_EQ(value.roundsLeft, 0) << "released";
        std::thread([] {
            Pair q;
            test::drop(Scoping_new(&q.size, &q.error));
        }).join();
        pthread_key_delete(value.key);
        unload("common");
        EXPECT_FALSE(test::isOpen(path));
    }
}

// Threads whose first contact with the library comes in the last round of
// their thread-specific data, one after the other: the state each of them
// keeps is taken back for later threads, so what they keep stays bounded.
TEST_F(Threads, LastRoundThreadsKeepNoMoreStatesThanThreadsAlive) {
#ifdef KEL_TEST_TSAN
    GTEST_SKIP() << "ThreadSanitizer faults on calls in the last round of thread-specific data";
#endif
    const std::string path = test::standin("standin_common");
    load(path, "common");
    Pair p;
    test::drop(Scoping_new(&p.size, &p.error));  // the library's key comes first
    struct Value {
        pthread_key_t key;
        KelObject* handle;
        int roundsLeft;
    } value{};
    ASSERT_EQ(pthread_key_create(&value.key,
                                 [](void* v) {
                                     auto* value = static_cast<Value*>(v);
                                     if (--value->roundsLeft > 0) {
                                         pthread_setspecific(value->key, value);
                                         return;
                                     }
                                     test::drop(value->handle);
                                 }),
              0);
    const int before = kel::threadStatesMade();
    for (int t = 0; t < 50; ++t) {
        value.handle = Scoping_new(&p.size, &p.error);
        value.roundsLeft = PTHREAD_DESTRUCTOR_ITERATIONS;
        std::thread([&] { pthread_setspecific(value.key, &value); }).join();
        ASSERT_EQ(value.roundsLeft, 0);
    }
    pthread_key_delete(value.key);
    EXPECT_LE(kel::threadStatesMade(), before + 2);
    unload("common");
    EXPECT_FALSE(test::isOpen(path));
}

// The last unload of a name runs while threads return from their last call
// and exit: the library is closed before the unload returns, whichever of the
// two gets to the thread's credits first.
TEST_F(Threads, UnloadWhileThreadsExitClosesAtOnce) {
    const std::string path = test::standin("standin_common");
    constexpr int kRounds = 2000, kThreads = 4;
    int leftOpen = 0;
    for (int round = 0; round < kRounds; ++round) {
        load(path, "common");
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&done] {
                Pair q;
                test::drop(Scoping_new(&q.size, &q.error));
                done.fetch_add(1, std::memory_order_release);
            });
        while (done.load(std::memory_order_acquire) < kThreads) std::this_thread::yield();
        unload("common");
        leftOpen += test::isOpen(path);
        for (auto& t : threads) t.join();
        if (test::isOpen(path)) break;  // closed later by an exiting thread at best
    }
    EXPECT_EQ(leftOpen, 0) << "rounds whose unload left the library open";
}

// Several threads whose calls move one remote handle at once: exactly one
// in-process copy is kept, every other copy is released, every call succeeds,
// for a copied handle and for a re-instantiated operator alike.
TEST_F(Threads, ConcurrentMovesOfOneHandleKeepOneCopy) {
    Recording remote("standin_remote", "remote");
    Recording common("standin_common", "common");
    constexpr int kThreads = 8, kRounds = 20;
    struct Case {
        const char* what;
        KelObject* (*make)(int round);
    } cases[] = {
        {"copied handle",
         [](int round) {
             Pair q;
             return Any_newFrom_Int_on_client(nullptr, round, &q.size, &q.error);
         }},
        {"re-instantiated operator",
         [](int) {
             Pair q;
             return Operator_new_on_client("U", nullptr, &q.size, &q.error);
         }},
    };
    Pair p;
    KelObject* op = Operator_new("op", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < kRounds; ++round) {
            KelObject* moved = c.make(round);
            ASSERT_NE(moved, nullptr);
            const int liveBefore = common.liveObjects();
            std::atomic<int> ready{0};
            std::atomic<int> failures{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    ++ready;
                    while (ready.load() < kThreads) std::this_thread::yield();
                    Pair q;
                    Operator_connect_Field(op, 1, moved, &q.size, &q.error);
                    if (q.size != 0) ++failures;
                });
            for (auto& t : threads) t.join();
            EXPECT_EQ(failures.load(), 0);
            EXPECT_TRUE(moved->isMoved());
            EXPECT_EQ(common.liveObjects(), liveBefore + 1) << "in-process copies kept";
            test::drop(moved);
            EXPECT_EQ(common.liveObjects(), liveBefore);
        }
    }
    test::drop(op);
}

// First fast-access calls racing on one handle: each gets the native pointer.
TEST_F(Threads, FirstFastAccessCallsOnOneHandle) {
    Recording common("standin_common", "common");
    Pair p;
    KelObject* field = Field_new(1, 1, "Nodal", &p.size, &p.error);
    std::vector<std::thread> threads;
    std::vector<double*> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            Pair q;
            int n = 0;
            seen[static_cast<size_t>(t)] = CSField_GetData(field, &n, &q.size, &q.error);
            EXPECT_EQ(q.size, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_NE(field->fastAccess[test::kFastField], nullptr);
    for (double* d : seen) EXPECT_EQ(d, seen[0]);
    EXPECT_EQ(common.count(row("Field_GetData")), 8);
    test::drop(field);
}

// Threads call a fast-access function on handles while each handle moves from
// the implementation that made it (a "common" since unloaded, file A) to the
// "common" registered now (file B): every native pointer reaches only the
// native entry point of the file that supplied it, and every call succeeds.
TEST_F(Threads, FastAccessWhileTheHandleMovesKeepsEachPointerWithItsImplementation) {
    constexpr int kRounds = 20, kThreads = 4, kCalls = 200;
    Recording a("standin_common", "common");
    Pair p;
    std::vector<KelObject*> handles;
    for (int i = 0; i < kRounds; ++i) {
        handles.push_back(Scoping_new(&p.size, &p.error));
        Scoping_GetSize(handles.back(), &p.size, &p.error);
    }
    void* const nativeA = handles[0]->fastAccess[test::kFastScoping];
    ASSERT_NE(nativeA, nullptr);
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    Recording b("standin_common_again", "common");
    KelObject* other = Scoping_new(&p.size, &p.error);
    a.reset();
    std::atomic<int> failures{0};
    for (KelObject* h : handles) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kCalls; ++i) {
                    Pair q;
                    Scoping_GetSize(h, &q.size, &q.error);
                    failures += q.size != 0;
                }
            });
        go = true;
        Pair q;
        LabelSpace_MergeWith(other, h, &q.size, &q.error);
        EXPECT_EQ(q.size, 0) << test::narrow(q.text());
        for (auto& t : threads) t.join();
        ASSERT_TRUE(h->isMoved());
        Scoping_GetSize(h, &q.size, &q.error);
    }
    EXPECT_EQ(failures.load(), 0);
    void* const nativeB = handles[0]->fastAccess[test::kFastScoping];
    ASSERT_NE(nativeB, nativeA);
    // Each file's suppliers got its own objects, and its native entry points its
    // own pointer. (A call that read the handle while its move was under way
    // may still have asked A: that is A's object and A's pointer.)
    std::set<unsigned long long> objectsA, objectsB;
    for (KelObject* h : handles) {
        objectsA.insert(test::word(h->impl));
        objectsB.insert(test::word(h->movedImpl));
    }
    const struct {
        Recording& file;
        const std::set<unsigned long long>& objects;
        void* native;
    } files[] = {{a, objectsA, nativeA}, {b, objectsB, nativeB}};
    for (const auto& f : files) {
        int foreign = 0;
        for (auto object : f.file.argsOfRow(row("Scoping_fast_access_ptr"), 0)) foreign += !f.objects.count(object);
        for (auto native : f.file.argsOfRow(row("Scoping_fast_get_size"), 0)) foreign += native != test::word(f.native);
        EXPECT_EQ(foreign, 0) << f.file.name() << ": calls with another file's object or pointer";
    }
    // Asked again after each move, at most once by each thread.
    const int asked = static_cast<int>(b.argsOfRow(row("Scoping_fast_access_ptr"), 0).size());
    EXPECT_GE(asked, kRounds);
    EXPECT_LE(asked, kRounds * (kThreads + 1));
    for (KelObject* h : handles) test::drop(h);
    test::drop(other);
}

// fork() in a program whose threads used the library: the child has only the
// forking thread, but whatever the others counted or cached must neither crash
// nor keep an implementation open there. ThreadSanitizer cannot fork a
// threaded process, so these are not in the Threads suite.
namespace {

// Runs child in a forked process and returns how it ended: empty when it
// exited with 0, else what went wrong.
std::string inChild(const std::function<int()>& child) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);  // a hang ends the child instead of the test run
        _exit(child());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return "fork failed";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "exit code " + std::to_string(WEXITSTATUS(status));
    return "";
}

bool makeAndRelease(int n) {
    for (int i = 0; i < n; ++i) {
        Pair p;
        KelObject* h = Scoping_new(&p.size, &p.error);
        if (!h || p.size != 0) return false;
        test::drop(h);
    }
    return true;
}

// The child's part: calls on its main thread and, if asked, on new threads;
// then the unload must close "common" once the handles alive at the fork
// (released here) are gone. Each failure has its own exit code.
int childUsesAndUnloads(const std::string& path, const std::vector<KelObject*>& alive, bool threads) {
    if (threads) {
        std::atomic<int> bad{0};
        std::vector<std::thread> started;
        for (int t = 0; t < 4; ++t) started.emplace_back([&bad] { bad += !makeAndRelease(100); });
        for (auto& t : started) t.join();
        if (bad) return 2;
    }
    if (!makeAndRelease(100)) return 3;
    Pair p;
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    if (p.size != 0) return 4;
    if (!alive.empty()) {
        if (!test::isOpen(path)) return 5;  // closed under live handles
        for (KelObject* h : alive) test::drop(h);
    }
    return test::isOpen(path) ? 6 : 0;
}

}  // namespace

TEST(Fork, ChildOfAProcessWithIdleWorkers) {
    test::RegistryGuard guard;
    const std::string path = test::standin("standin_common");
    struct Case {
        const char* what;
        bool handlesAlive;  // the workers hold handles at the fork
        bool childThreads;  // the child starts threads of its own
    };
    for (Case c : {Case{"no handle alive", false, false}, Case{"no handle alive, threads in the child", false, true},
                   Case{"handles alive", true, false}, Case{"handles alive, threads in the child", true, true}}) {
        SCOPED_TRACE(c.what);
        load(path, "common");
        std::vector<KelObject*> alive;
        {
            std::vector<std::unique_ptr<Worker>> workers;
            for (int w = 0; w < 8; ++w) workers.push_back(std::make_unique<Worker>());
            Pair p;
            KelObject* madeHere = Scoping_new(&p.size, &p.error);
            for (auto& w : workers)
                w->run([&] {
                    EXPECT_TRUE(makeAndRelease(100));
                    if (madeHere) test::drop(std::exchange(madeHere, nullptr));
                    Pair q;
                    if (c.handlesAlive) alive.push_back(Scoping_new(&q.size, &q.error));
                });
            for (int fork = 0; fork < 10; ++fork)
                EXPECT_EQ(inChild([&] { return childUsesAndUnloads(path, alive, c.childThreads); }), "");
        }
        for (KelObject* h : alive) test::drop(h);
        unload("common");
        EXPECT_FALSE(test::isOpen(path));
    }
}

// Threads keep starting short-lived threads that make and release handles
// while the main thread forks, hundreds of times: fork lands in the middle of
// thread starts and exits, credits moving between a thread and an
// implementation, and calls on "remote", whose handles may be alive in a child.
TEST(Fork, ChildWhileThreadsComeAndGo) {
#ifdef KEL_TEST_ASAN
    // This toolchain's AddressSanitizer holds no lock of its allocator across
    // fork(): a child forked while another thread allocates can block for good
    // in malloc, before it reaches this library.
    GTEST_SKIP() << "AddressSanitizer's allocator cannot fork a process whose threads allocate";
#endif
    test::RegistryGuard guard;
    const std::string path = test::standin("standin_common");
    // Held by the test's threads while a handle of "common" is alive, and
    // across every fork, so that no such handle is alive in a child.
    std::mutex gate;
    load(path, "common");
    load(test::standin("standin_remote"), "remote");

    std::atomic<bool> stop{false};
    std::vector<std::thread> spawners;
    for (int s = 0; s < 4; ++s)
        spawners.emplace_back([&] {
            while (!stop.load()) {
                std::thread([&] {
                    {
                        std::lock_guard<std::mutex> lock(gate);
                        EXPECT_TRUE(makeAndRelease(3));
                    }
                    test::drop(test::remoteHandle());
                }).join();
            }
        });
    int failed = 0;
    for (int fork = 0; fork < 400; ++fork) {
        std::unique_lock<std::mutex> noHandleOfCommonAlive(gate);
        const std::string ended = inChild([&] {
            Pair p;
            test::drop(test::remoteHandle());
            DataProcessingCore_UnloadAPI("remote", &p.size, &p.error);
            if (p.size != 0) return 7;
            return childUsesAndUnloads(path, {}, fork % 2 == 1);
        });
        noHandleOfCommonAlive.unlock();
        if (!ended.empty() && failed++ < 5) ADD_FAILURE() << "child " << fork << ": " << ended;
    }
    stop = true;
    for (auto& s : spawners) s.join();
    EXPECT_EQ(failed, 0);
    unload("remote");
    unload("common");
    EXPECT_FALSE(test::isOpen(path));
}
