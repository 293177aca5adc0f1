// Two-handle dispatch: handles of different implementations are brought onto
// "common" before the entry point sees their objects.
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/fbs.h"
#include "KELClientAPI/labelspace.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/scoping.h"
#include "standin.h"

using test::Pair;
using test::Recording;
using test::remoteHandle;
using test::row;
using test::word;

namespace {

// Row index of Operator_connect_Field, used both to index an API's functions table (see the alias
// test) and to query a Recording's call log by count, lastCall and arg.
const int kConnectField = test::row("Operator_connect_Field");  // void (obj, int, obj, err), AnyApi

class TwoHandleDispatch : public ::testing::Test {
protected:
    test::RegistryGuard guard;

    // Makes a Scoping through the handle-free entry point, so a "common" Recording must be alive
    // first. Scoping_new fails with "Invalid API pointer" when nothing is loaded. The local Pair
    // drops any error, so a failed call shows up only as a null handle.
    static KelObject* commonHandle() {
        Pair p;
        return Scoping_new(&p.size, &p.error);
    }
    // Always passes 2 as the int argument, which later tests find again at argument index 1.
    // Returns the error text, which is empty on success, so callers compare against L"".
    static std::wstring connectField(KelObject* a, KelObject* b) {
        Pair p;
        Operator_connect_Field(a, 2, b, &p.size, &p.error);
        // The error contract requires that a zero size goes with no error and a non-zero size goes
        // with an error.
        EXPECT_EQ(p.size == 0, p.error == nullptr);
        if (p.error) {
            // The size counts the terminator. The 63-character "Invalid KEL object when calling
            // function Operator_connect_Field" gives a size of 64.
            EXPECT_EQ(p.size, static_cast<int>(p.text().size() + 1));
        }
        return p.text();
    }
};

// "remote" and "common" both loaded.
class TwoHandleDispatchBothLoaded : public TwoHandleDispatch {
protected:
    // The library name comes first, then the name the API is registered under. Each Recording logs
    // the calls its implementation receives.
    Recording remote{"standin_remote", "remote"};
    Recording common{"standin_common", "common"};
};

// A remote first handle and an in-process second one.
class TwoHandleDispatchRemoteFirst : public TwoHandleDispatchBothLoaded {
protected:
    // Base-class members are built before these, so "remote" and "common" are already loaded when
    // the handles are made. The base members are also destroyed only after this destructor drops
    // the handles.
    KelObject* first = remoteHandle();
    KelObject* second = commonHandle();
    ~TwoHandleDispatchRemoteFirst() override {
        test::drop(first);
        test::drop(second);
    }
};

}  // namespace

// Only "common" is loaded here. Both a null handle and a handle whose object is null are refused
// before any implementation runs.
TEST_F(TwoHandleDispatch, UnusableFirstHandleIsRefused) {
    Recording common("standin_common", "common");
    Pair p;
    Operator_connect_Field(nullptr, 1, nullptr, &p.size, &p.error);
    EXPECT_EQ(p.text(), L"Invalid KEL object when calling function Operator_connect_Field");
    EXPECT_EQ(p.size, 64);
    // The API pointer is valid but the object is not, and that is enough to refuse the call.
    KelObject empty(nullptr, common.api());
    EXPECT_EQ(connectField(&empty, nullptr), L"Invalid KEL object when calling function Operator_connect_Field");
    // Zero calls shows the refusal happens before dispatch, not inside "common".
    EXPECT_EQ(common.count(kConnectField), 0);
}

