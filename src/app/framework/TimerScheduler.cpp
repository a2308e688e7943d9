// The timer scheduler's thread, its lists and the application thread's ExecuteEvents.
#include "app/framework/TimerScheduler.h"

#include <exception>

#include "app/framework/AppLog.h"

namespace {
const char kSource[] = "TimerScheduler";
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CTimerScheduler::CTimerScheduler(WallClock wallClock) : wallClock_(std::move(wallClock)) {
  if (!wallClock_) wallClock_ = GetLocalTimeNow;
}

CTimerScheduler::~CTimerScheduler() { Stop(); }

void CTimerScheduler::Stop() {
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    stopRequested_.store(true);
    wakeCondition_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  if (thread_.joinable()) thread_.detach();
  std::lock_guard<std::mutex> lock(listMutex_);
  pokeFunction_ = nullptr;    // it may refer to a loop that goes next
  pokePending_.store(false);  // a poke of the old loop is never answered
  stopRequested_.store(false);
}

void CTimerScheduler::LogEvent(const char16_t* prefix, uint64_t ident, uint64_t group,
                               const std::u16string& description) {
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(prefix, ident, u"; group - ", group, u"; \"", description, u"\""));
}

uint64_t CTimerScheduler::Insert(Event event) {
  try {
    std::unique_lock<std::mutex> lock(listMutex_);
    // Jobs given the same local due time keep their adding order, whatever the small
    // difference between the two clock readings that converted them.
    if (!event.wallDue.is_special()) {
      for (const Event& e : scheduledEvents_)
        if (e.wallDue == event.wallDue && event.dueTime < e.dueTime) event.dueTime = e.dueTime;
    }
    event.ident = ++lastIdent_;
    const uint64_t ident = event.ident;
    if (verboseLogging_.load())
      LogEvent(u"Timer/Scheduler : Adding event ident - ", ident, event.group, event.description);
    // A job due now, with none waiting that is due already, goes straight to the ready list
    // and the application thread is poked from here: one thread hand-over less for each
    // request of an RPC client, and the order of due times is kept.
    const SteadyTime now = std::chrono::steady_clock::now();
    if (!(now < event.dueTime) && (scheduledEvents_.empty() || now < scheduledEvents_.front().dueTime)) {
      readyEvents_.push_back(std::move(event));
      if (pokePending_.load() || !pokeFunction_ || stopRequested_.load()) {
        if (!pokePending_.load()) wakeCondition_.notify_one();  // the thread retries a refused poke
        return ident;
      }
      // Poked after the lock is released: the application thread, woken, takes this lock at
      // once to run the job, and would otherwise sleep on it a second time.
      pokePending_.store(true);
      const std::shared_ptr<std::function<bool()>> poke = pokeFunction_;
      lock.unlock();
      if ((*poke)()) return ident;
      lock.lock();
      pokePending_.store(false);
      wakeCondition_.notify_one();
      return ident;
    }
    // Most other jobs are due after every job already waiting: those are appended at once;
    // only an earlier due time walks the list.
    auto pos = scheduledEvents_.end();
    if (!scheduledEvents_.empty() && event.dueTime < scheduledEvents_.back().dueTime) {
      pos = scheduledEvents_.begin();
      while (pos != scheduledEvents_.end() && !(event.dueTime < pos->dueTime)) ++pos;
    }
    scheduledEvents_.insert(pos, std::move(event));
    wakeCondition_.notify_one();
    return ident;
  } catch (...) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Timer/Scheduler : Adding event failed, exception thrown.");
    return 0;
  }
}

uint64_t CTimerScheduler::AddEvent(Callback callback, const ptime& due, uint64_t group,
                                   const std::u16string& description) {
  Event event;
  try {
    // The caller's local due time becomes a delay now; later wall-clock steps cannot move it.
    ptime now = wallClock_();
    int64_t delayUs = 0;
    if (!due.is_special() && !now.is_special()) delayUs = (due - now).total_microseconds();
    if (delayUs < 0) delayUs = 0;
    event.dueTime = std::chrono::steady_clock::now() + std::chrono::microseconds(delayUs);
  } catch (...) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Timer/Scheduler : Adding event failed, exception thrown.");
    return 0;
  }
  event.callback = std::move(callback);
  event.group = group;
  event.description = description;
  event.wallDue = due;
  return Insert(std::move(event));
}

uint64_t CTimerScheduler::AddEventIn(Callback callback, std::chrono::milliseconds delay, uint64_t group,
                                     const std::u16string& description) {
  Event event;
  event.dueTime = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
  event.callback = std::move(callback);
  event.group = group;
  event.description = description;
  return Insert(std::move(event));
}

