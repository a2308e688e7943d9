// Tests of the volume control: level reads and writes with and without endpoints, outside
// changes reported by polling, gain-control requests applied by the graph's own pass, and the
// carry-over copy onto new endpoints.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/audio_graph.h"
#include "engine/audio/processing/volume_control.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"

namespace {

using namespace qtx::audio;
using qtx::AutoPtr;

// A device endpoint with a settable mixer: what the program and "outside" write.
class MixerEndpoint : public BaseEndpoint {
 public:
  // Kept as a plain store of levels: the calls that a graph or device would need simply succeed,
  // so a test sees just what the control does with the volume methods.
  MixerEndpoint() : BaseEndpoint("mixer") {}
  int Reconfigure(AutoPtr<EndpointConfig>) override { return kOk; }
  StreamInfo GetInfo() override { return {}; }
  bool HasInputVolume() override { return true; }
  double GetInputVolume() override { return input.load(); }
  void SetInputVolume(double v) override {
    input = v;
    ++inputSets;
  }
  double GetOutputVolume() override { return output.load(); }
  void SetOutputVolume(double v) override {
    output = v;
    ++outputSets;
  }
  // Atomic because the graph test watches the level from the test thread while the graph's pass
  // may write it. Tests assign to the level directly to play an outside change, which leaves the
  // set counters alone; writes through the setters are counted.
  std::atomic<double> input{0.5};
  std::atomic<double> output{0.5};
  std::atomic<int> inputSets{0};
  std::atomic<int> outputSets{0};

 protected:
  int InternalStart() override { return kOk; }
  int InternalStop() override { return kOk; }
};

struct LevelEvent {
  int slot;
  int id;
  double level;
};

// Guards gEvents. The callback table holds plain function pointers with no context argument, so
// what they receive has to land in globals.
std::mutex gEventsMutex;
std::vector<LevelEvent> gEvents;

void OnInput(int32_t id, double level) {
  std::lock_guard<std::mutex> lock(gEventsMutex);
  gEvents.push_back({qtx::kSlotAudioInputLevelChange, id, level});
}
void OnOutput(int32_t id, double level) {
  std::lock_guard<std::mutex> lock(gEventsMutex);
  gEvents.push_back({qtx::kSlotAudioOutputLevelChange, id, level});
}

class VolumeControlTest : public ::testing::Test {
 protected:
  // The table is sized, versioned and filled before the queue is given it. gEvents is global and
  // outlives each fixture, so leftovers of an earlier test are cleared here.
  void SetUp() override {
    table_.assign(qtx::kCallbackTableSlots, nullptr);
    qtx::WriteTableVersion(table_.data(), qtx::kCallbackTableVersion);
    table_[qtx::kSlotAudioInputLevelChange] = reinterpret_cast<qtx_slot>(&OnInput);
    table_[qtx::kSlotAudioOutputLevelChange] = reinterpret_cast<qtx_slot>(&OnOutput);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.clear();
  }
  // The queue is a singleton that outlives the fixture, so it is detached before table_ is
  // destroyed.
  void TearDown() override { qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }

  // Returns what arrived since the previous call and empties the store. Poll has to finish before
  // the lock is taken: the callbacks lock the same non-recursive mutex, and one run from inside
  // Poll would deadlock.
  static std::vector<LevelEvent> Events() {
    qtx::ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> lock(gEventsMutex);
    auto out = gEvents;
    gEvents.clear();
    return out;
  }
  // Ids 7 and 9 come back in the input and output events, so a mix-up of the two shows. The clock
  // lambda captures the fixture, so the control must not outlive it.
  AutoPtr<VolumeControl> Make(MixerEndpoint* in, MixerEndpoint* out) {
    AutoPtr<VolumeControl> vc(new VolumeControl(in, out, 7, 9, &qtx::MakeAudioOutputLevelChange));
    vc->SetClockForTest([this] { return now_; });
    return vc;
  }
  // now_ counts nanoseconds: 300 ms adds 300000000. Time stands still unless a test calls this.
  void Advance(int64_t ms) { now_ += ms * 1000000; }

