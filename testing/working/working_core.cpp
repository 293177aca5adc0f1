// Entry points of the working stand-ins: start-up, release, serialization,
// clients, collections, label spaces, any-values, vectors and data trees.
// Names whose form differs between "common" and "remote" are defined per build.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "working_objects.h"

using namespace working;

// Declared only so that FbsRef_newWithFbsClient can take a pointer to it without knowing its
// definition.
struct FbsSlice;

namespace {

// Arrays of objects handed out (with their length) until they come back
// through DataProcessing_delete_shared_object_array, and vectors made here.
// Guarded by state().mutex, like the objects.
struct CoreState {
    // Each array handed out, keyed by its address, with the length it had;
    // DataProcessing_delete_shared_object_array compares the length given back against this one
    // and erases the entry, so working_arrays_out reads the size of this map.
    std::map<CSharedObjectBase**, unsigned long> arrays;
    int arrayFaults = 0;  // an array given back that was not handed out, or with another length
    // Vectors are owned here and never removed: KelVector_delete only marks one deleted, so a
    // later use of it is still recognised as a deleted vector instead of a foreign pointer.
    std::vector<std::unique_ptr<KelVector>> vectors;
    int vectorFaults = 0;  // data given back that the vector did not hand out, or in another form
};

// Built on first use; none of the helpers in this namespace lock it themselves.
CoreState& core() {
    static CoreState s;
    return s;
}

// count was checked before the objects were made.
CSharedObjectBase** handOutArray(const std::vector<CSharedObjectBase*>& objects, unsigned long* count) {
    // Allocated with new[] so that the release entry point can free it with delete[]. Recording
    // the length lets a give-back with another length be caught: for three objects, *count becomes
    // 3 and arrays maps the new address to 3. An empty result still gives a distinct non-null
    // array that has to come back.
    auto* array = new CSharedObjectBase*[objects.size()];
    std::copy(objects.begin(), objects.end(), array);
    core().arrays[array] = objects.size();
    *count = objects.size();
    return array;
}

// Counts before failing, so working_vector_faults sees the misuse whatever the caller does with
// the error.
[[noreturn]] void vectorFault(const std::string& text) {
    ++core().vectorFaults;
    fail(text);
}

// Accepts only vectors made by KelVector_new here; a deleted one is a vector fault, and either
// case then fails.
KelVector* useVector(KelVector* v) {
    if (!v) fail("null vector");
    for (auto& owned : core().vectors)
        if (owned.get() == v) {
            if (v->deleted) vectorFault("deleted vector");
            return v;
        }
    // A pointer never made by KelVector_new is counted in the shared foreign counter, not as a
    // vector fault.
    ++state().foreign;
    fail("foreign vector");
}

// Checks that what comes back is what v handed out as `kind`, then takes it back.
template <class T>
void takeBack(KelVector* v, KelVector::Out kind, std::vector<T> KelVector::*member, T const** data, int* count) {
    // member selects which storage of the vector kind refers to, so one body serves ints, doubles
    // and chars. Pointer and count must be exactly those handed out: a vector that handed out 4
    // ints at p is taken back only with *data == p and *count == 4.
    const std::vector<T>& storage = useVector(v)->*member;
    if (v->out != kind) vectorFault("the vector has no such data handed out");
    if (!data || *data != storage.data() || !count || *count != static_cast<int>(storage.size()))
        vectorFault("data or count differ from what the vector handed out");
    // Only after every check has passed is the vector free to hand out again; the caller's pointer
    // and count are cleared so they cannot be read again.
    v->out = KelVector::Out::None;
    *data = nullptr;
    *count = 0;
}

// withSize tells whether a length array was handed out with the strings and must come back too;
// the forms without size pass null lengths and skip that check.
void takeBackStrings(KelVector* v, char*** strings, unsigned long** lengths, int* count, bool withSize) {
    useVector(v);
    if (v->out != KelVector::Out::Strings) vectorFault("the vector has no strings handed out");
    if (!strings || *strings != v->stringPointers.data() || !count ||
        *count != static_cast<int>(v->stringPointers.size()) ||
        (withSize && (!lengths || *lengths != v->lengths.data())))
        vectorFault("strings or count differ from what the vector handed out");
    v->out = KelVector::Out::None;
    *strings = nullptr;
    if (withSize) *lengths = nullptr;
    *count = 0;
}

// One hand-out at a time per vector: a second one would overwrite the storage the caller still
// reads from the first.
void startHandOut(KelVector* v) {
    useVector(v);
    if (v->out != KelVector::Out::None) vectorFault("the vector's data are still handed out");
}

// True when every label of query is in entry with the same value; entry may hold more labels. An
// empty query matches every entry. Entry {time:1, id:2} matches query {time:1}, but not {time:2}
// and not {kind:1}.
bool matches(const Labels& entry, const Labels& query) {
    for (auto& q : query) {
        auto it = std::find_if(entry.begin(), entry.end(), [&](auto& l) { return l.first == q.first; });
        if (it == entry.end() || it->second != q.second) return false;
    }
    return true;
}

// of names what the collection holds: "int", "double", "string" or a kind name; the checks below
// compare against this text.
CSharedObjectBase* newCollection(const std::string& of) {
    CSharedObjectBase* c = make(Kind::Collection);
    c->coreData.of = of;
    return c;
}

// With of given, the collection must also hold exactly that; without it any collection passes.
CSharedObjectBase* useCollection(const CSharedObjectBase* o, const char* of = nullptr) {
    CSharedObjectBase* c = use(o, Kind::Collection);
    if (of && c->coreData.of != of) fail("not a collection of " + std::string(of) + ": of " + c->coreData.of);
    return c;
}

// Only collections of objects keep labelled entries; the three value collections keep plain arrays
// instead, so the label-space operations refuse them.
CSharedObjectBase* useObjectCollection(const CSharedObjectBase* o) {
    CSharedObjectBase* c = useCollection(o);
    const std::string& of = c->coreData.of;
    if (of == "int" || of == "double" || of == "string") fail("not a collection of objects: of " + of);
    return c;
}

// A null label space reads as an empty one rather than failing.
Labels labelsOf(const CSharedObjectBase* labelSpace) {
    return labelSpace ? use(labelSpace, Kind::LabelSpace)->coreData.labelSpace : Labels{};
}

// Adds each label name not declared yet, in first-seen order; values are not looked at, and a name
// that repeats is added once.
void declareLabels(CoreData& c, const Labels& labels) {
    for (auto& l : labels)
        if (std::find(c.labels.begin(), c.labels.end(), l.first) == c.labels.end()) c.labels.push_back(l.first);
}

// A copy of an object kept inside another (null stays null).
std::shared_ptr<const CSharedObjectBase> keep(const CSharedObjectBase* o, const std::string& of) {
    // Because the collection holds its own copy, the caller may release its object afterwards
    // without touching the entry; the kind check keeps a collection of fields from taking a
    // scoping.
    if (!o) return nullptr;
    CSharedObjectBase* u = use(o);
    if (kindName(u->kind) != of) fail("entry of kind " + std::string(kindName(u->kind)) + " in a collection of " + of);
    return std::make_shared<const CSharedObjectBase>(*u);
}

// Each read makes a separate object through copyOf, so every call hands the caller an object of
// its own to release.
CSharedObjectBase* readBack(const std::shared_ptr<const CSharedObjectBase>& kept) {
    return kept ? copyOf(*kept) : nullptr;
}

// Pointers into the collection's entry vector, in entry order; they stay valid only until the
// entries change, so the callers use them at once.
std::vector<const CoreData::Entry*> entriesFor(const CSharedObjectBase* collection, const CSharedObjectBase* space) {
    CSharedObjectBase* c = useObjectCollection(collection);
    Labels query = labelsOf(space);
    std::vector<const CoreData::Entry*> found;
    for (auto& e : c->coreData.entries)
        if (matches(e.labels, query)) found.push_back(&e);
    return found;
}

// Bounds-checked access whose failure text carries index and size: index 3 of 3 values gives
// "index 3 out of range (3)".
template <class T>
const T& at(const std::vector<T>& values, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= values.size())
        fail("index " + std::to_string(index) + " out of range (" + std::to_string(values.size()) + ")");
    return values[static_cast<std::size_t>(index)];
}

