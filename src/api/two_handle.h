// Two-handle dispatch: brings the objects of two handles onto one
// implementation before an entry point that takes both is called.
#pragma once

#include "api/dispatch.h"

#include <cstdint>

namespace kel {

// Replaces entry, an entry point of api, by the "common" implementation's entry
// point of the same row. False when there is none.
// The cached "common" is the registry's own entry (unloading empties the
// cache), so no search by name is needed.
template <class Fn>
bool moveToCorrespondingFunctionOnCommonApi(API* api, Fn& entry) {
    API* common = getCommonApi();
    if (!common || !api) return false;
    if (common == api) return true;
    const int* index = api->indexOfFunction.find(reinterpret_cast<void*>(entry));
    if (!index) return false;
    entry = reinterpret_cast<Fn>(common->functions.at(static_cast<std::size_t>(*index)));
    return entry != nullptr;
}

// The same for the entry point in slot Slot of api, read from the rows recorded
// at load instead of searched for.
template <auto Slot>
SlotFn<Slot> correspondingFunctionOnCommonApi(const API* api, const API* common) {
    const auto row = static_cast<std::size_t>(
        (reinterpret_cast<std::uintptr_t>(&(api->*Slot)) - reinterpret_cast<std::uintptr_t>(api->firstSlot)) /
        sizeof(void*));
    return reinterpret_cast<SlotFn<Slot>>(common->functions[static_cast<std::size_t>(api->lastRow[row])]);
}

[[gnu::cold]] void refuseTwoHandleCall(const wchar_t* message, int* status, int* size, wchar_t** error);

// Moves h into "common"; false with status set when that fails or leaves no
// in-process copy (an entry point of "common" must never see a foreign object).
// The move reports into a pair of this library's own: on failure its text is
// handed to the caller's pair, to be completed by appendCallingFunction.
bool moveForTwoHandleCall(KelObject* h, API* common, int* status, int* size, wchar_t** error);

// status: 0 the entry point was called, 1 refused (own message), 2 a move failed.
// call(fn, o1, o2) calls fn with the two objects at the handles' positions.
template <class Fn, class Call>
typename FnTraits<Fn>::Result dispatchTwoObjectCall(int* status, Fn entry, API** reportedApi, KelObject* first,
                                                    KelObject* second, int* size, wchar_t** error, Call&& call) {
    using R = typename FnTraits<Fn>::Result;
    auto refuse = [&](const wchar_t* message) {
        refuseTwoHandleCall(message, status, size, error);
        return failure<R>();
    };
    if (!first) return refuse(L"Invalid KEL object");
    // Read once: another thread may be moving the handle.
    const Target<CSharedObjectBase> t1 = first->target();
    API* a1 = t1.api;
    CSharedObjectBase* o1 = t1.object;
    if (!o1) return refuse(L"Invalid KEL object");
    *reportedApi = a1;
    if (!a1) return refuse(L"Invalid KEL object");
    const bool firstMoved = a1 != first->api;

    if (!second) {
        if (!firstMoved) {
            *status = 0;
            return call(entry, o1, nullptr);
        }
        // The current object lives in "common": so must the entry point.
        if (!moveToCorrespondingFunctionOnCommonApi(first->api, entry))
            return refuse(L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API");
        *reportedApi = getCommonApi();
        *status = 0;
        return call(entry, o1, nullptr);
    }

    // Made by the same implementation: its entry point on the objects as made.
    if (second->api == first->api) {
        *reportedApi = first->api;
        *status = 0;
        return call(entry, first->impl, second->impl);
    }

    // Already on the same implementation.
    const Target<CSharedObjectBase> t2 = second->target();
    if (t2.api == a1) {
        if (!firstMoved) {
            *status = 0;
            return call(entry, o1, t2.object);
        }
        if (!moveToCorrespondingFunctionOnCommonApi(first->api, entry))
            return refuse(L"moveToCorrespondingFunctionOnCommonApi (2): Cannot find function in common API");
        *reportedApi = getCommonApi();
        *status = 0;
        return call(entry, o1, t2.object);
    }

    API* common = getCommonApi();
    if (first->api == common) {
        if (!moveForTwoHandleCall(second, common, status, size, error)) return failure<R>();
        if (!moveToCorrespondingFunctionOnCommonApi(first->api, entry))
            return refuse(L"moveToCorrespondingFunctionOnCommonApi (3): Cannot find function in common API");
        *reportedApi = getCommonApi();
        *status = 0;
        return call(entry, first->impl, second->object());
    }

    if (!moveForTwoHandleCall(first, common, status, size, error)) return failure<R>();
    // Neither handle was on "common": the second one moves as well.
    if (apiOf(second) != common && !moveForTwoHandleCall(second, common, status, size, error)) return failure<R>();
    if (!moveToCorrespondingFunctionOnCommonApi(first->api, entry))
        return refuse(L"moveToCorrespondingFunctionOnCommonApi (4): Cannot find function in common API");
    *reportedApi = getCommonApi();
    *status = 0;
    return call(entry, first->object(), second->object());
}

// The exported side of the two-handle form, everything but the everyday path.
template <auto Slot, Getter G, Choose C, class Res, class Call>
[[gnu::noinline]] ResultT<Res, Slot> twoHandleCallSlow(const wchar_t* message, const wchar_t* name, KelObject* first,
                                                       KelObject* second, int* size, wchar_t** error, Call call,
                                                       API** reportedApi) {
    API* a = (C == Choose::FirstHandle && first) ? first->api : G();
    auto fn = slotOrReport<Slot>(a, message, size, error);
    if (__builtin_expect(!fn, 0)) return failure<ResultT<Res, Slot>>();
    int status = 0;
    using R = typename FnTraits<SlotFn<Slot>>::Result;
    if constexpr (C == Choose::AlwaysDefault) {
        // The entry point exists only in "remote": handles of different
        // implementations that are not already together cannot meet there, and
        // moving one would strand it in process for every later remote call.
        // Refuse as the failed translation would, and move nothing.
        if (first && second && first->api != second->api && apiOf(first) != apiOf(second)) {
            refuseTwoHandleCall(L"moveToCorrespondingFunctionOnCommonApi (4): Cannot find function in common API",
                                &status, size, error);
            appendCallingFunction(name, size, error);
            return failure<ResultT<Res, Slot>>();
        }
    }
    if constexpr (std::is_void_v<R>) {
        dispatchTwoObjectCall(&status, fn, &a, first, second, size, error, call);
        if (status != 0) appendCallingFunction(name, size, error);
    } else {
        R r = dispatchTwoObjectCall(&status, fn, &a, first, second, size, error, call);
        if (status != 0) appendCallingFunction(name, size, error);
        if (reportedApi) *reportedApi = a;
        return wrap<Res>(a, r);
    }
}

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

// The first handle moved into "common" and the second one there too: the same
// row's entry point of "common" on both copies, as the dispatcher would choose
// it, without its refusals. Anything else goes to twoHandleCallSlow.
template <auto Slot, Getter G, Choose C, class Res, class Call>
[[gnu::noinline]] ResultT<Res, Slot> twoHandleCallMoved(const wchar_t* message, const wchar_t* name, KelObject* first,
                                                        KelObject* second, int* size, wchar_t** error, Call call,
                                                        API** reportedApi) {
    API* common = cachedApi<getCommonApi>();
    if (first && second && common && first->api && first->api != common && second->api != first->api) {
        const Target<CSharedObjectBase> t1 = first->target();
        if (first->api->*Slot && t1.api == common && t1.object) {
            const Target<CSharedObjectBase> t2 = second->target();
            auto fn = correspondingFunctionOnCommonApi<Slot>(first->api, common);
            if (t2.api == common && fn)
                return callOnBoth<Slot, Res>(common, fn, call, t1.object, t2.object, reportedApi);
        }
    }
    return twoHandleCallSlow<Slot, G, C, Res>(message, name, first, second, size, error, call, reportedApi);
}

// The exported side of the two-handle form. The entry point comes from the first
// handle's creating implementation (or the default one); a refused call has the
// function's name appended to its message. Once the dispatcher ran, *reportedApi
// (when given) receives the implementation it reported, also after a refusal.
// Everyday path, the dispatcher's own first choices: two handles already on the
// first one's creator, the first not moved; the entry point is called at once.
template <auto Slot, Getter G, Choose C, class Res, class Call>
ResultT<Res, Slot> twoHandleCall(const wchar_t* message, const wchar_t* name, KelObject* first, KelObject* second,
                                 int* size, wchar_t** error, Call call, API** reportedApi = nullptr) {
    if constexpr (C == Choose::FirstHandle) {
        if (__builtin_expect(first && second, 1)) {
            API* a = first->api;
            auto fn = a ? a->*Slot : nullptr;
            CSharedObjectBase* o1 = first->impl;
            if (__builtin_expect(fn && o1 && !first->isMoved(), 1)) {
                CSharedObjectBase* o2;
                if (second->api == a)
                    o2 = second->impl;
                else if (__atomic_load_n(&second->movedApi, __ATOMIC_ACQUIRE) == a)
                    o2 = __atomic_load_n(&second->movedImpl, __ATOMIC_RELAXED);
                else
                    return twoHandleCallMoved<Slot, G, C, Res>(message, name, first, second, size, error, call,
                                                               reportedApi);
                return callOnBoth<Slot, Res>(a, fn, call, o1, o2, reportedApi);
            }
        }
    }
    // The closure goes by value: in registers when small, and never as a local
    // whose address is taken (which would cost the everyday path a stack frame).
    if constexpr (C == Choose::FirstHandle)
        return twoHandleCallMoved<Slot, G, C, Res>(message, name, first, second, size, error, call, reportedApi);
    else
        return twoHandleCallSlow<Slot, G, C, Res>(message, name, first, second, size, error, call, reportedApi);
}

}  // namespace kel
