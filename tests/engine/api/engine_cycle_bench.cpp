// Cost of one engine start-and-stop cycle as a host sees it: qtxInitCallManager brings up
// every built-in manager (codecs, calls, SIP and its thread, audio) and qtxDestroyCallManager
// takes them down again. The aim is a cycle under 30 ms on a machine without a sound card;
// `strace -f -c -e trace=openat` over one run counts the files the probing opens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/api/entries.h"

namespace {

void EngineStartStop(benchmark::State& state) {
  std::vector<qtx_slot> table(432, nullptr);
  reinterpret_cast<int32_t*>(table.data())[0] = 98;
  if (qtxFillFunctionTable(table.data()) != 0) {
    state.SkipWithError("function table refused");
    return;
  }
  qtx_slot* callbacks = nullptr;
  if (qtxCreateCallbackTable(44, &callbacks) != 0) {
    state.SkipWithError("callback table refused");
    return;
  }
  for (auto _ : state) {
    // Port 0: the SIP transport takes a free port, so runs never collide.
    if (qtxInitCallManager(callbacks, 0, 0) != 0) {
      state.SkipWithError("engine start failed");
      break;
    }
    // An engine that has run for a while has its threads asleep in their waits; the stop
    // must wake them rather than wait for their time-outs. Not timed.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    qtxDestroyCallManager();
  }
  qtxDestroyCallbackTable(callbacks);
}
BENCHMARK(EngineStartStop)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
