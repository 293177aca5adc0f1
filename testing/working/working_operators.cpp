// Entry points of the working stand-ins: data sources, operators, external
// operators, specifications, configurations, workflows and sessions.
// Names whose form differs between "common" and "remote" are defined per build.
#include <cstring>
#include <string>
#include <unordered_set>

#include "working_objects.h"

using namespace working;

// The run context handed to an external operator's run callback: the operator
// being run and what the plug-in reported besides its outputs.
struct OperatorData {
    // The operator being run; running() checks it again with use on every callback.
    CSharedObjectBase* op = nullptr;
    // Set by ExternalOperator_putException; if it is non-empty after the callback returns,
    // Operator_run fails with it.
    std::string exception;
};

namespace {

// An operator recorded by a plug-in: its run callback and what goes with it.
struct ExternalOperator {
    // Passed back unchanged as the callback's first argument and never read here.
    void* userData = nullptr;
    void (*run)(void*, OperatorData*) = nullptr;
    // May be null; when given, it is checked only at record time.
    CSharedObjectBase* specification = nullptr;
};

// The calls below expect state().mutex to be held, as the entry points' bodies do.
std::map<std::string, ExternalOperator>& externals() {
    // Keyed by operator name and kept for the library's lifetime; working_reset does not clear it.
    static std::map<std::string, ExternalOperator> recorded;
    return recorded;
}

// Contexts of the runs under way; any other pointer is refused, never read.
std::unordered_set<const OperatorData*>& runs() {
    // Holds the addresses of OperatorData values on Operator_run's stack for the span of the
    // callback. Membership is tested before a context is read, so a stale or made-up pointer fails
    // instead of being dereferenced.
    static std::unordered_set<const OperatorData*> live;
    return live;
}

#ifdef WORKING_COMMON
// The operator of a run under way.
CSharedObjectBase* running(const OperatorData* context) {
    // Checks run in order: null, membership in runs(), then that the operator is still valid and
    // really an operator.
    if (!context) fail("null run context");
    if (!runs().count(context)) fail("not a run context of this implementation");
    return use(context->op, Kind::Operator);
}

// Operators made by name here: the built-in ones and those recorded by plug-ins.
bool knownOperator(const std::string& name) {
    // "U" and the two instantiate names are always accepted; any other name only after
    // ExternalOperator_record has recorded it.
    return name == "U" || name == kInstantiateOperator || name == kInstantiateWorkflow || externals().count(name);
}
#endif

// Shared body of the CONNECT_OBJECT entry points: a null wanted accepts any kind, otherwise the
// value must be that kind. A later connection on the same pin replaces the earlier one, and only
// the pointer is kept.
void connectObject(CSharedObjectBase* op, int pin, CSharedObjectBase* value, const Kind* wanted) {
    CSharedObjectBase* o = use(op, Kind::Operator);
    if (!value) fail("nothing to connect on pin " + std::to_string(pin));
    o->operatorsData.objectInputs[pin] = wanted ? use(value, *wanted) : use(value);
}

// Shared lookup for int and string outputs; a missing pin fails with a message naming the
// operator, the kind of output and the pin. It returns a reference into the map, so a string's
// c_str stays valid until that pin is written again.
template <class T>
const T& output(const std::map<int, T>& outputs, const CSharedObjectBase& op, int pin, const char* what) {
    auto it = outputs.find(pin);
    if (it == outputs.end())
        fail("operator '" + op.name + "' has no " + what + " output on pin " + std::to_string(pin));
    return it->second;
}

CSharedObjectBase* sessionOf(CSharedObjectBase* s) { return use(s, Kind::Session); }

// Operators under these names yield only operator or workflow outputs, so
// Operator_getoutput_FieldsContainer refuses them.
bool isInstantiate(const CSharedObjectBase& op) {
    return op.name == kInstantiateOperator || op.name == kInstantiateWorkflow;
}

// Output pin 0 of an instantiate operator: the server object whose id is on
// pin 0, reached through the data sources on pin 4, rebuilt here.
CSharedObjectBase* instantiated(CSharedObjectBase* op, int pin, Kind wanted) {
    // The name must match the kind asked for: remote_operator_instantiate yields operators and
    // remote_workflow_instantiate yields workflows.
    const char* expected = wanted == Kind::Operator ? kInstantiateOperator : kInstantiateWorkflow;
    if (op->name != expected) fail("operator '" + op->name + "' has no " + kindName(wanted) + " output");
    if (pin != 0) fail("operator '" + op->name + "' has no output on pin " + std::to_string(pin));
    auto id = op->intInputs.find(0);
    if (id == op->intInputs.end()) fail("pin 0 (server object id) is not connected");
    auto sources = op->sourceInputs.find(4);
    if (sources == op->sourceInputs.end()) fail("pin 4 (server data sources) is not connected");
    // The path and the key stored from the data sources must equal the server's address and
    // protocol.
    if (sources->second.first != working_server_address() || sources->second.second != working_server_protocol())
        fail("the data sources on pin 4 do not name the server " + std::string(working_server_address()) + " (" +
             working_server_protocol() + ")");
    // 0 means no object under that id; any other value must equal the server's code for the kind
    // wanted.
    int serverKind = working_server_kind(id->second);
    if (serverKind == 0) fail("no object with id " + std::to_string(id->second) + " on the server");
    int wantedKind = wanted == Kind::Operator ? WORKING_SERVER_OPERATOR : WORKING_SERVER_WORKFLOW;
    if (serverKind != wantedKind)
        fail("object " + std::to_string(id->second) + " on the server is not a " + kindName(wanted));
    // The object is made only after every check has passed, so a failure makes nothing. Only
    // operators take a name from the server.
    CSharedObjectBase* o = make(wanted);
    o->serverId = id->second;
    if (wanted == Kind::Operator) o->name = working_server_name(id->second);
    return o;
}

}  // namespace

