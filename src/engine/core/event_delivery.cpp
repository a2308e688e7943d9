// Delivery bookkeeping (event_delivery.h).
#include "engine/core/event_delivery.h"

#include <condition_variable>

namespace qtx::delivery {
namespace {

thread_local int t_pollDepth = 0;  // nested qtxPollEvents calls on this thread

int g_pollingThreads = 0;   // threads with t_pollDepth > 0
int g_waitingPollers = 0;   // of those, threads blocked in WaitForOtherPollers

std::condition_variable& Changed() {
  static std::condition_variable cv;
  return cv;
}

}  // namespace

void EnterPoll() {
  if (t_pollDepth++ == 0) ++g_pollingThreads;
}

void LeavePoll() {
  if (--t_pollDepth == 0) {
    --g_pollingThreads;
    Changed().notify_all();
  }
}

void WaitForOtherPollers(std::unique_lock<std::mutex>& lifecycleLock) {
  const bool selfPolling = t_pollDepth > 0;
  if (selfPolling) {
    ++g_waitingPollers;
    Changed().notify_all();
  }
  Changed().wait(lifecycleLock, [selfPolling] {
    const int others = g_pollingThreads - (selfPolling ? 1 : 0);
    const int othersWaiting = g_waitingPollers - (selfPolling ? 1 : 0);
    return others - othersWaiting <= 0;
  });
  if (selfPolling) --g_waitingPollers;
}

}  // namespace qtx::delivery
