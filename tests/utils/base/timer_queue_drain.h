// Test helper: waits until every task already due on the engine's timer queue has run. Tasks
// due now run in the order posted, so a marker posted now runs after all of them. For test
// programs with or without GoogleTest; any thread but the queue's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "utils/base/timer_queue.h"

namespace qtx::utils::test {

// False when the marker has not run within `bound`.
inline bool DrainTimerQueue(std::chrono::seconds bound = std::chrono::seconds(30)) {
  // Shared with the task, which may still run after a wait that gave up.
  struct Marker {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
  };
  auto marker = std::make_shared<Marker>();
  TimerQueue::GetInstance().Schedule(
      [marker] {
        std::lock_guard lock(marker->mutex);
        marker->done = true;
        marker->ran.notify_all();
      },
      kNoId, 0);
  std::unique_lock lock(marker->mutex);
  return marker->ran.wait_for(lock, bound, [&] { return marker->done; });
}

}  // namespace qtx::utils::test