// Only the "common" build's WITH_DATA constructors call this. Every argument is checked and every
// entry built before the collection exists, so a failure part way through makes no half-filled
// collection.
[[maybe_unused]] CSharedObjectBase* newWithData(const char* of, CSharedObjectBase** objects, int count,
                                                char const** labels, int labelCount, int** labelValues) {
    if (count < 0 || (count > 0 && !objects)) fail("bad objects");
    // labelValues is required only when there are both labels and objects to label.
    if (labelCount < 0 || (labelCount > 0 && (!labels || (count > 0 && !labelValues)))) fail("bad labels");
    // Label values: labelValues[i][l] is the value of label l for object i.
    std::vector<CoreData::Entry> entries;
    for (int i = 0; i < count; ++i) {
        CoreData::Entry e;
        e.object = keep(objects[i], of);
        for (int l = 0; l < labelCount; ++l) {
            // Checked per object, so one null row fails the whole call. With labels {"time", "id"}
            // and labelValues[1] = {5, 7}, object 1 gets time 5 and id 7.
            if (!labelValues[i]) fail("no label values for object " + std::to_string(i));
            e.labels.emplace_back(labels[l], labelValues[i][l]);
        }
        entries.push_back(std::move(e));
    }
    CSharedObjectBase* c = newCollection(of);
    // Declared label order follows labels, even for a collection with no objects.
    for (int l = 0; l < labelCount; ++l) c->coreData.labels.push_back(labels[l]);
    c->coreData.entries = std::move(entries);
    return c;
}

// held tags the content: 'i', 'd' and 's' for an int, a double and a string, 'o' for an object;
// every getter compares against it.
CSharedObjectBase* newAny(char held) {
    CSharedObjectBase* a = make(Kind::Any);
    a->coreData.held = held;
    return a;
}

// The object is copied in after its kind has been checked against wanted, so the any-value does
// not depend on the caller's object.
CSharedObjectBase* anyOfObject(const CSharedObjectBase* o, Kind wanted) {
    CSharedObjectBase* a = newAny('o');
    a->coreData.object = std::make_shared<const CSharedObjectBase>(*use(o, wanted));
    return a;
}

CSharedObjectBase* useAny(const CSharedObjectBase* o, char held) {
    CSharedObjectBase* a = use(o, Kind::Any);
    if (a->coreData.held != held) fail(std::string("the any-value does not hold a ") + held);
    return a;
}

// Two checks: the any-value holds an object, and that object is of the kind asked for; the result
// is a new copy the caller owns.
CSharedObjectBase* objectOfAny(const CSharedObjectBase* o, Kind wanted) {
    CSharedObjectBase* a = useAny(o, 'o');
    if (a->coreData.object->kind != wanted)
        fail(std::string("the any-value holds a ") + kindName(a->coreData.object->kind) + ", not a " +
             kindName(wanted));
    return copyOf(*a->coreData.object);
}

CSharedObjectBase* newTree() {
    CSharedObjectBase* t = make(Kind::DataTree);
    t->coreData.tree = std::make_shared<TreeNode>();
    return t;
}

// The node sits behind a shared_ptr, which is how several tree objects can reach one node.
TreeNode& node(const CSharedObjectBase* tree) { return *use(tree, Kind::DataTree)->coreData.tree; }

// Turns a C name into a string, failing on null rather than building a std::string from a null
// pointer.
std::string nameOf(char const* name) {
    if (!name) fail("null name");
    return name;
}

// Lookup that fails when the name is missing; the getters that must report absence use find
// themselves.
template <class T>
const T& attribute(const std::map<std::string, T>& values, char const* name) {
    auto it = values.find(nameOf(name));
    if (it == values.end()) fail("no attribute " + std::string(name));
    return it->second;
}

// Moves the shared pointer in, so the new object shares the node instead of copying it.
CSharedObjectBase* subTree(std::shared_ptr<TreeNode> n) {
    CSharedObjectBase* t = make(Kind::DataTree);
    t->coreData.tree = std::move(n);
    return t;
}

}  // namespace

