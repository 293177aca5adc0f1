// The contract every exported function of a dispatch form shares, checked for
// each row of the exports table: the failure it reports with nothing loaded,
// the implementation and entry point it reaches, the arguments it passes (in
// the entry point's order, handles replaced by their objects), the result it
// hands back, the error pair passed through, and the handle a delete destroys.
#include "contract.h"
#include "api/handles.h"
#include "standin.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace test {

Contract::~Contract() {
    for (auto& [i, h] : made_)
        if (i != consumed_) delete h;
    for (KelObjectBase* h : results_) delete h;
    delete[] error_;
}

void Contract::expect(int i, unsigned long long w) { expected_[i] = w; }

Contract::Outcome Contract::handed(KelObject* h) {
    Outcome o;
    o.handle = h;
    o.word = h ? word(h->impl) : 0;
    if (h) results_.push_back(h);
    return o;
}

Contract::Outcome Contract::handed(SharedKelVector* v) {
    Outcome o;
    o.handle = v;
    o.word = v ? word(v->vector) : 0;
    if (v) results_.push_back(v);
    return o;
}

KelObject* Contract::handle(int i) {
    if (!api_) return expect(i, 0), nullptr;
    auto* h = new KelObject(static_cast<CSharedObjectBase*>(rec_->newObject()), api_);
    made_[i] = h;
    expect(i, word(h->impl));
    return h;
}

KelObject* Contract::chooser() {
    if (!api_) return nullptr;
    auto* h = new KelObject(static_cast<CSharedObjectBase*>(rec_->newObject()), api_);
    made_[kChooser] = h;
    return h;
}

SharedKelVector* Contract::vector(int i) {
    if (!api_) return expect(i, 0), nullptr;
    auto* v = new SharedKelVector(reinterpret_cast<KelVector*>(rec_->newObject()), api_);
    made_[i] = v;
    expect(i, word(v->vector));
    return v;
}

#define KEL_CONTRACT_FAMILY(family) extern const CaseList contract_##family;
#include "contract_families.inc"
#undef KEL_CONTRACT_FAMILY

const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> v;
        for (const CaseList& family : {
#define KEL_CONTRACT_FAMILY(family) contract_##family,
#include "contract_families.inc"
#undef KEL_CONTRACT_FAMILY
             })
            v.insert(v.end(), family.cases, family.cases + family.count);
        return v;
    }();
    return all;
}

}  // namespace test

