// A name unloaded while handles of it live, then loaded again from another
// file: every call on the old handles still reaches the implementation that
// holds their objects, never the new build.
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/labelspace.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/scoping.h"
#include "always_remote.h"
#include "standin.h"

using test::Pair;
using test::Recording;
using test::remoteHandle;
using test::row;
using test::word;

namespace {

class LoadedAgain : public ::testing::Test {
protected:
    test::RegistryGuard guard;

    static void unload(const char* name) {
        Pair p;
        DataProcessingCore_UnloadAPI(name, &p.size, &p.error);
        EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    }
    static KelObject* scoping() {
        Pair p;
        return Scoping_new(&p.size, &p.error);
    }
    static std::wstring merge(KelObject* a, KelObject* b) {
        Pair p;
        LabelSpace_MergeWith(a, b, &p.size, &p.error);
        return p.text();
    }
};

const int kMerge = row("LabelSpace_MergeWith");

}  // namespace

// The first handle was moved to the "common" of its time (file A); "common" is
// then loaded again from file B. Both objects live in A: A's entry point of the
// row gets them, also once no "common" is registered at all.
TEST_F(LoadedAgain, CallOnAMovedCopyRunsWhereBothObjectsLive) {
    Recording remote("standin_remote", "remote");
    Recording a("standin_common", "common");
    KelObject* first = remoteHandle();
    KelObject* second = scoping();
    ASSERT_EQ(merge(first, second), L"");
    ASSERT_TRUE(first->isMoved());
    API* const fileA = second->api;
    unload("common");
    Recording b("standin_common_again", "common");

    b.reset();
    for (bool commonRegistered : {true, false}) {
        SCOPED_TRACE(commonRegistered ? "file B registered as \"common\"" : "no \"common\" registered");
        a.reset();
        EXPECT_EQ(merge(first, second), L"");
        const int call = a.lastCall(kMerge);
        ASSERT_GE(call, 0);
        EXPECT_EQ(a.arg(call, 0), word(first->movedImpl));
        EXPECT_EQ(a.arg(call, 1), word(second->impl));
        // A result is a handle of the implementation that made it.
        Pair p;
        KelObject* r = Collection_GetObjByIndexForLabelSpace(first, second, 1, &p.size, &p.error);
        EXPECT_EQ(p.size, 0) << test::narrow(p.text());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->api, fileA);
        EXPECT_EQ(a.objectRow(r->impl), row("Collection_GetObjByIndexForLabelSpace"));
        test::drop(r);
        if (commonRegistered) {
            EXPECT_EQ(b.calls(), 0);
            unload("common");  // B closes: no handle of it lives
        }
    }
    for (KelObject* h : {first, second}) test::drop(h);
}

// A handle moved into the earlier "common" cannot move again: with a handle of
// the "common" registered now the call is refused, whichever comes first, and
// nothing is called.
TEST_F(LoadedAgain, CopyInTheEarlierCommonDoesNotMeetTheNewOne) {
    Recording remote("standin_remote", "remote");
    Recording a("standin_common", "common");
    KelObject* moved = remoteHandle();
    KelObject* local = scoping();
    ASSERT_EQ(merge(moved, local), L"");
    unload("common");
    Recording b("standin_common_again", "common");
    KelObject* fresh = scoping();
    a.reset();
    b.reset();
    const std::wstring refused =
        L"Unable to move the object to the common API: it was moved to an earlier "
        L"\"common\", which has been unloaded when calling function LabelSpace_MergeWith";
    EXPECT_EQ(merge(moved, fresh), refused);
    EXPECT_EQ(merge(fresh, moved), refused);
    EXPECT_EQ(a.count(kMerge) + b.count(kMerge) + remote.count(kMerge), 0);
    for (KelObject* h : {moved, local, fresh}) test::drop(h);
}

// The implementation the first handle moved to lacks the row: the call is
// refused as untranslatable, though the "common" registered now has it.
TEST_F(LoadedAgain, RowTheMovedToImplementationLacksIsRefused) {
    Recording remote("standin_remote", "remote");
    Recording a("standin_common_lacking", "common", /*lenient*/ true);
    KelObject* first = remoteHandle();
    KelObject* second = scoping();
    Pair p;
    Operator_connect_Field(first, 2, second, &p.size, &p.error);
    ASSERT_TRUE(first->isMoved());
    unload("common");
    Recording b("standin_common_again", "common");
    b.reset();
    p.reset();
    Operator_connect_Field(first, 2, second, &p.size, &p.error);
    EXPECT_EQ(p.text(),
              L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API when calling function "
              L"Operator_connect_Field");
    EXPECT_EQ(p.size, static_cast<int>(p.text().size() + 1));
    EXPECT_EQ(b.calls(), 0);
    for (KelObject* h : {first, second}) test::drop(h);
}

