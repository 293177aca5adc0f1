// The core functions with steps of their own: arrays of handles handed out and
// taken back, collections built from arrays of handles, the two functions that
// always run on "remote", null out-pointers and the vector functions. Against
// the recording stand-ins where the exact call matters, the working ones where
// real objects must survive the trip.
#include "KELClientAPI/any.h"
#include "KELClientAPI/client.h"
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/fbs.h"
#include "KELClientAPI/keldatatree.h"
#include "KELClientAPI/kelvector.h"
#include "KELClientAPI/labelspace.h"
#include "KELClientAPI/serializationstream.h"
#include "always_remote.h"
#include "working.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using test::invalidApi;
using test::Pair;
using test::Recording;
using test::remoteHandle;
using test::row;
using test::word;

namespace {

// The recording stand-ins: only the registry needs restoring.
class CoreFunctions : public ::testing::Test {
protected:
    test::RegistryGuard guard;

    // The handle made here is used as a plain handle on "common"; its error pair is a local and is
    // not checked, so the callers rely on "common" being loaded before this call.
    static KelObject* commonHandle() {
        Pair p;
        return LabelSpace_new(&p.size, &p.error);
    }
};

// The working stand-ins, which count what the library got wrong.
class CoreFunctionsOnWorking : public test::WorkingFixture {
protected:
    // Tests pass this pair to every call expected to succeed, and TearDown checks it once after
    // the test body; a refusal the test expects must go into a pair of its own.
    Pair p;  // shared by the calls that must all succeed

    // Every test here starts with the working "common" loaded; tests that also need "remote" load
    // it themselves in their body.
    void SetUp() override { load(commonLib, "common"); }
    void TearDown() override {
        expectOk(p, "calls");
        expectAllClean();
    }
    // The handles are deleted through the shared pair, so a failed delete also fails the test in
    // TearDown; null entries and handles wrapping a null object are passed on as well.
    void release(std::initializer_list<KelObject*> handles) {
        for (KelObject* h : handles) DataProcessing_delete_shared_object(h, &p.size, &p.error);
    }
    // "<length>:<text>" for each object, an empty text for a null one.
    std::string textOf(std::initializer_list<KelObject*> handles) {
        // Serializing an object to "abc" adds "3:abc" and a null handle adds "0:", so {any,
        // nullptr, space} gives three length-prefixed pieces, which is the input the
        // deserializeMany tests feed back in.
        std::string many;
        for (KelObject* h : handles) {
            std::string text;
            if (h) {
                // The text is copied by its length, not up to a terminator, and only then is the
                // stream released, so the copy does not depend on the stream.
                KelObject* stream = DataProcessing_serialize(h, &p.size, &p.error);
                unsigned long length = 0;
                const char* t = SerializationStream_getOutputString(stream, &length, &p.size, &p.error);
                text.assign(t, length);
                release({stream});
            }
            many += std::to_string(text.size()) + ":" + text;
        }
        return many;
    }
};

using NewWithData = KelObject* (*)(KelObject**, int, char const**, int, int**, int*, wchar_t**);
// The name picks the entry point's row and is also the function name the refusal texts must end
// with.
struct WithDataCase {
    const char* name;
    NewWithData fn;
};
// All five constructors share one signature, so one loop checks each of them with the same
// arguments.
const WithDataCase kWithData[] = {
    {"Collection_OfScopingNewWithData", Collection_OfScopingNewWithData},
    {"Collection_OfFieldNewWithData", Collection_OfFieldNewWithData},
    {"Collection_OfMeshNewWithData", Collection_OfMeshNewWithData},
    {"Collection_OfCustomTypeFieldNewWithData", Collection_OfCustomTypeFieldNewWithData},
    {"Collection_OfAnyNewWithData", Collection_OfAnyNewWithData},
};

}  // namespace

// ---------------------------------------------------------------- arrays of handles

