// Volume control of one audio graph: reads and sets the device volumes through the graph's
// endpoints, polls them for outside changes and reports those to the application, carries
// the user's levels across rebuilds, and bridges the voice processor's analog gain control
// (audio thread, lock-free) to the input device volume. Its periodic work runs on the
// graph's control thread (ProcessLow).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/audio/base_endpoint.h"
#include "engine/core/engine_events.h"  // the level-change events (slots 65, 66, 89)
#include "engine/core/event.h"


namespace qtx::audio {

class VolumeControl : public ThreadControl, public BaseObject {
 public:
  using EventFactory = std::function<IEvent*(const int&, const double&)>;

  VolumeControl(BaseEndpoint* input, BaseEndpoint* output, int32_t inputId, int32_t outputId,
                EventFactory makeOutputEvent);
  VolumeControl(VolumeControl& from, BaseEndpoint* input, BaseEndpoint* output);
  ~VolumeControl() override;

  int QueryInterface(int id, void** out) override;
  int PostCommand(Command*) override { return kFail; }
  int ReturnCommand(Command*) override { return kFail; }
  int ProcessHigh() override { return kOk; }
  // The graph's control thread calls this pass: gain-control requests and the volume poll.
  int ProcessLow() override;

  double GetInputLevel();
  double GetOutputLevel();
  void SetInputLevel(double level);
  void SetOutputLevel(double level);
  bool TryGetAgcLevel(int64_t& out);
  void RequestInputLevel(int64_t level);
  static void GetAgcRange(int& minimum, int& maximum) {
    minimum = 0;
    maximum = 255;
  }
  void SetInputId(int32_t id) { inputId_ = id; }
  void SetOutputId(int32_t id) { outputId_ = id; }
  void SetPollInterval(int64_t ms) { pollInterval_ = ms; }

  static int64_t ToAgc(double level);
  static double FromAgc(int64_t level);

 private:
  void UpdateInput();
  void UpdateOutput();
  void ReportInputLevel();
  void ReportOutputLevel();
  void WriteAgcLevel(double level);

  int64_t pollInterval_ = 300;
  int64_t nextPoll_ = 0;
  double threshold_ = 0.05;
  std::optional<double> inputLevel_;
  std::optional<double> outputLevel_;
  double reportedInput_;
  double reportedOutput_;
  std::mutex lock_;
  AutoPtr<BaseEndpoint> inputEndpoint_;
  AutoPtr<BaseEndpoint> outputEndpoint_;
  EventFactory makeOutputEvent_;
  int32_t inputId_;
  int32_t outputId_;
  std::atomic<uint64_t> agcSeq_{0};
  std::atomic<int64_t> agcLevel_{0};
  std::atomic<uint64_t> requestSeq_{0};
  uint64_t handledSeq_ = 0;
  std::atomic<int64_t> requestedLevel_{0};
};

}  // namespace qtx::audio
