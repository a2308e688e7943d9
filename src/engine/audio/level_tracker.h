// Level tracking: LevelFilter measures each passing frame's peak into a smoothed level that
// other threads read through a sequence lock; LevelTracker, driven by the graph's control
// thread, turns two filters' levels into dBFS and reports changes to the application.
#pragma once

#include <atomic>

#include "engine/audio/static_filter.h"
#include "engine/core/event.h"

namespace qtx::audio {

class LevelFilter : public StaticFilterBase {
 public:
  LevelFilter() = default;
  int Process(Buffer* in, Buffer* scratch, Buffer*& out) override;
  int64_t GetLevel() const;

 private:
  std::atomic<int64_t> level_{0};     // smoothed peak, 0..32767
  std::atomic<int64_t> sequence_{0};  // odd while level_ changes
};

class LevelTracker : public ThreadControl, public BaseObject {
 public:
  LevelTracker();
  ~LevelTracker() override;

  int QueryInterface(int id, void** out) override;
  int PostCommand(Command*) override { return kFail; }
  int ReturnCommand(Command*) override { return kFail; }
  int ProcessHigh() override { return kOk; }
  int ProcessLow() override;

  void SetLocalFilter(LevelFilter* filter);
  void SetRemoteFilter(LevelFilter* filter);
  void SetThreshold(double db) { threshold_.store(db); }
  double LastLocal() const { return lastLocal_; }
  double LastRemote() const { return lastRemote_; }

 private:
  void Report(double localDb, double remoteDb);

  AutoPtr<LevelFilter> local_;
  AutoPtr<LevelFilter> remote_;
  double lastLocal_ = -99;
  double lastRemote_ = -99;
  std::atomic<double> threshold_{0.5};
};

}  // namespace qtx

namespace qtx {

// Slot 64: (call handle, local dBFS, remote dBFS); call is -1 for the device levels.
class CCallAudioLevels : public IEvent {
 public:
  CCallAudioLevels(int64_t call, double local, double remote) : call_(call), local_(local), remote_(remote) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
  int64_t Call() const { return call_; }
  double Local() const { return local_; }
  double Remote() const { return remote_; }

 private:
  int64_t call_;
  double local_;
  double remote_;
};

}  // namespace qtx
