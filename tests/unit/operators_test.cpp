// Operators, external operators, specifications, configurations, workflows and
// sessions end to end against the working stand-ins: callbacks and their
// contexts travel both ways, two-handle calls meet in "common", and what the
// implementation reports reaches the caller unchanged. The stand-ins count
// foreign objects, so a remote object that reached "common" unmoved is seen.
#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/externaloperator.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/operatorconfig.h"
#include "KELClientAPI/scoping.h"
#include "KELClientAPI/session.h"
#include "KELClientAPI/workflow.h"
#include "working.h"

#include <cstring>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

using test::Pair;

namespace {

// Loads both libraries and makes a client before each test. TearDown drops the client before
// calling expectAllClean, so the client's own object is already gone when the check runs.
class WorkingStandIns : public test::WorkingFixture {
protected:
    KelObject* client = nullptr;

    void SetUp() override {
        loadBoth();
        client = newClient();
    }
    void TearDown() override {
        test::drop(client);
        expectAllClean();
    }
    // Reads the named library's "working_live_objects" counter, which lets a test see whether an
    // object was released.
    int liveIn(const std::string& lib) const { return counter(lib, "working_live_objects"); }
    // The registered "common" API, which moved handles are compared against.
    static API* common() { return kel::findApi("common"); }
};

// Three empty subclasses that only give the tests their group names.
class ExternalOperators : public WorkingStandIns {};
class Operators : public WorkingStandIns {};
class Sessions : public WorkingStandIns {};

// What a plug-in's run callback saw, through the user data it was recorded with.
struct Probe {
    // Recorded so a test can compare it with the Probe's own address, proving the callback got the
    // user data it was registered with.
    void* userData = nullptr;
    OperatorData* context = nullptr;
    std::string name;
    int inputs = -1;
    // Stays -1 unless the count callback obtains a scoping handle and reads it.
    int scopingSize = -1;
    bool scopingIsPlainCommonHandle = false;
    // Non-zero makes scale report an exception with this code and return before writing any
    // output.
    int throwCode = 0;
    std::wstring errors;  // what any call inside the callback reported
};

// When the pair holds an error, appends "step: message; " to the probe's errors, then always
// resets the pair so the next step starts clean.
void note(Probe& probe, Pair& p, const char* step) {
    if (p.size) probe.errors += std::wstring(step, step + std::strlen(step)) + L": " + p.text() + L"; ";
    p.reset();
}

// Output 0: input 0 times the configuration's "factor"; output 1: input 1 with "!".
void scale(void* userData, OperatorData* context) {
    // The user data is the Probe that was passed to ExternalOperator_record.
    auto& probe = *static_cast<Probe*>(userData);
    probe.userData = userData;
    probe.context = context;
    Pair p;
    const char* name = ExternalOperator_getOperatorName(context, &p.size, &p.error);
    // A null name is stored as an empty string.
    probe.name = name ? name : "";
    probe.inputs = ExternalOperator_getNumInputs(context, &p.size, &p.error);
    note(probe, p, "name and inputs");
    // The exception is put without an error pair, and the early return means neither output is
    // written.
    if (probe.throwCode) {
        ExternalOperator_putException(context, probe.throwCode, "bad input");
        return;
    }
    // The configuration handle is only needed for the factor, so it is dropped at once; with input
    // 14 and factor 3, output 0 is 42.
    KelObject* config = ExternalOperator_getOperatorConfig(context, &p.size, &p.error);
    int factor = OperatorConfig_get_int(config, "factor", &p.size, &p.error);
    test::drop(config);
    int value = ExternalOperator_getInInt(context, 0, &p.size, &p.error);
    ExternalOperator_putOutInt(context, 0, value * factor, &p.size, &p.error);
    note(probe, p, "int");
    const char* text = ExternalOperator_getInString(context, 1, &p.size, &p.error);
    // A null input string counts as empty; "hi" becomes "hi!".
    ExternalOperator_putOutString(context, 1, (std::string(text ? text : "") + "!").c_str(), &p.size, &p.error);
    note(probe, p, "string");
}

// Output 0: the number of inputs; the scoping on pin 1 is read through a handle of its own.
void count(void* userData, OperatorData* context) {
    // Writes the input count to output 0, then reads the scoping on pin 1 through a handle of its
    // own.
    auto& probe = *static_cast<Probe*>(userData);
    Pair p;
    ExternalOperator_putOutInt(context, 0, ExternalOperator_getNumInputs(context, &p.size, &p.error), &p.size,
                               &p.error);
    KelObject* scoping = ExternalOperator_getInScoping(context, 1, &p.size, &p.error);
    note(probe, p, "inputs");
    // With no scoping on pin 1 the probe keeps its defaults.
    if (!scoping) return;
    // The exact type has to be KelObject, not a subclass, and the handle must be bound to
    // "common".
    probe.scopingIsPlainCommonHandle = typeid(*scoping) == typeid(KelObject) && scoping->api == kel::findApi("common");
    probe.scopingSize = Scoping_GetSize(scoping, &p.size, &p.error);
    test::drop(scoping);
    note(probe, p, "scoping");
}

// A run callback that does nothing, for recordings whose run is never exercised.
void ignore(void*, OperatorData*) {}

}  // namespace

