// Fast access to in-process objects: the native pointer of a handle's object,
// asked of "common" once and kept in the handle's fastAccess word of its kind.
#pragma once

#include "api/dispatch.h"
#include "fast_words.h"

// The suppliers, declared here rather than through their family headers.
#include "fast_suppliers.inc"

namespace kel {

#define KEL_FAST_KIND(Tag, Word, NativeType, Supplier)                                                       \
    struct Tag {                                                                                             \
        static constexpr int word = Word;                                                                    \
        using Native = NativeType;                                                                           \
        static constexpr auto supplierSlot = &API::Supplier;                                                 \
        static Native* supply(KelObject* h, int* size, wchar_t** error) { return Supplier(h, size, error); } \
    };
// The kinds, written once in tools/kelgen/gen.py (FAST_KINDS); fast_words.h
// checks that a handle has one fastAccess word for each.
#include "fast_kinds.inc"
#undef KEL_FAST_KIND

// Asks the supplying function for the native pointer and stores it in the word,
// null included. Threads may race to fill one word: each stores the same
// pointer, so the words are read and written atomically (plain moves on
// x86-64). Only an implementation that has the supplier's entry point is asked:
// any other would answer with an error text that nobody could release.
template <class Tag>
[[gnu::noinline]] typename Tag::Native* fillFastAccess(void** block, KelObject* h) {
    API* a = apiOf(h);
    if (!a || !(a->*Tag::supplierSlot)) return nullptr;
    int size = 0;
    wchar_t* error = nullptr;
    typename Tag::Native* p = Tag::supply(h, &size, &error);
    delete[] error;  // a failed supplier leaves the word null; its text is dropped
    __atomic_store_n(&block[Tag::word], p, __ATOMIC_RELEASE);
    return p;
}

template <class Tag>
inline typename Tag::Native* fastAccess(void** block, KelObject* h) {
    if (void* w = __atomic_load_n(&block[Tag::word], __ATOMIC_ACQUIRE)) return static_cast<typename Tag::Native*>(w);
    return fillFastAccess<Tag>(block, h);
}

template <auto NativeSlot, class Native, class... A>
decltype(auto) callNative(API* a, Native* p, int* size, wchar_t** error, A... args) {
    auto native = a->*NativeSlot;
    if constexpr (FnTraits<SlotFn<NativeSlot>>::hasErrorPair)
        return invoke(native, p, args..., ErrorPairOut<int>{size}, ErrorPairOut<wchar_t*>{error});
    else
        return invoke(native, p, args...);
}

// First call on a handle, other implementations, null handles: fills the word
// when it can, then takes the native or the ordinary path. A native pointer
// whose implementation lacks the native entry point is reported as a missing
// entry point.
// Takes the exported function's arguments in their own order, so that the
// everyday path moves none of them.
template <auto Slot, auto NativeSlot, class Tag, Getter G, class... A>
[[gnu::noinline]] ResultT<Pass, Slot> fastCallSlow(KelObject* h, A... args, int* size, wchar_t** error,
                                                   const wchar_t* message) {
    if (h) {
        if (auto* p = fastAccess<Tag>(h->fastAccess, h)) {
            API* a = apiOf(h);
            if (a && a->*NativeSlot) return callNative<NativeSlot>(a, p, size, error, args...);
            reportInvalidApi(message, size, error);
            return failure<ResultT<Pass, Slot>>();
        }
    }
    return handleCall<Slot, G, Pass>(message, size, error, h, args...);
}

// A fast pair: the native entry point on the cached pointer when there is one,
// else the ordinary handle form.
template <auto Slot, auto NativeSlot, class Tag, Getter G, class... A>
ResultT<Pass, Slot> fastCall(const wchar_t* message, int* size, wchar_t** error, KelObject* h, A... args) {
    if (__builtin_expect(h != nullptr, 1)) {
        if (void* w = __atomic_load_n(&h->fastAccess[Tag::word], __ATOMIC_ACQUIRE)) {
            API* a = apiOf(h);
            if (__builtin_expect(a && a->*NativeSlot, 1))
                return callNative<NativeSlot>(a, static_cast<typename Tag::Native*>(w), size, error, args...);
        }
    }
    return fastCallSlow<Slot, NativeSlot, Tag, G, A...>(h, args..., size, error, message);
}

}  // namespace kel
