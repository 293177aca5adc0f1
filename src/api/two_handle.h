// Two-handle dispatch: brings the objects of two handles onto one
// implementation before an entry point that takes both is called.
#pragma once

#include "api/dispatch.h"

namespace kel {

// How the two handles of a call meet (decided by meet, below).
enum class Meet : unsigned char {
    Refused,     // the first handle is null or names no object: "Invalid KEL object"
    AsFound,     // both objects are on one implementation: the chosen entry point on o1, o2
    OnCommon,    // the same, where the first handle was moved to: that implementation's entry point of the row
    MoveSecond,  // the first handle was made by "common": the second one moves there
    MoveFirst,   // the second one is on "common" already: the first one moves there
    MoveBoth,    // neither is on "common": both move there
};

struct Meeting {
    Meet how;
    // AsFound: the implementation the call reports. OnCommon: the one the
    // first handle was moved to, which holds both objects (the "common" of the
    // time of the move, also when that name was loaded again since). The
    // moves: the first handle's current implementation (reported when they
    // fail).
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
[[gnu::always_inline]] inline Meeting meet(const KelObject* first, const KelObject* second) {
    if (__builtin_expect(!first, 0)) return {Meet::Refused, nullptr, nullptr, nullptr};
    // A handle's creator and object as made never change; what it moved to is
    // read as target() reads it (the creator is read first, so that a caller
    // that reads it too reads it once).
    API* const creator = first->api;
    API* const moved1 = __atomic_load_n(&first->movedApi, __ATOMIC_ACQUIRE);
    const Target<CSharedObjectBase> t1 =
        __builtin_expect(moved1 == nullptr, 1)
            ? Target<CSharedObjectBase>{creator, first->impl}
            : Target<CSharedObjectBase>{moved1, __atomic_load_n(&first->movedImpl, __ATOMIC_RELAXED)};
    if (__builtin_expect(!t1.object || !t1.api, 0)) return {Meet::Refused, t1.api, nullptr, nullptr};
    // together: how the handles meet on the first one's implementation (its
    // creator, or "common" once it moved there). Written once, expanded for
    // each value, so the everyday path tests no flag.
    const auto rest = [&](Meet together) __attribute__((always_inline))->Meeting {
        if (!second) return {together, t1.api, t1.object, nullptr};
        // Made by the same implementation: its entry point on the objects as
        // made (the first one's is t1.object unless it moved).
        if (second->api == creator)
            return {Meet::AsFound, creator, together == Meet::AsFound ? t1.object : first->impl, second->impl};
        // Made elsewhere, the second handle meets the first one where it moved,
        // or (when the first one moved) where it was made. Its implementation
        // and object are read together, as target() reads them.
        API* const moved2 = __atomic_load_n(&second->movedApi, __ATOMIC_ACQUIRE);
        if (__builtin_expect(moved2 == t1.api, 1))
            return {together, t1.api, t1.object, __atomic_load_n(&second->movedImpl, __ATOMIC_RELAXED)};
        if (!moved2 && second->api == t1.api) return {together, t1.api, t1.object, second->impl};
        API* common = Common();
        if (creator == common) return {Meet::MoveSecond, t1.api, first->impl, nullptr};
        return {(moved2 ? moved2 : second->api) == common ? Meet::MoveFirst : Meet::MoveBoth, t1.api, nullptr, nullptr};
    };
    return t1.api == creator ? rest(Meet::AsFound) : rest(Meet::OnCommon);
}

[[gnu::cold]] void refuseTwoHandleCall(const wchar_t* message, int* size, wchar_t** error);

// Two objects brought onto one in-process implementation (null when none is
// loaded), or, when ok is false, a call refused or a move failed, reported
// into the pair.
struct Brought {
    bool ok;
    API* on;
    CSharedObjectBase* o1;
    CSharedObjectBase* o2;
};

// What a meeting other than AsFound asks before an in-process implementation
// is called: a refusal, or the moves.
Brought bringToCommon(const Meeting& m, KelObject* first, KelObject* second, int* size, wchar_t** error);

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
// the default one); a call whose handles meet in process calls the entry
// point of the same row of the implementation that holds both objects. A
// refused call has the function's name appended to its message.
template <auto Slot, Getter G, Choose C, class Res, class Call>
[[gnu::noinline]] ResultT<Res, Slot> twoHandleCallSlow(const wchar_t* message, const wchar_t* name, KelObject* first,
                                                       KelObject* second, int* size, wchar_t** error, Call call,
                                                       API** reportedApi) {
    API* a = (C == Choose::FirstHandle && first) ? first->api : G();
    auto fn = slotOrReport<Slot>(a, message, size, error);
    if (__builtin_expect(!fn, 0)) return failure<ResultT<Res, Slot>>();
    const Meeting m = meet<getCommonApi>(first, second);
    if constexpr (C == Choose::AlwaysDefault) {
        // The entry point exists only in "remote": it takes only two objects of
        // that very implementation (not of another name, nor of an earlier
        // build loaded as "remote"). Handles that meet elsewhere or not at all
        // cannot be brought there, and moving one would strand it in process
        // for every later remote call. Refused as the failed translation would
        // be, and nothing moves.
        if (m.how != Meet::Refused && (m.how != Meet::AsFound || m.api != a)) {
            refuseTwoHandleCall(untranslatableMessage(Meet::MoveBoth), size, error);
            appendCallingFunction(name, size, error);
            return failure<ResultT<Res, Slot>>();
        }
    }
    if (m.how == Meet::AsFound) return callOnBoth<Slot, Res>(m.api, fn, call, m.o1, m.o2, reportedApi);
    if (const Brought b = bringToCommon(m, first, second, size, error); b.ok) {
        if (auto translated = b.on ? b.on->*Slot : nullptr)
            return callOnBoth<Slot, Res>(b.on, translated, call, b.o1, b.o2, reportedApi);
        refuseTwoHandleCall(untranslatableMessage(m.how), size, error);
    }
    appendCallingFunction(name, size, error);
    if (reportedApi) *reportedApi = m.how == Meet::Refused ? a : m.api;
    return failure<ResultT<Res, Slot>>();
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
        // The first handle's creator has the entry point whenever the call is
        // made: it is read and tested before meet decides, so that each way of
        // meeting ends in the jump. The meeting's objects are copied out of it:
        // GCC then keeps them in registers, where it would keep the meeting on
        // the stack.
        API* const creator = first ? first->api : nullptr;
        const auto fn = creator ? creator->*Slot : nullptr;
        if (__builtin_expect(fn != nullptr, 1)) {
            const Meeting m = meet<cachedApi<getCommonApi>>(first, second);
            CSharedObjectBase* const o1 = m.o1;
            CSharedObjectBase* const o2 = m.o2;
            if (__builtin_expect(m.how == Meet::AsFound, 1))
                return callOnBoth<Slot, Res>(creator, fn, call, o1, o2, reportedApi);
            // Both where the first one moved: that implementation's entry
            // point of the row (whatever is registered as "common" now).
            if (m.how == Meet::OnCommon) {
                API* const on = m.api;
                if (const auto translated = on->*Slot)
                    return callOnBoth<Slot, Res>(on, translated, call, o1, o2, reportedApi);
            }
        }
    }
    return twoHandleCallSlow<Slot, G, C, Res>(message, name, first, second, size, error, call, reportedApi);
}

}  // namespace kel