TEST_F(CoreFunctionsOnWorking, DeserializeManyGivesHandlesOnCommonAndTheArrayBackOnce) {
    // An Int of 5 and a label space with time 1 give values that can be read back after the round
    // trip, at 825 and 826.
    KelObject* any = Any_newFrom_Int(5, &p.size, &p.error);
    KelObject* space = LabelSpace_new(&p.size, &p.error);
    LabelSpace_AddData(space, "time", 1, &p.size, &p.error);
    std::string many = textOf({any, nullptr, space});

    // The 99 is overwritten by the call, so the check below proves the count came from the call.
    unsigned long count = 99;
    KelObject** handles = DataProcessing_deserializeMany(many.data(), many.size(), &count, &p.size, &p.error);
    ASSERT_NE(handles, nullptr) << test::narrow(p.text());
    ASSERT_EQ(count, 3u);
    // The handles are copied out first because the array is freed below while the handles must
    // stay usable.
    KelObject* h[] = {handles[0], handles[1], handles[2]};
    for (KelObject* x : h) EXPECT_EQ(x->api, kel::findApi("common"));
    EXPECT_EQ(h[1]->impl, nullptr) << "a null object gets a handle too";
    EXPECT_EQ(counter(commonLib, "working_arrays_out"), 0) << "the implementation's array was not given back";

    // The size starts at 5 so the check below proves the free function cleared it rather than
    // leaving it as it was.
    Pair q;
    q.size = 5;
    DataProcessing_delete_shared_object_array(handles, count, &q.size, &q.error);
    EXPECT_EQ(q.size, 0);
    EXPECT_EQ(Any_getAs_Int(h[0], &p.size, &p.error), 5);
    EXPECT_EQ(LabelSpace_At(h[2], "time", &p.size, &p.error), 1);

    // Without a count pointer the array comes all the same.
    KelObject** again = DataProcessing_deserializeMany(many.data(), many.size(), nullptr, &p.size, &p.error);
    ASSERT_NE(again, nullptr);
    KelObject* g[] = {again[0], again[1], again[2]};
    // The literal 3 matches the count of the first call; no count pointer was given this time.
    DataProcessing_delete_shared_object_array(again, 3, &p.size, &p.error);
    EXPECT_EQ(Any_getAs_Int(g[0], &p.size, &p.error), 5);
    // Every handle is deleted here, both the originals and each copy, the null-object handle h[1]
    // included.
    release({any, space, h[0], h[1], h[2], g[0], g[1], g[2]});
}

TEST_F(CoreFunctions, DeserializeManyHandsTheImplementationsArrayBackAsItCame) {
    Recording common("standin_common", "common");
    const int entry = row("DataProcessing_deserializeMany");
    const int giveBack = row("DataProcessing_delete_shared_object_array");
    KelObject* a = commonHandle();
    // The recording entry point returns this stack array as its result, so the library should wrap
    // both entries and give this same array back with its count of 2.
    CSharedObjectBase* objects[] = {a->impl, nullptr};
    common.returns(entry, word(objects));
    unsigned long count = 2;  // the recording entry point leaves the count as it is
    Pair p;
    KelObject** handles = DataProcessing_deserializeMany("t", 1, &count, &p.size, &p.error);
    ASSERT_NE(handles, nullptr);
    EXPECT_EQ(handles[0]->impl, a->impl);
    EXPECT_EQ(handles[1]->impl, nullptr);
    EXPECT_EQ(handles[1]->api, common.api());
    ASSERT_EQ(common.count(giveBack), 1);
    EXPECT_EQ(common.arg(common.lastCall(giveBack), 0), word(objects));
    EXPECT_EQ(common.arg(common.lastCall(giveBack), 1), 2u);
    delete handles[0];  // not released: the recording objects are the test's
    delete handles[1];
    // Only the array is freed here; the two handles in it were deleted just above.
    DataProcessing_delete_shared_object_array(handles, 2, &p.size, &p.error);

    // A null array gives null, and still goes back; a null count pointer binds a local.
    common.reset();
    // With a result of 0 the entry point hands back a null array.
    common.returns(entry, 0);
    EXPECT_EQ(DataProcessing_deserializeMany("t", 1, nullptr, &p.size, &p.error), nullptr);
    // Argument 2 of the entry point is the count pointer, which must not be null even though the
    // caller passed none.
    EXPECT_NE(common.arg(common.lastCall(entry), 2), 0u);
    ASSERT_EQ(common.count(giveBack), 1);
    // The give-back then sees a null array and a count of 0.
    EXPECT_EQ(common.arg(common.lastCall(giveBack), 0), 0u);
    EXPECT_EQ(common.arg(common.lastCall(giveBack), 1), 0u);
    test::drop(a);
}