// ------------------------------------------------------------ both builds

ENTRY void Operator_connect_int(CSharedObjectBase* op, int pin, int value, int& size, wchar_t*& error) {
    // The last int connected to a pin wins; ints are stored on the object itself, not in
    // operatorsData.
    run<void>(size, error, [&] { use(op, Kind::Operator)->intInputs[pin] = value; });
}

ENTRY void Operator_connect_DataSources(CSharedObjectBase* op, int pin, CSharedObjectBase* sources, int& size,
                                        wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        CSharedObjectBase* ds = use(sources, Kind::DataSources);
        // Path and key are copied, so changing the data sources afterwards does not change what
        // the operator holds.
        o->sourceInputs[pin] = {ds->path, ds->key};
    });
}

// Any operator other than the instantiate ones gives one field of 3 entities
// with 2 components each; a data sources on pin 4 is accepted, no file is read.
ENTRY CSharedObjectBase* Operator_getoutput_FieldsContainer(CSharedObjectBase* op, int pin, int& size,
                                                            wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        if (isInstantiate(*o)) fail("operator '" + o->name + "' has no fields container output");
        // Only pin 0 exists, and the instantiate check above comes first, so an instantiate
        // operator fails on its name whatever the pin.
        if (pin != 0) fail("operator '" + o->name + "' has no output on pin " + std::to_string(pin));
        CSharedObjectBase* fc = make(Kind::FieldsContainer);
        // Each call makes a new fields container holding these six values.
        fc->fields.push_back({1, 2, 3, 4, 5, 6});
        return fc;
    });
}

ENTRY CSharedObjectBase* Operator_getoutput_Operator(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error,
                                   [&] { return instantiated(use(op, Kind::Operator), pin, Kind::Operator); });
}

ENTRY CSharedObjectBase* Operator_getoutput_Workflow(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error,
                                   [&] { return instantiated(use(op, Kind::Operator), pin, Kind::Workflow); });
}

// A negative serverId (the default -1) means the workflow was never registered on the server, as
// with the common build's WorkFlow_new.
ENTRY int Workflow_get_client_id(CSharedObjectBase* workflow, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* w = use(workflow, Kind::Workflow);
        if (w->serverId < 0) fail("workflow is not on a server");
        return w->serverId;
    });
}

ENTRY void DataSources_SetResultFilePathWithKeyUtf8(CSharedObjectBase* sources, char const* path, char const* key,
                                                    int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* ds = use(sources, Kind::DataSources);
        // A null path fails before anything changes; a null key becomes empty.
        if (!path) fail("null path");
        ds->path = path;
        ds->key = key ? key : "";
    });
}

ENTRY void Operator_connect_string(CSharedObjectBase* op, int pin, char const* text, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        if (!text) fail("null text");
        // Copied into a std::string, so the caller may free its buffer after the call.
        o->operatorsData.stringInputs[pin] = text;
    });
}

