// The cost of dispatch: each library call against the same work done directly
// through the entry point's pointer.
#include "KELClientAPI.h"
#include "ratio_reporter.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

struct Setup {
    void* lib = nullptr;
    KelObject* handle = nullptr;  // a handle of "common"
    KelObject* field = nullptr;
    Setup() {
        const std::string path = std::string(KEL_STANDIN_DIR) + "/bench_common";
        int size = 0;
        wchar_t* error = nullptr;
        DataProcessingCore_LoadAPI(path.c_str(), "common", &size, &error);
        lib = dlopen((path + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
        handle = Any_getAs_Field(nullptr, &size, &error);
        field = Any_getAs_Field(nullptr, &size, &error);
        if (!lib || !handle || size != 0) std::abort();
    }
    template <class F>
    F entry(const char* name) const {
        return reinterpret_cast<F>(dlsym(lib, name));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

using WrappedTypeString = char* (*)(void*, int&, wchar_t*&);
using GetAs = void* (*)(void*, int&, wchar_t*&);
using Delete = void (*)(void*, int&, wchar_t*&);
using GetData = double* (*)(void*, int&, int&, wchar_t*&);
using FastPtr = void* (*)(const void*, int&, wchar_t*&);

void h3_plain_library(benchmark::State& state) {
    KelObject* h = setup().handle;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(Any_WrappedTypeString(h, &size, &error));
}

void h3_plain_baseline(benchmark::State& state) {
    auto fn = setup().entry<WrappedTypeString>("Any_WrappedTypeString");
    int size = 0;
    wchar_t* error = nullptr;
    void* object = setup().entry<GetAs>("Any_getAs_Field")(nullptr, size, error);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(object, size, error));
    }
}

void fast_get_data_library(benchmark::State& state) {
    KelObject* f = setup().field;
    int n = 0, size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(CSField_GetData(f, &n, &size, &error));
}

void fast_get_data_baseline(benchmark::State& state) {
    auto fn = setup().entry<GetData>("Field_GetData");
    int size = 0;
    wchar_t* error = nullptr;
    void* native = setup().entry<FastPtr>("Field_fast_access_ptr")(nullptr, size, error);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(native, n, size, error));
    }
}

// What a wrapped result costs at least: the call, one handle-sized allocation,
// the release call and the free.
struct HandleSized {
    virtual ~HandleSized() = default;
    void* words[10];
};

void wrapped_result_library(benchmark::State& state) {
    KelObject* h = setup().handle;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        KelObject* r = Any_getAs_Field(h, &size, &error);
        benchmark::DoNotOptimize(r);
        DataProcessing_delete_shared_object(r, &size, &error);
    }
}

void wrapped_result_baseline(benchmark::State& state) {
    auto get = setup().entry<GetAs>("Any_getAs_Field");
    auto release = setup().entry<Delete>("DataProcessing_delete_shared_object");
    int size = 0;
    wchar_t* error = nullptr;
    void* object = get(nullptr, size, error);
    for (auto _ : state) {
        benchmark::DoNotOptimize(get);
        HandleSized* r = new HandleSized{};
        r->words[0] = get(object, size, error);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(release);
        release(r->words[0], size, error);
        delete r;
    }
}

}  // namespace

BENCHMARK(h3_plain_library)->Name("h3_plain_result/library")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(h3_plain_baseline)->Name("h3_plain_result/baseline")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(fast_get_data_library)->Name("fast_get_data/library")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(fast_get_data_baseline)->Name("fast_get_data/baseline")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(wrapped_result_library)->Name("wrapped_result/library")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(wrapped_result_baseline)->Name("wrapped_result/baseline")->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    return bench::run(argc, argv, {{"h3_plain_result", 1.2}, {"fast_get_data", 1.2}, {"wrapped_result", 1.1}});
}