TEST_F(ExternalOperators, RunCallbackReadsInputsAndWritesOutputsThroughItsContext) {
    Probe probe;
    Pair p;
    // Registers scale under "ops.scale" with the probe as user data, so Operator_new can create it
    // by that name.
    ExternalOperator_record(&probe, &scale, "ops.scale", nullptr, &p.size, &p.error);
    KelObject* op = Operator_new("ops.scale", &p.size, &p.error);
    Operator_connect_int(op, 0, 14, &p.size, &p.error);
    Operator_connect_string(op, 1, "hi", &p.size, &p.error);
    KelObject* config = OperatorConfig_empty_new(&p.size, &p.error);
    OperatorConfig_set_int(config, "factor", 3, &p.size, &p.error);
    // With this one-entry configuration, set_config returns 1.
    EXPECT_EQ(Operator_set_config(op, config, &p.size, &p.error), 1);
    expectOk(p, "set up");
    // Operator_new yields a handle whose dynamic type is Operator.
    ASSERT_NE(dynamic_cast<Operator*>(op), nullptr);

    Operator_run(op, &p.size, &p.error);
    expectOk(p, "run");
    EXPECT_EQ(probe.userData, &probe);
    EXPECT_NE(probe.context, nullptr);
    EXPECT_EQ(probe.name, "ops.scale");
    EXPECT_EQ(probe.inputs, 2);
    EXPECT_EQ(probe.errors, L"");
    EXPECT_EQ(Operator_getoutput_int(op, 0, &p.size, &p.error), 42);
    EXPECT_STREQ(Operator_getoutput_string(op, 1, &p.size, &p.error), "hi!");
    expectOk(p, "outputs");

    // The context serves only the run it was made for: the implementation refuses
    // it, and its report reaches the caller.
    forgetLastError(commonLib);
    // After the run the same context gets 0 back, and the refusal is "common"'s own report.
    EXPECT_EQ(ExternalOperator_getInInt(probe.context, 0, &p.size, &p.error), 0);
    expectReportedBy(commonLib, p, "stale context");
    p.reset();

    // An exception reported without an error pair (code and message handed on
    // as given) fails the run; the run's report reaches the caller.
    probe.throwCode = 3;
    forgetLastError(commonLib);
    Operator_run(op, &p.size, &p.error);
    expectReportedBy(commonLib, p, "run with an exception");
    // The run's report carries both the code and the message that the callback put.
    EXPECT_NE(p.text().find(L"3"), std::wstring::npos) << "the code reached the implementation";
    EXPECT_NE(p.text().find(L"bad input"), std::wstring::npos) << "the message reached the implementation";
    drop({op, config});
}