// Objects connected by handle; only this implementation's objects are taken.
#define CONNECT_OBJECT(Type, wanted)                                                                        \
    ENTRY void Operator_connect_##Type(CSharedObjectBase* op, int pin, CSharedObjectBase* value, int& size, \
                                       wchar_t*& error) {                                                   \
        run<void>(size, error, [&] { connectObject(op, pin, value, wanted); });                             \
    }
namespace {
// Named constants give CONNECT_OBJECT an address to pass as wanted.
const Kind kScoping = Kind::Scoping, kField = Kind::Field, kWorkflow = Kind::Workflow, kOperator = Kind::Operator;
}
// KelType takes any kind of object; the others require the kind named.
CONNECT_OBJECT(KelType, nullptr)
CONNECT_OBJECT(Scoping, &kScoping)
CONNECT_OBJECT(Field, &kField)
CONNECT_OBJECT(Workflow, &kWorkflow)
CONNECT_OBJECT(Operator_as_input, &kOperator)

ENTRY void Operator_connect_operator_output(CSharedObjectBase* op, int pin, CSharedObjectBase* other, int otherPin,
                                            int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        // Records the producing operator and its pin; both operators are checked now, but the
        // producer's outputs are read only later, for instance by ExternalOperator_getInInt.
        o->operatorsData.outputInputs[pin] = {use(other, Kind::Operator), otherPin};
    });
}

// The operator takes the configuration's options; the answer is how many.
ENTRY int Operator_set_config(CSharedObjectBase* op, CSharedObjectBase* config, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        // Replaces any options the operator had with a copy, so later changes to the config do not
        // reach the operator.
        o->operatorsData.options = use(config, Kind::Config)->operatorsData.options;
        return static_cast<int>(o->operatorsData.options.size());
    });
}

// An operator recorded by a plug-in runs its run callback; the others have
// nothing to do ahead of their outputs. The callback runs without the lock
// held, since it calls back into this implementation through the library.
ENTRY void Operator_run(CSharedObjectBase* op, int& size, wchar_t*& error) {
    // plugin and context live in this frame for the whole call, so &context stays valid while it
    // sits in runs().
    ExternalOperator plugin;
    OperatorData context;
    // First locked section: false comes back both for an operator no plug-in recorded and when a
    // check fails, in which case the error pair is already set and nothing runs.
    bool external = run<bool>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        auto it = externals().find(o->name);
        if (it == externals().end()) return false;
        plugin = it->second;
        context.op = o;
        runs().insert(&context);
        return true;
    });
    if (!external) return;
    // The lock is free here; the callback's own calls (getInInt, putOutInt and the rest) take it
    // again through run, and std::mutex is not recursive.
    plugin.run(plugin.userData, &context);
    // The second locked section always removes the context from runs() first, then turns a
    // reported exception into the error pair.
    run<void>(size, error, [&] {
        runs().erase(&context);
        if (!context.exception.empty()) fail(context.exception);
    });
}

ENTRY int Operator_getoutput_int(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        return output(o->operatorsData.intOutputs, *o, pin, "int");
    });
}

// The text lives as long as the operator.
ENTRY char const* Operator_getoutput_string(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    return run<char const*>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        // The pointer is into the string stored on the operator.
        return output(o->operatorsData.stringOutputs, *o, pin, "string").c_str();
    });
}

ENTRY void OperatorConfig_set_int(CSharedObjectBase* config, char const* name, int value, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* c = use(config, Kind::Config);
        if (!name) fail("null option name");
        c->operatorsData.options[name] = value;
    });
}

ENTRY int Operator_specification_GetNumPins(CSharedObjectBase* specification, bool side, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        // Counts the pins recorded for that side by Operator_specification_SetPin.
        return static_cast<int>(use(specification, Kind::Specification)->operatorsData.pins[side].size());
    });
}

// Writes the pin numbers of one side, in increasing order, into the caller's array.
ENTRY void Operator_specification_FillPinNumbers(CSharedObjectBase* specification, bool side, int* numbers, int& size,
                                                 wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* s = use(specification, Kind::Specification);
        if (!numbers) fail("null array of pin numbers");
        // The caller must size the array from Operator_specification_GetNumPins, since no bound is
        // checked here.
        for (auto& pin : s->operatorsData.pins[side]) *numbers++ = pin.first;
    });
}

