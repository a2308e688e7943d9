// Log line of the SIP call manager, under the engine category "WRAPPER". Any thread.
#pragma once

#include "utils/base/logger.h"

#define SCM_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

// The manager operations' initialisation check: "<name>: Not initialized!" and the
// operation's own not-initialised value. Used inside SipCallManager members.
#define SCM_REQUIRE_INITIALIZED(name, value)      \
  do {                                            \
    if (m_Initialized.load() == 0) {              \
      SCM_LOG(kError, name ": Not initialized!"); \
      return (value);                             \
    }                                             \
  } while (0)
