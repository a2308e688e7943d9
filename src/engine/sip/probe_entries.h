// Engine entry of the account probe: tests which transport a SIP server accepts for an
// account's settings before the account exists. Called on the host's thread.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// Empty texts for missing values; the probe's id in *probe. 0; -2; -7 before start.
qtx_result qtxProbeSipTransport(const char* domain, const char* outboundProxy, const char* user, const char* authUser,
                                const char* password, qtx_id* probe);
}
