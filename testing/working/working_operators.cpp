// Entry points of the working stand-ins: data sources, operators and workflows.
// Names whose form differs between "common" and "remote" are defined per build.
#include <cstring>
#include <string>

#include "working_objects.h"

using namespace working;

namespace {

bool isInstantiate(const CSharedObjectBase& op) {
    return op.name == kInstantiateOperator || op.name == kInstantiateWorkflow;
}

// Output pin 0 of an instantiate operator: the server object whose id is on
// pin 0, reached through the data sources on pin 4, rebuilt here.
CSharedObjectBase* instantiated(CSharedObjectBase* op, int pin, Kind wanted) {
    const char* expected = wanted == Kind::Operator ? kInstantiateOperator : kInstantiateWorkflow;
    if (op->name != expected)
        fail("operator '" + op->name + "' has no " + kindName(wanted) + " output");
    if (pin != 0) fail("operator '" + op->name + "' has no output on pin " + std::to_string(pin));
    auto id = op->intInputs.find(0);
    if (id == op->intInputs.end()) fail("pin 0 (server object id) is not connected");
    auto sources = op->sourceInputs.find(4);
    if (sources == op->sourceInputs.end()) fail("pin 4 (server data sources) is not connected");
    if (sources->second.first != working_server_address() || sources->second.second != working_server_protocol())
        fail("the data sources on pin 4 do not name the server " + std::string(working_server_address()) + " (" +
             working_server_protocol() + ")");
    int serverKind = working_server_kind(id->second);
    if (serverKind == 0) fail("no object with id " + std::to_string(id->second) + " on the server");
    int wantedKind = wanted == Kind::Operator ? WORKING_SERVER_OPERATOR : WORKING_SERVER_WORKFLOW;
    if (serverKind != wantedKind)
        fail("object " + std::to_string(id->second) + " on the server is not a " + kindName(wanted));
    CSharedObjectBase* o = make(wanted);
    o->serverId = id->second;
    if (wanted == Kind::Operator) o->name = working_server_name(id->second);
    return o;
}

}  // namespace

#define ENTRY extern "C" WORKING_EXPORT

// ------------------------------------------------------------ both builds

ENTRY void Operator_connect_int(CSharedObjectBase* op, int pin, int value, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { use(op, Kind::Operator)->intInputs[pin] = value; });
}

ENTRY void Operator_connect_DataSources(CSharedObjectBase* op, int pin, CSharedObjectBase* sources, int& size,
                                        wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        CSharedObjectBase* ds = use(sources, Kind::DataSources);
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
        if (pin != 0) fail("operator '" + o->name + "' has no output on pin " + std::to_string(pin));
        CSharedObjectBase* fc = make(Kind::FieldsContainer);
        fc->fields.push_back({1, 2, 3, 4, 5, 6});
        return fc;
    });
}

ENTRY CSharedObjectBase* Operator_getoutput_Operator(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return instantiated(use(op, Kind::Operator), pin, Kind::Operator); });
}

ENTRY CSharedObjectBase* Operator_getoutput_Workflow(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return instantiated(use(op, Kind::Operator), pin, Kind::Workflow); });
}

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
        if (!path) fail("null path");
        ds->path = path;
        ds->key = key ? key : "";
    });
}

#ifdef WORKING_COMMON
// ------------------------------------------------------------ "common" only

// A text given here is taken as the result path (with no key).
ENTRY CSharedObjectBase* DataSources_new(char const* text, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* ds = make(Kind::DataSources);
        if (text) ds->path = text;
        return ds;
    });
}

// Sets the path and clears the key.
ENTRY void DataSources_SetResultFilePath(CSharedObjectBase* sources, wchar_t const* path, int& size,
                                         wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* ds = use(sources, Kind::DataSources);
        if (!path) fail("null path");
        ds->path = utf8(path);
        ds->key.clear();
    });
}

ENTRY CSharedObjectBase* Operator_new(char const* name, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        if (!name || !*name) fail("operator needs a name");
        CSharedObjectBase* op = make(Kind::Operator);
        op->name = name;
        return op;
    });
}

ENTRY CSharedObjectBase* WorkFlow_new(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Workflow); });
}

#else
// ------------------------------------------------------------ "remote" only

ENTRY CSharedObjectBase* DataSources_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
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
        op->serverId = working_server_register(WORKING_SERVER_OPERATOR, name);
        return op;
    });
}

ENTRY CSharedObjectBase* WorkFlow_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        CSharedObjectBase* w = make(Kind::Workflow);
        w->serverId = working_server_register(WORKING_SERVER_WORKFLOW, "workflow");
        return w;
    });
}

ENTRY int Operator_get_id_for_client(CSharedObjectBase* op, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        if (o->serverId < 0) fail("operator is not on a server");
        return o->serverId;
    });
}

#endif
