// CTimerScheduler: the one job scheduler of the application thread. Any thread adds jobs;
// the scheduler's own thread waits for due jobs, moves them to a ready list and pokes the
// application thread, which runs them in ExecuteEvents (a job due at once goes to the ready
// list and pokes from the adding thread). Due times are kept on the steady clock, so
// stepping the wall clock neither freezes nor floods the application thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/framework/LocalTime.h"

class CTimerScheduler {
 public:
  using Callback = std::function<void()>;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallClock = std::function<ptime()>;

  struct Event {
    SteadyTime dueTime;
    Callback callback;
    uint64_t ident = 0;
    uint64_t group = 0;  // 0: no group
    std::u16string description;
    ptime wallDue;  // the caller's local due time, when it gave one
  };

  // wallClock reads the local time that callers' due times are expressed in.
  explicit CTimerScheduler(WallClock wallClock = GetLocalTimeNow);
  ~CTimerScheduler();
  CTimerScheduler(const CTimerScheduler&) = delete;
  CTimerScheduler& operator=(const CTimerScheduler&) = delete;

  // due is a local time; it is turned into a delay from now at once. Returns the new ident
  // (1, 2, ...), 0 when adding failed.
  uint64_t AddEvent(Callback callback, const ptime& due, uint64_t group, const std::u16string& description);
  uint64_t AddEventIn(Callback callback, std::chrono::milliseconds delay, uint64_t group,
                      const std::u16string& description);
  bool RemoveEvent(uint64_t ident);
  bool RemoveEventsByGroup(uint64_t group);
  uint64_t NewGroupKey() { return lastGroupKey_.fetch_add(1) + 1; }

  // poke runs on the scheduler thread, under the list lock, or on a thread adding a job due
  // now, after releasing it (so a call may still end after Stop has returned); it must only
  // arrange that ExecuteEvents runs soon on the application thread, and answer whether it did.
  bool Start(std::function<bool()> poke);
  // Ends and joins the thread and drops the poke function; queued jobs stay, and a later
  // Start runs them. Not from a job or the poke function.
  void Stop();
  // Application thread only. A job that throws is logged and the next job runs.
  void ExecuteEvents();
  void SetVerboseLogging(bool on) { verboseLogging_.store(on); }
  bool IsVerboseLogging() const { return verboseLogging_.load(); }
  bool IsStarted() const { return thread_.joinable(); }

 private:
  uint64_t Insert(Event event);
  bool Remove(bool byGroup, uint64_t key);
  void ThreadMain();
  void LogEvent(const char16_t* prefix, uint64_t ident, uint64_t group, const std::u16string& description);

  WallClock wallClock_;
  std::thread thread_;
  std::mutex listMutex_;                 // guards both lists, lastIdent_, pokePending_ changes
  std::recursive_mutex executionMutex_;  // held while one job runs and by the removes
  std::atomic<bool> stopRequested_{false};
  std::condition_variable wakeCondition_;
  std::shared_ptr<std::function<bool()>> pokeFunction_;  // shared: a poke may run after Stop dropped it
  std::atomic<bool> pokePending_{false};
  std::list<Event> scheduledEvents_;  // ascending due time, equal times in adding order
  std::list<Event> readyEvents_;
  uint64_t lastIdent_ = 0;
  std::atomic<uint64_t> lastGroupKey_{0};
  std::atomic<int64_t> lastLoopTime_{0};
  std::atomic<bool> verboseLogging_{false};
};
