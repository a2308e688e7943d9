// Tests of the voice processor: formats it takes and refuses, 10 ms blocking, echo removal of a
// known far-end signal, noise suppression, the analog and digital gain paths, the stream
// delay from frame times, the debug frames and the clamping of gain settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "engine/audio/audio_test_util.h"
#include "engine/audio/processing/voice_processor.h"

namespace {

using namespace qtx::audio;
using audio_test::CollectSink;
using qtx::AutoPtr;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Plays a prepared signal frame by frame, stamping each frame with a play-out time `leadMs`
// ahead of the clock (0: no stamp).
class SignalSource : public BaseSource {
 public:
  SignalSource(const Format& f, std::vector<int16_t> signal, int leadMs) : f_(f), s_(std::move(signal)), lead_(leadMs) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(f_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = f_;
    return 0;
  }
  int Read(Buffer* b) override {
    auto* d = static_cast<int16_t*>(b->GetData());
    const int n = f_.frameSamples;
    if (pos_ + n > s_.size()) return -2;
    std::copy(s_.begin() + static_cast<ptrdiff_t>(pos_), s_.begin() + static_cast<ptrdiff_t>(pos_ + n), d);
    pos_ += n;
    if (lead_ > 0) b->SetPlayoutTime(static_cast<uint64_t>(SteadyNs() + lead_ * 1000000LL));
    return 0;
  }

 private:
  Format f_;
  std::vector<int16_t> s_;
  int lead_;
  size_t pos_ = 0;
};

// Band-limited noise with a slow loudness swing, a stand-in for speech.
std::vector<int16_t> SpeechLike(int rate, double seconds, double amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  const size_t n = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> out(n);
  double lp = 0;
  for (size_t i = 0; i < n; ++i) {
    lp = 0.7 * lp + 0.3 * g(gen);
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * static_cast<double>(i) / rate);
    out[i] = static_cast<int16_t>(std::clamp(amplitude * env * lp, -32767.0, 32767.0));
  }
  return out;
}

double EnergyDb(const int16_t* s, size_t n) {
  double e = 1e-9;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(s[i]) * s[i];
  return 10 * std::log10(e / std::max<size_t>(n, 1));
}

// Pushes `mic` through the processor frame by frame, capture-stamped `captureLagMs` in the past.
void Feed(VoiceProcessor& vp, const Format& f, const std::vector<int16_t>& mic, int captureLagMs = 0) {
  AutoBuffer frame(f);
  auto* d = static_cast<int16_t*>(frame.GetData());
  for (size_t pos = 0; pos + f.frameSamples <= mic.size(); pos += f.frameSamples) {
    std::copy(mic.begin() + static_cast<ptrdiff_t>(pos), mic.begin() + static_cast<ptrdiff_t>(pos + f.frameSamples), d);
    frame.SetCaptureTime(captureLagMs > 0 ? static_cast<uint64_t>(SteadyNs() - captureLagMs * 1000000LL) : 0);
    vp.Write(&frame);
  }
}

AutoPtr<CollectSink> Attach(VoiceProcessor& vp, const Format& f) {
  AutoPtr<CollectSink> sink(new CollectSink(f));
  AutoPtr<Sink> s(sink.get());
  vp.SwapSink(s);
  return sink;
}

TEST(VoiceProcessorTest, RefusesFormatsTheModuleCannotRun) {
  struct Case {
    int rate;
    int frame;
  };
  const Case bad[] = {{44100, 882}, {11025, 220}, {16000, 100}, {16000, 0}, {0, 0}};
  for (const Case& c : bad)
    EXPECT_THROW(VoiceProcessor(Format(kPcm16, c.rate, 1, c.frame), false, false, nullptr, false),
                 VoiceProcessor::InitializeException)
        << c.rate << "/" << c.frame;
  try {
    VoiceProcessor vp(Format(kPcm16, 44100, 1, 882), false, false, nullptr, false);
  } catch (const VoiceProcessor::InitializeException& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize WebRTC voice processor");
  }
}

