// Fast access: native pointers of in-process objects, cached in the handle.
#include "KELClientAPI/any.h"
#include "KELClientAPI/field.h"
#include "KELClientAPI/scoping.h"
#include "standin.h"

using test::Pair;
using test::Recording;
using test::row;
using test::word;

namespace {

// The guard is a member, so it is built before each test body and destroyed after it, whether the
// test passes or fails.
class FastAccess : public ::testing::Test {
protected:
    test::RegistryGuard guard;
};

}  // namespace

// The first CSField_GetData asks the supplier Field_fast_access_ptr for the native pointer, caches
// it in the handle's field word and hands it to Field_GetData. The second call skips the supplier,
// so three calls are recorded in all.
TEST_F(FastAccess, NativePointerIsAskedOnceAndUsedAfterwards) {
    Recording common("standin_common", "common");
    Pair p;
    KelObject* field = Field_new(1, 1, "Nodal", &p.size, &p.error);
    // Clears what Field_new recorded, so the call indexes below start at 0 with the first
    // CSField_GetData.
    common.reset();
    // The supplier's pointer is kept in the handle and passed to the native
    // entry point, whose result comes back as it is.
    char nativeField = 0;
    double values[2] = {};
    common.returns(row("Field_fast_access_ptr"), word(&nativeField));
    common.returns(row("Field_GetData"), word(values));
    int n = 0;
    EXPECT_EQ(CSField_GetData(field, &n, &p.size, &p.error), values);
    EXPECT_EQ(common.rowsCalled(), (std::vector<int>{row("Field_fast_access_ptr"), row("Field_GetData")}));
    // Call 0 is the supplier, which receives the handle's object and not the handle.
    EXPECT_EQ(common.arg(0, 0), word(field->impl));
    EXPECT_EQ(field->fastAccess[test::kFastField], static_cast<void*>(&nativeField));
    EXPECT_EQ(common.arg(1, 0), word(&nativeField));
    EXPECT_EQ(common.arg(1, 1), word(&n));
    EXPECT_EQ(CSField_GetData(field, &n, &p.size, &p.error), values);
    // Index 2 because the second CSField_GetData recorded only Field_GetData: supplier,
    // Field_GetData, Field_GetData.
    EXPECT_EQ(common.arg(2, 0), word(&nativeField));
    EXPECT_EQ(common.count(row("Field_fast_access_ptr")), 1);
    EXPECT_EQ(common.count(row("Field_GetData")), 2);
    EXPECT_EQ(common.count(row("CSField_GetData")), 0);
    // Only the field's word is filled, because caching one kind leaves every other word null.
    for (int w = 0; w < test::kFastKinds; ++w) {
        if (w != test::kFastField) {
            EXPECT_EQ(field->fastAccess[w], nullptr) << "word " << w;
        }
    }

    // A native entry point without the pair leaves the caller's pair alone.
    KelObject* scoping = Scoping_new(&p.size, &p.error);
    // A pre-filled pair: Scoping_fast_get_size takes no error pair, so size and pointer must keep
    // their caller's values.
    wchar_t sentinel[] = L"caller's";
    wchar_t* error = sentinel;
    int size = 3;
    common.returns(row("Scoping_fast_get_size"), 31);
    EXPECT_EQ(Scoping_GetSize(scoping, &size, &error), 31);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(error, sentinel);
    EXPECT_EQ(common.count(row("Scoping_GetSize")), 0);
    for (KelObject* h : {field, scoping}) test::drop(h);
}

// Any_newFrom_Int_on_client with no client gives a "remote" handle. Its Scoping_GetSize goes
// straight to remote's entry point with the handle's object, and "common" records nothing.
TEST_F(FastAccess, OtherImplementationsTakeTheOrdinaryPathWithoutAsking) {
    Recording remote("standin_remote", "remote");
    Recording common("standin_common", "common");
    Pair p;
    KelObject* h = Any_newFrom_Int_on_client(nullptr, 1, &p.size, &p.error);
    remote.reset();
    common.reset();
    remote.returns(row("Scoping_GetSize"), 17);
    EXPECT_EQ(Scoping_GetSize(h, &p.size, &p.error), 17);
    EXPECT_EQ(p.size, 0);
    EXPECT_EQ(remote.rowsCalled(), (std::vector<int>{row("Scoping_GetSize")}));
    EXPECT_EQ(remote.arg(0, 0), word(h->impl));
    EXPECT_EQ(common.calls(), 0);
    EXPECT_EQ(h->fastAccess[test::kFastScoping], nullptr);

    int n = 0;
    // CSField_GetData has no remote entry point. The 58 is the 57 characters of the message plus
    // one, so the size counts the terminating null.
    EXPECT_EQ(CSField_GetData(h, &n, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function CSField_GetData");
    EXPECT_EQ(p.size, 58);
    p.reset();

    // Once moved into "common", the next call gets the native pointer.
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    common.reset();
    Scoping_GetSize(h, &p.size, &p.error);
    EXPECT_EQ(common.rowsCalled(), (std::vector<int>{row("Scoping_fast_access_ptr"), row("Scoping_fast_get_size")}));
    // After the move, the supplier receives the moved object (movedImpl) and not the original
    // impl.
    EXPECT_EQ(common.arg(0, 0), word(h->movedImpl));
    test::drop(h);
}

// A null handle has no word to read, so common's shared CSField_GetData gets a 0 first argument
// and no supplier is asked.
TEST_F(FastAccess, NullHandleUsesTheSharedEntryPoint) {
    Recording common("standin_common", "common");
    Pair p;
    int n = 0;
    CSField_GetData(nullptr, &n, &p.size, &p.error);
    EXPECT_EQ(common.rowsCalled(), (std::vector<int>{row("CSField_GetData")}));
    EXPECT_EQ(common.arg(0, 0), 0u);
}

TEST_F(FastAccess, NativePointerWithoutItsNativeEntryPointIsAMissingEntryPoint) {
    Recording common("standin_common_lacking", "common", /*lenient*/ true);
    Pair p;
    KelObject* field = Field_new(1, 1, "Nodal", &p.size, &p.error);
    common.reset();
    int n = 0;
    EXPECT_EQ(CSField_GetData(field, &n, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function CSField_GetData");
    EXPECT_EQ(common.rowsCalled(), (std::vector<int>{row("Field_fast_access_ptr")}));
    test::drop(field);
}
