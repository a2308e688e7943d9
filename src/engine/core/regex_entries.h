// Declarations of the regular-expression entries (definitions in regex_entries.cpp), for
// the function table and tests.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxAddRegex(const char* pattern, int syntax, qtx_id* id);
qtx_result qtxRegexMatch(qtx_id id, const char* text, int* start, int* end);
qtx_result qtxRemoveRegex(qtx_id id);
}
