// Types of the implementation libraries. They stay incomplete here: this
// library only passes pointers to them. Declared in the global namespace so the
// run-time type names of the entry-point types read as the implementations' do.
#pragma once

#include "KELClientAPI/types.h"
