// BaseAudioThread: the command hub between control threads and whoever moves frames (device
// callback, clock thread, application). Control threads post commands; the high-priority side
// runs them between frames (ProcessHigh); the graph's control thread finalises them, runs
// handed-back work, updates the frame statistics and watches for a stuck endpoint (ProcessLow).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/audio/audio_interfaces.h"
#include "engine/audio/lockfree_queue.h"
#include "engine/core/event.h"

namespace qtx::audio {

// Frame counter of one thread: the high-priority side writes pendingCalls/pendingSamples
// under a sequence lock; the low-priority side folds them into the totals and the rate.
struct AudioStats {
  std::atomic<uint64_t> seq{0};  // odd while the high-priority side writes
  std::atomic<uint64_t> pendingCalls{0};
  std::atomic<uint64_t> pendingSamples{0};
  uint64_t lastCalls = 0;
  uint64_t lastSamples = 0;
  uint64_t calls = 0;
  uint64_t samples = 0;
  uint64_t startTime = 0;
  uint64_t initTime = 0;
  uint64_t lastRateTime = 0;
  uint64_t nextLogTime = 0;
  uint64_t drate = 100000;  // smoothed delivery rate, samples per second

  void Reset(uint64_t now);
  void Update(uint64_t now);
};

uint64_t SteadyNowNs();

// Posted when an endpoint stopped delivering frames; slot 102 receives the thread's name.
class CAudioWatchdogRestart : public IEvent {
 public:
  explicit CAudioWatchdogRestart(std::string name) : name_(std::move(name)) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The audio manager installs how a stuck endpoint restarts its builder (a task on the timer
// queue under its owner id). Without one the watchdog reports the event and logs only.
void SetWatchdogRestart(std::function<void()> restart);

// The pending, returned and handed-back queues of one thread, with the command lock.
class CommandQueue {
 public:
  explicit CommandQueue(uint64_t capacity);
  ~CommandQueue();
  // Command lock held throughout; a full queue cancels the command once (false).
  bool Post(Command* cmd);
  void DrainLow();

  std::recursive_mutex mutex;  // the command lock
  LockfreeQueue<Command> pending;
  LockfreeQueue<Command> returned;
  LockfreeQueue<Command> fromHigh;
};

class BaseAudioThread : public virtual ThreadControl, public BaseObject {
 public:
  enum State : int32_t { Stopped = 0, Running = 1 };
  static const char* StateName(int state);

  explicit BaseAudioThread(std::string name);
  ~BaseAudioThread() override;

  int QueryInterface(int id, void** out) override;
  int PostCommand(Command* cmd) override;
  int ReturnCommand(Command* cmd) override;
  int ProcessHigh() override;
  int ProcessLow() override;

  int Transition(int newState);
  void AddStatistics(uint64_t samples);

  const std::string& Name() const { return name_; }
  State GetState();
  uint64_t Rate() const { return stats_.drate; }
  uint64_t TotalCalls() const { return stats_.calls; }

 private:
  std::recursive_mutex mutex_;  // the thread lock: PostCommand, ProcessLow, Transition
  std::string name_;
  AudioStats stats_;
  State state_ = Stopped;
  CommandQueue queue_;
};

}  // namespace qtx::audio
