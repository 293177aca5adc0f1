// Moving handles to the in-process implementation, copying and duplicating them.
#include "KELClientAPI/client.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/datasources.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/scoping.h"
#include "KELClientAPI/serializationstream.h"
#include "KELClientAPI/workflow.h"
#include "standin.h"

#include <set>

using test::Pair;
using test::Recording;
using test::remoteHandle;
using test::row;
using test::word;

namespace {

class Moves : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the guard is created
    // before both recordings and outlives them.
    test::RegistryGuard guard;
    Recording remote{"standin_remote", "remote"};
    Recording common{"standin_common", "common"};
};

// Looked up once; the delete entry point's row appears wherever a sequence ends with releases.
const int kDelete = test::row("DataProcessing_delete_shared_object");

}  // namespace

// A remote plain handle is moved by serializing it in "remote" and deserializing it in "common".
// The original object stays in the handle, and both objects are released when the handle is
// dropped.
TEST_F(Moves, PlainHandleIsCopiedThroughSerialization) {
    KelObject* h = remoteHandle();
    CSharedObjectBase* original = h->impl;
    // Clears the calls that creating the handle made, so the rows below are only those of the
    // move.
    remote.reset();
    void* client = remote.newObject();
    void* stream = remote.newObject();
    void* copied = common.newObject();
    // Each scripted step returns the object that the next step consumes: the client, then the
    // stream that serialize produces, then the copy that "common" deserializes.
    remote.returns(row("DataProcessing_get_client"), word(client));
    remote.returns(row("DataProcessing_serialize"), word(stream));
    common.returns(row("DataProcessing_deserialize"), word(copied));
    Pair p;
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    EXPECT_EQ(p.size, 0);
    // The order is fixed: get the client, serialize through it, read the stream's string, then
    // make two releases.
    EXPECT_EQ(remote.rowsCalled(), (std::vector<int>{row("DataProcessing_get_client"), row("DataProcessing_serialize"),
                                                     row("SerializationStream_getOutputString"), kDelete, kDelete}));
    EXPECT_EQ(common.rowsCalled(), (std::vector<int>{row("DataProcessing_deserialize")}));
    // Both get_client and serialize are called with the handle's original object.
    EXPECT_EQ(remote.arg(0, 0), word(original));
    EXPECT_EQ(remote.arg(1, 0), word(original));
    EXPECT_EQ(remote.arg(2, 0), word(stream));
    // The client and the stream are released, each once.
    EXPECT_EQ((std::multiset<unsigned long long>{remote.arg(3, 0), remote.arg(4, 0)}),
              (std::multiset<unsigned long long>{word(client), word(stream)}));
    // The move adds a second object alongside the first and does not replace impl.
    EXPECT_EQ(h->impl, original);
    EXPECT_EQ(h->movedApi, common.api());
    EXPECT_EQ(h->movedImpl, copied) << "the handle keeps the object the deserialization returned";
    EXPECT_TRUE(DataProcessingCore_HasBeenMovedLocally(h));

    // Moved stays moved: nothing more is called.
    remote.reset();
    // A second move still reports success but makes no calls, because the handle is already marked
    // as moved.
    EXPECT_TRUE(h->moveLocally(&p.size, &p.error));
    EXPECT_EQ(remote.calls(), 0);

    // Releasing releases both objects, each through its own implementation, once.
    remote.reset();
    common.reset();
    // Dropping calls delete once in each library: the copy in "common" and the original in
    // "remote".
    test::drop(h);
    ASSERT_EQ(common.rowsCalled(), std::vector<int>{kDelete});
    EXPECT_EQ(common.arg(0, 0), word(copied));
    ASSERT_EQ(remote.rowsCalled(), std::vector<int>{kDelete});
    EXPECT_EQ(remote.arg(0, 0), word(original));
}

