// Dispatch forms of the exported functions: one template per form. Each takes
// the entry-point slot as a pointer to member of API, chooses the implementation,
// calls the slot and hands the result back, wrapped into a handle when asked.
// On the everyday path that is one cached-pointer load (or a read of the
// handle's fields), one slot test and one indirect call.
#pragma once

#include "KELClientAPI/types.h"
#include "api/api.h"
#include "api/error.h"
#include "api/export.h"
#include "api/handles.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace kel {

// Result kinds. A wrapping kind names the handle it makes and the pointer the
// exported function returns it as.
struct Pass {};  // returned as the entry point gave it
template <class H, class Returned>
struct Wrap {
    using Handle = H;
    using Result = Returned;
};
using WrapK = Wrap<KelObject, KelObject*>;
using WrapOp = Wrap<Operator, KelObject*>;
using WrapWf = Wrap<Workflow, KelObject*>;
using WrapSV = Wrap<SharedKelVector, SharedKelVector*>;
struct Delete {};  // the handle passed in is destroyed once the call has returned

enum class Choose { FirstHandle, AlwaysDefault };
using Getter = API* (*)();

template <class Fn>
struct FnTraits;
template <class R, class... P>
struct FnTraits<R (*)(P...)> {
    using Result = std::remove_cv_t<R>;
    template <std::size_t I>
    using Param = std::tuple_element_t<I, std::tuple<P...>>;
    static constexpr bool hasErrorPair = [] {
        if constexpr (sizeof...(P) >= 2)
            return std::is_same_v<Param<sizeof...(P) - 2>, int&> && std::is_same_v<Param<sizeof...(P) - 1>, wchar_t*&>;
        else
            return false;
    }();
};

template <auto Slot>
using SlotFn = std::remove_reference_t<decltype(std::declval<API&>().*Slot)>;

template <class Res, class Fn>
struct ResultOf {
    using type = typename FnTraits<Fn>::Result;
};
template <class H, class Returned, class Fn>
struct ResultOf<Wrap<H, Returned>, Fn> {
    using type = Returned;
};
template <class Fn>
struct ResultOf<Delete, Fn> {
    using type = void;
};

template <class Res, auto Slot>
using ResultT = typename ResultOf<Res, SlotFn<Slot>>::type;

// The value a function returns when it did not call its entry point.
template <class T>
T failure() {
    if constexpr (!std::is_void_v<T>) return T{};
}

[[gnu::cold, gnu::noinline]] void reportInvalidApi(const wchar_t* message, int* size, wchar_t** error);
// "Invalid argument when calling function <name>".
[[gnu::cold, gnu::noinline]] void reportInvalidArgument(const wchar_t* functionName, int* size, wchar_t** error);

// A caller's out-pointer for an entry point that takes a reference. A null
// pointer binds a local instead, whose value is dropped: the entry point never
// sees a null reference. Lives until the end of the call's full expression.
template <class T>
class OutRef {
public:
    explicit OutRef(T* p) : p_(p) {}
    operator T&() { return p_ ? *p_ : local_; }

private:
    T* p_;
    T local_{};
};

template <class T>
OutRef<T> outRef(T* p) {
    static_assert(std::is_scalar_v<T>, "only scalar out-parameters can be bound to a local");
    return OutRef<T>(p);
}

// One half of the caller's size/error pair (both pointers are required), passed
// on as the reference the entry point takes.
template <class T>
struct ErrorPairOut {
    T* p;
};

template <class F>
constexpr bool isHandle = std::is_same_v<F, KelObject*> || std::is_same_v<F, SharedKelVector*>;

// A caller's pointer standing for a reference parameter of the entry point.
template <class To, class F>
constexpr bool isOutPointer = std::is_pointer_v<F> && !isHandle<F> && std::is_lvalue_reference_v<To>;

// True for such an out-pointer that is null.
template <class To, class From>
bool isNullOut(const From& x) {
    if constexpr (isOutPointer<To, std::decay_t<From>>)
        return x == nullptr;
    else
        return false;
}

// An exported argument as the entry point takes it: a handle becomes its
// object, a pointer becomes the reference the entry point asks for (bound to
// a local when null, if Locals).
template <class To, bool Locals, class From>
decltype(auto) adapt(From&& x) {
    using F = std::decay_t<From>;
    if constexpr (isHandle<F>)
        return objectOf(x);
    else if constexpr (std::is_same_v<F, ErrorPairOut<int>> || std::is_same_v<F, ErrorPairOut<wchar_t*>>)
        return *x.p;
    else if constexpr (isOutPointer<To, F>) {
        if constexpr (Locals)
            return outRef(x);
        else
            return *x;
    } else
        return std::forward<From>(x);
}