TEST_F(ExternalOperators, ObjectInputsFromTheRemoteAreMovedBeforeTheRun) {
    Probe probe;
    Pair p;
    ExternalOperator_record(&probe, &count, "ops.count", nullptr, &p.size, &p.error);
    KelObject* op = Operator_new("ops.count", &p.size, &p.error);
    // A remote scoping holding the three ids 4, 5 and 6, to be read back inside the run.
    KelObject* remoteScoping = Scoping_new_on_client(client, &p.size, &p.error);
    const int ids[] = {4, 5, 6};
    Scoping_SetIds(remoteScoping, ids, 3, &p.size, &p.error);
    KelObject* remoteOp = Operator_new_on_client("U", client, &p.size, &p.error);
    expectOk(p, "set up");

    // A plain handle is copied, an operator re-instantiated; "common" sees only its own objects.
    Operator_connect_Scoping(op, 1, remoteScoping, &p.size, &p.error);
    Operator_connect_operator_output(op, 2, remoteOp, 0, &p.size, &p.error);
    expectOk(p, "connect");
    EXPECT_EQ(remoteScoping->movedApi, common());
    EXPECT_EQ(remoteOp->movedApi, common());
    EXPECT_EQ(remoteScoping->api, kel::findApi("remote"));

    Operator_run(op, &p.size, &p.error);
    expectOk(p, "run");
    EXPECT_EQ(probe.errors, L"");
    // Output 0 is 2 because pins 1 and 2 are connected, and the scoping read on pin 1 has the 3
    // ids.
    EXPECT_EQ(Operator_getoutput_int(op, 0, &p.size, &p.error), 2);
    EXPECT_EQ(probe.scopingSize, 3);
    EXPECT_TRUE(probe.scopingIsPlainCommonHandle);
    drop({op, remoteScoping, remoteOp});
}

TEST_F(Operators, RemoteOperatorMovesToMeetLocalValuesButInProcessOnlyConnectorsStayRefused) {
    Pair p;
    KelObject* op = Operator_new_on_client("U", client, &p.size, &p.error);
    KelObject* config = OperatorConfig_empty_new(&p.size, &p.error);
    OperatorConfig_set_int(config, "a", 1, &p.size, &p.error);
    OperatorConfig_set_int(config, "b", 2, &p.size, &p.error);
    KelObject* scoping = Scoping_new(&p.size, &p.error);
    expectOk(p, "set up");

    using Connect = void (*)(KelObject*, int, KelObject*, int*, wchar_t**);
    // Four connectors that are not accepted for a remote operator, whether or not it has been
    // moved; the last block shows they work for an operator made in process.
    const std::pair<Connect, const wchar_t*> inProcessOnly[] = {
        {Operator_connect_Streams, L"Operator_connect_Streams"},
        {Operator_connect_ExternalData, L"Operator_connect_ExternalData"},
        {Operator_connect_RemoteWorkflow, L"Operator_connect_RemoteWorkflow"},
        {Operator_connect_ResultInfo, L"Operator_connect_ResultInfo"},
    };
    // Every connector is expected to be refused with the invalid API pointer message that carries
    // its own name.
    auto expectRefused = [&](const char* when) {
        for (auto [connect, name] : inProcessOnly) {
            Pair q;
            connect(op, 0, scoping, &q.size, &q.error);
            EXPECT_EQ(q.text(), std::wstring(L"Invalid API pointer when calling function ") + name) << when;
        }
    };
    expectRefused("never moved");
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(op));

    // The operator is rebuilt in process and "common" answers for it.
    EXPECT_EQ(Operator_set_config(op, config, &p.size, &p.error), 2);
    Operator_connect_Scoping(op, 1, scoping, &p.size, &p.error);
    expectOk(p, "two-handle calls");
    EXPECT_EQ(op->movedApi, common());
    // The move does not make the four connectors accepted.
    expectRefused("moved");

    // The same connectors work for an operator made in process.
    KelObject* local = Operator_new("U", &p.size, &p.error);
    for (auto [connect, name] : inProcessOnly) connect(local, 0, scoping, &p.size, &p.error);
    expectOk(p, "in-process operator");
    drop({op, config, scoping, local});
}