// A handle created in "common" has nothing to move: moveLocally succeeds at once, makes no calls
// and leaves the handle unmarked.
TEST_F(Moves, InProcessHandleIsNeverMoved) {
    Pair p;
    KelObject* h = Scoping_new(&p.size, &p.error);
    common.reset();
    // Preset to a non-zero value so that the reset to 0 by moveLocally can be seen.
    p.size = 9;
    EXPECT_TRUE(h->moveLocally(&p.size, &p.error));
    EXPECT_EQ(p.size, 0);
    EXPECT_EQ(p.error, nullptr);
    EXPECT_EQ(common.calls() + remote.calls(), 0);
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(h));
    // A null handle counts as not moved.
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(nullptr));
    CSharedObjectBase* impl = h->impl;
    test::drop(h);
    // Release goes to "common" only, with the handle's one object.
    ASSERT_EQ(common.rowsCalled(), std::vector<int>{kDelete});
    EXPECT_EQ(common.arg(0, 0), word(impl));
    EXPECT_EQ(remote.calls(), 0);
}

// An operator or workflow is not serialized; it is rebuilt in "common" from the server's address
// and its id on the client, and the handle keeps the object that getoutput returns.
TEST_F(Moves, OperatorIsReinstantiatedInProcess) {
    Pair p;
    KelObject* h = Operator_new_on_client("U", nullptr, &p.size, &p.error);
    remote.reset();
    common.reset();
    void* output = common.newObject();
    // The server's id for the operator, which is later connected as an int.
    remote.returns(row("Operator_get_id_for_client"), 4711);
    common.returns(row("Operator_getoutput_Operator"), word(output));
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    // In "common" a named operator and a data sources object are created, the data sources get the
    // result path, the id and the data sources are connected, the output is read, and both
    // temporaries are released.
    EXPECT_EQ(common.rowsCalled(), (std::vector<int>{row("Operator_new"), row("DataSources_new"),
                                                     row("DataSources_SetResultFilePathWithKeyUtf8"),
                                                     row("Operator_connect_int"), row("Operator_connect_DataSources"),
                                                     row("Operator_getoutput_Operator"), kDelete, kDelete}));
    // In "remote" the client's address, protocol and the operator's id are read, then the client
    // is released.
    EXPECT_EQ(remote.rowsCalled(),
              (std::vector<int>{row("DataProcessing_get_client"), row("Client_get_full_address"),
                                row("Client_get_protocol_name"), row("Operator_get_id_for_client"), kDelete}));
    // Argument 0 of Operator_new is read as a C string, the name of the instantiating operator.
    EXPECT_STREQ(reinterpret_cast<const char*>(common.arg(0, 0)), "remote_operator_instantiate");
    int connect = common.lastCall(row("Operator_connect_int"));
    // The id goes to pin 0 (arg 1 is the pin, arg 2 the value), and the data sources go to pin 4.
    EXPECT_EQ(common.arg(connect, 1), 0u);
    EXPECT_EQ(common.arg(connect, 2), 4711u) << "the server's id of the operator";
    EXPECT_EQ(common.arg(common.lastCall(row("Operator_connect_DataSources")), 1), 4u);
    EXPECT_EQ(h->movedImpl, output) << "the handle keeps the instantiated operator";
    test::drop(h);

    // A workflow follows the same path, but through Operator_getoutput_Workflow and with its own
    // operator name.
    KelObject* w = WorkFlow_new_on_client(nullptr, &p.size, &p.error);
    common.reset();
    void* workflow = common.newObject();
    common.returns(row("Operator_getoutput_Workflow"), word(workflow));
    ASSERT_TRUE(w->moveLocally(&p.size, &p.error));
    EXPECT_STREQ(reinterpret_cast<const char*>(common.arg(0, 0)), "remote_workflow_instantiate");
    EXPECT_EQ(w->movedImpl, workflow) << "the handle keeps the instantiated workflow";
    test::drop(w);
}

// With no "remote" registered no client is asked for, and the server's address
// cannot be: the re-instantiation stops there and releases what it made.
TEST_F(Moves, OperatorWithoutARegisteredRemoteStopsAtTheAddress) {
    Pair p;
    KelObject* op = Operator_new_on_client("U", nullptr, &p.size, &p.error);
    // Unloading "remote" drops its API, so the client lookup yields nothing and the address call
    // is refused.
    DataProcessingCore_UnloadAPI("remote", &p.size, &p.error);
    remote.reset();
    // Taken before the move, so that the objects created during the attempt can be shown to be
    // released again.
    const int liveBefore = common.liveObjects();
    EXPECT_FALSE(op->moveLocally(&p.size, &p.error));
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function Client_get_full_address");
    // 66 is the 65 characters of the message plus the terminator.
    EXPECT_EQ(p.size, 66);
    EXPECT_EQ(remote.calls(), 0);
    EXPECT_EQ(common.count(row("Operator_new")), 1);
    EXPECT_EQ(common.count(row("DataSources_new")), 1);
    EXPECT_EQ(common.liveObjects(), liveBefore) << "the operator and the data sources are released";
    // A failed move leaves the handle unmarked.
    EXPECT_FALSE(op->isMoved());
    test::drop(op);
}

