// Tests of the audio manager on virtual endpoints: DTMF tones and their sounds, local sounds
// and their completion, playback into the calls, recordings (memory, stop, remove) and the
// DTMF sequencer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "audio_test_util.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/dtmf_command.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "utils/base/timer_queue.h"

namespace {

using namespace audio_test;
using qtx::audio::Manager;

double Power(const std::vector<int16_t>& s, size_t from, size_t to, double freq, int rate) {
  const double w = 2 * M_PI * freq / rate;
  const double k = 2 * std::cos(w);
  double a = 0, b = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  const double n = static_cast<double>(to - from);
  return (a * a + b * b - k * a * b) / (n * n);
}

std::mutex g_m;
std::vector<qtx_id> g_playbackFinished;
std::vector<qtx_id> g_recordingFinished;
void OnPlayback(qtx_id id) {
  std::lock_guard<std::mutex> l(g_m);
  g_playbackFinished.push_back(id);
}
void OnRecording(qtx_id id) {
  std::lock_guard<std::mutex> l(g_m);
  g_recordingFinished.push_back(id);
}
void OnLevel(int32_t, double) {}
void OnLevels(qtx_id, double, double) {}
void OnOpenError(const void*, int) {}
void OnLoad(qtx_id, int, int) {}

const Format k8(kPcm16, 8000, 1, 160);

template <typename F>
bool WaitFor(F f, int ms = 20000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every slot answers (the builders' device probes may report endpoint statistics).
    table_.assign(qtx::kCallbackTableSlots, qtx::DefaultCallback());
    table_[qtx::kSlotRecordingFinished] = reinterpret_cast<qtx_slot>(&OnRecording);
    table_[qtx::kSlotPlaybackFinished] = reinterpret_cast<qtx_slot>(&OnPlayback);
    table_[qtx::kSlotCallAudioLevels] = reinterpret_cast<qtx_slot>(&OnLevels);
    table_[qtx::kSlotAudioInputLevelChange] = reinterpret_cast<qtx_slot>(&OnLevel);
    table_[qtx::kSlotAudioOutputLevelChange] = reinterpret_cast<qtx_slot>(&OnLevel);
    table_[qtx::kSlotAudioRingLevelChange] = reinterpret_cast<qtx_slot>(&OnLevel);
    table_[qtx::kSlotSoundLoadCompleted] = reinterpret_cast<qtx_slot>(&OnLoad);
    table_[qtx::kSlotAudioDeviceOpenError] = reinterpret_cast<qtx_slot>(&OnOpenError);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    std::lock_guard<std::mutex> l(g_m);
    g_playbackFinished.clear();
    g_recordingFinished.clear();
    manager.MainBuilder().SetEngineHint(qtx::audio::AudioEngine::kVirtual);
    manager.RingBuilder().SetEngineHint(qtx::audio::AudioEngine::kVirtual);
  }
  void TearDown() override { qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }
  static size_t Count(const std::vector<qtx_id>& v, qtx_id id) {
    qtx::ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> l(g_m);
    size_t n = 0;
    for (qtx_id x : v) n += x == id;
    return n;
  }
  std::vector<qtx_slot> table_;
  Manager manager;
};

TEST_F(ManagerTest, SixteenDtmfTonesOfThreeHundredMillisecondsComeFirst) {
  const auto ids = manager.DtmfSoundIds();
  ASSERT_EQ(ids.size(), 16u);
  EXPECT_EQ(manager.SoundCount(), 16u);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
  int rate, samples, ms, ch, repeat;
  uint64_t pause;
  ASSERT_EQ(manager.GetSoundFormat(ids[5], rate, samples, ms, ch, repeat, pause), 0);
  EXPECT_EQ(std::vector<int>({rate, samples, ms, ch, repeat}), std::vector<int>({8000, 2400, 300, 1, 0}));
  EXPECT_EQ(pause, 0u);
  uint64_t id = 0;
  ASSERT_EQ(manager.AddSound(nullptr, 800, 2, 8000, false, 0, id), 0);
  EXPECT_GT(id, ids.back());
  ASSERT_EQ(manager.GetSoundFormat(id, rate, samples, ms, ch, repeat, pause), 0);
  EXPECT_EQ(samples, 400);
  // Sizes that would misread the caller's memory are refused.
  for (auto [size, sample, freq] : {std::tuple{800, 1, 8000}, {800, 0, 8000}, {-2, 2, 8000}, {800, 2, 0}})
    EXPECT_EQ(manager.AddSound(nullptr, size, sample, freq, false, 0, id), -2) << size << " " << sample;
  EXPECT_EQ(manager.RemoveSound(id), 0);
  EXPECT_EQ(manager.RemoveSound(id), -2);
  AutoPtr<Command> none;
  EXPECT_EQ(manager.SendDTMF(16, 2, none), -1);
  EXPECT_EQ(manager.PlayDTMF(18, 0), -1);
  EXPECT_EQ(manager.PlayDTMF(3, 2), -2);
}

TEST_F(ManagerTest, LocalSoundEndsByItselfAndALateStopNeverHitsANewerPlaying) {
  uint64_t shortId = 0, loopId = 0;
  std::vector<int16_t> tone(800, 1000);
  ASSERT_EQ(manager.AddSound(tone.data(), 1600, 2, 8000, false, 0, shortId), 0);
  ASSERT_EQ(manager.AddSound(tone.data(), 1600, 2, 8000, true, 100, loopId), 0);
  EXPECT_EQ(manager.StartSound(shortId, 2), -2);
  EXPECT_EQ(manager.StopSound(shortId, 0), -2) << "not started";

  ASSERT_EQ(manager.StartSound(shortId, 0), 0);
  EXPECT_EQ(manager.MainBuilder().GetState(), Builder::Direct);
  // 100 ms of sound: its completion stops it and the last stream takes the chain down.
  EXPECT_TRUE(WaitFor([&] { return manager.MainBuilder().GetState() == Builder::Idle; }));
  EXPECT_EQ(manager.StopSound(shortId, 0), -2);

  // Restarting a playing sound drops the earlier source, whose completion asks for a stop:
  // that late stop must spare the newer playing, even where the newer source took the
  // dropped one's memory (the optimised build reuses it at once).
  LogCapture log;
  ASSERT_EQ(manager.StartSound(loopId, 1), 0);
  ASSERT_EQ(manager.StartSound(loopId, 1), 0);
  EXPECT_TRUE(WaitFor([&] { return log.Contains("spares playing"); })) << "the late stop ran";
  EXPECT_EQ(manager.StopSound(loopId, 1), 0) << "the newer playing survived";
  EXPECT_EQ(manager.RingBuilder().GetState(), Builder::Idle);
}

TEST_F(ManagerTest, FailedStartSoundLeavesNoStreamBehind) {
  uint64_t id = 0;
  ASSERT_EQ(manager.AddSound(nullptr, 1600, 2, 8000, true, 0, id), 0);
  manager.MainBuilder().SetEngineHint(
      static_cast<qtx::audio::AudioEngine>(7));  // no engine: the chain has no output to join
  EXPECT_EQ(manager.StartSound(id, 0), 0);
  EXPECT_EQ(manager.StopSound(id, 0), -2);
  EXPECT_EQ(manager.MainBuilder().GetSnapshot().streamCount, 0);
}

TEST_F(ManagerTest, DtmfToneReachesTheCallAndTheCompletionRunsOnce) {
  LogCapture log;
  AutoPtr<CollectSink> call(new CollectSink(k8));
  ASSERT_EQ(manager.GetStreamMixer()->Register(nullptr, call.get(), nullptr), 0);
  AutoPtr<CountingCommand> done(new CountingCommand(false));
  AutoPtr<Command> completion(done.get());
  ASSERT_EQ(manager.SendDTMF(5, 2, completion), 0);
  ASSERT_TRUE(WaitFor([&] { return done->finalised.load() > 0; }));
  const auto s = call->Samples();
  double best = 0;
  size_t at = 0;
  for (size_t i = 0; i + 800 < s.size(); i += 160) {
    const double p = Power(s, i, i + 800, 770, 8000);
    if (p > best) best = p, at = i;
  }
  EXPECT_GT(best, 1e5) << "770 Hz heard";
  EXPECT_GT(Power(s, at, at + 800, 1336, 8000), 1e5) << "1336 Hz heard";
  EXPECT_LT(Power(s, at, at + 800, 1000, 8000), best / 100);

  // After a shutdown drops every sound the tones are made again for the next run.
  manager.Shutdown();
  EXPECT_TRUE(log.Contains("ProbeSystemVolume: the chain holds the devices")) << "a call's chain keeps its devices";
  EXPECT_EQ(manager.SoundCount(), 0u);
  AutoPtr<CountingCommand> again(new CountingCommand(false));
  AutoPtr<Command> c2(again.get());
  EXPECT_EQ(manager.SendDTMF(1, 2, c2), 0);
  EXPECT_EQ(manager.SoundCount(), 16u);
  EXPECT_TRUE(WaitFor([&] { return again->finalised.load() > 0; }));
  EXPECT_EQ(manager.GetStreamMixer()->Unregister(nullptr, call.get(), nullptr), 0);
}

TEST_F(ManagerTest, PlaybackRefusedWithoutAChainStillReportsItsEnd) {
  uint64_t id = 0;
  ASSERT_EQ(manager.AddSound(nullptr, 1600, 2, 8000, false, 0, id), 0);
  EXPECT_EQ(manager.StartPlayback(id, 2, AutoPtr<Command>()), -2);
  EXPECT_EQ(Count(g_playbackFinished, id), 1u);
}

// Recording of a two-party exchange: the local party's voice is played into the main input,
// the remote party's arrives as the call's stream source; the recording takes the input.
TEST_F(ManagerTest, RecordingKeepsWhatWasRecordedAcrossStopAndReportsRemoval) {
  uint64_t rec = 0;
  EXPECT_EQ(manager.AddRecording(8000, 2, 8000, rec), -2);
  EXPECT_EQ(manager.AddRecording(8000, 1, 0, rec), -2);
  ASSERT_EQ(manager.AddRecording(8000, 1, 8000, rec), 0);
  AutoPtr<ToneSource> remote(new ToneSource(k8, 1000, 4000));
  ASSERT_EQ(manager.GetStreamMixer()->Register(remote.get(), nullptr, nullptr), 0);
  std::vector<int16_t> voice(8000);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 400 * i / 8000.0));
  uint64_t voiceId = 0;
  ASSERT_EQ(manager.AddSound(voice.data(), 16000, 2, 8000, true, 0, voiceId), 0);
  ASSERT_EQ(manager.StartRecording(rec), 0);
  ASSERT_EQ(manager.StartPlayback(voiceId, 2, AutoPtr<Command>()), 0);
  // 400 ms of the call recorded, however long a loaded machine takes to run them.
  ASSERT_TRUE(WaitFor([&] {
    const int16_t* d = nullptr;
    int n = 0;
    return manager.GetRecordingBuffer(rec, d, n) == 0 && n >= 3200;
  }, 20000));
  ASSERT_EQ(manager.StopRecording(rec), 0);
  ASSERT_TRUE(WaitFor([&] { return Count(g_recordingFinished, rec) == 1; }));
  const int16_t* data = nullptr;
  int count = 0;
  ASSERT_EQ(manager.GetRecordingBuffer(rec, data, count), 0);
  ASSERT_GT(count, 1600);
  std::vector<int16_t> got(data, data + count);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int later = 0;
  ASSERT_EQ(manager.GetRecordingBuffer(rec, data, later), 0);
  EXPECT_EQ(later, count) << "nothing arrives after the stop";
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data)) << "the recorded samples stay";
  EXPECT_GT(Power(got, count - 1600, count, 400, 8000), 1e5) << "local voice recorded";

  uint64_t sound = 0;
  ASSERT_EQ(manager.CreateSoundFromRecording(rec, sound), 0);
  int rate, samples, ms, ch, repeat;
  uint64_t pause;
  ASSERT_EQ(manager.GetSoundFormat(sound, rate, samples, ms, ch, repeat, pause), 0);
  EXPECT_EQ(samples, 8000);

  // A running recording that is removed is released and reports its end.
  uint64_t rec2 = 0;
  ASSERT_EQ(manager.AddRecording(8000, 1, 80000, rec2), 0);
  ASSERT_EQ(manager.StartRecording(rec2), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(manager.RemoveRecording(rec2), 0);
  EXPECT_TRUE(WaitFor([&] { return Count(g_recordingFinished, rec2) == 1; }));
  EXPECT_EQ(manager.StartRecording(rec2), -2);
  EXPECT_EQ(manager.StopPlayback(), 0);
  EXPECT_EQ(manager.RemoveRecording(rec), 0);
  EXPECT_EQ(manager.GetStreamMixer()->Unregister(remote.get(), nullptr, nullptr), 0);
}

