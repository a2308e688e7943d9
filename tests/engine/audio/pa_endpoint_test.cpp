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
#include "engine/audio/audio_builder.h"
#include "engine/audio/audio_entries.h"
#include "engine/audio/audio_graph.h"
#include "engine/audio/pa_endpoint.h"
#include "engine/audio/latency_test.h"
#include "engine/audio/pa_manager.h"
#include "engine/core/api_types.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_lifecycle.h"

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

namespace {
// The first test selected the null capture and file playback devices by name.
bool TestDevicesSelected() {
  PaManager::DeviceState in, out;
  PaManager::GetInstance().GetInputDeviceState(in);
  PaManager::GetInstance().GetOutputDeviceState(out);
  return in.followDefault == 0 && out.followDefault == 0;
}
}  // namespace

TEST(PaEndpoint, ClocksAGraphFromTheDevicesAndPlaysIntoTheFile) {
  PaManager& m = PaManager::GetInstance();
  if (!TestDevicesSelected()) GTEST_SKIP() << "test devices not selected";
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
  EXPECT_TRUE(WaitUntil([&] { return captured->writes > 3; }));
  g->Stop();
  e->Unregister();
  EXPECT_EQ(m.OpenStreams(), 0);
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
std::atomic<int> g_statistics{0};
std::atomic<uint64_t> g_inputRuns{0};
void OnStatistics(uint64_t inRuns, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) {
  g_inputRuns = inRuns;
  ++g_statistics;
}
qtx::IEvent* LevelEvent(const int& id, const double& level) { return qtx::MakeAudioOutputLevelChange(id, level); }
}  // namespace

