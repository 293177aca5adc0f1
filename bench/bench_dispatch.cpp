// The cost of dispatch: each form of exported function against the same entry
// point of the do-nothing stand-in called directly through its pointer (the
// floor). New handles' floors add one malloc/free of a handle's size, delete
// forms' one free. The forms whose everyday path is one jump are also measured
// against the reference trampoline of the same run: a bare extra jump already
// sits a cycle or so over the floor.
#include "KELClientAPI/any.h"
#include "KELClientAPI/collection.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "KELClientAPI/field.h"
#include "KELClientAPI/kelvector.h"
#include "KELClientAPI/operator.h"
#include "KELClientAPI/scoping.h"
#include "ratio_reporter.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The floors malloc and free blocks of this many bytes, so that their allocation costs what the
// library's allocation of one handle costs; a different size would compare the library against a
// different allocation.
constexpr std::size_t kHandleSize = 88;  // sizeof(KelObject)
// The number of handles made and then released per timed iteration in the delete and thread cases.
// Each batch is a stack array of this many pointers, 2 KiB with 8-byte pointers.
constexpr int kBatch = 256;

// Every call reports failure through a nonzero size, as the example program reads it. An error
// aborts the whole run rather than letting a failing call be timed as if it had done its work.
void check(int size) {
    if (size != 0) std::abort();
}

// The stand-in loaded as "common", as "remote" and as "other", with handles in
// each arrangement the two-handle form meets.
struct Setup {
    // The "common" library as already mapped by loading. The constructor aborts if it is null, and
    // entry() resolves raw entry points through it.
    void* lib = nullptr;
    void* object = nullptr;            // what the stand-in's entry points return
    KelObject* handle = nullptr;       // a handle of "common"
    KelObject* field = nullptr;        // a handle of "common" whose fast pointer is cached
    KelObject* movedFirst = nullptr;   // made by "other", moved into "common"
    KelObject* movedSecond = nullptr;  // the same

