// Engine entries of the SIP call manager's transports and SDP identity texts. Called on the
// host's threads; each reaches the running manager under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxSetRTPSessionName(const char* text);
qtx_result qtxSetRTPUsername(const char* text);
qtx_result qtxSetRTPUrl(const char* text);
qtx_result qtxSetRTPEmail(const char* text);
// The SIP UDP port in use; 0 before initialisation, -1 when no UDP transport could be bound.
qtx_result qtxGetSipPort();
qtx_result qtxGetSipTcpPort(int* port);
qtx_result qtxGetSipTlsPort(int* port);
qtx_result qtxInitIPv6();
}
