// CPU cost of one call's audio on the engine's chain: 48 kHz device frames resampled to the
// 16 kHz call rate and back, level meters, the capture tee, the playback mixer and a stereo
// call recording, for both parties. Reported as CPU per call-second (percent of one core).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/audio/async_mixer.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/buffer_sink.h"
#include "engine/audio/level_tracker.h"
#include "engine/audio/multirate_sink_tee.h"
#include "engine/audio/multirate_source_mixer.h"

using namespace qtx::audio;
using qtx::AutoPtr;

namespace {

// One party: a 48 kHz device, a 16 kHz stream sink (what is sent) and stream source (what is
// received), with level meters on both paths.
struct Party {
  Format device{kPcm16, 48000, 1, 960};
  Format call{kPcm16, 16000, 1, 320};
  AutoPtr<BaseAudioThread> in{new BaseAudioThread("in")};
  AutoPtr<BaseAudioThread> out{new BaseAudioThread("out")};
  AutoPtr<LevelFilter> micLevel{new LevelFilter()};
  AutoPtr<LevelFilter> spkLevel{new LevelFilter()};
  AutoPtr<MultirateSinkTee> tee{new MultirateSinkTee(device, SpeexResamplerFactory::Instance())};
  AutoPtr<MultirateSourceMixer> mixer{new MultirateSourceMixer(device, SpeexResamplerFactory::Instance())};
  AutoPtr<AutoBuffer> mic{new AutoBuffer(device)};
  AutoPtr<AutoBuffer> spk{new AutoBuffer(device)};
  int64_t n = 0;
  double freq;

  explicit Party(double f) : freq(f) {
    AutoPtr<Sink> t(tee.get());
    micLevel->SwapSink(t);
    AutoPtr<Source> m(mixer.get());
    spkLevel->SwapSource(m);
  }
  void Capture() {
    auto* d = static_cast<int16_t*>(mic->GetData());
    for (int i = 0; i < 960; ++i, ++n) d[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * freq * n / 48000));
    static_cast<Sink*>(micLevel.get())->Write(mic.get());
  }
  void Play() { static_cast<Source*>(spkLevel.get())->Read(spk.get()); }
};

void TwoPartyCall(benchmark::State& state) {
  Party a(440), b(700);
  const Format call(kPcm16, 16000, 1, 320);
  // The "network": each party's sent frames queue for the other's playback.
  AutoPtr<AsyncSink> ab(new AsyncSink(call, 8192)), ba(new AsyncSink(call, 8192));
  a.tee->AddSink(a.in.get(), ab.get());
  b.tee->AddSink(b.in.get(), ba.get());
  a.mixer->AddSource(a.out.get(), ba.get());
  b.mixer->AddSource(b.out.get(), ab.get());
  // Party A records the call in stereo into memory.
  AutoPtr<AsyncSink> local(new AsyncSink(call, 8192)), remote(new AsyncSink(call, 8192));
  a.tee->AddSink(a.in.get(), local.get());
  AutoPtr<AsyncMixer> rec(new AsyncMixer(call, E_RECORDING_STEREO, SpeexResamplerFactory::Instance(), 10));
  AutoPtr<BufferSink> memory(new BufferSink(Format(kPcm16, 16000, 2, 16000 * 60), nullptr));
  AutoPtr<Sink> w(memory.get());
  rec->SwapWriterSink(w);
  rec->SwapLocalSink(local);
  rec->SwapRemoteSink(remote);
  AutoPtr<AutoBuffer> tap(new AutoBuffer(call));
  int64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {  // one second of call
      a.Capture();
      b.Capture();
      a.Play();
      b.Play();
      static_cast<Sink*>(remote.get())->Write(tap.get());
      if ((++frames & 1) == 0) rec->Process();
      if (memory->GetWritePosition() >= memory->GetCapacity()) memory->Rewind();
    }
  }
  state.counters["call_s"] = benchmark::Counter(static_cast<double>(state.iterations()));
  // Rate-inverted: elapsed CPU seconds / (call-seconds / 100) = percent of one core per call.
  state.counters["core_pct_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("without voice processing");
}

}  // namespace

BENCHMARK(TwoPartyCall)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
