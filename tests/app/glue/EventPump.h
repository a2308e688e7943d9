// Delivering the real engine's events to the glue's handlers on the test thread until a
// condition holds, bounded. Test thread only.
#pragma once

#include <chrono>

#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"

namespace gluetest {

template <typename F>
bool PumpUntil(F done, int seconds = 15) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    XWrapperImp::Engine().WaitForEvents(50);
    XWrapperImp::PollEvents();
  }
  return true;
}

}  // namespace gluetest
