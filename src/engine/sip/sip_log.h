// Log line of the SIP call manager, under the engine category "WRAPPER". Any thread.
#pragma once

#include "utils/base/logger.h"

#define SCM_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)