// A handle of file A kept A's native pointer; it then moves to file B: B
// supplies its own pointer, and A's never reaches B.
TEST_F(LoadedAgain, FastAccessAfterAMoveAsksTheNewImplementation) {
    Recording a("standin_common", "common");
    KelObject* first = scoping();
    Pair p;
    Scoping_GetSize(first, &p.size, &p.error);
    void* const nativeA = first->fastAccess[test::kFastScoping];
    ASSERT_NE(nativeA, nullptr);
    unload("common");
    Recording b("standin_common_again", "common");
    KelObject* second = scoping();
    ASSERT_EQ(merge(second, first), L"");
    ASSERT_TRUE(first->isMoved());
    ASSERT_EQ(first->movedApi, b.api());
    a.reset();
    b.reset();
    for (int i = 0; i < 2; ++i) Scoping_GetSize(first, &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    const int fastSize = row("Scoping_fast_get_size");
    EXPECT_EQ(b.rowsCalled(), (std::vector<int>{row("Scoping_fast_access_ptr"), fastSize, fastSize}));
    EXPECT_EQ(b.arg(0, 0), word(first->movedImpl));
    for (int call : {1, 2}) {
        EXPECT_NE(b.arg(call, 0), word(nativeA));
        EXPECT_EQ(b.arg(call, 0), word(first->fastAccess[test::kFastScoping]));
    }
    EXPECT_EQ(a.calls(), 0);
    for (KelObject* h : {first, second}) test::drop(h);
}

namespace {

// A's supplier of native scopings, replaced for one test: it answers, but the
// handle moves to B before the answer is stored.
decltype(API::Scoping_fast_access_ptr) realSupplierOfA = nullptr;
KelObject* movedWhileSupplying = nullptr;
KelObject* movedBy = nullptr;
CScoping* suppliedByA = nullptr;

CScoping* const supplierDuringWhichTheHandleMoves(CSharedObjectBase const* object, int& size, wchar_t*& error) {
    suppliedByA = realSupplierOfA(object, size, error);
    Pair p;
    LabelSpace_MergeWith(movedBy, movedWhileSupplying, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    return suppliedByA;
}

}  // namespace

// The handle moves from A to B between A supplying its pointer and the pointer
// being kept: the call that asked uses A's pointer with A, and the next calls
// ask B and give B's native entry point B's pointer only.
TEST_F(LoadedAgain, PointerSuppliedWhileTheHandleMovesStaysWithItsImplementation) {
    Recording a("standin_common", "common");
    movedWhileSupplying = scoping();
    API* const fileA = a.api();
    unload("common");
    Recording b("standin_common_again", "common");
    movedBy = scoping();
    realSupplierOfA = fileA->Scoping_fast_access_ptr;
    fileA->Scoping_fast_access_ptr = &supplierDuringWhichTheHandleMoves;
    a.reset();
    Pair p;
    Scoping_GetSize(movedWhileSupplying, &p.size, &p.error);
    fileA->Scoping_fast_access_ptr = realSupplierOfA;
    ASSERT_TRUE(movedWhileSupplying->isMoved());
    EXPECT_EQ(a.argsOfRow(row("Scoping_fast_get_size"), 0), std::vector<unsigned long long>{word(suppliedByA)});
    b.reset();
    for (int i = 0; i < 2; ++i) Scoping_GetSize(movedWhileSupplying, &p.size, &p.error);
    EXPECT_EQ(b.argsOfRow(row("Scoping_fast_access_ptr"), 0),
              std::vector<unsigned long long>{word(movedWhileSupplying->movedImpl)});
    const auto natives = b.argsOfRow(row("Scoping_fast_get_size"), 0);
    EXPECT_EQ(natives.size(), 2u);
    for (auto native : natives) EXPECT_NE(native, word(suppliedByA)) << "B's native entry point got A's pointer";
    for (KelObject* h : {movedWhileSupplying, movedBy}) test::drop(h);
}

// A remote operator of file R1 is re-instantiated in process after "remote"
// was loaded again from file R2: the client comes from R1, and R1 tells its
// address and protocol.
TEST_F(LoadedAgain, ReinstantiationAsksTheClientsOwnImplementation) {
    Recording r1("standin_remote", "remote");
    Recording common("standin_common", "common");
    Pair p;
    KelObject* remoteOp = Operator_new_on_client("U", nullptr, &p.size, &p.error);
    ASSERT_NE(remoteOp, nullptr);
    void* client = r1.newObject();
    r1.returns(row("DataProcessing_get_client"), word(client));
    unload("remote");
    Recording r2("standin_remote_again", "remote");
    r2.reset();
    KelObject* localOp = Operator_new("op", &p.size, &p.error);
    Operator_connect_operator_output(localOp, 0, remoteOp, 0, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_TRUE(remoteOp->isMoved());
    for (const char* asked : {"Client_get_full_address", "Client_get_protocol_name"}) {
        SCOPED_TRACE(asked);
        const int call = r1.lastCall(row(asked));
        ASSERT_GE(call, 0);
        EXPECT_EQ(r1.arg(call, 0), word(client));
    }
    EXPECT_EQ(r2.calls(), 0);
    EXPECT_EQ(r1.releases(client), 1);
    for (KelObject* h : {localOp, remoteOp}) test::drop(h);
}

// The remote-only two-handle functions call the registered "remote" only on
// two objects of its own; handles that meet anywhere else are refused and
// nothing moves.
TEST_F(LoadedAgain, AlwaysRemoteFunctionsTakeOnlyTheRemotesOwnObjects) {
    Recording r1("standin_remote", "remote");
    Recording common("standin_common", "common");
    Recording beta("standin_alias", "beta");
    KelObject* oldClient = remoteHandle();
    KelObject* oldContext = remoteHandle();
    unload("remote");
    Recording r2("standin_remote_again", "remote");
    KelObject* commonClient = scoping();
    KelObject* commonContext = scoping();
    KelObject* betaClient = new KelObject(static_cast<CSharedObjectBase*>(beta.newObject()), beta.api());
    KelObject* betaContext = new KelObject(static_cast<CSharedObjectBase*>(beta.newObject()), beta.api());
    struct Pairing {
        const char* what;
        KelObject* client;
        KelObject* context;
    } pairings[] = {
        {"two handles of \"common\"", commonClient, commonContext},
        {"two handles of another name", betaClient, betaContext},
        {"two handles of the earlier \"remote\"", oldClient, oldContext},
    };
    r1.reset();
    r2.reset();
    for (const Pairing& pairing : pairings)
        for (const auto& f : test::kAlwaysRemoteFunctions) {
            SCOPED_TRACE(std::string(f.name) + ", " + pairing.what);
            Pair q;
            EXPECT_TRUE(f.refused(pairing.client, pairing.context, q));
            EXPECT_EQ(q.text(), f.refusal());
            EXPECT_EQ(q.size, static_cast<int>(f.refusal().size() + 1));
            EXPECT_FALSE(pairing.client->isMoved());
            EXPECT_FALSE(pairing.context->isMoved());
        }
    EXPECT_EQ(r1.calls(), 0);
    EXPECT_EQ(r2.calls(), 0);
    // Handles of the "remote" registered now still reach it.
    KelObject* client = remoteHandle();
    KelObject* context = remoteHandle();
    Pair p;
    r2.returns(row("dataProcessing_applyContext_v2", true), 4242);
    EXPECT_EQ(dataProcessing_applyContext_v2_on_client(client, context, &p.size, &p.error), 4242);
    for (KelObject* h : {oldClient, oldContext, commonClient, commonContext, betaClient, betaContext, client, context})
        test::drop(h);
}

// A move with nothing registered at all (only handles of unloaded
// implementations live): the copy cannot be made, and the failure to release
// the (null) client afterwards does not hide why.
TEST_F(LoadedAgain, MoveWithNothingRegisteredReportsWhyItFailed) {
    Recording remote("standin_remote", "remote");
    Recording common("standin_common", "common");
    KelObject* first = remoteHandle();
    KelObject* second = scoping();
    unload("remote");
    unload("common");
    EXPECT_EQ(merge(first, second),
              L"DataProcessing_deep_copy failed: Unable to deserialize: Invalid API pointer when calling function "
              L"DataProcessing_deserialize when calling function LabelSpace_MergeWith");
    EXPECT_FALSE(first->isMoved());
    EXPECT_EQ(common.count(kMerge), 0);
    EXPECT_EQ(remote.count(kMerge), 0);
    for (KelObject* h : {first, second}) test::drop(h);
}
