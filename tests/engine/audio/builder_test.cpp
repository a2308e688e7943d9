// Tests of the audio builder on virtual endpoints: settings and defaults, chain assembly,
// stream registration and rebuilds, restart checks, playback into the input and two parties
// hearing each other through two builders.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "audio_test_util.h"
#include "engine/audio/async_mixer.h"
#include "engine/audio/audio_builder.h"
#include "engine/audio/audio_manager_events.h"
#include "engine/audio/raw_dump.h"
#include "engine/audio/sink_tee.h"
#include "engine/audio/wav_file.h"
#include "engine/core/api_types.h"
#include "engine/core/appl_event_queue.h"

namespace {

using namespace audio_test;

// Passes the id and level straight to the level-change factory. Each Builder in these tests is
// given this function as its event maker.
qtx::IEvent* NoEvent(const int& id, const double& level) { return qtx::MakeAudioOutputLevelChange(id, level); }

// Goertzel filter: measures the power at a single frequency without a full transform. Dividing by
// the squared length makes recordings of different lengths comparable; a sine of amplitude 3000 at
// freq gives about 3000 * 3000 / 4 = 2,250,000. The first `from` samples are skipped to leave out
// start-up, and s must be longer than that, since equal lengths would give 0 / 0.
double Power(const std::vector<int16_t>& s, size_t from, double freq, int rate) {
  const double w = 2 * M_PI * freq / rate;
  const double k = 2 * std::cos(w);
  double a = 0, b = 0;
  for (size_t i = from; i < s.size(); ++i) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  const double n = static_cast<double>(s.size() - from);
  return (a * a + b * b - k * a * b) / (n * n);
}

// Both formats describe 20 ms frames: 160 / 8000 and 320 / 16000.
const Format k8(kPcm16, 8000, 1, 160);
const Format k16(kPcm16, 16000, 1, 320);

class BuilderTest : public ::testing::Test {
 protected:
  // The virtual engine is chosen before any stream is registered, so the graph that the first
  // registration builds has virtual endpoints at both ends.
  BuilderTest() : builder(&NoEvent, false) { builder.SetEngineHint(AudioEngine::kVirtual); }
  Builder builder;
};

TEST_F(BuilderTest, NewBuilderIsIdleWithDefaultsAndFrameSamplesFollowTheFrameLength) {
  const auto s = builder.GetSnapshot();
  EXPECT_EQ(s.state, Builder::Idle);
  EXPECT_TRUE(s.processInput.Matches(k8));
  EXPECT_EQ(builder.GetPlaybackGain(), 100);
  // Frame samples are the rate times 20 ms, also for rates that are no multiple of 8000: 44100 *
  // 0.02 = 882.
  for (auto [rate, samples] : {std::pair{8000, 160}, {16000, 320}, {48000, 960}, {44100, 882}})
    EXPECT_EQ(builder.GetStreamMixer()->GetFrameSamples(rate), samples) << rate;
  AutoPtr<Command> cmd(new CountingCommand());
  // An idle builder has no audio threads to post to, so it refuses the command instead of running
  // it on the spot or keeping it for later.
  EXPECT_EQ(builder.PostInputCommand(cmd.get()), -2);
  EXPECT_EQ(builder.PostOutputCommand(cmd.get()), -2);
  EXPECT_TRUE(builder.GetStreamMixer()->GetStreamControls().empty()) << "no graph yet";
}

TEST_F(BuilderTest, FirstStreamBuildsHigherRateRebuildsLastStreamTearsDown) {
  LogCapture log;
  AutoPtr<ToneSource> src8(new ToneSource(k8, 400, 3000));
  AutoPtr<CollectSink> sink8(new CollectSink(k8));
  // The first registration takes the builder from Idle to Direct and sets the processing rate from
  // the stream, here 8000 Hz.
  ASSERT_EQ(builder.Register(src8.get(), sink8.get(), nullptr), 0);
  auto s = builder.GetSnapshot();
  EXPECT_EQ(s.state, Builder::Direct);
  EXPECT_EQ(s.activeEngine, AudioEngine::kVirtual);
  EXPECT_TRUE(s.inputVirtual && s.outputVirtual);
  EXPECT_EQ(s.processInput.sampleRate, 8000);
  EXPECT_TRUE(log.Contains("Voice Processing: AEC Supported= 0, Voice Processing= 0"));

  EXPECT_EQ(builder.Register(src8.get(), nullptr, nullptr), -2) << "same source twice";
  EXPECT_TRUE(log.Contains("InternalRegister: AddStream failed"));
  EXPECT_EQ(builder.Register(nullptr, nullptr, nullptr), -2);

  AutoPtr<ToneSource> src16(new ToneSource(k16, 1000, 3000));
  // A stream with a higher rate than the chain forces a rebuild, and the streams already
  // registered have to be carried over into the new graph.
  ASSERT_EQ(builder.Register(src16.get(), nullptr, nullptr), 0);
  EXPECT_TRUE(log.Contains("InternalRegister: Max output rate increased from 8000 Hz to 16000 Hz"));
  s = builder.GetSnapshot();
  EXPECT_EQ(s.processInput.sampleRate, 16000);
  EXPECT_EQ(s.processOutput.sampleRate, 16000);
  EXPECT_EQ(s.streamCount, 2);
  // The counter is sampled after the rebuild, so only reads made by the new graph can raise it.
  const int reads8 = src8->reads.load();
  EXPECT_TRUE(WaitUntil([&] { return src8->reads.load() > reads8; })) << "re-registered after the rebuild";
  EXPECT_TRUE(WaitUntil([&] { return src16->reads.load() > 0; }));
  EXPECT_TRUE(WaitUntil([&] { return sink8->writes.load() > 0; }));

  ASSERT_EQ(builder.Unregister(src16.get(), nullptr, nullptr), 0);
  EXPECT_TRUE(log.Contains("InternalUnregister: Max output rate decreased from 16000 Hz to 8000 Hz"));
  EXPECT_EQ(builder.GetSnapshot().processInput.sampleRate, 16000) << "no rebuild on the way down";

  // Same format as src8 but never registered: streams are matched by object, not by format.
  AutoPtr<ToneSource> stranger(new ToneSource(k8, 400, 3000));
  EXPECT_EQ(builder.Unregister(stranger.get(), nullptr, nullptr), -2);
  EXPECT_TRUE(log.Contains(") not found!"));

  ASSERT_EQ(builder.Unregister(src8.get(), sink8.get(), nullptr), 0);
  EXPECT_EQ(builder.GetSnapshot().state, Builder::Idle);
  // With no streams left a restart counts as success, but it builds nothing and the state stays
  // Idle.
  EXPECT_EQ(builder.Restart(), 0);
  EXPECT_TRUE(log.Contains("No streams to add"));
  EXPECT_EQ(builder.GetSnapshot().state, Builder::Idle);
}

// A counted reference to the builder's stream-mixer face outlives the builder (a stream's
// registration job on the timer queue, or a detach completion let go as the process ends):
// once the builder has gone it answers failure instead of reaching it.
TEST(BuilderLifetime, TheStreamMixerFaceOutlivesItsBuilder) {
  // Held by pointer so that the builder can be destroyed while the test still owns the face.
  auto builder = std::make_unique<Builder>(&NoEvent, false);
  builder->SetEngineHint(AudioEngine::kVirtual);
  AutoPtr<StreamMixer> face(builder->GetStreamMixer());
  AutoPtr<ToneSource> source(new ToneSource(k8, 400, 3000));
  ASSERT_EQ(face->Register(source.get(), nullptr, nullptr), 0);
  // Another thread ends the builder while the source is still registered.
  std::thread ending([&] { builder.reset(); });
  // The join makes sure that destruction is complete before the face is used again; without it the
  // calls below would race with the destructor.
  ending.join();
  EXPECT_EQ(face->Register(source.get(), nullptr, nullptr), -2);
  EXPECT_EQ(face->Unregister(source.get(), nullptr, nullptr), -2);
  AutoPtr<ThreadControl> control;
  EXPECT_EQ(face->GetOutputThreadControl(control), -2);
  EXPECT_EQ(face->GetInputThreadControl(control), -2);
  EXPECT_TRUE(face->GetStreamControls().empty());
  // The frame length needs no live builder, so this call still gives 8000 * 0.02 = 160 while the
  // others fail.
  EXPECT_EQ(face->GetFrameSamples(8000), 160);
}

TEST_F(BuilderTest, MuteFlagsReachTheBuiltOverlaysAndTheRunningChain) {
  LogCapture log;
  // With no chain built yet the flag is only stored: the change is logged, but no overlay is
  // touched. The registration below then builds the input overlay already muted and leaves the
  // output overlay in bypass.
  builder.SetInputMute(true);
  EXPECT_TRUE(log.Contains("SetInputMute 0 -> 1"));
  EXPECT_FALSE(log.Contains("muting input"));
  AutoPtr<ToneSource> src(new ToneSource(k8, 400, 3000));
  ASSERT_EQ(builder.Register(src.get(), nullptr, nullptr), 0);
  EXPECT_EQ(builder.GetSnapshot().inputOverlayMode, OverlayFilter::Mute);
  EXPECT_EQ(builder.GetSnapshot().outputOverlayMode, OverlayFilter::Bypass);

  // Now that a chain runs, the same setter changes its overlay at once, with no rebuild needed.
  builder.SetInputMute(false);
  EXPECT_TRUE(log.Contains("Unmuting input"));
  EXPECT_EQ(builder.GetSnapshot().inputOverlayMode, OverlayFilter::Bypass);
  builder.SetOutputMute(true);
  EXPECT_EQ(builder.GetSnapshot().outputOverlayMode, OverlayFilter::Mute);
  builder.SetOutputMute(false);
  EXPECT_EQ(builder.Unregister(src.get(), nullptr, nullptr), 0);
}

TEST_F(BuilderTest, ExtraFlagsRoundTripAndRestartChecksRebuildOnlyOnChange) {
  LogCapture log;
  builder.SetExtraFlags(4);
  builder.ClearExtraFlags(4);
  EXPECT_TRUE(log.Contains("SetExtraFlags, old= 0, new= 4"));
  EXPECT_TRUE(log.Contains("SetExtraFlags, old= 4, new= 0"));

  for (AudioEngine hint : {AudioEngine::kVirtual, AudioEngine::kAutomatic}) {
    SCOPED_TRACE(AudioEngineName(hint));
    Builder b(&NoEvent, false);
    b.SetEngineHint(hint);  // automatic: no external endpoint, no devices -> virtual engine
    AutoPtr<ToneSource> src(new ToneSource(k8, 400, 3000));
    ASSERT_EQ(b.Register(src.get(), nullptr, nullptr), 0);
    // Registration writes its own messages, so the log is emptied to let the next checks see only
    // what RestartIfChanged does.
    log.Clear();
    b.RestartIfChanged();
    EXPECT_FALSE(log.Contains("InternalRestart")) << "nothing changed";
    // A changed flag does not rebuild by itself; the next RestartIfChanged notices the difference.
    // That rebuild takes the new value as its baseline, so the call after it finds nothing to do.
    b.SetExtraFlags(1);
    b.RestartIfChanged();
    EXPECT_TRUE(log.Contains("InternalRestart"));
    EXPECT_EQ(b.GetSnapshot().state, Builder::Direct);
    log.Clear();
    b.RestartIfChanged();
    EXPECT_FALSE(log.Contains("InternalRestart"));
    EXPECT_EQ(b.Unregister(src.get(), nullptr, nullptr), 0);
  }
}

TEST_F(BuilderTest, SimulatedDriftOnlyInsideItsRange) {
  // The negative hint carries the drift ratio in thousandths: -1001 means 1.001. -1000 would be a
  // ratio of exactly 1 and enables nothing, -800 is still accepted, and -799 and -1201 lie outside
  // the range.
  for (auto [hint, drift] : {std::pair{-1001, true}, {-1000, false}, {-799, false}, {-1201, false}, {-800, true}}) {
    SCOPED_TRACE(hint);
    LogCapture log;
    Builder b(&NoEvent, false);
    b.SetEngineHint(AudioEngine::kVirtual);
    b.SetEndpointRateHint(hint);
    AutoPtr<ToneSource> src(new ToneSource(k8, 400, 3000));
    ASSERT_EQ(b.Register(src.get(), nullptr, nullptr), 0);
    EXPECT_EQ(log.Contains("Enabling simulated drift of "), drift);
    if (hint == -1001) {
      EXPECT_TRUE(log.Contains("Enabling simulated drift of 1.001"));
    }
    EXPECT_EQ(b.Unregister(src.get(), nullptr, nullptr), 0);
  }
}

TEST_F(BuilderTest, PlaybackOnAnIdleBuilderIsRefusedAndLevelsAreTrackedWhenAsked) {
  LogCapture log;
  AutoPtr<ToneSource> tone(new ToneSource(k8, 400, 3000));
  EXPECT_EQ(builder.StartPlayback(nullptr), -2);
  EXPECT_EQ(builder.StartPlayback(tone.get()), -2);
  EXPECT_EQ(builder.StopPlayback(), -2);
  EXPECT_EQ(builder.PausePlayback(true), -2);
  EXPECT_TRUE(log.Contains("Not started"));

  // The request is remembered until a graph exists. The tracker appears once the registration
  // below builds one, and a sink without a source is enough for that.
  builder.SetTrackLevels(true);
  builder.SetLevelThreshold(-30);  // no tracker yet: ignored
  AutoPtr<CollectSink> sink(new CollectSink(k8));
  ASSERT_EQ(builder.Register(nullptr, sink.get(), nullptr), 0);
  EXPECT_TRUE(builder.GetSnapshot().levelTracker);
  EXPECT_EQ(builder.Unregister(nullptr, sink.get(), nullptr), 0);
}

// A stream's source that also keeps what the chain pulled from it: what the party hears.
AutoPtr<SourceReflector> Heard(Source* from, Sink* tap) {
  AutoPtr<SourceReflector> r(new SourceReflector());
  AutoPtr<Source> s(from);
  r->SwapSource(s);
  AutoPtr<Sink> t(tap);
  r->SwapSink(t);
  return r;
}

TEST(BuilderTwoParties, PartiesOnTwoBuildersHearEachOthersPlayback) {
  // A runs at 8 kHz; B also serves a 16 kHz stream, so its chain runs at 16 kHz and its
  // 8 kHz call stream goes through the multirate tee and mixer.
  Builder a(&NoEvent, false);
  Builder b(&NoEvent, false);
  a.SetEngineHint(AudioEngine::kVirtual);
  b.SetEngineHint(AudioEngine::kVirtual);
  // A's chain writes into ab and B's stream reads from it; ba carries the other direction. Neither
  // builder knows of the other, the two queues are their only link.
  AutoPtr<FrameFifo> ab(new FrameFifo(k8));
  AutoPtr<FrameFifo> ba(new FrameFifo(k8));
  AutoPtr<CollectSink> heardA(new CollectSink(k8));
  AutoPtr<CollectSink> heardB(new CollectSink(k8));
  AutoPtr<Source> baOut(new FrameFifo::Out(ba.get()));
  AutoPtr<Source> abOut(new FrameFifo::Out(ab.get()));
  auto speakerA = Heard(baOut.get(), heardA.get());
  auto speakerB = Heard(abOut.get(), heardB.get());
  AutoPtr<CollectSink> wide(new CollectSink(k16));

  ASSERT_EQ(a.Register(speakerA.get(), ab.get(), &a), 0);
  // Registered ahead of the call stream, so B's chain already runs at 16 kHz when the 8 kHz stream
  // joins.
  ASSERT_EQ(b.Register(nullptr, wide.get(), &b), 0);
  ASSERT_EQ(b.Register(speakerB.get(), ba.get(), &b), 0);
  ASSERT_EQ(b.GetSnapshot().processInput.sampleRate, 16000);

  // Each party's voice is a tone played into its input chain (the microphone is silent).
  AutoPtr<ToneSource> voiceA(new ToneSource(k8, 400, 6000));
  AutoPtr<ToneSource> voiceB(new ToneSource(k16, 1000, 6000));
  ASSERT_EQ(a.StartPlayback(voiceA.get()), 0);
  ASSERT_EQ(b.StartPlayback(voiceB.get()), 0);
  // Waits for more than 0.8 s on each sink: 6400 samples at 8 kHz and 12800 at 16 kHz.
  ASSERT_TRUE(WaitUntil([&] { return heardA->Samples().size() > 6400u && heardB->Samples().size() > 6400u &&
                                     wide->Samples().size() > 12800u; }));
  const auto sa = heardA->Samples();
  const auto sb = heardB->Samples();
  // The first 800 samples, 100 ms, are left out as start-up. The other party's tone must then be
  // 100 times, or 20 dB, stronger than the listener's own, which also shows that a party does not
  // get its own voice back.
  EXPECT_GT(Power(sa, 800, 1000, 8000), 100 * Power(sa, 800, 400, 8000)) << "A hears B";
  EXPECT_GT(Power(sb, 800, 400, 8000), 100 * Power(sb, 800, 1000, 8000)) << "B hears A";
  EXPECT_GT(Power(wide->Samples(), 1600, 1000, 16000), 1.0) << "B's 16 kHz stream gets B's voice";

  // Pause lets the (silent) microphone through; stop ends the playback.
  ASSERT_EQ(a.PausePlayback(true), 0);
  // What was on its way to B before the pause still plays; 200 ms of B's output later on is
  // heard after it.
  const size_t pausedAt = heardB->Samples().size();
  ASSERT_TRUE(WaitUntil([&] { return heardB->Samples().size() > pausedAt + 1600; }));
  // Taken after 1600 more samples, 200 ms, have gone by, so audio queued before the pause lies in
  // front of this mark.
  const size_t mark = heardB->Samples().size();
  ASSERT_TRUE(WaitUntil([&] { return heardB->Samples().size() > mark + 2400; }));
  const auto paused = heardB->Samples();
  // Measuring starts 400 samples past the mark, and the wait above guarantees at least 2000
  // samples from there on.
  EXPECT_LT(Power(paused, mark + 400, 400, 8000), 1e-3) << "paused: B hears silence";
  EXPECT_EQ(a.StopPlayback(), 0);

  // The third argument is null here although the streams were registered with their builder in
  // that place; the source and sink are enough to find them.
  EXPECT_EQ(a.Unregister(speakerA.get(), ab.get(), nullptr), 0);
  EXPECT_EQ(b.Unregister(speakerB.get(), ba.get(), nullptr), 0);
  EXPECT_EQ(b.Unregister(nullptr, wide.get(), nullptr), 0);
  EXPECT_EQ(a.GetState(), Builder::Idle);
  EXPECT_EQ(b.GetState(), Builder::Idle);
}

// A's side of a call recorded while both parties talk through two builders: A's own voice
// from A's input tee, B's voice from what A's chain pulls from the call stream.
void RecordCall(Sink* writer, int type, int ms) {
  Builder a(&NoEvent, false);
  Builder b(&NoEvent, false);
  a.SetEngineHint(AudioEngine::kVirtual);
  b.SetEngineHint(AudioEngine::kVirtual);
  AutoPtr<FrameFifo> ab(new FrameFifo(k8));
  AutoPtr<FrameFifo> ba(new FrameFifo(k8));
  // The chains write into these two sinks on their own schedule while the mixer empties them from
  // the test's thread, so each must hold what arrives between two Process calls.
  AutoPtr<AsyncSink> local(new AsyncSink(k8, 8192));
  AutoPtr<AsyncSink> remote(new AsyncSink(k8, 8192));
  AutoPtr<Source> baOut(new FrameFifo::Out(ba.get()));
  AutoPtr<Source> abOut(new FrameFifo::Out(ab.get()));
  auto speakerA = Heard(baOut.get(), remote.get());
  AutoPtr<SinkTee> sendA(new SinkTee(2));
  AutoPtr<Sink> toB(ab.get()), toRecording(local.get());
  sendA->AddSink(toB);
  sendA->AddSink(toRecording);
  // A failed ASSERT inside a helper leaves only the helper. The calling test goes on and meets the
  // failure again when its recording turns out empty or short.
  ASSERT_EQ(a.Register(speakerA.get(), sendA.get(), &a), 0);
  ASSERT_EQ(b.Register(abOut.get(), ba.get(), &b), 0);
  AutoPtr<ToneSource> voiceA(new ToneSource(k8, 400, 6000));
  AutoPtr<ToneSource> voiceB(new ToneSource(k8, 1000, 6000));
  ASSERT_EQ(a.StartPlayback(voiceA.get()), 0);
  ASSERT_EQ(b.StartPlayback(voiceB.get()), 0);
  AutoPtr<AsyncMixer> mixer(new AsyncMixer(k8, type, SpeexResamplerFactory::Instance(), 10));
  AutoPtr<Sink> w(writer);
  mixer->SwapWriterSink(w);
  // Copies are passed to the swaps, so local and remote keep their own references whatever the
  // swaps do to their arguments.
  AutoPtr<AsyncSink> l = local, r = remote;
  mixer->SwapLocalSink(l);
  mixer->SwapRemoteSink(r);
  // Each round covers 40 ms, nominally 320 samples a side at 8 kHz. A call of 1200 ms takes 30
  // rounds.
  for (int t = 0; t < ms; t += 40) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    mixer->Process();
  }
  EXPECT_EQ(a.Unregister(speakerA.get(), sendA.get(), nullptr), 0);
  EXPECT_EQ(b.Unregister(abOut.get(), ba.get(), nullptr), 0);
  // Swapping in an empty pointer detaches the writer from the mixer, after both streams have
  // stopped, so the writer does not depend on the mixer's own lifetime.
  AutoPtr<Sink> none;
  mixer->SwapWriterSink(none);
}