TEST(BuilderOnDevices, ProbesTheVolumeDiscoversFormatsAndFallsBackWhenNothingIsAccepted) {
  PaManager& m = PaManager::GetInstance();
  if (!TestDevicesSelected()) GTEST_SKIP() << "test devices not selected";
  CallbackTableScope table({{136, reinterpret_cast<qtx_slot>(&OnStatistics)}});
  auto& queue = qtx::ApplEventQueue::GetInstance();
  LogCapture log;

  // The first volume asked opens the devices once; the probe's endpoint reports.
  Builder b(&LevelEvent, false);
  EXPECT_LT(log.Find("Reading system volume"), 0) << "not by the construction";
  const double input = b.GetInputVolume();
  const int ready = log.Find("Reading system volume ready with result Ok");
  ASSERT_GE(ready, 0);
  // The devices offer 128 channels, more than a chain carries: the format found must be one
  // the endpoint really opens.
  const int opened = log.Find("PaOpen: Successfully opened INPUT device");
  EXPECT_GE(opened, 0);
  EXPECT_LT(opened, ready);
  queue.Poll();
  EXPECT_EQ(g_statistics.load(), 1);
  EXPECT_EQ(m.OpenStreams(), 0);
  EXPECT_DOUBLE_EQ(input, 0.5) << "plug-in devices have no mixer";

  // A rate wish is the only rate tried; the chain converts to the streams' rate.
  const Format k8(kPcm16, 8000, 1, 160);
  b.SetEngineHint(AudioEngine::kPortAudio);
  b.SetEndpointRateHint(16000);
  AutoPtr<ConstSource> src(new ConstSource(k8, 99));
  AutoPtr<CollectSink> sink(new CollectSink(k8));
  ASSERT_EQ(b.Register(src.get(), sink.get(), nullptr), 0);
  auto snap = b.GetSnapshot();
  EXPECT_EQ(snap.activeEngine, AudioEngine::kPortAudio);
  EXPECT_FALSE(snap.inputVirtual || snap.outputVirtual);
  EXPECT_TRUE(snap.inputResampler && snap.outputResampler);
  EXPECT_GE(log.Find("Input  dev= "), 0);
  EXPECT_GE(log.Find("Output dev= "), 0);
  EXPECT_GE(log.Find("@ 16000 Hz"), 0);
  for (int i = 0; i < 500 && sink->writes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(sink->writes.load(), 0);
  ASSERT_EQ(b.Unregister(src.get(), sink.get(), nullptr), 0);
  queue.Poll();
  EXPECT_EQ(g_statistics.load(), 2);
  EXPECT_GT(g_inputRuns.load(), 0u) << "the chain's endpoint counted its callbacks";

  // No rate the devices take: two passes with a device-manager reset after each, then the
  // virtual endpoint.
  const int resetsBefore = log.Count("Old input device  '");
  b.SetEndpointRateHint(1);
  ASSERT_EQ(b.Register(src.get(), sink.get(), nullptr), 0);
  EXPECT_GE(log.Find("Failed to discover valid PA formats; selecting VirtualEndpoint"), 0);
  EXPECT_EQ(b.GetSnapshot().activeEngine, AudioEngine::kVirtual);
  EXPECT_EQ(log.Count("Old input device  '") - resetsBefore, 2) << "the device manager re-initialised twice";
  ASSERT_EQ(b.Unregister(src.get(), sink.get(), nullptr), 0);
  EXPECT_EQ(m.GetState(), PaManager::Initialized);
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
  CallbackTableScope table({{96, reinterpret_cast<qtx_slot>(&OnLatency)}});
  g_latencyEvents = 0;  // the other latency test may have run first
  auto* refused = new qtx::LatencyTest();
  EXPECT_EQ(refused->Start(8000, 160, 99, false), -1);
  delete refused;
  auto* test = new qtx::LatencyTest();  // deletes itself when done
  PaManager& pa = PaManager::GetInstance();
  ASSERT_EQ(pa.OpenStreams(), 0);
  ASSERT_EQ(test->Start(8000, 160, 1500, false), 0);
  // While its two streams are open PortAudio is neither reset nor closed under them.
  WaitUntil([&] { return pa.OpenStreams() >= 2 || g_latencyEvents != 0; });
  ASSERT_EQ(pa.OpenStreams(), 2);
  EXPECT_EQ(pa.Reset(), -2);
  EXPECT_EQ(pa.Close(), -2);
  EXPECT_EQ(pa.GetState(), PaManager::Initialized);
  for (int i = 0; i < 800 && g_latencyEvents == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qtx::ApplEventQueue::GetInstance().Poll();
  }
  ASSERT_EQ(g_latencyEvents, 1);
  EXPECT_EQ(pa.OpenStreams(), 0);
  // The null devices have no clock of their own, so what they capture says nothing about a
  // delay; the test runs to its one result event.
  EXPECT_EQ(g_latencyResult, 0);
  EXPECT_GE(g_latency, 0);
  EXPECT_GE(g_peak, 0);
  EXPECT_LE(g_peak, 32768);
}

namespace {
// The engine's initialised flag for one scope, as the start-up entry sets it.
struct EngineStarted {
  explicit EngineStarted(bool on) {
    std::lock_guard<std::mutex> lock(qtx::EngineLifecycle::Get().Mutex());
    qtx::EngineLifecycle::Get().SetInitialized(on);
  }
  ~EngineStarted() {
    std::lock_guard<std::mutex> lock(qtx::EngineLifecycle::Get().Mutex());
    qtx::EngineLifecycle::Get().SetInitialized(false);
  }
};
}  // namespace

TEST(LatencyTest, EntryAnswersItsResultCodesAndAStartedTestReportsOnce) {
  CallbackTableScope table({{96, reinterpret_cast<qtx_slot>(&OnLatency)}});
  g_latencyEvents = 0;
  LogCapture log;
  {
    EngineStarted stopped(false);
    EXPECT_EQ(qtxStartLatencyTest(8000, 160, 1000, 0), -7);
    EXPECT_TRUE(log.Contains("StartLatencyTest: Not initialized!"));
  }
  EngineStarted started(true);
  struct Case {
    unsigned rate, frames, durationMs;
    int result;
  } refused[] = {{8000, 160, 99, -1}, {8000, 160, 0, -1}, {48000, 480, 99, -1}};
  for (const auto& c : refused)
    EXPECT_EQ(qtxStartLatencyTest(c.rate, c.frames, c.durationMs, 0), c.result) << c.durationMs;
  EXPECT_EQ(PaManager::GetInstance().OpenStreams(), 0) << "a refused test opens nothing";

  ASSERT_EQ(qtxStartLatencyTest(8000, 160, 300, 1), 0);
  for (int i = 0; i < 800 && g_latencyEvents == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    qtx::ApplEventQueue::GetInstance().Poll();
  }
  ASSERT_EQ(g_latencyEvents.load(), 1) << "one CLatencyResult for the started test only";
  EXPECT_EQ(g_latencyResult, 0);
  for (int i = 0; i < 500 && PaManager::GetInstance().OpenStreams() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(PaManager::GetInstance().OpenStreams(), 0);
}
