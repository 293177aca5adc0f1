// Fields, scopings, meshes and their kin against the working stand-ins: every
// fast pair on real data, remote data read through vectors, native-pointer
// functions, the delete forms and the choosing handle of the unit functions.
#include "KELClientAPI/field.h"
#include "KELClientAPI/fielddefinition.h"
#include "KELClientAPI/kelvector.h"
#include "KELClientAPI/mapping.h"
#include "KELClientAPI/meshedregion.h"
#include "KELClientAPI/propertyfield.h"
#include "KELClientAPI/scoping.h"
#include "KELClientAPI/stringfield.h"
#include "KELClientAPI/unit.h"
#include "contract.h"
#include "working.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

using test::Pair;
using test::Recording;

namespace {

// The kinds with a native pointer (kFastField ...); the value is the handle's fast-access word.
using Kind = test::FastWord;
using test::kFastKinds;
// Each KEL_FAST_KIND line of fast_kinds.inc brings its k-constant into this namespace. The macro
// is undefined afterwards so later inclusions can give it another body.
#define KEL_FAST_KIND(Tag, Word, NativeType, SupplierName) using test::k##Tag;
#include "fast_kinds.inc"
#undef KEL_FAST_KIND

// The suppliers of "common", watched: how often each word's supplier was asked,
// and whether it answers null (the handle then takes the ordinary road).
int supplied[kFastKinds];
// These counters and switches are globals indexed by fast-access word, because the static supply
// functions have no object through which to reach test state. watchSuppliers zeroes them.
bool answerNull[kFastKinds];

// Fn is deduced as the type of the API member Slot. Only the specialization for plain function
// pointers is defined, so a slot of any other type does not compile.
template <int W, auto Slot, class Fn = std::remove_reference_t<decltype(std::declval<API&>().*Slot)>>
struct Supplier;
template <int W, auto Slot, class R, class... P>
struct Supplier<W, Slot, R (*)(P...)> {
    // There is one saved original per word and slot pair. Being inline static, it needs no
    // definition outside the class.
    static inline R (*original)(P...) = nullptr;
    // Every ask is counted, even one answered with null. The null answer is returned as R, so R
    // has to accept nullptr.
    static R supply(P... args) {
        ++supplied[W];
        return answerNull[W] ? nullptr : original(args...);
    }
    // The API's current function is saved before the slot is overwritten, so supply can still
    // forward to it.
    static void watch(API* api) {
        original = api->*Slot;
        api->*Slot = &supply;
    }
};

// Zeroes the counters and null switches, then installs a watcher for every kind listed in
// fast_kinds.inc, in the table of "common" passed in.
void watchSuppliers(API* common) {
    for (int w = 0; w < kFastKinds; ++w) supplied[w] = 0, answerNull[w] = false;
#define KEL_FAST_KIND(Tag, Word, NativeType, SupplierName) Supplier<Word, &API::SupplierName>::watch(common);
#include "fast_kinds.inc"
#undef KEL_FAST_KIND
}

// Formats as "count:" followed by comma-separated %g values, or "null" for a null pointer. For
// example, {5,6,7} with count 3 gives "3:5,6,7". The cast to double lets int and double arrays
// share one format.
template <class T>
std::string list(const T* values, int count) {
    if (!values) return "null";
    std::string out = std::to_string(count) + ":";
    for (int i = 0; i < count; ++i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, i ? ",%g" : "%g", static_cast<double>(values[i]));
        out += buffer;
    }
    return out;
}
// A null C string becomes "(null)", so a null result can be compared as text.
std::string text(const char* s) { return s ? s : "(null)"; }
// The trailing space keeps chained numbers apart: number(1)+number(0.001) gives "1 0.001 ".
std::string number(double d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g ", d);
    return buffer;
}

// Both implementations loaded, a client of the fake server, the suppliers of
// "common" watched; every object released at the end.
class FieldsFixture : public test::WorkingFixture {
protected:
    // Created in SetUp after the suppliers are watched, and dropped in TearDown ahead of the
    // cleanliness check.
    KelObject* client = nullptr;

    // Counters are reset and suppliers watched before any handle exists, so no ask made while
    // setting up is counted.
    void SetUp() override {
        loadBoth();
        resetCalls();
        watchSuppliers(kel::findApi("common"));
        client = newClient();
    }
    void TearDown() override {
        test::drop(client);
        expectAllClean();
    }

    // Turns a missing control symbol into an exception carrying its name, instead of a call
    // through a null pointer.
    template <class F>
    F control(const std::string& lib, const char* symbol) {
        F f = test::control<F>(lib, symbol);
        if (!f) throw std::runtime_error(std::string("no control ") + symbol);
        return f;
    }
    // A handle whose API is remote's table belongs to remoteLib; any other belongs to commonLib.
    const std::string& libOf(const KelObject* h) {
        return h->getAPI() == kel::findApi("remote") ? remoteLib : commonLib;
    }
    // Asks the named library how many times the given entry point was called since its last reset.
    int calls(const std::string& lib, const char* entry) {
        return control<int (*)(const char*)>(lib, "working_fields_calls")(entry);
    }
    void resetCalls() {
        for (const std::string* lib : {&commonLib, &remoteLib})
            control<void (*)()>(*lib, "working_fields_reset_calls")();
    }
    // What the stand-in holds behind a handle.
    std::string contents(const KelObject* h) {
        // Passes the handle's object to the describe control of whichever library owns it.
        return control<const char* (*)(const CSharedObjectBase*)>(libOf(h), "working_fields_describe")(h->object());
    }