TEST_F(Moves, FailedStepsEndTheMove) {
    Pair p;
    KelObject* op = Operator_new_on_client("U", nullptr, &p.size, &p.error);
    // Operator_new in "common" now fails with this message, which the caller should receive
    // unchanged.
    common.fail(row("Operator_new"), L"no such operator");
    remote.reset();
    void* client = remote.newObject();
    remote.returns(row("DataProcessing_get_client"), word(client));
    EXPECT_FALSE(op->moveLocally(&p.size, &p.error));
    EXPECT_EQ(p.text(), L"no such operator");
    // 16 characters plus the terminator.
    EXPECT_EQ(p.size, 17);
    // No DataSources_new follows: the move stops at the first failed step.
    EXPECT_EQ(common.count(row("DataSources_new")), 0);
    ASSERT_EQ(remote.count(kDelete), 1);
    // The client already obtained is still released on the failure path.
    EXPECT_EQ(remote.arg(remote.lastCall(kDelete), 0), word(client)) << "the client is released";
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(op));
    p.reset();

    KelObject* h = remoteHandle();
    remote.reset();
    // The first step fails here, so nothing was acquired and nothing is released.
    remote.fail(row("DataProcessing_get_client"), L"no client");
    EXPECT_FALSE(h->moveLocally(&p.size, &p.error));
    EXPECT_EQ(p.text(), L"no client");
    // "no client" is 9 characters plus the terminator.
    EXPECT_EQ(p.size, 10);
    EXPECT_EQ(remote.rowsCalled(), (std::vector<int>{row("DataProcessing_get_client")}));
    for (KelObject* x : {op, h}) test::drop(x);
}

// A failed step is reported behind the prefix "DataProcessing_deep_copy failed:" and a phrase
// naming the step, followed by the library's own message.
TEST_F(Moves, DeepCopyReportsTheFailedStep) {
    KelObject* h = remoteHandle();
    Pair p;
    remote.fail(row("DataProcessing_serialize"), L"no stream");
    EXPECT_EQ(DataProcessing_deep_copy(h, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"DataProcessing_deep_copy failed: Unable to serialize from client: no stream");
    // As everywhere, the size is the text length plus one.
    EXPECT_EQ(p.size, static_cast<int>(p.text().size() + 1));
    p.reset();

    // Without "common", the deserialization's own report is the detail; the stream is released.
    remote.reset();
    void* stream = remote.newObject();
    remote.returns(row("DataProcessing_serialize"), word(stream));
    Pair q;
    // A separate pair is used so the unload's own outcome cannot affect what p reports.
    DataProcessingCore_UnloadAPI("common", &q.size, &q.error);
    // With a null second argument MoveLocally yields null and reports through the deep copy's
    // message.
    EXPECT_EQ(DataProcessingCore_MoveLocally(h, nullptr, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(),
              L"DataProcessing_deep_copy failed: Unable to deserialize: Invalid API pointer when calling "
              L"function DataProcessing_deserialize");
    ASSERT_EQ(remote.count(kDelete), 1);
    EXPECT_EQ(remote.arg(remote.lastCall(kDelete), 0), word(stream)) << "the stream is released";
    // A failed copy does not mark the handle as moved.
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(h));
    test::drop(h);
}

// Passing the handle as both arguments yields a new handle bound to "common". On success the
// caller's size and error are left exactly as they were.
TEST_F(Moves, DeepCopyOfRemoteHandleIsBoundToCommonAndLeavesPairAlone) {
    KelObject* h = remoteHandle();
    wchar_t sentinel[] = L"caller's";
    wchar_t* error = sentinel;
    int size = 5;
    KelObject* copy = DataProcessingCore_MoveLocally(h, h, &size, &error);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(error, sentinel);
    EXPECT_EQ(copy->api, common.api());
    // The copy is a separate handle, so the original is not marked as moved.
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(h));
    for (KelObject* x : {h, copy}) test::drop(x);

    // The copy "on client" swaps its arguments for the remote entry point.
    Pair p;
    KelObject* a = remoteHandle();
    KelObject* client = remoteHandle();
    // The on-client copy passes the client's object first and the source's object second.
    KelObject* c = DataProcessing_deep_copy_on_client(a, client, &p.size, &p.error);
    int call = remote.lastCall(row("DataProcessing_create_from_on_client"));
    EXPECT_EQ(remote.arg(call, 0), word(client->impl));
    EXPECT_EQ(remote.arg(call, 1), word(a->impl));
    for (KelObject* x : {a, client, c}) test::drop(x);
}

