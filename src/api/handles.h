// Handles: what the caller holds for every object of an implementation.
#pragma once

#include "api/api.h"
#include "api/thread_state.h"

#include <cstddef>

namespace kel {
// The implementation a call goes to and the object it passes.
template <class Object>
struct Target {
    API* api;
    Object* object;
};

// A fast-access word of a moved handle that its new implementation has not
// filled yet. No object lives at address 1, so it is told apart from every
// native pointer by one comparison (0 is a word never filled).
inline void* const kMovedFastWord = reinterpret_cast<void*>(1);
}  // namespace kel

class KelObjectBase {
public:
    virtual API* getAPI() const = 0;
    virtual ~KelObjectBase() = default;

    // Handles are made and released once per wrapped result: from the
    // thread's cached blocks (src/api/thread_state.h), without the C++
    // runtime's allocation functions.
    static void* operator new(std::size_t) { return kel::allocateHandleBlock(); }
    static void operator delete(void* p) noexcept {
        if (p) kel::freeHandleBlock(p);
    }
};

class KelObject : public KelObjectBase {
public:
    KelObject(CSharedObjectBase* object, API* creator) : impl(object), api(creator) { kel::holdApi(api); }
    KelObject(const KelObject&) = delete;
    KelObject& operator=(const KelObject&) = delete;

    // The implementation and the object that calls work on, read together: the
    // in-process copy and its implementation once moved. Several threads may
    // use one handle while one of them moves it: a move stores movedImpl
    // before it publishes movedApi, so whoever sees movedApi sees its copy.
    kel::Target<CSharedObjectBase> target() const {
        API* m = __atomic_load_n(&movedApi, __ATOMIC_ACQUIRE);
        if (__builtin_expect(m == nullptr, 1)) return {api, impl};
        return {m, __atomic_load_n(&movedImpl, __ATOMIC_RELAXED)};
    }

    API* getAPI() const final { return target().api; }
    // A moved handle also releases the object it was made with, through its creator.
    ~KelObject() override {
        if (__builtin_expect(movedApi != nullptr, 0)) releaseMoved();
        kel::dropApi(api);
    }
    virtual bool moveLocally(int* size, wchar_t** error);
    virtual KelObject* duplicateReference(int* size, wchar_t** error);

    CSharedObjectBase* object() const { return target().object; }
    bool isMoved() const { return __atomic_load_n(&movedApi, __ATOMIC_ACQUIRE) != nullptr; }
    // Records copy as the handle's in-process copy. When another thread's move
    // got there first, copy is released through copyApi and the other copy
    // stays. Returns once the handle is moved, either way. The fast-access
    // words filled so far hold native pointers of the implementation the
    // handle was made by: they are set to kMovedFastWord before the move is
    // published, so that the new implementation supplies its own.
    void setMoved(CSharedObjectBase* copy, API* copyApi);
    // True when the handle is moved, or being moved by another thread: then
    // returns once that move is published.
    bool awaitMoved() const;

    CSharedObjectBase* impl;
    API* api;
    void* fastAccess[6] = {};
    CSharedObjectBase* movedImpl = nullptr;
    API* movedApi = nullptr;

protected:
    template <class Handle>
    KelObject* duplicateAs(int* size, wchar_t** error);

private:
    // The moved part of the destructor: the object it was made with and the copy's credit.
    void releaseMoved() noexcept;
};

class Operator final : public KelObject {
public:
    using KelObject::KelObject;
    bool moveLocally(int* size, wchar_t** error) override;
    KelObject* duplicateReference(int* size, wchar_t** error) override;
};

class Workflow final : public KelObject {
public:
    using KelObject::KelObject;
    bool moveLocally(int* size, wchar_t** error) override;
    KelObject* duplicateReference(int* size, wchar_t** error) override;
};

class SharedKelVector final : public KelObjectBase {
public:
    SharedKelVector(KelVector* v, API* creator) : vector(v), api(creator) { kel::holdApi(api); }
    SharedKelVector(const SharedKelVector&) = delete;
    SharedKelVector& operator=(const SharedKelVector&) = delete;
    ~SharedKelVector() override { kel::dropApi(api); }
    API* getAPI() const override { return api; }

    KelVector* vector;
    API* api;
};

static_assert(sizeof(KelObject) == kel::kHandleBlockSize && sizeof(Operator) <= kel::kHandleBlockSize &&
                  sizeof(Workflow) <= kel::kHandleBlockSize && sizeof(SharedKelVector) <= kel::kHandleBlockSize,
              "every handle fits one block");

namespace kel {

// Objects and implementations of handles, read straight from their fields.
inline CSharedObjectBase* objectOf(const KelObject* h) { return h ? h->object() : nullptr; }
inline KelVector* objectOf(const SharedKelVector* v) { return v ? v->vector : nullptr; }
inline API* apiOf(const KelObject* h) { return h->getAPI(); }
inline API* apiOf(const SharedKelVector* v) { return v->api; }
// A handle's implementation and object, read together.
inline Target<CSharedObjectBase> targetOf(const KelObject* h) { return h->target(); }
inline Target<KelVector> targetOf(const SharedKelVector* v) { return {v->api, v->vector}; }

// Releases obj through api's entry point with a pair of this library's own:
// what the release reports, text or exception, is dropped. For destructors and
// for objects that will never reach the caller.
void releaseQuietly(API* api, CSharedObjectBase* obj) noexcept;

}  // namespace kel