    // A handle of either implementation made by its constructor, holding the
    // same content on both.
    KelObject* make(Kind kind, bool remote) {
        Pair p;
        KelObject* c = client;
        KelObject* h = nullptr;
        // A kind outside these cases leaves h null, which the callers check.
        switch (kind) {
            case kFastField:
                h = remote ? Field_new_on_client(c, 3, 2, "Nodal", &p.size, &p.error)
                           : Field_new(3, 2, "Nodal", &p.size, &p.error);
                break;
            case kFastScoping:
                h = remote ? Scoping_new_on_client(c, &p.size, &p.error) : Scoping_new(&p.size, &p.error);
                break;
            case kFastMeshedRegion:
                h = remote ? MeshedRegion_New_on_client(c, &p.size, &p.error) : MeshedRegion_New(&p.size, &p.error);
                break;
            case kFastPropertyField:
                h = remote ? CSPropertyField_new_on_client(c, 2, 4, &p.size, &p.error)
                           : CSPropertyField_new(2, 4, &p.size, &p.error);
                break;
            case kFastFieldDefinition:
                h = remote ? FieldDefinition_new_on_client(c, &p.size, &p.error)
                           : FieldDefinition_new(&p.size, &p.error);
                break;
            case kFastStringField:
                h = remote ? CSStringField_new_on_client(c, 2, 3, &p.size, &p.error)
                           : CSStringField_new(2, 3, &p.size, &p.error);
                break;
        }
        // Any error from the constructor fails the test, but a returned handle is still checked
        // and seeded.
        EXPECT_EQ(p.size, 0) << test::narrow(p.text());
        if (h) {
            EXPECT_EQ(h->api, kel::findApi(remote ? "remote" : "common"));
            // Seeding goes through the library that owns the handle, straight to its object, so no
            // API entry point is counted.
            control<void (*)(CSharedObjectBase*)>(libOf(h), "working_fields_seed")(h->impl);
        }
        return h;
    }
};

// ------------------------------------------------------------ fast pairs

using Call = std::function<std::string(KelObject*, int*, wchar_t**)>;

// A string-field getter that fills a vector made for the handle's implementation.
Call stringsOf(bool byId) {
    // The vector comes from the handle's own implementation. It uses its own error pair, so the
    // caller's pair reflects only the getter. The result is "n:" followed by each string and a
    // ';'. The strings are freed through the vector only when some were returned.
    return [byId](KelObject* h, int* s, wchar_t** e) {
        Pair p;
        SharedKelVector* v = KelVector_new_for_object(h, &p.size, &p.error);
        char** strings = nullptr;
        int n = -1;
        if (byId)
            CSStringField_GetEntityDataById_For_KelVector(h, v, &strings, &n, 8, s, e);
        else
            CSStringField_GetEntityData_For_KelVector(h, v, &strings, &n, 0, s, e);
        std::string out = std::to_string(n) + ":";
        for (int i = 0; strings && i < n; ++i) out += std::string(strings[i]) + ";";
        if (strings) KelVector_char_ptr_free(v, &strings, &n, false, &p.size, &p.error);
        KelVector_delete(v, &p.size, &p.error);
        EXPECT_EQ(p.size, 0) << test::narrow(p.text());
        return out;
    };
}