  int64_t now_ = 1000000000;
  std::vector<qtx_slot> table_;
};

TEST_F(VolumeControlTest, WithoutEndpointsLevelsAreMiddleAndCarryToTheFirstDevice) {
  AutoPtr<VolumeControl> none = Make(nullptr, nullptr);
  EXPECT_DOUBLE_EQ(none->GetInputLevel(), 0.5);
  EXPECT_DOUBLE_EQ(none->GetOutputLevel(), 0.5);
  none->SetInputLevel(0.8);
  none->SetOutputLevel(0.3);
  EXPECT_DOUBLE_EQ(none->GetInputLevel(), 0.8);
  EXPECT_DOUBLE_EQ(none->GetOutputLevel(), 0.3);

  AutoPtr<MixerEndpoint> in(new MixerEndpoint), out(new MixerEndpoint);
  // The carried levels must reach the devices in the constructor itself, since no ProcessLow runs
  // before the checks: the input goes from its initial 0.5 to 0.8.
  AutoPtr<VolumeControl> copy(new VolumeControl(*none, in.get(), out.get()));
  EXPECT_DOUBLE_EQ(in->input.load(), 0.8);
  EXPECT_DOUBLE_EQ(out->output.load(), 0.3);
  int64_t agc = -1;
  ASSERT_TRUE(copy->TryGetAgcLevel(agc));
  EXPECT_EQ(agc, 204);  // 0.8 x 255 = 204
}

TEST_F(VolumeControlTest, OutsideChangesAreReportedOnlyAboveTheThreshold) {
  AutoPtr<MixerEndpoint> in(new MixerEndpoint), out(new MixerEndpoint);
  AutoPtr<VolumeControl> vc = Make(in.get(), out.get());
  // First poll: nothing was reported yet, so both known levels are.
  Advance(300);
  vc->ProcessLow();
  auto first = Events();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].slot, qtx::kSlotAudioInputLevelChange);
  EXPECT_EQ(first[0].id, 7);
  EXPECT_DOUBLE_EQ(first[0].level, 0.5);
  EXPECT_EQ(first[1].slot, qtx::kSlotAudioOutputLevelChange);
  EXPECT_EQ(first[1].id, 9);

  struct Case {
    double input;
    size_t events;
  };
  // Each row is measured against the last reported level.
  const Case cases[] = {{0.55, 0}, {0.45, 0}, {0.56, 1}, {0.56, 0}, {0.61, 0}, {0.62, 1}};
  // Starting from the reported 0.5, 0.55 and 0.45 are 0.05 away and stay silent, while 0.56 is
  // reported and becomes the new base. 0.61 is again 0.05 away; 0.62 is 0.06 away and is reported.
  // The last row would fail if the base followed every polled value, as 0.62 is just 0.01 from
  // 0.61.
  for (const Case& c : cases) {
    in->input = c.input;
    Advance(100);
    vc->ProcessLow();  // before the poll interval: nothing
    EXPECT_TRUE(Events().empty()) << c.input;
    Advance(200);
    vc->ProcessLow();
    auto ev = Events();
    EXPECT_EQ(ev.size(), c.events) << "input " << c.input;
    if (c.events == 1) {
      EXPECT_DOUBLE_EQ(ev[0].level, c.input);
    }
  }
}

TEST_F(VolumeControlTest, UserLevelsAreNotReportedBackAndAreClamped) {
  AutoPtr<MixerEndpoint> in(new MixerEndpoint), out(new MixerEndpoint);
  AutoPtr<VolumeControl> vc = Make(in.get(), out.get());
  Advance(300);
  vc->ProcessLow();
  // Drops the two first-poll reports, so that the emptiness check below concerns the user's levels
  // alone.
  Events();
  vc->SetInputLevel(0.9);
  vc->SetOutputLevel(0.1);
  Advance(300);
  vc->ProcessLow();
  // The input moved by 0.4, far above the threshold, so silence shows that a level set through the
  // control counts as already known.
  EXPECT_TRUE(Events().empty());
  EXPECT_DOUBLE_EQ(in->input.load(), 0.9);
  EXPECT_DOUBLE_EQ(out->output.load(), 0.1);

  // Comparisons with NaN are false, so a range clamp built on them cannot be relied on to catch
  // it; it needs its own refusal, unlike 7.0 and -3.0, which are pulled to the nearest limit.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vc->SetInputLevel(nan);  // refused, the device keeps its level
  EXPECT_DOUBLE_EQ(in->input.load(), 0.9);
  vc->SetInputLevel(7.0);
  EXPECT_DOUBLE_EQ(in->input.load(), 1.0);
  vc->SetOutputLevel(-3.0);
  EXPECT_DOUBLE_EQ(out->output.load(), 0.0);
}

TEST_F(VolumeControlTest, GainRequestsSetTheDeviceAndAreReported) {
  AutoPtr<MixerEndpoint> in(new MixerEndpoint);
  AutoPtr<VolumeControl> vc = Make(in.get(), nullptr);
  struct Case {
    int64_t request;
    double device;
  };
  // Requests use the 0 to 255 scale: 300 is limited to 255 and gives 1.0, -5 gives 0.0, and 51 /
  // 255 is 0.2. The clock is never advanced here, so applying a request must not depend on a new
  // poll interval.
  const Case cases[] = {{300, 1.0}, {-5, 0.0}, {51, 0.2}, {51, 0.2}};
  int sets = in->inputSets.load();
  for (const Case& c : cases) {
    vc->RequestInputLevel(c.request);
    vc->ProcessLow();
    EXPECT_DOUBLE_EQ(in->input.load(), c.device) << c.request;
    // A repeated request is still applied: each has its own sequence value.
    EXPECT_EQ(in->inputSets.load(), ++sets) << c.request;
    auto ev = Events();
    // Unlike a user's level, a gain request is reported, even in the last row where the device
    // already stands at 0.2.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_DOUBLE_EQ(ev[0].level, c.device);
  }
  vc->ProcessLow();  // no new request: nothing applied
  EXPECT_EQ(in->inputSets.load(), sets);
}