namespace working {

// The values are copied into the vector's own storage and the caller gets a pointer into it;
// KelVector_int_free later accepts exactly this pointer and size.
void handOut(KelVector* v, const std::vector<int>& values, int** data, int* count) {
    startHandOut(v);
    if (!data) fail("null data pointer");
    v->ints = values;
    v->out = KelVector::Out::Int;
    *data = v->ints.data();
    // count is optional here; extractSub passes null for it.
    if (count) *count = static_cast<int>(values.size());
}

void handOut(KelVector* v, const std::vector<double>& values, double** data, int* count) {
    startHandOut(v);
    if (!data) fail("null data pointer");
    v->doubles = values;
    v->out = KelVector::Out::Double;
    *data = v->doubles.data();
    if (count) *count = static_cast<int>(values.size());
}

// stringPointers is rebuilt after v->strings has been assigned, so every pointer refers to the
// vector's copy. lengths[i] is the size of string i: {"ab", ""} gives lengths {2, 0}.
void handOut(KelVector* v, const std::vector<std::string>& values, char*** strings, unsigned long** lengths,
             int* count) {
    startHandOut(v);
    if (!strings) fail("null strings pointer");
    v->strings = values;
    v->stringPointers.clear();
    v->lengths.clear();
    for (auto& s : v->strings) {
        // &s[0] gives the writable char* that the char** interface needs; for an empty string it
        // points at the terminating null.
        v->stringPointers.push_back(&s[0]);
        v->lengths.push_back(s.size());
    }
    v->out = KelVector::Out::Strings;
    *strings = v->stringPointers.data();
    if (lengths) *lengths = v->lengths.data();
    if (count) *count = static_cast<int>(values.size());
}

}  // namespace working

// ------------------------------------------------------------ both builds

ENTRY void DataProcessing_delete_shared_object(CSharedObjectBase* o, int& size, wchar_t*& error) {
    // A null object is accepted and does nothing.
    run<void>(size, error, [&] {
        if (!o) return;
        State& s = state();
        // The released flag is read only for an object found in s.made, so no unknown pointer is
        // read before use() checks it.
        if (s.made.count(o) && o->released) {
            ++s.doubleReleases;
            fail("object released twice");
        }
        // Only marked: a later release or use of it is seen.
        use(o)->released = true;
    });
}

// Takes back an array handed out here: exactly that array with its length.
ENTRY void DataProcessing_delete_shared_object_array(CSharedObjectBase** array, unsigned long count, int& size,
                                                     wchar_t*& error) {
    // A null array is accepted and does nothing.
    run<void>(size, error, [&] {
        if (!array) return;
        auto it = core().arrays.find(array);
        if (it == core().arrays.end()) {
            ++core().arrayFaults;
            fail("array not handed out here");
        }
        // The length must match as well: an array of 3 given back with count 2 is counted and
        // refused, and it stays recorded as handed out.
        if (it->second != count) {
            ++core().arrayFaults;
            fail("array of " + std::to_string(it->second) + " given back with " + std::to_string(count));
        }
        // Only the array is freed: the objects in it now belong to whoever took them out.
        delete[] array;
        core().arrays.erase(it);
    });
}

// The duplicate is a separate copy, released on its own.
ENTRY CSharedObjectBase* DataProcessing_duplicate_object_reference(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return copyOf(*use(o)); });
}

// The text lives in a new stream object, which the caller releases;
// SerializationStream_getOutputString reads it.
ENTRY CSharedObjectBase* DataProcessing_serialize(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        std::string text = serialize(*use(o));
        CSharedObjectBase* stream = make(Kind::Stream);
        stream->text = std::move(text);
        return stream;
    });
}

// Returns a pointer into the stream's own text, valid while the stream lives; length is optional,
// and without it the caller has only the terminating null to go by.
ENTRY char const* SerializationStream_getOutputString(CSharedObjectBase* stream, unsigned long* length, int& size,
                                                      wchar_t*& error) {
    return run<char const*>(size, error, [&] {
        CSharedObjectBase* s = use(stream, Kind::Stream);
        if (length) *length = s->text.size();
        return s->text.c_str();
    });
}

// ---- collections

// Each call makes a new object the caller releases: a field of a fields
// container, or a copy of a collection's entry (null for a null entry).
ENTRY CSharedObjectBase* Collection_GetObjByIndex(CSharedObjectBase* collection, int index, int& size,
                                                  wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* c = use(collection);
        // Collections of objects and fields containers both answer here; anything else fails in
        // the use call below, which requires a fields container.
        if (c->kind == Kind::Collection) return readBack(at(useObjectCollection(c)->coreData.entries, index).object);
        CSharedObjectBase* fc = use(collection, Kind::FieldsContainer);
        if (index < 0 || static_cast<std::size_t>(index) >= fc->fields.size())
            fail("index " + std::to_string(index) + " out of range (" + std::to_string(fc->fields.size()) + " fields)");
        // A fields container stores field data, not objects, so each call builds a new field
        // object around the data at index.
        CSharedObjectBase* f = make(Kind::Field);
        f->field.data = fc->fields[static_cast<std::size_t>(index)];
        return f;
    });
}

ENTRY CSharedObjectBase* Collection_GetObjLabelSpaceByIndex(CSharedObjectBase* collection, int index, int& size,
                                                            wchar_t*& error) {
    // The label space returned is a new object holding a copy of the entry's labels, so changing
    // it leaves the entry as it was.
    return run<CSharedObjectBase*>(size, error, [&] {
        const Labels& labels = at(useObjectCollection(collection)->coreData.entries, index).labels;
        CSharedObjectBase* space = make(Kind::LabelSpace);
        space->coreData.labelSpace = labels;
        return space;
    });
}

// An entry whose label space equals one already there replaces it.
ENTRY void Collection_AddEntry(CSharedObjectBase* collection, CSharedObjectBase* labelSpace, CSharedObjectBase* entry,
                               int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CoreData& c = useObjectCollection(collection)->coreData;
        Labels labels = labelsOf(labelSpace);
        // The entry is checked and copied before any change, so a refused entry leaves the
        // collection untouched.
        auto kept = keep(entry, c.of);
        declareLabels(c, labels);
        // Equality is tested both ways because matches only checks that the query's labels are in
        // the entry: {time:1} against {time:1, id:2} matches one way but not the other, so that
        // entry is not replaced.
        for (auto& e : c.entries)
            if (matches(e.labels, labels) && matches(labels, e.labels)) {
                e.object = kept;
                return;
            }
        c.entries.push_back({kept, labels});
    });
}

ENTRY void Collection_PushBackEntry(CSharedObjectBase* collection, CSharedObjectBase* labelSpace,
                                    CSharedObjectBase* entry, int& size, wchar_t*& error) {
    // Unlike Collection_AddEntry, this appends even when an entry with equal labels exists, so two
    // entries can then share a label space.
    run<void>(size, error, [&] {
        CoreData& c = useObjectCollection(collection)->coreData;
        Labels labels = labelsOf(labelSpace);
        auto kept = keep(entry, c.of);
        declareLabels(c, labels);
        c.entries.push_back({kept, labels});
    });
}