template <class R, class... P, class... A>
[[gnu::noinline, gnu::cold]] R invokeWithLocals(R (*fn)(P...), A... args) {
    return fn(adapt<P, true>(args)...);
}

// Calls fn with the exported arguments. A null out-pointer takes a cold path
// that binds locals, so the everyday call stays a plain (tail) call.
template <class R, class... P, class... A>
R invoke(R (*fn)(P...), A&&... args) {
    static_assert(sizeof...(P) == sizeof...(A), "argument count differs from the entry point's");
    if (__builtin_expect((isNullOut<P>(args) || ...), 0)) return invokeWithLocals(fn, args...);
    return fn(adapt<P, false>(std::forward<A>(args))...);
}

template <class Res, class R>
auto wrap(API* a, R r) {
    if constexpr (std::is_same_v<Res, Pass>)
        return r;
    else
        return r ? static_cast<typename Res::Result>(new typename Res::Handle(r, a))
                 : static_cast<typename Res::Result>(nullptr);
}

// Calls fn and hands its result back as the exported function returns it:
// wrapped into a new handle when Res asks, as it is otherwise; for Delete, h is
// destroyed once the call has returned.
template <class Res, class Out, class Fn, class Handle, class... A>
Out callAndWrap(API* a, Fn fn, Handle* h, A&&... args) {
    if constexpr (std::is_same_v<Res, Delete>) {
        // Only a release that returned destroys the handle. When the entry
        // point throws, the handle stays as it was: the caller who catches may
        // still use it and release it again.
        invoke(fn, std::forward<A>(args)...);
        delete h;
    } else if constexpr (std::is_void_v<typename FnTraits<Fn>::Result>) {
        invoke(fn, std::forward<A>(args)...);
    } else {
        return wrap<Res>(a, invoke(fn, std::forward<A>(args)...));
    }
}

// The slot of a, or null after reporting that there is none (a may be null).
// Also for functions with steps of their own.
template <auto Slot>
SlotFn<Slot> slotOrReport(API* a, const wchar_t* message, int* size, wchar_t** error) {
    auto fn = a ? a->*Slot : nullptr;
    if (__builtin_expect(!fn, 0)) reportInvalidApi(message, size, error);
    return fn;
}

// Calls the slot of a, or reports that there is none. Handle h is destroyed
// once the call has returned for Delete.
template <auto Slot, class Res, class H, class... A>
ResultT<Res, Slot> callOn(API* a, const wchar_t* message, int* size, wchar_t** error, H* h, A... args) {
    auto fn = slotOrReport<Slot>(a, message, size, error);
    if (__builtin_expect(!fn, 0)) return failure<ResultT<Res, Slot>>();
    return callAndWrap<Res, ResultT<Res, Slot>>(a, fn, h, args..., ErrorPairOut<int>{size},
                                                ErrorPairOut<wchar_t*>{error});
}

// The same for entry points without the error pair: a missing one says nothing.
template <auto Slot, class Res, class H, class... A>
ResultT<Res, Slot> callOnSilent(API* a, H* h, A... args) {
    auto fn = a ? a->*Slot : nullptr;
    if (!fn) return failure<ResultT<Res, Slot>>();
    return callAndWrap<Res, ResultT<Res, Slot>>(a, fn, h, args...);
}

// Each form below reads a cached pointer (or the handle's fields), tests the
// slot and jumps to it. Anything else (an empty cache, a null handle, a missing
// slot) goes to the form's out-of-line twin, so the everyday path needs no stack
// frame around its tail jump.

// C, F, R: the default implementation of the entry point's scope.
template <auto Slot, Getter G, class Res, class... A>
[[gnu::noinline, gnu::cold]] ResultT<Res, Slot> scopeCallSlow(const wchar_t* message, int* size, wchar_t** error,
                                                              A... args) {
    return callOn<Slot, Res>(G(), message, size, error, static_cast<KelObject*>(nullptr), args...);
}

template <auto Slot, Getter G, class Res, class... A>
ResultT<Res, Slot> scopeCall(const wchar_t* message, int* size, wchar_t** error, A... args) {
    API* a = cachedApi<G>();
    auto fn = a ? a->*Slot : nullptr;
    if (__builtin_expect(fn != nullptr, 1))
        return callAndWrap<Res, ResultT<Res, Slot>>(a, fn, static_cast<KelObject*>(nullptr), args...,
                                                    ErrorPairOut<int>{size}, ErrorPairOut<wchar_t*>{error});
    return scopeCallSlow<Slot, G, Res>(message, size, error, args...);
}

template <auto Slot, Getter G, class Res, class... A>
[[gnu::noinline, gnu::cold]] ResultT<Res, Slot> scopeSilentSlow(A... args) {
    return callOnSilent<Slot, Res>(G(), static_cast<KelObject*>(nullptr), args...);
}

