// Entry points of the working stand-ins. Names used by both implementations
// are defined once; names whose form differs between "common" and "remote"
// are defined per build.
#include <cstring>
#include <string>

#include "working_objects.h"

using namespace working;

namespace {

// True only for the two instantiate names, so Operator_getoutput_FieldsContainer can refuse them
// while every other operator name is accepted.
bool isInstantiate(const CSharedObjectBase& op) {
    return op.name == kInstantiateOperator || op.name == kInstantiateWorkflow;
}

// Output pin 0 of an instantiate operator: the server object whose id is on
// pin 0, reached through the data sources on pin 4, rebuilt here.
CSharedObjectBase* instantiated(CSharedObjectBase* op, int pin, Kind wanted) {
    // The name must match the output kind asked for, so asking an instantiate-operator operator
    // for a workflow output, or the reverse, fails before any pin is read.
    const char* expected = wanted == Kind::Operator ? kInstantiateOperator : kInstantiateWorkflow;
    if (op->name != expected)
        fail("operator '" + op->name + "' has no " + kindName(wanted) + " output");
    if (pin != 0) fail("operator '" + op->name + "' has no output on pin " + std::to_string(pin));
    // Pin 0 is filled through Operator_connect_int; a later connection to the same pin replaces
    // the id.
    auto id = op->intInputs.find(0);
    if (id == op->intInputs.end()) fail("pin 0 (server object id) is not connected");
    // Pin 4 holds the path and key copied by Operator_connect_DataSources. The path must equal the
    // server address and the key the server protocol, both compared as whole strings.
    auto sources = op->sourceInputs.find(4);
    if (sources == op->sourceInputs.end()) fail("pin 4 (server data sources) is not connected");
    if (sources->second.first != working_server_address() || sources->second.second != working_server_protocol())
        fail("the data sources on pin 4 do not name the server " + std::string(working_server_address()) + " (" +
             working_server_protocol() + ")");
    // A kind of 0 means the server holds no object under this id. Any other value is compared with
    // the server constant for the wanted kind.
    int serverKind = working_server_kind(id->second);
    if (serverKind == 0) fail("no object with id " + std::to_string(id->second) + " on the server");
    int wantedKind = wanted == Kind::Operator ? WORKING_SERVER_OPERATOR : WORKING_SERVER_WORKFLOW;
    if (serverKind != wantedKind)
        fail("object " + std::to_string(id->second) + " on the server is not a " + kindName(wanted));
    // The result is a new local object that remembers the server id. Only operators also take
    // their name from the server; a workflow keeps whatever make gave it.
    CSharedObjectBase* o = make(wanted);
    o->serverId = id->second;
    if (wanted == Kind::Operator) o->name = working_server_name(id->second);
    return o;
}

}  // namespace

// Every entry point below is exported with C linkage and no name mangling, so callers look it up
// by its plain name.
#define ENTRY extern "C" WORKING_EXPORT

// ------------------------------------------------------------ both builds

ENTRY void DataProcessing_delete_shared_object(CSharedObjectBase* o, int& size, wchar_t*& error) {
    // A null handle is accepted and does nothing, without setting an error.
    run<void>(size, error, [&] {
        if (!o) return;
        State& s = state();
        // A second release is only noticed for objects this library made (those in s.made);
        // doubleReleases lets a test count such releases.
        if (s.made.count(o) && o->released) {
            ++s.doubleReleases;
            fail("object released twice");
        }
        // Only marked: a later release or use of it is seen.
        use(o)->released = true;
    });
}

ENTRY CSharedObjectBase* DataProcessing_duplicate_object_reference(CSharedObjectBase* o, int& size, wchar_t*& error) {
    // copyOf copies the whole object, so the duplicate and the original are released separately.
    return run<CSharedObjectBase*>(size, error, [&] { return copyOf(*use(o)); });
}

