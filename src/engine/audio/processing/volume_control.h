// VolumeControl: the input and output device volumes of one audio graph. Reads and sets them
// through the graph's device endpoints, polls them for outside changes and reports those as
// level events, carries the user's levels over a rebuild, and bridges the voice processor's
// analog gain control (capture thread, lock-free) to the input device. Getters and setters run
// on the builder's caller; the polling and the gain requests run on the graph's low pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/audio/audio_interfaces.h"
#include "engine/audio/base_endpoint.h"

namespace qtx {
class IEvent;
}

namespace qtx::audio {

class VolumeControl : public virtual ThreadControl, public BaseObject {
 public:
  using EventFactory = std::function<IEvent*(const int& id, const double& level)>;

  // Stands for "never reported": the smallest positive normal double.
  static constexpr double kNeverReported = 2.2250738585072014e-308;
  static constexpr int64_t kPollIntervalMs = 300;

  VolumeControl(BaseEndpoint* inputEndpoint, BaseEndpoint* outputEndpoint, int inputId, int outputId,
                EventFactory makeOutputEvent);
  // A copy onto (possibly other, possibly no) endpoints that carries the levels of `from`.
  VolumeControl(VolumeControl& from, BaseEndpoint* inputEndpoint, BaseEndpoint* outputEndpoint);
  ~VolumeControl() override;

  int QueryInterface(int id, void** out) override;
  int PostCommand(Command* cmd) override;
  int ReturnCommand(Command* cmd) override;
  // The graph calls only the low pass of its registered thread controls, so the work is done
  // here; the high pass does nothing.
  int ProcessLow() override;
  int ProcessHigh() override;

  double GetInputLevel();
  double GetOutputLevel();
  void SetInputLevel(double level);
  void SetOutputLevel(double level);

  // Lock-free, for the capture thread: false when a write raced the read.
  bool TryGetAgcLevel(int64_t& out) const;
  // Lock-free request of an input level 0..255 from the gain control.
  void RequestInputLevel(int64_t level);
  static int AgcMinimum() { return 0; }
  static int AgcMaximum() { return 255; }

  void SetInputId(int id);
  void SetOutputId(int id);

  // Scale conversions between 0.0..1.0 and the gain control's 0..255.
  static int64_t ToAgcScale(double level);
  static double FromAgcScale(int64_t level);

  // The poll clock, so that tests can step it (nanoseconds on the steady clock).
  void SetClockForTest(std::function<int64_t()> clock);

 private:
  static int64_t SteadyNs();
  int64_t Now() const;
  // Callers hold lock_.
  void UpdateInput();
  void UpdateOutput();
  void WriteAgcLevel(double level);
  void ReportInputLevel();
  void ReportOutputLevel();
  void Poll();

  int64_t pollInterval_ = kPollIntervalMs;  // milliseconds
  int64_t nextPoll_ = 0;                    // steady clock, nanoseconds
  double threshold_ = 0.05;                 // smallest change reported
  std::optional<double> inputLevel_;
  std::optional<double> outputLevel_;
  double reportedInput_ = kNeverReported;
  double reportedOutput_ = kNeverReported;
  std::recursive_mutex lock_;  // levels, reports and endpoint volume calls
  AutoPtr<BaseEndpoint> inputEndpoint_;
  AutoPtr<BaseEndpoint> outputEndpoint_;
  EventFactory makeOutputEvent_;
  int inputId_ = -1;
  int outputId_ = -1;
  std::atomic<uint64_t> agcSeq_{0};        // odd while agcLevel_ is written
  std::atomic<int64_t> agcLevel_{0};       // input level 0..255
  std::atomic<uint64_t> requestSeq_{0};    // odd while requestedLevel_ is written
  uint64_t handledSeq_ = 0;                // requestSeq_ of the last request applied
  std::atomic<int64_t> requestedLevel_{0};
  std::function<int64_t()> clock_;         // empty: the steady clock
};

}  // namespace qtx::audio
