// Cost of the engine's hot paths towards the host: one event through Notify and Poll, and
// the initialised check of an entry (guarded and failing).
#include <benchmark/benchmark.h>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/core/entry_frame.h"
#include "engine/core/lifecycle_entries.h"

namespace {

void NoOp(void*) {}

void BM_NotifyAndPoll(benchmark::State& state) {
  qtx_slot* table = nullptr;
  qtxCreateCallbackTable(44, &table);
  qtxSetCallbackTable(table);
  auto& queue = qtx::ApplEventQueue::GetInstance();
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) queue.Notify(new qtx::CCustomEvent(&NoOp, nullptr));
    qtxPollEvents();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  qtxStopEventQueue();
  qtxDestroyCallbackTable(table);
}
BENCHMARK(BM_NotifyAndPoll)->Arg(1)->Arg(64);

qtx_result GuardedEntry() {
  QTX_ENTRY_REQUIRE_INIT_QUIET(qtx::kApiNotInitialized);
  return qtx::kApiSuccess;
}

void BM_InitialisedCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GuardedEntry());
}
BENCHMARK(BM_InitialisedCheck);

}  // namespace

BENCHMARK_MAIN();