// The serialized text lives in a new Stream object; the caller reads it with
// SerializationStream_getOutputString and releases the stream afterwards.
ENTRY CSharedObjectBase* DataProcessing_serialize(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        std::string text = serialize(*use(o));
        CSharedObjectBase* stream = make(Kind::Stream);
        stream->text = std::move(text);
        return stream;
    });
}

ENTRY char const* SerializationStream_getOutputString(CSharedObjectBase* stream, unsigned long* length, int& size,
                                                      wchar_t*& error) {
    return run<char const*>(size, error, [&] {
        CSharedObjectBase* s = use(stream, Kind::Stream);
        // length is optional. The returned pointer points into the stream's own string, so it
        // stays valid only while the stream and its text are unchanged.
        if (length) *length = s->text.size();
        return s->text.c_str();
    });
}

ENTRY void Operator_connect_int(CSharedObjectBase* op, int pin, int value, int& size, wchar_t*& error) {
    // Connecting the same pin again overwrites the earlier value.
    run<void>(size, error, [&] { use(op, Kind::Operator)->intInputs[pin] = value; });
}

ENTRY void Operator_connect_DataSources(CSharedObjectBase* op, int pin, CSharedObjectBase* sources, int& size,
                                        wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        CSharedObjectBase* ds = use(sources, Kind::DataSources);
        // Only the path and key are copied, so later changes to the data sources do not reach this
        // pin.
        o->sourceInputs[pin] = {ds->path, ds->key};
    });
}

// Any operator other than the instantiate ones gives one field of 3 entities
// with 2 components each; a data sources on pin 4 is accepted, no file is read.
ENTRY CSharedObjectBase* Operator_getoutput_FieldsContainer(CSharedObjectBase* op, int pin, int& size,
                                                            wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* o = use(op, Kind::Operator);
        // Instantiate operators give an operator or a workflow through instantiated(), never a
        // fields container.
        if (isInstantiate(*o)) fail("operator '" + o->name + "' has no fields container output");
        if (pin != 0) fail("operator '" + o->name + "' has no output on pin " + std::to_string(pin));
        // A new container is built on every call and is not linked to the operator.
        CSharedObjectBase* fc = make(Kind::FieldsContainer);
        fc->fields.push_back({1, 2, 3, 4, 5, 6});
        return fc;
    });
}

ENTRY CSharedObjectBase* Operator_getoutput_Operator(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    // Checks only that op is an operator; instantiated() then checks the name, the pins and the
    // server.
    return run<CSharedObjectBase*>(size, error, [&] { return instantiated(use(op, Kind::Operator), pin, Kind::Operator); });
}

ENTRY CSharedObjectBase* Operator_getoutput_Workflow(CSharedObjectBase* op, int pin, int& size, wchar_t*& error) {
    // Same path as the operator output, but the server object must be a workflow.
    return run<CSharedObjectBase*>(size, error, [&] { return instantiated(use(op, Kind::Operator), pin, Kind::Workflow); });
}

// Each call makes a new field the caller releases.
ENTRY CSharedObjectBase* Collection_GetObjByIndex(CSharedObjectBase* collection, int index, int& size,
                                                  wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* fc = use(collection, Kind::FieldsContainer);
        // The index must lie in [0, fields.size()). For a container from
        // Operator_getoutput_FieldsContainer only index 0 passes.
        if (index < 0 || static_cast<std::size_t>(index) >= fc->fields.size())
            fail("index " + std::to_string(index) + " out of range (" + std::to_string(fc->fields.size()) + " fields)");
        CSharedObjectBase* f = make(Kind::Field);
        // The values are copied into the new field, so writing to it leaves the container
        // unchanged.
        f->field.data = fc->fields[static_cast<std::size_t>(index)];
        return f;
    });
}

ENTRY int const Scoping_GetSize(CSharedObjectBase const* scoping, int& size, wchar_t*& error) {
    // The size is the number of ids held.
    return run<int const>(size, error, [&] { return static_cast<int>(use(scoping, Kind::Scoping)->scoping.ids.size()); });
}