// Nothing is loaded here: the guard has left the registry empty.
TEST_F(CoreFunctions, ArrayFunctionsWithoutCommon) {
    Pair p;
    unsigned long count = 7;
    EXPECT_EQ(DataProcessing_deserializeMany("t", 1, &count, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), invalidApi("DataProcessing_deserializeMany"));
    EXPECT_EQ(p.size, static_cast<int>(p.text().size() + 1));
    // A refused call leaves the caller's count untouched at 7.
    EXPECT_EQ(count, 7u);

    // Freeing an array of handles needs no implementation at all.
    Pair q;
    q.size = 5;
    // A null array with a nonzero count is still accepted, and the pair is cleared.
    DataProcessing_delete_shared_object_array(nullptr, 3, &q.size, &q.error);
    EXPECT_EQ(q.size, 0);
    q.size = 5;
    // A heap array of two null handles is freed with no implementation loaded, and the pair still
    // ends at 0.
    DataProcessing_delete_shared_object_array(
        new KelObject* [2] {}, 2, &q.size, &q.error);
    EXPECT_EQ(q.size, 0);

    // "remote" is no substitute for "common".
    Recording remote("standin_remote", "remote");
    // Even with "remote" loaded the function is refused, and "remote" records no call.
    Pair r;
    EXPECT_EQ(DataProcessing_deserializeMany("t", 1, &count, &r.size, &r.error), nullptr);
    EXPECT_EQ(r.text(), invalidApi("DataProcessing_deserializeMany"));
    EXPECT_EQ(remote.calls(), 0);
}

// ---------------------------------------------------------------- collections made from handles

TEST_F(CoreFunctions, WithDataConstructorsPassTheirArgumentsOn) {
    Recording common("standin_common", "common");
    const char* labels[] = {"time"};
    int one[] = {1};
    // Both rows of values point at the same single int; the entry point only sees the array's
    // address.
    int* values[] = {one, one};
    for (const auto& c : kWithData) {
        SCOPED_TRACE(c.name);
        common.reset();
        KelObject* a = commonHandle();
        // The null entry checks that a null handle can sit in the array alongside a real one.
        KelObject* objects[] = {a, nullptr};
        void* collection = common.newObject();
        common.returns(row(c.name), word(collection));
        Pair p;
        KelObject* made = c.fn(objects, 2, labels, 1, values, &p.size, &p.error);
        int call = common.lastCall(row(c.name));
        EXPECT_GE(call, 0);
        // Argument 0 is an array the library built from the handles' objects, so it is neither
        // null nor the caller's handle array.
        EXPECT_NE(common.arg(call, 0), 0u);
        EXPECT_NE(common.arg(call, 0), word(objects)) << "the entry point takes objects, not handles";
        EXPECT_EQ(common.arg(call, 1), 2u);
        EXPECT_EQ(common.arg(call, 2), word(labels));
        EXPECT_EQ(common.arg(call, 3), 1u);
        EXPECT_EQ(common.arg(call, 4), word(values));
        EXPECT_NE(made, nullptr);
        if (made) {
            EXPECT_EQ(made->api, common.api());
            EXPECT_EQ(made->impl, collection) << "the handle wraps the collection the entry point returned";
        }

        // No objects: a null array.
        KelObject* empty = c.fn(nullptr, 0, nullptr, 0, nullptr, &p.size, &p.error);
        EXPECT_EQ(common.arg(common.lastCall(row(c.name)), 0), 0u);
        EXPECT_EQ(common.arg(common.lastCall(row(c.name)), 1), 0u);

        // A count the array cannot have is refused before anything is called.
        common.reset();
        const std::wstring refused =
            L"Invalid argument when calling function " + std::wstring(c.name, c.name + std::strlen(c.name));
        // A negative count and a null array with a count of 1 are both refused with the same text.
        for (auto [array, n] : {std::pair<KelObject**, int>{objects, -1}, {nullptr, 1}}) {
            Pair q;
            EXPECT_EQ(c.fn(array, n, labels, 1, values, &q.size, &q.error), nullptr);
            EXPECT_EQ(q.text(), refused);
            EXPECT_EQ(q.size, static_cast<int>(refused.size() + 1));
        }
        EXPECT_EQ(common.calls(), 0);
        // The result handles are dropped too; each wraps a recording object the test owns.
        for (KelObject* x : {a, made, empty}) test::drop(x);
    }
}

