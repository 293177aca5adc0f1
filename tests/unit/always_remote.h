// The two-handle functions whose entry point only "remote" has, for tests that
// run each of them on a pair of handles.
#pragma once

#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/fbs.h"
#include "pair.h"

#include <cstring>
#include <string>

namespace test {

struct AlwaysRemoteFunction {
    const char* name;
    // Calls the function on (client, other); true when it returned nothing.
    bool (*refused)(KelObject* client, KelObject* other, Pair& q);

    // The text of a call refused because its handles do not meet on "remote".
    std::wstring refusal() const {
        return L"moveToCorrespondingFunctionOnCommonApi (4): Cannot find function in common API when calling "
               L"function " +
               std::wstring(name, name + std::strlen(name));
    }
};

inline const AlwaysRemoteFunction kAlwaysRemoteFunctions[] = {
    {"dataProcessing_applyContext_v2_on_client",
     [](KelObject* a, KelObject* b, Pair& q) {
         return dataProcessing_applyContext_v2_on_client(a, b, &q.size, &q.error) == 0;
     }},
    {"FbsRef_newWithFbsClient_on_client",
     [](KelObject* a, KelObject* b, Pair& q) {
         return FbsRef_newWithFbsClient_on_client(a, b, nullptr, &q.size, &q.error) == nullptr;
     }},
};

}  // namespace test
