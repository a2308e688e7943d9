// The conference driver: registration rows (rebuilds, rate changes, the last stream, refused
// and unknown streams, completions), the rows after Shutdown, frame sizes and buffer
// capacities; then who hears whom with three tones and a detector on every sink, under each
// mute. The tests drive OnTick themselves; no clock thread runs.
#include <gtest/gtest.h>

#include "conference_test_util.h"
#include "engine/audio/conference/conference_driver.h"

namespace {

using namespace conference_test;
using audio_test::ConstSource;
using audio_test::CountingCommand;
using audio_test::LogCapture;

const Format k8k(kPcm16, 8000, 1, 160);
const Format k16k(kPcm16, 16000, 1, 320);

void* Owner(uintptr_t v) { return reinterpret_cast<void*>(v); }

class Driver : public ::testing::Test {
 protected:
  Driver() {
    driver->SetManualClock(true);
  }
  ~Driver() override { driver->Shutdown(); }
  // Runs the commands the driver posted and finishes them, as the clock and graph would.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) driver->OnTick();
    if (AutoPtr<BaseAudioThread> t = driver->GetAudioThread()) t->ProcessLow();
  }

  LogCapture log;
  AutoPtr<Graph> graph{new Graph("test")};
  AutoPtr<ConferenceDriver> driver{new ConferenceDriver(graph.get(), SpeexResamplerFactory::Instance(), 20)};
};

TEST_F(Driver, ARegistrationWhileRunningRebuildsEverything) {
  AutoPtr<ConstSource> a(new ConstSource(k8k, 1));
  AutoPtr<ConstSource> b(new ConstSource(k8k, 2));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(1)), 0);
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Running);
  AutoPtr<ConferenceMixer> first = driver->GetMixer();
  AutoPtr<BaseAudioThread> firstThread = driver->GetAudioThread();
  log.Clear();
  ASSERT_EQ(driver->Register(b.get(), nullptr, Owner(2)), 0);
  EXPECT_NE(driver->GetMixer().get(), first.get());
  EXPECT_NE(driver->GetAudioThread().get(), firstThread.get());
  const int down = log.Find("Transition Running -> Stopped");
  ASSERT_GE(down, 0);
  EXPECT_GT(log.Find("Transition Stopped -> Running", down), down);
  EXPECT_FALSE(log.Contains("Max rate increased from  "));
  Tick();
  EXPECT_EQ(driver->GetMixer()->GetCount(), 2);
}

TEST_F(Driver, AFasterStreamRaisesTheRateAndLeavingKeepsIt) {
  AutoPtr<ConstSource> slow(new ConstSource(k8k, 1));
  AutoPtr<ConstSource> fast(new ConstSource(k16k, 1));
  ASSERT_EQ(driver->Register(slow.get(), nullptr, Owner(1)), 0);
  EXPECT_EQ(driver->GetFormat().sampleRate, 8000);
  EXPECT_EQ(driver->BufferCapacity(), 4096u);
  ASSERT_EQ(driver->Register(fast.get(), nullptr, Owner(2)), 0);
  EXPECT_TRUE(log.Contains("Max rate increased from  8000 Hz to 16000 Hz"));
  EXPECT_EQ(driver->GetFormat().sampleRate, 16000);
  EXPECT_EQ(driver->GetFormat().frameSamples, 320);
  ASSERT_EQ(driver->Unregister(fast.get(), nullptr, nullptr), 0);
  EXPECT_EQ(driver->GetFormat().sampleRate, 16000);
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Running);
}

TEST_F(Driver, TheLastStreamLeavingStopsTheDriverAndKeepsItsParticipants) {
  AutoPtr<TestLocalMixer> local(new TestLocalMixer());
  ASSERT_EQ(driver->AddLocalParticipant(local.get()), 0);
  EXPECT_EQ(local->registrations, 0);  // nothing to attach to while stopped
  ASSERT_EQ(driver->AddParticipant(Owner(7)), 0);
  AutoPtr<ConstSource> a(new ConstSource(k8k, 1));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(7)), 0);
  EXPECT_EQ(local->registrations, 1);
  ASSERT_EQ(driver->Unregister(a.get(), nullptr, nullptr), 0);
  EXPECT_TRUE(log.Contains("Removed last stream, resetting"));
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Stopped);
  EXPECT_EQ(local->unregistrations, 1);
  EXPECT_EQ(driver->GetParticipantCount(), 1);
  // The next registration builds again and re-attaches the local user.
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(7)), 0);
  EXPECT_EQ(local->registrations, 2);
}

