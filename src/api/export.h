// Marks a definition as part of the exported C interface.
#pragma once

#define KEL_EXPORT extern "C" __attribute__((visibility("default")))
