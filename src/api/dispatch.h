// Dispatch forms of the exported functions.
#pragma once

#include "KELClientAPI.h"
#include "api/api.h"
#include "api/error.h"
#include "api/export.h"
