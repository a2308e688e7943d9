// CWorkerThread: base of every background job of the application layer (one thread, one
// Run, an optional completion run on the application thread through the timer scheduler).
// CTimerBase and CWrapperSyncTimer: a one-shot timer over the engine's timed custom events.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CWorkerThread {
 public:
  using Completion = std::function<bool(CWorkerThread&)>;
  explicit CWorkerThread(std::u16string description);
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Runs once on the worker thread; must not let an exception escape.
  virtual void Run() = 0;
  // Asks running work to end early; called on the owner's thread while Run may run.
  virtual bool Stop() = 0;

  bool Start();
  // A completion answering true deletes the worker on the application thread afterwards.
  bool Start(Completion completion);
  bool Join();
  const std::u16string& GetDescription() const { return description_; }

 private:
  void MainEntry();
  void CompletionJob();
  std::thread thread_;
  std::mutex startMutex_;                    // held by Start until thread_ is set
  std::atomic<std::thread::id> workerId_{};  // the worker thread's id while it runs
  Completion completion_;
  std::u16string description_;
};

// Completion for workers kept in a list: removes (and so deletes) the finished worker.
bool RemoveWorkerThread(std::vector<std::unique_ptr<CWorkerThread>>& list, CWorkerThread& finished);

class CTimerBase {
 public:
  explicit CTimerBase(std::function<void()> callback) : callback_(std::move(callback)) {}
  virtual ~CTimerBase() = default;
  virtual bool Start(int delayMs) = 0;
  virtual bool Stop() = 0;
  virtual bool IsPending() const = 0;

 protected:
  std::function<void()> callback_;
};

// The callback runs on the engine's timer-queue thread, never on the application thread.
// The timer must outlive its pending event: Stop cannot cancel it.
class CWrapperSyncTimer final : public CTimerBase {
 public:
  explicit CWrapperSyncTimer(std::function<void()> callback) : CTimerBase(std::move(callback)) {}
  bool Start(int delayMs) override;
  bool Stop() override { return false; }
  bool IsPending() const override { return pending_.load(); }

 private:
  static void OnTimer(void* self);
  std::atomic<bool> pending_{false};
};
