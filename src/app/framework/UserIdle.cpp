// Forwards to the session layer.
#include "app/framework/UserIdle.h"

#include "platform/session/UserIdle.h"

int64_t GetUserIdleSeconds() { return platform::GetUserIdleSeconds(); }
