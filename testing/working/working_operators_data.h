// What an object of the working stand-ins holds for operators, external operators, workflows, sessions.
// Kept copyable: duplicating an object copies it whole.
#pragma once

#include <map>
#include <string>
#include <vector>

struct CSharedObjectBase;

namespace working {

struct OperatorsData {};

}  // namespace working