TEST_F(Driver, RefusedAndUnknownStreams) {
  AutoPtr<ConstSource> a(new ConstSource(k8k, 1));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(1)), 0);
  EXPECT_EQ(driver->Register(a.get(), nullptr, Owner(2)), -2);
  EXPECT_TRUE(log.Contains("AddStream failed"));
  EXPECT_EQ(driver->GetStreamCount(), 1);
  AutoPtr<ConstSource> never(new ConstSource(k8k, 1));
  AutoPtr<CountingCommand> done(new CountingCommand());
  EXPECT_EQ(driver->Unregister(never.get(), nullptr, done.get()), -2);
  EXPECT_TRUE(log.Contains("Stream not found by source= "));
  Tick();
  EXPECT_EQ(done->executed + done->cancelled + done->finalised, 0);
}

TEST_F(Driver, CompletionsAlwaysRunOnce) {
  // Removed from a running mixer: the remove command runs it after the wrapper is out.
  AutoPtr<ConstSource> a(new ConstSource(k8k, 1));
  AutoPtr<ConstSource> b(new ConstSource(k8k, 1));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(1)), 0);
  ASSERT_EQ(driver->Register(b.get(), nullptr, Owner(2)), 0);
  Tick();
  AutoPtr<CountingCommand> removed(new CountingCommand());
  ASSERT_EQ(driver->Unregister(a.get(), nullptr, removed.get()), 0);
  Tick();
  EXPECT_EQ(removed->executed, 1);
  EXPECT_EQ(removed->finalised, 1);
  EXPECT_EQ(driver->GetMixer()->GetCount(), 1);

  // A stream the mixer never wrapped (no format could be agreed): no command to carry it.
  AutoPtr<ConstSource> unwrapped(new ConstSource(k16k, 1));
  unwrapped->noFormat = true;
  ASSERT_EQ(driver->Register(unwrapped.get(), nullptr, Owner(3)), 0);
  EXPECT_TRUE(log.Contains("ConferenceMixer failed to wrap the stream"));
  AutoPtr<CountingCommand> direct(new CountingCommand());
  ASSERT_EQ(driver->Unregister(unwrapped.get(), nullptr, direct.get()), 0);
  EXPECT_EQ(direct->executed, 1);
  EXPECT_EQ(direct->finalised, 1);
  EXPECT_EQ(direct->cancelled, 0);
}

TEST_F(Driver, ACompletionTheAudioThreadRefusesStillRunsOnce) {
  AutoPtr<ConstSource> a(new ConstSource(k8k, 1));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(1)), 0);
  Tick();
  // Without ticks the audio thread's queue fills up: each attach of a local user posts one.
  AutoPtr<TestLocalMixer> local(new TestLocalMixer());
  for (int i = 0; i < 1100 && !log.Contains("Failed to post add stream wrapper command"); ++i) {
    driver->AddLocalParticipant(local.get());
    driver->RemoveLocalParticipant(local.get());
  }
  ASSERT_TRUE(log.Contains("Failed to post add stream wrapper command"));
  AutoPtr<CountingCommand> done(new CountingCommand());
  ASSERT_EQ(driver->Unregister(a.get(), nullptr, done.get()), 0);
  EXPECT_EQ(done->executed, 1);
  EXPECT_EQ(done->finalised, 1);
  EXPECT_EQ(done->cancelled, 0);
}

TEST_F(Driver, UnregisterWhileStoppedRunsTheCompletionOnce) {
  // A stream whose format tells no rate leaves the build failing and the stream registered.
  AutoPtr<ConstSource> a(new ConstSource(k8k, 1));
  a->noFormat = true;
  EXPECT_EQ(driver->Register(a.get(), nullptr, Owner(1)), -2);
  EXPECT_TRUE(log.Contains("Build failed"));
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Stopped);
  AutoPtr<CountingCommand> done(new CountingCommand());
  ASSERT_EQ(driver->Unregister(a.get(), nullptr, done.get()), 0);
  EXPECT_EQ(done->executed, 1);
  EXPECT_EQ(done->finalised, 1);
  EXPECT_EQ(driver->GetStreamCount(), 0);
}

