// Entry points of the working stand-ins: fields, scopings, meshes, property
// fields, field definitions, string fields and their native access.
// Names whose form differs between "common" and "remote" are defined per build.
// Each handle entry point and its native twin share one body, so both roads
// give the same answer on the same data.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "working_objects.h"

using namespace working;

namespace {

// How often each entry point of this file ran, by name: tests tell the native
// road from the handle road with it.
struct Calls {
    // Guards byName, because entry points may run on several threads.
    std::mutex mutex;
    // Maps each entry point name to its run count. A name is added on its first run.
    std::map<std::string, int> byName;
};
// A function-local static is built on first use, so counting works even when an entry point runs
// during static initialization of another translation unit.
Calls& calls() {
    static Calls c;
    return c;
}
// Increments under the lock. operator[] adds a zero entry the first time a name is seen.
void called(const char* name) {
    std::lock_guard<std::mutex> lock(calls().mutex);
    ++calls().byName[name];
}
// __func__ is the enclosing function's own name, such as "Scoping_GetSize", and
// working_fields_calls looks up that same text.
#define CALLED() called(__func__)

// Body of an entry point without the error pair: a failure is dropped.
template <class R, class F>
R silently(F&& body) {
    // A local size and error pair stand in for the caller's, which these entry points lack.
    int size = 0;
    wchar_t* error = nullptr;
    if constexpr (std::is_void_v<R>) {
        run<void>(size, error, std::forward<F>(body));
        // No caller receives the error text, so it is freed right after run returns.
        delete[] error;
    } else {
        // On failure r is run's failure value for R, and it is returned as is.
        R r = run<R>(size, error, std::forward<F>(body));
        delete[] error;
        return r;
    }
}

// The object owning a native pointer; the pointer itself is only compared.
template <class T>
CSharedObjectBase* owning(const T* p, Native<T> FieldsData::*member, Kind kind, const char* what) {
    // Scans every object in state() and compares the pointer held in the given FieldsData member
    // with p. A match is then passed to use with the expected kind.
    if (!p) fail(std::string("null ") + what);
    for (auto& o : state().objects)
        if ((o->fieldsData.*member).get() == p) return use(o.get(), kind);
    // foreign counts native pointers that no object owns, so tests can see them even when the
    // failure text is dropped.
    ++state().foreign;
    fail(std::string("foreign ") + what);
}

// Handle forms reach their data through use with the expected kind. The native forms beside them
// map the pointer back to its owner.
CField& fieldOf(const CSharedObjectBase* o) { return use(o, Kind::Field)->field; }
// The native helpers are used only by the common build's entry points, hence [[maybe_unused]].
[[maybe_unused]] CField& nativeField(const CField* f) {
    if (!f) fail("null field");
    return fieldOwning(f)->field;
}
CScoping& scopingOf(const CSharedObjectBase* o) { return use(o, Kind::Scoping)->scoping; }
[[maybe_unused]] CScoping& nativeScoping(const CScoping* s) {
    if (!s) fail("null scoping");
    return scopingOwning(s)->scoping;
}
// Dereferences the mesh held in fieldsData; the object must have been made with its mesh present.
IMeshedRegion& meshOf(const CSharedObjectBase* o) { return *use(o, Kind::MeshedRegion)->fieldsData.mesh; }
[[maybe_unused]] IMeshedRegion& nativeMesh(const IMeshedRegion* m) {
    return *owning(m, &FieldsData::mesh, Kind::MeshedRegion, "mesh")->fieldsData.mesh;
}
[[maybe_unused]] CPropertyField& propertyFieldOf(const CSharedObjectBase* o) {
    return *use(o, Kind::PropertyField)->fieldsData.propertyField;
}
[[maybe_unused]] CPropertyField& nativePropertyField(const CPropertyField* p) {
    return *owning(p, &FieldsData::propertyField, Kind::PropertyField, "property field")->fieldsData.propertyField;
}
CFieldDefinition& definitionOf(const CSharedObjectBase* o) {
    return *use(o, Kind::FieldDefinition)->fieldsData.definition;
}
[[maybe_unused]] CFieldDefinition& nativeDefinition(const CFieldDefinition* d) {
    return *owning(d, &FieldsData::definition, Kind::FieldDefinition, "field definition")->fieldsData.definition;
}
CStringField& stringFieldOf(const CSharedObjectBase* o) { return *use(o, Kind::StringField)->fieldsData.stringField; }
[[maybe_unused]] CStringField& nativeStringField(const CStringField* s) {
    return *owning(s, &FieldsData::stringField, Kind::StringField, "string field")->fieldsData.stringField;
}

// Returns the first position holding id, so with duplicate ids the first wins; a missing id fails.
// For ids {10, 20}, id 20 gives 1.
int positionOf(const std::vector<int>& ids, int id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) fail("no entity with id " + std::to_string(id));
    return static_cast<int>(it - ids.begin());
}
// Accepts 0 through count - 1; a negative index fails before the size_t cast could turn it into a
// huge value.
void checkIndex(int index, std::size_t count) {
    if (index < 0 || static_cast<std::size_t>(index) >= count)
        fail("index " + std::to_string(index) + " out of range (" + std::to_string(count) + ")");
}

// ------------------------------------------------------------ fields

int entityCount(const CField& f) { return static_cast<int>(f.data.size()) / f.numComponents; }

// The entity count is data.size() / numComponents with integer division, so 7 values with 3
// components count as 2 entities. For data {1..6}, 3 components and index 1, this returns a
// pointer to 4, 5, 6 and sets count to 3.
double* entityData(CField& f, int index, int& count) {
    checkIndex(index, static_cast<std::size_t>(entityCount(f)));
    count = f.numComponents;
    return f.data.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(f.numComponents);
}

// The id and the values are appended together, which keeps position i of ids matching entity i of
// data. The count and null checks come first, so a bad call changes nothing.
void pushBack(CField& f, int id, int count, const double* values) {
    if (count != f.numComponents)
        fail("expected " + std::to_string(f.numComponents) + " values, got " + std::to_string(count));
    if (!values) fail("null values");
    f.ids.push_back(id);
    f.data.insert(f.data.end(), values, values + count);
}

// Entity `index`: its values, id, count, number of components and of entities.
[[maybe_unused]] bool cursor(CField& f, int index, double** data, int* id, int* count, int* numComponents,
                             int* numEntities) {
    // Past the end it returns false instead of failing, so a loop can stop at the first false.
    if (index < 0 || index >= entityCount(f)) return false;
    int n = 0;
    double* values = entityData(f, index, n);
    if (data) *data = values;
    // Gives -1 when the field holds fewer ids than entities.
    if (id) *id = static_cast<std::size_t>(index) < f.ids.size() ? f.ids[static_cast<std::size_t>(index)] : -1;
    if (count) *count = n;
    if (numComponents) *numComponents = f.numComponents;
    if (numEntities) *numEntities = entityCount(f);
    return true;
}

// ------------------------------------------------------------ scopings

int idByIndex(const CScoping& s, int index) {
    // Fails outside [0, size).
    checkIndex(index, s.ids.size());
    return s.ids[static_cast<std::size_t>(index)];
}

