// What an object of the working stand-ins holds for fields, scopings, meshes, definitions, property and string fields.
// Kept copyable: duplicating an object copies it whole.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct CSharedObjectBase;
// Native objects handed out by the fast-access suppliers (defined in working_objects.h).
struct IMeshedRegion;
struct CPropertyField;
struct CFieldDefinition;
struct CStringField;

namespace working {

// A native object owned by its object, at a stable address (the native
// pointer handed out stays valid while the object lives). Made on first use;
// copying the object copies the native too.
template <class T>
class Native {
public:
    Native() = default;
    Native(const Native& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Native& operator=(const Native& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    T* get() const { return p_.get(); }
    T& operator*() {
        if (!p_) p_ = std::make_unique<T>();
        return *p_;
    }
    T* operator->() { return &**this; }

private:
    std::unique_ptr<T> p_;
};

struct FieldsData {
    Native<IMeshedRegion> mesh;
    Native<CPropertyField> propertyField;
    Native<CFieldDefinition> definition;
    Native<CStringField> stringField;
};

}  // namespace working
