// Implementations that throw or report failures where this library works with
// a pair or objects of its own: moves, deep copies, releases, arrays of
// handles, fast access. Whatever this library made goes before an exception
// passes on, a destructor never lets one out, and every text that never reaches
// the caller is released (the ASan build checks the leaks).
#include "KELClientAPI/client.h"
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/datasources.h"
#include "KELClientAPI/externaldata.h"
#include "KELClientAPI/field.h"
#include "KELClientAPI/kelvector.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/scoping.h"
#include "KELClientAPI/serializationstream.h"
#include "standin.h"

#include <stdexcept>

using test::Pair;
using test::Recording;
using test::remoteHandle;
using test::row;
using test::word;

namespace {

const int kDelete = row("DataProcessing_delete_shared_object", false);

class FailingImplementations : public ::testing::Test {
protected:
    test::RegistryGuard guard;
    Recording remote{"standin_remote", "remote"};
    Recording common{"standin_common", "common"};

    // How often the delete entry point of rec received object.
    static int releasesOf(const Recording& rec, const void* object) {
        int n = 0;
        for (int i = 0; i < rec.calls(); ++i) n += rec.rowOf(i) == kDelete && rec.arg(i, 0) == word(object);
        return n;
    }
};

}  // namespace

TEST_F(FailingImplementations, MovedHandleIsDestroyedWhenItsCreatorThrowsOnRelease) {
    KelObject* h = remoteHandle();
    CSharedObjectBase* original = h->impl;
    Pair p;
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    remote.reset();
    remote.throws(kDelete, "release failed");
    test::drop(h);  // would end the process if the destructor let it out
    ASSERT_EQ(remote.rowsCalled(), std::vector<int>{kDelete});
    EXPECT_EQ(remote.arg(0, 0), word(original));

    // A text the creator reports there is dropped with the handle.
    remote.reset();
    h = remoteHandle();
    original = h->impl;
    ASSERT_TRUE(h->moveLocally(&p.size, &p.error));
    remote.reset();
    remote.fail(kDelete, L"release failed");
    test::drop(h);
    ASSERT_EQ(remote.rowsCalled(), std::vector<int>{kDelete});
    EXPECT_EQ(remote.arg(0, 0), word(original));
}