TEST_F(CoreFunctions, WithDataConstructorsWithoutCommon) {
    Recording remote("standin_remote", "remote");
    // This handle exists only on "remote", which leaves "common" absent for the constructors.
    KelObject* h = remoteHandle();
    KelObject* objects[] = {h};
    // The reset clears the calls made while making the handle, so 956 counts only the
    // constructors' calls.
    remote.reset();
    for (const auto& c : kWithData) {
        Pair p;
        // The implementation is looked for before the arguments.
        EXPECT_EQ(c.fn(objects, -1, nullptr, 0, nullptr, &p.size, &p.error), nullptr);
        EXPECT_EQ(p.text(), invalidApi(c.name));
    }
    EXPECT_EQ(remote.calls(), 0);
    test::drop(h);
}

// A moved handle gives its in-process copy: "common" would refuse the remote object.
TEST_F(CoreFunctionsOnWorking, WithDataTakesTheObjectsOfTheHandles) {
    load(remoteLib, "remote");
    KelObject* client = newClient();
    KelObject* moved = Any_newFrom_Int_on_client(client, 7, &p.size, &p.error);
    // After the move the handle holds an in-process copy, which is the object the collection must
    // take.
    ASSERT_TRUE(moved->moveLocally(&p.size, &p.error)) << test::narrow(p.text());
    KelObject* local = Any_newFrom_Int(8, &p.size, &p.error);
    KelObject* objects[] = {moved, nullptr, local};
    const char* labels[] = {"time"};
    // values[i] gives the i-th entry a "time" label of 1, 2 and 3, so a query for time 2 matches
    // only the second, null entry and counts 1.
    int t[] = {1, 2, 3};
    int* values[] = {&t[0], &t[1], &t[2]};
    KelObject* collection = Collection_OfAnyNewWithData(objects, 3, labels, 1, values, &p.size, &p.error);
    ASSERT_NE(collection, nullptr) << test::narrow(p.text());
    EXPECT_EQ(Collection_GetSize(collection, &p.size, &p.error), 3);

    KelObject* first = Collection_GetObjByIndex(collection, 0, &p.size, &p.error);
    // The null entry stays null inside the collection.
    EXPECT_EQ(Collection_GetObjByIndex(collection, 1, &p.size, &p.error), nullptr);
    KelObject* third = Collection_GetObjByIndex(collection, 2, &p.size, &p.error);
    EXPECT_EQ(Any_getAs_Int(first, &p.size, &p.error), 7);
    EXPECT_EQ(Any_getAs_Int(third, &p.size, &p.error), 8);
    KelObject* second = LabelSpace_new(&p.size, &p.error);
    LabelSpace_AddData(second, "time", 2, &p.size, &p.error);
    EXPECT_EQ(Collection_GetNumObjForLabelSpace(collection, second, &p.size, &p.error), 1);
    // The moved handle and the client are released last, after the objects made from them.
    release({first, third, second, collection, local, moved, client});
}

// ---------------------------------------------------------------- null out-pointers

TEST_F(CoreFunctionsOnWorking, NullCountPointerStillReachesTheEntryPoint) {
    KelObject* ints = Collection_OfIntNew(&p.size, &p.error);
    Collection_AddIntEntry(ints, 3, &p.size, &p.error);
    int count = 0;
    int* data = Collection_GetDataAsInt(ints, &count, &p.size, &p.error);
    ASSERT_NE(data, nullptr);
    // Passing no count pointer still reaches the entry point, which returns the same data pointer.
    EXPECT_EQ(Collection_GetDataAsInt(ints, nullptr, &p.size, &p.error), data);
    KelObject* doubles = Collection_OfDoubleNew(&p.size, &p.error);
    Collection_AddDoubleEntry(doubles, 0.5, &p.size, &p.error);
    double* reals = Collection_GetDataAsDouble(doubles, nullptr, &p.size, &p.error);
    ASSERT_NE(reals, nullptr);
    EXPECT_EQ(reals[0], 0.5);
    release({ints, doubles});
}

// ---------------------------------------------------------------- always on "remote"