// -1 for an id the scoping does not hold.
int indexById(const CScoping& s, int id) {
    // First match wins, so with duplicate ids the earlier position is reported.
    auto it = std::find(s.ids.begin(), s.ids.end(), id);
    return it == s.ids.end() ? -1 : static_cast<int>(it - s.ids.begin());
}

// Sets the id at index; the index one past the end appends.
void setEntity(CScoping& s, int id, int index) {
    // Index size() is allowed and appends. For ids {5, 6, 7}: index 3 appends, index 1 replaces 6,
    // and index 4 fails.
    if (index < 0 || static_cast<std::size_t>(index) > s.ids.size())
        fail("index " + std::to_string(index) + " out of range (" + std::to_string(s.ids.size()) + ")");
    if (static_cast<std::size_t>(index) == s.ids.size())
        s.ids.push_back(id);
    else
        s.ids[static_cast<std::size_t>(index)] = id;
}

// ------------------------------------------------------------ meshes

[[maybe_unused]] void reserve(IMeshedRegion& m, int numNodes, int numElements) {
    // Both values are also recorded apart from the vectors' capacity, so describe can report what
    // was asked for.
    if (numNodes < 0 || numElements < 0) fail("negative reservation");
    m.nodeIds.reserve(static_cast<std::size_t>(numNodes));
    m.elementIds.reserve(static_cast<std::size_t>(numElements));
    m.reservedNodes = numNodes;
    m.reservedElements = numElements;
}

// Reads exactly three doubles and appends them to the flat coordinates list, x then y then z, in
// step with nodeIds.
void addNode(IMeshedRegion& m, const double* coordinates, int nodeId) {
    if (!coordinates) fail("null coordinates");
    m.nodeIds.push_back(nodeId);
    m.coordinates.insert(m.coordinates.end(), coordinates, coordinates + 3);
}

// elementIds, elementTypes and elementNodes grow together, so position i of each describes the
// same element. numNodes 0 with a null nodes pointer gives an empty node list.
[[maybe_unused]] void addElement(IMeshedRegion& m, int elementId, int elementType, const int* nodes, int numNodes) {
    if (numNodes < 0 || (numNodes > 0 && !nodes)) fail("bad nodes");
    m.elementIds.push_back(elementId);
    m.elementTypes.push_back(elementType);
    m.elementNodes.emplace_back(nodes, nodes + numNodes);
}

// Element at position: its nodes, id, type and number of nodes.
[[maybe_unused]] bool meshCursor(IMeshedRegion& m, int position, const int** nodes, int* id, int* type, int* numNodes) {
    // Walks elements by position, not by id, and returns false past the end. The nodes pointer
    // points into the mesh's own storage.
    if (position < 0 || static_cast<std::size_t>(position) >= m.elementIds.size()) return false;
    auto p = static_cast<std::size_t>(position);
    if (nodes) *nodes = m.elementNodes[p].data();
    if (id) *id = m.elementIds[p];
    if (type) *type = m.elementTypes[p];
    if (numNodes) *numNodes = static_cast<int>(m.elementNodes[p].size());
    return true;
}

// ------------------------------------------------------------ property fields

const int* propertyEntity(const CPropertyField& p, int index, int& count) {
    // The index is checked against the number of ids, not the data size. For ids {3, 4}, data {30,
    // 31, 40, 41} and 2 components, index 1 gives 40, 41.
    checkIndex(index, p.ids.size());
    count = p.numComponents;
    return p.data.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(p.numComponents);
}

// Hands out the whole vector's storage with its size. An empty vector gives count 0.
[[maybe_unused]] const int* whole(const std::vector<int>& values, int& count) {
    count = static_cast<int>(values.size());
    return values.data();
}

[[maybe_unused]] bool propertyCursor(CPropertyField& p, int index, int** data, int* id, int* count,
                                     int* numComponents) {
    // Returns false past the end instead of failing, like the field cursor.
    if (index < 0 || static_cast<std::size_t>(index) >= p.ids.size()) return false;
    int n = 0;
    const int* values = propertyEntity(p, index, n);
    // The cursor's signature hands out an int**; the pointer still points into the property
    // field's storage.
    if (data) *data = const_cast<int*>(values);
    if (id) *id = p.ids[static_cast<std::size_t>(index)];
    if (count) *count = n;
    if (numComponents) *numComponents = p.numComponents;
    return true;
}

// ------------------------------------------------------------ field definitions

// A text into a caller's buffer, which holds it and its terminator (ask for
// the length first with a null buffer).
void fillText(const std::string& text, char* buffer, int* length) {
    // Copies the terminator too, while the length leaves it out: "m/s" reports length 3 and needs
    // a buffer of 4.
    if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
    if (length) *length = static_cast<int>(text.size());
}

void fillUnit(const CFieldDefinition& d, char* symbol, int* symbolLength, int* homogeneity, double* factor,
              double* shift) {
    // Every output is optional; a null pointer skips that part.
    fillText(d.unit, symbol, symbolLength);
    if (homogeneity) *homogeneity = d.homogeneity;
    if (factor) *factor = d.factor;
    if (shift) *shift = d.shift;
}

// The dimensions into a caller's array of `count` ints (null: only the counts).
void fillDimensionality(const CFieldDefinition& d, int* dims, int* nature, int* count) {
    // The caller's array must hold count ints. A first call with null dims returns only count and
    // nature.
    if (dims) std::copy(d.dims.begin(), d.dims.end(), dims);
    if (nature) *nature = d.nature;
    if (count) *count = static_cast<int>(d.dims.size());
}

void setUnit(CFieldDefinition& d, const char* symbol, int homogeneity, double factor, double shift) {
    // The check comes first, so a null symbol leaves the whole unit unchanged.
    if (!symbol) fail("null unit");
    d.unit = symbol;
    d.homogeneity = homogeneity;
    d.factor = factor;
    d.shift = shift;
}

void setDimensionality(CFieldDefinition& d, int nature, const int* dims, int count) {
    // The check runs before nature is set, so a bad call changes neither. Count 0 with null dims
    // keeps the new nature and clears dims.
    if (count < 0 || (count > 0 && !dims)) fail("bad dimensions");
    d.nature = nature;
    d.dims.assign(dims, dims + count);
}

void setText(std::string& to, const char* text) {
    // Fails on null and leaves the target unchanged.
    if (!text) fail("null text");
    to = text;
}

// ------------------------------------------------------------ string fields

void pushStrings(CStringField& s, int id, int count, const char** strings) {
    // Every string is checked and copied before ids or entities change, so a null string partway
    // through leaves the field untouched.
    if (count < 0 || (count > 0 && !strings)) fail("bad strings");
    std::vector<std::string> entity;
    for (int i = 0; i < count; ++i) {
        if (!strings[i]) fail("null string");
        entity.emplace_back(strings[i]);
    }
    s.ids.push_back(id);
    s.entities.push_back(std::move(entity));
}

void entityStrings(const CStringField& s, KelVector* v, char*** strings, int* count, int index) {
    // No lengths are requested from handOut; only the strings and their count are written.
    if (!v) fail("null vector");
    checkIndex(index, s.entities.size());
    handOut(v, s.entities[static_cast<std::size_t>(index)], strings, nullptr, count);
}

