// Engine entry of the RTP port range. Called on the host's thread, before or after start-up.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// RTP ports come from the 128 ports from portBase on; 0 lets the system choose them.
qtx_result qtxSetRtpPortBase(unsigned portBase);
}
