// Loading and unloading a complete "common" implementation, against the bare
// dynamic-loader work it consists of (dlopen, the same dlsym calls, dlclose).
#include "KELClientAPI/dataprocessingcore.h"
#include "entry_rows.h"
#include "ratio_reporter.h"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

// The path carries no extension, because loading appends ".so". The baseline appends it itself.
const std::string kPath = std::string(KEL_STANDIN_DIR) + "/standin_common";

// Skips the rows scoped to "remote". Loading under the name "common" skips those same rows, so the
// baseline does the same lookups.
std::vector<const char*> commonLookups() {
    std::vector<const char*> names;
    for (const kel::EntryRow& r : kel::kEntryRows)
        if (r.scope != kel::RowScope::RemoteOnly) names.push_back(r.name);
    return names;
}

void load_unload_common_library(benchmark::State& state) {
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        DataProcessingCore_LoadAPIWithOptions(kPath.c_str(), "common", 0, &size, &error);
        DataProcessingCore_UnloadAPI("common", &size, &error);
        // A failed load or unload marks the benchmark as errored instead of aborting. The loop
        // still runs to its end.
        if (size != 0) state.SkipWithError("load failed");
    }
}

void load_unload_common_baseline(benchmark::State& state) {
    const auto names = commonLookups();
    const std::string file = kPath + ".so";
    for (auto _ : state) {
        // Uses the same RTLD_LAZY flag that loading uses. The baseline looks up every name once
        // and does nothing more.
        void* h = dlopen(file.c_str(), RTLD_LAZY);
        for (const char* n : names) benchmark::DoNotOptimize(dlsym(h, n));
        dlclose(h);
    }
}

}  // namespace

BENCHMARK(load_unload_common_library)->Name("load_unload_common/library")->MinTime(0.5)->Repetitions(5);
BENCHMARK(load_unload_common_baseline)->Name("load_unload_common/baseline")->MinTime(0.5)->Repetitions(5);

// Loading may cost at most 10% more than the bare dlopen, lookups and dlclose.
int main(int argc, char** argv) { return bench::run(argc, argv, {{"load_unload_common", 1.1}}); }