// A connection map is a generic object under this name.
ENTRY CSharedObjectBase* Workflow_create_connection_map(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] {
        // The object is a plain Generic, recognised later only by this name.
        CSharedObjectBase* map = make(Kind::Generic);
        map->name = "connection map";
        return map;
    });
}

ENTRY void WorkFlow_connect_with_specified_names(CSharedObjectBase* workflow, CSharedObjectBase* other,
                                                 CSharedObjectBase* map, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* w = use(workflow, Kind::Workflow);
        CSharedObjectBase* o = use(other, Kind::Workflow);
        // A null map is accepted; a non-null one must be a valid Generic named "connection map",
        // which refuses other Generic objects such as signal emitters.
        if (map && (use(map, Kind::Generic)->name != "connection map")) fail("not a connection map");
        w->operatorsData.connectedWith.push_back({o, map});
    });
}

// Each workflow is kept under its identifier; a new one replaces none.
ENTRY void addWorkflow(CSharedObjectBase* session, char const* identifier, CSharedObjectBase* workflow, int& size,
                       wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* s = sessionOf(session);
        CSharedObjectBase* w = use(workflow, Kind::Workflow);
        if (!identifier) fail("null workflow identifier");
        // Identifiers are compared as text; a repeat fails and leaves the session unchanged.
        for (auto& entry : s->operatorsData.workflows)
            if (entry.first == identifier) fail(std::string("workflow '") + identifier + "' is already in the session");
        s->operatorsData.workflows.push_back({identifier, w});
    });
}

ENTRY bool addSignalEmitterType(CSharedObjectBase* session, char const* first, char const* second,
                                CSharedObjectBase* emitter, int& size, wchar_t*& error) {
    return run<bool>(size, error, [&] {
        CSharedObjectBase* s = sessionOf(session);
        // The emitter may be of any kind but must be valid; it is only checked, never stored.
        use(emitter);
        if (!first || !second) fail("null signal emitter type");
        // Stored as "first/second"; repeated pairs are kept.
        s->operatorsData.emitterTypes.push_back(std::string(first) + "/" + second);
        return true;
    });
}

#ifdef WORKING_COMMON
// ------------------------------------------------------------ "common" only

// A text given here is taken as the result path (with no key).
ENTRY CSharedObjectBase* DataSources_new(char const* text, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* ds = make(Kind::DataSources);
        // A null text leaves the path empty; the key always starts empty.
        if (text) ds->path = text;
        return ds;
    });
}

// Sets the path and clears the key.
ENTRY void DataSources_SetResultFilePath(CSharedObjectBase* sources, wchar_t const* path, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* ds = use(sources, Kind::DataSources);
        if (!path) fail("null path");
        // If utf8 fails, neither the path nor the key changes.
        ds->path = utf8(path);
        ds->key.clear();
    });
}

ENTRY CSharedObjectBase* Operator_new(char const* name, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // Empty and unknown names are refused before make, so a plug-in must record its operator
        // before Operator_new names it.
        if (!name || !*name) fail("operator needs a name");
        if (!knownOperator(name)) fail(std::string("unknown operator '") + name + "'");
        CSharedObjectBase* op = make(Kind::Operator);
        op->name = name;
        return op;
    });
}

ENTRY CSharedObjectBase* WorkFlow_new(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Workflow); });
}

CONNECT_OBJECT(Streams, nullptr)
CONNECT_OBJECT(ExternalData, nullptr)
CONNECT_OBJECT(RemoteWorkflow, nullptr)
CONNECT_OBJECT(ResultInfo, nullptr)

// ---- external operators

// Operator_new then makes operators under the name; recording it again replaces it.
ENTRY void ExternalOperator_record(void* userData, void (*runCallback)(void*, OperatorData*), char const* name,
                                   CSharedObjectBase* specification, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        // Everything is checked before the map is touched, so a failed record leaves any earlier
        // entry under the name unchanged.
        if (!runCallback) fail("null run callback");
        if (!name || !*name) fail("external operator needs a name");
        if (specification) use(specification, Kind::Specification);
        // The specification is stored as a pointer only; nothing here keeps it alive or rechecks
        // it.
        externals()[name] = {userData, runCallback, specification};
    });
}

