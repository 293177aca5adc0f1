// The contract every exported function of a dispatch form shares, checked for
// each row of the exports table: the failure it reports with nothing loaded,
// the implementation and entry point it reaches, the arguments it passes (in
// the entry point's order, handles replaced by their objects), the result it
// hands back, the error pair passed through, and the handle a delete destroys.
#include "standin.h"

#include <cstring>
#include <map>
#include <memory>
#include <typeinfo>

namespace test {

enum class Result { Pass, K, Op, Wf, SV, Del };

// Builds the arguments of one call and keeps what the entry point should see.
class Contract {
public:
    // Handles are made on api (null: null handles, as with nothing loaded).
    Contract(API* api, Recording* rec) : api_(api), rec_(rec) {}
    Contract(const Contract&) = delete;
    Contract& operator=(const Contract&) = delete;
    ~Contract() {
        for (auto& [i, h] : made_)
            if (i != consumed_) delete h;
        for (KelObjectBase* h : results_) delete h;
        delete[] error_;
    }

    KelObject* handle(int i) {
        if (!api_) return expect(i, 0), nullptr;
        auto* h = new KelObject(static_cast<CSharedObjectBase*>(rec_->newObject()), api_);
        made_[i] = h;
        expect(i, word(h->impl));
        return h;
    }
    // The handle of a _for_object function: chooses, is not passed.
    KelObject* chooser() {
        if (!api_) return nullptr;
        auto* h = new KelObject(static_cast<CSharedObjectBase*>(rec_->newObject()), api_);
        made_[kChooser] = h;
        return h;
    }
    SharedKelVector* vector(int i) {
        if (!api_) return expect(i, 0), nullptr;
        auto* v = new SharedKelVector(reinterpret_cast<KelVector*>(rec_->newObject()), api_);
        made_[i] = v;
        expect(i, word(v->vector));
        return v;
    }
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
        if constexpr (std::is_same_v<R, KelObject*>) {
            o.handle = r;
            o.word = r ? word(r->impl) : 0;
            if (r) results_.push_back(r);
        } else if constexpr (std::is_same_v<R, SharedKelVector*>) {
            o.handle = r;
            o.word = r ? word(r->vector) : 0;
            if (r) results_.push_back(r);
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
    void expect(int i, unsigned long long w) { expected_[i] = w; }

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
    std::string form;
    Result result;
    bool hasPair;
    int row;
    int nativeRow;
    bool nativeHasPair;
    int supplierRow;
    ApiScope scope;
    Contract::Outcome (*call)(Contract&);
};

const std::vector<Case>& cases() {
    using R = Result;
    using S = ApiScope;
    static const std::vector<Case> all = {
#define KEL_CONTRACT_CASE(name, form, result, pair, row, native, nativePair, supplier, scope, call) \
    {name, form, R::result, pair, row, native, nativePair, supplier, S::scope, call},
#include "contract_cases.inc"
#undef KEL_CONTRACT_CASE
    };
    return all;
}

}  // namespace test

namespace {

using test::Case;
using test::Contract;
using test::Recording;
using test::Result;

constexpr unsigned long long kAnswer = 0x5A5A0;  // what a plain result is told to be
const wchar_t kFailure[] = L"contract failure";

std::wstring invalidApi(const char* name) {
    return L"Invalid API pointer when calling function " + std::wstring(name, name + std::strlen(name));
}

class Contracts : public ::testing::Test {
protected:
    test::RegistryGuard guard;
};

TEST_F(Contracts, NothingLoadedGivesTheFailureValueAndTheFunctionsName) {
    for (const auto& c : test::cases()) {
        SCOPED_TRACE(c.name);
        Contract ctx(nullptr, nullptr);
        Contract::Outcome o = c.call(ctx);
        EXPECT_EQ(o.word, 0u);
        EXPECT_EQ(o.handle, nullptr);
        if (c.hasPair) {
            EXPECT_EQ(ctx.pairText(), invalidApi(c.name));
            EXPECT_EQ(ctx.pairSize(), static_cast<int>(invalidApi(c.name).size() + 1));
        } else {
            EXPECT_EQ(ctx.pairSize(), 0);
        }
    }
}

// Runs one case with handles made on the implementation `on`, and checks the
// call that reached `target` (the other recording must see none).
void checkCall(const Case& c, Recording& target, Recording& other, API* on, bool fail) {
    target.reset();
    other.reset();
    const bool fast = c.nativeRow >= 0 && target.api() == kel::findApi("common");
    const int called = fast ? c.nativeRow : c.row;
    if (fail) {
        target.fail(c.row, kFailure);
        if (c.nativeRow >= 0) target.fail(c.nativeRow, kFailure);
    } else if (c.result == Result::Pass || c.result == Result::SV) {
        target.returns(called, kAnswer);
    }

    Recording* maker = on == target.api() ? &target : &other;
    Contract ctx(on, maker);
    Contract::Outcome o = c.call(ctx);
    if (c.result == Result::Del) ctx.consumeFirstHandle();

    // The entry point, once, on the target; the supplier first on a fast path.
    std::vector<int> expectRows = fast ? std::vector<int>{c.supplierRow, called} : std::vector<int>{called};
    ASSERT_EQ(target.rowsCalled(), expectRows);
    EXPECT_EQ(other.calls(), 0);
    const int call = target.calls() - 1;
    for (const auto& [i, w] : ctx.expected()) {
        if (fast && i == 0) continue;  // the native pointer stands in for the handle
        EXPECT_EQ(target.arg(call, i), w) << "argument " << i;
    }

    if (fail) {
        EXPECT_EQ(o.word, 0u);
        EXPECT_EQ(o.handle, nullptr);
        // A silent native twin leaves the caller's pair untouched.
        const bool pairWritten = fast ? c.nativeHasPair : c.hasPair;
        if (pairWritten) {
            EXPECT_EQ(ctx.pairText(), kFailure);
            EXPECT_EQ(ctx.pairSize(), static_cast<int>(std::wcslen(kFailure) + 1));
        } else {
            EXPECT_EQ(ctx.pairSize(), 0);
        }
        return;
    }
    EXPECT_EQ(ctx.pairSize(), 0);
    switch (c.result) {
        case Result::Pass:
            if (!o.isVoid) {
                EXPECT_EQ(o.word, o.isBool ? 1u : kAnswer);
            }
            break;
        case Result::K:
        case Result::Op:
        case Result::Wf: {
            ASSERT_NE(o.handle, nullptr);
            auto* h = static_cast<KelObject*>(o.handle);
            EXPECT_EQ(h->api, target.api());
            EXPECT_EQ(target.objectRow(h->impl), c.row);
            const std::type_info& want = c.result == Result::Op   ? typeid(Operator)
                                         : c.result == Result::Wf ? typeid(Workflow)
                                                                  : typeid(KelObject);
            EXPECT_EQ(typeid(*h), want);
            break;
        }
        case Result::SV:
            ASSERT_NE(o.handle, nullptr);
            EXPECT_EQ(o.word, kAnswer);
            EXPECT_EQ(static_cast<SharedKelVector*>(o.handle)->api, target.api());
            break;
        case Result::Del:
            break;  // the handle is gone: LeakSanitizer and ASan watch both ways
    }
}

TEST_F(Contracts, EveryFunctionReachesItsEntryPointWithItsArguments) {
    Recording common("standin_common", "common");
    Recording remote("standin_remote", "remote");
    for (const auto& c : test::cases()) {
        for (bool fail : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fail ? " (entry point fails)" : ""));
            if (c.scope != ApiScope::RemoteOnly) checkCall(c, common, remote, common.api(), fail);
            // Handles of "remote" keep their calls there; RemoteOnly rows always go there.
            const bool handleChooses = c.form != "C" && c.form != "F";
            if (c.scope == ApiScope::RemoteOnly || (c.scope == ApiScope::AnyApi && handleChooses))
                checkCall(c, remote, common, remote.api(), fail);
        }
    }
}

TEST_F(Contracts, FirstAvailableFormsUseTheOnlyImplementationLoaded) {
    Recording remote("standin_remote", "remote");
    for (const auto& c : test::cases()) {
        if (c.form != "F") continue;
        SCOPED_TRACE(c.name);
        remote.reset();
        Contract ctx(remote.api(), &remote);
        c.call(ctx);
        EXPECT_EQ(remote.count(c.row), 1);
    }
}

}  // namespace
