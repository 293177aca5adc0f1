// What an object of the working stand-ins holds for collections, label spaces, any-values, vectors, data trees.
// Kept copyable: duplicating an object copies it whole.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CSharedObjectBase;

namespace working {

struct CoreData {};

}  // namespace working
