// Log line of the network-discovery code, under the engine category "WRAPPER".
// Used by every file of src/engine/net; any thread.
#pragma once

#include "utils/base/logger.h"

#define NET_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)
