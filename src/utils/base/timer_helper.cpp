// The timer helper's runs on the timer queue and the wait that makes Stop() and destruction
// safe against a callback running at the same moment.
#include "utils/base/timer_helper.h"

#include <utility>

namespace qtx::utils {

TimerHelper::TimerHelper(const Callback& callback) : state_(std::make_shared<State>()) {
  // The queue is made before the helper, so at exit it is destroyed after it and the
  // helper's destructor can still cancel there.
  TimerQueue::GetInstance();
  state_->callback = callback;
}

TimerHelper::~TimerHelper() {
  Callback dropped;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->destroyed = true;
    StopLocked(*state_, lock);
    // From inside its own callback the callback is still executing: it is destroyed with
    // the state after that run instead.
    if (!state_->running) dropped = std::move(state_->callback);
  }
}

void TimerHelper::Start(TimerQueue::TimePoint due) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  StartLocked(state_, due);
}

void TimerHelper::StartIn(uint64_t ms) {
  Start(TimerQueue::DueIn(ms));
}

void TimerHelper::StartPeriodic(uint64_t period_ms) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->period_ms = period_ms;
  if (period_ms != 0) StartLocked(state_, TimerQueue::DueIn(period_ms));
}

void TimerHelper::Stop() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  StopLocked(*state_, lock);
}

bool TimerHelper::IsPending() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->timer_id != kNoId;
}

uint64_t TimerHelper::GetPeriod() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->period_ms;
}

void TimerHelper::StopLocked(State& state, std::unique_lock<std::mutex>& lock) {
  state.period_ms = 0;
  if (state.timer_id != kNoId) {
    TimerQueue::GetInstance().Cancel(state.timer_id);
    state.timer_id = kNoId;
  }
  // Without this wait the owner could free what the running callback still uses.
  if (state.running && state.runner != std::this_thread::get_id()) {
    state.idle.wait(lock, [&state] { return !state.running; });
  }
}

void TimerHelper::StartLocked(const std::shared_ptr<State>& state, TimerQueue::TimePoint due) {
  if (state->destroyed) return;
  TimerQueue& queue = TimerQueue::GetInstance();
  queue.Cancel(state->timer_id);
  // The run holds the state, not the helper, and carries its generation: a run that the
  // worker took just before a restart or Stop() sees a newer generation (or no pending id)
  // and does nothing.
  const uint64_t generation = ++state->generation;
  state->timer_id = queue.ScheduleAt([state, generation] { RunOnce(state, generation); }, kNoId, due);
}

void TimerHelper::RunOnce(const std::shared_ptr<State>& state, uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->destroyed || state->timer_id == kNoId || state->generation != generation) return;
    state->timer_id = kNoId;
    state->running = true;
    state->runner = std::this_thread::get_id();
  }
  // Only the destructor touches the callback otherwise, and it waits while `running` is set.
  // An empty one is skipped rather than throwing on the worker.
  if (state->callback) state->callback();
  std::lock_guard<std::mutex> lock(state->mutex);
  state->running = false;
  state->runner = std::thread::id();
  if (!state->destroyed && state->period_ms != 0) {
    StartLocked(state, TimerQueue::DueIn(state->period_ms));
  }
  state->idle.notify_all();
}

}  // namespace qtx::utils
