// Calls from several threads: first calls filling the caches, handles made on
// one thread and released on another, unloading while other threads hold
// handles. The ThreadSanitizer build runs this suite.
#include "standin.h"

#include <thread>

using test::Pair;
using test::Recording;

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
