// The contract test's call builder and its cases, one generated file per family
// (build/gen/contract/<family>.cpp) so that a row edit rebuilds one small file.
#pragma once

#include "support.h"

#include <map>
#include <string_view>
#include <type_traits>
#include <vector>

class KelObjectBase;

namespace test {

class Recording;

enum class Result { Pass, K, Op, Wf, SV, Del };

// Builds the arguments of one call and keeps what the entry point should see.
class Contract {
public:
    // Handles are made on api (null: null handles, as with nothing loaded).
    Contract(API* api, Recording* rec) : api_(api), rec_(rec) {}
    Contract(const Contract&) = delete;
    Contract& operator=(const Contract&) = delete;
    ~Contract();

    KelObject* handle(int i);
    // The handle of a _for_object function: chooses, is not passed.
    KelObject* chooser();
    SharedKelVector* vector(int i);
    template <class T>
    T* out(int i) {
        auto& cell = outs_[i];
        std::memset(cell, 0, sizeof cell);
        expect(i, word(&cell));
        return reinterpret_cast<T*>(&cell);
    }
    template <class T>
    T value(int i) {
        if constexpr (std::is_pointer_v<T>) {
            auto w = 0x7000ull + 16ull * static_cast<unsigned long long>(i);
            expect(i, w);
            return reinterpret_cast<T>(static_cast<std::uintptr_t>(w));
        } else if constexpr (std::is_same_v<T, bool>) {
            expect(i, 1);
            return true;
        } else if constexpr (std::is_floating_point_v<T>) {
            double d = 0.5 + i;
            unsigned long long w;
            std::memcpy(&w, &d, sizeof w);
            expect(i, w);
            return static_cast<T>(d);
        } else {
            expect(i, static_cast<unsigned long long>(100 + i));
            return static_cast<T>(100 + i);
        }
    }
    int* size() { return &size_; }
    wchar_t** error() { return &error_; }

    // What the call handed back.
    struct Outcome {
        bool isVoid = false;
        bool isBool = false;
        unsigned long long word = 0;  // plain result, or the object of a handle
        KelObjectBase* handle = nullptr;
    };
    Outcome done() { return {true}; }
    template <class R>
    Outcome done(R r) {
        Outcome o;
        if constexpr (std::is_same_v<R, KelObject*> || std::is_same_v<R, SharedKelVector*>) {
            return handed(r);
        } else if constexpr (std::is_pointer_v<R>) {
            o.word = word(r);
        } else if constexpr (std::is_same_v<R, bool>) {
            o.isBool = true;
            o.word = r;
        } else if constexpr (std::is_floating_point_v<R>) {
            double d = r;
            std::memcpy(&o.word, &d, sizeof d);
        } else {
            o.word = static_cast<unsigned long long>(r);
        }
        return o;
    }

    // The first handle is destroyed by a delete form: not ours to free then.
    void consumeFirstHandle() { consumed_ = 0; }

    const std::map<int, unsigned long long>& expected() const { return expected_; }
    int pairSize() const { return size_; }
    std::wstring pairText() const { return error_ ? std::wstring(error_) : std::wstring(); }

private:
    // Out of line, so that the generated files of cases stay quick to compile.
    void expect(int i, unsigned long long w);
    Outcome handed(KelObject* h);
    Outcome handed(SharedKelVector* v);

    API* api_;
    Recording* rec_;
    std::map<int, unsigned long long> expected_;
    static constexpr int kChooser = -1;
    std::map<int, KelObjectBase*> made_;  // by argument index
    std::vector<KelObjectBase*> results_;
    int consumed_ = -2;
    unsigned long long outs_[16][2] = {};
    int size_ = 0;
    wchar_t* error_ = nullptr;
};

struct Case {
    const char* name;
    std::string_view form;
    Result result;
    bool hasPair;
    int row;
    int nativeRow;
    bool nativeHasPair;
    int supplierRow;
    ApiScope scope;
    Contract::Outcome (*call)(Contract&);
};

// The cases of one family (generated: build/gen/contract/<family>.cpp).
struct CaseList {
    const Case* cases;
    std::size_t count;
};

// Every case, all families.
const std::vector<Case>& cases();

}  // namespace test
