// Voice processor on the webrtc module: echo of a known far-end signal removed after
// convergence, stationary noise lowered, and the frame contract (formats, chunks, debug
// channels, refusals, gain-control mapping).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "audio_test_util.h"
#include "engine/audio/channel_mixers.h"
#include "engine/audio/voice_processor.h"

using namespace audio_test;

namespace {
// Far-end frames handed to the processor, kept so the test can make the matching echo.
class FarEnd : public BaseSource {
 public:
  explicit FarEnd(const Format& f) : f_(f) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(f_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = f_;
    return 0;
  }
  int Read(Buffer* b) override {
    auto* d = static_cast<int16_t*>(b->GetData());
    for (int i = 0; i < f_.frameSamples; ++i) {
      seed_ = seed_ * 1103515245u + 12345u;
      // Speech-band noise: a sum of two random steps is lowpass enough for the echo path.
      const int v = static_cast<int>((seed_ >> 16) & 0x7FFF) - 16384;
      last_ = (last_ * 3 + v) / 4;
      d[i] = static_cast<int16_t>(last_ / 2);
      history.push_back(d[i]);
    }
    return 0;
  }
  std::deque<int16_t> history;

 private:
  Format f_;
  uint32_t seed_ = 1;
  int last_ = 0;
};

double Energy(const std::vector<int16_t>& s, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) e += double(s[i]) * s[i];
  return e / double(std::max<size_t>(1, std::min(to, s.size()) - from));
}
}  // namespace

TEST(VoiceProcessor, EchoOfTheFarEndIsReducedByAtLeast15Db) {
  const Format f(kPcm16, 16000, 1, 320);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, true));
  vp->SetEchoCancellation(true);
  vp->SetGainControl(0, 0);
  vp->SetNoiseSuppression(false);
  vp->SetHighPassFilter(false);
  vp->SetPreAmplifier(false, 1.0f);
  AutoPtr<FarEnd> far(new FarEnd(f));
  AutoPtr<Source> fs(far.get());
  vp->SwapSource(fs);
  AutoPtr<CollectSink> out(new CollectSink(f));
  AutoPtr<Sink> os(out.get());
  vp->SwapSink(os);
  AutoPtr<CollectSink> debug(new CollectSink(vp->GetDebugFormat()));
  AutoPtr<Sink> ds(debug.get());
  vp->SetDebugSink(ds);

  std::vector<int16_t> near;
  AutoPtr<AutoBuffer> frame(new AutoBuffer(f));
  const int kDelay = 40;  // 2.5 ms acoustic path
  std::deque<int16_t> pending(kDelay, 0);
  for (int n = 0; n < 500; ++n) {  // 10 s
    // The echo of the far end captured in this frame comes from what was played before.
    auto* d = static_cast<int16_t*>(frame->GetData());
    for (int i = 0; i < 320; ++i) {
      int16_t echo = 0;
      if (!pending.empty()) {
        echo = pending.front();
        pending.pop_front();
      }
      d[i] = static_cast<int16_t>(echo * 6 / 10);
      near.push_back(d[i]);
    }
    ASSERT_EQ(vp->Write(frame.get()), 0);
    // What the far source handed out for this frame is heard in the next ones.
    while (!far->history.empty()) {
      pending.push_back(far->history.front());
      far->history.pop_front();
    }
  }
  const auto s = out->Samples();
  ASSERT_EQ(s.size(), near.size());
  const double in = Energy(near, 7 * 16000, 10 * 16000);
  const double left = Energy(s, 7 * 16000, 10 * 16000);
  const double reduction = 10 * std::log10(in / std::max(left, 1e-9));
  EXPECT_GE(reduction, 15.0) << "echo reduced by " << reduction << " dB";
  const auto dbg = debug->Samples();
  ASSERT_EQ(dbg.size(), 3 * near.size());
  EXPECT_EQ(dbg[3 * 1000 + 1], near[1000]);  // channel 1: the raw microphone
  EXPECT_EQ(dbg[3 * 1000 + 2], s[1000]);     // channel 2: the output
}

