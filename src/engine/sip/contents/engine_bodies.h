// Engine start-up of the engine's own SIP bodies: registers their factories with the SIP
// stack before any SIP traffic (the stack's own bodies register themselves) and applies the
// digit-map limits the KPML notifier translates subscribers' patterns with. Called from the
// SIP call manager's start, on the host's thread.
#pragma once

#include "engine/sip/kpml/kpml_dregex.h"

namespace qtx {

// Idempotent.
void StartEngineBodies(const regex::KpmlDigitMapLimits& limits);

}  // namespace qtx
