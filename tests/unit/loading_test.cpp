// Loading and unloading: which rows each name resolves, strict and lenient
// loads, shared addresses, reference counts and every failure's text.
#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/fbs.h"
#include "support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

using test::applies;
using test::EntryRow;
using test::kEntryRowCount;
using test::kEntryRows;
using test::Pair;
using test::scopeOf;
using test::standin;

namespace {

// Rows an implementation loaded under name looks up.
int lookups(const char* name) {
    // Each row adds the bool from applies as 0 or 1, so the result is the number of rows whose
    // scope admits name; EachNameResolvesExactlyItsRows compares it with the slots actually
    // filled.
    int n = 0;
    for (const EntryRow& r : kEntryRows) n += applies(scopeOf(r), name);
    return n;
}
// The last row an implementation loaded under name leaves empty: the index the
// null address maps to.
int lastEmptyRow(const char* name) {
    // Rows are visited in table order and each row that does not apply overwrites last, so the
    // result is the final such row in kEntryRows; it stays -1 when every row applies to name.
    int last = -1;
    for (const EntryRow& r : kEntryRows)
        if (!applies(scopeOf(r), name)) last = r.row;
    return last;
}

// What the loaded stand-in lib gives for each row's name (null for rows that
// an implementation loaded under name leaves empty), in row order: the rows as
// the library itself says, without the loading code.
std::vector<void*> addresses(const char* lib, const char* name) {
    // Slots are indexed by r.row, so every row number must lie in [0, kEntryRowCount); rows that
    // do not apply to name keep their null.
    std::vector<void*> out(static_cast<std::size_t>(kEntryRowCount), nullptr);
    // RTLD_NOLOAD only returns a handle for a library that is already resident, so this reads the
    // very copy the loading code opened and never opens one of its own.
    void* h = dlopen((standin(lib) + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << lib << " is not loaded";
    // With no handle the all-null vector is returned, and the expectation above has already failed
    // the test.
    if (!h) return out;
    for (const EntryRow& r : kEntryRows)
        if (applies(scopeOf(r), name)) out[static_cast<std::size_t>(r.row)] = dlsym(h, r.name);
    // Releases the reference the NOLOAD dlopen added, so the library's open count is back to what
    // the loading code left.
    dlclose(h);
    return out;
}

// The option passed is the inverse of strict: strict 1 passes 0 and strict 0 passes 1.
void load(const std::string& path, const char* name, int strict, Pair& p) {
    DataProcessingCore_LoadAPIWithOptions(path.c_str(), name, strict ? 0 : 1, &p.size, &p.error);
}

class Loading : public ::testing::Test {
protected:
    test::RegistryGuard guard;
};

}  // namespace

// Each case loads, checks every row against the library's own symbol or null, checks the count and
// where null maps, then unloads so the next case can register the same library under another name.
TEST_F(Loading, EachNameResolvesExactlyItsRows) {
    struct Case {
        const char* lib;
        const char* name;
    } cases[] = {
        {"standin_common", "common"}, {"standin_remote", "remote"},  {"standin_common", "other"},
        {"standin_common", "Common"}, {"standin_remote", "remote "},
    };
    // Names other than "common" and "remote" get the AnyApi rows only.
    EXPECT_EQ(lookups("other"), lookups("Common"));
    // Both special names resolve strictly more rows than a plain name, so a strict load of
    // standin_common under "other" or "Common" needs fewer symbols.
    EXPECT_LT(lookups("other"), lookups("common"));
    EXPECT_LT(lookups("other"), lookups("remote"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        load(standin(c.lib), c.name, /*strict*/ 1, p);
        EXPECT_EQ(p.size, 0) << test::narrow(p.text());
        API* api = kel::findApi(c.name);
        void* lib = dlopen((standin(c.lib) + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(lib, nullptr);
        EXPECT_NE(api, nullptr);
        if (api) {
            EXPECT_EQ(api->functions.size(), static_cast<size_t>(kEntryRowCount));
        }
        // The row loop indexes functions by r.row, so it is skipped unless the library, the entry
        // and a full-sized table are all there.
        if (!lib || !api || api->functions.size() != static_cast<size_t>(kEntryRowCount)) {
            if (lib) dlclose(lib);
            continue;
        }
        int resolved = 0;
        for (const EntryRow& r : kEntryRows) {
            void* f = api->functions[static_cast<size_t>(r.row)];
            if (applies(scopeOf(r), c.name)) {
                EXPECT_EQ(f, dlsym(lib, r.name)) << r.name;
                ++resolved;
            } else {
                EXPECT_EQ(f, nullptr) << r.name;
            }
        }
        dlclose(lib);
        EXPECT_EQ(resolved, lookups(c.name));
        // Null is the address of every empty slot, and a shared address maps to its last row, so
        // null maps to the final empty row.
        EXPECT_EQ(api->indexOfFunction.at(nullptr), lastEmptyRow(c.name));
        // Unloading inside the loop keeps the registry to one entry per case.
        DataProcessingCore_UnloadAPI(c.name, &p.size, &p.error);
        EXPECT_EQ(p.size, 0);
    }
}

TEST_F(Loading, SlotsFollowRowOrder) {
    Pair p;
    load(standin("standin_common"), "common", 1, p);
    API* api = kel::findApi("common");
    ASSERT_NE(api, nullptr);
    // Each row's named slot holds what the library gives for the row's name.
    const std::vector<void*> expected = addresses("standin_common", "common");
    // The include expands to one cast of api->slot per listed slot, in the file's order; the check
    // below compares it by r.row, so that order must match the row numbers.
    const void* named[] = {
#define KEL_ENTRY_SLOT(slot) reinterpret_cast<const void*>(api->slot),
#include "entry_slot_names.inc"
#undef KEL_ENTRY_SLOT
    };
    // A slot missing from or added to the include fails the build here instead of shifting every
    // later comparison.
    static_assert(sizeof(named) / sizeof(named[0]) == kEntryRowCount);
    for (const EntryRow& r : kEntryRows) EXPECT_EQ(named[r.row], expected[static_cast<std::size_t>(r.row)]) << r.name;
}

TEST_F(Loading, StrictLoadFailsOnFirstMissingRowAndLeavesNothing) {
    struct Case {
        const char* lib;
        const char* name;
        std::wstring expected;
    } cases[] = {
        {"standin_common_lacking", "common",
         L"Unable to load \"Any_WrappedTypeString\" from shared library. Expected type is "
         L"PFPcP17CSharedObjectBaseRiRPwE"},
        {"standin_remote_lacking", "remote",
         L"Unable to load \"FbsClient_StartOrGetThreadServer\" from shared library. Expected type is "
         L"PFP17CSharedObjectBaseS0_bPKciPcRiRPwE"},
    };
    // Each message names the first row the library lacks and the type text it was expected to
    // have.
    for (const auto& c : cases) {
        Pair p;
        load(standin(c.lib), c.name, 1, p);
        EXPECT_EQ(p.text(), c.expected);
        // The size counts the terminating null as well as the characters.
        EXPECT_EQ(p.size, static_cast<int>(c.expected.size() + 1));
        EXPECT_EQ(kel::findApi(c.name), nullptr);
        // A failed strict load registers nothing and closes the library it opened.
        EXPECT_FALSE(test::isOpen(standin(c.lib)));
    }
}

TEST_F(Loading, LenientLoadLeavesMissingSlotsEmpty) {
    Pair p;
    // LoadAPI with no options loads leniently: the lacking library still registers, with null in
    // each slot it cannot supply.
    DataProcessingCore_LoadAPI(standin("standin_common_lacking").c_str(), "common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    API* api = kel::findApi("common");
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Any_WrappedTypeString, nullptr);
    EXPECT_EQ(api->functions[static_cast<std::size_t>(test::row("Any_WrappedTypeString"))], nullptr);
    EXPECT_EQ(api->Any_unwrap_to_real_type, nullptr);
    EXPECT_NE(api->Any_ObjectIsOfType, nullptr);
    // The added null slots do not change the rule that null maps to the last empty row.
    EXPECT_EQ(api->indexOfFunction.at(nullptr), lastEmptyRow("common"));
}

TEST_F(Loading, SharedAddressMapsToLaterRow) {
    Pair p;
    load(standin("standin_alias"), "common", 1, p);
    API* api = kel::findApi("common");
    ASSERT_NE(api, nullptr);
    // Every address maps to the last row that holds it, against the rows
    // derived from the library's own addresses.
    const std::vector<void*> address = addresses("standin_alias", "common");
    // Null addresses are entered too, so the check below also covers where null maps, but they are
    // not counted as shared. Example: if rows 3 and 7 hold address X, shared rises at row 7 and
    // both rows must map X to 7.
    std::map<void*, int> lastRowOf;
    int shared = 0;
    for (const EntryRow& r : kEntryRows) {
        void* a = address[static_cast<std::size_t>(r.row)];
        shared += a && lastRowOf.count(a);
        lastRowOf[a] = r.row;
    }
    // Without at least one shared address this test would prove nothing about the later-row rule.
    EXPECT_GT(shared, 0) << "no two rows share an address in standin_alias";
    for (const EntryRow& r : kEntryRows) {
        // Every address was inserted by the loop above, so operator[] here never adds a default 0.
        const int last = lastRowOf[address[static_cast<std::size_t>(r.row)]];
        EXPECT_EQ(api->indexOfFunction.at(address[static_cast<std::size_t>(r.row)]), last) << r.name;
    }
}

TEST_F(Loading, ReferenceCountingAndReloading) {
    const std::string path = standin("standin_common");
    Pair p;
    DataProcessingCore_LoadAPI(path.c_str(), "common", &p.size, &p.error);
    API* first = kel::findApi("common");
    // A second load of the name only counts, whatever the path.
    DataProcessingCore_LoadAPI("/no/such/library", "common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    EXPECT_EQ(kel::findApi("common"), first);
    EXPECT_EQ(first->refCount, 2);

    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    EXPECT_EQ(kel::findApi("common"), first);
    EXPECT_EQ(first->refCount, 1);
    // One reference remains, so the library stays open.
    EXPECT_TRUE(test::isOpen(path));

    // Asking for the common entry before the last unload lets a cache hold it, which the check
    // after the final unload must then find emptied.
    EXPECT_EQ(kel::getCommonApi(), first);
    DataProcessingCore_UnloadAPI("common", &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    EXPECT_EQ(kel::findApi("common"), nullptr);
    EXPECT_FALSE(test::isOpen(path));
    EXPECT_EQ(kel::cachedCommonApi.load(), nullptr) << "a cache kept an unloaded implementation";
    EXPECT_EQ(kel::getCommonApi(), nullptr);

    // A load after a full unload starts a fresh count at 1.
    DataProcessingCore_LoadAPI(path.c_str(), "common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    EXPECT_NE(kel::findApi("common"), nullptr);
    EXPECT_EQ(kel::findApi("common")->refCount, 1);
    EXPECT_TRUE(test::isOpen(path));
}

TEST_F(Loading, EveryFailureHasItsTextAndChangesNothing) {
    const std::string missing = "/no/such/dir/libnothing";
    Pair seed;
    // The "other" entry gives every failure case a fixed state to check: one registry entry with
    // count 1.
    DataProcessingCore_LoadAPI(standin("standin_common").c_str(), "other", &seed.size, &seed.error);
    ASSERT_EQ(seed.size, 0);

    // The standard library's message when a string is built from a null pointer; null names and
    // paths come back through the error channel as that text.
    const std::wstring nullText = L"basic_string: construction from null is not valid";
    struct Case {
        const char* what;
        void (*call)(const std::string& missing, int* size, wchar_t** error);
        std::wstring expected;  // whole text, or a prefix when prefixOnly
        bool prefixOnly;
    } cases[] = {
        {"LoadAPI null name",
         [](const std::string&, int* s, wchar_t** e) { DataProcessingCore_LoadAPI("x", nullptr, s, e); }, nullText,
         false},
        {"LoadAPIWithOptions null name",
         [](const std::string&, int* s, wchar_t** e) { DataProcessingCore_LoadAPIWithOptions("x", nullptr, 0, s, e); },
         nullText, false},
        {"UnloadAPI null name",
         [](const std::string&, int* s, wchar_t** e) { DataProcessingCore_UnloadAPI(nullptr, s, e); }, nullText, false},
        {"null path",
         [](const std::string&, int* s, wchar_t** e) { DataProcessingCore_LoadAPI(nullptr, "fresh", s, e); }, nullText,
         false},
        {"missing file",
         [](const std::string& m, int* s, wchar_t** e) { DataProcessingCore_LoadAPI(m.c_str(), "fresh", s, e); },
         L"Unable to load /no/such/dir/libnothing.so. Error is \"/no/such/dir/libnothing.so: cannot open shared object "
         L"file: No such file or directory\"",
         false},
        {"unload unknown",
         [](const std::string&, int* s, wchar_t** e) { DataProcessingCore_UnloadAPI("unknown", s, e); },
         L"Unable to unload API 'unknown': Not found", false},
        {"unload empty name", [](const std::string&, int* s, wchar_t** e) { DataProcessingCore_UnloadAPI("", s, e); },
         L"Unable to unload API '': Not found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        // A nonzero start value ensures the call itself writes size, which must equal the text
        // length plus its terminator.
        p.size = 5;
        c.call(missing, &p.size, &p.error);
        EXPECT_EQ(p.text(), c.expected);
        EXPECT_EQ(p.size, static_cast<int>(p.text().size() + 1));
        // Whatever failed, the registry still holds only "other" with its count unchanged.
        EXPECT_EQ(kel::getApiRegistry().size(), 1u);
        EXPECT_EQ(kel::findApi("other")->refCount, 1);
    }
}

TEST_F(Loading, SuccessLeavesErrorUntouched) {
    // The caller's pointer is aimed at its own buffer; a successful call must set size to 0 and
    // leave this pointer as it was.
    wchar_t sentinel[] = L"caller's";
    wchar_t* error = sentinel;
    int size = 3;
    DataProcessingCore_LoadAPI(standin("standin_common").c_str(), "common", &size, &error);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(error, sentinel);
    size = 3;
    DataProcessingCore_UnloadAPI("common", &size, &error);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(error, sentinel);
}

TEST_F(Loading, EmptyNameReleasesEverything) {
    Pair p;
    DataProcessingCore_LoadAPI(standin("standin_common").c_str(), "common", &p.size, &p.error);
    DataProcessingCore_LoadAPI(standin("standin_common").c_str(), "common", &p.size, &p.error);
    DataProcessingCore_LoadAPI(standin("standin_remote").c_str(), "remote", &p.size, &p.error);
    // Registering under the empty name makes a third entry; "common", loaded twice, is still one
    // entry.
    DataProcessingCore_LoadAPI(standin("standin_alias").c_str(), "", &p.size, &p.error);
    ASSERT_EQ(kel::getApiRegistry().size(), 3u);
    // With "" registered, unloading it empties the whole registry, even "common" with count 2, and
    // closes all three libraries; with no "" entry the same call fails with Not found.
    DataProcessingCore_UnloadAPI("", &p.size, &p.error);
    EXPECT_EQ(p.size, 0);
    EXPECT_TRUE(kel::getApiRegistry().empty());
    for (const char* lib : {"standin_common", "standin_remote", "standin_alias"})
        EXPECT_FALSE(test::isOpen(standin(lib)));
}
