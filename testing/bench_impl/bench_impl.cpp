// A minimal in-process implementation for benchmarks: entry points that do as
// little as possible, so the benchmarks measure the dispatch around them.
#define ENTRY extern "C" __attribute__((visibility("default")))

struct CSharedObjectBase {
    double values[6];
};
struct CField {
    double values[6];
};

namespace {
CSharedObjectBase object{{1, 2, 3, 4, 5, 6}};
CField field{{1, 2, 3, 4, 5, 6}};
char typeName[] = "field";
}  // namespace

ENTRY char* Any_WrappedTypeString(CSharedObjectBase*, int&, wchar_t*&) { return typeName; }
ENTRY CSharedObjectBase* Any_getAs_Field(CSharedObjectBase*, int&, wchar_t*&) { return &object; }
ENTRY void DataProcessing_delete_shared_object(CSharedObjectBase*, int&, wchar_t*&) {}
ENTRY CField* const Field_fast_access_ptr(CSharedObjectBase const*, int&, wchar_t*&) { return &field; }
ENTRY double* const Field_GetData(CField* f, int& n, int&, wchar_t*&) {
    n = 6;
    return f->values;
}
ENTRY double* const CSField_GetData(CSharedObjectBase* o, int& n, int&, wchar_t*&) {
    n = 6;
    return o->values;
}