// The entries whose labels match every label of the label space, as new objects.
ENTRY CSharedObjectBase** Collection_GetObjsForLabelSpace(CSharedObjectBase* collection, CSharedObjectBase* labelSpace,
                                                          unsigned long* count, int& size, wchar_t*& error) {
    return run<CSharedObjectBase**>(size, error, [&] {
        // Checked before any copy is made, which is what handOutArray relies on.
        if (!count) fail("null count");
        std::vector<CSharedObjectBase*> objects;
        // Each matching entry is read back as a new object; a null entry gives a null slot in the
        // array.
        for (auto* e : entriesFor(collection, labelSpace)) objects.push_back(readBack(e->object));
        return handOutArray(objects, count);
    });
}

ENTRY int Collection_GetNumObjForLabelSpace(CSharedObjectBase* collection, CSharedObjectBase* labelSpace, int& size,
                                            wchar_t*& error) {
    // Counts the same matches that Collection_GetObjsForLabelSpace hands out, without making any
    // object.
    return run<int>(size, error, [&] { return static_cast<int>(entriesFor(collection, labelSpace).size()); });
}

ENTRY CSharedObjectBase* Collection_GetObjByIndexForLabelSpace(CSharedObjectBase* collection,
                                                               CSharedObjectBase* labelSpace, int index, int& size,
                                                               wchar_t*& error) {
    // index counts among the matching entries only: with entries A{time:1}, B{time:2}, C{time:1}
    // and query {time:1}, index 1 gives a copy of C.
    return run<CSharedObjectBase*>(size, error,
                                   [&] { return readBack(at(entriesFor(collection, labelSpace), index)->object); });
}

ENTRY void Collection_AddLabel(CSharedObjectBase* collection, char const* label, int& size, wchar_t*& error) {
    // Declares a label name on any collection, value collections included; the value 0 is never
    // read, as declareLabels uses only names.
    run<void>(size, error, [&] { declareLabels(useCollection(collection)->coreData, {{nameOf(label), 0}}); });
}

ENTRY int Collection_GetNumLabels(CSharedObjectBase* collection, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] { return static_cast<int>(useCollection(collection)->coreData.labels.size()); });
}

ENTRY char const* Collection_GetLabel(CSharedObjectBase* collection, int index, int& size, wchar_t*& error) {
    // The text points into the collection's label list and stays valid while that list is
    // unchanged.
    return run<char const*>(size, error, [&] { return at(useCollection(collection)->coreData.labels, index).c_str(); });
}

ENTRY int Collection_GetSize(CSharedObjectBase* collection, int& size, wchar_t*& error) {
    // The size depends on what is held: the field count for a fields container, the value count
    // for an int, double or string collection, otherwise the number of entries.
    return run<int>(size, error, [&] {
        CSharedObjectBase* c = use(collection);
        if (c->kind == Kind::FieldsContainer) return static_cast<int>(c->fields.size());
        const CoreData& d = useCollection(c)->coreData;
        if (d.of == "int") return static_cast<int>(d.ints.size());
        if (d.of == "double") return static_cast<int>(d.doubles.size());
        if (d.of == "string") return static_cast<int>(d.strings.size());
        return static_cast<int>(d.entries.size());
    });
}

ENTRY void Collection_SetName(CSharedObjectBase* collection, char const* name, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { useCollection(collection)->coreData.name = nameOf(name); });
}

ENTRY char const* Collection_GetName(CSharedObjectBase* collection, int& size, wchar_t*& error) {
    return run<char const*>(size, error, [&] { return useCollection(collection)->coreData.name.c_str(); });
}

ENTRY void Collection_AddIntEntry(CSharedObjectBase* collection, int value, int& size, wchar_t*& error) {
    // Each value adder requires the matching kind of collection, so an int cannot go into a
    // collection of doubles.
    run<void>(size, error, [&] { useCollection(collection, "int")->coreData.ints.push_back(value); });
}

ENTRY void Collection_AddDoubleEntry(CSharedObjectBase* collection, double value, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { useCollection(collection, "double")->coreData.doubles.push_back(value); });
}

ENTRY void Collection_AddStringEntry(CSharedObjectBase* collection, char const* value, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { useCollection(collection, "string")->coreData.strings.push_back(nameOf(value)); });
}

ENTRY int Collection_GetIntEntry(CSharedObjectBase* collection, int index, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] { return at(useCollection(collection, "int")->coreData.ints, index); });
}

ENTRY double Collection_GetDoubleEntry(CSharedObjectBase* collection, int index, int& size, wchar_t*& error) {
    return run<double>(size, error, [&] { return at(useCollection(collection, "double")->coreData.doubles, index); });
}

ENTRY char const* Collection_GetStringEntry(CSharedObjectBase* collection, int index, int& size, wchar_t*& error) {
    return run<char const*>(size, error,
                            [&] { return at(useCollection(collection, "string")->coreData.strings, index).c_str(); });
}

ENTRY void Collection_SetDataAsInt(CSharedObjectBase* collection, int* data, int count, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* c = useCollection(collection, "int");
        // A negative count, or a positive count with no data, is refused; count 0 empties the
        // collection. The values replace the old ones rather than being appended.
        if (count < 0 || (count > 0 && !data)) fail("bad data");
        c->coreData.ints.assign(data, data + count);
    });
}

ENTRY void Collection_SetDataAsDouble(CSharedObjectBase* collection, double* data, int count, int& size,
                                      wchar_t*& error) {
    run<void>(size, error, [&] {
        CSharedObjectBase* c = useCollection(collection, "double");
        if (count < 0 || (count > 0 && !data)) fail("bad data");
        c->coreData.doubles.assign(data, data + count);
    });
}

ENTRY void Collection_GetDataAsInt_For_KelVector(CSharedObjectBase* collection, KelVector* vector, int** data,
                                                 int* count, int& size, wchar_t*& error) {
    // The values are handed out through the vector, so they must come back through
    // KelVector_int_free before the vector can hand out anything else.
    run<void>(size, error, [&] { handOut(vector, useCollection(collection, "int")->coreData.ints, data, count); });
}

