// The task loop. Stop clears the flag under the mutex, and a run tests the flag under the
// mutex before it waits, so a stop can never fall between the test and the wait.
#include "app/base/EventLoop.h"

#include <chrono>
#include <exception>

#include "app/framework/AppLog.h"

namespace {
constexpr const char* kSource = "EventLoop";
}  // namespace

bool CEventLoop::Post(Task&& task) {
  try {
    {
      // Tested under the lock that Stop and an expiring run clear the flag under: a task
      // accepted here is always run before the loop returns, never left behind unrun.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_.load()) return false;
      tasks_.push_back(std::move(task));
      ++count_;
    }
    wakeUp_.notify_all();
    return true;
  } catch (...) {
    LogApp(kSource, __LINE__, eLogLevelError, u"EventLoop : threw an exception.");
    return false;
  }
}

bool CEventLoop::Run(int64_t timeoutMs, bool timed) {
  if (timed) return RunWithTimeout(timeoutMs);
  return RunUntilStopped();
}

void CEventLoop::RunOne(Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"EventLoop : Execution threw an instance of std::exception, what = ", UTF8ToU16(e.what())));
  } catch (...) {
    LogApp(kSource, __LINE__, eLogLevelError, u"EventLoop : Execution threw an exception!");
  }
}

void CEventLoop::RunQueued(std::unique_lock<std::mutex>& lock) {
  while (count_ != 0) {
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    --count_;
    lock.unlock();
    RunOne(task);
    lock.lock();
  }
}

bool CEventLoop::RunUntilStopped() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_.load()) {
    if (count_ == 0) {
      wakeUp_.wait(lock, [this] { return count_ != 0 || !running_.load(); });
    }
    RunQueued(lock);
  }
  RunQueued(lock);  // tasks accepted before a stop that came before this run
  return true;
}

bool CEventLoop::RunWithTimeout(int64_t timeoutMs) {
  SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
  return RunUntilDeadline();
}

bool CEventLoop::RunUntilDeadline() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_.load()) {
    // Stopped before this run began (a reply faster than the wait): the tasks accepted
    // until then still run, as their posters were promised.
    RunQueued(lock);
    return true;
  }
  while (running_.load()) {
    // Asleep until a task, a stop, a new deadline or the deadline: nothing else can end the
    // wait. The deadline is read afresh each round, so a later one keeps the loop running.
    if (count_ == 0) {
      const auto deadline = deadline_;
      wakeUp_.wait_until(lock, deadline, [&] { return count_ != 0 || !running_.load() || deadline_ != deadline; });
    }
    RunQueued(lock);
    if (std::chrono::steady_clock::now() >= deadline_ && running_.exchange(false)) return false;
  }
  return true;
}

void CEventLoop::SetDeadline(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = deadline;
  }
  wakeUp_.notify_all();
}

void CEventLoop::Stop() {
  bool was;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was = running_.exchange(false);
  }
  if (was) wakeUp_.notify_all();
}