TEST_F(CoreFunctionsOnWorking, AlwaysRemoteFunctionsRefuseHandlesOfTwoImplementations) {
    load(remoteLib, "remote");
    KelObject* client = newClient();
    // The context is made on "common" while the client lives on "remote", so the two handles do
    // not meet on "remote".
    KelObject* local = KelDataTree_new(&p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    for (const auto& c : test::kAlwaysRemoteFunctions) {
        SCOPED_TRACE(c.name);
        Pair q;
        EXPECT_TRUE(c.refused(client, local, q));
        EXPECT_EQ(q.text(), c.refusal());
        EXPECT_EQ(q.size, static_cast<int>(c.refusal().size() + 1));
        // A refusal must not move either handle as a side effect.
        EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(client));
        EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(local));
    }
    // The client still works on "remote", and handles that meet there reach the entry points.
    const char* address = Client_get_full_address(client, &p.size, &p.error);
    ASSERT_NE(address, nullptr);
    EXPECT_STREQ(address, "127.0.0.1:50052");
    // Made on the client, this context lives on "remote", so the pair meets there and each call
    // goes through.
    KelObject* context = KelDataTree_new_on_client(client, &p.size, &p.error);
    EXPECT_EQ(dataProcessing_applyContext_v2_on_client(client, context, &p.size, &p.error), 1);
    KelObject* ref = FbsRef_newWithFbsClient_on_client(client, context, nullptr, &p.size, &p.error);
    ASSERT_NE(ref, nullptr);
    // The new ref is placed on "remote", where both of its handles live.
    EXPECT_EQ(ref->api, kel::findApi("remote"));
    release({ref, context, local, client});
}

// Two handles made by "remote", one of them moved: the remote entry point gets
// the objects as "remote" made them, and nothing more moves.
TEST_F(CoreFunctions, AlwaysRemoteFunctionsServeHandlesMadeByRemote) {
    Recording remote("standin_remote", "remote");
    Recording common("standin_common", "common");
    KelObject* client = remoteHandle();
    KelObject* context = remoteHandle();
    Pair p;
    // Only the context is moved; the client keeps its remote object.
    ASSERT_TRUE(context->moveLocally(&p.size, &p.error));
    // The reset drops the calls made while building the handles, so lastCall finds only the call
    // below.
    remote.reset();
    // 4242 is the value the remote entry point is told to return; the check below shows it is
    // passed through unchanged.
    remote.returns(row("dataProcessing_applyContext_v2", true), 4242);
    EXPECT_EQ(dataProcessing_applyContext_v2_on_client(client, context, &p.size, &p.error), 4242);
    EXPECT_EQ(p.size, 0);
    const int call = remote.lastCall(row("dataProcessing_applyContext_v2", true));
    ASSERT_GE(call, 0);
    // The entry point receives each handle's impl pointer, and the moved context still gives its
    // remote object.
    EXPECT_EQ(remote.arg(call, 0), word(client->impl));
    EXPECT_EQ(remote.arg(call, 1), word(context->impl));
    EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(client));
    test::drop(client);
    test::drop(context);
}