ENTRY void Collection_GetDataAsDouble_For_KelVector(CSharedObjectBase* collection, KelVector* vector, double** data,
                                                    int* count, int& size, wchar_t*& error) {
    run<void>(size, error,
              [&] { handOut(vector, useCollection(collection, "double")->coreData.doubles, data, count); });
}

// ---- label spaces

ENTRY CSharedObjectBase* LabelSpace_new(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::LabelSpace); });
}

// Adds the label, or gives it the new value when it is there.
ENTRY void LabelSpace_AddData(CSharedObjectBase* labelSpace, char const* label, int value, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        Labels& labels = use(labelSpace, Kind::LabelSpace)->coreData.labelSpace;
        std::string name = nameOf(label);
        // A label already there keeps its position and only gets the new value, so positions
        // follow the order of first addition.
        for (auto& l : labels)
            if (l.first == name) {
                l.second = value;
                return;
            }
        labels.emplace_back(name, value);
    });
}

ENTRY int LabelSpace_GetSize(CSharedObjectBase* labelSpace, int& size, wchar_t*& error) {
    return run<int>(size, error,
                    [&] { return static_cast<int>(use(labelSpace, Kind::LabelSpace)->coreData.labelSpace.size()); });
}

ENTRY bool LabelSpace_HasLabel(CSharedObjectBase* labelSpace, char const* label, int& size, wchar_t*& error) {
    return run<bool>(size, error, [&] {
        const Labels& labels = use(labelSpace, Kind::LabelSpace)->coreData.labelSpace;
        std::string name = nameOf(label);
        return std::any_of(labels.begin(), labels.end(), [&](auto& l) { return l.first == name; });
    });
}

// Unlike LabelSpace_HasLabel, a missing label is an error here.
ENTRY int LabelSpace_At(CSharedObjectBase* labelSpace, char const* label, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] {
        std::string name = nameOf(label);
        for (auto& l : use(labelSpace, Kind::LabelSpace)->coreData.labelSpace)
            if (l.first == name) return l.second;
        fail("no label " + name);
    });
}

// position counts labels in the order they were first added: after adding "time" and then "id",
// position 1 names "id".
ENTRY char const* LabelSpace_GetLabelsName(CSharedObjectBase* labelSpace, int position, int& size, wchar_t*& error) {
    return run<char const*>(size, error, [&] {
        return at(use(labelSpace, Kind::LabelSpace)->coreData.labelSpace, position).first.c_str();
    });
}

ENTRY int LabelSpace_GetLabelsValue(CSharedObjectBase* labelSpace, int position, int& size, wchar_t*& error) {
    return run<int>(size, error,
                    [&] { return at(use(labelSpace, Kind::LabelSpace)->coreData.labelSpace, position).second; });
}

// ---- any-values

ENTRY CSharedObjectBase* Any_newFrom_Field(CSharedObjectBase* field, int& size, wchar_t*& error) {
    // Each typed constructor checks the object's kind, so a scoping passed as a field fails.
    return run<CSharedObjectBase*>(size, error, [&] { return anyOfObject(field, Kind::Field); });
}

ENTRY CSharedObjectBase* Any_newFrom_Scoping(CSharedObjectBase* scoping, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return anyOfObject(scoping, Kind::Scoping); });
}

ENTRY CSharedObjectBase* Any_newFrom_DataTree(CSharedObjectBase* tree, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return anyOfObject(tree, Kind::DataTree); });
}

// Any kind is accepted: the kind to check is read from the object itself.
ENTRY CSharedObjectBase* Any_makeObj_asAny(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return anyOfObject(o, use(o)->kind); });
}

// An any-value holding something else fails rather than being converted: Any_getAs_Int on an any
// made from a double fails.
ENTRY int Any_getAs_Int(CSharedObjectBase* any, int& size, wchar_t*& error) {
    return run<int>(size, error, [&] { return useAny(any, 'i')->coreData.intValue; });
}

ENTRY double Any_getAs_Double(CSharedObjectBase* any, int& size, wchar_t*& error) {
    return run<double>(size, error, [&] { return useAny(any, 'd')->coreData.doubleValue; });
}

ENTRY char const* Any_getAs_String(CSharedObjectBase* any, int& size, wchar_t*& error) {
    return run<char const*>(size, error, [&] { return useAny(any, 's')->coreData.stringValue.c_str(); });
}

// length is optional; the text points into the any-value and stays valid while it lives.
ENTRY char const* Any_getAs_String_with_size(CSharedObjectBase* any, unsigned long* length, int& size,
                                             wchar_t*& error) {
    return run<char const*>(size, error, [&] {
        const std::string& text = useAny(any, 's')->coreData.stringValue;
        if (length) *length = text.size();
        return text.c_str();
    });
}

ENTRY CSharedObjectBase* Any_getAs_Field(CSharedObjectBase* any, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return objectOfAny(any, Kind::Field); });
}

ENTRY CSharedObjectBase* Any_getAs_Scoping(CSharedObjectBase* any, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return objectOfAny(any, Kind::Scoping); });
}

ENTRY CSharedObjectBase* Any_getAs_DataTree(CSharedObjectBase* any, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return objectOfAny(any, Kind::DataTree); });
}

// Type names: "int", "double", "string" or the kind of the object held.
ENTRY bool Any_ObjectIsOfType(CSharedObjectBase* any, char const* type, int& size, wchar_t*& error) {
    return run<bool>(size, error, [&] {
        const CoreData& a = use(any, Kind::Any)->coreData;
        // The name compared is derived from held: for 'o' it is the kind name of the object held,
        // so an any made from a field answers true for the field's kind name.
        std::string held = a.held == 'i'   ? "int"
                           : a.held == 'd' ? "double"
                           : a.held == 's' ? "string"
                                           : kindName(a.object->kind);
        return held == nameOf(type);
    });
}

// ---- vectors

ENTRY KelVector* KelVector_new(int& size, wchar_t*& error) {
    // Vectors stay in core().vectors for as long as the library is loaded, so the pointer returned
    // still points at a vector after KelVector_delete.
    return run<KelVector*>(size, error, [] {
        core().vectors.push_back(std::make_unique<KelVector>());
        return core().vectors.back().get();
    });
}

// Data still handed out when the vector goes is a fault of the caller.
ENTRY void KelVector_delete(KelVector* vector, int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        if (!vector) return;
        KelVector* v = useVector(vector);
        // Marked deleted before the check, so even a faulty delete leaves the vector unusable.
        v->deleted = true;
        if (v->out != KelVector::Out::None) vectorFault("vector deleted with its data handed out");
    });
}

