// PortAudio through its ALSA host API on devices made by the test: a null capture device and
// a file playback device (ALSA "null" and "file" plug-ins in a private configuration), the
// device manager's selection by name, and an endpoint clocking a graph from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "audio_test_util.h"
#include "engine/audio/audio_graph.h"
#include "engine/audio/pa_endpoint.h"
#include "engine/audio/latency_test.h"
#include "engine/audio/pa_manager.h"
#include "engine/core/api_types.h"
#include "engine/core/appl_event_queue.h"

using namespace audio_test;

namespace {
std::string Home() { return ::testing::TempDir() + "vorlan_alsa_home"; }
std::string Played() { return Home() + "/played.raw"; }

// Runs before PortAudio is first initialised: a private ALSA configuration with test devices.
const bool kAlsaReady = [] {
  ::mkdir(Home().c_str(), 0700);
  std::ofstream rc(Home() + "/.asoundrc");
  rc << "pcm.!default { type null }\n"
     << "pcm.vorlan_null { type null }\n"
     << "pcm.vorlan_file { type file slave.pcm \"null\" file \"" << Played() << "\" format \"raw\" }\n";
  rc.close();
  ::setenv("HOME", Home().c_str(), 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  return true;
}();

}  // namespace

TEST(PaManager, SelectsTestDevicesByName) {
  ASSERT_TRUE(kAlsaReady);
  PaManager& m = PaManager::GetInstance();
  ASSERT_EQ(m.GetState(), PaManager::Initialized);
  int nullIn = -1, fileOut = -1;
  struct Named {
    const char* name;
    int* index;
    bool output;
  } wanted[] = {{"vorlan_null", &nullIn, false}, {"vorlan_file", &fileOut, true}};
  for (auto& w : wanted) {
    for (int i = 0; i < m.GetCount() && *w.index < 0; ++i) {
      // Select each candidate and read its name back through an endpoint's description.
      const int r = w.output ? m.SetCurrentOutputDevice(i) : m.SetCurrentInputDevice(i);
      if (r != 0) continue;
      AutoPtr<PaEndpoint> e(new PaEndpoint(PaConfig(Format(), Format(), 0, 0), nullptr));
      const StreamInfo info = e->GetInfo();
      if ((w.output ? info.outputName : info.inputName) == w.name) *w.index = i;
    }
  }
  if (nullIn < 0 || fileOut < 0) GTEST_SKIP() << "ALSA test devices not listed by PortAudio";
  EXPECT_EQ(m.SetCurrentInputDevice(nullIn), 0);
  EXPECT_EQ(m.GetCurrentInputDevice(), nullIn);
  EXPECT_EQ(m.SetCurrentOutputDevice(fileOut), 0);
  EXPECT_EQ(m.GetOutputDevice(), fileOut);
  EXPECT_EQ(m.SetCurrentInputDevice(100000), -2);
  // Packed form: a negative index only changes the follow-default flag.
  EXPECT_EQ(m.SetInputDevice(-1), 0);
  PaManager::DeviceState st;
  m.GetInputDeviceState(st);
  EXPECT_EQ(st.followDefault, 1);
  EXPECT_EQ(m.SetInputDevice((static_cast<int64_t>(nullIn) << 32) | 0), 0);
  EXPECT_EQ(m.GetCurrentInputDevice(), nullIn);
  std::vector<int> rates;
  PaConfig::GetCandidateSampleRates(-1, rates);
  EXPECT_EQ(rates, (std::vector<int>{48000, 44100, 32000, 16000, 8000}));
  EXPECT_EQ(m.SetHostApi(5), -2);
}

TEST(PaEndpoint, ClocksAGraphFromTheDevicesAndPlaysIntoTheFile) {
  PaManager& m = PaManager::GetInstance();
  PaManager::DeviceState in, out;
  m.GetInputDeviceState(in);
  m.GetOutputDeviceState(out);
  if (in.followDefault != 0 || out.followDefault != 0) GTEST_SKIP() << "test devices not selected";
  std::remove(Played().c_str());
  const Format f(kPcm16, 8000, 1, 160);
  PaConfig cfg(f, f, 0, 0);
  EXPECT_EQ(PaEndpoint::IsSupported(cfg), 0);
  AutoPtr<Graph> g(new Graph());
  std::atomic<uint64_t> reported{0};
  AutoPtr<PaEndpoint> e(new PaEndpoint(cfg, [&](uint64_t inCalls, uint64_t, uint64_t, uint64_t outCalls, uint64_t,
                                                uint64_t) { reported = inCalls + outCalls; }));
  e->Register(g.get());
  AutoPtr<CollectSink> captured(new CollectSink(f));
  AutoPtr<ConstSource> tone(new ConstSource(f, 1234));
  AutoPtr<Sink> s(captured.get());
  e->SwapSink(s);
  AutoPtr<Source> src(tone.get());
  e->SwapSource(src);
  ASSERT_EQ(g->Start(), 0);
  EXPECT_EQ(m.Reset(), -2);  // streams are open: PortAudio is not pulled from under them
  // Plug-in devices have no mixer control: the neutral level, and setting it changes nothing.
  e->SetOutputVolume(0.9);
  EXPECT_DOUBLE_EQ(e->GetOutputVolume(), 0.5);
  EXPECT_DOUBLE_EQ(e->GetInputVolume(), 0.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  g->Stop();
  e->Unregister();
  EXPECT_EQ(m.OpenStreams(), 0);
  EXPECT_GT(captured->writes, 3);
  AutoPtr<EndpointConfig> plain(new EndpointConfig(f, f));
  EXPECT_EQ(e->Reconfigure(plain), -2);
  e.reset();
  EXPECT_GT(reported.load(), 3u);
  FILE* fp = std::fopen(Played().c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  int16_t sample = 0;
  int found = 0;
  while (std::fread(&sample, 2, 1, fp) == 1) found += sample == 1234 ? 1 : 0;
  std::fclose(fp);
  EXPECT_GT(found, 160);
  EXPECT_EQ(m.Reset(), 0);
}

namespace {
std::atomic<int> g_latencyEvents{0};
int g_latencyResult = 99, g_latency = -1, g_peak = -1;
void OnLatency(int32_t result, int32_t, int32_t latency, int32_t peak) {
  g_latencyResult = result;
  g_latency = latency;
  g_peak = peak;
  ++g_latencyEvents;
}
}  // namespace

TEST(LatencyTest, RunsToOneResultAndShortTestsAreRefused) {
  ASSERT_EQ(PaManager::GetInstance().GetState(), PaManager::Initialized);
  std::vector<qtx_slot> table(qtx::kCallbackTableSlots, nullptr);
  table[96] = reinterpret_cast<qtx_slot>(&OnLatency);
  qtx::ApplEventQueue::GetInstance().SetCallbackTable(table.data());
  auto* refused = new qtx::LatencyTest();
  EXPECT_EQ(refused->Start(8000, 160, 99, false), -1);
  delete refused;
  auto* test = new qtx::LatencyTest();  // deletes itself when done
  PaManager& pa = PaManager::GetInstance();
  ASSERT_EQ(pa.OpenStreams(), 0);
  ASSERT_EQ(test->Start(8000, 160, 1500, false), 0);
  // While its two streams are open PortAudio is neither reset nor closed under them.
  for (int i = 0; i < 300 && pa.OpenStreams() < 2 && g_latencyEvents == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(pa.OpenStreams(), 2);
  EXPECT_EQ(pa.Reset(), -2);
  EXPECT_EQ(pa.Close(), -2);
  EXPECT_EQ(pa.GetState(), PaManager::Initialized);
  for (int i = 0; i < 800 && g_latencyEvents == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qtx::ApplEventQueue::GetInstance().Poll();
  }
  qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  ASSERT_EQ(g_latencyEvents, 1);
  EXPECT_EQ(pa.OpenStreams(), 0);
  // The null devices have no clock of their own, so what they capture says nothing about a
  // delay; the test runs to its one result event.
  EXPECT_EQ(g_latencyResult, 0);
  EXPECT_GE(g_latency, 0);
  EXPECT_GE(g_peak, 0);
  EXPECT_LE(g_peak, 32768);
}