TEST_F(Operators, RemoteWorkflowIsRebuiltToBeConnectedThroughALocalMap) {
    Pair p;
    KelObject* remote = WorkFlow_new_on_client(client, &p.size, &p.error);
    KelObject* local = WorkFlow_new(&p.size, &p.error);
    KelObject* map = Workflow_create_connection_map(&p.size, &p.error);
    KelObject* notAMap = Scoping_new(&p.size, &p.error);
    expectOk(p, "set up");
    // The client id is read before the move so it can be compared afterwards.
    int id = Workflow_get_client_id(remote, &p.size, &p.error);

    WorkFlow_connect_with_specified_names(remote, local, map, &p.size, &p.error);
    expectOk(p, "connect");
    EXPECT_EQ(remote->movedApi, common());
    // The moved workflow still reports the same client id.
    EXPECT_EQ(Workflow_get_client_id(remote, &p.size, &p.error), id);

    // The third handle's object arrives as it is: the implementation judges it
    // and its report reaches the caller.
    forgetLastError(commonLib);
    // notAMap is passed as the third handle unchecked; "common" rejects it, and its report reaches
    // the caller.
    WorkFlow_connect_with_specified_names(local, remote, notAMap, &p.size, &p.error);
    expectReportedBy(commonLib, p, "not a map");
    drop({remote, local, map, notAMap});
}

// The third handle of these calls is neither reconciled nor moved: its current
// object goes to the entry point, whichever implementation it belongs to.
TEST(OperatorsRecording, ThirdHandlesAndUnwrappedHandlesPassTheirCurrentObject) {
    test::RegistryGuard guard;
    test::Recording remote("standin_remote", "remote");
    test::Recording common("standin_common", "common");
    Pair p;
    KelObject* first = WorkFlow_new(&p.size, &p.error);
    KelObject* second = WorkFlow_new(&p.size, &p.error);
    // The chooser is created on the client, so the map made from it is bound to "remote", as the
    // assertion shows.
    KelObject* chooser = Any_newFrom_Int_on_client(nullptr, 7, &p.size, &p.error);
    KelObject* third = Workflow_create_connection_map_for_object(chooser, &p.size, &p.error);
    ASSERT_EQ(third->api, remote.api());

    int userData = 0;
    // Runs three calls that each carry the third handle and expects exactly three calls in
    // "common" and none in "remote". Each call must pass object, the value under test, in the
    // third handle's slot.
    auto check = [&](const char* when, unsigned long long object) {
        common.reset();
        remote.reset();
        WorkFlow_connect_with_specified_names(first, second, third, &p.size, &p.error);
        addBreakpoint(first, second, third, true, &p.size, &p.error);
        ExternalOperator_record(&userData, &ignore, "ops.recorded", third, &p.size, &p.error);
        ASSERT_EQ(common.calls(), 3) << when;
        EXPECT_EQ(remote.calls(), 0) << when << ": nothing is moved";
        EXPECT_EQ(common.arg(0, 2), object) << when;
        EXPECT_EQ(common.arg(1, 2), object) << when;
        // The true flag arrives as 1 in argument 3 of addBreakpoint.
        EXPECT_EQ(common.arg(1, 3), 1u) << when;
        EXPECT_EQ(common.arg(2, 0), test::word(&userData)) << when;
        // The run callback arrives as its raw address in argument 1 of the record call.
        EXPECT_EQ(common.arg(2, 1), reinterpret_cast<std::uintptr_t>(&ignore)) << when;
        EXPECT_EQ(common.arg(2, 3), object) << when;
    };
    check("not moved", test::word(third->impl));
    // Once the third handle is moved, its moved object is what goes through.
    ASSERT_TRUE(third->moveLocally(&p.size, &p.error));
    check("moved", test::word(third->movedImpl));
    KelObject* none = nullptr;
    // The swap leaves third null for the last check and keeps the handle in none so it can still
    // be dropped.
    std::swap(third, none);
    check("null", 0);
    for (KelObject* h : {first, second, chooser, none}) test::drop(h);
}

