// The dispatch forms: which implementation and entry point a function reaches,
// what it passes, what it hands back, and how it reports a missing one.
#include "KELClientAPI/any.h"
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/externaldata.h"
#include "KELClientAPI/femodel.h"
#include "KELClientAPI/field.h"
#include "KELClientAPI/kelerror.h"
#include "KELClientAPI/kelvector.h"
#include "KELClientAPI/labelspace.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/scoping.h"
#include "KELClientAPI/unit.h"
#include "KELClientAPI/workflow.h"
#include "standin.h"

#include <functional>

using test::invalidApi;
using test::Pair;
using test::Recording;
using test::remoteHandle;
using test::row;
using test::word;

namespace {

// Every test here uses this fixture, so each one gets its own RegistryGuard, built before the test
// body runs and destroyed after it.
class DispatchForms : public ::testing::Test {
protected:
    test::RegistryGuard guard;
};

}  // namespace

// No Recording is created here, so every call must take its missing-implementation path. The cases
// cover returns of pointers, doubles, ints and void, so each return form's failure value is
// checked.
TEST_F(DispatchForms, NothingLoadedReportsTheFunctionsOwnName) {
    struct Case {
        const char* name;
        std::function<bool(int*, wchar_t**)> call;  // true when the failure value came back
    } cases[] = {
        {"Any_WrappedTypeString", [](int* s, wchar_t** e) { return Any_WrappedTypeString(nullptr, s, e) == nullptr; }},
        {"Field_new", [](int* s, wchar_t** e) { return Field_new(1, 2, "Nodal", s, e) == nullptr; }},
        {"Operator_new_on_client",
         [](int* s, wchar_t** e) { return Operator_new_on_client("U", nullptr, s, e) == nullptr; }},
        {"Unit_GetConversionFactor",
         [](int* s, wchar_t** e) { return Unit_GetConversionFactor("m", "mm", s, e) == 0.0; }},
        {"KelVector_new", [](int* s, wchar_t** e) { return KelVector_new(s, e) == nullptr; }},
        {"Collection_GetDataAsInt",
         [](int* s, wchar_t** e) {
             // Only the address of n matters. The check looks at the returned pointer and at the
             // error pair.
             int n;
             return Collection_GetDataAsInt(nullptr, &n, s, e) == nullptr;
         }},
        {"Unit_GetHomogeneity_for_object",
         [](int* s, wchar_t** e) {
             // The buffer is only an output argument. This int-returning form must give 0 on
             // failure.
             char b[8];
             return Unit_GetHomogeneity_for_object(nullptr, b, "m", s, e) == 0;
         }},
        {"DataProcessing_get_client",
         [](int* s, wchar_t** e) { return DataProcessing_get_client(nullptr, s, e) == nullptr; }},
        {"Collection_GetObj", [](int* s, wchar_t** e) { return Collection_GetObj(nullptr, nullptr, s, e) == nullptr; }},
        {"Operator_connect_Field",
         [](int* s, wchar_t** e) {
             // A void form has no return value to compare, so the lambda returns true. Only the
             // text and size checks in the loop test it.
             Operator_connect_Field(nullptr, 1, nullptr, s, e);
             return true;
         }},
        {"CSField_GetData",
         [](int* s, wchar_t** e) {
             int n;
             return CSField_GetData(nullptr, &n, s, e) == nullptr;
         }},
        {"Scoping_GetSize", [](int* s, wchar_t** e) { return Scoping_GetSize(nullptr, s, e) == 0; }},
        {"DataProcessing_delete_shared_object",
         [](int* s, wchar_t** e) {
             DataProcessing_delete_shared_object(nullptr, s, e);
             return true;
         }},
    };
    // Each case starts with a fresh Pair, so text written by the previous case cannot satisfy the
    // checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        EXPECT_TRUE(c.call(&p.size, &p.error));
        // invalidApi builds the expected message from the exported name. A form must report its
        // own name even when it forwards to a differently named row:
        // Unit_GetHomogeneity_for_object reaches row Unit_GetHomogeneity.
        EXPECT_EQ(p.text(), invalidApi(c.name));
        // The size counts the characters plus the terminator: a 20-character message gives 21.
        EXPECT_EQ(p.size, static_cast<int>(p.text().size() + 1));
    }
    // The silent form and the parse functions write nothing.
    EXPECT_EQ(KelError_code(nullptr), 0);
    // These forms take no error pair, so only their return values can show the failure: null, or 0
    // from KelError_code.
    EXPECT_EQ(ExternalData_wrap(nullptr, nullptr), nullptr);
    EXPECT_EQ(DataProcessing_parse_error(3, nullptr), nullptr);
    EXPECT_EQ(DataProcessing_parse_error_to_str_for_object(nullptr, 3, nullptr), nullptr);
}

