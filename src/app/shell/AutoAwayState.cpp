// The auto-away state's update from the idle time.
#include "app/shell/AutoAwayState.h"

bool CAutoAwayState::Update(int64_t idleSeconds) {
  if (idleSeconds == 0 && away_) {
    away_ = false;
    return true;
  }
  if (away_) return false;
  if (idleSeconds > static_cast<int64_t>(timeout_)) {
    away_ = true;
    return true;
  }
  return false;
}