bool CTimerScheduler::Remove(bool byGroup, uint64_t key) {
  std::lock_guard<std::recursive_mutex> exec(executionMutex_);
  std::list<Event> removed;  // freed after the list lock is released
  try {
    std::lock_guard<std::mutex> lock(listMutex_);
    auto matches = [byGroup, key](const Event& e) { return byGroup ? e.group == key : e.ident == key; };
    for (auto* list : {&scheduledEvents_, &readyEvents_}) {
      for (auto it = list->begin(); it != list->end();) {
        auto next = std::next(it);
        if (matches(*it)) removed.splice(removed.end(), *list, it);
        it = next;
      }
    }
    if (!removed.empty()) {
      if (verboseLogging_.load()) {
        LogApp(kSource, __LINE__, eLogLevelDebug,
               byGroup ? Concat(u"Timer/Scheduler : Removing event by group - ", key)
                       : Concat(u"Timer/Scheduler : Removing event by event ident - ", key));
      }
      wakeCondition_.notify_one();
    }
  } catch (...) {
    return false;
  }
  return !removed.empty();
}

bool CTimerScheduler::RemoveEvent(uint64_t ident) { return Remove(false, ident); }
bool CTimerScheduler::RemoveEventsByGroup(uint64_t group) { return Remove(true, group); }

bool CTimerScheduler::Start(std::function<bool()> poke) {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Timer/Scheduler : Starting thread.");
  if (thread_.joinable()) return true;  // already running: one thread per scheduler
  {
    std::lock_guard<std::mutex> lock(listMutex_);  // Insert pokes from other threads
    pokeFunction_ = poke ? std::make_shared<std::function<bool()>>(std::move(poke)) : nullptr;
  }
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (...) {
    return false;
  }
  return true;
}

void CTimerScheduler::ThreadMain() {
  if (stopRequested_.load()) return;
  while (!stopRequested_.load()) {
    if (verboseLogging_.load()) {
      int64_t last = lastLoopTime_.load();
      LogApp(kSource, __LINE__, eLogLevelDebug,
             Concat(u"Timer/Scheduler : Timer method called with an interval of ", (SteadyNowNs() - last) / 1000000,
                    u" ms since last call"));
    }
    std::unique_lock<std::mutex> lock(listMutex_);
    try {
      if (stopRequested_.load()) break;
      SteadyTime now = std::chrono::steady_clock::now();
      if (scheduledEvents_.empty()) {
        // A poke the loop refused (it was not running yet) is tried again shortly: nothing
        // else would wake this thread for the jobs already due.
        if (!readyEvents_.empty() && !pokePending_.load()) {
          wakeCondition_.wait_for(lock, std::chrono::milliseconds(10));
        } else {
          wakeCondition_.wait(lock);
        }
      } else if (now < scheduledEvents_.front().dueTime) {
        // A copy: the wait re-reads its deadline after waking, and the front job may have been
        // cancelled and freed while the lock was released.
        const SteadyTime due = scheduledEvents_.front().dueTime;
        wakeCondition_.wait_until(lock, due);
      }
      if (stopRequested_.load()) break;
      now = std::chrono::steady_clock::now();
      bool moved = false;
      while (!scheduledEvents_.empty() && !(now < scheduledEvents_.front().dueTime)) {
        readyEvents_.splice(readyEvents_.end(), scheduledEvents_, scheduledEvents_.begin());
        moved = true;
      }
      if ((moved || !readyEvents_.empty()) && !pokePending_.load() && pokeFunction_) {
        pokePending_.store((*pokeFunction_)());
      }
    } catch (const std::exception& e) {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Timer/Scheduler : Timer execution threw an instance of std::exception, what = ", e.what()));
    } catch (...) {
      LogApp(kSource, __LINE__, eLogLevelError, u"Timer/Scheduler : Timer execution threw an exception!");
    }
    lock.unlock();
    lastLoopTime_.store(SteadyNowNs());
  }
}

void CTimerScheduler::ExecuteEvents() {
  while (true) {
    std::lock_guard<std::recursive_mutex> exec(executionMutex_);
    Event event;
    {
      std::lock_guard<std::mutex> lock(listMutex_);
      if (readyEvents_.empty()) {
        pokePending_.store(false);
        return;
      }
      event = std::move(readyEvents_.front());
      readyEvents_.pop_front();
    }
    bool verbose = verboseLogging_.load();
    if (verbose)
      LogEvent(u"Timer/Scheduler : Executing event begin ident - ", event.ident, event.group, event.description);
    try {
      if (event.callback) event.callback();
    } catch (const std::exception& e) {
      // One failing job must not stop the application thread's work.
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Timer/Scheduler : Event threw an instance of std::exception, what = ", e.what(), u"; \"",
                    event.description, u"\""));
    } catch (...) {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Timer/Scheduler : Event threw an exception! \"", event.description, u"\""));
    }
    if (verbose)
      LogEvent(u"Timer/Scheduler : Executing event end ident - ", event.ident, event.group, event.description);
  }
}