ENTRY void KelVector_int_free(KelVector* vector, int const** data, int* count, bool, int& size, wchar_t*& error) {
    // Each free form checks against its own storage: freeing as ints what a vector handed out as
    // doubles is a fault.
    run<void>(size, error, [&] { takeBack(vector, KelVector::Out::Int, &KelVector::ints, data, count); });
}

ENTRY void KelVector_double_free(KelVector* vector, double const** data, int* count, bool, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { takeBack(vector, KelVector::Out::Double, &KelVector::doubles, data, count); });
}

ENTRY void KelVector_char_free(KelVector* vector, char const** data, int* count, bool, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { takeBack(vector, KelVector::Out::Char, &KelVector::chars, data, count); });
}

ENTRY void KelVector_char_ptr_free(KelVector* vector, char*** strings, int* count, bool, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { takeBackStrings(vector, strings, nullptr, count, false); });
}

ENTRY void KelVector_char_ptr_free_for_next_usage(KelVector* vector, char*** strings, int* count, bool, int& size,
                                                  wchar_t*& error) {
    // The for_next_usage forms take the strings back exactly as the plain forms do.
    run<void>(size, error, [&] { takeBackStrings(vector, strings, nullptr, count, false); });
}

ENTRY void KelVector_char_ptr_free_with_size(KelVector* vector, char*** strings, unsigned long** lengths, int* count,
                                             bool, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { takeBackStrings(vector, strings, lengths, count, true); });
}

ENTRY void KelVector_char_ptr_free_for_next_usage_with_size(KelVector* vector, char*** strings, unsigned long** lengths,
                                                            int* count, bool, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { takeBackStrings(vector, strings, lengths, count, true); });
}

// Copies data[start, start + count) into the sub-vector and hands that out.
template <class T>
void extractSub(KelVector* vector, T* data, int n, KelVector* sub, int start, int count, T** subData) {
    // Only the source vector has to be valid; data is the caller's pointer and is not compared
    // with what that vector handed out.
    useVector(vector);
    if (n < 0 || (n > 0 && !data)) fail("bad data");
    // Written as count > n - start so that start + count cannot overflow: with n 10 and start 8,
    // count 3 fails and count 2 copies data[8] and data[9].
    if (start < 0 || count < 0 || start > n || count > n - start) fail("sub-range out of range");
    // chars has no handOut overload, so the char case hands out inline, with the same checks and
    // the same change of state.
    if constexpr (std::is_same_v<T, char>) {
        startHandOut(sub);
        if (!subData) fail("null data pointer");
        sub->chars.assign(data + start, data + start + count);
        sub->out = KelVector::Out::Char;
        *subData = sub->chars.data();
    } else {
        handOut(sub, std::vector<T>(data + start, data + start + count), subData, nullptr);
    }
}

ENTRY void KelVector_int_extract_sub(KelVector* vector, int* data, int n, KelVector* sub, int start, int count,
                                     int** subData, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { extractSub(vector, data, n, sub, start, count, subData); });
}

ENTRY void KelVector_double_extract_sub(KelVector* vector, double* data, int n, KelVector* sub, int start, int count,
                                        double** subData, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { extractSub(vector, data, n, sub, start, count, subData); });
}

ENTRY void KelVector_char_extract_sub(KelVector* vector, char* data, int n, KelVector* sub, int start, int count,
                                      char** subData, int& size, wchar_t*& error) {
    run<void>(size, error, [&] { extractSub(vector, data, n, sub, start, count, subData); });
}

// ---- data trees

ENTRY bool KelDataTree_hasAttribute(CSharedObjectBase* tree, char const* name, int& size, wchar_t*& error) {
    return run<bool>(size, error, [&] {
        TreeNode& n = node(tree);
        std::string key = nameOf(name);
        // An attribute of any of the three types counts; sub-trees do not.
        return n.ints.count(key) + n.doubles.count(key) + n.strings.count(key) > 0;
    });
}

ENTRY bool KelDataTree_hasSubTree(CSharedObjectBase* tree, char const* name, int& size, wchar_t*& error) {
    return run<bool>(size, error, [&] { return node(tree).subTrees.count(nameOf(name)) > 0; });
}

// Sub-tree objects share their node with the parent: writes through either show in both.
ENTRY CSharedObjectBase* KelDataTree_getSubTree(CSharedObjectBase* tree, char const* name, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return subTree(attribute(node(tree).subTrees, name)); });
}

ENTRY CSharedObjectBase* KelDataTree_makeSubTree(CSharedObjectBase* tree, char const* name, int& size,
                                                 wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // operator[] creates an empty slot on first use, which is then filled, so making a
        // sub-tree that already exists returns that one instead of replacing it.
        auto& slot = node(tree).subTrees[nameOf(name)];
        if (!slot) slot = std::make_shared<TreeNode>();
        return subTree(slot);
    });
}

ENTRY void KelDataTree_setIntAttribute(CSharedObjectBase* tree, char const* name, int value, int& size,
                                       wchar_t*& error) {
    // Setting overwrites an int of the same name; each type has its own map, so the same name can
    // also exist as a double or a string.
    run<void>(size, error, [&] { node(tree).ints[nameOf(name)] = value; });
}

ENTRY void KelDataTree_setDoubleAttribute(CSharedObjectBase* tree, char const* name, double value, int& size,
                                          wchar_t*& error) {
    run<void>(size, error, [&] { node(tree).doubles[nameOf(name)] = value; });
}

ENTRY void KelDataTree_setStringAttribute(CSharedObjectBase* tree, char const* name, char const* text, int length,
                                          int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        // The text is taken with its explicit length, so it may hold null bytes; length 0 with a
        // null text stores an empty string.
        if (length < 0 || (length > 0 && !text)) fail("bad text");
        node(tree).strings[nameOf(name)] = std::string(text ? text : "", static_cast<std::size_t>(length));
    });
}

ENTRY void KelDataTree_getIntAttribute(CSharedObjectBase* tree, char const* name, int* value, int& size,
                                       wchar_t*& error) {
    run<void>(size, error, [&] {
        if (!value) fail("null value pointer");
        *value = attribute(node(tree).ints, name);
    });
}

