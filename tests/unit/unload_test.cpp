// Unloading while handles are alive: the implementation stays open for them
// and closes with the last one; no call ever reaches a deleted API.
#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/scoping.h"
#include "standin.h"

using test::Pair;
using test::Recording;
using test::row;

namespace {

class Unload : public ::testing::Test {
protected:
    test::RegistryGuard guard;
};

}  // namespace

TEST_F(Unload, LiveHandlesKeepTheirImplementationOpen) {
    const std::string lib = test::standin("standin_common");
    Recording common("standin_common", "common");
    Pair p;
    KelObject* a = Scoping_new(&p.size, &p.error);
    KelObject* b = Scoping_new(&p.size, &p.error);
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    EXPECT_EQ(kel::findApi("common"), nullptr);
    EXPECT_EQ(kel::cachedCommonApi.load(), nullptr);
    EXPECT_EQ(kel::cachedFirstAvailableApi.load(), nullptr);
    EXPECT_TRUE(test::isOpen(lib));

    // Calls through the handles still reach their implementation.
    EXPECT_NE(Any_WrappedTypeString(a, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.size, 0);
    // Calls without a handle find nothing.
    EXPECT_EQ(Scoping_new(&p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function Scoping_new");
    p.reset();

    test::drop(a);
    EXPECT_TRUE(test::isOpen(lib));
    test::drop(b);
    EXPECT_FALSE(test::isOpen(lib));

    // The name can be loaded again at once.
    Recording again("standin_common", "common");
    EXPECT_NE(again.api(), nullptr);
}

TEST_F(Unload, MovedHandleKeepsBothImplementations) {
    const std::string remoteLib = test::standin("standin_remote");
    const std::string commonLib = test::standin("standin_common");
    Recording remote("standin_remote", "remote");
    Recording common("standin_common", "common");
    Pair p;
    KelObject* h = Any_newFrom_Int_on_client(nullptr, 1, &p.size, &p.error);
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    DataProcessingCore_UnloadAPI("remote", &p.size, &p.error);
    EXPECT_TRUE(kel::getApiRegistry().empty());
    EXPECT_TRUE(test::isOpen(remoteLib));
    EXPECT_TRUE(test::isOpen(commonLib));
    test::drop(h);  // releases the copy through "common", the original through "remote"
    EXPECT_FALSE(test::isOpen(remoteLib));
    EXPECT_FALSE(test::isOpen(commonLib));
}