// Both "common" and "remote" are loaded here. Later checks compare each handle's api with the
// implementation that should have made it.
TEST_F(DispatchForms, ScopeFormsCallTheirImplementationAndWrapResults) {
    Recording common("standin_common", "common");
    Recording remote("standin_remote", "remote");
    Pair p;

    // newObject gives a distinct object, and returns() makes the Field_new row hand it back. That
    // way the handle's impl can be checked against it.
    void* made = common.newObject();
    common.returns(row("Field_new"), word(made));
    KelObject* field = Field_new(3, 2, "Nodal", &p.size, &p.error);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->api, common.api());
    EXPECT_EQ(field->impl, made) << "the handle wraps the object the entry point returned";
    // lastCall gives the index of the newest call of that row. arg(call, i) reads its i-th
    // argument as an integer, here the 3 and 2 passed in.
    int call = common.lastCall(row("Field_new"));
    EXPECT_EQ(common.arg(call, 0), 3u);
    EXPECT_EQ(common.arg(call, 1), 2u);

    // All five constructors run when the array is initialised, before the loop. Each handle's
    // dynamic class must match its family: Operator for operators, Workflow for workflows, neither
    // for Any.
    struct Class {
        const char* what;
        KelObject* handle;
        bool isOperator, isWorkflow;
    } classes[] = {
        {"Operator_new", Operator_new("U", &p.size, &p.error), true, false},
        {"WorkFlow_new", WorkFlow_new(&p.size, &p.error), false, true},
        {"Operator_new_on_client", Operator_new_on_client("U", nullptr, &p.size, &p.error), true, false},
        {"WorkFlow_new_on_client", WorkFlow_new_on_client(nullptr, &p.size, &p.error), false, true},
        {"Any_newFrom_Int_on_client", Any_newFrom_Int_on_client(nullptr, 1, &p.size, &p.error), false, false},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.handle, nullptr);
        // The continue keeps dynamic_cast and drop away from a null handle once the failed
        // expectation has been recorded.
        if (!c.handle) continue;
        EXPECT_EQ(dynamic_cast<Operator*>(c.handle) != nullptr, c.isOperator);
        EXPECT_EQ(dynamic_cast<Workflow*>(c.handle) != nullptr, c.isWorkflow);
        test::drop(c.handle);
    }

    // The remote row of a doubled name, with the client second.
    KelObject* client = remoteHandle();
    // With a non-null client, the on_client form uses the remote row of Operator_new. It passes
    // the client's object as argument 1, after the operator name, and binds the result to remote.
    KelObject* op = Operator_new_on_client("U", client, &p.size, &p.error);
    call = remote.lastCall(row("Operator_new", /*remote*/ true));
    ASSERT_GE(call, 0);
    EXPECT_EQ(remote.arg(call, 1), word(client->impl));
    EXPECT_EQ(op->api, remote.api());

    // The vector handle is bound to common. It is deleted here, so it is not in the final drop
    // list.
    SharedKelVector* v = KelVector_new(&p.size, &p.error);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->api, common.api());
    KelVector_delete(v, &p.size, &p.error);

    // A plain result (here an object pointer not wrapped into a handle) passes through as it is.
    int model = 0;
    // The address of model stands for the returned object. FEModel_new must give back the same
    // value unchanged and write no error.
    common.returns(row("FEModel_new"), word(&model));
    EXPECT_EQ(word(FEModel_new(&p.size, &p.error)), word(&model));
    EXPECT_EQ(p.size, 0);
    // Only field, client and op remain; each is released once.
    for (KelObject* h : {field, client, op}) test::drop(h);
}

