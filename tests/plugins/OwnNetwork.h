// The headset plug-in tests' stand-ins listen where the vendors' services do (fixed ports on
// loopback): each test program moves into a network namespace of its own before any thread
// starts, so those ports are free whatever else runs on the machine.
#pragma once

#include <gtest/gtest.h>

#include "peer/loopback_namespace.h"

namespace plugintest {

inline const bool kOwnNetwork = peertest::EnterLoopbackNamespace();

}  // namespace plugintest

#define REQUIRE_OWN_NETWORK()                                                                                \
  do {                                                                                                       \
    if (!plugintest::kOwnNetwork) GTEST_SKIP() << "no network namespace of our own (unshare -n needs root)"; \
  } while (0)