// A release whose entry point throws passes the exception on and leaves the
// handle as it was: calls on it still reach its object, and it can be released
// once more, successfully. (Destroying it on the throw made the caller's retry
// free it twice.)
TEST_F(FailingImplementations, ReleaseThatThrowsLeavesTheHandleAlive) {
    struct Case {
        const char* release;  // the exported function and its entry point
        const char* used;     // the entry point that use() reaches
        void* (*make)(Pair& p);
        const void* (*object)(void* h);
        void (*use)(void* h, Pair& p);
        void (*drop)(void* h, Pair& p);
    };
    const auto kelObject = [](void* h) -> const void* { return static_cast<KelObject*>(h)->impl; };
    const auto scoping = [](Pair& p) -> void* { return Scoping_new(&p.size, &p.error); };
    const auto resize = [](void* h, Pair& p) { Scoping_Resize(static_cast<KelObject*>(h), 1, &p.size, &p.error); };
    const Case cases[] = {
        {"DataProcessing_delete_shared_object", "Scoping_Resize", scoping, kelObject, resize,
         [](void* h, Pair& p) { DataProcessing_delete_shared_object(static_cast<KelObject*>(h), &p.size, &p.error); }},
        {"Scoping_delete", "Scoping_Resize", scoping, kelObject, resize,
         [](void* h, Pair& p) { Scoping_delete(static_cast<KelObject*>(h), &p.size, &p.error); }},
        {"KelVector_delete", "KelVector_int_commit", [](Pair& p) -> void* { return KelVector_new(&p.size, &p.error); },
         [](void* h) -> const void* { return static_cast<SharedKelVector*>(h)->vector; },
         [](void* h, Pair& p) {
             KelVector_int_commit(static_cast<SharedKelVector*>(h), nullptr, 0, false, &p.size, &p.error);
         },
         [](void* h, Pair& p) { KelVector_delete(static_cast<SharedKelVector*>(h), &p.size, &p.error); }},
        {"ExternalData_free", "ExternalData_get", [](Pair&) -> void* { return ExternalData_wrap(nullptr, nullptr); },
         kelObject, [](void* h, Pair&) { ExternalData_get(static_cast<KelObject*>(h)); },
         [](void* h, Pair&) { ExternalData_free(static_cast<KelObject*>(h)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        Pair p;
        void* h = c.make(p);
        ASSERT_NE(h, nullptr);
        const unsigned long long object = word(c.object(h));
        common.reset();
        common.throws(row(c.release), "release failed");
        EXPECT_THROW(c.drop(h, p), std::runtime_error);
        EXPECT_EQ(p.size, 0);

        common.reset();
        c.use(h, p);
        ASSERT_EQ(common.rowsCalled(), std::vector<int>{row(c.used)});
        EXPECT_EQ(common.arg(0, 0), object);

        common.reset();
        c.drop(h, p);
        EXPECT_EQ(p.size, 0);
        ASSERT_EQ(common.rowsCalled(), std::vector<int>{row(c.release)});
        EXPECT_EQ(common.arg(0, 0), object);
    }
    // Every handle is gone: nothing keeps the implementation open.
    Pair p;
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    EXPECT_FALSE(test::isOpen(test::standin("standin_common")));
}

TEST_F(FailingImplementations, DeepCopyReleasesItsStreamWhenAStepThrows) {
    struct Case {
        Recording* where;
        const char* entry;
    };
    for (Case c : {Case{&remote, "DataProcessing_serialize"}, Case{&remote, "SerializationStream_getOutputString"},
                   Case{&common, "DataProcessing_deserialize"}}) {
        SCOPED_TRACE(c.entry);
        KelObject* h = remoteHandle();
        remote.reset();
        common.reset();
        void* stream = remote.newObject();
        remote.returns(row("DataProcessing_serialize"), word(stream));
        c.where->throws(row(c.entry), "step threw");
        Pair p;
        EXPECT_EQ(DataProcessing_deep_copy(h, &p.size, &p.error), nullptr);
        EXPECT_EQ(p.text(), L"step threw");
        EXPECT_EQ(p.size, 11);
        // A stream that was made goes back to "remote", once; "common" made nothing to release.
        const bool streamMade = std::string(c.entry) != "DataProcessing_serialize";
        EXPECT_EQ(releasesOf(remote, stream), streamMade ? 1 : 0) << "the stream is released";
        EXPECT_EQ(common.count(kDelete), 0);
        remote.reset();
        common.reset();
        test::drop(h);
    }
}

TEST_F(FailingImplementations, ReinstantiationReleasesWhatItMadeWhenAStepThrows) {
    struct Case {
        Recording* where;
        const char* entry;
    };
    for (Case c :
         {Case{&remote, "DataProcessing_get_client"}, Case{&common, "Operator_new"}, Case{&common, "DataSources_new"},
          Case{&remote, "Client_get_full_address"}, Case{&common, "DataSources_SetResultFilePathWithKeyUtf8"},
          Case{&remote, "Operator_get_id_for_client"}, Case{&common, "Operator_connect_int"},
          Case{&common, "Operator_connect_DataSources"}, Case{&common, "Operator_getoutput_Operator"}}) {
        SCOPED_TRACE(c.entry);
        Pair p;
        KelObject* op = Operator_new_on_client("U", nullptr, &p.size, &p.error);
        remote.reset();
        common.reset();
        // What the move makes: the client on "remote", the operator and data sources on "common".
        struct Made {
            Recording* where;
            const char* entry;
            void* object;
        } made[] = {{&remote, "DataProcessing_get_client", remote.newObject()},
                    {&common, "Operator_new", common.newObject()},
                    {&common, "DataSources_new", common.newObject()}};
        for (const Made& m : made) m.where->returns(row(m.entry), word(m.object));
        c.where->throws(row(c.entry), "step threw");
        EXPECT_THROW(op->moveLocally(&p.size, &p.error), std::runtime_error);
        for (const Made& m : made) {
            // Made when its entry point was reached and did not throw; then released once.
            const bool wasMade = m.where->count(row(m.entry)) == 1 && std::string(m.entry) != c.entry;
            EXPECT_EQ(releasesOf(*m.where, m.object), wasMade ? 1 : 0) << m.entry;
        }
        EXPECT_FALSE(DataProcessingCore_HasBeenMovedLocally(op));
        remote.reset();
        common.reset();
        test::drop(op);
    }
}

TEST_F(FailingImplementations, ArrayBuildersReleaseTheirHandlesWhenGivingTheArrayBackThrows) {
    const std::string lib = test::standin("standin_common");
    const int giveBack = row("DataProcessing_delete_shared_object_array");
    CSharedObjectBase* objects[] = {static_cast<CSharedObjectBase*>(common.newObject()),
                                    static_cast<CSharedObjectBase*>(common.newObject())};
    common.throws(giveBack, "cannot take it back");
    Pair p;
    unsigned long count = 2;  // the recording entry points leave the count as it is
    common.returns(row("DataProcessing_deserializeMany"), word(objects));
    EXPECT_THROW(DataProcessing_deserializeMany("t", 1, &count, &p.size, &p.error), std::runtime_error);
    for (CSharedObjectBase* o : objects) EXPECT_EQ(releasesOf(common, o), 1);

    CSharedObjectBase* more[] = {static_cast<CSharedObjectBase*>(common.newObject())};
    common.returns(row("Collection_GetObjsForLabelSpace"), word(more));
    count = 1;
    KelObject* collection = Scoping_new(&p.size, &p.error);
    EXPECT_THROW(Collection_GetObjsForLabelSpace(collection, nullptr, &count, &p.size, &p.error), std::runtime_error);
    EXPECT_EQ(releasesOf(common, more[0]), 1);
    test::drop(collection);
    // No handle is left behind: nothing keeps the implementation open.
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    EXPECT_FALSE(test::isOpen(lib));
}

// A move whose step failed and whose release then throws: the step's text,
// which never reaches the caller, and the handle whose release threw go before
// the exception passes on (the ASan build's leak check watches the text).
TEST_F(FailingImplementations, FailedMoveWhoseReleaseThrowsLeavesNoText) {
    Pair p;
    KelObject* op = Operator_new("op", &p.size, &p.error);
    KelObject* field = remoteHandle();
    remote.fail(row("DataProcessing_serialize"), L"no stream");
    remote.throws(kDelete, "release failed");
    Pair q;
    EXPECT_THROW(Operator_connect_Field(op, 1, field, &q.size, &q.error), std::runtime_error);
    EXPECT_EQ(q.size, 0);
    remote.reset();
    test::drop(field);
    test::drop(op);
    // The move's client, whose release threw, went with the move: nothing keeps "remote" open.
    DataProcessingCore_UnloadAPI("remote", &p.size, &p.error);
    EXPECT_FALSE(test::isOpen(test::standin("standin_remote")));
}

TEST_F(FailingImplementations, MoveTextsThatNeverReachTheCallerAreReleased) {
    // A failed move inside a two-handle call: the caller owns one text, built
    // from the implementation's, which is released.
    Pair p;
    KelObject* op = Operator_new("op", &p.size, &p.error);
    KelObject* field = remoteHandle();
    remote.fail(row("DataProcessing_serialize"), L"no stream");
    for (int i = 0; i < 3; ++i) {
        Pair q;
        Operator_connect_Field(op, 1, field, &q.size, &q.error);
        EXPECT_EQ(q.text(),
                  L"DataProcessing_deep_copy failed: Unable to serialize from client: no stream when calling function "
                  L"Operator_connect_Field");
        EXPECT_EQ(q.size, static_cast<int>(q.text().size() + 1));
    }

    // A release failing while cleaning up after the failed step: the step's
    // text stands, the release's goes. After steps that succeeded, the
    // failing release is what the caller reads.
    remote.reset();
    remote.fail(row("DataProcessing_serialize"), L"no stream");
    remote.fail(kDelete, L"no release");
    Pair r;
    EXPECT_FALSE(field->moveLocally(&r.size, &r.error));
    EXPECT_EQ(r.text(), L"DataProcessing_deep_copy failed: Unable to serialize from client: no stream");
    EXPECT_EQ(r.size, static_cast<int>(r.text().size() + 1));
    EXPECT_EQ(remote.count(kDelete), 1) << "the client is still released";
    remote.reset();
    remote.fail(kDelete, L"no release");
    r.reset();
    EXPECT_FALSE(field->moveLocally(&r.size, &r.error));
    EXPECT_EQ(r.text(), L"no release");
    EXPECT_EQ(r.size, 11);
    EXPECT_TRUE(field->isMoved()) << "the copy was made";

    // A caller's text from an earlier call is never released by a move.
    wchar_t earlier[] = L"earlier";
    int size = 0;
    wchar_t* error = earlier;
    remote.reset();
    KelObject* other = remoteHandle();
    EXPECT_TRUE(other->moveLocally(&size, &error));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(error, earlier);
    for (KelObject* h : {field, other, op}) test::drop(h);
}

TEST_F(FailingImplementations, FailingSupplierTextIsDropped) {
    Pair p;
    KelObject* field = Field_new(1, 1, "Nodal", &p.size, &p.error);
    common.fail(row("Field_fast_access_ptr"), L"no native pointer");
    int n = 0;
    CSField_GetData(field, &n, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << "the ordinary entry point answered";
    EXPECT_EQ(field->fastAccess[test::kFastField], nullptr);
    EXPECT_EQ(common.count(row("CSField_GetData")), 1);
    test::drop(field);
}
