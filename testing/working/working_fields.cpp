// Entry points of the working stand-ins: fields, scopings and their native access.
// Names whose form differs between "common" and "remote" are defined per build.
#include <cstring>
#include <string>

#include "working_objects.h"

using namespace working;

#define ENTRY extern "C" WORKING_EXPORT

// ------------------------------------------------------------ both builds

ENTRY int const Scoping_GetSize(CSharedObjectBase const* scoping, int& size, wchar_t*& error) {
    return run<int const>(size, error, [&] { return static_cast<int>(use(scoping, Kind::Scoping)->scoping.ids.size()); });
}

ENTRY void Scoping_SetIds(CSharedObjectBase* scoping, int const* ids, int count, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* s = use(scoping, Kind::Scoping);
        if (count < 0 || (count > 0 && !ids)) fail("bad ids");
        s->scoping.ids.assign(ids, ids + count);
    });
}

#ifdef WORKING_COMMON
// ------------------------------------------------------------ "common" only

// The field's values (owned by the field) and their count.
ENTRY double* const CSField_GetData(CSharedObjectBase* field, int& count, int& size, wchar_t*& error) {
    return run<double* const>(size, error, [&] {
        CSharedObjectBase* f = use(field, Kind::Field);
        count = static_cast<int>(f->field.data.size());
        return f->field.data.data();
    });
}

ENTRY CField* const Field_fast_access_ptr(CSharedObjectBase const* field, int& size, wchar_t*& error) {
    return run<CField* const>(size, error, [&] { return &use(field, Kind::Field)->field; });
}

ENTRY double* const Field_GetData(CField* field, int& count, int& size, wchar_t*& error) {
    return run<double* const>(size, error, [&] {
        if (!field) fail("null field");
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
    int size = 0;
    wchar_t* error = nullptr;
    int n = run<int>(size, error, [&] {
        if (!scoping) fail("null scoping");
        return static_cast<int>(scopingOwning(scoping)->scoping.ids.size());
    });
    delete[] error;
    return n;
}

#else
// ------------------------------------------------------------ "remote" only

ENTRY CSharedObjectBase* Scoping_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        return make(Kind::Scoping);
    });
}

#endif
