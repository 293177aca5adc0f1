// Entry points of the working stand-ins: start-up, release, serialization,
// clients and generic containers.
// Names whose form differs between "common" and "remote" are defined per build.
#include <cstring>
#include <string>

#include "working_objects.h"

using namespace working;

#define ENTRY extern "C" WORKING_EXPORT

// ------------------------------------------------------------ both builds

// ------------------------------------------------------------ both builds

ENTRY void DataProcessing_delete_shared_object(CSharedObjectBase* o, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        if (!o) return;
        State& s = state();
        if (s.made.count(o) && o->released) {
            ++s.doubleReleases;
            fail("object released twice");
        }
        // Only marked: a later release or use of it is seen.
        use(o)->released = true;
    });
}

ENTRY CSharedObjectBase* DataProcessing_duplicate_object_reference(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return copyOf(*use(o)); });
}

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
        if (length) *length = s->text.size();
        return s->text.c_str();
    });
}

// Each call makes a new field the caller releases.
ENTRY CSharedObjectBase* Collection_GetObjByIndex(CSharedObjectBase* collection, int index, int& size,
                                                  wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* fc = use(collection, Kind::FieldsContainer);
        if (index < 0 || static_cast<std::size_t>(index) >= fc->fields.size())
            fail("index " + std::to_string(index) + " out of range (" + std::to_string(fc->fields.size()) + " fields)");
        CSharedObjectBase* f = make(Kind::Field);
        f->field.data = fc->fields[static_cast<std::size_t>(index)];
        return f;
    });
}

#ifdef WORKING_COMMON
// ------------------------------------------------------------ "common" only

// ------------------------------------------------------------ "common" only

ENTRY void DataProcessing_initialization(int& size, wchar_t*& error) {
    run<void>(size, error, [] {});
}

// Texts made by either implementation give an equal object owned here.
ENTRY CSharedObjectBase* DataProcessing_deserialize(char const* text, unsigned long length, int& size,
                                                    wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        if (!text) fail("null text");
        return deserialize(std::string(text, length));
    });
}

#else
// ------------------------------------------------------------ "remote" only

// ------------------------------------------------------------ "remote" only

// No error pair here: a foreign or released object is only counted.
ENTRY void DataProcessing_initialization(CSharedObjectBase* client) {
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
        if (!address || std::strcmp(address, working_server_address()) != 0)
            fail(std::string("no server at ") + (address ? address : "(null)"));
        return make(Kind::Client);
    });
}

ENTRY CSharedObjectBase* Client_new(char const* ip, char const* port, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        std::string address = std::string(ip ? ip : "") + ":" + (port ? port : "");
        if (address != working_server_address()) fail("no server at " + address);
        return make(Kind::Client);
    });
}

// One client per process: every call gives a new client object the caller releases.
ENTRY CSharedObjectBase* DataProcessing_get_client(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(o);
        return make(Kind::Client);
    });
}

ENTRY CSharedObjectBase* DataProcessing_deserialize(CSharedObjectBase* client, char const* text, unsigned long length,
                                                    int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        if (!text) fail("null text");
        return deserialize(std::string(text, length));
    });
}

ENTRY char* Client_get_full_address(CSharedObjectBase* client, int& size, wchar_t*& error) {
    static char address[64];
    return run<char*>(size, error, [&] {
        use(client, Kind::Client);
        std::strncpy(address, working_server_address(), sizeof address - 1);
        return address;
    });
}

ENTRY char* Client_get_protocol_name(CSharedObjectBase* client, int& size, wchar_t*& error) {
    static char protocol[16];
    return run<char*>(size, error, [&] {
        use(client, Kind::Client);
        std::strncpy(protocol, working_server_protocol(), sizeof protocol - 1);
        return protocol;
    });
}

#endif