// Picks one channel out of interleaved samples: with stride 2 and ch 1 it takes indices 1, 3, 5
// and so on.
std::vector<int16_t> Channel(const std::vector<int16_t>& s, int stride, int ch) {
  std::vector<int16_t> out;
  for (size_t i = ch; i < s.size(); i += stride) out.push_back(s[i]);
  return out;
}

TEST(BuilderRecording, StereoWavHoldsEachPartyOnItsOwnChannel) {
  const std::string path = ::testing::TempDir() + "builder_call.wav";
  {
    // The inner scope lets go of the dump before the file is opened for reading below.
    AutoPtr<WavDump> wav(new WavDump(path, Format(kPcm16, 8000, 2, 160)));
    RecordCall(wav.get(), E_RECORDING_STEREO, 1200);
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> s;
  int16_t buf[4096];
  size_t n;
  // Skips the 44 bytes of a plain PCM WAV header, so that only samples are read.
  std::fseek(f, 44, SEEK_SET);
  while ((n = std::fread(buf, 2, 4096, f)) > 0) s.insert(s.end(), buf, buf + n);
  std::fclose(f);
  // 8000 interleaved values are 4000 per channel, half a second. With 2000 skipped as start-up, at
  // least 2000 remain to measure on each side.
  ASSERT_GT(s.size(), 2u * 4000);
  const auto left = Channel(s, 2, 0), right = Channel(s, 2, 1);
  const size_t from = 2000;
  EXPECT_GT(Power(left, from, 400, 8000), 100 * Power(left, from, 1000, 8000)) << "local side left";
  EXPECT_GT(Power(right, from, 1000, 8000), 100 * Power(right, from, 400, 8000)) << "remote side right";
}

TEST(BuilderRecording, Mp3OfTheMixedCallDecodesToBothParties) {
  const std::string path = ::testing::TempDir() + "builder_call.mp3";
  const std::string raw = ::testing::TempDir() + "builder_call.raw";
  {
    AutoPtr<MP3Dump> mp3(new MP3Dump(path, k8));
    RecordCall(mp3.get(), E_RECORDING_MIXED, 1600);
  }
  // The decoder runs quietly, mixes to mono and writes raw samples to standard output, which the
  // shell redirects into a file. mpg123 has to be installed on the machine, otherwise the next
  // assertion fails.
  const std::string cmd = "mpg123 -q -m -s " + path + " > " + raw + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  FILE* f = std::fopen(raw.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> s;
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 2, 4096, f)) > 0) s.insert(s.end(), buf, buf + n);
  std::fclose(f);
  ASSERT_GT(s.size(), 6000u);
  // Neither party sends 700 Hz, so its power serves as the noise level. Both voices must stand 20
  // times above it, which proves that the mix kept both and not just the louder one.
  const double p400 = Power(s, 2000, 400, 8000), p1000 = Power(s, 2000, 1000, 8000), p700 = Power(s, 2000, 700, 8000);
  EXPECT_GT(p400, 20 * p700);
  EXPECT_GT(p1000, 20 * p700);
}

}  // namespace