TEST(VoiceProcessorTest, WritesOnlyItsOwnFrameFormat) {
  const Format f(kPcm16, 16000, 1, 320);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
  AutoBuffer ok(f);
  EXPECT_EQ(vp->Write(&ok), kFail);  // no sink yet
  AutoPtr<CollectSink> sink = Attach(*vp, f);
  const Format refused[] = {Format(kPcm16, 16000, 2, 320), Format(kPcm16, 16000, 1, 160),
                            Format(kPcm16, 8000, 1, 320), Format(kPcm24, 16000, 1, 320)};
  for (const Format& r : refused) {
    AutoBuffer b(r);
    EXPECT_EQ(vp->IsFormatSupported(r), kFail);
    EXPECT_EQ(vp->Write(&b), kFail);
  }
  EXPECT_EQ(sink->writes.load(), 0);
  EXPECT_EQ(vp->IsFormatSupported(f), kOk);
  EXPECT_EQ(vp->Write(&ok), kOk);
  EXPECT_EQ(sink->writes.load(), 1);
  Format got;
  vp->GetFormat(got);
  EXPECT_TRUE(got.Matches(f));
}

// With every stage off the module hands the blocks back untouched, so the output shows that
// each 10 ms block lands where it came from.
TEST(VoiceProcessorTest, BlocksOfTenMillisecondsKeepTheirPlaceWithoutFarEnd) {
  struct Case {
    int rate;
    int frame;
  };
  const Case cases[] = {{8000, 160}, {16000, 320}, {48000, 960}, {16000, 160}, {8000, 240}};
  for (const Case& c : cases) {
    const Format f(kPcm16, c.rate, 1, c.frame);
    AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
    EXPECT_EQ(vp->GetProcessingFormat().frameSamples, c.rate / 100);
    AutoPtr<CollectSink> sink = Attach(*vp, f);
    std::vector<int16_t> mic(static_cast<size_t>(c.frame) * 5);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    Feed(*vp, f, mic);
    EXPECT_EQ(sink->Samples(), mic) << c.rate << "/" << c.frame;
  }
}

TEST(VoiceProcessorTest, EchoOfTheFarEndIsRemovedAfterConvergence) {
  const int rate = 16000;
  const Format f(kPcm16, rate, 1, 320);
  const int echoMs = 40;
  const auto far = SpeechLike(rate, 10.0, 6000, 1);
  std::vector<int16_t> mic(far.size(), 0);
  const size_t d = static_cast<size_t>(rate * echoMs / 1000);
  for (size_t i = d; i < mic.size(); ++i) mic[i] = static_cast<int16_t>(far[i - d] / 2);

  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
  ASSERT_EQ(vp->SetEchoCancellation(true), kOk);
  AutoPtr<CollectSink> sink = Attach(*vp, f);
  AutoPtr<Source> src(new SignalSource(f, far, echoMs / 2));
  vp->SwapSource(src);
  Feed(*vp, f, mic, echoMs / 2);

  const auto out = sink->Samples();
  ASSERT_EQ(out.size(), mic.size());
  const size_t tail = static_cast<size_t>(rate * 4);  // the last 4 s, well after convergence
  const double before = EnergyDb(mic.data() + mic.size() - tail, tail);
  const double after = EnergyDb(out.data() + out.size() - tail, tail);
  EXPECT_GE(before - after, 15.0) << "before " << before << " dB, after " << after << " dB";
  EXPECT_GT(vp->GetModule()->stream_delay_ms(), 0);
}

// The mobile echo controller takes over from the desktop one; frames keep flowing through it.
TEST(VoiceProcessorTest, MobileModeRunsTheMobileEchoController) {
  const int rate = 16000;
  const Format f(kPcm16, rate, 1, 320);
  const auto far = SpeechLike(rate, 1.0, 6000, 2);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, true, false, nullptr, false));
  vp->SetEchoCancellation(true);
  EXPECT_TRUE(vp->GetConfig().echo_canceller.mobile_mode);
  AutoPtr<CollectSink> sink = Attach(*vp, f);
  AutoPtr<Source> src(new SignalSource(f, far, 15));
  vp->SwapSource(src);
  Feed(*vp, f, far, 15);
  EXPECT_EQ(sink->writes.load(), 50);
}

TEST(VoiceProcessorTest, StationaryNoiseIsLowered) {
  const int rate = 16000;
  const Format f(kPcm16, rate, 1, 320);
  std::mt19937 gen(7);
  std::normal_distribution<double> g(0.0, 1000.0);
  std::vector<int16_t> mic(static_cast<size_t>(rate * 4));
  for (auto& s : mic) s = static_cast<int16_t>(std::clamp(g(gen), -32767.0, 32767.0));
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
  vp->SetNoiseSuppression(true);
  AutoPtr<CollectSink> sink = Attach(*vp, f);
  Feed(*vp, f, mic);
  const auto out = sink->Samples();
  const size_t tail = static_cast<size_t>(rate * 2);
  const double before = EnergyDb(mic.data() + mic.size() - tail, tail);
  const double after = EnergyDb(out.data() + out.size() - tail, tail);
  EXPECT_GE(before - after, 6.0) << "before " << before << " dB, after " << after << " dB";
}

