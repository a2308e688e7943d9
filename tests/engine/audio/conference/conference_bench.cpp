// CPU cost of one conference tick (the queued commands and the mix) with 3, 5 and 10
// participants at 16 and 48 kHz: one participant at the conference rate, the others 8 kHz
// calls resampled both ways. Reported per tick and as the share of one core (a tick every
// 20 ms); the aim is under 2 % for five parties at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/audio/audio_test_util.h"
#include "engine/audio/conference/conference_driver.h"

namespace {

using namespace qtx::audio;
using audio_test::NullSink;
using audio_test::ToneSource;
using qtx::AutoPtr;

void BM_ConferenceTick(benchmark::State& state) {
  const int parties = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  AutoPtr<Graph> graph(new Graph("bench"));
  AutoPtr<ConferenceDriver> driver(new ConferenceDriver(graph.get(), SpeexResamplerFactory::Instance(), 20));
  driver->SetManualClock(true);
  std::vector<AutoPtr<ToneSource>> sources;
  std::vector<AutoPtr<NullSink>> sinks;
  for (int i = 0; i < parties; ++i) {
    const int r = i == 0 ? rate : 8000;
    const Format f(kPcm16, r, 1, r / 50);
    sources.emplace_back(new ToneSource(f, 300.0 + 110.0 * i, 6000));
    sinks.emplace_back(new NullSink(f));
    driver->Register(sources.back().get(), sinks.back().get(), reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
  }
  driver->OnTick();  // the add commands
  for (auto _ : state) driver->OnTick();
  // Percent of one core: tick time / 20 ms x 100, i.e. elapsed / (iterations / 5000).
  state.counters["core_%"] = benchmark::Counter(static_cast<double>(state.iterations()) / 5000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  driver->Shutdown();
}

BENCHMARK(BM_ConferenceTick)
    ->ArgsProduct({{3, 5, 10}, {16000, 48000}})
    ->ArgNames({"parties", "rate"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
