// Declarations of the fetch entries (definitions in fetch_entries.cpp), for the function
// table and tests.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxFetchCreate(int method, const char* url, int skipVerification, uint64_t userData,
                          uint64_t* fetch);
qtx_result qtxFetchAddUrlParam(uint64_t fetch, const char* name, const char* value);
qtx_result qtxFetchAddHeader(uint64_t fetch, const char* name, const char* value);
qtx_result qtxFetchSetUserAgent(uint64_t fetch, const char* userAgent);
qtx_result qtxFetchSetBody(uint64_t fetch, const char* contentType, const char* body,
                           int bodyLength);
qtx_result qtxFetchSetAuthentication(uint64_t fetch, int authFlags, const char* user,
                                     const char* password);
qtx_result qtxFetchSetProxy(uint64_t fetch, int authFlags, const char* proxyUrl,
                            const char* user, const char* password);
qtx_result qtxFetchAddFormField(uint64_t fetch, const char* name, int nameLength,
                                const char* value, int valueLength, const char* contentType);
qtx_result qtxFetchAddFormFile(uint64_t fetch, const char* name, int nameLength,
                               const char* fileName, int fileNameLength,
                               const char* contentType, const char* path);
qtx_result qtxFetchAddFormFileDirect(uint64_t fetch, const char* name, int nameLength,
                                     const char* fileName, int fileNameLength,
                                     const char* contentType, const void* data,
                                     int dataLength);
qtx_result qtxFetchStart(uint64_t fetch);
qtx_result qtxFetchCancel(uint64_t fetch);
}