TEST(VoiceProcessorTest, GainControlModesMapOntoTheControllers) {
  struct Case {
    int mode;
    bool hasVolume;
    bool gc1;
    ApmConfig::GainController1::Mode gc1Mode;
    bool gc2;
  };
  using M = ApmConfig::GainController1;
  const Case cases[] = {
      {0, true, false, M::kAdaptiveAnalog, false},  {1, true, true, M::kAdaptiveAnalog, false},
      {1, false, true, M::kAdaptiveDigital, false}, {2, true, true, M::kAdaptiveDigital, false},
      {3, true, false, M::kAdaptiveAnalog, true},   {4, false, true, M::kAdaptiveDigital, true},
      {9, true, true, M::kAdaptiveAnalog, true},
  };
  for (const Case& c : cases) {
    VoiceProcessor vp(Format(kPcm16, 16000, 1, 320), false, c.hasVolume, nullptr, false);
    vp.SetGainControl(c.mode, 6.0f);
    const ApmConfig& cfg = vp.GetConfig();
    EXPECT_EQ(cfg.gain_controller1.enabled, c.gc1) << c.mode;
    if (c.gc1) {
      EXPECT_EQ(cfg.gain_controller1.mode, c.gc1Mode) << c.mode;
    }
    EXPECT_EQ(cfg.gain_controller2.enabled, c.gc2) << c.mode;
    if (c.gc2) {
      EXPECT_FLOAT_EQ(cfg.gain_controller2.fixed_digital.gain_db, 6.0f);
      EXPECT_TRUE(cfg.gain_controller2.adaptive_digital.enabled);
      EXPECT_FLOAT_EQ(cfg.gain_controller2.adaptive_digital.extra_saturation_margin_db, 5.0f);
    }
  }
}

// A microphone without a volume control runs digital gain: the device level is never asked
// to change. With one, quiet input makes the analog controller ask for more.
TEST(VoiceProcessorTest, AnalogGainSteersTheInputDeviceOnlyWhenItHasAVolume) {
  const Format f(kPcm16, 16000, 1, 320);
  const auto quiet = SpeechLike(16000, 6.0, 300, 3);
  for (bool hasVolume : {false, true}) {
    AutoPtr<VolumeControl> vc(new VolumeControl(nullptr, nullptr, -1, -1, {}));
    vc->SetInputLevel(0.2);
    AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, hasVolume, vc.get(), false));
    EXPECT_EQ(vp->GetAnalogLevel(), 51);
    vp->SetGainControl(1, 0.0f);
    AutoPtr<CollectSink> sink = Attach(*vp, f);
    Feed(*vp, f, quiet);
    vc->ProcessLow();
    EXPECT_EQ(sink->Samples().size(), quiet.size() / 320 * 320) << hasVolume;
    if (hasVolume)
      EXPECT_GT(vc->GetInputLevel(), 0.2);
    else
      EXPECT_DOUBLE_EQ(vc->GetInputLevel(), 0.2);
  }
}

// Analog gain control with no volume control to read from still hands the module a level
// before every block, so frames keep flowing.
TEST(VoiceProcessorTest, AnalogGainWithoutVolumeControlStillProcesses) {
  const Format f(kPcm16, 16000, 1, 320);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, true, nullptr, false));
  vp->SetGainControl(1, 0.0f);
  AutoPtr<CollectSink> sink = Attach(*vp, f);
  Feed(*vp, f, SpeechLike(16000, 0.2, 1000, 4));
  EXPECT_EQ(sink->writes.load(), 10);
}