    // The order of steps matters. "other" is loaded first and makes the two handles that are later
    // moved. Then "common" is loaded and makes its own handles. The two-handle calls move the
    // "other" handles into "common". The fast pointer is filled, and "remote" is loaded last.
    Setup() {
        // Loading takes the path without an extension and appends ".so" itself. The dlopen below
        // has to append it explicitly.
        const std::string path = std::string(KEL_STANDIN_DIR) + "/bench_common";
        int size = 0;
        wchar_t* error = nullptr;
        // Loaded alone, "other" is the first available implementation.
        DataProcessingCore_LoadAPI(path.c_str(), "other", &size, &error);
        // With only "other" loaded, a null source still yields handles. Both of them therefore
        // belong to "other".
        movedFirst = Any_getAs_Field(nullptr, &size, &error);
        movedSecond = Any_getAs_Field(nullptr, &size, &error);
        DataProcessingCore_LoadAPI(path.c_str(), "common", &size, &error);
        check(size);
        // With RTLD_NOLOAD, dlopen only finds the copy that loading "common" already mapped and
        // never maps a second one. If "common" is not loaded, it returns null, and the check below
        // aborts.
        lib = dlopen((path + ".so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
        handle = Any_getAs_Field(nullptr, &size, &error);
        field = Any_getAs_Field(nullptr, &size, &error);
        if (!lib || !handle || !field || !movedFirst || !movedSecond) std::abort();
        // Called directly with a null argument, the raw entry point gives the object the library
        // hands out. The floors pass this object where the library passes a handle's object. Raw
        // entry points take size and error by reference, not by pointer.
        object = entry<void* (*)(void*, int&, wchar_t*&)>("Any_getAs_Field")(nullptr, size, error);
        // Two-handle calls across implementations move the "other" handle.
        Collection_GetNumObjForLabelSpace(movedFirst, handle, &size, &error);
        Collection_GetNumObjForLabelSpace(handle, movedSecond, &size, &error);
        // The moved cases would otherwise time the together path, so setup aborts unless both
        // handles were actually moved.
        if (!DataProcessingCore_HasBeenMovedLocally(movedFirst) || !DataProcessingCore_HasBeenMovedLocally(movedSecond))
            std::abort();
        int n = 0;
        CSField_GetData(field, &n, &size, &error);  // fills the fast pointer
        DataProcessingCore_LoadAPI(path.c_str(), "remote", &size, &error);
        check(size);
    }
    template <class F>
    F entry(const char* name) const {
        F f = reinterpret_cast<F>(dlsym(lib, name));
        if (!f) std::abort();
        return f;
    }
};

// A function-local static, built on first use. main calls this before any benchmark runs, so
// loading never lands inside a timed loop or in the eight threads.
Setup& setup() {
    static Setup s;
    return s;
}

using ObjectFn = void* (*)(void*, int&, wchar_t*&);
using ReleaseFn = void (*)(void*, int&, wchar_t*&);

// Floor of a form whose entry point takes an object: fn(object, size, error).
template <class R>
void objectFloor(benchmark::State& state, const char* name) {
    // Calls the raw entry point on the library's object with nothing in between. This is the cost
    // the library form is divided by.
    auto fn = setup().entry<R (*)(void*, int&, wchar_t*&)>(name);
    void* object = setup().object;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        // Hides the pointer's value from the optimiser on every iteration. The call therefore
        // stays an indirect call and cannot be inlined or hoisted out of the loop.
        benchmark::DoNotOptimize(fn);
        // A void result cannot be passed to DoNotOptimize, so release-style entry points are only
        // called.
        if constexpr (std::is_void_v<R>)
            fn(object, size, error);
        else
            benchmark::DoNotOptimize(fn(object, size, error));
    }
}

// ---------------------------------------------------------------- one extra jump

void c_library(benchmark::State& state) {
    int size = 0;
    wchar_t* error = nullptr;
    // Goes through the library's exported function, including its dispatch, on each iteration. The
    // size check runs once, after timing ends.
    for (auto _ : state) benchmark::DoNotOptimize(DataProcessing_ProcessId(&size, &error));
    check(size);
}
void c_baseline(benchmark::State& state) {
    auto fn = setup().entry<unsigned long (*)(int&, wchar_t*&)>("DataProcessing_ProcessId");
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(size, error));
    }
}

// Releases the same "common" handle on every iteration, so the cost of allocating a handle stays
// out of the loop.
void r_library(benchmark::State& state) {
    KelObject* h = setup().handle;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(h);
        DataProcessing_release_server(h, &size, &error);
    }
}
// The floor passes the library's object where the library form passes a handle.
void r_baseline(benchmark::State& state) { objectFloor<void>(state, "DataProcessing_release_server"); }

void f_library(benchmark::State& state) {
    const char* text = "text";
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        DataProcessing_deleteString(text, &size, &error);
    }
}
// Uses the same literal as the library form, so both sides pass identical arguments.
void f_baseline(benchmark::State& state) {
    auto fn = setup().entry<void (*)(const char*, int&, wchar_t*&)>("DataProcessing_deleteString");
    const char* text = "text";
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(text);
        fn(text, size, error);
    }
}

// A handle form returning a plain result, on a handle of "common": fn(handle, size, error).
template <auto Fn>
void handleForm(benchmark::State& state) {
    KelObject* h = setup().handle;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(Fn(h, &size, &error));
}

void h1_library(benchmark::State& state) { handleForm<DataProcessing_logging_get_logger>(state); }
void h1_baseline(benchmark::State& state) { objectFloor<void*>(state, "DataProcessing_logging_get_logger"); }

void h3_library(benchmark::State& state) { handleForm<Any_WrappedTypeString>(state); }
void h3_baseline(benchmark::State& state) { objectFloor<char*>(state, "Any_WrappedTypeString"); }

// Takes a handle as well as the string, yet its floor (o_baseline) is the raw deleteString entry
// point that the F form also uses.
void o_library(benchmark::State& state) {
    KelObject* h = setup().handle;
    const char* text = "text";
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        DataProcessing_deleteString_for_object(h, text, &size, &error);
    }
}
void o_baseline(benchmark::State& state) { f_baseline(state); }