// ------------------------------------------------------------ test view

template <class T>
std::string joined(const std::vector<T>& values) {
    // Joins with commas and no spaces: doubles use %g (1.5 gives "1.5", 2.0 gives "2"), strings go
    // in as is, other types use to_string. An empty vector gives "".
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        if constexpr (std::is_same_v<T, double>) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", values[i]);
            out += buffer;
        } else if constexpr (std::is_same_v<T, std::string>) {
            out += values[i];
        } else {
            out += std::to_string(values[i]);
        }
    }
    return out;
}

std::string describe(CSharedObjectBase& o) {
    // Builds one line from the kind's fields so tests can compare objects as text. Kinds without a
    // case give only the kind name.
    std::string k = kindName(o.kind);
    switch (o.kind) {
        case Kind::Field: {
            const CField& f = o.field;
            // A seeded field gives "<kind> nc=3 shell=1 unit=m location=Nodal ids=10,20
            // data=1,2,3,4,5,6".
            return k + " nc=" + std::to_string(f.numComponents) + " shell=" + std::to_string(f.shellLayers) +
                   " unit=" + f.unit + " location=" + f.location + " ids=" + joined(f.ids) + " data=" + joined(f.data);
        }
        case Kind::Scoping: return k + " ids=" + joined(o.scoping.ids);
        case Kind::MeshedRegion: {
            const IMeshedRegion& m = *o.fieldsData.mesh;
            std::string elements;
            // Each element adds " id:type:nodes"; the seeded mesh gives " 100:4:1,2,3".
            for (std::size_t i = 0; i < m.elementIds.size(); ++i)
                elements += " " + std::to_string(m.elementIds[i]) + ":" + std::to_string(m.elementTypes[i]) + ":" +
                            joined(m.elementNodes[i]);
            return k + " reserved=" + std::to_string(m.reservedNodes) + "," + std::to_string(m.reservedElements) +
                   " nodes=" + joined(m.nodeIds) + " coordinates=" + joined(m.coordinates) + " elements=" + elements;
        }
        case Kind::PropertyField: {
            const CPropertyField& p = *o.fieldsData.propertyField;
            return k + " nc=" + std::to_string(p.numComponents) + " location=" + p.location + " ids=" + joined(p.ids) +
                   " data=" + joined(p.data) + " pointer=" + joined(p.dataPointer);
        }
        case Kind::FieldDefinition: {
            const CFieldDefinition& d = *o.fieldsData.definition;
            char numbers[64];
            // The three unit numbers; a seeded definition gives "2,1.5,0.25".
            std::snprintf(numbers, sizeof numbers, "%d,%g,%g", d.homogeneity, d.factor, d.shift);
            return k + " unit=" + d.unit + "(" + numbers + ") location=" + d.location +
                   " shell=" + std::to_string(d.shellLayers) + " nature=" + std::to_string(d.nature) +
                   " dims=" + joined(d.dims);
        }
        case Kind::StringField: {
            const CStringField& s = *o.fieldsData.stringField;
            std::string entities;
            // Each entity is bracketed, so the seeded string field gives " [a,b] [c]".
            for (const auto& e : s.entities) entities += " [" + joined(e) + "]";
            return k + " ids=" + joined(s.ids) + " entities=" + entities;
        }
        default: return k;
    }
}

// The same content for an object of either implementation.
void seed(CSharedObjectBase& o) {
    // Writes fixed content per kind, so both builds can be compared through describe. A kind with
    // no case fails.
    switch (o.kind) {
        case Kind::Field:
            o.field.numComponents = 3;
            o.field.shellLayers = 1;
            o.field.unit = "m";
            o.field.location = "Nodal";
            o.field.ids = {10, 20};
            o.field.data = {1, 2, 3, 4, 5, 6};
            break;
        case Kind::Scoping: o.scoping.ids = {5, 6, 7}; break;
        case Kind::MeshedRegion: {
            IMeshedRegion& m = *o.fieldsData.mesh;
            // Resets the whole mesh first, so earlier nodes, elements and reserved counts do not
            // stay behind.
            m = IMeshedRegion{};
            m.nodeIds = {1, 2, 3};
            m.coordinates = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            m.elementIds = {100};
            m.elementTypes = {4};
            m.elementNodes = {{1, 2, 3}};
            break;
        }
        case Kind::PropertyField: {
            CPropertyField& p = *o.fieldsData.propertyField;
            p.numComponents = 2;
            p.location = "Elemental";
            p.ids = {3, 4};
            p.data = {30, 31, 40, 41};
            p.dataPointer = {0, 2};
            break;
        }
        case Kind::FieldDefinition: {
            CFieldDefinition& d = *o.fieldsData.definition;
            d.unit = "m/s";
            d.homogeneity = 2;
            d.factor = 1.5;
            d.shift = 0.25;
            d.location = "Nodal";
            d.shellLayers = 2;
            d.nature = 1;
            d.dims = {3};
            break;
        }
        case Kind::StringField: {
            CStringField& s = *o.fieldsData.stringField;
            s.ids = {7, 8};
            s.entities = {{"a", "b"}, {"c"}};
            break;
        }
        // Kinds outside the cases above have no content to seed.
        default: fail(std::string("nothing to seed in a ") + kindName(o.kind));
    }
}

}  // namespace

// ------------------------------------------------------------ test controls

extern "C" {
// Text of an object's content, or of the failure to read it.
WORKING_EXPORT const char* working_fields_describe(const CSharedObjectBase* o) {
    // A static string shared by every call: the returned pointer is valid only until the next
    // call.
    static std::string text;
    int size = 0;
    wchar_t* error = nullptr;
    text = run<std::string>(size, error, [&] { return describe(*use(o)); });
    // Each wide character of the error is narrowed to a char when the text is built.
    if (error) text = "error: " + std::string(error, error + std::wcslen(error));
    delete[] error;
    return text.c_str();
}

// Fills an object with the content tests compare across implementations.
WORKING_EXPORT void working_fields_seed(CSharedObjectBase* o) {
    // A failure, such as an unseedable kind, is dropped; the object then keeps its earlier
    // content.
    silently<void>([&] { seed(*use(o)); });
}

// Uses find rather than operator[], so asking about a name never run returns 0 and adds no entry.
WORKING_EXPORT int working_fields_calls(const char* name) {
    std::lock_guard<std::mutex> lock(calls().mutex);
    auto it = calls().byName.find(name);
    return it == calls().byName.end() ? 0 : it->second;
}

// Clears every count, usually between tests.
WORKING_EXPORT void working_fields_reset_calls(void) {
    std::lock_guard<std::mutex> lock(calls().mutex);
    calls().byName.clear();
}
}

// ------------------------------------------------------------ both builds

ENTRY int const Scoping_GetSize(CSharedObjectBase const* scoping, int& size, wchar_t*& error) {
    // Each entry point counts itself first, before any check, so a call that fails still counts.
    CALLED();
    // The size is the number of ids.
    return run<int const>(size, error, [&] { return static_cast<int>(scopingOf(scoping).ids.size()); });
}