TEST_F(Operators, SpecificationFillsTheCallersArrayAndItsSilentDeleteKeepsTheHandle) {
    Pair p;
    KelObject* spec = Operator_specification_new("ops.spec", &p.size, &p.error);
    const char* types[] = {"int32"};
    // Input pins 3 and 0 and output pin 1, so the input side has two pins.
    for (auto [side, pin] : {std::pair{true, 3}, std::pair{true, 0}, std::pair{false, 1}})
        Operator_specification_SetPin(spec, side, pin, "pin", "doc", 1, types, false, false, &p.size, &p.error);
    expectOk(p, "set up");
    ASSERT_EQ(Operator_specification_GetNumPins(spec, true, &p.size, &p.error), 2);
    int pins[3] = {-1, -1, -1};
    // Fills as many entries as there are input pins, 0 then 3, though 3 was set first; the third
    // slot keeps its -1.
    Operator_specification_FillPinNumbers(spec, true, pins, &p.size, &p.error);
    expectOk(p, "fill");
    EXPECT_EQ(pins[0], 0);
    EXPECT_EQ(pins[1], 3);
    EXPECT_EQ(pins[2], -1);
    forgetLastError(commonLib);
    // A null array is reported by "common", not refused by the client library.
    Operator_specification_FillPinNumbers(spec, false, nullptr, &p.size, &p.error);
    expectReportedBy(commonLib, p, "null array");
    p.reset();
    // A specification can be passed as the fourth argument of record.
    ExternalOperator_record(nullptr, &ignore, "ops.specified", spec, &p.size, &p.error);
    expectOk(p, "record with a specification");

    // The object is released; the handle is still the caller's memory.
    int live = liveIn(commonLib);
    // Releases the object (one fewer live object in "common") but leaves the handle in place,
    // still bound to "common".
    Operator_specification_delete(spec);
    EXPECT_EQ(liveIn(commonLib), live - 1);
    EXPECT_EQ(spec->api, common());
    // A null handle is accepted silently.
    Operator_specification_delete(nullptr);
    delete spec;  // its object is gone already: releasing it again would release it twice

    // A remote specification: the silent delete has no entry point there and does nothing.
    KelObject* remoteSpec = Operator_specification_new_on_client(client, "ops.spec", &p.size, &p.error);
    // Created without any argument, and not null.
    KelObject* empty = Operator_empty_specification_new();
    ASSERT_NE(empty, nullptr);
    live = liveIn(remoteLib);
    // For a remote specification the live count stays the same, and the handle still answers, with
    // 0 input pins.
    Operator_specification_delete(remoteSpec);
    EXPECT_EQ(liveIn(remoteLib), live);
    EXPECT_EQ(Operator_specification_GetNumPins(remoteSpec, true, &p.size, &p.error), 0);
    expectOk(p, "remote specification");
    drop({remoteSpec, empty});
}