// Without "common", the first entry of the registry's map serves the F forms
// and null handles of AnyApi rows: which one that is depends on the names, not
// on the order they were loaded in.
TEST_F(DispatchForms, WithoutCommonTheRegistrysFirstEntryServes) {
    // No "common" is loaded, and the implementations are registered in a non-alphabetical order.
    // first reads the registry's first key instead of naming one, so the test holds whatever order
    // the map keeps.
    Recording remote("standin_remote", "remote");
    Recording beta("standin_alias", "beta");
    Recording alpha("standin_common_again", "alpha");
    const std::string first = kel::getApiRegistry().begin()->first;
    Pair p;
    KelObject* labels = LabelSpace_new(&p.size, &p.error);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->api, kel::findApi(first.c_str()));
    // Exactly one Recording, the one whose name matches first, sees LabelSpace_new; the others see
    // no call.
    for (Recording* r : {&remote, &beta, &alpha})
        EXPECT_EQ(r->count(row("LabelSpace_new")), r->name() == first ? 1 : 0) << r->name();
    test::drop(labels);
}

// At first only "remote" is loaded, so the fallback for a null handle depends on each function's
// scope.
TEST_F(DispatchForms, NullHandleFallsBackByScope) {
    Recording remote("standin_remote", "remote");
    Pair p;
    // AnyApi with only "remote": the first registered one, not cached; its text comes back.
    char typeName[] = "int";
    // The row returns the array's address, and the check compares pointers. The text must come
    // back as the same pointer, with size 0.
    remote.returns(row("Any_WrappedTypeString"), word(typeName));
    EXPECT_EQ(Any_WrappedTypeString(nullptr, &p.size, &p.error), typeName);
    EXPECT_EQ(p.size, 0);
    // A single call reaches remote. Its argument 0 is 0 because a null handle contributes a null
    // object.
    EXPECT_EQ(remote.rowsCalled(), std::vector<int>{row("Any_WrappedTypeString")});
    EXPECT_EQ(remote.arg(0, 0), 0u);
    // Falling back to remote does not fill the first-available cache; the checks after common is
    // loaded show it does get filled then.
    EXPECT_EQ(kel::cachedFirstAvailableApi.load(), nullptr);
    // CommonOnly without "common": reported.
    int n = 0;
    // This function is CommonOnly. With only remote loaded it reports instead of falling back.
    Collection_GetDataAsInt(nullptr, &n, &p.size, &p.error);
    EXPECT_EQ(p.text(), invalidApi("Collection_GetDataAsInt"));
    p.reset();

    // Once common is loaded, the same null-handle call goes to common, and both cached pointers
    // hold common's API.
    Recording common("standin_common", "common");
    Any_WrappedTypeString(nullptr, &p.size, &p.error);
    EXPECT_EQ(common.count(row("Any_WrappedTypeString")), 1);
    EXPECT_EQ(kel::cachedFirstAvailableApi.load(), common.api());
    EXPECT_EQ(kel::cachedCommonApi.load(), common.api());
    Collection_GetDataAsInt(nullptr, &n, &p.size, &p.error);
    int call = common.lastCall(row("Collection_GetDataAsInt"));
    ASSERT_GE(call, 0);
    EXPECT_EQ(common.arg(call, 0), 0u);
    // The null handle again gives 0 as argument 0. The caller's &n arrives unchanged as argument
    // 1.
    EXPECT_EQ(common.arg(call, 1), word(&n)) << "an out-pointer reaches the entry point as the caller's variable";
}

TEST_F(DispatchForms, HandleSelectsItsImplementationAndObject) {
    Recording common("standin_common", "common");
    Recording remote("standin_remote", "remote");
    Pair p;
    KelObject* h = remoteHandle();
    // CommonOnly function on a remote handle: remote lacks the row.
    KelObject* r = Any_unwrap_to_real_type(h, &p.size, &p.error);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(p.text(), invalidApi("Any_unwrap_to_real_type"));
    p.reset();

    // AnyApi function: remote's entry point on the handle's object; result bound to remote.
    KelObject* field = Any_getAs_Field(h, &p.size, &p.error);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(remote.arg(remote.lastCall(row("Any_getAs_Field")), 0), word(h->impl));
    EXPECT_EQ(field->api, remote.api());

    // Moved: common's entry point with the moved object, results bound to common.
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    KelObject* unwrapped = Any_unwrap_to_real_type(h, &p.size, &p.error);
    ASSERT_NE(unwrapped, nullptr);
    EXPECT_EQ(common.arg(common.lastCall(row("Any_unwrap_to_real_type")), 0), word(h->movedImpl));
    EXPECT_EQ(unwrapped->api, common.api());
    // The unwrapped handle is an ordinary common handle; no moved state is carried over to it.
    EXPECT_EQ(unwrapped->movedImpl, nullptr);
    EXPECT_EQ(unwrapped->movedApi, nullptr);

    // A handle without implementation reports even though it is not null.
    KelObject orphan(nullptr, nullptr);
    EXPECT_EQ(Any_WrappedTypeString(&orphan, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), invalidApi("Any_WrappedTypeString"));

    for (KelObject* x : {h, field, unwrapped}) test::drop(x);
}

