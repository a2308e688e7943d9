// Engine entries of the network services: DNS requests and name servers, the IP-version
// preference, DSCP values, latency measurement, the device id of the STUN SOFTWARE value,
// the SIP transport settings kept for the next start, SIP address parsing and the test
// crash. Called on the host's thread.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxSetRtpDscp(int dscp);
qtx_result qtxSetSipDscp(int dscp);
qtx_result qtxResetDns();
qtx_result qtxAddAdditionalNameServer(const char* address);
qtx_result qtxClearAdditionalNameServers();
qtx_result qtxDnsRequest(const char* name, uint64_t* request, int tryIPv6);
// targets: qtx_latency_target[targetCount]; *results: qtx_latency_result[*resultCount];
// *release: qtx_latency_release_fn (network_helper.h).
qtx_result qtxMeasureLatency(const void* targets, int targetCount, void** results, unsigned* resultCount,
                             qtx_slot* release, unsigned timeoutMs);
void qtxSetDeviceUniqueId(const char* id);
qtx_result qtxSetIPVersionPreference(int preference);
// Stored for the next qtxInitCallManager (EngineStartSettings).
qtx_result qtxSetSipTcpPort(int port);
qtx_result qtxSetSipTlsPort(int port);
qtx_result qtxSetUseReliableProvisional(int use);
qtx_result qtxParseSipUri(const char* text, char* scheme, int schemeSize, char* user, int userSize);
// Kills the process with a memory-access fault, at once or after delayMs on the timer thread.
void qtxForceNativeCrash(unsigned delayMs);
}