TEST_F(TwoHandleDispatchBothLoaded, HandlesThatAlreadyMeetAreCalledDirectly) {
    KelObject* a = remoteHandle();
    KelObject* b = remoteHandle();
    Pair p;
    // Only a gets a moved copy; b stays unmoved. The resets then clear what the move recorded, so
    // the counts below cover only the calls under test.
    ASSERT_TRUE(a->moveLocally(&p.size, &p.error));
    remote.reset();
    common.reset();
    // Made by one implementation: its entry point on the objects as made.
    KelObject* r = Collection_GetObjByIndexForLabelSpace(a, b, 3, &p.size, &p.error);
    int call = remote.lastCall(row("Collection_GetObjByIndexForLabelSpace"));
    ASSERT_GE(call, 0);
    // Both handles come from "remote", so a's original object is passed and its in-process copy is
    // ignored.
    EXPECT_EQ(remote.arg(call, 0), word(a->impl));
    EXPECT_EQ(remote.arg(call, 1), word(b->impl));
    EXPECT_EQ(remote.arg(call, 2), 3u);
    EXPECT_EQ(r->api, remote.api());
    // The direct call did not move b.
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(b));
    EXPECT_EQ(common.calls(), 0);

    // Null second handle with an unmoved first: passed as null.
    EXPECT_EQ(connectField(b, nullptr), L"");
    // Argument 2 is the second object; 0 means the null handle reached "remote" unchanged.
    EXPECT_EQ(remote.arg(remote.lastCall(kConnectField), 2), 0u);
    for (KelObject* x : {a, b, r}) test::drop(x);
}

