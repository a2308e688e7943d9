// Engine entries of the call manager: network-change notices from the host and the IAX2
// port. Called on the host's threads; each reaches the running call manager under the entry
// guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// Starts the network-change handling as an outside notice (not forced). 0; -7.
qtx_result qtxNetworkChanged();
// The IAX2 manager's port. 0; -1 for a null pointer; -2 when no IAX2 manager runs; -7.
qtx_result qtxGetIaxPort(int* port);
}