// A call of one fast pair on a handle, by exported function, and what it gave back.
const std::map<std::string, Call>& pairCalls() {
    // Built once on first use. Keys must be exported names, because fastCase matches them against
    // the exports table. Every argument is fixed, for example id 20 or index 0, so the same call
    // can be compared across roads as text.
    static const std::map<std::string, Call> all = {
        {"CSField_GetUnit", [](KelObject* h, int* s, wchar_t** e) { return text(CSField_GetUnit(h, s, e)); }},
        {"CSField_GetLocation", [](KelObject* h, int* s, wchar_t** e) { return text(CSField_GetLocation(h, s, e)); }},
        {"CSField_ElementaryDataSize",
         [](KelObject* h, int* s, wchar_t** e) { return number(CSField_ElementaryDataSize(h, s, e)); }},
        {"CSField_GetEShellLayers",
         [](KelObject* h, int* s, wchar_t** e) { return number(CSField_GetEShellLayers(h, s, e)); }},
        {"CSField_GetNumberEntities",
         [](KelObject* h, int* s, wchar_t** e) { return number(CSField_GetNumberEntities(h, s, e)); }},
        {"CSField_GetData",
         [](KelObject* h, int* s, wchar_t** e) {
             // n starts at -1, so a getter that returns data without setting the count shows
             // "-1:".
             int n = -1;
             const double* d = CSField_GetData(h, &n, s, e);
             return list(d, n);
         }},
        {"CSField_GetScoping",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const int* ids = CSField_GetScoping(h, &n, s, e);
             return list(ids, n);
         }},
        {"CSField_GetEntityDataById",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const double* d = CSField_GetEntityDataById(h, 20, &n, s, e);
             return list(d, n);
         }},
        {"CSField_GetEntityData",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const double* d = CSField_GetEntityData(h, 0, &n, s, e);
             return list(d, n);
         }},
        {"CSField_cursor",
         [](KelObject* h, int* s, wchar_t** e) {
             double* d = nullptr;
             int id = -1, n = -1, components = -1, entities = -1;
             // Asks for position 1; the result holds the more flag, the data, the id, the
             // component count and the entity count, separated by spaces.
             bool more = CSField_cursor(h, 1, &d, &id, &n, &components, &entities, s, e);
             return std::to_string(more) + " " + list(d, n) + " " + std::to_string(id) + " " +
                    std::to_string(components) + " " + std::to_string(entities);
         }},
        {"CSField_GetNumberOfComponents",
         [](KelObject* h, int* s, wchar_t** e) { return number(CSField_GetNumberOfComponents(h, s, e)); }},
        {"CSField_GetNumberElementaryData",
         [](KelObject* h, int* s, wchar_t** e) { return number(CSField_GetNumberElementaryData(h, s, e)); }},
        {"CSField_PushBack",
         [](KelObject* h, int* s, wchar_t** e) {
             // Setters return an empty string. Their effect shows in the contents that answer()
             // appends.
             double values[] = {7, 8, 9};
             CSField_PushBack(h, 30, 3, values, s, e);
             return std::string();
         }},

        {"Scoping_GetIds",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const int* ids = Scoping_GetIds(h, &n, s, e);
             return list(ids, n);
         }},
        {"Scoping_GetSize", [](KelObject* h, int* s, wchar_t** e) { return number(Scoping_GetSize(h, s, e)); }},
        {"Scoping_IdByIndex", [](KelObject* h, int* s, wchar_t** e) { return number(Scoping_IdByIndex(h, 2, s, e)); }},
        {"Scoping_IndexById", [](KelObject* h, int* s, wchar_t** e) { return number(Scoping_IndexById(h, 6, s, e)); }},
        {"Scoping_SetEntity",
         [](KelObject* h, int* s, wchar_t** e) {
             Scoping_SetEntity(h, 9, 1, s, e);
             return std::string();
         }},

        {"CSFieldDefinition_GetUnit",
         [](KelObject* h, int* s, wchar_t** e) {
             int homogeneity = -1;
             double factor = -1, shift = -1;
             const char* unit = CSFieldDefinition_GetUnit(h, &homogeneity, &factor, &shift, s, e);
             return text(unit) + " " + number(homogeneity) + number(factor) + number(shift);
         }},
        {"CSFieldDefinition_FillUnit",
         [](KelObject* h, int* s, wchar_t** e) {
             // The "?" pre-fill shows whether the function wrote into the buffer at all.
             char symbol[16] = "?";
             int length = -1, homogeneity = -1;
             double factor = -1, shift = -1;
             CSFieldDefinition_FillUnit(h, symbol, &length, &homogeneity, &factor, &shift, s, e);
             return std::string(symbol) + " " + number(length) + number(homogeneity) + number(factor) + number(shift);
         }},
        {"CSFieldDefinition_GetShellLayers",
         [](KelObject* h, int* s, wchar_t** e) { return number(CSFieldDefinition_GetShellLayers(h, s, e)); }},
        {"CSFieldDefinition_GetLocation",
         [](KelObject* h, int* s, wchar_t** e) { return text(CSFieldDefinition_GetLocation(h, s, e)); }},
        {"CSFieldDefinition_FillLocation",
         [](KelObject* h, int* s, wchar_t** e) {
             char location[16] = "?";
             int length = -1;
             CSFieldDefinition_FillLocation(h, location, &length, s, e);
             return std::string(location) + " " + number(length);
         }},
        {"CSFieldDefinition_GetDimensionality",
         [](KelObject* h, int* s, wchar_t** e) {
             int nature = -1, n = -1;
             const int* dims = CSFieldDefinition_GetDimensionality(h, &nature, &n, s, e);
             return number(nature) + " " + list(dims, n);
         }},
        {"CSFieldDefinition_FillDimensionality",
         [](KelObject* h, int* s, wchar_t** e) {
             // Entries still -1 after the call were left untouched by the getter.
             int dims[4] = {-1, -1, -1, -1}, nature = -1, n = -1;
             CSFieldDefinition_FillDimensionality(h, dims, &nature, &n, s, e);
             return number(nature) + " " + list(dims, n);
         }},
        {"CSFieldDefinition_SetUnit",
         [](KelObject* h, int* s, wchar_t** e) {
             CSFieldDefinition_SetUnit(h, "mm", nullptr, 1, 0.001, 0.5, s, e);
             return std::string();
         }},
        {"CSFieldDefinition_SetShellLayers",
         [](KelObject* h, int* s, wchar_t** e) {
             CSFieldDefinition_SetShellLayers(h, 5, s, e);
             return std::string();
         }},
        {"CSFieldDefinition_SetLocation",
         [](KelObject* h, int* s, wchar_t** e) {
             CSFieldDefinition_SetLocation(h, "Elemental", s, e);
             return std::string();
         }},
        {"CSFieldDefinition_SetDimensionality",
         [](KelObject* h, int* s, wchar_t** e) {
             int dims[] = {3, 3};
             CSFieldDefinition_SetDimensionality(h, 2, dims, 2, s, e);
             return std::string();
         }},

        {"CSPropertyField_GetLocation",
         [](KelObject* h, int* s, wchar_t** e) { return text(CSPropertyField_GetLocation(h, s, e)); }},
        {"CSPropertyField_GetData",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const int* d = CSPropertyField_GetData(h, &n, s, e);
             return list(d, n);
         }},
        {"CSPropertyField_GetDataPointer",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const int* d = CSPropertyField_GetDataPointer(h, &n, s, e);
             return list(d, n);
         }},
        {"CSPropertyField_GetEntityData",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const int* d = CSPropertyField_GetEntityData(h, 1, &n, s, e);
             return list(d, n);
         }},
        {"CSPropertyField_GetEntityDataById",
         [](KelObject* h, int* s, wchar_t** e) {
             int n = -1;
             const int* d = CSPropertyField_GetEntityDataById(h, 3, &n, s, e);
             return list(d, n);
         }},
        {"CSProperty_GetDataFast",
         [](KelObject* h, int* s, wchar_t** e) {
             int* d = nullptr;
             int id = -1, n = -1, components = -1;
             bool found = CSProperty_GetDataFast(h, 1, &d, &id, &n, &components, s, e);
             return std::to_string(found) + " " + list(d, n) + " " + std::to_string(id) + " " +
                    std::to_string(components);
         }},

        {"CSStringField_PushBack",
         [](KelObject* h, int* s, wchar_t** e) {
             const char* strings[] = {"x", "y"};
             CSStringField_PushBack(h, 9, 2, strings, s, e);
             return std::string();
         }},
        {"CSStringField_GetEntityData_For_KelVector", stringsOf(false)},
        {"CSStringField_GetEntityDataById_For_KelVector", stringsOf(true)},

        {"MeshedRegion_Reserve",
         [](KelObject* h, int* s, wchar_t** e) {
             MeshedRegion_Reserve(h, 10, 5, s, e);
             return std::string();
         }},
        {"MeshedRegion_AddNode",
         [](KelObject* h, int* s, wchar_t** e) {
             double coordinates[] = {1, 1, 0};
             MeshedRegion_AddNode(h, coordinates, 4, s, e);
             return std::string();
         }},
        {"MeshedRegion_AddElement",
         [](KelObject* h, int* s, wchar_t** e) {
             int nodes[] = {2, 3};
             MeshedRegion_AddElement(h, 101, 5, nodes, 2, s, e);
             return std::string();
         }},
        {"MeshedRegion_cursor",
         [](KelObject* h, int* s, wchar_t** e) {
             const int* nodes = nullptr;
             int id = -1, type = -1, n = -1;
             bool found = MeshedRegion_cursor(h, 0, &nodes, &id, &type, &n, s, e);
             return std::to_string(found) + " " + list(nodes, n) + " " + std::to_string(id) + " " +
                    std::to_string(type);
         }},
    };
    return all;
}

