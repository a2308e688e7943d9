// Engine entries of the accounts: add, remove, register and unregister an account of any
// protocol (IAX2 and RTSP accounts live in the call manager, SIP accounts in the SIP call
// manager), and the STUN server and STUN flags of a SIP account. Called on the host's thread.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// The new account's id (not a result code), or -1.
qtx_result qtxAddUser(int protocol, const char* name, const char* password, const char* proxy, const char* realm,
                      const char* callerId, const char* callerNumber);
// 0 also when the account goes only with its last call; -1 unknown id; -7.
qtx_result qtxRemoveUser(qtx_id user);
qtx_result qtxRegisterUser(qtx_id user);
qtx_result qtxUnregisterUser(qtx_id user);
// server -1: no STUN server. 0; -1 unknown account or server; -7.
qtx_result qtxAssignStunServer(qtx_id user, qtx_id server);
// Bit 1: STUN also from a private local address; bit 2: keep STUN for a private server.
qtx_result qtxSetUserStunFlags(qtx_id user, int flags);
}
