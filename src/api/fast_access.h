// Fast access to in-process objects: the native pointer of a handle's object,
// asked of "common" once and kept in the handle's fastAccess word of its kind.
#pragma once

#include "api/dispatch.h"
#include "fast_words.h"

namespace kel {

#define KEL_FAST_KIND(Tag, Word, NativeType, Supplier)       \
    struct Tag {                                             \
        static constexpr int word = Word;                    \
        using Native = NativeType;                           \
        static constexpr auto supplierSlot = &API::Supplier; \
    };
// The kinds, written once in tools/kelgen/gen.py (FAST_KINDS); fast_words.h
// checks that a handle has one fastAccess word for each.
#include "fast_kinds.inc"
#undef KEL_FAST_KIND

// A native pointer and the implementation that supplied it: the pointer goes
// only to that implementation's native entry points.
template <class Tag>
struct NativeAt {
    API* api;
    typename Tag::Native* p;
};

// The word of kind Tag as it can be used now, with the implementation it
// belongs to; a null pointer when the word is not filled for the handle's
// state. The handle's moved state is read before and after the word: a word
// read while a move was published is not used.
template <class Tag>
[[gnu::always_inline]] inline NativeAt<Tag> filledFastAccess(const KelObject* h) {
    API* const moved = __atomic_load_n(&h->movedApi, __ATOMIC_ACQUIRE);
    void* const w = __atomic_load_n(&h->fastAccess[Tag::word], __ATOMIC_ACQUIRE);
    if (__builtin_expect(w > kMovedFastWord && __atomic_load_n(&h->movedApi, __ATOMIC_RELAXED) == moved, 1))
        return {__builtin_expect(moved == nullptr, 1) ? h->api : moved, static_cast<typename Tag::Native*>(w)};
    return {nullptr, nullptr};
}

// Asks the handle's implementation for the native pointer (its supplier's
// entry point on the handle's object, read together with the implementation)
// and keeps it in the word. The word is filled only in the state it was read
// for: 0 while the handle is not moved, kMovedFastWord once it is (a move
// sets every word to that before it publishes itself), so a pointer of the
// implementation the handle was made by never lands in a word of a moved
// handle. Threads may race to fill one word; whoever loses keeps its own
// pointer for its call. Only an implementation that has the supplier's entry
// point is asked: any other would answer with an error text that nobody reads.
template <class Tag>
[[gnu::noinline]] NativeAt<Tag> fillFastAccess(KelObject* h) {
    API* const moved = __atomic_load_n(&h->movedApi, __ATOMIC_ACQUIRE);
    const Target<CSharedObjectBase> t =
        moved ? Target<CSharedObjectBase>{moved, __atomic_load_n(&h->movedImpl, __ATOMIC_RELAXED)}
              : Target<CSharedObjectBase>{h->api, h->impl};
    auto supplier = t.api ? t.api->*Tag::supplierSlot : nullptr;
    if (!supplier) return {t.api, nullptr};
    int size = 0;
    wchar_t* error = nullptr;
    typename Tag::Native* p = supplier(t.object, size, error);
    delete[] error;  // a failed supplier leaves the word as it was; its text is dropped
    if (p && static_cast<void*>(p) != kMovedFastWord) {
        void* expected = moved ? kMovedFastWord : nullptr;
        __atomic_compare_exchange_n(&h->fastAccess[Tag::word], &expected, static_cast<void*>(p), false,
                                    __ATOMIC_RELEASE, __ATOMIC_RELAXED);
    }
    return {t.api, p};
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
        NativeAt<Tag> n = filledFastAccess<Tag>(h);
        if (!n.p) n = fillFastAccess<Tag>(h);
        if (n.p) {
            if (n.api->*NativeSlot) return callNative<NativeSlot>(n.api, n.p, size, error, args...);
            reportInvalidApi(message, size, error);
            return failure<ResultT<Pass, Slot>>();
        }
    }
    return handleCall<Slot, G, Pass>(message, size, error, h, args...);
}

// A fast pair: the native entry point on the cached pointer when there is one,
// else the ordinary handle form. The pointer is used only with the
// implementation that supplied it (see filledFastAccess).
template <auto Slot, auto NativeSlot, class Tag, Getter G, class... A>
ResultT<Pass, Slot> fastCall(const wchar_t* message, int* size, wchar_t** error, KelObject* h, A... args) {
    if (__builtin_expect(h != nullptr, 1)) {
        const NativeAt<Tag> n = filledFastAccess<Tag>(h);
        if (__builtin_expect(n.p && n.api->*NativeSlot, 1))
            return callNative<NativeSlot>(n.api, n.p, size, error, args...);
    }
    return fastCallSlow<Slot, NativeSlot, Tag, G, A...>(h, args..., size, error, message);
}

}  // namespace kel
