// Test fixtures around the stand-in implementations: loading them under a
// name, reading what the recording stand-in saw, and steering its answers.
#pragma once

#include "KELClientAPI/any.h"
#include "KELClientAPI/dataprocessing.h"
#include "KELClientAPI/dataprocessingcore.h"
#include "api/handles.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace test {

// A recording stand-in loaded under a name.
class Recording {
public:
    Recording(const char* lib, const char* name, bool lenient = false) : path_(standin(lib)), name_(name) {
        Pair p;
        DataProcessingCore_LoadAPIWithOptions(path_.c_str(), name, lenient ? 1 : 0, &p.size, &p.error);
        EXPECT_EQ(p.size, 0) << "loading " << lib;
        reset();
    }
    API* api() const { return kel::findApi(name_.c_str()); }

    const std::string& name() const { return name_; }

    void reset() { fn<void (*)()>("standin_reset")(); }
    int calls() const { return fn<int (*)()>("standin_call_count")(); }
    // The row of a call, or -1 (a failure) when there is no such call.
    int rowOf(int call) const {
        if (!hasCall(call)) return -1;
        return fn<int (*)(int)>("standin_call_row")(call);
    }
    // An argument of a call. A call or argument that is not there is a failure
    // of the test, which goes on with kNoArgument: a missing call is reported
    // with everything else that broke.
    static constexpr unsigned long long kNoArgument = 0xDEADull << 48;
    unsigned long long arg(int call, int i) const {
        if (!hasCall(call)) return kNoArgument;
        if (i < 0 || i >= fn<int (*)(int)>("standin_call_argc")(call)) {
            ADD_FAILURE() << name_ << ": call " << call << " has no argument " << i;
            return kNoArgument;
        }
        return fn<unsigned long long (*)(int, int)>("standin_call_arg")(call, i);
    }
    // Rows called so far, in order.
    std::vector<int> rowsCalled() const {
        std::vector<int> r;
        for (int i = 0; i < calls(); ++i) r.push_back(rowOf(i));
        return r;
    }
    // The argument i of every call of row r, in order; for long recordings (the
    // control functions are looked up once).
    std::vector<unsigned long long> argsOfRow(int r, int i) const {
        auto count = fn<int (*)()>("standin_call_count");
        auto rowAt = fn<int (*)(int)>("standin_call_row");
        auto argAt = fn<unsigned long long (*)(int, int)>("standin_call_arg");
        std::vector<unsigned long long> args;
        for (int call = 0, n = count(); call < n; ++call)
            if (rowAt(call) == r) args.push_back(argAt(call, i));
        return args;
    }
    // Index of the last call of row, or -1.
    int lastCall(int r) const {
        for (int i = calls() - 1; i >= 0; --i)
            if (rowOf(i) == r) return i;
        return -1;
    }
    int count(int r) const {
        int n = 0;
        for (int i = 0; i < calls(); ++i) n += rowOf(i) == r;
        return n;
    }
    void fail(int r, const wchar_t* text) { fn<void (*)(int, const wchar_t*)>("standin_fail_row")(r, text); }
    // Row r throws std::runtime_error(text) instead of returning.
    void throws(int r, const char* text) { fn<void (*)(int, const char*)>("standin_throw_row")(r, text); }
    int liveObjects() const { return fn<int (*)()>("standin_live_objects")(); }
    void returns(int r, unsigned long long word) {
        fn<void (*)(int, unsigned long long)>("standin_return_word")(r, word);
    }
    void* newObject() const { return fn<void* (*)()>("standin_new_object")(); }
    int objectRow(const void* o) const { return fn<int (*)(const void*)>("standin_object_row")(o); }
    int releases(const void* o) const { return fn<int (*)(const void*)>("standin_object_releases")(o); }

private:
    bool hasCall(int call) const {
        if (call >= 0 && call < calls()) return true;
        ADD_FAILURE() << name_ << ": no call " << call << " (" << calls() << " calls)";
        return false;
    }
    template <class F>
    F fn(const char* symbol) const {
        F f = control<F>(path_, symbol);
        if (!f) throw std::runtime_error(std::string("stand-in not loaded: ") + symbol);
        return f;
    }
    std::string path_;
    std::string name_;
};

// Releases a handle made by a test.
inline void drop(KelObject* h) {
    Pair p;
    DataProcessing_delete_shared_object(h, &p.size, &p.error);
}

// A handle of the implementation loaded as "remote" (the recording stand-in's
// object of Any_newFrom_Int).
inline KelObject* remoteHandle() {
    Pair p;
    return Any_newFrom_Int_on_client(nullptr, 7, &p.size, &p.error);
}

}  // namespace test