TEST(VoiceProcessor, StationaryNoiseIsLowered) {
  const Format f(kPcm16, 16000, 1, 320);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, false, false, nullptr, false));
  vp->SetNoiseSuppression(true);
  AutoPtr<CollectSink> out(new CollectSink(f));
  AutoPtr<Sink> os(out.get());
  vp->SwapSink(os);
  std::vector<int16_t> in;
  AutoPtr<AutoBuffer> frame(new AutoBuffer(f));
  uint32_t seed = 7;
  for (int n = 0; n < 250; ++n) {
    auto* d = static_cast<int16_t*>(frame->GetData());
    for (int i = 0; i < 320; ++i) {
      seed = seed * 1664525u + 1013904223u;
      d[i] = static_cast<int16_t>((static_cast<int>((seed >> 16) & 0x7FFF) - 16384) / 16);
      in.push_back(d[i]);
    }
    ASSERT_EQ(vp->Write(frame.get()), 0);
  }
  const auto s = out->Samples();
  const double reduction = 10 * std::log10(Energy(in, 3 * 16000, 5 * 16000) / std::max(Energy(s, 3 * 16000, 5 * 16000), 1e-9));
  EXPECT_GE(reduction, 6.0) << reduction;
}

TEST(VoiceProcessor, FrameContractAndSettings) {
  const Format f(kPcm16, 8000, 1, 160);
  AutoPtr<VoiceProcessor> vp(new VoiceProcessor(f, true, false, nullptr, false));
  EXPECT_EQ(vp->GetProcessingFormat().frameSamples, 80);
  AutoPtr<AutoBuffer> frame(new AutoBuffer(f));
  FillChannels(frame.get(), 100);
  EXPECT_EQ(vp->Write(frame.get()), -2);  // no sink yet
  AutoPtr<CollectSink> out(new CollectSink(f));
  AutoPtr<Sink> os(out.get());
  vp->SwapSink(os);
  EXPECT_EQ(vp->Write(frame.get()), 0);  // no far source: still processed
  EXPECT_EQ(out->writes, 1);
  AutoPtr<AutoBuffer> stereo(new AutoBuffer(Format(kPcm16, 8000, 2, 160)));
  AutoPtr<AutoBuffer> shortFrame(new AutoBuffer(Format(kPcm16, 8000, 1, 80)));
  EXPECT_EQ(vp->Write(stereo.get()), -2);
  EXPECT_EQ(vp->Write(shortFrame.get()), -2);
  EXPECT_EQ(vp->IsFormatSupported(Format(kPcm16, 8000, 2, 160)), -2);
  vp->SetEchoCancellation(true);
  EXPECT_TRUE(vp->GetConfig().echo_canceller.mobile_mode);
  EXPECT_EQ(vp->Write(frame.get()), 0);

  struct Case {
    int mode;
    bool g1, g2;
    int g1mode;
  } cases[] = {{0, false, false, -1}, {1, true, false, 1}, {2, true, false, 1}, {3, false, true, -1}, {4, true, true, 1}};
  for (const auto& c : cases) {
    vp->SetGainControl(c.mode, 6.0f);
    const auto cfg = vp->GetConfig();
    EXPECT_EQ(cfg.gain_controller1.enabled, c.g1) << c.mode;
    EXPECT_EQ(cfg.gain_controller2.enabled, c.g2) << c.mode;
    if (c.g1mode >= 0) EXPECT_EQ(cfg.gain_controller1.mode, c.g1mode) << c.mode;  // no input volume: digital
    if (c.g2) EXPECT_EQ(cfg.gain_controller2.fixed_digital.gain_db, 6.0f);
    EXPECT_EQ(vp->Write(frame.get()), 0);
  }
  EXPECT_THROW(VoiceProcessor(Format(kPcm16, 11025, 1, 220), false, false, nullptr, false),
               VoiceProcessor::InitializeException);
}
