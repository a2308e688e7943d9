// A scheduler of the RTSP tests in place of the timer queue (the account's retry, the call's
// keep-alive): keeps the tasks and their delays, and runs the latest one when the test says.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace rtsptest {

struct HeldTasks {
  using Scheduler = std::function<void(std::function<void()> task, uint64_t owner, uint64_t delayMs)>;
  std::mutex m;
  std::vector<uint64_t> delays;
  std::vector<std::function<void()>> tasks;
  Scheduler Schedule() {
    return [this](std::function<void()> task, uint64_t, uint64_t delayMs) {
      std::lock_guard lock(m);
      delays.push_back(delayMs);
      tasks.push_back(std::move(task));
    };
  }
  size_t Count() {
    std::lock_guard lock(m);
    return tasks.size();
  }
  void RunLast() {
    std::function<void()> task;
    {
      std::lock_guard lock(m);
      task = tasks.back();
    }
    task();
  }
};

}  // namespace rtsptest
