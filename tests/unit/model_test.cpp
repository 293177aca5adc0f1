// Meshes, supports and results: the functions that take the caller's pointer
// as a reference, the expansions that reconcile their first and fourth
// arguments, and the stream callbacks that only travel.
#include "KELClientAPI/any.h"
#include "KELClientAPI/cyclicsupport.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/femodel.h"
#include "KELClientAPI/labelspace.h"
#include "KELClientAPI/scoping.h"
#include "KELClientAPI/streams.h"
#include "standin.h"

#include <cwchar>
#include <functional>

using test::Pair;
using test::Recording;
using test::row;
using test::word;

namespace {

class Model : public ::testing::Test {
protected:
    // Declared as a member, so it is built before each test body runs and destroyed after it,
    // spanning every call the test makes.
    test::RegistryGuard guard;
};

// Never called: the library only hands these on.
int streamCallbacksCalled = 0;
// Counts calls so the last test can show that neither callback is invoked while the stream is
// being added.
void streamCallback(void*) { ++streamCallbacksCalled; }

}  // namespace

// Null result pointers are reported as invalid arguments and never reach "common"; only once both
// pointers are valid do the calls go through, and the caller's objects arrive by address.
TEST_F(Model, NullResultPointersAreRefusedBeforeTheImplementationSeesThem) {
    // Only has to be non-null, so that the check under test is the one on the result pointer.
    auto* model = reinterpret_cast<CFEModel*>(0x1000);
    {
        Pair p;  // no "common": the missing entry point is reported first
        EXPECT_EQ(FEModel_AddResult(model, nullptr, &p.size, &p.error), nullptr);
        EXPECT_EQ(p.text(), L"Invalid API pointer when calling function FEModel_AddResult");
    }
    // From here on "common" is registered, so the failure each case reports is the null-argument
    // check rather than the missing entry point.
    Recording common("standin_common", "common");
    struct Case {
        const wchar_t* message;
        std::function<void(int*, wchar_t**)> call;
    } cases[] = {
        {L"Invalid argument when calling function FEModel_AddResult",
         [&](int* s, wchar_t** e) { EXPECT_EQ(FEModel_AddResult(model, nullptr, s, e), nullptr); }},
        {L"Invalid argument when calling function FEModel_DeleteResult",
         [&](int* s, wchar_t** e) { FEModel_DeleteResult(model, nullptr, s, e); }},
    };
    // Each case gets a fresh pair, and the reported size counts the terminating null as well as
    // the message's characters.
    for (const auto& c : cases) {
        Pair p;
        c.call(&p.size, &p.error);
        EXPECT_EQ(p.text(), c.message);
        EXPECT_EQ(p.size, static_cast<int>(std::wcslen(c.message) + 1));
    }
    // Zero recorded calls shows that both refusals happened before any entry point was dispatched.
    EXPECT_EQ(common.calls(), 0);

    // Valid pointers reach the entry points as references to the caller's objects.
    auto* definition = reinterpret_cast<CResultDefinition*>(0x2000);
    CResultWorkflows* added = reinterpret_cast<CResultWorkflows*>(0x3000);
    Pair p;
    FEModel_AddResult(model, definition, &p.size, &p.error);
    // DeleteResult takes the address of the caller's pointer, so the entry point sees &added and
    // not the pointer's value.
    FEModel_DeleteResult(model, &added, &p.size, &p.error);
    // Size 0 means neither call reported an error.
    EXPECT_EQ(p.size, 0);
    ASSERT_EQ(common.rowsCalled(), (std::vector<int>{row("FEModel_AddResult"), row("FEModel_DeleteResult")}));
    EXPECT_EQ(common.arg(0, 1), word(definition));
    // Argument 1 of the second call is the address of the local variable, which shows the pointer
    // was passed by reference.
    EXPECT_EQ(common.arg(1, 1), word(&added));
}

TEST_F(Model, ExpansionsBringTheFurtherObjectOntoTheSupportsImplementation) {
    Recording remote("standin_remote", "remote");
    Recording common("standin_common", "common");
    Pair p;
    KelObject* support = Any_newFrom_Int_on_client(nullptr, 1, &p.size, &p.error);  // remote
    KelObject* further = Scoping_new(&p.size, &p.error);                            // common
    // Both recordings are cleared so that only the expansion's own calls are counted below.
    common.reset();
    remote.reset();

    // The support is bound to "remote" and the further object to "common", so the call has to
    // reconcile the two before it is dispatched.
    KelObject* ids = CyclicSupport_getExpandedNodeIds(support, 2, 3, further, &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
    ASSERT_NE(ids, nullptr);
    // The support moved into "common", where the call then went.
    EXPECT_TRUE(DataProcessingCore_HasBeenMovedLocally(support));
    EXPECT_EQ(ids->api, common.api());
    const int call = common.lastCall(row("CyclicSupport_getExpandedNodeIds"));
    ASSERT_GE(call, 0);
    // The entry point receives the support's moved object, not its original impl.
    EXPECT_EQ(common.arg(call, 0), word(support->movedImpl));
    EXPECT_EQ(common.arg(call, 1), 2u);
    EXPECT_EQ(common.arg(call, 2), 3u);
    // The further object already lives in "common", so its own impl is passed unchanged.
    EXPECT_EQ(common.arg(call, 3), word(further->impl));
    for (KelObject* h : {ids, support, further}) test::drop(h);
}

TEST_F(Model, StreamCallbacksAndContextTravelUncalled) {
    Recording common("standin_common", "common");
    Pair p;
    // A scoping handle takes the streams slot here; all the test checks is that its object is
    // forwarded.
    KelObject* streams = Scoping_new(&p.size, &p.error);
    KelObject* labels = LabelSpace_new(&p.size, &p.error);
    int context = 0;
    Streams_addExternalStreamWithLabelSpace(streams, "a", "b", streamCallback, streamCallback, &context, labels,
                                            &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    const int call = common.lastCall(row("Streams_addExternalStreamWithLabelSpace"));
    ASSERT_GE(call, 0);
    // Both callbacks arrive as their raw addresses in arguments 3 and 4, the context pointer in 5
    // and the label space's object in 6.
    EXPECT_EQ(common.arg(call, 3), word(reinterpret_cast<void*>(streamCallback)));
    EXPECT_EQ(common.arg(call, 4), word(reinterpret_cast<void*>(streamCallback)));
    EXPECT_EQ(common.arg(call, 5), word(&context));
    EXPECT_EQ(common.arg(call, 6), word(labels->impl));
    // Still zero after the call, so the library only handed the callbacks on.
    EXPECT_EQ(streamCallbacksCalled, 0);
    test::drop(streams);
    test::drop(labels);
}
