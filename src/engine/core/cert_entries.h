// Declarations of the LAN certificate-exchange entries (definitions in cert_entries.cpp),
// for the function table and tests.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxEnableCertServer(unsigned discoveryPort, unsigned listenPort, const char* key,
                               int keyLength);
qtx_result qtxDisableCertServer();
qtx_result qtxDiscoverCertServer(unsigned discoveryPort, const char* serverAddress,
                                 const char* key, int keyLength);
qtx_result qtxSendCertRequest(const char* request);
qtx_result qtxSendCertResponse(qtx_id client, const char* response);
}
