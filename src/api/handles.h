// Handles: what the caller holds for every object of an implementation.
#pragma once

#include "api/api.h"

class KelObjectBase {
public:
    virtual API* getAPI() const = 0;
    virtual ~KelObjectBase() = default;
};

class KelObject : public KelObjectBase {
public:
    KelObject(CSharedObjectBase* object, API* creator) : impl(object), api(creator) { kel::holdApi(api); }
    KelObject(const KelObject&) = delete;
    KelObject& operator=(const KelObject&) = delete;

    API* getAPI() const final { return movedApi ? movedApi : api; }
    // A moved handle also releases the object it was made with, through its creator.
    ~KelObject() override;
    virtual bool moveLocally(int* size, wchar_t** error);
    virtual KelObject* duplicateReference(int* size, wchar_t** error);

    // The object calls work on: the in-process copy once moved.
    CSharedObjectBase* object() const { return __builtin_expect(movedImpl != nullptr, 0) ? movedImpl : impl; }
    bool isMoved() const { return movedImpl != nullptr; }
    // Records the in-process copy after a successful move.
    void setMoved(CSharedObjectBase* copy, API* copyApi);

    CSharedObjectBase* impl;
    API* api;
    void* fastAccess[6] = {};
    CSharedObjectBase* movedImpl = nullptr;
    API* movedApi = nullptr;

protected:
    template <class Handle>
    KelObject* duplicateAs(int* size, wchar_t** error);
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

namespace kel {

// Objects and implementations of handles, read straight from their fields.
inline CSharedObjectBase* objectOf(const KelObject* h) { return h ? h->object() : nullptr; }
inline KelVector* objectOf(const SharedKelVector* v) { return v ? v->vector : nullptr; }
inline API* apiOf(const KelObject* h) { return __builtin_expect(h->movedApi != nullptr, 0) ? h->movedApi : h->api; }
inline API* apiOf(const SharedKelVector* v) { return v->api; }

}  // namespace kel