namespace {
// The callback is a plain function pointer and cannot capture anything, so its results go into
// globals guarded by this mutex.
std::mutex g_statsMutex;
std::vector<std::vector<uint64_t>> g_stats;
void OnStatistics(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f) {
  std::lock_guard<std::mutex> l(g_statsMutex);
  g_stats.push_back({a, b, c, d, e, f});
}
}  // namespace

TEST(BuilderStatistics, EndpointCountersAreLoggedInOrderAndReachSlot136AsSixValues) {
  LogCapture log;
  {
    // The table is in force only for this block, so the slot is no longer bound to OnStatistics
    // when the checks run.
    CallbackTableScope table({{136, reinterpret_cast<qtx_slot>(&OnStatistics)}});
    Builder::OnHighThreadStatistics(100, 2, 1, 100, 0, 0);
    // The largest 64-bit value would show as -1 if any step on the way to the slot or the log
    // treated it as signed.
    Builder::OnHighThreadStatistics(7, 0, 3, 0, 0, 18446744073709551615ull);
  }
  {
    std::lock_guard<std::mutex> l(g_statsMutex);
    const std::vector<std::vector<uint64_t>> expected = {{100, 2, 1, 100, 0, 0}, {7, 0, 3, 0, 0, 18446744073709551615ull}};
    EXPECT_EQ(g_stats, expected);
  }
  const char* lines[] = {"Input Audio High Thread total runs: 100", "Input Audio High Thread overrun 25ms: 2",
                         "Input Audio High Thread overrun 50ms: 1",  "Output Audio High Thread total runs: 100",
                         "Output Audio High Thread overrun 25ms: 0", "Output Audio High Thread overrun 50ms: 0"};
  int at = 0;
  for (const char* line : lines) {
    // Each search starts at the position of the previous hit, so a line that is present but too
    // early counts as missing. That is how the order is enforced.
    at = log.Find(line, at);
    ASSERT_GE(at, 0) << line;
  }
  EXPECT_GE(log.Find("Output Audio High Thread overrun 50ms: 18446744073709551615"), 0) << "unsigned decimal";
  qtx::audio::CAudioHighThreadStatistics event(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(qtx::ToString(event), "[CAudioHighThreadStatistics]");
  EXPECT_EQ(event.Kind(), qtx::kEventOther);
}

// The devices are not opened by the construction (the engine's start) but by the first volume
// asked, once.
TEST(BuilderConstruction, ReadsTheSystemVolumeOnItsFirstUseAndNamesTheResult) {
  LogCapture log;
  Builder builder(&NoEvent, true);
  // Find gives a negative index when nothing matches, so this means that construction alone has
  // not touched the devices.
  EXPECT_LT(log.Find("Reading system volume starting"), 0);
  builder.GetOutputVolume();
  const int start = log.Find("Reading system volume starting");
  ASSERT_GE(start, 0);
  const int ready = log.Find("Reading system volume ready with result ", start);
  ASSERT_GT(ready, start);
  // Whether this machine has sound devices decides the result; its name must match it.
  const bool failed = log.Find("Failed to discover valid PA formats", start) >= 0;
  // Works with or without sound hardware: the result is named Ok exactly when no discovery failure
  // was logged.
  EXPECT_EQ(log.Find("Reading system volume ready with result Ok", start) >= 0, !failed);
  EXPECT_EQ(builder.GetState(), Builder::Idle);
  builder.SetInputVolume(0.25);
  builder.GetOutputVolume();
  // Searching from the ready line onwards would reveal a second read caused by either of the two
  // calls above.
  EXPECT_LT(log.Find("Reading system volume starting", ready), 0) << "read once";
}
