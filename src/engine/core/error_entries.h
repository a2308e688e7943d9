// Declarations of the error-map entries (definitions in error_entries.cpp), for the
// function table and tests.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxEnableErrorMap(int enable);
qtx_result qtxErrorCodeToCause(unsigned code);
qtx_result qtxErrorMapGetInfo(int code, int* cause, int* protocol, int* layer, int* layerCode,
                              const char** text, const char** file, int* line,
                              const char** function, unsigned* parentCode);
qtx_result qtxErrorMapGetContext(int code, int* ownerKind, qtx_id* owner);
qtx_result qtxErrorMapRemove(int code, qtx_id owner);
qtx_result qtxErrorMapAdd(int* code, int cause, int protocol, int layer, int layerCode,
                          const char* text, int ownerKind, qtx_id owner, const char* file,
                          int line, const char* function, int parentCode);
}
