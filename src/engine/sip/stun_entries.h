// Engine entries of the STUN servers: add, remove, configure, start, stop and query the SIP
// call manager's STUN servers by id, and name the default one. Called on the host's thread.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxAddStunServer(qtx_id* server);
qtx_result qtxRemoveStunServer(qtx_id server);
qtx_result qtxSetDefaultStunServer(qtx_id server);
qtx_result qtxSetStunServer(qtx_id server, const char* host);
qtx_result qtxSetStunPort(qtx_id server, int port);
qtx_result qtxSetStunRefreshPeriod(qtx_id server, unsigned periodMs);
qtx_result qtxStartStunResolve(qtx_id server);
qtx_result qtxStopStunResolve(qtx_id server);
// A copy of the server's address, valid until this thread calls again; null for an unknown id.
const char* qtxGetStunServer(qtx_id server);
qtx_result qtxGetStunPort(qtx_id server);
// The mapped IPv4 address in network byte order; 0 for an IPv6 mapping.
qtx_result qtxGetStunResolvedAddress(qtx_id server);
qtx_result qtxGetStunResolvedPort(qtx_id server);
qtx_result qtxGetStunNetworkType(qtx_id server);
qtx_result qtxIsStunEnabled(qtx_id server);
qtx_result qtxIsStunResolved(qtx_id server);
}
