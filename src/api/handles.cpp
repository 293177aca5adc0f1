/*
 * Implements the out-of-line parts of a handle's life: quiet release of implementation objects,
 * the single publication of a handle's in-process copy, and duplication through the handle's
 * current target. A move claims movedImpl by compare-exchange, resets the fast-access words, then
 * publishes movedApi with release order. Readers key on movedApi, so a handle reads as moved only
 * once its copy and words are in place.
 */
#include "api/handles.h"

#include "api/error.h"

#include <sched.h>

namespace kel {

void releaseQuietly(API* api, CSharedObjectBase* obj) noexcept {
    auto release = api ? api->DataProcessing_delete_shared_object : nullptr;
    // Does nothing when api, its delete entry point or obj is null; the local pair takes whatever
    // the release reports.
    if (!release || !obj) return;
    int size = 0;
    wchar_t* error = nullptr;
    try {
        release(obj, size, error);
    } catch (...) {
    }
    delete[] error;
}

}  // namespace kel

void KelObject::releaseMoved() noexcept {
    // Releases the object the handle was made with, through its creator; the copy's credit, held
    // in setMoved, is dropped below.
    if (movedImpl && impl && api) kel::releaseQuietly(api, impl);
    kel::dropApi(movedApi);
}

void KelObject::setMoved(CSharedObjectBase* copy, API* copyApi) {
    kel::holdApi(copyApi);
    CSharedObjectBase* expected = nullptr;
    // Only the first move to find movedImpl null wins; the losing thread falls through and
    // releases its own copy.
    if (__atomic_compare_exchange_n(&movedImpl, &expected, copy, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        // Reset before movedApi is published, so any reader that sees the move also sees no stale
        // native pointer.
        for (void*& word : fastAccess) __atomic_store_n(&word, kel::kMovedFastWord, __ATOMIC_RELAXED);
        __atomic_store_n(&movedApi, copyApi, __ATOMIC_RELEASE);
        return;
    }
    // Another thread moved the handle meanwhile: its copy stays, this one goes.
    kel::releaseQuietly(copyApi, copy);
    kel::dropApi(copyApi);
    // The winner may not have published movedApi yet; waiting makes this call return only once the
    // handle reads as moved.
    awaitMoved();
}

bool KelObject::awaitMoved() const {
    // False when no move has begun; a move that has claimed movedImpl counts even before it is
    // published.
    if (!__atomic_load_n(&movedImpl, __ATOMIC_ACQUIRE)) return false;
    // The other thread publishes movedApi right after storing movedImpl.
    while (!isMoved()) sched_yield();
    return true;
}

template <class Handle>
KelObject* KelObject::duplicateAs(int* size, wchar_t** error) {
    const kel::Target<CSharedObjectBase> t = target();
    auto duplicate = t.api ? t.api->DataProcessing_duplicate_object_reference : nullptr;
    if (!duplicate) {
        *size = kel::setErrorOutput(
            L"Invalid API pointer when calling function DataProcessing_duplicate_object_reference", error);
        return nullptr;
    }
    // Duplicates the current target, so a moved handle yields a plain, unmoved handle of its
    // copy's implementation.
    CSharedObjectBase* r = duplicate(t.object, *size, *error);
    return r ? new Handle(r, t.api) : nullptr;
}

KelObject* KelObject::duplicateReference(int* size, wchar_t** error) { return duplicateAs<KelObject>(size, error); }
KelObject* Operator::duplicateReference(int* size, wchar_t** error) { return duplicateAs<Operator>(size, error); }
KelObject* Workflow::duplicateReference(int* size, wchar_t** error) { return duplicateAs<Workflow>(size, error); }
