// Collections, label spaces, any-values, serialization, vectors and data trees
// end to end against the working "common" stand-in: real objects whose values,
// counts and arrays must come back through this library as they went in.
#include "KELClientAPI/any.h"
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/keldatatree.h"
#include "KELClientAPI/kelvector.h"
#include "KELClientAPI/labelspace.h"
#include "KELClientAPI/serializationstream.h"
#include "working.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

using test::Pair;

namespace {

// Turns a null C string into the text "(null)", so that names can be put in a std::string and
// compared without building a string from a null pointer.
std::string orNull(const char* s) { return s ? s : "(null)"; }

// Fixture for every test below. SetUp loads the working library under the name "common", and each
// test passes p's size and error to every call it makes through this library.
class CoreRoad : public test::WorkingFixture {
protected:
    Pair p;  // shared by the calls of a road that must all succeed

    void SetUp() override { load(commonLib, "common"); }
    // TearDown checks p once, after the whole test, so a failing call anywhere in a road is
    // reported here under "road". It then runs expectAllClean, which is why every test releases
    // each handle it made.
    void TearDown() override {
        expectOk(p, "road");
        expectAllClean();
    }
    // Releases the handles in the order given, sharing p, so a failed release shows up in TearDown
    // rather than at this call.
    void release(std::initializer_list<KelObject*> handles) {
        for (KelObject* h : handles) DataProcessing_delete_shared_object(h, &p.size, &p.error);
    }

    // An entry point of the working "common" called directly, not through this
    // library: what it answers is what a call through this library must hand back.
    template <class Fn, class... A>
    auto direct(const char* entry, A... args) {
        // Fn is fetched from commonLib by name through test::control. A missing entry fails the
        // test, and the call is then skipped rather than made through a null pointer.
        Fn fn = test::control<Fn>(commonLib, entry);
        // Each direct call gets its own size and error, apart from p, and expects size to stay 0.
        // The error text is freed with delete[] whether or not it was set.
        int size = 0;
        wchar_t* error = nullptr;
        if (!fn) ADD_FAILURE() << "no entry point " << entry;
        // size and error go last and bind to the int& and wchar_t*& of the aliases below. A void
        // entry returns nothing; any other entry returns its own result, or a value-initialised
        // one (null or 0) when the entry is missing.
        if constexpr (std::is_void_v<decltype(fn(args..., size, error))>) {
            if (fn) fn(args..., size, error);
            EXPECT_EQ(size, 0) << entry;
            delete[] error;
        } else {
            auto r = fn ? fn(args..., size, error) : decltype(fn(args..., size, error)){};
            EXPECT_EQ(size, 0) << entry;
            delete[] error;
            return r;
        }
    }
    using Releases = void (*)(CSharedObjectBase*, int&, wchar_t*&);
    using MakesFrom = CSharedObjectBase* (*)(CSharedObjectBase*, int&, wchar_t*&);
    using SizeOf = int (*)(CSharedObjectBase*, int&, wchar_t*&);
    using StringAt = const char* (*)(CSharedObjectBase*, int, int&, wchar_t*&);

    // The text the implementation writes for object o.
    std::string serializedDirectly(CSharedObjectBase* o) {
        // Serializes with common's own entry points, bypassing this library. This gives the
        // reference text that the copies made through this library must match.
        CSharedObjectBase* stream = direct<MakesFrom>("DataProcessing_serialize", o);
        unsigned long length = 0;
        const char* text = direct<const char* (*)(CSharedObjectBase*, unsigned long*, int&, wchar_t*&)>(
            "SerializationStream_getOutputString", stream, &length);
        // The text is copied by the length that was filled in, not up to a terminator, so embedded
        // zero bytes are kept. A null text gives an empty string.
        std::string out = text ? std::string(text, length) : std::string();
        // The stream here is common's raw object, so it is also released directly.
        direct<Releases>("DataProcessing_delete_shared_object", stream);
        return out;
    }
};

}  // namespace

