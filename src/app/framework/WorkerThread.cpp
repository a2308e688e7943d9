// Worker threads and the wrapper sync timer.
#include "app/framework/WorkerThread.h"

#include <algorithm>
#include <functional>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/EngineServices.h"

// Runs a derived class's Run on its own thread and, when a completion was given, hands the
// finished object back through the scheduler. Start creates the thread, MainEntry calls Run and
// then posts CompletionJob, whose completion decides whether the worker is deleted. The destructor
// and Join both wait for the thread, and both treat a call from the worker's own thread
// separately. The sync timer passes itself to the engine as raw user data and gets it back in
// OnTimer.
CWorkerThread::CWorkerThread(std::u16string description) : description_(std::move(description)) {}

CWorkerThread::~CWorkerThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() != std::this_thread::get_id()) {
      thread_.join();
    } else {
      thread_.detach();  // deleted on its own thread: release it without ending the process
    }
  }
}

bool CWorkerThread::Start() {
  // The new thread waits for this lock, so that it can neither read thread_ nor finish
  // (and be deleted by its completion) before Start is done with the object.
  std::lock_guard<std::mutex> gate(startMutex_);
  LogApp("WorkerThread", __LINE__, eLogLevelDebug, Concat(u"Starting thread with description \"", description_, u"\""));
  try {
    // Assigning to a std::thread that is still joinable ends the process, so a worker can be
    // started again only after Join has returned true.
    thread_ = std::thread([this] { MainEntry(); });
  } catch (...) {
    LogApp("WorkerThread", __LINE__, eLogLevelDebug,
           Concat(u"Starting thread with description \"", description_, u"\" failed due to an exeption!"));
    return false;
  }
  LogApp("WorkerThread", __LINE__, eLogLevelDebug,
         Concat(u"Starting thread with description \"", description_, u"\" suceeded. ",
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)), u" -> ",
                static_cast<uint64_t>(std::hash<std::thread::id>()(thread_.get_id()))));
  return true;
}

bool CWorkerThread::Start(Completion completion) {
  // Stored before the thread exists, because MainEntry reads completion_ without taking a lock.
  completion_ = std::move(completion);
  return Start();
}

bool CWorkerThread::Join() {
  // A thread that joins itself would wait for its own end, so a call from inside Run is answered
  // with false.
  if (workerId_.load() == std::this_thread::get_id()) return false;
  if (!thread_.joinable()) return false;
  thread_.join();
  return true;
}

void CWorkerThread::MainEntry() {
  { std::lock_guard<std::mutex> gate(startMutex_); }
  workerId_.store(std::this_thread::get_id());
  LogApp("WorkerThread", __LINE__, eLogLevelDebug, Concat(u"Thread with description \"", description_, u"\" running"));
  Run();
  // A default id equals no running thread's id, so from here on Join is decided by thread_ alone.
  workerId_.store(std::thread::id());
  if (completion_) {
    CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
        [this] { CompletionJob(); }, std::chrono::milliseconds(0), 0,
        Concat(u"Worker thread sync function for ", description_));
  }
}

void CWorkerThread::CompletionJob() {
  // Nothing may touch the object after this line when the completion answered true.
  if (completion_(*this)) delete this;
}

bool RemoveWorkerThread(std::vector<std::unique_ptr<CWorkerThread>>& list, CWorkerThread& finished) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &finished; });
  // Erasing the unique_ptr already deletes the worker. The false below keeps CompletionJob from
  // deleting it a second time.
  if (it != list.end()) list.erase(it);
  return false;
}

bool CWrapperSyncTimer::Start(int delayMs) {
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  // True needs an installed table, a filled row and the answer 0. The glue's adapter answers -1
  // for a negative delay, so Start(-1) fails.
  bool ok = engine && engine->addTimedCustomEvent && engine->addTimedCustomEvent(&CWrapperSyncTimer::OnTimer, this, delayMs) == 0;
  pending_.store(ok);
  return ok;
}

void CWrapperSyncTimer::OnTimer(void* self) {
  auto* timer = static_cast<CWrapperSyncTimer*>(self);
  // Calling an empty std::function would throw into the engine's thread, so that case is logged
  // instead.
  if (timer->callback_) {
    timer->callback_();
  } else {
    LogApp("WrapperSyncTimer", __LINE__, eLogLevelError, u"A bad function call has been attempted! This is REALLY BAD!");
  }
  timer->pending_.store(false);
}
