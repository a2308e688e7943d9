// Declarations of the log and user-agent entries (definitions in log_entries.cpp), for the
// function table and tests.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"
#include "engine/core/log_manager.h"

extern "C" {
qtx_result qtxSetLogFile(const char* path);
qtx_result qtxCloseLog();
qtx_result qtxLogMessage(const char* text);
qtx_result qtxSetUserAgentProduct(const char* product);
qtx_result qtxConfigureLog(const char* path, const char* backupPath, int level,
                           uint64_t maxSize, int flags);
qtx_result qtxWriteLog(int level, const char* category, const char* file, int line,
                       const char* text);
qtx_result qtxCloseLogEx();
// callback is a qtx_log_callback (log_manager.h) in a plain slot type.
qtx_result qtxSetLogCallback(qtx_slot callback, void* context);
}