ENTRY void Scoping_SetIds(CSharedObjectBase* scoping, int const* ids, int count, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] {
        // The handle is checked before the ids, so a wrong handle fails first.
        CScoping& s = scopingOf(scoping);
        if (count < 0 || (count > 0 && !ids)) fail("bad ids");
        s.ids.assign(ids, ids + count);
    });
}

ENTRY int Scoping_IdByIndex(CSharedObjectBase const* scoping, int index, int& size, wchar_t*& error) {
    CALLED();
    // Fails for an index outside the ids.
    return run<int>(size, error, [&] { return idByIndex(scopingOf(scoping), index); });
}

ENTRY int Scoping_IndexById(CSharedObjectBase const* scoping, int id, int& size, wchar_t*& error) {
    CALLED();
    // A missing id returns -1 as a normal result, not as an error.
    return run<int>(size, error, [&] { return indexById(scopingOf(scoping), id); });
}

ENTRY void Scoping_SetEntity(CSharedObjectBase* scoping, int id, int index, int& size, wchar_t*& error) {
    CALLED();
    // Index size() appends; see setEntity.
    run<void>(size, error, [&] { setEntity(scopingOf(scoping), id, index); });
}

ENTRY void Scoping_GetIds_For_KelVector(CSharedObjectBase* scoping, KelVector* vector, int** ids, int* count, int& size,
                                        wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] {
        const CScoping& s = scopingOf(scoping);
        if (!vector) fail("null vector");
        // The ids are handed out through the vector and do not point into the scoping.
        handOut(vector, s.ids, ids, count);
    });
}

ENTRY int CSField_GetNumberOfComponents(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // The number of values stored per entity.
    return run<int>(size, error, [&] { return fieldOf(field).numComponents; });
}

ENTRY int const CSField_GetNumberElementaryData(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // Derived from the data size, not the ids; see entityData.
    return run<int const>(size, error, [&] { return entityCount(fieldOf(field)); });
}

ENTRY void CSField_PushBack(CSharedObjectBase* field, int id, int count, double* values, int& size, wchar_t*& error) {
    CALLED();
    // The count must equal the field's number of components.
    run<void>(size, error, [&] { pushBack(fieldOf(field), id, count, values); });
}

ENTRY void CSField_GetData_For_KelVector(CSharedObjectBase* field, KelVector* vector, double** data, int* count,
                                         int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] {
        const CField& f = fieldOf(field);
        if (!vector) fail("null vector");
        // The whole data array is handed out through the vector, not as a pointer into the field.
        handOut(vector, f.data, data, count);
    });
}

ENTRY void CSFieldDefinition_FillUnit(CSharedObjectBase* definition, char* symbol, int* symbolLength, int* homogeneity,
                                      double* factor, double* shift, int& size, wchar_t*& error) {
    CALLED();
    // The usual two-call pattern: a null symbol first returns the length.
    run<void>(size, error,
              [&] { fillUnit(definitionOf(definition), symbol, symbolLength, homogeneity, factor, shift); });
}

ENTRY int CSFieldDefinition_GetShellLayers(CSharedObjectBase* definition, int& size, wchar_t*& error) {
    CALLED();
    // Returns the stored value as is.
    return run<int>(size, error, [&] { return definitionOf(definition).shellLayers; });
}

ENTRY void CSFieldDefinition_FillLocation(CSharedObjectBase* definition, char* location, int* length, int& size,
                                          wchar_t*& error) {
    CALLED();
    // Same two-call pattern as the unit symbol.
    run<void>(size, error, [&] { fillText(definitionOf(definition).location, location, length); });
}

ENTRY void CSFieldDefinition_FillDimensionality(CSharedObjectBase* definition, int* dims, int* nature, int* count,
                                                int& size, wchar_t*& error) {
    CALLED();
    // A null dims pointer first returns the count.
    run<void>(size, error, [&] { fillDimensionality(definitionOf(definition), dims, nature, count); });
}

// The unit values are not kept: the symbol and its three numbers describe the unit here.
ENTRY void CSFieldDefinition_SetUnit(CSharedObjectBase* definition, char const* symbol, double* /*unitValues*/,
                                     int homogeneity, double factor, double shift, int& size, wchar_t*& error) {
    CALLED();
    // The symbol, homogeneity, factor and shift are all that is stored.
    run<void>(size, error, [&] { setUnit(definitionOf(definition), symbol, homogeneity, factor, shift); });
}

ENTRY void CSFieldDefinition_SetShellLayers(CSharedObjectBase* definition, int shellLayers, int& size,
                                            wchar_t*& error) {
    CALLED();
    // Any int is stored without a check.
    run<void>(size, error, [&] { definitionOf(definition).shellLayers = shellLayers; });
}

ENTRY void CSFieldDefinition_SetLocation(CSharedObjectBase* definition, char const* location, int& size,
                                         wchar_t*& error) {
    CALLED();
    // A null location fails.
    run<void>(size, error, [&] { setText(definitionOf(definition).location, location); });
}

ENTRY void CSFieldDefinition_SetDimensionality(CSharedObjectBase* definition, int nature, int* dims, int count,
                                               int& size, wchar_t*& error) {
    CALLED();
    // See setDimensionality for the empty and failing cases.
    run<void>(size, error, [&] { setDimensionality(definitionOf(definition), nature, dims, count); });
}

ENTRY void CSStringField_PushBack(CSharedObjectBase* field, int id, int count, char const** strings, int& size,
                                  wchar_t*& error) {
    CALLED();
    // One entity of count strings is appended under id.
    run<void>(size, error, [&] { pushStrings(stringFieldOf(field), id, count, strings); });
}

ENTRY void CSStringField_GetEntityData_For_KelVector(CSharedObjectBase* field, KelVector* vector, char*** strings,
                                                     int* count, int index, int& size, wchar_t*& error) {
    CALLED();
    // Fails for an index outside the entities.
    run<void>(size, error, [&] { entityStrings(stringFieldOf(field), vector, strings, count, index); });
}

ENTRY void CSStringField_GetEntityDataById_For_KelVector(CSharedObjectBase* field, KelVector* vector, char*** strings,
                                                         int* count, int id, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] {
        const CStringField& s = stringFieldOf(field);
        // positionOf fails for an id the field lacks, so an absent id is an error here rather than
        // -1.
        entityStrings(s, vector, strings, count, positionOf(s.ids, id));
    });
}

ENTRY void MeshedRegion_AddNode(CSharedObjectBase* mesh, double const* coordinates, int nodeId, int& size,
                                wchar_t*& error) {
    CALLED();
    // Three coordinates are read per node.
    run<void>(size, error, [&] { addNode(meshOf(mesh), coordinates, nodeId); });
}

#ifdef WORKING_COMMON
// ------------------------------------------------------------ "common" only

// Constructors.