// A silent microphone beside a loud far end: whatever the gain control and the canceller do,
// the far end never goes out as the near end, in frames of one block or of several (the
// module forgets the analog level after each block, and a block it refused used to keep the
// far end read into the frame).
TEST(VoiceProcessorTest, TheFarEndNeverGoesOutAsTheMicrophone) {
  struct Case {
    int frame;
    bool echo;
    int gainMode;
    bool hasVolume;
    bool withVolumeControl;
  };
  const Case cases[] = {{160, true, 1, true, true},   {160, true, 1, true, false}, {160, false, 1, true, true},
                        {240, true, 1, true, true},   {80, true, 1, true, true},   {160, true, 2, false, false},
                        {160, true, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frame << " echo " << c.echo << " gain " << c.gainMode << " volume "
                                      << c.hasVolume << "/" << c.withVolumeControl);
    const Format f(kPcm16, 8000, 1, c.frame);
    AutoPtr<VolumeControl> vc(new VolumeControl(nullptr, nullptr, -1, -1, {}));
    AutoPtr<VoiceProcessor> vp(
        new VoiceProcessor(f, false, c.hasVolume, c.withVolumeControl ? vc.get() : nullptr, false));
    vp->SetEchoCancellation(c.echo);
    vp->SetGainControl(c.gainMode, 0.0f);
    AutoPtr<CollectSink> sink = Attach(*vp, f);
    std::vector<int16_t> far(8000 * 2);
    for (size_t i = 0; i < far.size(); ++i)
      far[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 400 * static_cast<double>(i) / 8000));
    AutoPtr<Source> src(new SignalSource(f, far, 0));
    vp->SwapSource(src);
    Feed(*vp, f, std::vector<int16_t>(far.size(), 0));
    const auto out = sink->Samples();
    ASSERT_FALSE(out.empty());
    EXPECT_LT(EnergyDb(out.data(), out.size()), EnergyDb(far.data(), far.size()) - 60);
  }
}

TEST(VoiceProcessorTest, StreamDelayComesFromTheFrameTimes) {
  const Format f(kPcm16, 16000, 1, 320);
  struct Case {
    int leadMs;
    int lagMs;
    int low, high;
  };
  const Case cases[] = {{0, 30, 0, 0}, {50, 30, 79, 85}, {20, 0, 0, 0}};
  for (const Case& c : cases) {
    AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
    vp->SetEchoCancellation(true);
    AutoPtr<CollectSink> sink = Attach(*vp, f);
    AutoPtr<Source> src(new SignalSource(f, std::vector<int16_t>(3200, 100), c.leadMs));
    vp->SwapSource(src);
    const int64_t before = SteadyNs();
    Feed(*vp, f, std::vector<int16_t>(320, 0), c.lagMs);
    const int delay = vp->GetModule()->stream_delay_ms();
    // The delay also holds the time between the two stamps, which a loaded machine stretches.
    const int passedMs = c.high > 0 ? static_cast<int>((SteadyNs() - before) / 1000000) : 0;
    EXPECT_GE(delay, c.low) << c.leadMs << "/" << c.lagMs;
    EXPECT_LE(delay, c.high + passedMs) << c.leadMs << "/" << c.lagMs;
  }
}

TEST(VoiceProcessorTest, DebugFramesCarryFarEndMicrophoneAndOutput) {
  const Format f(kPcm16, 8000, 1, 160);
  for (bool withFar : {false, true}) {
    AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, true));
    EXPECT_EQ(vp->GetDebugFormat().channels, 3);
    AutoPtr<CollectSink> sink = Attach(*vp, f);
    AutoPtr<CollectSink> debug(new CollectSink(vp->GetDebugFormat()));
    AutoPtr<Sink> ds(debug.get());
    vp->SetDebugSink(ds);
    if (withFar) {
      AutoPtr<Source> src(new SignalSource(f, std::vector<int16_t>(160, 77), 0));
      vp->SwapSource(src);
    }
    Feed(*vp, f, std::vector<int16_t>(160, 500));
    const auto d = debug->Samples();
    ASSERT_EQ(d.size(), 480u);
    for (size_t i = 0; i < 160; ++i) {
      ASSERT_EQ(d[i * 3 + 0], withFar ? 77 : 0) << i;
      ASSERT_EQ(d[i * 3 + 1], 500) << i;
      ASSERT_EQ(d[i * 3 + 2], 500) << i;  // every stage off: output equals input
    }
  }
  // Without a debug buffer nothing goes to a debug sink.
  AutoPtr<VoiceProcessor> plain(new VoiceProcessor(f, false, false, nullptr, false));
  AutoPtr<CollectSink> sink = Attach(*plain, f);
  AutoPtr<CollectSink> debug(new CollectSink(plain->GetDebugFormat()));
  AutoPtr<Sink> ds(debug.get());
  plain->SetDebugSink(ds);
  Feed(*plain, f, std::vector<int16_t>(160, 5));
  EXPECT_EQ(debug->writes.load(), 0);
}