// One fast pair of the exports table, as the generated contract cases give it.
struct FastCase {
    const char* name;    // the exported function
    const char* entry;   // its own entry point (the working stand-in counts calls by entry point)
    const char* native;  // its native twin
    Kind kind;
    bool anyApi;         // its own entry point is any implementation's: remote handles reach it too
    bool nativeHasPair;  // the native twin reports through the error pair
    const Call* call;    // from pairCalls(), null when this test has none
};

// Compares the row against each supplier named in fast_kinds.inc. An unknown row fails the test,
// and kFastField is returned so the listing can continue.
Kind kindSuppliedBy(int supplierRow) {
#define KEL_FAST_KIND(Tag, Word, NativeType, SupplierName) \
    if (supplierRow == test::row(#SupplierName)) return k##Tag;
#include "fast_kinds.inc"
#undef KEL_FAST_KIND
    ADD_FAILURE() << "row " << supplierRow << " supplies no fast-access kind";
    return kFastField;
}

// Every function of the exports table with a native twin.
const std::vector<FastCase>& fastCases() {
    // Filled once by a lambda called at once. Cases with nativeRow below 0 have no twin and are
    // skipped. call stays null when pairCalls() has no entry for the name.
    static const std::vector<FastCase> all = [] {
        std::vector<FastCase> v;
        for (const test::Case& c : test::cases()) {
            if (c.nativeRow < 0) continue;
            auto call = pairCalls().find(c.name);
            v.push_back({c.name, test::kEntryRows[c.row].name, test::kEntryRows[c.nativeRow].name,
                         kindSuppliedBy(c.supplierRow), c.scope == ApiScope::AnyApi, c.nativeHasPair,
                         call == pairCalls().end() ? nullptr : &call->second});
        }
        return v;
    }();
    return all;
}

// Linear search by name. A name not in the table fails the test and gives null, which callers
// check before use.
const FastCase* fastCase(const char* name) {
    for (const FastCase& c : fastCases())
        if (std::strcmp(c.name, name) == 0) return &c;
    ADD_FAILURE() << name << " is no fast pair of the exports table";
    return nullptr;
}

class FastAccessOnWorking : public FieldsFixture {
protected:
    // One call on h with a pair that holds an earlier message: a call that
    // succeeds, on any road, leaves it as it was. The answer includes what the
    // object holds afterwards, so setters are compared too.
    std::string answer(const FastCase& c, KelObject* h) {
        // The pair starts at size 8 with a known pointer, and both must survive a successful call.
        // A replaced message is freed with delete[] so the check does not leak.
        wchar_t earlier[] = L"earlier";
        int size = 8;
        wchar_t* error = earlier;
        std::string out = (*c.call)(h, &size, &error);
        EXPECT_EQ(size, 8);
        EXPECT_EQ(error, earlier) << test::narrow(error);
        if (error != earlier) delete[] error;
        return out + " | " + contents(h);
    }

    // Pair c on a "common" handle, on "common"'s ordinary road (its supplier
    // answering null) and, for an any-implementation pair, on a "remote" handle:
    // each answers alike, and the native pointer is asked for only in "common".
    void checkRoads(const FastCase& c) {
        // The word index doubles as the index into supplied and fastAccess.
        const int w = c.kind;

        // A "common" handle: the native pointer is asked for once, then the twin serves.
        KelObject* fast = make(c.kind, false);
        ASSERT_NE(fast, nullptr);
        // Resets after make so that construction and seeding do not count toward the entry point
        // totals below.
        resetCalls();
        supplied[w] = 0;
        const std::string expected = answer(c, fast);
        EXPECT_EQ(supplied[w], 1);
        EXPECT_NE(fast->fastAccess[w], nullptr);
        for (int other = 0; other < kFastKinds; ++other)
            if (other != w) {
                EXPECT_EQ(fast->fastAccess[other], nullptr) << other;
            }
        // A second call on the same handle must use the cached pointer: the supplier stays at 1
        // and the twin reaches 2 calls.
        answer(c, fast);
        EXPECT_EQ(supplied[w], 1);
        EXPECT_EQ(calls(commonLib, c.native), 2);
        EXPECT_EQ(calls(commonLib, c.entry), 0);

        // The ordinary road in "common": a supplier answering null is asked on every call.
        KelObject* plain = make(c.kind, false);
        EXPECT_NE(plain, nullptr);
        if (plain) {
            answerNull[w] = true;
            resetCalls();
            EXPECT_EQ(answer(c, plain), expected);
            answer(c, plain);
            // The switch is put back right after the two calls, so later handles and tests get
            // real pointers again.
            answerNull[w] = false;
            EXPECT_EQ(supplied[w], 3);
            EXPECT_EQ(plain->fastAccess[w], nullptr);
            EXPECT_EQ(calls(commonLib, c.entry), 2);
            EXPECT_EQ(calls(commonLib, c.native), 0);
        }

        // A "remote" handle reaches its own entry point without a native pointer asked for.
        if (c.anyApi) {
            KelObject* remote = make(c.kind, true);
            EXPECT_NE(remote, nullptr);
            if (remote) {
                resetCalls();
                supplied[w] = 0;
                EXPECT_EQ(answer(c, remote), expected);
                EXPECT_EQ(supplied[w], 0);
                EXPECT_EQ(remote->fastAccess[w], nullptr);
                EXPECT_EQ(calls(remoteLib, c.entry), 1);
                EXPECT_EQ(calls(commonLib, c.native), 0);
                test::drop(remote);
            }
        }
        test::drop(fast);
        if (plain) test::drop(plain);
    }
};

}  // namespace

// Checks both directions: every call here names a fast pair, and every fast pair has a call. Then
// each pair runs on all its roads.
TEST_F(FastAccessOnWorking, EveryPairAnswersAlikeOnTheNativeAndTheOrdinaryRoad) {
    EXPECT_FALSE(fastCases().empty());
    for (const auto& [name, call] : pairCalls())
        EXPECT_NE(fastCase(name.c_str()), nullptr) << name << " has a call here but is no fast pair";
    for (const FastCase& c : fastCases()) {
        SCOPED_TRACE(c.name);
        if (!c.call) {
            ADD_FAILURE() << c.name << " is a fast pair without a call in pairCalls()";
            continue;
        }
        checkRoads(c);
    }
}

// A remote handle of a CommonOnly pair finds no entry point, asks for no
// native pointer and keeps its word empty.
TEST_F(FastAccessOnWorking, RemoteHandlesOfInProcessOnlyPairsReportTheirOwnName) {
    // Only pairs whose own entry point belongs to "common" are checked. The missing entry point is
    // reported under the exported name, and the word stays empty.
    for (const FastCase& c : fastCases()) {
        if (c.anyApi || !c.call) continue;
        SCOPED_TRACE(c.name);
        KelObject* remote = make(c.kind, true);
        if (!remote) {
            ADD_FAILURE() << "no remote handle";
            continue;
        }
        supplied[c.kind] = 0;
        Pair p;
        (*c.call)(remote, &p.size, &p.error);
        EXPECT_EQ(test::narrow(p.text()), std::string("Invalid API pointer when calling function ") + c.name);
        EXPECT_EQ(supplied[c.kind], 0);
        EXPECT_EQ(remote->fastAccess[c.kind], nullptr);
        test::drop(remote);
    }
}

// A failure on the native road reaches the caller only when the native twin
// has an error pair; the same call on the ordinary road always reports it.
TEST_F(FastAccessOnWorking, SilentTwinsCannotReportAFailure) {
    struct Failing {
        const char* name;
        std::function<void(KelObject*, int*, wchar_t**)> call;
    };
    // Each call fails on purpose: index 99 lies past the seeded scoping's ids, AddElement gets
    // null nodes with a count of 3, and PushBack gets one value.
    const Failing failing[] = {
        {"Scoping_IdByIndex", [](KelObject* h, int* s, wchar_t** e) { EXPECT_EQ(Scoping_IdByIndex(h, 99, s, e), 0); }},
        {"MeshedRegion_AddElement",
         [](KelObject* h, int* s, wchar_t** e) { MeshedRegion_AddElement(h, 1, 1, nullptr, 3, s, e); }},
        {"CSField_PushBack",
         [](KelObject* h, int* s, wchar_t** e) {
             double values[] = {1};
             CSField_PushBack(h, 1, 1, values, s, e);  // three components expected
         }},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.name);
        const FastCase* c = fastCase(f.name);
        if (!c) continue;
        KelObject* fast = make(c->kind, false);
        KelObject* plain = make(c->kind, false);
        if (!fast || !plain) {
            ADD_FAILURE() << "no handles";
            continue;
        }
        Pair p;
        f.call(fast, &p.size, &p.error);
        // On the native road an error appears exactly when the twin has a pair; a twin without one
        // fails silently.
        EXPECT_EQ(p.size != 0, c->nativeHasPair) << test::narrow(p.text());
        p.reset();
        // The null answer forces the ordinary road only for the plain handle, whose entry point
        // always reports the failure.
        answerNull[c->kind] = true;
        f.call(plain, &p.size, &p.error);
        answerNull[c->kind] = false;
        EXPECT_NE(p.size, 0);
        for (KelObject* h : {fast, plain}) test::drop(h);
    }
}