// numEntities is only reserved: a field grows by its entities.
ENTRY CSharedObjectBase* Field_new(int numComponents, int numEntities, char const* location, int& size,
                                   wchar_t*& error) {
    // numComponents must be at least 1, so entityCount never divides by zero.
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        if (numComponents < 1) fail("a field needs at least one component");
        if (numEntities < 0) fail("negative number of entities");
        CSharedObjectBase* o = make(Kind::Field);
        o->field.numComponents = numComponents;
        o->field.location = location ? location : "";
        // Capacity only: 4 entities of 3 components reserve 12 doubles while the field still
        // reports 0 entities.
        o->field.data.reserve(static_cast<std::size_t>(numEntities) * static_cast<std::size_t>(numComponents));
        return o;
    });
}

ENTRY CSharedObjectBase* Scoping_new(int& size, wchar_t*& error) {
    CALLED();
    // The scoping starts empty.
    return run<CSharedObjectBase*>(size, error, [] { return make(Kind::Scoping); });
}

ENTRY CSharedObjectBase* MeshedRegion_New(int& size, wchar_t*& error) {
    CALLED();
    // The mesh starts with no nodes or elements.
    return run<CSharedObjectBase*>(size, error, [] {
        CSharedObjectBase* o = make(Kind::MeshedRegion);
        *o->fieldsData.mesh;
        return o;
    });
}

// Both sizes are only reserved: a property field grows by its entities.
ENTRY CSharedObjectBase* CSPropertyField_new(int numEntities, int dataSize, int& size, wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* o = make(Kind::PropertyField);
        // Negative sizes are clamped to 0 before the cast, which would otherwise turn them into
        // huge size_t values.
        o->fieldsData.propertyField->ids.reserve(static_cast<std::size_t>(std::max(numEntities, 0)));
        o->fieldsData.propertyField->data.reserve(static_cast<std::size_t>(std::max(dataSize, 0)));
        return o;
    });
}

ENTRY CSharedObjectBase* FieldDefinition_new(int& size, wchar_t*& error) {
    CALLED();
    // The definition starts with default values.
    return run<CSharedObjectBase*>(size, error, [] {
        CSharedObjectBase* o = make(Kind::FieldDefinition);
        *o->fieldsData.definition;
        return o;
    });
}

ENTRY CSharedObjectBase* CSStringField_new(int numEntities, int /*dataSize*/, int& size, wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        CSharedObjectBase* o = make(Kind::StringField);
        // Only the ids are reserved; dataSize is not used.
        o->fieldsData.stringField->ids.reserve(static_cast<std::size_t>(std::max(numEntities, 0)));
        return o;
    });
}

// Native pointers of handles' objects.

ENTRY CField* const Field_fast_access_ptr(CSharedObjectBase const* field, int& size, wchar_t*& error) {
    CALLED();
    // The pointer points into the handle's object, so changes through either road show up in both.
    return run<CField* const>(size, error, [&] { return &fieldOf(field); });
}

ENTRY CScoping* const Scoping_fast_access_ptr(CSharedObjectBase const* scoping, int& size, wchar_t*& error) {
    CALLED();
    // Native scoping entry points map this pointer back with scopingOwning.
    return run<CScoping* const>(size, error, [&] { return &scopingOf(scoping); });
}

ENTRY IMeshedRegion* const MeshedRegion_fast_access_ptr(CSharedObjectBase const* mesh, int& size, wchar_t*& error) {
    CALLED();
    // Native mesh entry points map this pointer back through owning with FieldsData::mesh.
    return run<IMeshedRegion* const>(size, error, [&] { return &meshOf(mesh); });
}

ENTRY CPropertyField* CSPropertyField_GetFastAccessPtr(CSharedObjectBase const* field, int& size, wchar_t*& error) {
    CALLED();
    // Unlike its neighbours, this returns a pointer that is not itself const.
    return run<CPropertyField*>(size, error, [&] { return &propertyFieldOf(field); });
}

ENTRY CFieldDefinition* const FieldDefinition_GetFastAccessPtr(CSharedObjectBase const* definition, int& size,
                                                               wchar_t*& error) {
    CALLED();
    // Native definition entry points map this pointer back through owning.
    return run<CFieldDefinition* const>(size, error, [&] { return &definitionOf(definition); });
}

ENTRY CStringField* const StringField_fast_access_ptr(CSharedObjectBase const* field, int& size, wchar_t*& error) {
    CALLED();
    // Native string field entry points map this pointer back through owning.
    return run<CStringField* const>(size, error, [&] { return &stringFieldOf(field); });
}

// Releases. The handle forms release the handle's object; the native forms
// the object owning the native.

namespace {
// The object is only marked, never freed, so a later release is still seen; the second release
// adds to doubleReleases and fails.
void release(CSharedObjectBase* o) {
    if (o->released) {
        ++state().doubleReleases;
        fail("object released twice");
    }
    o->released = true;
}
}  // namespace

ENTRY void CSField_Delete(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // The kind is checked before release, so passing a scoping here fails without marking it.
    run<void>(size, error, [&] { release(use(field, Kind::Field)); });
}

ENTRY void Scoping_delete(CSharedObjectBase* scoping, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] { release(use(scoping, Kind::Scoping)); });
}

ENTRY void CSPropertyField_Delete(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] { release(use(field, Kind::PropertyField)); });
}

ENTRY void FieldDefinition_Delete(CSharedObjectBase* definition, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] { release(use(definition, Kind::FieldDefinition)); });
}

ENTRY void MeshedRegion_Delete(CSharedObjectBase* mesh, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] { release(use(mesh, Kind::MeshedRegion)); });
}

ENTRY void Field_Delete(CField* field, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] {
        if (!field) fail("null field");
        // The native pointer is mapped back to its owning object, and that object is the one
        // marked.
        release(fieldOwning(field));
    });
}

ENTRY void PropertyField_Delete(CPropertyField* field, int& size, wchar_t*& error) {
    CALLED();
    // A pointer that no object owns adds to foreign and fails before anything is marked.
    run<void>(size, error,
              [&] { release(owning(field, &FieldsData::propertyField, Kind::PropertyField, "property field")); });
}

ENTRY void StringField_Delete(CStringField* field, int& size, wchar_t*& error) {
    CALLED();
    // Same lookup as the property field, through the stringField member.
    run<void>(size, error,
              [&] { release(owning(field, &FieldsData::stringField, Kind::StringField, "string field")); });
}

// Fields: handle forms and their native twins.

ENTRY char const* CSField_GetUnit(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // The pointer points into the field's unit string and stays valid until the unit changes.
    return run<char const*>(size, error, [&] { return fieldOf(field).unit.c_str(); });
}
ENTRY char const* Field_GetUnit(CField const* field, int& size, wchar_t*& error) {
    CALLED();
    // Reads the same object as the handle form, reached through the native pointer.
    return run<char const*>(size, error, [&] { return nativeField(field).unit.c_str(); });
}

ENTRY char const* CSField_GetLocation(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    return run<char const*>(size, error, [&] { return fieldOf(field).location.c_str(); });
}
ENTRY char const* Field_GetLocation(CField const* field, int& size, wchar_t*& error) {
    CALLED();
    return run<char const*>(size, error, [&] { return nativeField(field).location.c_str(); });
}