TEST_F(Driver, RowsAfterShutdown) {
  AutoPtr<TestLocalMixer> local(new TestLocalMixer());
  ASSERT_EQ(driver->AddLocalParticipant(local.get()), 0);
  ASSERT_EQ(driver->AddParticipant(Owner(5)), 0);
  AutoPtr<ConstSource> a(new ConstSource(k8k, 1));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(5)), 0);
  ASSERT_EQ(driver->Shutdown(), 0);
  EXPECT_EQ(driver->GetState(), ConferenceDriver::Destroyed);
  log.Clear();
  EXPECT_EQ(driver->Register(a.get(), nullptr, Owner(5)), -2);
  EXPECT_TRUE(log.Contains("Invalid state Destroyed"));
  EXPECT_EQ(driver->Unregister(a.get(), nullptr, nullptr), -2);
  EXPECT_TRUE(log.Contains("Stream not found by source= "));
  EXPECT_EQ(driver->Shutdown(), -2);
  EXPECT_TRUE(log.Contains("Already destroyed"));
  EXPECT_EQ(driver->AddLocalParticipant(local.get()), -2);
  EXPECT_EQ(driver->RemoveLocalParticipant(local.get()), -2);
  EXPECT_EQ(driver->AddParticipant(Owner(6)), -2);
  EXPECT_EQ(driver->RemoveParticipant(Owner(5)), -2);
  EXPECT_EQ(driver->MuteLocalParticipant(local.get(), true), -2);
  EXPECT_TRUE(log.Contains("MuteLocalParticipant: Not added!"));
  EXPECT_EQ(driver->MuteParticipant(Owner(5), true), 0);
}

TEST_F(Driver, FrameSamplesThreadControlsAndEndpoints) {
  EXPECT_EQ(driver->GetFrameSamples(8000), 160);  // 48 kHz before the first build
  AutoPtr<ThreadControl> control;
  EXPECT_EQ(driver->GetOutputThreadControl(control), -2);
  EXPECT_FALSE(control);
  AutoPtr<ConstSource> a(new ConstSource(k16k, 1));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(1)), 0);
  const struct {
    int rate;
    int samples;
  } rows[] = {{16000, 320}, {8000, 160}, {44100, 882}, {11025, 220}, {48000, 960}, {0, 0}};
  for (const auto& r : rows) EXPECT_EQ(driver->GetFrameSamples(r.rate), r.samples) << r.rate;
  EXPECT_EQ(driver->GetInputThreadControl(control), 0);
  EXPECT_TRUE(control);
  EXPECT_TRUE(driver->GetStreamControls().empty());
}

TEST_F(Driver, BufferCapacityAt48k) {
  AutoPtr<ConstSource> a(new ConstSource(Format(kPcm16, 48000, 1, 960), 1));
  ASSERT_EQ(driver->Register(a.get(), nullptr, Owner(1)), 0);
  EXPECT_EQ(driver->BufferCapacity(), 32768u);
}

TEST_F(Driver, ParticipantRecords) {
  EXPECT_EQ(driver->AddParticipant(Owner(1)), 0);
  EXPECT_EQ(driver->AddParticipant(Owner(1)), 0);
  EXPECT_EQ(driver->GetParticipantCount(), 1);
  EXPECT_EQ(driver->RemoveParticipant(Owner(9)), 0);
  log.Clear();
  EXPECT_EQ(driver->MuteParticipant(Owner(9), true), -2);
  EXPECT_TRUE(log.Contains("MuteParticipant this= "));
  AutoPtr<TestLocalMixer> local(new TestLocalMixer());
  ASSERT_EQ(driver->AddLocalParticipant(local.get()), 0);
  EXPECT_EQ(driver->AddLocalParticipant(local.get()), -2);
  EXPECT_TRUE(log.Contains("Already added"));
  // Stopped: no wrapper yet.
  EXPECT_EQ(driver->MuteLocalParticipant(local.get(), true), -2);
  EXPECT_EQ(driver->MuteRemoteParticipant(local.get(), true), -2);
  EXPECT_TRUE(log.Contains("MuteRemoteParticipant: Not added!"));
  EXPECT_EQ(driver->RemoveLocalParticipant(local.get()), 0);
  EXPECT_EQ(driver->RemoveLocalParticipant(local.get()), -2);
  EXPECT_TRUE(log.Contains("Not added"));
}

// ---- who hears whom ----

// Not 400, 800 and 1200 Hz: the mix is a magnitude-weighted mean, not a sum, so two of
// those tones make difference and sum tones right on the third.
constexpr double kLocalHz = 400;
constexpr double kCallAHz = 700;
constexpr double kCallBHz = 1150;
constexpr double kAmplitude = 8000;

class WhoHearsWhom : public Driver {
 protected:
  struct Remote {
    AutoPtr<ToneSource> source;
    AutoPtr<CollectSink> sink;
    void* owner;
  };

