// Declarations of the proxy entries (definitions in proxy_entries.cpp), for the function
// table and tests.
#pragma once

#include "engine/core/api_types.h"

namespace qtx {
// Size of the host buffer the caller of qtxProxyGet/qtxProxyGetForUrl provides: a host
// text must fit with its terminating zero byte.
constexpr int kProxyHostBufferSize = 128;
}  // namespace qtx

extern "C" {
qtx_result qtxProxySet(int protocol, int mode, const char* host, int port);
qtx_result qtxProxyGet(int protocol, int mode, char* host, int* port);
qtx_result qtxProxyGetForUrl(const char* url, char* host, int* port);
qtx_result qtxProxySetCredentials(int protocol, const char* user, const char* password);
}
