// A minimal in-process implementation for benchmarks: entry points that do as
// little as possible, so the benchmarks measure the dispatch around them. The
// benchmarks load it as "common", as "remote" and under a third name; each
// name resolves only the entry points its scope gives it.
#define ENTRY extern "C" __attribute__((visibility("default")))

struct CSharedObjectBase {
    double values[6];
};
struct CField {
    double values[6];
};
struct KelVector {
    int size;
};

namespace {
CSharedObjectBase object{{1, 2, 3, 4, 5, 6}};
CField field{{1, 2, 3, 4, 5, 6}};
KelVector vector{0};
char typeName[] = "field";
char serialized[] = "x";
}  // namespace

// Handles.
ENTRY char* Any_WrappedTypeString(CSharedObjectBase*, int&, wchar_t*&) { return typeName; }
ENTRY CSharedObjectBase* Any_getAs_Field(CSharedObjectBase*, int&, wchar_t*&) { return &object; }
ENTRY void DataProcessing_delete_shared_object(CSharedObjectBase*, int&, wchar_t*&) {}
ENTRY void Scoping_delete(CSharedObjectBase*, int&, wchar_t*&) {}
ENTRY CSharedObjectBase* Operator_new(char const*, int&, wchar_t*&) { return &object; }
ENTRY void Operator_delete(CSharedObjectBase*, int&, wchar_t*&) {}
ENTRY KelVector* KelVector_new(int&, wchar_t*&) { return &vector; }
ENTRY void KelVector_delete(KelVector*, int&, wchar_t*&) {}

// One entry point per dispatch form.
ENTRY unsigned long DataProcessing_ProcessId(int&, wchar_t*&) { return 1; }
ENTRY void DataProcessing_release_server(CSharedObjectBase*, int&, wchar_t*&) {}
ENTRY void DataProcessing_deleteString(char const*, int&, wchar_t*&) {}
ENTRY void* DataProcessing_logging_get_logger(CSharedObjectBase*, int&, wchar_t*&) { return &object; }
ENTRY int Collection_GetNumObjForLabelSpace(CSharedObjectBase*, CSharedObjectBase*, int&, wchar_t*&) { return 1; }

// Fast access.
ENTRY CField* const Field_fast_access_ptr(CSharedObjectBase const*, int&, wchar_t*&) { return &field; }
ENTRY double* const Field_GetData(CField* f, int& n, int&, wchar_t*&) {
    n = 6;
    return f->values;
}
ENTRY double* const CSField_GetData(CSharedObjectBase* o, int& n, int&, wchar_t*&) {
    n = 6;
    return o->values;
}

// What moving a handle into "common" needs: serializing and deserializing.
ENTRY CSharedObjectBase* DataProcessing_serialize(CSharedObjectBase*, int&, wchar_t*&) { return &object; }
ENTRY char const* SerializationStream_getOutputString(CSharedObjectBase*, unsigned long* length, int&, wchar_t*&) {
    *length = 1;
    return serialized;
}
// The in-process type only: nothing calls the remote form of this name here.
ENTRY CSharedObjectBase* DataProcessing_deserialize(char const*, unsigned long, int&, wchar_t*&) { return &object; }
