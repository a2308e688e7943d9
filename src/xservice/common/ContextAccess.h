// The process-wide context slot, read by every service call into the host. Readers hold
// the shared side for the length of their call, so that Uninitialize waits for them.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "xservice/common/XCommon.h"

namespace XCommonImp {

std::shared_mutex& ContextLock();
XCommon::Context*& ContextSlot();

// Calls f(context) while the context cannot be removed; false when none is installed.
template <class F>
bool WithContext(F&& f) {
  std::shared_lock<std::shared_mutex> lock(ContextLock());
  XCommon::Context* context = ContextSlot();
  if (!context) return false;
  f(context);
  return true;
}

}  // namespace XCommonImp