TEST_F(FastAccessOnWorking, AHandleMovedToCommonGetsItsNativePointerAtItsNextCall) {
    Pair p;
    KelObject* scoping = make(kFastScoping, true);
    KelObject* field = make(kFastField, true);
    ASSERT_TRUE(scoping && field);
    // Before the move, remote's entry point serves the call and no supplier is asked.
    EXPECT_EQ(Scoping_GetSize(scoping, &p.size, &p.error), 3);
    EXPECT_EQ(calls(remoteLib, "Scoping_GetSize"), 1);
    EXPECT_EQ(supplied[kFastScoping], 0);

    for (KelObject* h : {scoping, field}) ASSERT_TRUE(h->moveLocally(&p.size, &p.error)) << test::narrow(p.text());
    // The move leaves a marker in the word rather than a pointer, so the next call asks the new
    // implementation's supplier.
    EXPECT_EQ(scoping->fastAccess[kFastScoping], kel::kMovedFastWord)
        << "nothing supplied by the new implementation yet";

    EXPECT_EQ(Scoping_GetSize(scoping, &p.size, &p.error), 3);
    EXPECT_EQ(Scoping_IdByIndex(scoping, 1, &p.size, &p.error), 6);
    // One ask serves both scoping calls, because the second one finds the word filled. Remote's
    // count is still the 1 from before the move.
    EXPECT_EQ(supplied[kFastScoping], 1);
    EXPECT_EQ(calls(commonLib, "Scoping_fast_get_size"), 1);
    EXPECT_EQ(calls(commonLib, "Scoping_fast_id_by_index"), 1);
    EXPECT_EQ(calls(remoteLib, "Scoping_GetSize"), 1);

    // The moved copy's values come from the in-process twin.
    int n = 0;
    // The moved field gives the same six seeded values as the remote one, now through common's
    // Field_GetData.
    const double* data = CSField_GetData(field, &n, &p.size, &p.error);
    EXPECT_EQ(list(data, n), "6:1,2,3,4,5,6");
    EXPECT_EQ(supplied[kFastField], 1);
    EXPECT_EQ(calls(commonLib, "Field_GetData"), 1);
    EXPECT_EQ(field->fastAccess[kFastField], Field_fast_access_ptr(field, &p.size, &p.error));
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    for (KelObject* h : {scoping, field}) test::drop(h);
}