TEST_F(TwoHandleDispatchBothLoaded, RemoteSecondHandleMovesOnce) {
    KelObject* first = commonHandle();
    KelObject* second = remoteHandle();
    Pair p;
    // The first handle is on "common" and the second is remote, so only the second is moved.
    // "common" then receives its copy.
    KelObject* r = Collection_GetObjByIndexForLabelSpace(first, second, 1, &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    ASSERT_TRUE(DataProcessingCore_HasBeenMovedLocally(second));
    int call = common.lastCall(row("Collection_GetObjByIndexForLabelSpace"));
    EXPECT_EQ(common.arg(call, 0), word(first->impl));
    EXPECT_EQ(common.arg(call, 1), word(second->movedImpl));
    EXPECT_EQ(r->api, common.api());
    // One serialize on "remote" marks the single move. The check after the next call proves the
    // copy is reused.
    EXPECT_EQ(remote.count(row("DataProcessing_serialize")), 1);
    EXPECT_EQ(connectField(first, second), L"");
    EXPECT_EQ(remote.count(row("DataProcessing_serialize")), 1) << "a moved handle is not moved again";
    EXPECT_EQ(common.arg(common.lastCall(kConnectField), 2), word(second->movedImpl));
    for (KelObject* x : {first, second, r}) test::drop(x);
}

TEST_F(TwoHandleDispatchRemoteFirst, FirstHandleMovesAndTheEntryPointIsTranslated) {
    // The remote first handle is moved. "common"'s own Operator_connect_Field is then called,
    // never "remote"'s.
    EXPECT_EQ(connectField(first, second), L"");
    ASSERT_TRUE(DataProcessingCore_HasBeenMovedLocally(first));
    int call = common.lastCall(kConnectField);
    ASSERT_GE(call, 0);
    EXPECT_EQ(common.arg(call, 0), word(first->movedImpl));
    EXPECT_EQ(common.arg(call, 1), 2u);
    // The in-process second handle passes its own object, and the int argument 2 is forwarded
    // unchanged.
    EXPECT_EQ(common.arg(call, 2), word(second->impl));
    EXPECT_EQ(remote.count(kConnectField), 0);

    // A null second handle with a moved first: "common" with the current object.
    EXPECT_EQ(connectField(first, nullptr), L"");
    call = common.lastCall(kConnectField);
    EXPECT_EQ(common.arg(call, 0), word(first->movedImpl));
    EXPECT_EQ(common.arg(call, 2), 0u);
    EXPECT_EQ(remote.count(kConnectField), 0);
}

TEST_F(TwoHandleDispatch, UntranslatableEntryPointFailsThenFailsAgainAfterTheMove) {
    Recording remote("standin_remote", "remote");
    Recording common("standin_common_lacking", "common", /*lenient*/ true);
    KelObject* first = remoteHandle();
    KelObject* second = commonHandle();
    EXPECT_EQ(connectField(first, second),
              L"moveToCorrespondingFunctionOnCommonApi (4): Cannot find function in "
              L"common API when calling function Operator_connect_Field");
    EXPECT_TRUE(DataProcessingCore_HasBeenMovedLocally(first));
    EXPECT_EQ(connectField(first, second),
              L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in "
              L"common API when calling function Operator_connect_Field");
    EXPECT_EQ(remote.count(kConnectField), 0);
    for (KelObject* x : {first, second}) test::drop(x);
}

TEST_F(TwoHandleDispatchRemoteFirst, FailedMoveIsReportedWithTheFunctionsName) {
    // Failing DataProcessing_get_client on "remote" breaks the move. Its text is passed on with
    // the outer function's name appended.
    remote.fail(row("DataProcessing_get_client"), L"server gone");
    EXPECT_EQ(connectField(first, second), L"server gone when calling function Operator_connect_Field");
    EXPECT_EQ(common.count(kConnectField), 0);

    // A move that yields no copy must not let the remote object reach "common".
    remote.reset();
    // Deserialize returns a null copy. The call must stop there rather than hand the original
    // remote object to "common".
    common.returns(row("DataProcessing_deserialize"), 0);
    EXPECT_EQ(connectField(first, second),
              L"Unable to move the object to the common API: no in-process copy was "
              L"made when calling function Operator_connect_Field");
    EXPECT_EQ(common.count(kConnectField), 0);
}

TEST_F(TwoHandleDispatchRemoteFirst, InProcessOnlyEntryPointOfARemoteHandleIsMissing) {
    Pair p;
    // The round with moved == 0 runs before any move and moved == 1 runs after it. Both fail the
    // same way, and p.reset clears the error between rounds.
    for (int moved = 0; moved < 2; ++moved) {
        EXPECT_EQ(Collection_GetObj(first, second, &p.size, &p.error), nullptr);
        EXPECT_EQ(p.text(), L"Invalid API pointer when calling function Collection_GetObj");
        p.reset();
        ASSERT_TRUE(first->moveLocally(&p.size, &p.error));
    }
    EXPECT_EQ(common.count(row("Collection_GetObj")), 0);
}

TEST_F(TwoHandleDispatch, NeitherOnCommonMovesBoth) {
    Recording common("standin_common", "common");
    Recording one("standin_remote", "one");
    Recording two("standin_alias", "two");
    // Handles of "one" and "two": an AnyApi constructor chosen through a handle of each.
    Pair p;
    // Seed handles have no object and serve only to pick which API's constructor
    // LabelSpace_new_for_object runs.
    KelObject seedOne(nullptr, one.api()), seedTwo(nullptr, two.api());
    KelObject* first = LabelSpace_new_for_object(&seedOne, &p.size, &p.error);
    KelObject* second = LabelSpace_new_for_object(&seedTwo, &p.size, &p.error);
    ASSERT_EQ(second->api, two.api());
    // Neither handle is on "common", so both are moved before "common" is called with both copies.
    EXPECT_EQ(connectField(first, second), L"");
    EXPECT_TRUE(DataProcessingCore_HasBeenMovedLocally(first));
    EXPECT_TRUE(DataProcessingCore_HasBeenMovedLocally(second));
    int call = common.lastCall(kConnectField);
    ASSERT_GE(call, 0);
    EXPECT_EQ(common.arg(call, 0), word(first->movedImpl));
    EXPECT_EQ(common.arg(call, 2), word(second->movedImpl));

    // With "remote" loaded, a handle of another name cannot get a client: the
    // call is refused before "common" sees the foreign object.
    Recording remote("standin_common", "remote", /*lenient*/ true);
    KelObject* third = LabelSpace_new_for_object(&seedTwo, &p.size, &p.error);
    KelObject* fourth = LabelSpace_new_for_object(&seedOne, &p.size, &p.error);
    common.reset();
    // The message nests two suffixes: get_client's failure wrapped by Operator_connect_Field's.
    EXPECT_EQ(connectField(fourth, third),
              L"Invalid API pointer when calling function DataProcessing_get_client when calling function "
              L"Operator_connect_Field");
    EXPECT_EQ(common.count(kConnectField), 0);
    for (KelObject* x : {first, second, third, fourth}) test::drop(x);
}

TEST_F(TwoHandleDispatch, TranslationTakesTheRowNotTheAddress) {
    // "two" gives Operator_connect_Field and Operator_connect_Collection one
    // address. Its handle, once in "common", still reaches "common"'s
    // Operator_connect_Field: on the moving call and on the calls after it.
    Recording common("standin_common", "common");
    Recording two("standin_alias", "two");
    const int connectCollection = row("Operator_connect_Collection");
    // This is a precondition. If the two rows did not share an address, the test could not tell
    // lookup by row from lookup by address.
    ASSERT_EQ(two.api()->functions[kConnectField], two.api()->functions[connectCollection]);
    Pair p;
    KelObject seed(nullptr, two.api());
    KelObject* first = LabelSpace_new_for_object(&seed, &p.size, &p.error);
    KelObject* second = commonHandle();
    // Each round makes two calls, so the count is 2 after n=1 and 4 after n=2. The moving call and
    // the later calls both land on the Operator_connect_Field row.
    for (int n = 1; n <= 2; ++n) {
        EXPECT_EQ(connectField(first, second), L"");
        EXPECT_EQ(connectField(first, nullptr), L"");
        EXPECT_EQ(common.count(kConnectField), 2 * n) << "call " << n;
    }
    EXPECT_TRUE(DataProcessingCore_HasBeenMovedLocally(first));
    EXPECT_EQ(common.count(connectCollection), 0);
    EXPECT_EQ(two.count(kConnectField), 0);
    for (KelObject* x : {first, second}) test::drop(x);
}

TEST_F(TwoHandleDispatchBothLoaded, AlwaysRemoteFunctionsReadTheRemoteEntryPoint) {
    KelObject* client = remoteHandle();
    KelObject* context = remoteHandle();
    Pair p;
    const int applyContext = row("dataProcessing_applyContext_v2", true);
    // 4242 is an arbitrary marker. Seeing it come back proves the remote entry point's return
    // value is passed through unchanged.
    remote.returns(applyContext, 4242);
    EXPECT_EQ(dataProcessing_applyContext_v2_on_client(client, context, &p.size, &p.error), 4242);
    const int call = remote.lastCall(applyContext);
    ASSERT_GE(call, 0);
    // Both remote objects go to "remote" as made, without any move.
    EXPECT_EQ(remote.arg(call, 0), word(client->impl));
    EXPECT_EQ(remote.arg(call, 1), word(context->impl));
    // A null client handle is refused with the name of the _on_client function.
    KelObject* ref = FbsRef_newWithFbsClient_on_client(nullptr, context, nullptr, &p.size, &p.error);
    EXPECT_EQ(p.text(), L"Invalid KEL object when calling function FbsRef_newWithFbsClient_on_client");
    EXPECT_EQ(ref, nullptr);
    for (KelObject* x : {client, context}) test::drop(x);
}

TEST_F(TwoHandleDispatch, ArrayOfObjectsBecomesHandlesAndGoesBack) {
    Recording common("standin_common", "common");
    KelObject* collection = commonHandle();
    KelObject* labels = commonHandle();
    Pair p;
    unsigned long count = 0;
    // Returning null makes the wrapper return null, but the release entry point is still called,
    // with a null array.
    common.returns(row("Collection_GetObjsForLabelSpace"), 0);
    EXPECT_EQ(Collection_GetObjsForLabelSpace(collection, labels, &count, &p.size, &p.error), nullptr);
    int release = common.lastCall(row("DataProcessing_delete_shared_object_array"));
    ASSERT_GE(release, 0);
    EXPECT_EQ(common.arg(release, 0), 0u);

    KelObject* a = commonHandle();
    KelObject* b = commonHandle();
    CSharedObjectBase* objects[] = {a->impl, b->impl};
    common.returns(row("Collection_GetObjsForLabelSpace"), word(objects));
    // Set to the array's length, 2, which the release call receives as its second argument.
    count = 2;
    KelObject** handles = Collection_GetObjsForLabelSpace(collection, labels, &count, &p.size, &p.error);
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(handles[0]->impl, a->impl);
    EXPECT_EQ(handles[1]->impl, b->impl);
    EXPECT_EQ(handles[1]->api, common.api());
    release = common.lastCall(row("DataProcessing_delete_shared_object_array"));
    EXPECT_EQ(common.arg(release, 0), word(objects));
    EXPECT_EQ(common.arg(release, 1), 2u);
    // The caller owns the returned handles and the array: each handle is freed with delete and the
    // array with delete[].
    delete handles[0];
    delete handles[1];
    delete[] handles;
    for (KelObject* x : {collection, labels, a, b}) test::drop(x);
}