TEST_F(Operators, BadInputIsTheImplementationsToReport) {
    Pair p;
    KelObject* op = Operator_new("U", &p.size, &p.error);
    int notAContext = 0;
    // Any non-null pointer that was not made as a context.
    auto* bogus = reinterpret_cast<OperatorData*>(&notAContext);
    struct Case {
        const char* what;
        std::function<void(int*, wchar_t**)> call;
    };
    // The bad inputs range over names, handles, configurations, callbacks, contexts and sessions.
    const Case cases[] = {
        {"unknown operator name", [](int* s, wchar_t** e) { EXPECT_EQ(Operator_new("ops.none", s, e), nullptr); }},
        {"null operator name", [](int* s, wchar_t** e) { EXPECT_EQ(Operator_new(nullptr, s, e), nullptr); }},
        {"null operator", [](int* s, wchar_t** e) { Operator_run(nullptr, s, e); }},
        {"missing output", [&](int* s, wchar_t** e) { EXPECT_EQ(Operator_getoutput_int(op, 5, s, e), 0); }},
        {"null value handle", [&](int* s, wchar_t** e) { Operator_connect_Scoping(op, 2, nullptr, s, e); }},
        {"null configuration", [&](int* s, wchar_t** e) { EXPECT_EQ(Operator_set_config(op, nullptr, s, e), 0); }},
        {"null run callback",
         [](int* s, wchar_t** e) { ExternalOperator_record(nullptr, nullptr, "ops.x", nullptr, s, e); }},
        {"null recorded name",
         [](int* s, wchar_t** e) { ExternalOperator_record(nullptr, &ignore, nullptr, nullptr, s, e); }},
        {"null context", [](int* s, wchar_t** e) { EXPECT_EQ(ExternalOperator_getInInt(nullptr, 0, s, e), 0); }},
        {"foreign context",
         [&](int* s, wchar_t** e) { EXPECT_EQ(ExternalOperator_getOperatorName(bogus, s, e), nullptr); }},
        {"null session", [](int* s, wchar_t** e) { setLogger(nullptr, nullptr, s, e); }},
    };
    // Each reaches "common", whose report the caller gets as it was written.
    for (const Case& c : cases) {
        // Each case starts with a fresh pair and a cleared last error in "common", so the report
        // checked is that case's own.
        Pair q;
        forgetLastError(commonLib);
        c.call(&q.size, &q.error);
        expectReportedBy(commonLib, q, c.what);
    }
    ExternalOperator_putException(nullptr, 1, "nowhere to go");  // silent: dropped by the implementation
    // A null message with a bogus context is also accepted silently, and the int behind the bogus
    // pointer is left untouched.
    ExternalOperator_putException(bogus, 1, nullptr);
    EXPECT_EQ(notAContext, 0);
    test::drop(op);
}

namespace {

// The session callbacks take no context of their own: what they heard is kept here.
struct Heard {
    std::string log;
    std::string event;
    int eventValue = 0;
    // Stay -1 until onResume is called.
    int resumed[2] = {-1, -1};
    void* handlerContext = nullptr;
    int handlerValue = 0;
    std::string handlerText;
    int handlerCalls = 0;
};
// Global because the callbacks receive no user data; each session test resets it before starting.
Heard heard;

// Each logged text is appended with a ";" after it, so the order of messages can be checked.
void logger(const char* text) { heard.log += std::string(text) + ";"; }
void onEvent(const char* text, int value) {
    heard.event = text;
    heard.eventValue = value;
}
void onResume(int first, int second) {
    heard.resumed[0] = first;
    heard.resumed[1] = second;
}
void handler(void* context, int value, const char* text) {
    heard.handlerContext = context;
    heard.handlerValue = value;
    heard.handlerText = text;
    ++heard.handlerCalls;
}

}  // namespace

