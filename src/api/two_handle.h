// Two-handle dispatch: brings the objects of two handles onto one
// implementation before an entry point that takes both is called.
#pragma once

#include "api/dispatch.h"

namespace kel {

// How the two handles of a call meet (decided by meet, below).
enum class Meet : unsigned char {
    Refused,     // the first handle is null or names no object: "Invalid KEL object"
    AsFound,     // both objects are on one implementation: the chosen entry point on o1, o2
    OnCommon,    // the same, on "common" after the first handle was moved there: "common"'s entry point of the row
    MoveSecond,  // the first handle was made by "common": the second one moves there
    MoveFirst,   // the second one is on "common" already: the first one moves there
    MoveBoth,    // neither is on "common": both move there
};

constexpr bool movesAHandle(Meet how) { return how >= Meet::MoveSecond; }

struct Meeting {
    Meet how;
    // AsFound: the implementation the call reports. OnCommon and the moves:
    // the first handle's current implementation (reported when they fail).
    API* api;
    // The objects passed: both for AsFound and OnCommon, o1 for MoveSecond;
    // the others are read after the move.
    CSharedObjectBase* o1;
    CSharedObjectBase* o2;
};

// Whether the two handles of a call already meet, and which of them moves to
// "common" when they do not: the one place this is decided, for the everyday
// paths and the general dispatcher alike. Each handle's implementation and
// object are read together, once (another thread may be moving the handle).
// Common() is asked only when a handle must move.
template <API* (*Common)()>
inline Meeting meet(const KelObject* first, const KelObject* second) {
    if (!first) return {Meet::Refused, nullptr, nullptr, nullptr};
    const Target<CSharedObjectBase> t1 = first->target();
    if (!t1.object || !t1.api) return {Meet::Refused, t1.api, nullptr, nullptr};
    const Meet together = t1.api == first->api ? Meet::AsFound : Meet::OnCommon;
    if (!second) return {together, t1.api, t1.object, nullptr};
    // Made by the same implementation: its entry point on the objects as made.
    if (second->api == first->api) return {Meet::AsFound, first->api, first->impl, second->impl};
    const Target<CSharedObjectBase> t2 = second->target();
    if (t2.api == t1.api) return {together, t1.api, t1.object, t2.object};
    API* common = Common();
    if (first->api == common) return {Meet::MoveSecond, t1.api, first->impl, nullptr};
    return {t2.api == common ? Meet::MoveFirst : Meet::MoveBoth, t1.api, nullptr, nullptr};
}

[[gnu::cold]] void refuseTwoHandleCall(const wchar_t* message, int* size, wchar_t** error);

// What a meeting other than AsFound asks before "common" is called: a refusal,
// or the moves. True when the objects are on "common" then: *common is it
// (null when none is loaded) and o1, o2 its objects; false after reporting
// into the pair.
bool bringToCommon(const Meeting& m, KelObject* first, KelObject* second, API** common, CSharedObjectBase** o1,
                   CSharedObjectBase** o2, int* size, wchar_t** error);

// The text of a call whose row "common" does not have, after meeting m.
const wchar_t* untranslatableMessage(Meet how);

// Calls fn of a on the two objects and hands the result back as the exported
// function returns it, with a as the reported implementation.
template <auto Slot, class Res, class Fn, class Call>
inline ResultT<Res, Slot> callOnBoth(API* a, Fn fn, Call& call, CSharedObjectBase* o1, CSharedObjectBase* o2,
                                     API** reportedApi) {
    if constexpr (std::is_void_v<ResultT<Res, Slot>>) {
        call(fn, o1, o2);
    } else {
        auto r = call(fn, o1, o2);
        if (reportedApi) *reportedApi = a;
        return wrap<Res>(a, r);
    }
}

// The exported side of the two-handle form, everything but the everyday paths.
// The entry point comes from the first handle's creating implementation (or
// the default one); a call whose handles meet on "common" calls "common"'s
// entry point of the same row. A refused call has the function's name appended
// to its message.
template <auto Slot, Getter G, Choose C, class Res, class Call>
[[gnu::noinline]] ResultT<Res, Slot> twoHandleCallSlow(const wchar_t* message, const wchar_t* name, KelObject* first,
                                                       KelObject* second, int* size, wchar_t** error, Call call,
                                                       API** reportedApi) {
    API* a = (C == Choose::FirstHandle && first) ? first->api : G();
    auto fn = slotOrReport<Slot>(a, message, size, error);
    if (__builtin_expect(!fn, 0)) return failure<ResultT<Res, Slot>>();
    const Meeting m = meet<getCommonApi>(first, second);
    if constexpr (C == Choose::AlwaysDefault) {
        // The entry point exists only in "remote": handles that do not meet
        // cannot meet there, and moving one would strand it in process for
        // every later remote call. Refused as the failed translation would be,
        // and nothing moves.
        if (movesAHandle(m.how)) {
            refuseTwoHandleCall(untranslatableMessage(Meet::MoveBoth), size, error);
            appendCallingFunction(name, size, error);
            return failure<ResultT<Res, Slot>>();
        }
    }
    if (m.how == Meet::AsFound) return callOnBoth<Slot, Res>(m.api, fn, call, m.o1, m.o2, reportedApi);
    API* common = nullptr;
    CSharedObjectBase* o1 = nullptr;
    CSharedObjectBase* o2 = nullptr;
    if (bringToCommon(m, first, second, &common, &o1, &o2, size, error)) {
        if (auto translated = common ? common->*Slot : nullptr)
            return callOnBoth<Slot, Res>(common, translated, call, o1, o2, reportedApi);
        refuseTwoHandleCall(untranslatableMessage(m.how), size, error);
    }
    appendCallingFunction(name, size, error);
    if (reportedApi) *reportedApi = m.how == Meet::Refused ? a : m.api;
    return failure<ResultT<Res, Slot>>();
}

// The first handle moved into "common" and the second one there too: "common"'s
// entry point of the row on both, as the dispatcher would choose it. Anything
// else goes to twoHandleCallSlow.
template <auto Slot, Getter G, Choose C, class Res, class Call>
[[gnu::noinline]] ResultT<Res, Slot> twoHandleCallMoved(const wchar_t* message, const wchar_t* name, KelObject* first,
                                                        KelObject* second, int* size, wchar_t** error, Call call,
                                                        API** reportedApi) {
    const Meeting m = meet<cachedApi<getCommonApi>>(first, second);
    if (m.how == Meet::OnCommon && first->api->*Slot) {
        API* common = cachedApi<getCommonApi>();
        if (auto fn = common ? common->*Slot : nullptr)
            return callOnBoth<Slot, Res>(common, fn, call, m.o1, m.o2, reportedApi);
    }
    return twoHandleCallSlow<Slot, G, C, Res>(message, name, first, second, size, error, call, reportedApi);
}

// The exported side of the two-handle form. Once the dispatcher ran,
// *reportedApi (when given) receives the implementation it reported, also
// after a refusal. Everyday path: the handles meet as found, the entry point of
// the first one's creator is called at once.
template <auto Slot, Getter G, Choose C, class Res, class Call>
ResultT<Res, Slot> twoHandleCall(const wchar_t* message, const wchar_t* name, KelObject* first, KelObject* second,
                                 int* size, wchar_t** error, Call call, API** reportedApi = nullptr) {
    // The closure goes by value: in registers when small, and never as a local
    // whose address is taken (which would cost the everyday path a stack frame).
    if constexpr (C == Choose::FirstHandle) {
        const Meeting m = meet<cachedApi<getCommonApi>>(first, second);
        if (__builtin_expect(m.how == Meet::AsFound, 1)) {
            // m.api is the first handle's creator here.
            if (auto fn = m.api->*Slot; __builtin_expect(fn != nullptr, 1))
                return callOnBoth<Slot, Res>(m.api, fn, call, m.o1, m.o2, reportedApi);
        }
        return twoHandleCallMoved<Slot, G, C, Res>(message, name, first, second, size, error, call, reportedApi);
    } else {
        return twoHandleCallSlow<Slot, G, C, Res>(message, name, first, second, size, error, call, reportedApi);
    }
}

}  // namespace kel