// ------------------------------------------------------------ meshes

namespace {
class Meshes : public FieldsFixture {};
}  // namespace

// Built node by node and read back by the cursor: after the first call every
// call goes from the pointer cached in word 2 to the twins, and nothing is
// reported or reset on that road.
TEST_F(Meshes, InProcessMeshIsBuiltAndReadThroughItsNativePointer) {
    // Everything here goes through the handle, so after the first call every call goes to the
    // cached native pointer. The pair starts at 8 and "earlier", to show that no step writes it.
    Pair p;
    KelObject* mesh = MeshedRegion_New(&p.size, &p.error);
    ASSERT_NE(mesh, nullptr);
    wchar_t earlier[] = L"earlier";
    int size = 8;
    wchar_t* error = earlier;
    MeshedRegion_Reserve(mesh, 3, 1, &size, &error);
    const double coordinates[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) MeshedRegion_AddNode(mesh, coordinates[i], i + 1, &size, &error);
    const int nodes[] = {1, 2, 3};
    MeshedRegion_AddElement(mesh, 10, 4, nodes, 3, &size, &error);
    std::string read;
    const int* element = nullptr;
    int id = 0, type = 0, n = 0;
    // The cursor runs until it answers false. With one element that is positions 0 and 1, which is
    // why fast_cursor counts 2.
    for (int position = 0; MeshedRegion_cursor(mesh, position, &element, &id, &type, &n, &size, &error); ++position)
        read += std::to_string(id) + ":" + std::to_string(type) + ":" + list(element, n) + " ";
    EXPECT_EQ(read, "10:4:3:1,2,3 ");
    EXPECT_EQ(size, 8);
    EXPECT_EQ(error, earlier);
    EXPECT_EQ(contents(mesh),
              "meshedregion reserved=3,1 nodes=1,2,3 coordinates=0,0,0,1,0,0,0,1,0 elements= 10:4:1,2,3");

    EXPECT_EQ(supplied[kFastMeshedRegion], 1);
    EXPECT_EQ(calls(commonLib, "MeshedRegion_fast_add_node"), 3);
    EXPECT_EQ(calls(commonLib, "MeshedRegion_fast_cursor"), 2);
    for (const char* entry :
         {"MeshedRegion_Reserve", "MeshedRegion_AddNode", "MeshedRegion_AddElement", "MeshedRegion_cursor"})
        EXPECT_EQ(calls(commonLib, entry), 0) << entry;

    // The pointer in word 2 is the one the silent natives take.
    IMeshedRegion* native = MeshedRegion_fast_access_ptr(mesh, &p.size, &p.error);
    EXPECT_EQ(mesh->fastAccess[kFastMeshedRegion], native);
    const double fourth[] = {1, 1, 0};
    MeshedRegion_fast_add_node(native, fourth, 4);
    EXPECT_NE(contents(mesh).find("nodes=1,2,3,4 "), std::string::npos) << contents(mesh);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    test::drop(mesh);
}

// Without a handle a mesh function takes the ordinary road of the first
// available implementation and reads no word.
TEST_F(Meshes, NullHandleReachesTheSharedEntryPoint) {
    Pair p;
    const double coordinates[] = {0, 0, 0};
    // Clears the library's last error first, so that only this call's report can satisfy
    // expectReportedBy.
    forgetLastError(commonLib);
    MeshedRegion_AddNode(nullptr, coordinates, 1, &p.size, &p.error);
    expectReportedBy(commonLib, p, "null mesh");
    EXPECT_EQ(calls(commonLib, "MeshedRegion_AddNode"), 1);
    EXPECT_EQ(calls(commonLib, "MeshedRegion_fast_add_node"), 0);
    EXPECT_EQ(supplied[kFastMeshedRegion], 0);
}

// ------------------------------------------------------------ fields

namespace {
class Fields : public FieldsFixture {};
}  // namespace