TEST_F(ManagerTest, RestartRebuildsTheMainChainAndKeepsItsStreams) {
  LogCapture log;
  AutoPtr<CollectSink> call(new CollectSink(k8));
  ASSERT_EQ(manager.GetStreamMixer()->Register(nullptr, call.get(), nullptr), 0);
  uint64_t loop = 0;
  ASSERT_EQ(manager.AddSound(nullptr, 1600, 2, 8000, true, 0, loop), 0);
  ASSERT_EQ(manager.StartSound(loop, 1), 0);
  log.Clear();
  manager.Restart();
  EXPECT_TRUE(log.Contains("Reregistering streams"));
  EXPECT_EQ(manager.MainBuilder().GetState(), Builder::Direct);
  EXPECT_EQ(manager.MainBuilder().GetSnapshot().streamCount, 1);
  EXPECT_EQ(manager.RingBuilder().GetState(), Builder::Direct) << "the ring chain is left alone";
  const int before = call->writes.load();
  EXPECT_TRUE(WaitFor([&] { return call->writes.load() > before + 3; })) << "the stream is fed again";
  EXPECT_EQ(manager.StopSound(loop, 1), 0);
  EXPECT_EQ(manager.GetStreamMixer()->Unregister(nullptr, call.get(), nullptr), 0);
}