ENTRY int ExternalOperator_getNumInputs(OperatorData* context, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* o = running(context);
        const OperatorsData& d = o->operatorsData;
        // Sums all five input maps; a pin may appear in more than one (an int and a string both on
        // pin 1 count as two), so this counts connections, not distinct pins.
        return static_cast<int>(o->intInputs.size() + o->sourceInputs.size() + d.stringInputs.size() +
                                d.objectInputs.size() + d.outputInputs.size());
    });
}

// An int connected as a value, or the int output of the operator connected to the pin.
ENTRY int ExternalOperator_getInInt(OperatorData* context, int pin, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* o = running(context);
        auto value = o->intInputs.find(pin);
        // A value connected directly takes precedence over an operator output connected to the
        // same pin.
        if (value != o->intInputs.end()) return value->second;
        auto from = o->operatorsData.outputInputs.find(pin);
        if (from == o->operatorsData.outputInputs.end()) fail("no int on pin " + std::to_string(pin));
        CSharedObjectBase* other = use(from->second.first, Kind::Operator);
        // The producer must already have written that int output; nothing here runs it.
        return output(other->operatorsData.intOutputs, *other, from->second.second, "int");
    });
}

ENTRY char const* ExternalOperator_getInString(OperatorData* context, int pin, int& size, wchar_t*& error) {
    return run<char const*>(size, error, [&] {
        CSharedObjectBase* o = running(context);
        auto it = o->operatorsData.stringInputs.find(pin);
        if (it == o->operatorsData.stringInputs.end()) fail("no string on pin " + std::to_string(pin));
        // The pointer is into the running operator's stored string.
        return it->second.c_str();
    });
}

// A new object, equal to the scoping connected, for the caller to release.
ENTRY CSharedObjectBase* ExternalOperator_getInScoping(OperatorData* context, int pin, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* o = running(context);
        auto it = o->operatorsData.objectInputs.find(pin);
        if (it == o->operatorsData.objectInputs.end()) fail("no object on pin " + std::to_string(pin));
        // The connected object must still be a valid scoping; a field on the pin fails as the
        // wrong kind.
        return copyOf(*use(it->second, Kind::Scoping));
    });
}

ENTRY void ExternalOperator_putOutInt(OperatorData* context, int pin, int value, int& size, wchar_t*& error) {
    // Outputs are stored on the operator, so Operator_getoutput_int can read them after the run
    // ends.
    run<void>(size, error, [&] { running(context)->operatorsData.intOutputs[pin] = value; });
}

ENTRY void ExternalOperator_putOutString(OperatorData* context, int pin, char const* text, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* o = running(context);
        if (!text) fail("null text");
        o->operatorsData.stringOutputs[pin] = text;
    });
}

// No error pair: the run that the context belongs to fails with the message.
ENTRY void ExternalOperator_putException(OperatorData* context, int code, char const* message) {
    // A local error pair: a failure such as a stale context is swallowed, and the text setError
    // allocated is freed below; delete[] on null does nothing when nothing failed.
    int size = 0;
    wchar_t* error = nullptr;
    run<void>(size, error, [&] {
        running(context);
        // Code 3 with message "bad" gives "exception 3: bad"; a later call replaces an earlier
        // message.
        context->exception = "exception " + std::to_string(code) + ": " + (message ? message : "");
    });
    delete[] error;
}

ENTRY char const* ExternalOperator_getOperatorName(OperatorData* context, int& size, wchar_t*& error) {
    return run<char const*>(size, error, [&] { return running(context)->name.c_str(); });
}

ENTRY CSharedObjectBase* ExternalOperator_getOperatorConfig(OperatorData* context, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* o = running(context);
        // A new Config holding a copy of the running operator's options, so changes to it do not
        // reach the operator.
        CSharedObjectBase* config = make(Kind::Config);
        config->operatorsData.options = o->operatorsData.options;
        return config;
    });
}

// ---- specifications and configurations

ENTRY CSharedObjectBase* Operator_specification_new(char const* name, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        if (!name) fail("null operator name");
        CSharedObjectBase* s = make(Kind::Specification);
        s->name = name;
        return s;
    });
}

// Takes no error pair, so a caught failure shows only as a null result.
ENTRY CSharedObjectBase* Operator_empty_specification_new() {
    int size = 0;
    wchar_t* error = nullptr;
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Specification); });
}

