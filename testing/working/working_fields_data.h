// What an object of the working stand-ins holds for fields, scopings, meshes, definitions, property and string fields.
// Kept copyable: duplicating an object copies it whole.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CSharedObjectBase;

namespace working {

struct FieldsData {};

}  // namespace working