ENTRY int const CSField_ElementaryDataSize(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // The same value as CSField_GetNumberOfComponents: the number of values per entity.
    return run<int const>(size, error, [&] { return fieldOf(field).numComponents; });
}
ENTRY int const Field_ElementaryDataSize(CField const* field, int& size, wchar_t*& error) {
    CALLED();
    // Native twin reading the same numComponents.
    return run<int const>(size, error, [&] { return nativeField(field).numComponents; });
}

ENTRY int const CSField_GetEShellLayers(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // Returns the stored shell layers unchanged.
    return run<int const>(size, error, [&] { return fieldOf(field).shellLayers; });
}
ENTRY int const Field_GetEShellLayers(CField const* field, int& size, wchar_t*& error) {
    CALLED();
    // Native twin of the shell layers read.
    return run<int const>(size, error, [&] { return nativeField(field).shellLayers; });
}

ENTRY int const CSField_GetNumberEntities(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // Counts ids, while CSField_GetNumberElementaryData derives its count from the data; pushBack
    // keeps the two equal.
    return run<int const>(size, error, [&] { return static_cast<int>(fieldOf(field).ids.size()); });
}
ENTRY int const Field_GetNumberOfEntities(CField const* field, int& size, wchar_t*& error) {
    CALLED();
    // Native twin, also counting ids.
    return run<int const>(size, error, [&] { return static_cast<int>(nativeField(field).ids.size()); });
}

// The field's values (owned by the field) and their count.
ENTRY double* const CSField_GetData(CSharedObjectBase* field, int& count, int& size, wchar_t*& error) {
    CALLED();
    return run<double* const>(size, error, [&] {
        CField& f = fieldOf(field);
        // The count is every value, not entities: a seeded field reports 6.
        count = static_cast<int>(f.data.size());
        return f.data.data();
    });
}
ENTRY double* const Field_GetData(CField* field, int& count, int& size, wchar_t*& error) {
    CALLED();
    return run<double* const>(size, error, [&] {
        // nativeField fails on a null or unowned pointer before count is written.
        CField& f = nativeField(field);
        count = static_cast<int>(f.data.size());
        return f.data.data();
    });
}

ENTRY int const* CSField_GetScoping(CSharedObjectBase* field, int& count, int& size, wchar_t*& error) {
    CALLED();
    // The field's ids, handed out as a pointer into the field.
    return run<int const*>(size, error, [&] { return whole(fieldOf(field).ids, count); });
}
ENTRY int const* Field_GetScoping(CField const* field, int& count, int& size, wchar_t*& error) {
    CALLED();
    // Native twin giving the same pointer and count.
    return run<int const*>(size, error, [&] { return whole(nativeField(field).ids, count); });
}

ENTRY double* const CSField_GetEntityDataById(CSharedObjectBase* field, int id, int& count, int& size,
                                              wchar_t*& error) {
    CALLED();
    return run<double* const>(size, error, [&] {
        CField& f = fieldOf(field);
        // The id's position is used as an entity index, which relies on ids and data staying
        // parallel. A seeded field with id 20 gives 4, 5, 6.
        return entityData(f, positionOf(f.ids, id), count);
    });
}
ENTRY double* const Field_GetEntityDataById(CField const* field, int id, int& count, int& size, wchar_t*& error) {
    CALLED();
    return run<double* const>(size, error, [&] {
        CField& f = nativeField(field);
        // Native twin of the by-id read.
        return entityData(f, positionOf(f.ids, id), count);
    });
}

ENTRY double* const CSField_GetEntityData(CSharedObjectBase* field, int index, int& count, int& size, wchar_t*& error) {
    CALLED();
    // Fails for an index outside the entities.
    return run<double* const>(size, error, [&] { return entityData(fieldOf(field), index, count); });
}
ENTRY double* const Field_GetEntityData(CField const* field, int index, int& count, int& size, wchar_t*& error) {
    CALLED();
    // Native twin of the by-index read.
    return run<double* const>(size, error, [&] { return entityData(nativeField(field), index, count); });
}

ENTRY bool CSField_cursor(CSharedObjectBase* field, int index, double** data, int* id, int* count, int* numComponents,
                          int* numEntities, int& size, wchar_t*& error) {
    CALLED();
    // Returns false past the end; a failure happens only for a bad handle.
    return run<bool>(size, error,
                     [&] { return cursor(fieldOf(field), index, data, id, count, numComponents, numEntities); });
}
ENTRY bool Field_fast_cursor(CField* field, int index, double** data, int* id, int* count, int* numComponents,
                             int* numEntities) {
    CALLED();
    // Has no error pair: a bad pointer yields run's failure value and its text is dropped.
    return silently<bool>(
        [&] { return cursor(nativeField(field), index, data, id, count, numComponents, numEntities); });
}

ENTRY int const Field_GetNumberOfComponents(CField const* field, int& size, wchar_t*& error) {
    CALLED();
    // Native form, with no handle twin in this block.
    return run<int const>(size, error, [&] { return nativeField(field).numComponents; });
}

ENTRY int const Field_GetNumberElementaryData(CField const* field, int& size, wchar_t*& error) {
    CALLED();
    // Derived from the data size, as in the handle form.
    return run<int const>(size, error, [&] { return entityCount(nativeField(field)); });
}

ENTRY void Field_PushBack(CField* field, int id, int count, double* values, int& size, wchar_t*& error) {
    CALLED();
    // Same rules as CSField_PushBack.
    run<void>(size, error, [&] { pushBack(nativeField(field), id, count, values); });
}

// Scopings.

ENTRY int const* Scoping_GetIds(CSharedObjectBase const* scoping, int& count, int& size, wchar_t*& error) {
    CALLED();
    // A pointer into the scoping's ids, with their count.
    return run<int const*>(size, error, [&] { return whole(scopingOf(scoping).ids, count); });
}

// The natives have no error pair: a foreign or released scoping is counted and gives 0.
ENTRY int const* Scoping_fast_get_ids(CScoping* scoping, int& count) {
    CALLED();
    // On failure, count may be left as it was.
    return silently<int const*>([&] { return whole(nativeScoping(scoping).ids, count); });
}

ENTRY int Scoping_fast_get_size(CScoping* scoping) {
    CALLED();
    // Native twin of Scoping_GetSize.
    return silently<int>([&] { return static_cast<int>(nativeScoping(scoping).ids.size()); });
}

ENTRY int Scoping_fast_id_by_index(CScoping* scoping, int index) {
    CALLED();
    // An out-of-range index fails and its text is dropped.
    return silently<int>([&] { return idByIndex(nativeScoping(scoping), index); });
}

ENTRY int Scoping_fast_index_by_id(CScoping* scoping, int id) {
    CALLED();
    // A missing id gives -1, just as the handle form does.
    return silently<int>([&] { return indexById(nativeScoping(scoping), id); });
}

ENTRY void Scoping_fast_set_entity(CScoping* scoping, int id, int index) {
    CALLED();
    // A failure is dropped and the scoping is left unchanged.
    silently<void>([&] { setEntity(nativeScoping(scoping), id, index); });
}

// Field definitions.