ENTRY void Scoping_SetIds(CSharedObjectBase* scoping, int const* ids, int count, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* s = use(scoping, Kind::Scoping);
        // A null ids pointer is allowed only with count 0, which empties the scoping.
        if (count < 0 || (count > 0 && !ids)) fail("bad ids");
        s->scoping.ids.assign(ids, ids + count);
    });
}

ENTRY int Workflow_get_client_id(CSharedObjectBase* workflow, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        CSharedObjectBase* w = use(workflow, Kind::Workflow);
        // A workflow whose serverId is negative fails. The remote WorkFlow_new and instantiated()
        // set the id from the server.
        if (w->serverId < 0) fail("workflow is not on a server");
        return w->serverId;
    });
}

ENTRY void DataSources_SetResultFilePathWithKeyUtf8(CSharedObjectBase* sources, char const* path, char const* key,
                                                    int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* ds = use(sources, Kind::DataSources);
        // The path is required. A null key is stored as an empty key.
        if (!path) fail("null path");
        ds->path = path;
        ds->key = key ? key : "";
    });
}

#ifdef WORKING_COMMON
// ------------------------------------------------------------ "common" only

ENTRY void DataProcessing_initialization(int& size, wchar_t*& error) {
    // There is nothing to set up, but the call still goes through run so that size and error are
    // filled as for every other entry point.
    run<void>(size, error, [] {});
}

// Texts made by either implementation give an equal object owned here.
ENTRY CSharedObjectBase* DataProcessing_deserialize(char const* text, unsigned long length, int& size,
                                                    wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // The length is passed explicitly, so the text may hold zero bytes and need not be
        // terminated.
        if (!text) fail("null text");
        return deserialize(std::string(text, length));
    });
}

// A text given here is taken as the result path (with no key).
ENTRY CSharedObjectBase* DataSources_new(char const* text, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* ds = make(Kind::DataSources);
        // A null text leaves the path empty.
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
        // The key is cleared so that one set earlier by DataSources_SetResultFilePathWithKeyUtf8
        // does not stay behind.
        ds->path = utf8(path);
        ds->key.clear();
    });
}

ENTRY CSharedObjectBase* Operator_new(char const* name, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // A null or empty name fails before any object is made.
        if (!name || !*name) fail("operator needs a name");
        CSharedObjectBase* op = make(Kind::Operator);
        op->name = name;
        return op;
    });
}

ENTRY CSharedObjectBase* WorkFlow_new(int& size, wchar_t*& error) {
    // No server id is set here, unlike the remote WorkFlow_new.
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Workflow); });
}

// The field's values (owned by the field) and their count.
ENTRY double* const CSField_GetData(CSharedObjectBase* field, int& count, int& size, wchar_t*& error) {
    // The pointer points into the field's own vector, so it stays valid only until the field's
    // data grows.
    return run<double* const>(size, error, [&] {
        CSharedObjectBase* f = use(field, Kind::Field);
        count = static_cast<int>(f->field.data.size());
        return f->field.data.data();
    });
}

ENTRY CField* const Field_fast_access_ptr(CSharedObjectBase const* field, int& size, wchar_t*& error) {
    // The pointer points to the field inside the handle's object. Field_GetData maps it back to
    // that object.
    return run<CField* const>(size, error, [&] { return &use(field, Kind::Field)->field; });
}

ENTRY double* const Field_GetData(CField* field, int& count, int& size, wchar_t*& error) {
    return run<double* const>(size, error, [&] {
        if (!field) fail("null field");
        // fieldOwning finds the object that owns this native field, so both roads read the same
        // data.
        CSharedObjectBase* f = fieldOwning(field);
        count = static_cast<int>(f->field.data.size());
        return f->field.data.data();
    });
}

ENTRY CSharedObjectBase* Scoping_new(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Scoping); });
}

