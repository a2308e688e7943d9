// The delayed work of the subscription, contact and publication handlers: a task after a
// delay on the engine's timer queue under the handler's timer owner. Tests put a recorder in
// its place to drive back-offs without waiting. Any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "utils/base/timer_queue.h"

namespace qtx {

using SipTimerScheduler = std::function<void(uint64_t delayMs, std::function<void()> task)>;

// Takes a new owner id into `owner` (the handler releases it at its end) and schedules under it.
inline SipTimerScheduler TimerQueueScheduler(uint64_t& owner) {
  utils::TimerQueue& queue = utils::TimerQueue::NewOwnerId(owner);
  return [&queue, id = owner](uint64_t delayMs, std::function<void()> task) { queue.Schedule(task, id, delayMs); };
}

}  // namespace qtx
