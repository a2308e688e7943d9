// CPU cost of the voice processor on one call's capture path at 16 kHz: echo cancellation
// with a far-end reference, noise suppression and gain control, against the same frames with
// every stage off. Reported as CPU per call-second (percent of one core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/audio/processing/voice_processor.h"

using namespace qtx::audio;
using qtx::AutoPtr;

namespace {

class NullSink : public BaseSink {
 public:
  explicit NullSink(const Format& f) : f_(f) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(f_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = f_;
    return 0;
  }
  int Write(Buffer*) override { return 0; }

 private:
  Format f_;
};

class ToneSource : public BaseSource {
 public:
  explicit ToneSource(const Format& f) : f_(f) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(f_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = f_;
    return 0;
  }
  int Read(Buffer* b) override {
    auto* d = static_cast<int16_t*>(b->GetData());
    for (int i = 0; i < f_.frameSamples; ++i, ++n_) d[i] = static_cast<int16_t>(4000 * std::sin(n_ * 0.07) * std::sin(n_ * 0.0011));
    return 0;
  }

 private:
  Format f_;
  int64_t n_ = 0;
};

void Run(benchmark::State& state, bool processing) {
  const Format f(kPcm16, 16000, 1, 320);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
  if (processing) {
    vp->SetEchoCancellation(true);
    vp->SetNoiseSuppression(true);
    vp->SetGainControl(1, 0.0f);
    vp->SetHighPassFilter(true);
  }
  AutoPtr<Sink> sink(new NullSink(f));
  vp->SwapSink(sink);
  AutoPtr<Source> far(new ToneSource(f));
  vp->SwapSource(far);
  AutoBuffer mic(f);
  auto* d = static_cast<int16_t*>(mic.GetData());
  int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {  // one second of call
      for (int k = 0; k < f.frameSamples; ++k, ++n) d[k] = static_cast<int16_t>(1500 * std::sin(n * 0.05));
      vp->Write(&mic);
    }
  }
  state.counters["call_s"] = benchmark::Counter(static_cast<double>(state.iterations()));
  state.counters["core_pct_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(processing ? "with voice processing" : "voice processor, every stage off");
}

void WithVoiceProcessing(benchmark::State& state) { Run(state, true); }
void StagesOff(benchmark::State& state) { Run(state, false); }

}  // namespace

BENCHMARK(WithVoiceProcessing)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(StagesOff)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