// Ints, doubles and strings added through this library must read back both entry by entry and as
// whole arrays.
TEST_F(CoreRoad, ValueCollectionsKeepTheirValues) {
    KelObject* ints = Collection_OfIntNew(&p.size, &p.error);
    for (int v : {4, -5, 6}) Collection_AddIntEntry(ints, v, &p.size, &p.error);
    EXPECT_EQ(Collection_GetSize(ints, &p.size, &p.error), 3);
    // Index 1 is the second value added, so -5 also shows that signs are carried through.
    EXPECT_EQ(Collection_GetIntEntry(ints, 1, &p.size, &p.error), -5);
    // The array and count handed back are the implementation's own, as it answers
    // them; the values added through this library are in it.
    int count = 0;
    int* data = Collection_GetDataAsInt(ints, &count, &p.size, &p.error);
    // ownCount starts at -1, so an entry that never writes its count cannot pass by matching the
    // zero in count.
    int ownCount = -1;
    // Called through the row's own type, const result included.
    EXPECT_EQ(data, (direct<int* const (*)(CSharedObjectBase*, int&, int&, wchar_t*&)>(
                        "Collection_GetDataAsInt", ints->impl, std::ref(ownCount))));
    // The pointer is compared for equality above, so this library must hand out the
    // implementation's own array and not a copy of it.
    EXPECT_EQ(count, ownCount);
    // ASSERT so that data[2] is never read when fewer than three values came back.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(data[2], 6);

    KelObject* doubles = Collection_OfDoubleNew(&p.size, &p.error);
    double values[] = {0.1, 1e300};
    // The whole array is set in one call with a count of 2.
    Collection_SetDataAsDouble(doubles, values, 2, &p.size, &p.error);
    // 1e300 is compared exactly, so a large double must pass through without any change.
    EXPECT_EQ(Collection_GetDoubleEntry(doubles, 1, &p.size, &p.error), 1e300);
    double* back = Collection_GetDataAsDouble(doubles, &count, &p.size, &p.error);
    EXPECT_EQ(back, (direct<double* const (*)(CSharedObjectBase*, int&, int&, wchar_t*&)>(
                        "Collection_GetDataAsDouble", doubles->impl, std::ref(ownCount))));
    EXPECT_EQ(count, ownCount);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(back[0], 0.1);

    KelObject* strings = Collection_OfStringNew(&p.size, &p.error);
    Collection_AddStringEntry(strings, "a", &p.size, &p.error);
    Collection_AddStringEntry(strings, "b c", &p.size, &p.error);
    Collection_SetName(strings, "names", &p.size, &p.error);
    // The embedded space in "b c" must survive, and index 1 picks the second string.
    EXPECT_STREQ(Collection_GetStringEntry(strings, 1, &p.size, &p.error), "b c");
    EXPECT_STREQ(Collection_GetName(strings, &p.size, &p.error), "names");
    release({ints, doubles, strings});
}