// A duplicate keeps the handle's dynamic class and wraps the reference that "common" returns. A
// moved handle is duplicated from its moved object, and a zero reference or a missing API gives
// null.
TEST_F(Moves, DuplicatesKeepTheClass) {
    Pair p;
    // A null handle gives null without filling the error.
    EXPECT_EQ(DataProcessing_duplicate_KELClientAPIobject(nullptr, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.error, nullptr);

    KelObject* op = Operator_new("U", &p.size, &p.error);
    void* reference = common.newObject();
    common.returns(row("DataProcessing_duplicate_object_reference"), word(reference));
    KelObject* dup = DataProcessing_duplicate_KELClientAPIobject(op, &p.size, &p.error);
    ASSERT_NE(dynamic_cast<Operator*>(dup), nullptr);
    EXPECT_EQ(dup->api, common.api());
    EXPECT_EQ(common.arg(common.lastCall(row("DataProcessing_duplicate_object_reference")), 0), word(op->impl));
    EXPECT_EQ(dup->impl, reference) << "the duplicate wraps the reference the entry point returned";
    common.reset();

    KelObject* wf = WorkFlow_new(&p.size, &p.error);
    KelObject* wdup = DataProcessing_duplicate_KELClientAPIobject(wf, &p.size, &p.error);
    EXPECT_NE(dynamic_cast<Workflow*>(wdup), nullptr);

    // A moved handle duplicates into a plain handle of the in-process copy.
    KelObject* h = remoteHandle();
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    KelObject* hdup = DataProcessing_duplicate_KELClientAPIobject(h, &p.size, &p.error);
    EXPECT_EQ(common.arg(common.lastCall(row("DataProcessing_duplicate_object_reference")), 0), word(h->movedImpl));
    EXPECT_EQ(hdup->api, common.api());
    EXPECT_EQ(hdup->movedImpl, nullptr);

    // A zero reference from the entry point makes the duplicate null.
    common.returns(row("DataProcessing_duplicate_object_reference"), 0);
    EXPECT_EQ(DataProcessing_duplicate_KELClientAPIobject(op, &p.size, &p.error), nullptr);

    // A handle with no API; its impl only has to be non-null, so the refusal comes from the
    // missing API pointer.
    KelObject orphan(reinterpret_cast<CSharedObjectBase*>(&p), nullptr);
    EXPECT_EQ(DataProcessing_duplicate_KELClientAPIobject(&orphan, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function DataProcessing_duplicate_object_reference");
    for (KelObject* x : {op, dup, wf, wdup, h, hdup}) test::drop(x);
}

TEST_F(Moves, LocalServerAsStreamsIsBoundToCommon) {
    Pair p;
    void* server = remote.newObject();
    remote.returns(row("Client_get_local_server"), word(server));
    // The object comes from "remote", yet the new handle is bound to "common".
    KelObject* s = Client_get_local_server_as_streams(nullptr, &p.size, &p.error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->api, common.api());
    EXPECT_EQ(s->impl, server) << "the handle wraps the object remote returned";
    delete s;  // its object is remote's: no release through "common"

    // Without "common" the handle is still made, with a null API.
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    s = Client_get_local_server_as_streams(nullptr, &p.size, &p.error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->api, nullptr);
    delete s;

    // Without "remote" there is no object to wrap, so the result is null and the refusal is
    // reported.
    DataProcessingCore_UnloadAPI("remote", &p.size, &p.error);
    EXPECT_EQ(Client_get_local_server_as_streams(nullptr, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function Client_get_local_server");
}
