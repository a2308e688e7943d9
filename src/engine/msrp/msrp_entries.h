// Engine entries of the MSRP side that are not about one chat or transfer: the listening
// port. Called on the host's threads; each reaches the running SIP call manager's MSRP
// manager under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// The first TCP port the MSRP listener tries (the next ones when it is taken); while the
// engine runs a listener opens there at once. 0; -2 outside 1..65535; -7 before start.
qtx_result qtxSetMsrpTcpPort(int port);
}
