// Object model of the working stand-in implementations: real in-memory
// objects that know their kind, which implementation made them and whether
// they were released. Built twice: WORKING_COMMON gives the in-process
// implementation ("common"), WORKING_REMOTE the client of the fake server
// ("remote").
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "working_core_data.h"
#include "working_fields_data.h"
#include "working_operators_data.h"
#include "working_server.h"

// An entry point: exported unmangled, as this library resolves it by name.
#define ENTRY extern "C" WORKING_EXPORT

#if defined(WORKING_COMMON) == defined(WORKING_REMOTE)
#error "define exactly one of WORKING_COMMON and WORKING_REMOTE"
#endif

// Native handles of a field and a scoping: they live inside their object.
// A field holds numComponents values per entity, entity i at data[i * numComponents].
struct CField {
    std::vector<double> data;
    std::vector<int> ids;  // its scoping
    int numComponents = 1;
    int shellLayers = 0;
    std::string unit, location;
};
struct CScoping {
    std::vector<int> ids;
};

// Native objects of meshes, property fields, field definitions and string
// fields: owned by their object (FieldsData), made on first use.
struct IMeshedRegion {
    std::vector<int> nodeIds;
    std::vector<double> coordinates;  // three per node
    std::vector<int> elementIds, elementTypes;
    std::vector<std::vector<int>> elementNodes;
    int reservedNodes = 0, reservedElements = 0;
};
// numComponents ints per entity; dataPointer holds each entity's offset in data.
struct CPropertyField {
    std::vector<int> data, ids, dataPointer;
    int numComponents = 1;
    std::string location;
};
struct CFieldDefinition {
    std::string unit, location;
    int homogeneity = 0;
    double factor = 1.0, shift = 0.0;
    int shellLayers = 0;
    int nature = 0;
    std::vector<int> dims;
};
// Each entity holds a list of strings.
struct CStringField {
    std::vector<int> ids;
    std::vector<std::vector<std::string>> entities;
};

namespace working {

#ifdef WORKING_COMMON
constexpr const char* kImplementation = "common";
#else
constexpr const char* kImplementation = "remote";
#endif

enum class Kind {
    DataSources,
    Operator,
    Workflow,
    FieldsContainer,
    Field,
    Scoping,
    Stream,
    Client,
    Generic,
    Collection,
    LabelSpace,
    Any,
    DataTree,
    GenericDataContainer,
    MeshedRegion,
    PropertyField,
    StringField,
    FieldDefinition,
    CustomTypeField,
    Session,
    Specification,
    Config
};

const char* kindName(Kind kind);

// Operators whose pin 0 output rebuilds a server object.
constexpr const char* kInstantiateOperator = "remote_operator_instantiate";
constexpr const char* kInstantiateWorkflow = "remote_workflow_instantiate";

}  // namespace working

struct CSharedObjectBase {
    working::Kind kind;
    const char* implementation = working::kImplementation;
    bool released = false;
    std::string name;                                                 // operator: its name
    int serverId = -1;                                                // operator, workflow: id on the fake server
    std::string path, key;                                            // data sources: result path and key
    std::vector<std::vector<double>> fields;                          // fields container: values of each field
    CField field;                                                     // field
    CScoping scoping;                                                 // scoping
    std::string text;                                                 // stream: serialized text
    int number = 0;                                                   // generic: its value
    std::map<int, int> intInputs;                                     // operator: ints connected by pin
    std::map<int, std::pair<std::string, std::string>> sourceInputs;  // operator: data sources (path, key) by pin
    working::CoreData coreData;            // collections, label spaces, any-values, data trees
    working::OperatorsData operatorsData;  // operators, external operators, workflows, sessions
    working::FieldsData fieldsData;        // fields, scopings, meshes and their kin
};

namespace working {

// Thrown inside an entry point; the entry point reports it through the error pair.
struct Failure {
    std::wstring text;
};
[[noreturn]] void fail(const std::string& text);

struct State {
    std::mutex mutex;
    std::vector<std::unique_ptr<CSharedObjectBase>> objects;
    std::unordered_set<const CSharedObjectBase*> made;
    int foreign = 0;
    int releasedUses = 0;
    int doubleReleases = 0;
};
State& state();

// The calls below expect state().mutex to be held.
CSharedObjectBase* make(Kind kind);
CSharedObjectBase* copyOf(const CSharedObjectBase& o);
// Checks an object passed in: made here, not released and of the kind wanted.
CSharedObjectBase* use(const CSharedObjectBase* o);
CSharedObjectBase* use(const CSharedObjectBase* o, Kind wanted);
CSharedObjectBase* fieldOwning(const CField* f);
CSharedObjectBase* scopingOwning(const CScoping* s);

std::string serialize(const CSharedObjectBase& o);
CSharedObjectBase* deserialize(const std::string& text);

std::string utf8(const wchar_t* text);
void setError(int& size, wchar_t*& error, const std::wstring& text);

// Runs an entry point's body under the lock, turning a Failure into the error pair.
template <class R, class F>
R run(int& size, wchar_t*& error, F&& body) {
    using D = std::remove_cv_t<R>;
    std::lock_guard<std::mutex> lock(state().mutex);
    try {
        if constexpr (std::is_void_v<D>)
            body();
        else
            return body();
    } catch (const Failure& f) {
        setError(size, error, f.text);
    } catch (const std::exception& e) {
        std::string what = e.what();
        setError(size, error, std::wstring(what.begin(), what.end()));
    }
    if constexpr (!std::is_void_v<D>) return D{};
}

}  // namespace working

extern "C" {
WORKING_EXPORT int working_live_objects(void);
WORKING_EXPORT int working_foreign_objects(void);
WORKING_EXPORT int working_released_uses(void);
WORKING_EXPORT int working_double_releases(void);
WORKING_EXPORT void working_reset(void);
// The text last written into an error pair ("" when none since the last forget).
WORKING_EXPORT const wchar_t* working_last_error(void);
WORKING_EXPORT void working_forget_last_error(void);
}