TEST_F(Sessions, LoggerEventsAndHandlersArriveWithTheCallersContext) {
    // Clears what an earlier test heard.
    heard = Heard{};
    Pair p;
    KelObject* session = sessionNew(&p.size, &p.error);
    int context = 0;
    setLogger(session, &logger, &p.size, &p.error);
    setEventSystem(session, &onEvent, &onResume, &p.size, &p.error);
    addExternalEventHandler(session, &context, &handler, &p.size, &p.error);
    // One signal reaches the logger, the event callback and the handler, and the handler also gets
    // the caller's context.
    emitSignal(session, 7, "hello", &p.size, &p.error);
    resume(session, &p.size, &p.error);
    expectOk(p, "first signal");
    EXPECT_EQ(heard.log, "hello;");
    EXPECT_EQ(heard.event, "hello");
    EXPECT_EQ(heard.eventValue, 7);
    EXPECT_EQ(heard.handlerContext, &context);
    EXPECT_EQ(heard.handlerValue, 7);
    EXPECT_EQ(heard.handlerText, "hello");
    // With no breakpoints added, resume reports 0 and 0.
    EXPECT_EQ(heard.resumed[0], 0);
    EXPECT_EQ(heard.resumed[1], 0);

    // A destroyed handler is called no more; its context is known no more.
    NotifyExternalEventHandlerDestruction(&context, &p.size, &p.error);
    emitSignal(session, 8, "again", &p.size, &p.error);
    expectOk(p, "second signal");
    EXPECT_EQ(heard.handlerCalls, 1);
    EXPECT_EQ(heard.log, "hello;again;");
    forgetLastError(commonLib);
    // A second notification for the same context is reported by "common".
    NotifyExternalEventHandlerDestruction(&context, &p.size, &p.error);
    expectReportedBy(commonLib, p, "handler destroyed twice");
    p.reset();
    forgetLastError(commonLib);
    addExternalEventHandler(session, &context, nullptr, &p.size, &p.error);
    expectReportedBy(commonLib, p, "null handler");
    p.reset();
    // A null logger stops logging: "quiet" is not appended.
    setLogger(session, nullptr, &p.size, &p.error);
    emitSignal(session, 9, "quiet", &p.size, &p.error);
    EXPECT_EQ(heard.log, "hello;again;");

    KelObject* emitter = createSignalEmitterInSession(session, "emitter", &p.size, &p.error);
    ASSERT_NE(emitter, nullptr);
    // A signal emitter comes back as a plain KelObject, not a subclass.
    EXPECT_EQ(typeid(*emitter), typeid(KelObject));
    EXPECT_TRUE(addSignalEmitterType(session, "kind", "type", emitter, &p.size, &p.error));
    expectOk(p, "emitter");
    test::drop(emitter);
    deleteSession(session, &p.size, &p.error);
    expectOk(p, "delete");
}

TEST_F(Sessions, RemoteWorkflowsAndOperatorsAreMovedIntoTheLocalSession) {
    heard = Heard{};
    Pair p;
    KelObject* session = sessionNew(&p.size, &p.error);
    setEventSystem(session, &onEvent, &onResume, &p.size, &p.error);
    KelObject* workflow = WorkFlow_new_on_client(client, &p.size, &p.error);
    KelObject* op = Operator_new_on_client("U", client, &p.size, &p.error);
    KelObject* scoping = Scoping_new(&p.size, &p.error);
    expectOk(p, "set up");
    int id = Workflow_get_client_id(workflow, &p.size, &p.error);

    // Adding a remote workflow to the session moves it into "common".
    addWorkflow(session, "main", workflow, &p.size, &p.error);
    expectOk(p, "add workflow");
    EXPECT_EQ(workflow->movedApi, common());
    EXPECT_EQ(getNumWorkflow(session, &p.size, &p.error), 1);
    KelObject* found = getWorkflow(session, "main", &p.size, &p.error);
    ASSERT_NE(found, nullptr);
    // The workflow found by name is a plain handle that reports the same client id; an unknown
    // name yields null with no error.
    EXPECT_EQ(typeid(*found), typeid(KelObject));
    EXPECT_EQ(Workflow_get_client_id(found, &p.size, &p.error), id);
    EXPECT_EQ(getWorkflow(session, "other", &p.size, &p.error), nullptr);
    expectOk(p, "get workflow");

    // Breakpoints on the remote operator are numbered 1 and 2 as they are added; the first call
    // also moves the operator.
    EXPECT_EQ(addBreakpoint(session, op, scoping, true, &p.size, &p.error), 1);
    EXPECT_EQ(addBreakpoint(session, op, nullptr, false, &p.size, &p.error), 2);
    expectOk(p, "add breakpoints");
    EXPECT_EQ(op->movedApi, common());
    // With breakpoint 1 removed, resume reports 1 and 1.
    removeBreakpoint(session, op, 1, &p.size, &p.error);
    resume(session, &p.size, &p.error);
    expectOk(p, "remove breakpoint");
    EXPECT_EQ(heard.resumed[0], 1);
    EXPECT_EQ(heard.resumed[1], 1);
    forgetLastError(commonLib);
    // Removing the same breakpoint again is reported by "common".
    removeBreakpoint(session, op, 1, &p.size, &p.error);
    expectReportedBy(commonLib, p, "breakpoint removed twice");
    drop({found, workflow, op, scoping, session});
}