  void SetUp() override {
    ASSERT_EQ(driver->AddLocalParticipant(local.get()), 0);
    a = AddCall(kCallAHz, 1);
    b = AddCall(kCallBHz, 2);
  }
  Remote AddCall(double freq, uintptr_t id) {
    Remote r{AutoPtr<ToneSource>(new ToneSource(k8k, freq, kAmplitude)), AutoPtr<CollectSink>(new CollectSink(k8k)),
             Owner(id)};
    EXPECT_EQ(driver->AddParticipant(r.owner), 0);
    EXPECT_EQ(driver->Register(r.source.get(), r.sink.get(), r.owner), 0);
    return r;
  }
  void Reregister(Remote& r) {
    ASSERT_EQ(driver->Unregister(r.source.get(), r.sink.get(), nullptr), 0);
    ASSERT_EQ(driver->Register(r.source.get(), r.sink.get(), r.owner), 0);
  }
  // Plays `frames` frames: the local voice into the conference, one tick, the local ear.
  void Run(int frames = 150) {
    local->heardSamples.clear();
    marks = {a.sink->Samples().size(), b.sink->Samples().size()};
    for (int i = 0; i < frames; ++i) {
      voice.Read(&voiceFrame);
      local->Device(&voiceFrame, &heardFrame);
      Tick();
    }
  }
  // Tone level at freq over what one listener received in the last Run, skipping the
  // jitter buffers' first half second.
  double Heard(int who, double freq) {
    if (who == 0) return ToneLevel(local->heardSamples, 4000, freq, 8000);
    const Remote& r = who == 1 ? a : b;
    return ToneLevel(r.sink->Samples(), marks[who - 1] + 4000, freq, 8000);
  }
  // Each row: local, A, B hears (local tone, A's tone, B's tone).
  void ExpectMatrix(const bool (&hears)[3][3]) {
    const double tones[3] = {kLocalHz, kCallAHz, kCallBHz};
    const char* names[3] = {"local", "A", "B"};
    for (int who = 0; who < 3; ++who) {
      for (int t = 0; t < 3; ++t) {
        const double level = Heard(who, tones[t]);
        if (hears[who][t]) {
          EXPECT_GT(level, kAmplitude * 0.2) << names[who] << " should hear " << tones[t] << " Hz";
        } else {
          EXPECT_LT(level, kAmplitude * 0.05) << names[who] << " should not hear " << tones[t] << " Hz";
        }
      }
    }
  }

  AutoPtr<TestLocalMixer> local{new TestLocalMixer()};
  ToneSource voice{k8k, kLocalHz, kAmplitude};
  AutoBuffer voiceFrame{k8k};
  AutoBuffer heardFrame{k8k};
  Remote a;
  Remote b;
  std::vector<size_t> marks{0, 0};
};

TEST_F(WhoHearsWhom, EveryoneHearsTheOthersButNotThemselves) {
  Run();
  ExpectMatrix({{false, true, true}, {true, false, true}, {true, true, false}});
}

TEST_F(WhoHearsWhom, AMutedCallIsHeardByNobody) {
  ASSERT_EQ(driver->MuteParticipant(a.owner, true), 0);
  Run();
  ExpectMatrix({{false, false, true}, {true, false, true}, {true, false, false}});
}

TEST_F(WhoHearsWhom, MutedLocalUserIsHeardByNobodyAlsoAfterAThirdCallJoins) {
  ASSERT_EQ(driver->MuteLocalParticipant(local.get(), true), 0);
  Run();
  ExpectMatrix({{false, true, true}, {false, false, true}, {false, true, false}});
  // Every registration rebuilds the conference; the local mute stays in force.
  Remote c = AddCall(1750, 3);
  Run();
  ExpectMatrix({{false, true, true}, {false, false, true}, {false, true, false}});
  EXPECT_LT(ToneLevel(c.sink->Samples(), 4000, kLocalHz, 8000), kAmplitude * 0.05);
}

TEST_F(WhoHearsWhom, DeafLocalUserHearsSilenceWhileBothCallsHearThem) {
  ASSERT_EQ(driver->MuteRemoteParticipant(local.get(), true), 0);
  Run();
  ExpectMatrix({{false, false, false}, {true, false, true}, {true, true, false}});
}

TEST_F(WhoHearsWhom, ARemoteMuteIsKeptWhenItsStreamRegistersAgain) {
  ASSERT_EQ(driver->MuteParticipant(a.owner, true), 0);
  Reregister(a);
  Run();
  ExpectMatrix({{false, false, true}, {true, false, true}, {true, false, false}});
  ASSERT_EQ(driver->MuteParticipant(a.owner, false), 0);
  Run();
  ExpectMatrix({{false, true, true}, {true, false, true}, {true, true, false}});
}

}  // namespace