namespace {

using test::Case;
using test::Contract;
using test::invalidApi;
using test::Recording;
using test::Result;

constexpr unsigned long long kAnswer = 0x5A5A0;  // what a plain result is told to be
const wchar_t kFailure[] = L"contract failure";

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

// Tells target's entry point what to return: kAnswer for a plain result or a
// vector, a fresh object for a result wrapped into a handle (returned, 0 else).
void* answerWith(const Case& c, Recording& target, int called) {
    switch (c.result) {
        case Result::Pass:
        case Result::SV: target.returns(called, kAnswer); return nullptr;
        case Result::K:
        case Result::Op:
        case Result::Wf: {
            void* object = target.newObject();
            target.returns(called, test::word(object));
            return object;
        }
        case Result::Del: break;
    }
    return nullptr;
}

// What a successful call hands back: the value the entry point returned, or a
// handle of the right class on target around the object its entry point returned.
void expectHandedBack(const Case& c, const Contract::Outcome& o, Recording& target, void* object) {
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
            EXPECT_EQ(h->impl, object);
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
        case Result::Del: break;  // the handle is gone: LeakSanitizer and ASan watch both ways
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
    }
    void* object = fail ? nullptr : answerWith(c, target, called);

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
    expectHandedBack(c, o, target, object);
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

// Which implementations are loaded, under which names, for the tests of the
// implementation a function takes when no handle chooses.
struct Loaded {
    const char* what;
    std::vector<std::pair<const char*, const char*>> libs;  // library, name
};
const Loaded kBoth{"common and remote", {{"standin_common", "common"}, {"standin_remote", "remote"}}};
const Loaded kOnlyRemote{"only remote", {{"standin_remote", "remote"}}};
const Loaded kOnlyThird{"only a third name", {{"standin_common", "third"}}};

// The default implementation of a row's scope: "common" for in-process rows,
// "remote" for always-remote ones, and for any-implementation rows "common", or
// the only implementation loaded. Null when there is none.
Recording* defaultOf(ApiScope scope, std::vector<Recording>& loaded) {
    auto named = [&](const char* name) -> Recording* {
        for (Recording& r : loaded)
            if (r.name() == name) return &r;
        return nullptr;
    };
    switch (scope) {
        case ApiScope::CommonOnly: return named("common");
        case ApiScope::RemoteOnly: return named("remote");
        case ApiScope::AnyApi:
            if (Recording* common = named("common")) return common;
            return loaded.size() == 1 ? &loaded[0] : nullptr;
    }
    return nullptr;
}

std::wstring wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

// Calls c with every handle null (the choosing handle of an object form too).
// The function reaches the default implementation of its row's scope, with null
// objects, and hands back what it answered; without a default it reports its own
// name. A two-handle function finds its entry point there too, then refuses the
// null first handle.
void checkDefault(const Case& c, std::vector<Recording>& loaded) {
    for (Recording& r : loaded) r.reset();
    Recording* target = defaultOf(c.scope, loaded);
    const bool calls = target && c.form != "M";
    void* object = calls ? answerWith(c, *target, c.row) : nullptr;

    Contract ctx(nullptr, nullptr);
    Contract::Outcome o = c.call(ctx);
    for (Recording& r : loaded)
        EXPECT_EQ(r.rowsCalled(), &r == target && calls ? std::vector<int>{c.row} : std::vector<int>{})
            << "calls on " << r.name();
    if (calls) {
        if (target->calls() == 1) {
            for (const auto& [i, w] : ctx.expected()) {
                EXPECT_EQ(target->arg(0, i), w) << "argument " << i;
            }
        }
        EXPECT_EQ(ctx.pairSize(), 0) << test::narrow(ctx.pairText());
        expectHandedBack(c, o, *target, object);
        return;
    }
    EXPECT_EQ(o.word, 0u);
    EXPECT_EQ(o.handle, nullptr);
    if (!c.hasPair) {
        EXPECT_EQ(ctx.pairSize(), 0);
        return;
    }
    const std::wstring text = target ? L"Invalid KEL object when calling function " + wide(c.name) : invalidApi(c.name);
    EXPECT_EQ(ctx.pairText(), text);
    EXPECT_EQ(ctx.pairSize(), static_cast<int>(text.size() + 1));
}

// Runs checkDefault on every case of the given forms, with the implementations of
// each Loaded, and expects every form among the cases.
void checkDefaults(const std::vector<std::string_view>& forms, const std::vector<const Loaded*>& configurations) {
    for (const Loaded* l : configurations) {
        test::RegistryGuard unloadAfterwards;
        std::vector<Recording> loaded;
        loaded.reserve(l->libs.size());
        for (const auto& [lib, name] : l->libs) loaded.emplace_back(lib, name);
        std::set<std::string_view> seen;
        for (const auto& c : test::cases()) {
            if (std::find(forms.begin(), forms.end(), c.form) == forms.end()) continue;
            SCOPED_TRACE(std::string(c.name) + " (form " + std::string(c.form) + ", " + l->what + " loaded)");
            seen.insert(c.form);
            checkDefault(c, loaded);
        }
        for (std::string_view f : forms) EXPECT_EQ(seen.count(f), 1u) << "no function of form " << f;
    }
}

// A null handle (or a null choosing handle) leaves the choice to the default
// implementation of the row's scope, and the entry point sees null objects: the
// ordinary entry point even for a fast pair. Pinned with both implementations
// loaded, with only "remote", and with only an implementation of a third name.
TEST_F(Contracts, NullHandleReachesTheImplementationOfTheRowsScope) {
    checkDefaults({"H1", "H3", "HR", "O", "M"}, {&kBoth, &kOnlyRemote, &kOnlyThird});
}

// Functions without a handle always take the default implementation of their
// row's scope.
TEST_F(Contracts, ScopeFormsReachTheDefaultOfTheirScope) {
    checkDefaults({"C", "F", "R"}, {&kOnlyRemote, &kOnlyThird});
}

}  // namespace