ENTRY char const* CSFieldDefinition_GetUnit(CSharedObjectBase* definition, int& homogeneity, double& factor,
                                            double& shift, int& size, wchar_t*& error) {
    CALLED();
    return run<char const*>(size, error, [&] {
        const CFieldDefinition& d = definitionOf(definition);
        // Null symbol arguments mean only the three numbers are written; the symbol is returned as
        // a pointer into the definition.
        fillUnit(d, nullptr, nullptr, &homogeneity, &factor, &shift);
        return d.unit.c_str();
    });
}
ENTRY char const* FieldDefinition_GetUnit(CFieldDefinition* definition, int& homogeneity, double& factor, double& shift,
                                          int& size, wchar_t*& error) {
    CALLED();
    return run<char const*>(size, error, [&] {
        // Native twin of the unit read.
        const CFieldDefinition& d = nativeDefinition(definition);
        fillUnit(d, nullptr, nullptr, &homogeneity, &factor, &shift);
        return d.unit.c_str();
    });
}

ENTRY void FieldDefinition_FillUnit(CFieldDefinition* definition, char* symbol, int* symbolLength, int* homogeneity,
                                    double* factor, double* shift, int& size, wchar_t*& error) {
    CALLED();
    // Two-call pattern, through the native pointer.
    run<void>(size, error,
              [&] { fillUnit(nativeDefinition(definition), symbol, symbolLength, homogeneity, factor, shift); });
}

ENTRY int FieldDefinition_GetShellLayers(CFieldDefinition* definition, int& size, wchar_t*& error) {
    CALLED();
    // Native twin of the shell layers read.
    return run<int>(size, error, [&] { return nativeDefinition(definition).shellLayers; });
}

ENTRY char const* CSFieldDefinition_GetLocation(CSharedObjectBase* definition, int& size, wchar_t*& error) {
    CALLED();
    // A pointer into the definition's location string.
    return run<char const*>(size, error, [&] { return definitionOf(definition).location.c_str(); });
}
ENTRY char const* FieldDefinition_GetLocation(CFieldDefinition* definition, int& size, wchar_t*& error) {
    CALLED();
    // Native twin of the location read.
    return run<char const*>(size, error, [&] { return nativeDefinition(definition).location.c_str(); });
}

ENTRY void FieldDefinition_FillLocation(CFieldDefinition* definition, char* location, int* length, int& size,
                                        wchar_t*& error) {
    CALLED();
    // Two-call pattern for the location.
    run<void>(size, error, [&] { fillText(nativeDefinition(definition).location, location, length); });
}

ENTRY int const* CSFieldDefinition_GetDimensionality(CSharedObjectBase* definition, int& nature, int& count, int& size,
                                                     wchar_t*& error) {
    CALLED();
    return run<int const*>(size, error, [&] {
        const CFieldDefinition& d = definitionOf(definition);
        // nature is written through the reference, and the dims come back as a pointer with their
        // count.
        nature = d.nature;
        return whole(d.dims, count);
    });
}
ENTRY int const* FieldDefinition_GetDimensionality(CFieldDefinition* definition, int& nature, int& count, int& size,
                                                   wchar_t*& error) {
    CALLED();
    return run<int const*>(size, error, [&] {
        const CFieldDefinition& d = nativeDefinition(definition);
        nature = d.nature;
        // Native twin of the dimensionality read.
        return whole(d.dims, count);
    });
}

ENTRY void FieldDefinition_FillDimensionality(CFieldDefinition* definition, int* dims, int* nature, int* count,
                                              int& size, wchar_t*& error) {
    CALLED();
    // A null dims pointer first returns the count.
    run<void>(size, error, [&] { fillDimensionality(nativeDefinition(definition), dims, nature, count); });
}

ENTRY void FieldDefinition_SetUnit(CFieldDefinition* definition, char const* symbol, double* /*unitValues*/,
                                   int homogeneity, double factor, double shift, int& size, wchar_t*& error) {
    CALLED();
    // The unit values are ignored here too.
    run<void>(size, error, [&] { setUnit(nativeDefinition(definition), symbol, homogeneity, factor, shift); });
}

ENTRY void FieldDefinition_SetShellLayers(CFieldDefinition* definition, int shellLayers, int& size, wchar_t*& error) {
    CALLED();
    // Any int is stored.
    run<void>(size, error, [&] { nativeDefinition(definition).shellLayers = shellLayers; });
}

ENTRY void FieldDefinition_SetLocation(CFieldDefinition* definition, char const* location, int& size, wchar_t*& error) {
    CALLED();
    // A null location fails.
    run<void>(size, error, [&] { setText(nativeDefinition(definition).location, location); });
}

ENTRY void FieldDefinition_SetDimensionality(CFieldDefinition* definition, int nature, int* dims, int count, int& size,
                                             wchar_t*& error) {
    CALLED();
    // Native twin of the dimensionality setter.
    run<void>(size, error, [&] { setDimensionality(nativeDefinition(definition), nature, dims, count); });
}

// Property fields.

ENTRY char const* CSPropertyField_GetLocation(CSharedObjectBase* field, int& size, wchar_t*& error) {
    CALLED();
    // A pointer into the property field's location string.
    return run<char const*>(size, error, [&] { return propertyFieldOf(field).location.c_str(); });
}
ENTRY char const* PropertyField_GetLocation(CPropertyField const* field, int& size, wchar_t*& error) {
    CALLED();
    // Native twin of the location read.
    return run<char const*>(size, error, [&] { return nativePropertyField(field).location.c_str(); });
}

ENTRY int const* CSPropertyField_GetData(CSharedObjectBase const* field, int& count, int& size, wchar_t*& error) {
    CALLED();
    // All values of every entity, in one array.
    return run<int const*>(size, error, [&] { return whole(propertyFieldOf(field).data, count); });
}
ENTRY int const* PropertyField_GetData(CPropertyField const* field, int& count, int& size, wchar_t*& error) {
    CALLED();
    return run<int const*>(size, error, [&] { return whole(nativePropertyField(field).data, count); });
}

ENTRY int const* CSPropertyField_GetDataPointer(CSharedObjectBase const* field, int& count, int& size,
                                                wchar_t*& error) {
    CALLED();
    // Returns the stored dataPointer as is; it is not derived from data or ids.
    return run<int const*>(size, error, [&] { return whole(propertyFieldOf(field).dataPointer, count); });
}
ENTRY int const* PropertyField_GetDataPointer(CPropertyField const* field, int& count, int& size, wchar_t*& error) {
    CALLED();
    // Native twin of the dataPointer read.
    return run<int const*>(size, error, [&] { return whole(nativePropertyField(field).dataPointer, count); });
}

ENTRY int const* CSPropertyField_GetEntityData(CSharedObjectBase const* field, int index, int& count, int& size,
                                               wchar_t*& error) {
    CALLED();
    // The index is checked against the ids; see propertyEntity.
    return run<int const*>(size, error, [&] { return propertyEntity(propertyFieldOf(field), index, count); });
}
ENTRY int const* PropertyField_GetEntityData(CPropertyField const* field, int index, int& count, int& size,
                                             wchar_t*& error) {
    CALLED();
    // Native twin of the by-index read.
    return run<int const*>(size, error, [&] { return propertyEntity(nativePropertyField(field), index, count); });
}