// No error pair: a null, foreign or released specification is only counted.
ENTRY void Operator_specification_delete(CSharedObjectBase* specification) {
    int size = 0;
    wchar_t* error = nullptr;
    run<void>(size, error, [&] {
        // A null pointer is skipped; a released specification stays stored, so later uses of it
        // are counted.
        if (specification) use(specification, Kind::Specification)->released = true;
    });
    delete[] error;
}

ENTRY void Operator_specification_SetPin(CSharedObjectBase* specification, bool side, int pin, char const* name,
                                         char const* document, int count, char const** typeNames, bool optional,
                                         bool ellipsis, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* s = use(specification, Kind::Specification);
        if (!name) fail("null pin name");
        (void)document, (void)optional, (void)ellipsis;
        // Type names are checked for consistency but not stored, and a negative count fails;
        // document, optional and ellipsis are ignored.
        if (count < 0 || (count > 0 && !typeNames)) fail("bad type names");
        // Setting the same pin on the same side again replaces its name.
        s->operatorsData.pins[side][pin] = name;
    });
}

ENTRY CSharedObjectBase* OperatorConfig_empty_new(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Config); });
}

ENTRY int OperatorConfig_get_int(CSharedObjectBase* config, char const* name, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* c = use(config, Kind::Config);
        if (!name) fail("null option name");
        auto it = c->operatorsData.options.find(name);
        // A missing option fails rather than giving a default.
        if (it == c->operatorsData.options.end()) fail(std::string("no option '") + name + "'");
        return it->second;
    });
}

// ---- sessions

ENTRY CSharedObjectBase* sessionNew(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Session); });
}

ENTRY void deleteSession(CSharedObjectBase* session, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        // Null is ignored; a second delete fails through use as a released object.
        if (session) sessionOf(session)->released = true;
    });
}

// A null logger or callback turns that report off.
ENTRY void setLogger(CSharedObjectBase* session, void (*logger)(char const*), int& size, wchar_t*& error) {
    // Stores the function pointer as given, null included.
    run<void>(size, error, [&] { sessionOf(session)->operatorsData.logger = logger; });
}

ENTRY void setEventSystem(CSharedObjectBase* session, void (*onEvent)(char const*, int), void (*onResume)(int, int),
                          int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        OperatorsData& d = sessionOf(session)->operatorsData;
        d.eventCallback = onEvent;
        d.resumeCallback = onResume;
    });
}

ENTRY void addExternalEventHandler(CSharedObjectBase* session, void* context, void (*handler)(void*, int, char const*),
                                   int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* s = sessionOf(session);
        if (!handler) fail("null event handler");
        s->operatorsData.eventHandlers.push_back({context, handler});
    });
}

// Every session stops calling the handler of that context.
ENTRY void NotifyExternalEventHandlerDestruction(void* context, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        // Removes every handler with this context from every unreleased session, and fails only
        // when none was found.
        bool found = false;
        for (auto& o : state().objects) {
            if (o->kind != Kind::Session || o->released) continue;
            auto& handlers = o->operatorsData.eventHandlers;
            for (auto it = handlers.begin(); it != handlers.end();)
                if (it->first == context) {
                    it = handlers.erase(it);
                    found = true;
                } else {
                    ++it;
                }
        }
        if (!found) fail("no event handler with that context");
    });
}

// The logger gets the text, the event callback the text and the value, each
// external handler its context, the value and the text. They are called
// without the lock held, after the session was read.
ENTRY void emitSignal(CSharedObjectBase* session, int value, char const* text, int& size, wchar_t*& error) {
    OperatorsData callbacks;
    std::string message;
    // run gives false on failure, so no callback is called when the session or the text is bad.
    if (!run<bool>(size, error, [&] {
            // Copies the whole operatorsData under the lock, so the callbacks run on a snapshot;
            // changes made during the calls do not affect this emission.
            callbacks = sessionOf(session)->operatorsData;
            if (!text) fail("null signal text");
            message = text;
            return true;
        }))
        return;
    // Calls the logger first, then the event callback, then the handlers in the order they were
    // added.
    if (callbacks.logger) callbacks.logger(message.c_str());
    if (callbacks.eventCallback) callbacks.eventCallback(message.c_str(), value);
    for (auto& handler : callbacks.eventHandlers) handler.second(handler.first, value, message.c_str());
}