TEST_F(ManagerTest, VolumesAndSwitchesAreKeptPerBuilder) {
  EXPECT_DOUBLE_EQ(manager.GetInputVolume(), 0.5);
  manager.SetInputVolume(0.3);
  manager.SetRingVolume(0.8);
  EXPECT_DOUBLE_EQ(manager.GetInputVolume(), 0.3);
  EXPECT_DOUBLE_EQ(manager.GetRingVolume(), 0.8);
  EXPECT_DOUBLE_EQ(manager.GetOutputVolume(), 0.5);
  EXPECT_EQ(manager.SetDelta(2.0), 0);
  EXPECT_DOUBLE_EQ(manager.GetDelta(), 2.0);
  int gain = 0;
  manager.SetPlaybackGain(150);
  manager.GetPlaybackGain(gain);
  EXPECT_EQ(gain, 150);
  EXPECT_EQ(manager.SetCallRecordingNotifySound(12345678, 0), -2);
  EXPECT_EQ(manager.SetResampler(3), 0);
  EXPECT_EQ(manager.SetAudioDevice(7, {}), 0);
}

// The sequencer with a scripted sender: a digit that fails is reported and dropped.
struct Script : qtx::audio::DTMFCommandEvent {
  void OnDtmfCommandCompleted(int result) override {
    std::lock_guard<std::mutex> l(m);
    results.push_back(result);
  }
  int GetDtmfAutoplay() override { return 2; }
  std::mutex m;
  std::vector<int> results;
};
std::mutex g_sentMutex;
std::vector<uint32_t> g_sent;
std::set<uint32_t> g_failing;
int ScriptedSend(uint32_t digit, int, AutoPtr<Command>&) {
  std::lock_guard<std::mutex> l(g_sentMutex);
  g_sent.push_back(digit);
  return g_failing.count(digit) ? -2 : 0;
}
size_t SentCount() {
  std::lock_guard<std::mutex> l(g_sentMutex);
  return g_sent.size();
}