// The check tells whether the attribute is there; a missing one is no error.
ENTRY void KelDataTree_getIntAttributeWithCheck(CSharedObjectBase* tree, char const* name, int* value, bool* check,
                                                int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        if (!value || !check) fail("null out-pointer");
        auto& ints = node(tree).ints;
        auto it = ints.find(nameOf(name));
        *check = it != ints.end();
        // value keeps its old content when the attribute is missing.
        if (*check) *value = it->second;
    });
}

ENTRY void KelDataTree_getDoubleAttribute(CSharedObjectBase* tree, char const* name, double* value, int& size,
                                          wchar_t*& error) {
    run<void>(size, error, [&] {
        if (!value) fail("null value pointer");
        *value = attribute(node(tree).doubles, name);
    });
}

ENTRY void KelDataTree_getStringAttribute(CSharedObjectBase* tree, char const* name, char const** text, int* length,
                                          int& size, wchar_t*& error) {
    run<void>(size, error, [&] {
        if (!text || !length) fail("null out-pointer");
        // The text points into the tree node and stays valid while the attribute is unchanged.
        const std::string& s = attribute(node(tree).strings, name);
        *text = s.c_str();
        *length = static_cast<int>(s.size());
    });
}

// A new collection of strings holding the names, in order.
ENTRY CSharedObjectBase* KelDataTree_getAvailableAttributesNamesInStringCollection(CSharedObjectBase* tree, int& size,
                                                                                   wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        TreeNode& n = node(tree);
        std::vector<std::string> names;
        for (auto& a : n.ints) names.push_back(a.first);
        for (auto& a : n.doubles) names.push_back(a.first);
        for (auto& a : n.strings) names.push_back(a.first);
        // Names from the three maps are merged and sorted, so a name used for two types appears
        // twice: an int "a" and a double "a" give {"a", "a"}.
        std::sort(names.begin(), names.end());
        CSharedObjectBase* c = newCollection("string");
        c->coreData.strings = names;
        return c;
    });
}

ENTRY CSharedObjectBase* KelDataTree_getAvailableSubTreeNamesInStringCollection(CSharedObjectBase* tree, int& size,
                                                                                wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* c = newCollection("string");
        // std::map iterates in key order, so these names come out sorted without an explicit sort.
        for (auto& s : node(tree).subTrees) c->coreData.strings.push_back(s.first);
        return c;
    });
}

#ifdef WORKING_COMMON
// ------------------------------------------------------------ "common" only

ENTRY void DataProcessing_initialization(int& size, wchar_t*& error) {
    // Nothing to set up: every call succeeds.
    run<void>(size, error, [] {});
}

// Texts made by either implementation give an equal object owned here.
ENTRY CSharedObjectBase* DataProcessing_deserialize(char const* text, unsigned long length, int& size,
                                                    wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        if (!text) fail("null text");
        // The text is read with its length, not up to a null byte.
        return deserialize(std::string(text, length));
    });
}

// Several texts packed as "<length>:<text>" each; an empty text is a null object.
// The array goes back through DataProcessing_delete_shared_object_array.
ENTRY CSharedObjectBase** DataProcessing_deserializeMany(char const* text, unsigned long length, unsigned long* count,
                                                         int& size, wchar_t*& error) {
    return run<CSharedObjectBase**>(size, error, [&] {
        if (!count) fail("null count");
        if (!text && length) fail("null text");
        // A null text is allowed only with length 0, and then an empty string is unpacked.
        std::vector<std::string> texts = unpack(std::string(text ? text : "", length));
        std::vector<CSharedObjectBase*> objects;
        // An empty packed text gives a null slot, like the null entries
        // Collection_GetObjsForLabelSpace can hand out.
        for (auto& t : texts) objects.push_back(t.empty() ? nullptr : deserialize(t));
        return handOutArray(objects, count);
    });
}

ENTRY CSharedObjectBase* Collection_OfIntNew(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return newCollection("int"); });
}

ENTRY CSharedObjectBase* Collection_OfDoubleNew(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return newCollection("double"); });
}

ENTRY CSharedObjectBase* Collection_OfStringNew(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return newCollection("string"); });
}

ENTRY CSharedObjectBase* Collection_OfScopingNew(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return newCollection(kindName(Kind::Scoping)); });
}

ENTRY CSharedObjectBase* Collection_OfFieldNew(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return newCollection(kindName(Kind::Field)); });
}

ENTRY CSharedObjectBase* Collection_OfAnyNew(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return newCollection(kindName(Kind::Any)); });
}

// Each expansion ties an exported constructor to the kind its entries must have; newWithData
// checks every object against that kind name.
#define WITH_DATA(Name, KindOf)                                                                                \
    ENTRY CSharedObjectBase* Name(CSharedObjectBase** objects, int count, char const** labels, int labelCount, \
                                  int** labelValues, int& size, wchar_t*& error) {                             \
        return run<CSharedObjectBase*>(size, error, [&] {                                                      \
            return newWithData(kindName(KindOf), objects, count, labels, labelCount, labelValues);             \
        });                                                                                                    \
    }
WITH_DATA(Collection_OfScopingNewWithData, Kind::Scoping)
WITH_DATA(Collection_OfFieldNewWithData, Kind::Field)
WITH_DATA(Collection_OfMeshNewWithData, Kind::MeshedRegion)
WITH_DATA(Collection_OfCustomTypeFieldNewWithData, Kind::CustomTypeField)
WITH_DATA(Collection_OfAnyNewWithData, Kind::Any)
#undef WITH_DATA

ENTRY void Collection_delete(CSharedObjectBase* collection, int& size, wchar_t*& error) {
    // Collections, label spaces and trees are released like any other object, so releasing one
    // twice is caught the same way.
    DataProcessing_delete_shared_object(collection, size, error);
}

// The collection's own storage and its length.
ENTRY int* const Collection_GetDataAsInt(CSharedObjectBase* collection, int& count, int& size, wchar_t*& error) {
    // count is an out-parameter; the pointer is the collection's own storage, so writes through it
    // change the collection, and a later add may reallocate it.
    return run<int* const>(size, error, [&] {
        std::vector<int>& ints = useCollection(collection, "int")->coreData.ints;
        count = static_cast<int>(ints.size());
        return ints.data();
    });
}

ENTRY double* const Collection_GetDataAsDouble(CSharedObjectBase* collection, int& count, int& size, wchar_t*& error) {
    return run<double* const>(size, error, [&] {
        std::vector<double>& doubles = useCollection(collection, "double")->coreData.doubles;
        count = static_cast<int>(doubles.size());
        return doubles.data();
    });
}