template <auto Slot, Getter G, class Res, class... A>
ResultT<Res, Slot> scopeSilent(A... args) {
    API* a = cachedApi<G>();
    auto fn = a ? a->*Slot : nullptr;
    if (__builtin_expect(fn != nullptr, 1))
        return callAndWrap<Res, ResultT<Res, Slot>>(a, fn, static_cast<KelObject*>(nullptr), args...);
    return scopeSilentSlow<Slot, G, Res>(args...);
}

// H1, H3, HR: the first handle's implementation and object, or the default
// implementation and a null object for a null handle.
// The handle's implementation and object are read together, so a move on
// another thread is seen whole or not at all.
template <auto Slot, Getter G, class Res, class H, class... A>
[[gnu::noinline, gnu::cold]] ResultT<Res, Slot> handleCallSlow(const wchar_t* message, int* size, wchar_t** error, H* h,
                                                               A... args) {
    const auto t = h ? targetOf(h) : decltype(targetOf(h)){G(), nullptr};
    return callOn<Slot, Res>(t.api, message, size, error, h, t.object, args...);
}

template <auto Slot, Getter G, class Res, class H, class... A>
ResultT<Res, Slot> handleCall(const wchar_t* message, int* size, wchar_t** error, H* h, A... args) {
    if (__builtin_expect(h != nullptr, 1)) {
        const auto t = targetOf(h);
        auto fn = t.api ? t.api->*Slot : nullptr;
        if (__builtin_expect(fn != nullptr, 1))
            return callAndWrap<Res, ResultT<Res, Slot>>(t.api, fn, h, t.object, args..., ErrorPairOut<int>{size},
                                                        ErrorPairOut<wchar_t*>{error});
    }
    return handleCallSlow<Slot, G, Res>(message, size, error, h, args...);
}

template <auto Slot, Getter G, class Res, class H, class... A>
[[gnu::noinline, gnu::cold]] ResultT<Res, Slot> handleSilentSlow(H* h, A... args) {
    const auto t = h ? targetOf(h) : decltype(targetOf(h)){G(), nullptr};
    return callOnSilent<Slot, Res>(t.api, h, t.object, args...);
}

template <auto Slot, Getter G, class Res, class H, class... A>
ResultT<Res, Slot> handleSilent(H* h, A... args) {
    if (__builtin_expect(h != nullptr, 1)) {
        const auto t = targetOf(h);
        auto fn = t.api ? t.api->*Slot : nullptr;
        if (__builtin_expect(fn != nullptr, 1))
            return callAndWrap<Res, ResultT<Res, Slot>>(t.api, fn, h, t.object, args...);
    }
    return handleSilentSlow<Slot, G, Res>(h, args...);
}

// O: the handle only chooses the implementation; its object is not passed. A
// null handle takes the default implementation of the entry point's scope.
template <auto Slot, Getter G, class Res, class... A>
[[gnu::noinline, gnu::cold]] ResultT<Res, Slot> objectCallSlow(const wchar_t* message, int* size, wchar_t** error,
                                                               KelObject* h, A... args) {
    return callOn<Slot, Res>(h ? apiOf(h) : G(), message, size, error, static_cast<KelObject*>(nullptr), args...);
}

template <auto Slot, Getter G, class Res, class... A>
ResultT<Res, Slot> objectCall(const wchar_t* message, int* size, wchar_t** error, KelObject* h, A... args) {
    if (__builtin_expect(h != nullptr, 1)) {
        API* a = apiOf(h);
        auto fn = a ? a->*Slot : nullptr;
        if (__builtin_expect(fn != nullptr, 1))
            return callAndWrap<Res, ResultT<Res, Slot>>(a, fn, static_cast<KelObject*>(nullptr), args...,
                                                        ErrorPairOut<int>{size}, ErrorPairOut<wchar_t*>{error});
    }
    return objectCallSlow<Slot, G, Res>(message, size, error, h, args...);
}

template <auto Slot, Getter G, class Res, class... A>
[[gnu::noinline, gnu::cold]] ResultT<Res, Slot> objectSilentSlow(KelObject* h, A... args) {
    return callOnSilent<Slot, Res>(h ? apiOf(h) : G(), static_cast<KelObject*>(nullptr), args...);
}

template <auto Slot, Getter G, class Res, class... A>
ResultT<Res, Slot> objectSilent(KelObject* h, A... args) {
    if (__builtin_expect(h != nullptr, 1)) {
        API* a = apiOf(h);
        auto fn = a ? a->*Slot : nullptr;
        if (__builtin_expect(fn != nullptr, 1))
            return callAndWrap<Res, ResultT<Res, Slot>>(a, fn, static_cast<KelObject*>(nullptr), args...);
    }
    return objectSilentSlow<Slot, G, Res>(h, args...);
}

}  // namespace kel