TEST_F(VolumeControlTest, TheGraphsOwnPassAppliesGainRequests) {
  AutoPtr<MixerEndpoint> in(new MixerEndpoint);
  AutoPtr<VolumeControl> vc(new VolumeControl(in.get(), nullptr, -1, -1, &qtx::MakeAudioOutputLevelChange));
  AutoPtr<Graph> graph(new Graph("vc-graph"));
  ASSERT_EQ(graph->Start(), kOk);
  ASSERT_EQ(graph->RegisterThread(vc.get()), kOk);
  // 102 / 255 is 0.4. The wait loop compares exactly, so the conversion has to yield the same
  // double as the literal, which a correctly rounded division does.
  vc->RequestInputLevel(102);
  // Five seconds is only the limit for a failing run; the loop ends as soon as the level arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (in->input.load() != 0.4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_DOUBLE_EQ(in->input.load(), 0.4);
  graph->UnregisterThread(vc.get());
  graph->Stop();
}

TEST_F(VolumeControlTest, ACopyOntoNewEndpointsReportsTheCarriedLevelsAgain) {
  AutoPtr<MixerEndpoint> in(new MixerEndpoint), out(new MixerEndpoint);
  AutoPtr<VolumeControl> vc = Make(in.get(), out.get());
  vc->SetInputLevel(0.7);
  vc->SetOutputLevel(0.2);
  AutoPtr<MixerEndpoint> in2(new MixerEndpoint), out2(new MixerEndpoint);
  AutoPtr<VolumeControl> copy(new VolumeControl(*vc, in2.get(), out2.get()));
  EXPECT_DOUBLE_EQ(in2->input.load(), 0.7);
  EXPECT_DOUBLE_EQ(out2->output.load(), 0.2);
  // On the original both levels counted as known once set. The copy must not inherit that, or this
  // poll would yield no events.
  Advance(300);
  copy->ProcessLow();
  auto ev = Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_DOUBLE_EQ(ev[0].level, 0.7);
  EXPECT_DOUBLE_EQ(ev[1].level, 0.2);
}

TEST(VolumeControlScale, ConversionsClampBothWays) {
  struct Case {
    double level;
    int64_t agc;
  };
  // The product is truncated, not rounded: 0.5 x 255 = 127.5 gives 127 and 0.999 x 255 = 254.745
  // gives 254.
  const Case to[] = {{0.0, 0}, {0.5, 127}, {1.0, 255}, {2.0, 255}, {-1.0, 0}, {0.999, 254}};
  for (const Case& c : to) EXPECT_EQ(VolumeControl::ToAgcScale(c.level), c.agc) << c.level;
  EXPECT_DOUBLE_EQ(VolumeControl::FromAgcScale(-1), 0.0);
  EXPECT_DOUBLE_EQ(VolumeControl::FromAgcScale(0), 0.0);
  EXPECT_DOUBLE_EQ(VolumeControl::FromAgcScale(51), 0.2);
  EXPECT_DOUBLE_EQ(VolumeControl::FromAgcScale(255), 1.0);
  EXPECT_DOUBLE_EQ(VolumeControl::FromAgcScale(1000), 1.0);
}

// The capture thread reads the level while a control thread writes it: every successful read
// is one of the written values, never a torn mix.
TEST(VolumeControlConcurrency, AgcReadsSeeWholeValues) {
  AutoPtr<VolumeControl> vc(new VolumeControl(nullptr, nullptr, -1, -1, {}));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The two extremes map to 0 and 255, so a value in between exposes a mixed read.
    for (int i = 0; i < 20000; ++i) vc->SetInputLevel((i % 2) ? 1.0 : 0.0);
    stop = true;
  });
  int reads = 0;
  while (!stop.load()) {
    int64_t v = -1;
    if (vc->TryGetAgcLevel(v)) {
      ++reads;
      EXPECT_TRUE(v == 0 || v == 255) << v;
    }
    // Requests stay within 0 to 255 and only wait: ProcessLow runs after the join, so they cannot
    // add further values to what the reads above see.
    vc->RequestInputLevel(reads % 256);
  }
  writer.join();
  vc->ProcessLow();
}

}  // namespace