TEST(DtmfCommand, DigitsFollowEachOtherAndAFailedDigitBlocksNothing) {
  struct Case {
    std::vector<int32_t> digits;
    std::set<uint32_t> failing;
    std::vector<uint32_t> sent;
    std::vector<int> results;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {}, {1, 2, 3}, {0, 0, 0}},
      {{1, 2, 3}, {2}, {1, 2, 3}, {0, -2, 0}},
      {{4, 5}, {4}, {4, 5}, {0}},  // the first one fails at once: its caller gets the result
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> l(g_sentMutex);
      g_sent.clear();
    }
    g_failing = c.failing;
    Script script;
    AutoPtr<qtx::audio::DTMFCommand> cmd(new qtx::audio::DTMFCommand(&script, &ScriptedSend));
    for (int32_t d : c.digits) cmd->AddDigit(d);
    // Each tone's end is the command's Final on the audio control thread.
    for (int i = 0; i < 10 && cmd->Pending() > 0; ++i) {
      cmd->Final();
      WaitFor([&] { return SentCount() >= c.sent.size() || cmd->Pending() == 0; }, 200);
    }
    WaitFor([&] { return SentCount() >= c.sent.size(); }, 20000);
    {
      std::lock_guard<std::mutex> l(g_sentMutex);
      EXPECT_EQ(g_sent, c.sent);
    }
    {
      std::lock_guard<std::mutex> l(script.m);
      EXPECT_EQ(script.results, c.results);
    }
    EXPECT_EQ(cmd->Pending(), 0u);
  }
}


