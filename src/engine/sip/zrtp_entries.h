// Engine entries of the SIP call manager's ZRTP settings. Called on the host's threads; each
// reaches the running manager under the entry guard.
#pragma once

#include "engine/core/api_types.h"

extern "C" {
// A non-empty path makes every new ZRTP session share the ZID cache file at that path; null or
// empty switches the shared cache off. 0; -7 when the engine is not started.
qtx_result qtxSetGlobalZrtpCache(const char* path);
}
