// Logging of the audio engine: every line goes to category "WRAPPER" (2 error, 4 info,
// 5 debug). Used by every audio unit on whatever thread logs; never on the per-frame path.
#pragma once

#include "utils/base/logger.h"

#define AUDIO_LOG_ERROR(expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::kError, expr)
#define AUDIO_LOG_INFO(expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::kInfo, expr)
#define AUDIO_LOG_DEBUG(expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::kDebug, expr)

namespace qtx::audio {
// Addresses print as pointer values in every line.
inline const void* Addr(const void* p) { return p; }
}  // namespace qtx::audio