ENTRY CScoping* const Scoping_fast_access_ptr(CSharedObjectBase const* scoping, int& size, wchar_t*& error) {
    return run<CScoping* const>(size, error, [&] { return &use(scoping, Kind::Scoping)->scoping; });
}

// No error pair here: a foreign or released scoping is counted and gives 0.
ENTRY int Scoping_fast_get_size(CScoping* scoping) {
    // The failure value is whatever run returns when the body fails.
    int size = 0;
    wchar_t* error = nullptr;
    int n = run<int>(size, error, [&] {
        if (!scoping) fail("null scoping");
        return static_cast<int>(scopingOwning(scoping)->scoping.ids.size());
    });
    // No caller receives the error text that run may allocate, so it is freed here.
    delete[] error;
    return n;
}

#else
// ------------------------------------------------------------ "remote" only

// No error pair here: a foreign or released object is only counted.
ENTRY void DataProcessing_initialization(CSharedObjectBase* client) {
    // A null client is allowed. A non-null one is only passed through use.
    int size = 0;
    wchar_t* error = nullptr;
    run<void>(size, error, [&] {
        if (client) use(client);
    });
    delete[] error;
}

// Connecting succeeds only to the fake server's address.
ENTRY CSharedObjectBase* Client_new_full_address(char const* address, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // The address must equal the server address exactly. A null address fails, and the message
        // shows it as "(null)".
        if (!address || std::strcmp(address, working_server_address()) != 0)
            fail(std::string("no server at ") + (address ? address : "(null)"));
        return make(Kind::Client);
    });
}

ENTRY CSharedObjectBase* Client_new(char const* ip, char const* port, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // A null part becomes empty, so ip "h" with a null port gives "h:" and never matches
        // unless the server address is exactly that.
        std::string address = std::string(ip ? ip : "") + ":" + (port ? port : "");
        if (address != working_server_address()) fail("no server at " + address);
        return make(Kind::Client);
    });
}

// One client per process: every call gives a new client object the caller releases.
ENTRY CSharedObjectBase* DataProcessing_get_client(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // o is checked with use but is not kept by the new client.
        use(o);
        return make(Kind::Client);
    });
}

ENTRY CSharedObjectBase* DataProcessing_deserialize(CSharedObjectBase* client, char const* text, unsigned long length,
                                                    int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client must be a Client. After that the text is parsed exactly as in the common
        // build.
        use(client, Kind::Client);
        if (!text) fail("null text");
        return deserialize(std::string(text, length));
    });
}

ENTRY char* Client_get_full_address(CSharedObjectBase* client, int& size, wchar_t*& error) {
    // A static buffer shared by every call. strncpy writes at most 63 bytes, so the
    // zero-initialized last byte keeps the text terminated; a longer address is cut at 63
    // characters.
    static char address[64];
    return run<char*>(size, error, [&] {
        use(client, Kind::Client);
        std::strncpy(address, working_server_address(), sizeof address - 1);
        return address;
    });
}

ENTRY char* Client_get_protocol_name(CSharedObjectBase* client, int& size, wchar_t*& error) {
    // Same shared-buffer scheme as the address, cut at 15 characters.
    static char protocol[16];
    return run<char*>(size, error, [&] {
        use(client, Kind::Client);
        std::strncpy(protocol, working_server_protocol(), sizeof protocol - 1);
        return protocol;
    });
}

ENTRY CSharedObjectBase* DataSources_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client is only checked; the data sources keeps no link to it.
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
        // The id returned by working_server_register is what Operator_get_id_for_client later
        // reports and what instantiated() looks up by kind.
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
        // An operator whose serverId is negative fails here.
        if (o->serverId < 0) fail("operator is not on a server");
        return o->serverId;
    });
}

ENTRY CSharedObjectBase* Scoping_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client is only checked; the scoping keeps no link to it.
        use(client, Kind::Client);
        return make(Kind::Scoping);
    });
}

#endif