// Entry t carries time t and zone t%2, so t=1 gives (1,1) with 10, t=2 gives (2,0) with 20, and
// t=3 gives (3,1) with 30.
TEST_F(CoreRoad, EntriesAreFoundByTheirLabelSpace) {
    KelObject* collection = Collection_OfAnyNew(&p.size, &p.error);
    for (int t = 1; t <= 3; ++t) {
        KelObject* space = LabelSpace_new(&p.size, &p.error);
        LabelSpace_AddData(space, "time", t, &p.size, &p.error);
        LabelSpace_AddData(space, "zone", t % 2, &p.size, &p.error);
        KelObject* value = Any_newFrom_Int(10 * t, &p.size, &p.error);
        Collection_AddEntry(collection, space, value, &p.size, &p.error);
        // The space and the value are released right after the add, so the reads below only work
        // if the collection holds its own references.
        release({space, value});  // the collection keeps its own
    }
    // Stop before any read if an add failed, and print the error text.
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_EQ(Collection_GetSize(collection, &p.size, &p.error), 3);
    // The two label names are time and zone; index 1 is zone, the second name added.
    EXPECT_EQ(Collection_GetNumLabels(collection, &p.size, &p.error), 2);
    EXPECT_STREQ(Collection_GetLabel(collection, 1, &p.size, &p.error), "zone");

    KelObject* odd = LabelSpace_new(&p.size, &p.error);
    LabelSpace_AddData(odd, "zone", 1, &p.size, &p.error);
    // The query holds only zone=1 and no time. It matches t=1 and t=3, so the count is 2.
    EXPECT_EQ(Collection_GetNumObjForLabelSpace(collection, odd, &p.size, &p.error), 2);
    unsigned long count = 0;
    KelObject** found = Collection_GetObjsForLabelSpace(collection, odd, &count, &p.size, &p.error);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(count, 2u);
    // Copy the handles out before the array is freed; they are released on their own at the end.
    KelObject* first = found[0];
    KelObject* second = found[1];
    DataProcessing_delete_shared_object_array(found, count, &p.size, &p.error);
    // The handles outlive their array.
    EXPECT_EQ(first->api, kel::findApi("common"));
    // The matches come back in insertion order: t=1 holds 10 and t=3 holds 30.
    EXPECT_EQ(Any_getAs_Int(first, &p.size, &p.error), 10);
    EXPECT_EQ(Any_getAs_Int(second, &p.size, &p.error), 30);

    // No match: an empty array, still handed back.
    KelObject* none = LabelSpace_new(&p.size, &p.error);
    // No entry has time 9, so the query below must still return an array that is not null, with a
    // count of 0.
    LabelSpace_AddData(none, "time", 9, &p.size, &p.error);
    KelObject** empty = Collection_GetObjsForLabelSpace(collection, none, &count, &p.size, &p.error);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(count, 0u);
    DataProcessing_delete_shared_object_array(empty, count, &p.size, &p.error);

    // Index 1 is the t=2 entry, so its labels are time 2 and zone 0.
    KelObject* labels = Collection_GetObjLabelSpaceByIndex(collection, 1, &p.size, &p.error);
    EXPECT_EQ(LabelSpace_GetSize(labels, &p.size, &p.error), 2);
    EXPECT_EQ(LabelSpace_At(labels, "time", &p.size, &p.error), 2);
    EXPECT_STREQ(LabelSpace_GetLabelsName(labels, 1, &p.size, &p.error), "zone");
    // The value at label index 1 is zone, which is 2%2 = 0.
    EXPECT_EQ(LabelSpace_GetLabelsValue(labels, 1, &p.size, &p.error), 0);
    EXPECT_TRUE(LabelSpace_HasLabel(labels, "zone", &p.size, &p.error));
    EXPECT_FALSE(LabelSpace_HasLabel(labels, "step", &p.size, &p.error));
    // This label space is freed with LabelSpace_delete, not through release.
    LabelSpace_delete(labels, &p.size, &p.error);
    release({first, second, odd, none, collection});
}

TEST_F(CoreRoad, AnyValuesGiveBackWhatTheyHold) {
    KelObject* i = Any_newFrom_Int(-7, &p.size, &p.error);
    KelObject* d = Any_newFrom_Double(2.25, &p.size, &p.error);
    // The explicit size of 3 passes all three bytes, including the embedded zero.
    KelObject* s = Any_newFrom_String_with_size("a\0b", 3, &p.size, &p.error);
    KelObject* tree = KelDataTree_new(&p.size, &p.error);
    KelDataTree_setIntAttribute(tree, "n", 3, &p.size, &p.error);
    KelObject* t = Any_newFrom_DataTree(tree, &p.size, &p.error);
    EXPECT_EQ(Any_getAs_Int(i, &p.size, &p.error), -7);
    EXPECT_EQ(Any_getAs_Double(d, &p.size, &p.error), 2.25);
    unsigned long length = 0;
    const char* text = Any_getAs_String_with_size(s, &length, &p.size, &p.error);
    // Both sides are built with length 3, so the zero byte takes part in the comparison.
    EXPECT_EQ(std::string(text, length), std::string("a\0b", 3));
    EXPECT_TRUE(Any_ObjectIsOfType(t, "datatree", &p.size, &p.error));
    EXPECT_FALSE(Any_ObjectIsOfType(i, "double", &p.size, &p.error));

    // Each read gives a further handle of its own.
    KelObject* back = Any_getAs_DataTree(t, &p.size, &p.error);
    ASSERT_NE(back, nullptr);
    // Both the handle and its implementation object differ from tree's, so back is a separate
    // object and has to be released on its own.
    EXPECT_NE(back, tree);
    EXPECT_NE(back->impl, tree->impl);
    int n = 0;
    // The attribute set on the original tree reads back through the new handle.
    KelDataTree_getIntAttribute(back, "n", &n, &p.size, &p.error);
    EXPECT_EQ(n, 3);
    release({i, d, s, tree, t, back});
}