// A refused label-space query still gives its (null) array back.
TEST_F(CoreFunctions, RefusedLabelSpaceQueryGivesTheNullArrayBack) {
    Recording common("standin_common", "common");
    unsigned long count = 0;
    Pair p;
    // Both handles are null, so the query is refused before any entry point of its own is called.
    EXPECT_EQ(Collection_GetObjsForLabelSpace(nullptr, nullptr, &count, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"Invalid KEL object when calling function Collection_GetObjsForLabelSpace");
    // The only call on "common" is the give-back of the array, with a null array as argument 0.
    EXPECT_EQ(common.rowsCalled(), (std::vector<int>{row("DataProcessing_delete_shared_object_array")}));
    EXPECT_EQ(common.arg(0, 0), 0u);
}

// ---------------------------------------------------------------- vectors

TEST_F(CoreFunctions, ExtractSubPassesTheSubVectorWithoutReconcilingIt) {
    Recording common("standin_common", "common");
    Recording remote("standin_remote", "remote");
    Pair p;
    KelObject* remoteObject = remoteHandle();
    SharedKelVector* v = KelVector_new(&p.size, &p.error);
    // The object handle chooses "remote", so this vector belongs to "remote" while v belongs to
    // "common".
    SharedKelVector* w = KelVector_new_for_object(remoteObject, &p.size, &p.error);
    ASSERT_EQ(v->api, common.api());
    ASSERT_EQ(w->api, remote.api());
    int ints[3] = {};
    double reals[3] = {};
    char chars[3] = {};
    int* intOut = nullptr;
    double* realOut = nullptr;
    char* charOut = nullptr;
    struct Case {
        int row;
        void* data;
        void* out;
        std::function<void(SharedKelVector*)> call;
    };
    const Case cases[] = {
        {row("KelVector_int_extract_sub"), ints, &intOut,
         [&](SharedKelVector* sub) { KelVector_int_extract_sub(v, ints, 3, sub, 1, 2, &intOut, &p.size, &p.error); }},
        {row("KelVector_double_extract_sub"), reals, &realOut,
         [&](SharedKelVector* sub) {
             KelVector_double_extract_sub(v, reals, 3, sub, 1, 2, &realOut, &p.size, &p.error);
         }},
        {row("KelVector_char_extract_sub"), chars, &charOut,
         [&](SharedKelVector* sub) {
             KelVector_char_extract_sub(v, chars, 3, sub, 1, 2, &charOut, &p.size, &p.error);
         }},
    };
    for (const auto& c : cases) {
        // Each function is called once with the remote vector as sub and once with a null sub.
        for (SharedKelVector* sub : {w, static_cast<SharedKelVector*>(nullptr)}) {
            c.call(sub);
            int call = common.lastCall(c.row);
            EXPECT_GE(call, 0);
            // Arguments reach "common" in order: vector, data, length 3, sub, 1, 2, out pointer.
            EXPECT_EQ(common.arg(call, 0), word(v->vector));
            EXPECT_EQ(common.arg(call, 1), word(c.data));
            EXPECT_EQ(common.arg(call, 2), 3u);
            // The remote vector is passed as its raw vector even though it belongs to "remote"; a
            // null sub gives 0.
            EXPECT_EQ(common.arg(call, 3), sub ? word(w->vector) : 0u);
            EXPECT_EQ(common.arg(call, 4), 1u);
            EXPECT_EQ(common.arg(call, 5), 2u);
            EXPECT_EQ(common.arg(call, 6), word(c.out));
            // The call stays on v's implementation; "remote" never sees the row.
            EXPECT_EQ(remote.count(c.row), 0);
        }
    }
    KelVector_delete(v, &p.size, &p.error);
    KelVector_delete(w, &p.size, &p.error);
    // Both deletes go through the same pair, so a size of 0 shows neither of them failed.
    EXPECT_EQ(p.size, 0);
    test::drop(remoteObject);
}

TEST_F(CoreFunctions, StringFreeFunctionsReachTheirOwnEntryPoints) {
    Recording common("standin_common", "common");
    Pair p;
    SharedKelVector* v = KelVector_new(&p.size, &p.error);
    char** strings = nullptr;
    unsigned long* lengths = nullptr;
    int count = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
        bool withSize;
    };
    const Case cases[] = {
        {"KelVector_char_ptr_free", [&] { KelVector_char_ptr_free(v, &strings, &count, true, &p.size, &p.error); },
         false},
        {"KelVector_char_ptr_free_for_next_usage",
         [&] { KelVector_char_ptr_free_for_next_usage(v, &strings, &count, true, &p.size, &p.error); }, false},
        {"KelVector_char_ptr_free_with_size",
         [&] { KelVector_char_ptr_free_with_size(v, &strings, &lengths, &count, true, &p.size, &p.error); }, true},
        {"KelVector_char_ptr_free_for_next_usage_with_size",
         [&] {
             KelVector_char_ptr_free_for_next_usage_with_size(v, &strings, &lengths, &count, true, &p.size, &p.error);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common.reset();
        c.call();
        // Each free function calls exactly one row, its own, and nothing else.
        EXPECT_EQ(common.rowsCalled(), std::vector<int>{row(c.name)});
        EXPECT_EQ(common.arg(0, 0), word(v->vector));
        EXPECT_EQ(common.arg(0, 1), word(&strings));
        // Arguments after the strings shift by one in the sized forms: without size the count is
        // argument 2 and the flag 3; with size, lengths is 2, count 3 and the flag 4.
        int next = 2;
        if (c.withSize) {
            EXPECT_EQ(common.arg(0, next++), word(&lengths));
        }
        EXPECT_EQ(common.arg(0, next++), word(&count));
        // The flag true arrives as the word 1.
        EXPECT_EQ(common.arg(0, next), 1u);
    }
    KelVector_delete(v, &p.size, &p.error);
}
