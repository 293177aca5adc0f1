// Implementations linked against this library, as find_package(KELClientAPI)
// and pkg-config invite, and this library loaded as an implementation: a name
// the implementation lacks is found in this library by dlsym, and a call of it
// must never come back here. A name that another of the implementation's
// dependencies defines is found there, whichever of the two it lists first.
#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/operator.h"
#include "pair.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using test::Pair;
using test::standin;

const std::wstring kRowZeroMissing =
    L"Unable to load \"Any_WrappedTypeString\" from shared library. Expected type is PFPcP17CSharedObjectBaseRiRPwE";
const std::wstring kNoEntryPoint = L"Invalid API pointer when calling function Any_WrappedTypeString";

// Number of calls a loaded recording stand-in has recorded.
int callsRecordedBy(const std::string& path) {
    void* h = dlopen((path + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(h, "standin_call_count"));
    const int n = count ? count() : -1;
    dlclose(h);
    return n;
}

// A strict load of path as "common" is refused with expected, and registers nothing.
void expectStrictLoadRefused(const std::string& path, const std::wstring& expected) {
    Pair p;
    DataProcessingCore_LoadAPIWithOptions(path.c_str(), "common", 0, &p.size, &p.error);
    EXPECT_EQ(p.text(), expected);
    EXPECT_EQ(p.size, static_cast<int>(expected.size() + 1));
    Pair u;
    DataProcessingCore_UnloadAPI("common", &u.size, &u.error);
    EXPECT_NE(u.size, 0) << "a failed load registered nothing";
}

void unload(const char* name) {
    Pair p;
    DataProcessingCore_UnloadAPI(name, &p.size, &p.error);
    EXPECT_EQ(p.size, 0) << name;
}

class LinkedImplementations : public ::testing::TestWithParam<const char*> {};

// The stand-in lacking Any_WrappedTypeString (and three more), and this library.
INSTANTIATE_TEST_SUITE_P(Lacking, LinkedImplementations, ::testing::Values("standin_common_linked", "this library"));

std::string pathOf(const char* lib) {
    return std::string(lib) == "this library" ? std::string(KEL_LIBRARY) : standin(lib);
}

TEST_P(LinkedImplementations, StrictLoadReportsTheMissingEntryPoint) {
    expectStrictLoadRefused(pathOf(GetParam()), kRowZeroMissing);
}

TEST_P(LinkedImplementations, LenientLoadLeavesTheMissingEntryPointEmpty) {
    Pair p;
    DataProcessingCore_LoadAPI(pathOf(GetParam()).c_str(), "common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << std::string(p.text().begin(), p.text().end());

    Pair call;
    EXPECT_EQ(Any_WrappedTypeString(nullptr, &call.size, &call.error), nullptr);
    EXPECT_EQ(call.text(), kNoEntryPoint);
    EXPECT_EQ(call.size, static_cast<int>(kNoEntryPoint.size() + 1));
    unload("common");
}

TEST(LinkedImplementations, PresentEntryPointsStillReachTheImplementation) {
    const std::string path = standin("standin_common_linked");
    Pair p;
    DataProcessingCore_LoadAPI(path.c_str(), "common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0);
    const int before = callsRecordedBy(path);
    Pair call;
    KelObject* any = Any_newFrom_Int(7, &call.size, &call.error);
    EXPECT_EQ(call.size, 0);
    EXPECT_NE(any, nullptr);
    EXPECT_EQ(callsRecordedBy(path), before + 1);
    DataProcessing_delete_shared_object(any, &call.size, &call.error);
    unload("common");
}

// Implementations lacking the same names, linked against this library and a
// provider of them. Where this library comes first in the dependency list,
// dlsym's first hit for those names is this library's own export; the names
// count as found all the same, and their calls reach the provider.
struct Provided {
    const char* impl;
    const char* provider;
    bool thisLibraryFirst;
};

void PrintTo(const Provided& p, std::ostream* os) { *os << p.impl; }

std::string nameOf(const ::testing::TestParamInfo<Provided>& info) {
    return info.param.thisLibraryFirst ? "ThisLibraryFirst" : "ProviderFirst";
}

// Whether dlsym, searching from the loaded implementation, first finds name in this library.
bool firstHitIsThisLibrary(const std::string& path, const char* name) {
    void* h = dlopen((path + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return false;
    Dl_info info{};
    void* p = dlsym(h, name);
    const bool here = p && dladdr(p, &info) && std::string(info.dli_fname).find("libKELClientAPI") != std::string::npos;
    dlclose(h);
    return here;
}

class ProvidedByADependency : public ::testing::TestWithParam<Provided> {};

// standin_common supplies all four names.
INSTANTIATE_TEST_SUITE_P(Both, ProvidedByADependency,
                         ::testing::Values(Provided{"standin_common_provided", "standin_common", false},
                                           Provided{"standin_common_provided_after", "standin_common", true}),
                         nameOf);

TEST_P(ProvidedByADependency, StrictLoadFindsThemAndCallsReachTheProvider) {
    const std::string impl = standin(GetParam().impl);
    const std::string provider = standin(GetParam().provider);
    Pair p;
    DataProcessingCore_LoadAPIWithOptions(impl.c_str(), "common", 0, &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_EQ(firstHitIsThisLibrary(impl, "Any_WrappedTypeString"), GetParam().thisLibraryFirst);

    Pair call;
    KelObject* any = Any_newFrom_Int(7, &call.size, &call.error);  // the implementation's own
    ASSERT_NE(any, nullptr);
    const int before = callsRecordedBy(provider);
    const int implBefore = callsRecordedBy(impl);
    Any_WrappedTypeString(any, &call.size, &call.error);
    EXPECT_EQ(call.size, 0);
    KelObject* unwrapped = Any_unwrap_to_real_type(any, &call.size, &call.error);
    EXPECT_EQ(call.size, 0);
    EXPECT_NE(unwrapped, nullptr);
    Operator_connect_Field(any, 0, any, &call.size, &call.error);
    EXPECT_EQ(call.size, 0) << test::narrow(call.text());
    EXPECT_EQ(callsRecordedBy(provider), before + 3);
    EXPECT_EQ(callsRecordedBy(impl), implBefore);
    DataProcessing_delete_shared_object(unwrapped, &call.size, &call.error);
    DataProcessing_delete_shared_object(any, &call.size, &call.error);
    unload("common");
}

const std::wstring kLastRowMissing =
    L"Unable to load \"Operator_connect_Field\" from shared library. Expected type is "
    L"PFvP17CSharedObjectBaseiS0_RiRPwE";
const std::wstring kNoConnect = L"Invalid API pointer when calling function Operator_connect_Field";

class PartlyProvided : public ::testing::TestWithParam<Provided> {};

// standin_common_partial supplies all but Operator_connect_Field (row 664, the
// last of the four), which only this library defines.
INSTANTIATE_TEST_SUITE_P(Both, PartlyProvided,
                         ::testing::Values(Provided{"standin_common_partly_provided", "standin_common_partial", false},
                                           Provided{"standin_common_partly_provided_after", "standin_common_partial",
                                                    true}),
                         nameOf);

TEST_P(PartlyProvided, StrictLoadRefusesTheNameOnlyThisLibraryDefines) {
    expectStrictLoadRefused(standin(GetParam().impl), kLastRowMissing);
}

TEST_P(PartlyProvided, LenientLoadTakesTheProvidedNamesAndLeavesTheOtherEmpty) {
    const std::string impl = standin(GetParam().impl);
    const std::string provider = standin(GetParam().provider);
    Pair p;
    DataProcessingCore_LoadAPI(impl.c_str(), "common", &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << test::narrow(p.text());
    EXPECT_EQ(firstHitIsThisLibrary(impl, "Any_WrappedTypeString"), GetParam().thisLibraryFirst);

    Pair call;
    KelObject* any = Any_newFrom_Int(7, &call.size, &call.error);
    ASSERT_NE(any, nullptr);
    const int before = callsRecordedBy(provider);
    const int implBefore = callsRecordedBy(impl);
    Any_WrappedTypeString(any, &call.size, &call.error);
    EXPECT_EQ(call.size, 0);
    EXPECT_EQ(callsRecordedBy(provider), before + 1);

    Operator_connect_Field(any, 0, any, &call.size, &call.error);
    EXPECT_EQ(call.text(), kNoConnect);
    EXPECT_EQ(call.size, static_cast<int>(kNoConnect.size() + 1));
    EXPECT_EQ(callsRecordedBy(provider), before + 1);
    EXPECT_EQ(callsRecordedBy(impl), implBefore);
    call.reset();
    DataProcessing_delete_shared_object(any, &call.size, &call.error);
    unload("common");
}

}  // namespace