TEST(VoiceProcessorTest, PreAmplifierAndFixedGainAreClamped) {
  const Format f(kPcm16, 16000, 1, 320);
  struct Case {
    float factor;
    int16_t in;
    int16_t out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{2.0f, 1000, 2000}, {nan, 1000, 1000}, {-4.0f, 1000, 0}, {1000.0f, 100, 3162}, {4.0f, 20000, 32767}};
  for (const Case& c : cases) {
    AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
    vp->SetPreAmplifier(true, c.factor);
    AutoPtr<CollectSink> sink = Attach(*vp, f);
    Feed(*vp, f, std::vector<int16_t>(320, c.in));
    const auto out = sink->Samples();
    ASSERT_EQ(out.size(), 320u);
    EXPECT_EQ(out[100], c.out) << c.factor;
  }
  // Gain controller 2: a fixed gain beyond its range is held at +50 dB, never NaN.
  VoiceProcessor vp(f, false, false, nullptr, false);
  vp.SetGainControl(3, 1e9f);
  EXPECT_FLOAT_EQ(vp.GetModule()->GetConfig().gain_controller2.fixed_digital.gain_db, 50.0f);
  vp.SetGainControl(3, nan);
  EXPECT_FLOAT_EQ(vp.GetModule()->GetConfig().gain_controller2.fixed_digital.gain_db, 0.0f);
}

TEST(VoiceProcessorTest, AdaptiveDigitalGainLiftsQuietSpeech) {
  const Format f(kPcm16, 16000, 1, 320);
  const auto quiet = SpeechLike(16000, 6.0, 500, 5);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
  vp->SetGainControl(3, 0.0f);
  AutoPtr<CollectSink> sink = Attach(*vp, f);
  Feed(*vp, f, quiet);
  const auto out = sink->Samples();
  const size_t tail = 16000;
  const double before = EnergyDb(quiet.data() + quiet.size() - tail, tail);
  const double after = EnergyDb(out.data() + out.size() - tail, tail);
  EXPECT_GE(after - before, 10.0);
  EXPECT_GT(vp->GetModule()->AdaptiveGainDb(), 10.0f);
  for (int16_t s : out) ASSERT_LT(std::abs(static_cast<int>(s)), 32767);
}

}  // namespace

namespace {

// Settings change on the builder's thread while the capture thread processes frames.
TEST(VoiceProcessorConcurrency, SettingsChangeWhileFramesFlow) {
  const Format f(kPcm16, 16000, 1, 320);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
  AutoPtr<CollectSink> sink = Attach(*vp, f);
  const auto mic = SpeechLike(16000, 2.0, 3000, 9);
  std::thread capture([&] { Feed(*vp, f, mic); });
  for (int i = 0; i < 50; ++i) {
    vp->SetNoiseSuppression(i % 2 == 0);
    vp->SetGainControl(i % 5, 3.0f);
    vp->SetPreAmplifier(i % 3 == 0, 1.5f);
    vp->SetEchoCancellation(i % 4 == 0);
  }
  capture.join();
  EXPECT_EQ(sink->writes.load(), 100);
}

}  // namespace

