// A headset key's way from the device to the call: the test plug-in library raises OffHook on
// its device thread, the plug-in process sends it to the host, the host's control hands it to
// the manager on the application thread, which answers the ringing call ("accept"). The
// median of 50 presses must stay within the control's poll period plus 50 ms. Runs pinned to
// one core; built in the optimised tree, not run by CI.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/framework/SchedulerThread.h"
#include "app/plugins/ExternalPluginAPIProvider.h"
#include "app/plugins/ExternalPluginProcessControl.h"
#include "app/plugins/PluginTestApp.h"
#include "app/plugins/PluginTestObjects.h"

namespace {

using namespace plugin_test;
constexpr int kPresses = 50;
constexpr auto kAllowance = std::chrono::milliseconds(50);

void OffHookToAccept(benchmark::State& state) {
  Sandbox box;
  box.Export();
  ::unsetenv("VORLAN_TEST_HELPER_HOLD");
  TestPhone phone;
  phone.hid.Set(u"useGenericHID", true);
  TestCall* call = phone.AddCall("c1");
  call->State(true, true, false, false, false);
  auto provider = std::make_unique<CExternalPluginAPIProvider>();
  CAPIProviderManager::GetInstance().AddProvider(provider.get());
  OnAppThread([&] { provider->SetRoot(&phone.phone); });
  const auto end = [&] {
    OnAppThread([&] {
      CAPIProviderManager::GetInstance().RemoveProvider(provider.get());
      provider.reset();
    });
  };
  if (box.WaitForCalls(1) != std::vector<std::string>{"OpenDevice"}) {
    state.SkipWithError("the plug-in did not open its device");
    end();
    return;
  }
  std::vector<double> milliseconds;
  for (auto _ : state) {
    milliseconds.clear();
    double total = 0;
    for (int press = 0; press < kPresses; ++press) {
      OnAppThread([&] { phone.journal.clear(); });
      const auto start = Clock::now();
      box.RaiseEvent(2, 0);
      bool accepted = false;
      WaitFor(
          [&] {
            OnAppThread([&] { accepted = !phone.journal.empty(); });
            return accepted;
          },
          kWait);
      const double taken = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!accepted) {
        state.SkipWithError("a press never reached the call");
        end();
        return;
      }
      milliseconds.push_back(taken);
      total += taken;
    }
    state.SetIterationTime(total / 1000.0);
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const double median = (milliseconds[kPresses / 2 - 1] + milliseconds[kPresses / 2]) / 2;
  const double limit = std::chrono::duration<double, std::milli>(CExternalPluginProcessControl::kPollPeriod).count() +
                       std::chrono::duration<double, std::milli>(kAllowance).count();
  state.counters["median_ms"] = median;
  state.counters["max_ms"] = milliseconds.back();
  state.counters["limit_ms"] = limit;
  end();
  if (median > limit) state.SkipWithError("the median press took longer than the poll period plus 50 ms");
}
BENCHMARK(OffHookToAccept)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // One core, the first this process may use: the figure is the path's, not the scheduler's.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      break;
    }
  }
  // The rows' application thread, as their test environment starts it.
  auto& scheduler = CAPIProviderManager::GetInstance().GetScheduler();
  app_test::gApp = new AppThread(scheduler);
  scheduler.Start([] { return app_test::gApp->Poke(); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  scheduler.Stop();
  delete app_test::gApp;
  return 0;
}