// In the object form the handle only picks the implementation. The arguments shift down, so out
// becomes argument 0 and "m" argument 1 of the plain row.
TEST_F(DispatchForms, ObjectFormPassesOnlyTheArguments) {
    Recording common("standin_common", "common");
    Pair p;
    KelObject* h = Scoping_new(&p.size, &p.error);
    char out[16];
    Unit_GetHomogeneity_for_object(h, out, "m", &p.size, &p.error);
    int call = common.lastCall(row("Unit_GetHomogeneity"));
    ASSERT_GE(call, 0);
    EXPECT_EQ(common.arg(call, 0), word(out));
    EXPECT_STREQ(reinterpret_cast<const char*>(common.arg(call, 1)), "m");
    // A null handle in this object form still gives a handle on common.
    KelObject* ls = LabelSpace_new_for_object(nullptr, &p.size, &p.error);
    ASSERT_NE(ls, nullptr);
    EXPECT_EQ(ls->api, common.api());
    int values[1];
    // This form has no error pair; values reaches the row as argument 0.
    DataProcessing_free_ints_for_object(h, values);
    EXPECT_EQ(common.arg(common.lastCall(row("DataProcessing_free_ints")), 0), word(values));
    test::drop(h);
    test::drop(ls);
}

TEST_F(DispatchForms, DeleteFormDestroysTheHandleOnlyWhenItCalled) {
    Recording remote("standin_remote", "remote");
    Recording common("standin_common", "common");
    Pair p;
    const int kDelete = row("DataProcessing_delete_shared_object");
    // The handle still names its object: the next call passes it on.
    auto expectUsable = [&](KelObject* h, void* object) {
        remote.reset();
        Pair q;
        Any_WrappedTypeString(h, &q.size, &q.error);
        EXPECT_EQ(q.size, 0);
        ASSERT_EQ(remote.rowsCalled(), std::vector<int>{row("Any_WrappedTypeString")});
        EXPECT_EQ(remote.arg(0, 0), word(object));
    };
    // Scoping_delete is CommonOnly: a remote handle is reported and stays usable.
    KelObject* h = remoteHandle();
    void* remoteObject = h->impl;
    remote.reset();
    common.reset();
    // Scoping_delete is CommonOnly, so a remote handle is reported. Neither implementation records
    // a call, and h stays alive.
    Scoping_delete(h, &p.size, &p.error);
    EXPECT_EQ(p.text(), invalidApi("Scoping_delete"));
    EXPECT_EQ(remote.calls() + common.calls(), 0);
    p.reset();
    expectUsable(h, remoteObject);

    // A failure written by the entry point reaches the caller, and the handle is
    // still destroyed (ASan sees a leak otherwise) without a further release.
    KelObject* s = Scoping_new(&p.size, &p.error);
    void* scoping = s->impl;
    common.reset();
    common.fail(row("Scoping_delete"), L"busy");
    Scoping_delete(s, &p.size, &p.error);
    EXPECT_EQ(p.text(), L"busy");
    // "busy" has 4 characters, so the size is 5. s was destroyed by the call and is not dropped
    // again.
    EXPECT_EQ(p.size, 5);
    ASSERT_EQ(common.rowsCalled(), std::vector<int>{row("Scoping_delete")});
    EXPECT_EQ(common.arg(0, 0), word(scoping));
    p.reset();

    // The silent delete form: remote lacks the entry point; nothing said, handle kept.
    remote.reset();
    // ExternalData_free takes no pair, so p.size stays 0 from the reset above. No remote call is
    // made.
    ExternalData_free(h);
    EXPECT_EQ(p.size, 0);
    EXPECT_EQ(remote.calls(), 0);
    expectUsable(h, remoteObject);
    // Neither delete destroyed h, so it is released here, once.
    test::drop(h);

    // An ordinary release: the delete entry point, once, with the handle's object.
    KelObject* c = Scoping_new(&p.size, &p.error);
    void* object = c->impl;
    common.reset();
    // c is destroyed by this call and is not dropped afterwards.
    DataProcessing_delete_shared_object(c, &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    ASSERT_EQ(common.rowsCalled(), std::vector<int>{kDelete});
    EXPECT_EQ(common.arg(0, 0), word(object));
}

TEST_F(DispatchForms, EntryPointFailuresPassThroughUntouched) {
    Recording common("standin_common", "common");
    Pair p;
    // The row returns 0 without writing text, so Field_new gives null with size 0. A null result
    // alone does not count as a report.
    common.returns(row("Field_new"), 0);
    common.fail(row("Any_getAs_Field"), L"not a field");
    EXPECT_EQ(Field_new(1, 1, "Nodal", &p.size, &p.error), nullptr);
    EXPECT_EQ(p.size, 0);
    KelObject* s = Scoping_new(&p.size, &p.error);
    EXPECT_EQ(Any_getAs_Field(s, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"not a field");
    // "not a field" has 11 characters, so the size is 12, passed through as the entry point wrote
    // it.
    EXPECT_EQ(p.size, 12);
    test::drop(s);
}

TEST_F(DispatchForms, VectorHandlesAndRemainingForms) {
    Recording common("standin_common", "common");
    Recording remote("standin_remote", "remote");
    Pair p;
    SharedKelVector* v = KelVector_new(&p.size, &p.error);
    ASSERT_NE(v, nullptr);
    const int* data = nullptr;
    int n = 0;
    // The row receives the vector's own object v->vector, not the handle, plus the caller's &data.
    KelVector_int_free(v, &data, &n, true, &p.size, &p.error);
    int call = common.lastCall(row("KelVector_int_free"));
    EXPECT_EQ(common.arg(call, 0), word(v->vector));
    EXPECT_EQ(common.arg(call, 1), word(&data));

    // The duplicate gets a new vector object and is bound to the same implementation, common.
    SharedKelVector* dup = KelVector_duplicate_kel_vector(v, &p.size, &p.error);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->api, common.api());
    EXPECT_NE(dup->vector, v->vector);
    // seed comes from the null-client form. The new vector takes seed's implementation, which the
    // test expects to be remote.
    KelObject* seed = Any_newFrom_Int_on_client(nullptr, 1, &p.size, &p.error);
    SharedKelVector* rv = KelVector_new_for_object(seed, &p.size, &p.error);
    EXPECT_EQ(rv->api, remote.api());
    // The vector objects are saved before the deletes, because the handles are destroyed by them.
    const unsigned long long vectors[] = {word(v->vector), word(dup->vector), word(rv->vector)};
    common.reset();
    remote.reset();
    // Each delete goes to its vector's own implementation: two calls to common in order, then one
    // to remote.
    for (SharedKelVector* x : {v, dup, rv}) KelVector_delete(x, &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    ASSERT_EQ(common.rowsCalled(), (std::vector<int>{row("KelVector_delete"), row("KelVector_delete")}));
    EXPECT_EQ(common.arg(0, 0), vectors[0]);
    EXPECT_EQ(common.arg(1, 0), vectors[1]);
    ASSERT_EQ(remote.rowsCalled(), std::vector<int>{row("KelVector_delete")});
    EXPECT_EQ(remote.arg(0, 0), vectors[2]);

    // Remote handle forms and the silent remote initialisation with the client's object.
    remote.returns(row("Operator_get_id_for_client"), 4711);
    // A null client sends the call to remote with 0 as argument 0, and remote's 4711 comes back
    // unchanged.
    EXPECT_EQ(Operator_get_id_for_client(nullptr, &p.size, &p.error), 4711);
    EXPECT_EQ(remote.arg(remote.lastCall(row("Operator_get_id_for_client")), 0), 0u);
    // This form has no pair. It must still reach the remote row of DataProcessing_initialization
    // with seed's object.
    DataProcessing_initialization_on_client(seed);
    call = remote.lastCall(row("DataProcessing_initialization", true));
    ASSERT_GE(call, 0);
    EXPECT_EQ(remote.arg(call, 0), word(seed->impl));

    // The parse functions pass the pair they are given by value.
    wchar_t text[] = L"boom";
    // The parse forms pass the number and the text pointer through unchanged, as arguments 0 and
    // 1.
    DataProcessing_parse_error(5, text);
    call = common.lastCall(row("DataProcessing_parse_error"));
    EXPECT_EQ(common.arg(call, 0), 5u);
    EXPECT_EQ(common.arg(call, 1), word(text));
    test::drop(seed);
}
