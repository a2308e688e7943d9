// Round-trip latency measurement of the default sound devices: plays a short sweep while
// recording, finds it again by normalised cross-correlation and reports the delay to the
// application (slot 96). Runs on its own thread and PortAudio's callback threads, outside
// the audio graph, and deletes itself when done.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "sip/base/ThreadIf.h"

typedef void PaStream;

namespace qtx {

class CLatencyResult : public IEvent {
 public:
  CLatencyResult(int32_t result, int32_t inverted, int32_t latency, int32_t peak)
      : result_(result), inverted_(inverted), latency_(latency), peak_(peak) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override { out << "[CLatencyResult]"; }
  int32_t Result() const { return result_; }
  int32_t Latency() const { return latency_; }
  int32_t InvertedLatency() const { return inverted_; }
  int32_t Peak() const { return peak_; }

 private:
  int32_t result_, inverted_, latency_, peak_;
};

class LatencyTest : private sip::ThreadIf {
 public:
  // Where the analysis writes its two raw dumps; empty (the default) writes none. The owner
  // points it at the log folder: never a fixed or relative path.
  static void SetDumpFolder(const std::string& folder);

  LatencyTest() = default;
  ~LatencyTest() override;
  // 0 started (the test then owns and deletes itself), -1 duration below 100 ms, -3 no memory.
  int Start(uint64_t rate, uint64_t framesPerBuffer, uint64_t durationMs, bool stereo);

  int OnInput(const int16_t* in, unsigned long frames);
  int OnOutput(int16_t* out, unsigned long frames);

 protected:
  void thread() override;

 private:
  void Analyse();

  std::mutex mutex_;
  uint64_t inPos_ = 0;
  std::vector<int16_t> inSamples_;
  uint64_t outPos_ = 0;
  std::vector<int16_t> outSamples_;
  PaStream* inStream_ = nullptr;
  PaStream* outStream_ = nullptr;
  std::atomic<int32_t> inputFull_{0}, outputDone_{0}, inputStarted_{0}, outputStarted_{0};
  std::atomic<int64_t> clock_{0};
  uint64_t rate_ = 8000;
  uint64_t framesPerBuffer_ = 160;
  bool stereo_ = false;
  uint64_t totalSamples_ = 0;
  uint64_t sweepSamples_ = 0;
  uint64_t window_ = 0;
};

}  // namespace qtx
