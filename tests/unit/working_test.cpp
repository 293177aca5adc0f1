// End to end against the working stand-ins: real objects, a remote server and
// its in-process counterpart. Foreign objects, double releases and leaks of
// implementation objects are counted by the stand-ins themselves.
#include "working.h"
#include "KELClientAPI/client.h"
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/datasources.h"
#include "KELClientAPI/field.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/workflow.h"

using test::Pair;

namespace {

class Working : public test::WorkingFixture {};

}  // namespace

TEST_F(Working, TypicalRoadReadsTheFieldData) {
    load(commonLib, "common");
    Pair p;
    // One pair collects every step's error, and it is checked only once, at expectOk after the
    // whole chain.
    DataProcessing_initialization(&p.size, &p.error);
    KelObject* ds = DataSources_new(nullptr, &p.size, &p.error);
    DataSources_SetResultFilePath(ds, L"/data/model.rst", &p.size, &p.error);
    KelObject* op = Operator_new("U", &p.size, &p.error);
    Operator_connect_DataSources(op, 4, ds, &p.size, &p.error);
    KelObject* fields = Operator_getoutput_FieldsContainer(op, 0, &p.size, &p.error);
    KelObject* field = Collection_GetObjByIndex(fields, 0, &p.size, &p.error);
    expectOk(p, "road");
    // The handle returned through the C API must also be usable as the C++ Operator type.
    ASSERT_NE(dynamic_cast<Operator*>(op), nullptr);
    int n = 0;
    double* data = CSField_GetData(field, &n, &p.size, &p.error);
    ASSERT_EQ(n, 6);
    for (int i = 0; i < n; ++i) EXPECT_EQ(data[i], i + 1.0);
    // Reading the data leaves the field's fast-access slot filled in.
    EXPECT_NE(field->fastAccess[test::kFastField], nullptr);
    // Releases in the reverse order of creation, each handle once, so that expectClean can require
    // zero live objects and zero double releases.
    for (KelObject* h : {field, fields, op, ds}) DataProcessing_delete_shared_object(h, &p.size, &p.error);
    expectOk(p, "release");
    expectClean(commonLib);
}

TEST_F(Working, RemoteOperatorIsRebuiltInProcessWhenConnectedToLocalData) {
    load(commonLib, "common");
    load(remoteLib, "remote");
    Pair p;
    KelObject* client = Client_new_full_address("127.0.0.1:50052", &p.size, &p.error);
    expectOk(p, "client");
    KelObject* op = Operator_new_on_client("U", client, &p.size, &p.error);
    expectOk(p, "operator");
    KelObject* ds = DataSources_new(nullptr, &p.size, &p.error);
    expectOk(p, "make");
    // Before it is connected, the operator belongs to the remote implementation.
    ASSERT_EQ(op->api, kel::findApi("remote"));

    // Connecting in-process data sources makes the API move the operator into the common
    // implementation.
    Operator_connect_DataSources(op, 4, ds, &p.size, &p.error);
    expectOk(p, "connect");
    EXPECT_TRUE(DataProcessingCore_HasBeenMovedLocally(op));
    EXPECT_EQ(op->movedApi, kel::findApi("common"));

    // Its output now comes from the in-process copy.
    KelObject* fields = Operator_getoutput_FieldsContainer(op, 0, &p.size, &p.error);
    KelObject* field = Collection_GetObjByIndex(fields, 0, &p.size, &p.error);
    int n = 0;
    CSField_GetData(field, &n, &p.size, &p.error);
    expectOk(p, "read");
    EXPECT_EQ(n, 6);

    // A plain remote object is copied by serialization.
    KelObject* remoteDs = DataSources_new(nullptr, &p.size, &p.error);
    KelObject* copy = DataProcessing_deep_copy(op, &p.size, &p.error);
    expectOk(p, "deep copy");
    ASSERT_NE(copy, nullptr);
    // Deep-copying the moved operator yields an object of the common implementation, not of the
    // remote one.
    EXPECT_EQ(copy->api, kel::findApi("common"));

    // The client is released last, after every object that was made through it.
    for (KelObject* h : {copy, remoteDs, field, fields, ds, op, client})
        DataProcessing_delete_shared_object(h, &p.size, &p.error);
    expectOk(p, "release");
    expectClean(commonLib);
    expectClean(remoteLib);
}

TEST_F(Working, RemoteWorkflowIsRebuiltInProcess) {
    load(commonLib, "common");
    load(remoteLib, "remote");
    Pair p;
    KelObject* client = Client_new_full_address("127.0.0.1:50052", &p.size, &p.error);
    KelObject* wf = WorkFlow_new_on_client(client, &p.size, &p.error);
    ASSERT_NE(dynamic_cast<Workflow*>(wf), nullptr);
    // The id is read before the move so that it can be compared with the one the in-process copy
    // reports.
    const int id = Workflow_get_client_id(wf, &p.size, &p.error);  // asked of "remote"
    expectOk(p, "id on the server");
    // The move can also be asked for directly; on failure the pair's text explains why and the
    // test stops.
    ASSERT_TRUE(wf->moveLocally(&p.size, &p.error)) << test::narrow(p.text());
    EXPECT_EQ(wf->movedApi, kel::findApi("common"));
    // Asked of the in-process copy now: it stands for the same server workflow.
    EXPECT_EQ(Workflow_get_client_id(wf, &p.size, &p.error), id);
    expectOk(p, "id of the in-process copy");
    for (KelObject* h : {wf, client}) DataProcessing_delete_shared_object(h, &p.size, &p.error);
    expectOk(p, "release");
    expectClean(commonLib);
    expectClean(remoteLib);
}
