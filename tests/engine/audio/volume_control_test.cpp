// Volume control: defaults without devices, carrying levels onto new endpoints, outside
// changes reported past the threshold, and gain-control requests applied on the pass the
// graph runs.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "engine/audio/volume_control.h"
#include "engine/core/api_types.h"
#include "engine/core/appl_event_queue.h"

using namespace audio_test;

namespace {
class VolumeEndpoint : public BaseEndpoint {
 public:
  VolumeEndpoint() : BaseEndpoint("Vol") {}
  int Reconfigure(AutoPtr<EndpointConfig>) override { return -2; }
  StreamInfo GetInfo() override { return {}; }
  bool HasInputVolume() override { return true; }
  double GetInputVolume() override { return in; }
  void SetInputVolume(double v) override { in = v; }
  double GetOutputVolume() override { return out; }
  void SetOutputVolume(double v) override { out = v; }
  double in = 0.5, out = 0.5;

 protected:
  int InternalStart() override { return 0; }
  int InternalStop() override { return 0; }
};

std::vector<std::pair<int, double>> g_events;
void OnInput(int32_t, double v) { g_events.emplace_back(65, v); }
void OnOutput(int32_t, double v) { g_events.emplace_back(66, v); }

class VolumeEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.assign(qtx::kCallbackTableSlots, nullptr);
    table_[qtx::kSlotAudioInputLevelChange] = reinterpret_cast<qtx_slot>(&OnInput);
    table_[qtx::kSlotAudioOutputLevelChange] = reinterpret_cast<qtx_slot>(&OnOutput);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    g_events.clear();
  }
  void TearDown() override { qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }
  static void Poll() { qtx::ApplEventQueue::GetInstance().Poll(); }
  std::vector<qtx_slot> table_;
};

VolumeControl::EventFactory OutputFactory() {
  return [](const int& id, const double& level) { return qtx::MakeAudioOutputLevelChange(id, level); };
}
}  // namespace

TEST_F(VolumeEvents, WithoutDevicesLevelsAreKeptForTheNextBuild) {
  AutoPtr<VolumeControl> none(new VolumeControl(nullptr, nullptr, -1, -1, OutputFactory()));
  EXPECT_EQ(none->GetInputLevel(), 0.5);
  EXPECT_EQ(none->GetOutputLevel(), 0.5);
  none->SetInputLevel(0.8);
  none->SetOutputLevel(7.0);  // out of range from the caller: clamped
  AutoPtr<VolumeEndpoint> in(new VolumeEndpoint()), out(new VolumeEndpoint());
  AutoPtr<VolumeControl> built(new VolumeControl(*none, in.get(), out.get()));
  EXPECT_DOUBLE_EQ(in->in, 0.8);
  EXPECT_DOUBLE_EQ(out->out, 1.0);
  int64_t agc = 0;
  ASSERT_TRUE(built->TryGetAgcLevel(agc));
  EXPECT_EQ(agc, 204);
  // Never reported on the new devices: the first poll reports the carried levels.
  built->SetPollInterval(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(310));
  built->ProcessLow();
  Poll();
  EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(VolumeEvents, OutsideChangesAndGainRequests) {
  AutoPtr<VolumeEndpoint> in(new VolumeEndpoint()), out(new VolumeEndpoint());
  AutoPtr<VolumeControl> v(new VolumeControl(in.get(), out.get(), -1, -1, OutputFactory()));
  v->SetInputLevel(0.5);
  v->SetOutputLevel(0.5);
  v->SetPollInterval(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(310));
  in->in = 0.53;  // below the threshold
  v->ProcessLow();
  Poll();
  EXPECT_TRUE(g_events.empty());
  out->out = 0.7;
  v->ProcessLow();
  Poll();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].first, 66);
  EXPECT_DOUBLE_EQ(g_events[0].second, 0.7);
  struct Case {
    int64_t request;
    double want;
  } cases[] = {{300, 1.0}, {-5, 0.0}, {51, 0.2}, {51, 0.2}};
  for (const auto& c : cases) {
    g_events.clear();
    v->RequestInputLevel(c.request);
    EXPECT_EQ(v->ProcessHigh(), 0);
    v->ProcessLow();  // the pass the graph runs applies it
    Poll();
    EXPECT_DOUBLE_EQ(in->in, c.want) << c.request;
    ASSERT_EQ(g_events.size(), 1u) << "each request is applied, also a repeated one";
    EXPECT_EQ(g_events[0].first, 65);
  }
  EXPECT_EQ(v->PostCommand(nullptr), -2);
}