ENTRY int const* CSPropertyField_GetEntityDataById(CSharedObjectBase const* field, int id, int& count, int& size,
                                                   wchar_t*& error) {
    CALLED();
    return run<int const*>(size, error, [&] {
        const CPropertyField& p = propertyFieldOf(field);
        // The id's position becomes the entity index: with ids {3, 4}, id 4 gives 40, 41.
        return propertyEntity(p, positionOf(p.ids, id), count);
    });
}
ENTRY int const* PropertyField_GetEntityDataById(CPropertyField const* field, int id, int& count, int& size,
                                                 wchar_t*& error) {
    CALLED();
    return run<int const*>(size, error, [&] {
        const CPropertyField& p = nativePropertyField(field);
        // Native twin of the by-id read.
        return propertyEntity(p, positionOf(p.ids, id), count);
    });
}

ENTRY bool CSProperty_GetDataFast(CSharedObjectBase* field, int index, int** data, int* id, int* count,
                                  int* numComponents, int& size, wchar_t*& error) {
    CALLED();
    // Returns false past the end.
    return run<bool>(size, error,
                     [&] { return propertyCursor(propertyFieldOf(field), index, data, id, count, numComponents); });
}
ENTRY bool Property_GetDataFast(CPropertyField* field, int index, int** data, int* id, int* count, int* numComponents) {
    CALLED();
    // Failures are dropped and give run's failure value.
    return silently<bool>(
        [&] { return propertyCursor(nativePropertyField(field), index, data, id, count, numComponents); });
}

// String fields.

ENTRY void StringField_PushBack(CStringField* field, int id, int count, char const** strings, int& size,
                                wchar_t*& error) {
    CALLED();
    // The same checks as the handle form, through the native pointer.
    run<void>(size, error, [&] { pushStrings(nativeStringField(field), id, count, strings); });
}

ENTRY void StringField_GetEntityData_For_KelVector(CStringField const* field, KelVector* vector, char*** strings,
                                                   int* count, int index, int& size, wchar_t*& error) {
    CALLED();
    // Fails for an index outside the entities.
    run<void>(size, error, [&] { entityStrings(nativeStringField(field), vector, strings, count, index); });
}

ENTRY void StringField_GetEntityDataById_For_KelVector(CStringField const* field, KelVector* vector, char*** strings,
                                                       int* count, int id, int& size, wchar_t*& error) {
    CALLED();
    run<void>(size, error, [&] {
        const CStringField& s = nativeStringField(field);
        // A missing id fails.
        entityStrings(s, vector, strings, count, positionOf(s.ids, id));
    });
}

// Meshes.

ENTRY void MeshedRegion_Reserve(CSharedObjectBase* mesh, int numNodes, int numElements, int& size, wchar_t*& error) {
    CALLED();
    // Negative sizes fail.
    run<void>(size, error, [&] { reserve(meshOf(mesh), numNodes, numElements); });
}
ENTRY void MeshedRegion_fast_reserve(IMeshedRegion* mesh, int numNodes, int numElements) {
    CALLED();
    // A failure, such as a negative size, is dropped.
    silently<void>([&] { reserve(nativeMesh(mesh), numNodes, numElements); });
}

ENTRY void MeshedRegion_fast_add_node(IMeshedRegion* mesh, double const* coordinates, int nodeId) {
    CALLED();
    // Three coordinates are read.
    silently<void>([&] { addNode(nativeMesh(mesh), coordinates, nodeId); });
}

ENTRY void MeshedRegion_AddElement(CSharedObjectBase* mesh, int elementId, int elementType, int const* nodes,
                                   int numNodes, int& size, wchar_t*& error) {
    CALLED();
    // The element is appended with its nodes.
    run<void>(size, error, [&] { addElement(meshOf(mesh), elementId, elementType, nodes, numNodes); });
}
ENTRY void MeshedRegion_fast_add_element(IMeshedRegion* mesh, int elementId, int elementType, int const* nodes,
                                         int numNodes) {
    CALLED();
    // Failures are dropped silently.
    silently<void>([&] { addElement(nativeMesh(mesh), elementId, elementType, nodes, numNodes); });
}

ENTRY bool MeshedRegion_cursor(CSharedObjectBase* mesh, int position, int const** nodes, int* id, int* type,
                               int* numNodes, int& size, wchar_t*& error) {
    CALLED();
    // Steps by position; returns false past the end.
    return run<bool>(size, error, [&] { return meshCursor(meshOf(mesh), position, nodes, id, type, numNodes); });
}
ENTRY bool MeshedRegion_fast_cursor(IMeshedRegion* mesh, int position, int const** nodes, int* id, int* type,
                                    int* numNodes) {
    CALLED();
    // Native twin of the mesh cursor.
    return silently<bool>([&] { return meshCursor(nativeMesh(mesh), position, nodes, id, type, numNodes); });
}

#else
// ------------------------------------------------------------ "remote" only

// Constructors on a client of the fake server.

ENTRY CSharedObjectBase* Field_new(CSharedObjectBase* client, int numComponents, int numEntities, char const* location,
                                   int& size, wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client is checked first, so a wrong client fails before the sizes are.
        use(client, Kind::Client);
        if (numComponents < 1) fail("a field needs at least one component");
        if (numEntities < 0) fail("negative number of entities");
        CSharedObjectBase* o = make(Kind::Field);
        o->field.numComponents = numComponents;
        // numEntities is checked but nothing is reserved, unlike the common build.
        o->field.location = location ? location : "";
        return o;
    });
}

ENTRY CSharedObjectBase* Scoping_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client is only checked.
        use(client, Kind::Client);
        return make(Kind::Scoping);
    });
}

ENTRY CSharedObjectBase* MeshedRegion_New(CSharedObjectBase* client, int& size, wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client is only checked.
        use(client, Kind::Client);
        CSharedObjectBase* o = make(Kind::MeshedRegion);
        *o->fieldsData.mesh;
        return o;
    });
}

ENTRY CSharedObjectBase* CSPropertyField_new(CSharedObjectBase* client, int /*numEntities*/, int /*dataSize*/,
                                             int& size, wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        // Both sizes are ignored in this build.
        use(client, Kind::Client);
        CSharedObjectBase* o = make(Kind::PropertyField);
        *o->fieldsData.propertyField;
        return o;
    });
}

ENTRY CSharedObjectBase* FieldDefinition_new(CSharedObjectBase* client, int& size, wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        // The client is only checked.
        use(client, Kind::Client);
        CSharedObjectBase* o = make(Kind::FieldDefinition);
        *o->fieldsData.definition;
        return o;
    });
}

ENTRY CSharedObjectBase* CSStringField_new(CSharedObjectBase* client, int /*numEntities*/, int /*dataSize*/, int& size,
                                           wchar_t*& error) {
    CALLED();
    return run<CSharedObjectBase*>(size, error, [&] {
        // Both sizes are ignored.
        use(client, Kind::Client);
        CSharedObjectBase* o = make(Kind::StringField);
        *o->fieldsData.stringField;
        return o;
    });
}

#endif