ENTRY void LabelSpace_delete(CSharedObjectBase* labelSpace, int& size, wchar_t*& error) {
    DataProcessing_delete_shared_object(labelSpace, size, error);
}

ENTRY CSharedObjectBase* Any_newFrom_Int(int value, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* a = newAny('i');
        a->coreData.intValue = value;
        return a;
    });
}

ENTRY CSharedObjectBase* Any_newFrom_Double(double value, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* a = newAny('d');
        a->coreData.doubleValue = value;
        return a;
    });
}

ENTRY CSharedObjectBase* Any_newFrom_String(char const* text, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // nameOf refuses a null text; Any_newFrom_String_with_size allows one with length 0.
        std::string value = nameOf(text);
        CSharedObjectBase* a = newAny('s');
        a->coreData.stringValue = value;
        return a;
    });
}

ENTRY CSharedObjectBase* Any_newFrom_String_with_size(char const* text, unsigned long length, int& size,
                                                      wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        if (!text && length) fail("null text");
        CSharedObjectBase* a = newAny('s');
        a->coreData.stringValue.assign(text ? text : "", length);
        return a;
    });
}

ENTRY CSharedObjectBase* Any_getAs_LabelSpace(CSharedObjectBase* any, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] { return objectOfAny(any, Kind::LabelSpace); });
}

ENTRY CSharedObjectBase* KelDataTree_new(int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [] { return newTree(); });
}

ENTRY void KelDataTree_delete(CSharedObjectBase* tree, int& size, wchar_t*& error) {
    DataProcessing_delete_shared_object(tree, size, error);
}

#else
// ------------------------------------------------------------ "remote" only

// No error pair here: a foreign or released object is only counted.
ENTRY void DataProcessing_initialization(CSharedObjectBase* client) {
    // A local pair stands in for the caller's, since this form has none.
    int size = 0;
    wchar_t* error = nullptr;
    run<void>(size, error, [&] {
        // A null client is accepted; a non-null one has to pass use.
        if (client) use(client);
    });
    // Whatever text run left in the local pair is freed here, as this form cannot return it;
    // delete[] of null does nothing.
    delete[] error;
}

// Connecting succeeds only to the fake server's address.
ENTRY CSharedObjectBase* Client_new_full_address(char const* address, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // The whole address must equal working_server_address() exactly.
        if (!address || std::strcmp(address, working_server_address()) != 0)
            fail(std::string("no server at ") + (address ? address : "(null)"));
        return make(Kind::Client);
    });
}

ENTRY CSharedObjectBase* Client_new(char const* ip, char const* port, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // ip and port are joined as "ip:port" with a null part read as empty: ip "h" and port "7"
        // give "h:7", and a null port gives "h:".
        std::string address = std::string(ip ? ip : "") + ":" + (port ? port : "");
        if (address != working_server_address()) fail("no server at " + address);
        return make(Kind::Client);
    });
}

// One client per process: every call gives a new client object the caller releases.
ENTRY CSharedObjectBase* DataProcessing_get_client(CSharedObjectBase* o, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // o only has to pass use; its kind does not matter.
        use(o);
        return make(Kind::Client);
    });
}

ENTRY CSharedObjectBase* DataProcessing_deserialize(CSharedObjectBase* client, char const* text, unsigned long length,
                                                    int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client is checked but not used further: the object is made here, as in the "common"
        // form.
        use(client, Kind::Client);
        if (!text) fail("null text");
        return deserialize(std::string(text, length));
    });
}

ENTRY char* Client_get_full_address(CSharedObjectBase* client, int& size, wchar_t*& error) {
    static char address[64];
    return run<char*>(size, error, [&] {
        use(client, Kind::Client);
        // The static buffer is zero at start and strncpy writes at most 63 bytes, so its last byte
        // stays zero and the text always ends.
        std::strncpy(address, working_server_address(), sizeof address - 1);
        return address;
    });
}

ENTRY char* Client_get_protocol_name(CSharedObjectBase* client, int& size, wchar_t*& error) {
    static char protocol[16];
    return run<char*>(size, error, [&] {
        use(client, Kind::Client);
        // Same bound as the address: at most 15 bytes are copied, keeping the final zero.
        std::strncpy(protocol, working_server_protocol(), sizeof protocol - 1);
        return protocol;
    });
}

ENTRY CSharedObjectBase* Any_newFrom_Int_on_client(CSharedObjectBase* client, int value, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        CSharedObjectBase* a = newAny('i');
        a->coreData.intValue = value;
        return a;
    });
}

ENTRY CSharedObjectBase* KelDataTree_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        return newTree();
    });
}

// Applies a context (a data tree) on the client's server: 1 when done.
ENTRY int dataProcessing_applyContext_v2(CSharedObjectBase* client, CSharedObjectBase* context, int& size,
                                         wchar_t*& error) {
    return run<int>(size, error, [&] {
        use(client, Kind::Client);
        // Only the kinds of both objects are checked before 1 is returned.
        use(context, Kind::DataTree);
        return 1;
    });
}

// A reference of the byte transport on the client's server.
ENTRY CSharedObjectBase* FbsRef_newWithFbsClient(CSharedObjectBase* client, CSharedObjectBase* fbsClient,
                                                 FbsSlice const*, int& size, wchar_t*& error) {
    return run<CSharedObjectBase*>(size, error, [&] {
        use(client, Kind::Client);
        // fbsClient only has to pass use, whatever its kind; the result is a generic object.
        use(fbsClient);
        return make(Kind::Generic);
    });
}

#endif

extern "C" {

// Arrays handed out and not given back yet; arrays given back wrongly.
WORKING_EXPORT int working_arrays_out(void) {
    // Locks state().mutex, which guards core(), before reading.
    std::lock_guard<std::mutex> lock(state().mutex);
    return static_cast<int>(core().arrays.size());
}

WORKING_EXPORT int working_array_faults(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return core().arrayFaults;
}

// Vectors not deleted yet; data given back wrongly or never.
WORKING_EXPORT int working_live_vectors(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    int n = 0;
    // Deleted vectors stay in the list, so the live count skips them instead of taking the list's
    // size.
    for (auto& v : core().vectors) n += !v->deleted;
    return n;
}

WORKING_EXPORT int working_vector_faults(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return core().vectorFaults;
}
}