TEST_F(CoreRoad, ObjectsComeBackFromTheirText) {
    KelObject* strings = Collection_OfStringNew(&p.size, &p.error);
    // The colon, semicolon and space in these strings must be carried through the text form
    // unchanged.
    Collection_AddStringEntry(strings, "x:1;", &p.size, &p.error);
    Collection_SetName(strings, "odd text", &p.size, &p.error);
    KelObject* space = LabelSpace_new(&p.size, &p.error);
    LabelSpace_AddData(space, "time", 4, &p.size, &p.error);
    KelObject* any = Any_newFrom_String("hello", &p.size, &p.error);

    // The text handed back is the implementation's own, with its length; the
    // copy is made from exactly length bytes of the caller's text (here followed
    // by others, with no zero at its end), on "common".
    auto copy = [&](KelObject* h) {
        // Serializes h through this library and checks that the text is common's own. It then
        // deserializes from a buffer with extra bytes after length, and checks that the copy
        // re-serializes to exactly the same text.
        KelObject* stream = DataProcessing_serialize(h, &p.size, &p.error);
        EXPECT_NE(stream, nullptr);
        if (!stream) return static_cast<KelObject*>(nullptr);
        EXPECT_EQ(stream->api, h->api);
        unsigned long length = 0;
        const char* text = SerializationStream_getOutputString(stream, &length, &p.size, &p.error);
        unsigned long ownLength = 0;
        EXPECT_EQ(text, (direct<const char* (*)(CSharedObjectBase*, unsigned long*, int&, wchar_t*&)>(
                            "SerializationStream_getOutputString", stream->impl, &ownLength)));
        EXPECT_EQ(length, ownLength);
        const std::string written = text ? std::string(text, length) : std::string();
        std::vector<char> followed(written.begin(), written.end());
        for (char c : std::string("|1:x;")) followed.push_back(c);
        // The stream is released before deserializing, which is possible because written and
        // followed are the test's own copies.
        release({stream});
        // length, not followed.size(), is what limits the read.
        KelObject* c = DataProcessing_deserialize(followed.data(), length, &p.size, &p.error);
        EXPECT_NE(c, nullptr);
        if (!c) return c;
        EXPECT_EQ(c->api, h->api);
        // The copy has to be a new implementation object, not the one that was serialized.
        EXPECT_NE(c->impl, h->impl);
        EXPECT_EQ(serializedDirectly(c->impl), written) << "the implementation read other bytes";
        return c;
    };
    KelObject* strings2 = copy(strings);
    KelObject* space2 = copy(space);
    KelObject* any2 = copy(any);
    // Every serialize and deserialize above shared p, so this one check covers all three copies.
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
    release({strings, space, any, strings2, space2, any2});
}

TEST_F(CoreRoad, VectorsHandDataOutAndTakeItBack) {
    KelObject* ints = Collection_OfIntNew(&p.size, &p.error);
    int values[] = {1, 2, 3, 4, 5};
    Collection_SetDataAsInt(ints, values, 5, &p.size, &p.error);
    // The vector is made for the int collection and belongs to common.
    SharedKelVector* v = KelVector_new_for_object(ints, &p.size, &p.error);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->api, kel::findApi("common"));
    int* data = nullptr;
    int count = 0;
    // Fills data and count through the vector with the collection's five ints.
    Collection_GetDataAsInt_For_KelVector(ints, v, &data, &count, &p.size, &p.error);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(data[4], 5);

    // A sub-range goes into a second vector and comes back through it.
    SharedKelVector* sub = KelVector_new(&p.size, &p.error);
    int* part = nullptr;
    // Start 1 and length 3 over {1,2,3,4,5} give {2,3,4}, so part[0] is 2 and part[2] is 4.
    KelVector_int_extract_sub(v, data, count, sub, 1, 3, &part, &p.size, &p.error);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part[0], 2);
    EXPECT_EQ(part[2], 4);
    // No count comes back from extract_sub, so the 3 that was asked for is set by hand for the
    // free.
    int partCount = 3;
    KelVector_int_free(sub, const_cast<const int**>(&part), &partCount, false, &p.size, &p.error);
    // With true, the free is expected to set data to null and count to 0, as checked below. The
    // free of the sub-range passes false.
    KelVector_int_free(v, const_cast<const int**>(&data), &count, true, &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(count, 0);

    // The same vector serves again, for doubles; characters through a sub-range.
    KelObject* doubles = Collection_OfDoubleNew(&p.size, &p.error);
    double reals[] = {0.5, -0.25};
    Collection_SetDataAsDouble(doubles, reals, 2, &p.size, &p.error);
    double* real = nullptr;
    // The same vector v takes the doubles after its int data was freed.
    Collection_GetDataAsDouble_For_KelVector(doubles, v, &real, &count, &p.size, &p.error);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(real[1], -0.25);
    KelVector_double_free(v, const_cast<const double**>(&real), &count, false, &p.size, &p.error);
    char word[] = "vector";
    char* chars = nullptr;
    // Offset 2 and length 3 within the six letters of "vector" give "cto". The word's trailing
    // zero is not passed.
    KelVector_char_extract_sub(v, word, 6, sub, 2, 3, &chars, &p.size, &p.error);
    ASSERT_NE(chars, nullptr);
    EXPECT_EQ(std::string(chars, 3), "cto");
    int charCount = 3;
    KelVector_char_free(sub, const_cast<const char**>(&chars), &charCount, false, &p.size, &p.error);

    // Vectors are freed with KelVector_delete; the collections go through release.
    KelVector_delete(v, &p.size, &p.error);
    KelVector_delete(sub, &p.size, &p.error);
    release({ints, doubles});
}