// The second event callback gets the numbers of breakpoints and of workflows.
ENTRY void resume(CSharedObjectBase* session, int& size, wchar_t*& error) {
    void (*onResume)(int, int) = nullptr;
    int breakpoints = 0, workflows = 0;
    run<void>(size, error, [&] {
        const OperatorsData& d = sessionOf(session)->operatorsData;
        onResume = d.resumeCallback;
        breakpoints = static_cast<int>(d.breakpoints.size());
        workflows = static_cast<int>(d.workflows.size());
    });
    // Runs with the lock free; if the checks failed, onResume is still null and nothing is called.
    if (onResume) onResume(breakpoints, workflows);
}

ENTRY int getNumWorkflow(CSharedObjectBase* session, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] { return static_cast<int>(sessionOf(session)->operatorsData.workflows.size()); });
}

// A new object, equal to the workflow kept, for every call; none for an unknown identifier.
ENTRY CSharedObjectBase* getWorkflow(CSharedObjectBase* session, char const* identifier, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&]() -> CSharedObjectBase* {
        CSharedObjectBase* s = sessionOf(session);
        if (!identifier) fail("null workflow identifier");
        for (auto& entry : s->operatorsData.workflows)
            if (entry.first == identifier) return copyOf(*use(entry.second, Kind::Workflow));
        // An unknown identifier gives null without setting the error pair.
        return nullptr;
    });
}

ENTRY CSharedObjectBase* createSignalEmitterInSession(CSharedObjectBase* session, char const* text, int& size,
                                                      wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        sessionOf(session);
        CSharedObjectBase* emitter = make(Kind::Generic);
        // A null text gives an empty name; the object is a Generic like a connection map.
        emitter->name = text ? text : "";
        return emitter;
    });
}

// Breakpoints are numbered from 1 in each session.
ENTRY int addBreakpoint(CSharedObjectBase* session, CSharedObjectBase* second, CSharedObjectBase* third, bool flag,
                        int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        OperatorsData& d = sessionOf(session)->operatorsData;
        // second must be a valid object of any kind; third is optional but checked when given.
        use(second);
        if (third) use(third);
        (void)flag;
        // Pre-increment starts ids at 1 and never reuses one: two adds give 1 and 2, and removing
        // 1 then adding again gives 3.
        d.breakpoints[++d.lastBreakpoint] = {second, third};
        return d.lastBreakpoint;
    });
}

ENTRY void removeBreakpoint(CSharedObjectBase* session, CSharedObjectBase* second, int id, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        OperatorsData& d = sessionOf(session)->operatorsData;
        auto it = d.breakpoints.find(id);
        // use(second) runs only when the id exists; a breakpoint set on another object fails with
        // the same message as a missing id.
        if (it == d.breakpoints.end() || it->second.first != use(second))
            fail("no breakpoint " + std::to_string(id) + " on that object");
        d.breakpoints.erase(it);
    });
}

#else
// ------------------------------------------------------------ "remote" only

ENTRY CSharedObjectBase* DataSources_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    // The client must be valid; data sources are not registered on the server.
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        return make(Kind::DataSources);
    });
}

// The operator is made on the server; the object here remembers its id.
ENTRY CSharedObjectBase* Operator_new(char const* name, CSharedObjectBase* client, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        if (!name || !*name) fail("operator needs a name");
        use(client, Kind::Client);
        CSharedObjectBase* op = make(Kind::Operator);
        op->name = name;
        // The server assigns the id, which Operator_get_id_for_client later returns.
        op->serverId = working_server_register(WORKING_SERVER_OPERATOR, name);
        return op;
    });
}

ENTRY CSharedObjectBase* WorkFlow_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        CSharedObjectBase* w = make(Kind::Workflow);
        // Every workflow is registered under the same name, "workflow".
        w->serverId = working_server_register(WORKING_SERVER_WORKFLOW, "workflow");
        return w;
    });
}

ENTRY int Operator_get_id_for_client(CSharedObjectBase* op, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        // A negative id means the operator was never registered on the server.
        if (o->serverId < 0) fail("operator is not on a server");
        return o->serverId;
    });
}

ENTRY CSharedObjectBase* Operator_specification_new(CSharedObjectBase* client, char const* name, int& size,
                                                    wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        if (!name) fail("null operator name");
        CSharedObjectBase* s = make(Kind::Specification);
        s->name = name;
        return s;
    });
}

#endif