// Reference: the least one extra jump costs on this machine. A trampoline that
// loads the entry point from memory and jumps to it (what the C form does, less
// its tests), itself called through a pointer as the library's functions are.
using ProcessIdFn = unsigned long (*)(int&, wchar_t*&);
// Set in trampoline_library and read through memory on each call. This forces a load and an
// indirect jump, much as a library form fetches its entry point.
ProcessIdFn trampolineTarget = nullptr;
// noinline keeps the trampoline a real function. Calling through fn then costs a call plus the
// extra jump.
[[gnu::noinline]] unsigned long trampoline(int& size, wchar_t*& error) { return trampolineTarget(size, error); }

void trampoline_library(benchmark::State& state) {
    trampolineTarget = setup().entry<ProcessIdFn>("DataProcessing_ProcessId");
    // The trampoline is itself reached through a pointer, like the floor's call. The ratio is
    // therefore the cost of one added load and jump.
    ProcessIdFn fn = trampoline;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(size, error));
    }
}
void trampoline_baseline(benchmark::State& state) { c_baseline(state); }

// ---------------------------------------------------------------- fast access

void fast_library(benchmark::State& state) {
    // This field's fast pointer was filled during setup, so the loop measures only the cached
    // path.
    KelObject* f = setup().field;
    int n = 0, size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(CSField_GetData(f, &n, &size, &error));
}
void fast_baseline(benchmark::State& state) {
    // The floor fetches the native field once, through the raw fast-access entry point, outside
    // the loop. It then times only Field_GetData on it.
    auto fn = setup().entry<double* (*)(void*, int&, int&, wchar_t*&)>("Field_GetData");
    int size = 0;
    wchar_t* error = nullptr;
    void* native = setup().entry<ObjectFn>("Field_fast_access_ptr")(nullptr, size, error);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(native, n, size, error));
    }
}

// ---------------------------------------------------------------- two handles

void twoHandles(benchmark::State& state, KelObject* first, KelObject* second) {
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(Collection_GetNumObjForLabelSpace(first, second, &size, &error));
    }
    check(size);
}
void m_together_library(benchmark::State& state) { twoHandles(state, setup().handle, setup().field); }
// Uses the handle that the constructor's second call moved, and that handle sits in the second
// position.
void m_second_moved_library(benchmark::State& state) { twoHandles(state, setup().handle, setup().movedSecond); }
// The handle that was moved and now sits in first position. Its target of 4.0 in main is far
// looser than those of the other two arrangements.
void m_first_moved_library(benchmark::State& state) { twoHandles(state, setup().movedFirst, setup().handle); }
// All three two-handle cases are registered against this single floor, which passes the same
// object twice.
void m_baseline(benchmark::State& state) {
    auto fn = setup().entry<int (*)(void*, void*, int&, wchar_t*&)>("Collection_GetNumObjForLabelSpace");
    void* object = setup().object;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(fn(object, object, size, error));
    }
}

// ---------------------------------------------------------------- new handles

// Floor of a new handle and its release: the making entry point, a malloc of
// the handle's size, the releasing entry point and the free.
template <class Make>
void newHandleFloor(benchmark::State& state, Make make, const char* release) {
    auto rel = setup().entry<ReleaseFn>(release);
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        void** h = static_cast<void**>(std::malloc(kHandleSize));
        h[1] = make(size, error);
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(rel);
        rel(h[1], size, error);
        std::free(h);
    }
}

// Makes a fresh handle from a "common" handle and releases it each iteration. Handle allocation
// and freeing are timed together with both calls.
void new_kelobject_library(benchmark::State& state) {
    KelObject* h = setup().handle;
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        KelObject* r = Any_getAs_Field(h, &size, &error);
        benchmark::DoNotOptimize(r);
        DataProcessing_delete_shared_object(r, &size, &error);
    }
}
// The lambda captures the entry point and the object by reference. It is called once per iteration
// inside newHandleFloor.
void new_kelobject_baseline(benchmark::State& state) {
    auto get = setup().entry<ObjectFn>("Any_getAs_Field");
    void* object = setup().object;
    newHandleFloor(
        state,
        [&](int& size, wchar_t*& error) {
            benchmark::DoNotOptimize(get);
            return get(object, size, error);
        },
        "DataProcessing_delete_shared_object");
}