// Data of a remote field or scoping travel through a vector of the remote
// implementation and go back to it before it is deleted.
TEST_F(Fields, RemoteDataComeBackThroughAVector) {
    Pair p;
    KelObject* field = make(kFastField, true);
    KelObject* scoping = make(kFastScoping, true);
    ASSERT_TRUE(field && scoping);
    // The vector is made for the field, so it belongs to remote like the field.
    SharedKelVector* v = KelVector_new_for_object(field, &p.size, &p.error);
    ASSERT_NE(v, nullptr) << test::narrow(p.text());
    EXPECT_EQ(v->api, kel::findApi("remote"));

    double* data = nullptr;
    int n = -1;
    CSField_GetData_For_KelVector(field, v, &data, &n, &p.size, &p.error);
    EXPECT_EQ(list(data, n), "6:1,2,3,4,5,6");
    EXPECT_EQ(calls(remoteLib, "CSField_GetData_For_KelVector"), 1);
    // The free functions take a const pointer by address, so the returned buffer is handed over
    // through a const copy.
    const double* values = data;
    KelVector_double_free(v, &values, &n, false, &p.size, &p.error);

    int* ids = nullptr;
    Scoping_GetIds_For_KelVector(scoping, v, &ids, &n, &p.size, &p.error);
    EXPECT_EQ(list(ids, n), "3:5,6,7");
    const int* given = ids;
    KelVector_int_free(v, &given, &n, false, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());

    // No vector handle: the getter passes a null vector, and the implementation's
    // report reaches the caller.
    forgetLastError(remoteLib);
    // The null vector still reaches remote's entry point, which is why its count becomes 2.
    CSField_GetData_For_KelVector(field, nullptr, &data, &n, &p.size, &p.error);
    expectReportedBy(remoteLib, p, "null vector");
    EXPECT_EQ(calls(remoteLib, "CSField_GetData_For_KelVector"), 2);
    p.reset();

    KelVector_delete(v, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    for (KelObject* h : {field, scoping}) test::drop(h);
}

// Native-pointer functions work on the pointer alone: asking for a pointer
// caches nothing, and the handle stays as it was.
TEST_F(Fields, NativePointerFunctionsTakeNoHandle) {
    Pair p;
    KelObject* field = make(kFastField, false);
    KelObject* definition = make(kFastFieldDefinition, false);
    ASSERT_TRUE(field && definition);

    // Asking through the exported supplier returns the pointer without storing it in the handle's
    // word.
    CField* native = Field_fast_access_ptr(field, &p.size, &p.error);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(field->fastAccess[kFastField], nullptr);
    double more[] = {7, 8, 9};
    Field_PushBack(native, 30, 3, more, &p.size, &p.error);
    int n = 0;
    const double* data = Field_GetData(native, &n, &p.size, &p.error);
    // The three pushed values are added to the six seeded ones, giving nine; the entity count goes
    // from two to three.
    EXPECT_EQ(list(data, n), "9:1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(Field_GetNumberOfEntities(native, &p.size, &p.error), 3);
    EXPECT_EQ(field->fastAccess[kFastField], nullptr);
    EXPECT_EQ(field->api, kel::findApi("common"));

    CFieldDefinition* d = FieldDefinition_GetFastAccessPtr(definition, &p.size, &p.error);
    FieldDefinition_SetLocation(d, "Elemental", &p.size, &p.error);
    EXPECT_EQ(text(FieldDefinition_GetLocation(d, &p.size, &p.error)), "Elemental");
    char location[16] = {};
    // A null length pointer is accepted here; only the buffer is filled.
    CSFieldDefinition_FillLocation(definition, location, nullptr, &p.size, &p.error);
    EXPECT_STREQ(location, "Elemental");
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());

    // Only "common" hands out native pointers.
    KelObject* remote = make(kFastField, true);
    EXPECT_EQ(Field_fast_access_ptr(remote, &p.size, &p.error), nullptr);
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function Field_fast_access_ptr");
    for (KelObject* h : {field, definition, remote}) test::drop(h);
}

// Field_Delete, PropertyField_Delete and StringField_Delete release the object
// behind a native pointer; the handle is left to its caller.
TEST_F(Fields, NativeDeletesReleaseTheObjectAndLeaveTheHandle) {
    // live counts the objects "common" still holds. Each native delete must lower it by one, 3 in
    // all.
    auto live = [&] { return control<int (*)()>(commonLib, "working_live_objects")(); };
    Pair p;
    KelObject* field = make(kFastField, false);
    KelObject* property = make(kFastPropertyField, false);
    KelObject* strings = make(kFastStringField, false);
    ASSERT_TRUE(field && property && strings);
    const int before = live();
    // Fills word 0 now: asked for after the release, the pointer would come with
    // the stand-in's error text, which the filler drops.
    EXPECT_EQ(CSField_GetNumberOfComponents(field, &p.size, &p.error), 3);
    CField* f = Field_fast_access_ptr(field, &p.size, &p.error);
    CPropertyField* pf = CSPropertyField_GetFastAccessPtr(property, &p.size, &p.error);
    CStringField* sf = StringField_fast_access_ptr(strings, &p.size, &p.error);
    Field_Delete(f, &p.size, &p.error);
    PropertyField_Delete(pf, &p.size, &p.error);
    StringField_Delete(sf, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_EQ(live(), before - 3);

    // The handle still reaches its object, which the implementation knows is gone.
    forgetLastError(commonLib);
    EXPECT_EQ(CSField_GetNumberOfComponents(field, &p.size, &p.error), 0);
    expectReportedBy(commonLib, p, "released field");
    allow(commonLib, "working_released_uses", 1);
    // Plain delete frees only the handles, since their objects were released through the native
    // pointers.
    for (KelObject* h : {field, property, strings}) delete h;  // their objects are released already
}

// CSField_Delete, Scoping_delete, FieldDefinition_Delete and MeshedRegion_Delete
// release the object and destroy the handle; CSPropertyField_Delete keeps it.
// A wrongly destroyed or kept handle shows under the sanitizers.
TEST_F(Fields, DeleteFormsOfHandles) {
    auto live = [&] { return control<int (*)()>(commonLib, "working_live_objects")(); };
    Pair p;
    // Taken before the handles exist, so returning to it after four deletes shows every object
    // released.
    const int before = live();
    KelObject* field = make(kFastField, false);
    KelObject* scoping = make(kFastScoping, false);
    KelObject* definition = make(kFastFieldDefinition, false);
    KelObject* mesh = make(kFastMeshedRegion, false);
    ASSERT_TRUE(field && scoping && definition && mesh);
    CSField_Delete(field, &p.size, &p.error);
    Scoping_delete(scoping, &p.size, &p.error);
    FieldDefinition_Delete(definition, &p.size, &p.error);
    MeshedRegion_Delete(mesh, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_EQ(live(), before);

    // "remote" has no such entry point: reported, and the handle stays usable.
    KelObject* remote = make(kFastScoping, true);
    // The failed delete leaves the remote handle whole, so it still answers 3 and is dropped
    // normally.
    Scoping_delete(remote, &p.size, &p.error);
    EXPECT_EQ(p.text(), L"Invalid API pointer when calling function Scoping_delete");
    p.reset();
    EXPECT_EQ(Scoping_GetSize(remote, &p.size, &p.error), 3);
    test::drop(remote);

    KelObject* property = make(kFastPropertyField, false);
    // The getter fills the property field's word before the delete, so the later call takes the
    // native road to the released object.
    EXPECT_EQ(text(CSPropertyField_GetLocation(property, &p.size, &p.error)), "Elemental");  // fills word 3
    CSPropertyField_Delete(property, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_EQ(live(), before);
    forgetLastError(commonLib);
    EXPECT_EQ(text(CSPropertyField_GetLocation(property, &p.size, &p.error)), "(null)");
    expectReportedBy(commonLib, p, "released property field");
    allow(commonLib, "working_released_uses", 1);
    delete property;
}

// ------------------------------------------------------------ recorded calls

namespace {

class FieldsRecorded : public ::testing::Test {
protected:
    test::RegistryGuard guard;
};

std::vector<unsigned long long> argsOf(const char* lib, const Recording& r, int call) {
    auto argc = test::control<int (*)(int)>(test::standin(lib), "standin_call_argc");
    std::vector<unsigned long long> args;
    for (int i = 0; i < argc(call); ++i) args.push_back(r.arg(call, i));
    return args;
}

}  // namespace

TEST_F(FieldsRecorded, MappingDeleteReleasesTheObjectAndKeepsTheHandle) {
    Recording common("standin_common", "common");
    auto* mapping = new KelObject(static_cast<CSharedObjectBase*>(common.newObject()), common.api());
    CSharedObjectBase* object = mapping->impl;
    Pair p;
    Mapping_Delete(mapping, &p.size, &p.error);
    EXPECT_EQ(common.rowsCalled(), std::vector<int>{test::row("Mapping_Delete")});
    EXPECT_EQ(common.arg(0, 0), test::word(object));
    // The handle keeps its object pointer and API after the delete; the test frees the handle
    // itself.
    EXPECT_EQ(mapping->impl, object);  // still allocated
    EXPECT_EQ(mapping->api, common.api());
    delete mapping;
}

// A _for_object unit function goes to the implementation of its handle and
// passes exactly what its plain twin passes: the handle's object never.
TEST_F(FieldsRecorded, UnitForObjectFormsOnlyChooseTheImplementation) {
    Recording common("standin_common", "common");
    Recording remote("standin_remote", "remote");
    // A remote handle used only to pick the implementation; its object must never appear among the
    // passed arguments.
    auto* chooser = new KelObject(static_cast<CSharedObjectBase*>(remote.newObject()), remote.api());
    char result[32];
    using Plain = std::function<void(int*, wchar_t**)>;
    using ForObject = std::function<void(KelObject*, int*, wchar_t**)>;
    struct UnitCase {
        const char* name;
        Plain plain;
        ForObject forObject;
    };
    const UnitCase cases[] = {
        {"Unit_GetHomogeneity", [&](int* s, wchar_t** e) { Unit_GetHomogeneity(result, "m", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_GetHomogeneity_for_object(h, result, "m", s, e); }},
        {"Unit_GetConversionFactor", [&](int* s, wchar_t** e) { Unit_GetConversionFactor("m", "mm", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_GetConversionFactor_for_object(h, "m", "mm", s, e); }},
        {"Unit_GetConversionShift", [&](int* s, wchar_t** e) { Unit_GetConversionShift("K", "degC", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_GetConversionShift_for_object(h, "K", "degC", s, e); }},
        {"Unit_AreHomogeneous", [&](int* s, wchar_t** e) { Unit_AreHomogeneous("m", "s", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_AreHomogeneous_for_object(h, "m", "s", s, e); }},
        {"Unit_getSymbol", [&](int* s, wchar_t** e) { Unit_getSymbol(result, "length", 7, s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_getSymbol_for_object(h, result, "length", 7, s, e); }},
        {"Unit_multiply_s", [&](int* s, wchar_t** e) { Unit_multiply_s(result, "m", "s", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_multiply_s_for_object(h, result, "m", "s", s, e); }},
        {"Unit_divide_s", [&](int* s, wchar_t** e) { Unit_divide_s(result, "m", "s", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_divide_s_for_object(h, result, "m", "s", s, e); }},
        {"Unit_invert_s", [&](int* s, wchar_t** e) { Unit_invert_s(result, "s", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_invert_s_for_object(h, result, "s", s, e); }},
        {"Unit_simplify_s", [&](int* s, wchar_t** e) { Unit_simplify_s(result, "m/m", s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_simplify_s_for_object(h, result, "m/m", s, e); }},
        {"Unit_pow_s", [&](int* s, wchar_t** e) { Unit_pow_s(result, "m", 2.5, s, e); },
         [&](KelObject* h, int* s, wchar_t** e) { Unit_pow_s_for_object(h, result, "m", 2.5, s, e); }},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        common.reset();
        remote.reset();
        Pair p;
        c.plain(&p.size, &p.error);
        // The plain form reaches common and the for-object form reaches remote, each exactly once,
        // with equal argument lists.
        c.forObject(chooser, &p.size, &p.error);
        const std::vector<int> once{test::row(c.name)};
        EXPECT_EQ(common.rowsCalled(), once);
        EXPECT_EQ(remote.rowsCalled(), once);
        const auto args = argsOf("standin_remote", remote, 0);
        EXPECT_EQ(args, argsOf("standin_common", common, 0));
        for (unsigned long long a : args) EXPECT_NE(a, test::word(chooser->impl));

        // No handle: the plain twin's implementation.
        c.forObject(nullptr, &p.size, &p.error);
        EXPECT_EQ(common.count(test::row(c.name)), 2);
        EXPECT_EQ(p.size, 0);
    }
    delete chooser;
}
