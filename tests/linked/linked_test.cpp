// Implementations linked against this library, as find_package(KELClientAPI)
// and pkg-config invite, and this library loaded as an implementation: a name
// the implementation lacks is found in this library by dlsym, and a call of it
// must never come back here.
#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "pair.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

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
    Pair p;
    DataProcessingCore_LoadAPIWithOptions(pathOf(GetParam()).c_str(), "common", 0, &p.size, &p.error);
    EXPECT_EQ(p.text(), kRowZeroMissing);
    EXPECT_EQ(p.size, static_cast<int>(kRowZeroMissing.size() + 1));
    Pair u;
    DataProcessingCore_UnloadAPI("common", &u.size, &u.error);
    EXPECT_NE(u.size, 0) << "a failed load registered nothing";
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

TEST(LinkedImplementations, NamesTakenFromAnotherDependencyCountAsFound) {
    Pair p;
    DataProcessingCore_LoadAPIWithOptions(standin("standin_common_provided").c_str(), "common", 0, &p.size, &p.error);
    ASSERT_EQ(p.size, 0) << std::string(p.text().begin(), p.text().end());
    const std::string provider = standin("standin_common");
    const int before = callsRecordedBy(provider);
    Pair call;
    Any_WrappedTypeString(nullptr, &call.size, &call.error);
    EXPECT_EQ(call.size, 0);
    EXPECT_EQ(callsRecordedBy(provider), before + 1);
    unload("common");
}

}  // namespace