// The next digit is sent from the timer thread; the call may drop the command meanwhile.
// The send in progress must still find the command alive (it used to run on a freed one).
std::mutex g_blockMutex;
std::condition_variable g_blockCv;
bool g_blockEntered = false;
bool g_blockRelease = false;
int BlockingSecondSend(uint32_t digit, int, AutoPtr<Command>&) {
  if (digit != 2) return 0;
  std::unique_lock<std::mutex> l(g_blockMutex);
  g_blockEntered = true;
  g_blockCv.notify_all();
  g_blockCv.wait(l, [] { return g_blockRelease; });
  return -2;  // the command keeps no completion: the task's reference is the last one
}

TEST(DtmfCommand, DroppingTheCommandWhileItsNextDigitIsSentWaitsForTheSend) {
  Script script;
  AutoPtr<qtx::audio::DTMFCommand> cmd(new qtx::audio::DTMFCommand(&script, &BlockingSecondSend));
  ASSERT_EQ(cmd->AddDigit(1), 0);
  ASSERT_EQ(cmd->AddDigit(2), 0);
  cmd->DetachEvent();
  cmd->Final();  // digit 1 ended: digit 2 goes out from the timer thread
  {
    std::unique_lock<std::mutex> l(g_blockMutex);
    ASSERT_TRUE(g_blockCv.wait_for(l, std::chrono::seconds(20), [] { return g_blockEntered; }));
  }
  cmd.reset();  // the call's reference goes while the send runs
  {
    std::lock_guard<std::mutex> l(g_blockMutex);
    g_blockRelease = true;
  }
  g_blockCv.notify_all();
  // The command is freed by the task once the send returned; a later task proves it ran.
  std::promise<void> after;
  qtx::utils::TimerQueue::GetInstance().Schedule([&after] { after.set_value(); }, qtx::utils::kNoId, 0);
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