namespace {

// The configuration record as the library runs it.
TEST(QtxAudioProcessingTest, ConfigurationMapsOntoTheLibrary) {
  QtxAudioProcessing* apm = new QtxAudioProcessing(ApmCreateOptions{});
  apm->AddRef();
  ASSERT_EQ(apm->Initialize({{16000, 1}, {16000, 1}, {16000, 1}, {16000, 1}}), 0);
  struct Case {
    bool ec, mobile, hpf, ns;
    int nsLevel;
    bool gc1;
    ApmConfig::GainController1::Mode mode;
    bool aec, aecm, highPass;
  };
  using M = ApmConfig::GainController1;
  const Case cases[] = {
      {false, false, false, false, 0, false, M::kAdaptiveAnalog, false, false, false},
      {true, false, false, false, 3, false, M::kAdaptiveAnalog, true, false, true},  // high-pass enforced
      {true, true, false, true, 2, true, M::kAdaptiveDigital, false, true, true},
      {false, true, true, true, 1, true, M::kFixedDigital, false, false, true},
      {true, false, false, false, 0, false, M::kAdaptiveAnalog, true, false, true},  // back from mobile
  };
  for (const Case& c : cases) {
    ApmConfig cfg;
    cfg.echo_canceller.enabled = c.ec;
    cfg.echo_canceller.mobile_mode = c.mobile;
    cfg.high_pass_filter.enabled = c.hpf;
    cfg.noise_suppression.enabled = c.ns;
    cfg.noise_suppression.level = static_cast<ApmConfig::NoiseSuppression::Level>(c.nsLevel);
    cfg.gain_controller1.enabled = c.gc1;
    cfg.gain_controller1.mode = c.mode;
    cfg.voice_detection.enabled = c.ns;
    cfg.level_estimation.enabled = c.gc1;
    apm->ApplyConfig(cfg);
    const auto st = apm->ReadLibraryState();
    EXPECT_EQ(st.aec, c.aec);
    EXPECT_EQ(st.aecm, c.aecm);
    EXPECT_EQ(st.highPass, c.highPass);
    EXPECT_EQ(st.noiseSuppression, c.ns);
    EXPECT_EQ(st.noiseLevel, c.nsLevel);
    EXPECT_EQ(st.agc, c.gc1);
    EXPECT_EQ(st.agcMode, static_cast<int>(c.mode));
    EXPECT_EQ(st.agcTarget, 3);
    EXPECT_EQ(st.agcCompression, 9);
    EXPECT_TRUE(st.agcLimiter);
    EXPECT_EQ(st.voiceDetection, c.ns);
    EXPECT_EQ(st.levelEstimator, c.gc1);
  }
  // Out-of-range values from settings are held inside the library's ranges.
  ApmConfig wild;
  wild.gain_controller1.enabled = true;
  wild.gain_controller1.target_level_dbfs = 99;
  wild.gain_controller1.compression_gain_db = -4;
  wild.noise_suppression.level = static_cast<ApmConfig::NoiseSuppression::Level>(17);
  apm->ApplyConfig(wild);
  const auto st = apm->ReadLibraryState();
  EXPECT_EQ(st.agcTarget, 31);
  EXPECT_EQ(st.agcCompression, 0);
  EXPECT_EQ(st.noiseLevel, 3);
  apm->Release();
}

TEST(QtxAudioProcessingTest, SettingsWithoutCounterpartAreLoggedOnce) {
  audio_test::LogCapture log;
  QtxAudioProcessing* apm = new QtxAudioProcessing(ApmCreateOptions{});
  apm->AddRef();
  ApmConfig cfg;
  cfg.transient_suppression.enabled = true;
  apm->ApplyConfig(cfg);
  EXPECT_TRUE(log.Contains("ApplyConfig: transient_suppression has no counterpart here, accepted and ignored"));
  EXPECT_TRUE(log.Contains("ApplyConfig: residual_echo_detector has no counterpart here, accepted and ignored"));
  log.Clear();
  apm->ApplyConfig(cfg);
  EXPECT_FALSE(log.Contains("transient_suppression"));
  EXPECT_FALSE(log.Contains("residual_echo_detector"));
  apm->Release();
}

TEST(QtxAudioProcessingTest, RefusesLayoutsTheSixteenBitInterfaceCannotRun) {
  QtxAudioProcessing* apm = new QtxAudioProcessing(ApmCreateOptions{});
  apm->AddRef();
  EXPECT_NE(apm->Initialize({{44100, 1}, {44100, 1}, {44100, 1}, {44100, 1}}), 0);
  EXPECT_NE(apm->Initialize({{16000, 3}, {16000, 3}, {16000, 1}, {16000, 1}}), 0);
  EXPECT_EQ(apm->Initialize({{48000, 2}, {48000, 2}, {48000, 2}, {48000, 2}}), 0);
  std::vector<int16_t> block(160, 0);
  const ApmStreamConfig s16{16000, 1};
  const ApmStreamConfig s8{8000, 1};
  EXPECT_NE(apm->ProcessStream(block.data(), s16, s8, block.data()), 0);  // output layout differs
  EXPECT_NE(apm->ProcessStream(nullptr, s16, s16, block.data()), 0);
  EXPECT_EQ(apm->set_stream_delay_ms(900), QtxAudioProcessing::kBadParameter);
  EXPECT_EQ(apm->stream_delay_ms(), 500);
  EXPECT_EQ(apm->set_stream_delay_ms(-3), QtxAudioProcessing::kBadParameter);
  EXPECT_EQ(apm->stream_delay_ms(), 0);
  apm->Release();
}

}  // namespace