// Each iteration makes and deletes one operator.
void new_operator_library(benchmark::State& state) {
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        KelObject* r = Operator_new("op", &size, &error);
        benchmark::DoNotOptimize(r);
        Operator_delete(r, &size, &error);
    }
}
void new_operator_baseline(benchmark::State& state) {
    auto make = setup().entry<void* (*)(const char*, int&, wchar_t*&)>("Operator_new");
    newHandleFloor(
        state,
        [&](int& size, wchar_t*& error) {
            benchmark::DoNotOptimize(make);
            return make("op", size, error);
        },
        "Operator_delete");
}

// Vectors are released with KelVector_delete rather than the shared-object release.
void new_vector_library(benchmark::State& state) {
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        SharedKelVector* r = KelVector_new(&size, &error);
        benchmark::DoNotOptimize(r);
        KelVector_delete(r, &size, &error);
    }
}
void new_vector_baseline(benchmark::State& state) {
    auto make = setup().entry<void* (*)(int&, wchar_t*&)>("KelVector_new");
    newHandleFloor(
        state,
        [&](int& size, wchar_t*& error) {
            benchmark::DoNotOptimize(make);
            return make(size, error);
        },
        "KelVector_delete");
}

// ---------------------------------------------------------------- delete form

// Times only the deletes: batches of handles are made outside the clock.
void delete_library(benchmark::State& state) {
    KelObject* h = setup().handle;
    KelObject* batch[kBatch];
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        for (KelObject*& b : batch) b = Any_getAs_Field(h, &size, &error);
        const auto start = std::chrono::steady_clock::now();
        for (KelObject* b : batch) Scoping_delete(b, &size, &error);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    check(size);
}
// No make entry point is called. Every block gets the same library object in its second slot, so
// only the raw delete and the free are timed.
void delete_baseline(benchmark::State& state) {
    auto del = setup().entry<ReleaseFn>("Scoping_delete");
    void* object = setup().object;
    void** batch[kBatch];
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        for (void**& b : batch) {
            b = static_cast<void**>(std::malloc(kHandleSize));
            b[1] = object;
            benchmark::DoNotOptimize(b);
        }
        const auto start = std::chrono::steady_clock::now();
        for (void** b : batch) {
            benchmark::DoNotOptimize(del);
            del(b[1], size, error);
            std::free(b);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// ---------------------------------------------------------------- many threads

// Each thread makes a batch of handles, then releases them.
void threads_batch_library(benchmark::State& state) {
    KelObject* h = setup().handle;
    KelObject* batch[kBatch];
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        for (KelObject*& b : batch) b = Any_getAs_Field(h, &size, &error);
        // Forces the stored handles to count as written to memory before the release phase begins.
        // The two phases then cannot be merged or reordered by the compiler.
        benchmark::ClobberMemory();
        for (KelObject* b : batch) DataProcessing_delete_shared_object(b, &size, &error);
    }
    // Items are counted per handle, so throughput is reported as handles per second across the
    // 256-handle batches.
    state.SetItemsProcessed(state.iterations() * kBatch);
}
void threads_batch_baseline(benchmark::State& state) {
    auto get = setup().entry<ObjectFn>("Any_getAs_Field");
    auto rel = setup().entry<ReleaseFn>("DataProcessing_delete_shared_object");
    void* object = setup().object;
    void** batch[kBatch];
    int size = 0;
    wchar_t* error = nullptr;
    for (auto _ : state) {
        for (void**& b : batch) {
            b = static_cast<void**>(std::malloc(kHandleSize));
            benchmark::DoNotOptimize(get);
            b[1] = get(object, size, error);
        }
        // Separates making from releasing, as ClobberMemory does in the library case.
        benchmark::ClobberMemory();
        for (void** b : batch) {
            benchmark::DoNotOptimize(rel);
            rel(b[1], size, error);
            std::free(b);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Registers a pair named "<name>/library" and "<name>/baseline". The reporter pairs them by
// exactly these names. The five repetitions give it the median aggregate that it prefers.
#define KEL_CASE(fn, name)                                          \
    BENCHMARK(fn##_library)->Name(name "/library")->Repetitions(5); \
    BENCHMARK(fn##_baseline)->Name(name "/baseline")->Repetitions(5)
KEL_CASE(trampoline, "reference_trampoline");
KEL_CASE(c, "form_C");
KEL_CASE(r, "form_R");
KEL_CASE(f, "form_F");
KEL_CASE(h1, "form_H1");
KEL_CASE(h3, "form_H3");
KEL_CASE(o, "form_O");
KEL_CASE(fast, "fast_cached");
// The three two-handle cases are registered one by one because their library functions differ
// while their floor is the same.
BENCHMARK(m_together_library)->Name("M_together/library")->Repetitions(5);
BENCHMARK(m_baseline)->Name("M_together/baseline")->Repetitions(5);
BENCHMARK(m_second_moved_library)->Name("M_second_moved/library")->Repetitions(5);
BENCHMARK(m_baseline)->Name("M_second_moved/baseline")->Repetitions(5);
BENCHMARK(m_first_moved_library)->Name("M_first_moved/library")->Repetitions(5);
BENCHMARK(m_baseline)->Name("M_first_moved/baseline")->Repetitions(5);
KEL_CASE(new_kelobject, "new_KelObject");
KEL_CASE(new_operator, "new_Operator");
KEL_CASE(new_vector, "new_SharedKelVector");
// Manual time makes the reporter compare real time instead of CPU time for this pair.
BENCHMARK(delete_library)->Name("delete_Scoping/library")->UseManualTime()->Repetitions(5);
BENCHMARK(delete_baseline)->Name("delete_Scoping/baseline")->UseManualTime()->Repetitions(5);
// With eight threads, each thread runs its own iterations, and the items processed across them add
// up.
BENCHMARK(threads_batch_library)->Name("threads8_batch256/library")->Threads(8)->Repetitions(5);
BENCHMARK(threads_batch_baseline)->Name("threads8_batch256/baseline")->Threads(8)->Repetitions(5);
#undef KEL_CASE

// Building the setup before the benchmarks start keeps loading and handle creation out of every
// measurement.
int main(int argc, char** argv) {
    setup();
    const char* trampoline = "reference_trampoline";
    // The first map caps each case's library/baseline median ratio. The second divides that ratio
    // by the trampoline's ratio from the same run and caps the result. For example, M_second_moved
    // passes up to 1.50.
    return bench::run(argc, argv,
                      {{"reference_trampoline", 1.10},
                       {"form_C", 1.10},
                       {"form_R", 1.10},
                       {"form_F", 1.10},
                       {"form_H1", 1.10},
                       {"form_H3", 1.10},
                       {"form_O", 1.10},
                       {"fast_cached", 1.15},
                       {"M_together", 1.30},
                       {"M_second_moved", 1.50},
                       {"M_first_moved", 4.0},
                       {"new_KelObject", 1.20},
                       {"new_Operator", 1.25},
                       {"new_SharedKelVector", 1.25},
                       {"delete_Scoping", 1.20},
                       {"threads8_batch256", 1.30}},
                      {{"form_C", {trampoline, 1.10}},
                       {"form_R", {trampoline, 1.10}},
                       {"form_F", {trampoline, 1.10}},
                       {"form_H1", {trampoline, 1.10}},
                       {"form_H3", {trampoline, 1.10}},
                       {"form_O", {trampoline, 1.10}},
                       {"fast_cached", {trampoline, 1.15}},
                       {"M_together", {trampoline, 1.30}}});
}
