// The application layer's view of the user's idle time, for the shell's auto-away timer.
#pragma once

#include <cstdint>

// Seconds since the user's last input event, truncated; -1 when no idle source is reachable
// (no display), so that callers never take "unknown" for "just active".
int64_t GetUserIdleSeconds();
