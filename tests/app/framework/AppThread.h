// A stand-in for the application thread in tests: the scheduler's poke wakes it, and it
// runs ExecuteEvents until stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/framework/TimerScheduler.h"

class AppThread {
 public:
  explicit AppThread(CTimerScheduler& scheduler) : scheduler_(scheduler) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~AppThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // The poke function handed to CTimerScheduler::Start.
  bool Poke() {
    pokes_.fetch_add(1);
    if (refusePokes_.load()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      poked_ = true;
    }
    cv_.notify_all();
    return true;
  }
  void RefusePokes(bool refuse) { refusePokes_.store(refuse); }
  int Pokes() const { return pokes_.load(); }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return poked_ || stop_; });
      if (stop_) return;
      poked_ = false;
      lock.unlock();
      scheduler_.ExecuteEvents();
      lock.lock();
    }
  }
  CTimerScheduler& scheduler_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool poked_ = false;
  bool stop_ = false;
  std::atomic<bool> refusePokes_{false};
  std::atomic<int> pokes_{0};
};

// Waits (bounded) until pred is true.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