TEST_F(CoreRoad, DataTreesHoldAttributesAndSubTrees) {
    KelObject* tree = KelDataTree_new(&p.size, &p.error);
    KelDataTree_setIntAttribute(tree, "n", 3, &p.size, &p.error);
    KelDataTree_setDoubleAttribute(tree, "x", 0.5, &p.size, &p.error);
    // The string attribute is set with an explicit length of 3.
    KelDataTree_setStringAttribute(tree, "s", "abc", 3, &p.size, &p.error);
    int n = 0;
    double x = 0;
    const char* s = nullptr;
    int length = 0;
    KelDataTree_getIntAttribute(tree, "n", &n, &p.size, &p.error);
    KelDataTree_getDoubleAttribute(tree, "x", &x, &p.size, &p.error);
    // s comes back with a length and is not assumed to end in a zero, so it is read by that
    // length.
    KelDataTree_getStringAttribute(tree, "s", &s, &length, &p.size, &p.error);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(std::string(s, static_cast<std::size_t>(length)), "abc");
    EXPECT_TRUE(KelDataTree_hasAttribute(tree, "x", &p.size, &p.error));
    bool check = true;
    // check starts true, so a call that left it untouched would fail. For a missing name it must
    // come back false.
    KelDataTree_getIntAttributeWithCheck(tree, "missing", &n, &check, &p.size, &p.error);
    EXPECT_FALSE(check);

    // A sub-tree made and then read again is one node.
    KelObject* child = KelDataTree_makeSubTree(tree, "child", &p.size, &p.error);
    KelDataTree_setIntAttribute(child, "depth", 1, &p.size, &p.error);
    EXPECT_TRUE(KelDataTree_hasSubTree(tree, "child", &p.size, &p.error));
    KelObject* again = KelDataTree_getSubTree(tree, "child", &p.size, &p.error);
    // depth was set through child and is read through again, which shows that both handles reach
    // one node.
    KelDataTree_getIntAttribute(again, "depth", &n, &p.size, &p.error);
    EXPECT_EQ(n, 1);

    // The names come back as the implementation lists them, in its order; every
    // attribute set through this library is among them.
    KelObject* names = KelDataTree_getAvailableAttributesNamesInStringCollection(tree, &p.size, &p.error);
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got, own;
    // This inner n shadows the int n, and the loop bound is computed once.
    for (int i = 0, n = Collection_GetSize(names, &p.size, &p.error); i < n; ++i)
        got.emplace_back(orNull(Collection_GetStringEntry(names, i, &p.size, &p.error)));
    CSharedObjectBase* ownNames =
        direct<MakesFrom>("KelDataTree_getAvailableAttributesNamesInStringCollection", tree->impl);
    for (int i = 0, n = direct<SizeOf>("Collection_GetSize", ownNames); i < n; ++i)
        own.emplace_back(orNull(direct<StringAt>("Collection_GetStringEntry", ownNames, i)));
    direct<Releases>("DataProcessing_delete_shared_object", ownNames);
    EXPECT_EQ(got, own);
    std::sort(got.begin(), got.end());
    // After sorting, exactly n, s and x remain: the sub-tree "child" is not among the attribute
    // names.
    EXPECT_EQ(got, (std::vector<std::string>{"n", "s", "x"}));
    // The tree is freed with KelDataTree_delete. The child and again handles are still released
    // separately.
    KelDataTree_delete(tree, &p.size, &p.error);
    release({child, again, names});
}
