// Known signals through real chains: a tone through the resampler ladder 8 -> 16 -> 48 kHz
// and back, through a tee and a mixer, and two parties on virtual endpoints hearing each
// other across rates.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio_test_util.h"
#include "engine/audio/audio_graph.h"
#include "engine/audio/overlay_filter.h"
#include "engine/audio/resampler.h"
#include "engine/audio/sink_tee.h"
#include "engine/audio/source_mixer.h"
#include "engine/audio/virtual_endpoint.h"

using namespace audio_test;

namespace {

// Usable in both directions: callers attach a source to pull through it or a sink to push through
// it. The check is an EXPECT because ASSERT macros work only in functions returning void. The
// local reference r ends here, so the adapter has to hold its own.
AutoPtr<FilterAdapter> Resampling(const Format& in, int rate) {
  AutoPtr<BaseResampler> r;
  EXPECT_EQ(SpeexResamplerFactory::Instance()->CreateResampler(in, rate, r), 0);
  return AutoPtr<FilterAdapter>(new FilterAdapter(r.get()));
}

// Power of `freq` in the samples (Goertzel), normalised by length.
double Power(const std::vector<int16_t>& s, size_t from, double freq, int rate) {
  const double w = 2 * M_PI * freq / rate;
  const double k = 2 * std::cos(w);
  double a = 0, b = 0;
  // Two-term recurrence: only the last two states are kept, and the power is taken from them at
  // the end.
  for (size_t i = from; i < s.size(); ++i) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  // The start index must lie below the sample count, otherwise the unsigned difference is zero or
  // wraps; callers make sure of enough samples first. A sine of amplitude 4000 gives about 4000 x
  // 4000 / 4 = 4000000.
  const double n = static_cast<double>(s.size() - from);
  return (a * a + b * b - k * a * b) / (n * n);
}

// Smallest RMS difference between `out` and `ref` delayed by 0..maxLag samples; the lag in *lag.
double BestAlignedError(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int maxLag, size_t skip,
                        int* lag) {
  double best = 1e18;
  for (int l = 0; l <= maxLag; ++l) {
    double e = 0;
    size_t n = 0;
    // The test on l comes before i - l, so the unsigned subtraction cannot wrap. It also ends the
    // loop at once if skip is below l, leaving that lag without samples and ignored, so skip
    // should be at least maxLag; the caller uses 800 and 200.
    for (size_t i = skip; i < out.size() && i >= static_cast<size_t>(l) && i - l < ref.size(); ++i, ++n) {
      const double d = static_cast<double>(out[i]) - ref[i - l];
      e += d * d;
    }
    // The strict comparison keeps the smaller lag on a tie. That matters with a periodic signal:
    // 440 Hz at 8 kHz fits 11 periods into 200 samples, so lags 0 and 200 match about equally
    // well.
    if (n > 0 && std::sqrt(e / n) < best) {
      best = std::sqrt(e / n);
      *lag = l;
    }
  }
  return best;
}

}  // namespace

TEST(SignalChain, ResamplerLadderReturnsTheToneWithBoundedErrorAndLatency) {
  const Format f8(kPcm16, 8000, 1, 160);
  // Each stage takes its input format from the output of the one before, so frame sizes agree all
  // along the ladder.
  auto up16 = Resampling(f8, 16000);
  auto up48 = Resampling(up16->GetFilter()->GetOutputFormat(), 48000);
  auto down16 = Resampling(up48->GetFilter()->GetOutputFormat(), 16000);
  auto down8 = Resampling(down16->GetFilter()->GetOutputFormat(), 8000);
  AutoPtr<ToneSource> tone(new ToneSource(f8, 440, 8000));
  // A second identical source, because samples pulled through the chain are gone from the first.
  // Both advance one frame per round and stay in step.
  AutoPtr<ToneSource> reference(new ToneSource(f8, 440, 8000));
  // Pull chain: down8 <- down16 <- up48 <- up16 <- tone.
  AutoPtr<Source> s(tone.get());
  up16->SwapSource(s);
  AutoPtr<Source> a(up16.get());
  up48->SwapSource(a);
  AutoPtr<Source> b(up48.get());
  down16->SwapSource(b);
  AutoPtr<Source> c(down16.get());
  down8->SwapSource(c);

  std::vector<int16_t> out, ref;
  AutoPtr<AutoBuffer> frame(new AutoBuffer(f8));
  AutoPtr<AutoBuffer> refFrame(new AutoBuffer(f8));
  // Collected in 8 kHz samples: each filter's delay is divided by its output rate over 8000, that
  // is 2, 6, 2 and 1. Whole-number division drops a fraction of a sample per term, well inside the
  // tolerance of 12 below.
  int32_t reportedDelay = 0;
  for (int i = 0; i < 50; ++i) {
    // The frame buffer is reused, so its delay goes back to zero before every pull.
    frame->SetDelay(0);
    ASSERT_EQ(static_cast<Source*>(down8.get())->Read(frame.get()), 0);
    reference->Read(refFrame.get());
    const auto* d = static_cast<int16_t*>(frame->GetData());
    const auto* r = static_cast<int16_t*>(refFrame->GetData());
    out.insert(out.end(), d, d + 160);
    ref.insert(ref.end(), r, r + 160);
  }
  // The delay each adapter adds, seen from the 8 kHz end.
  reportedDelay = up16->GetFilter()->GetDelay() / 2 + up48->GetFilter()->GetDelay() / 6 +
                  down16->GetFilter()->GetDelay() / 2 + down8->GetFilter()->GetDelay();
  int lag = -1;
  // 50 frames give 8000 samples. The first 800, 100 ms, are left out so that the filters' start-up
  // does not count as error.
  const double err = BestAlignedError(ref, out, 200, 800, &lag);
  // The limit is 3% of the tone's RMS level: 8000 / 1.414 is about 5657, and 3% of that is about
  // 170.
  EXPECT_LT(err, 0.03 * 8000 / std::sqrt(2.0)) << "lag " << lag;
  EXPECT_LE(lag, 120);  // under 15 ms at 8 kHz
  EXPECT_NEAR(lag, reportedDelay, 12);
}

TEST(SignalChain, TeeFeedsDirectAndResampledSinksAndTheMixerJoinsTwoTones) {
  const Format f8(kPcm16, 8000, 1, 160);
  AutoPtr<SinkTee> tee(new SinkTee(4));
  AutoPtr<CollectSink> direct(new CollectSink(f8));
  auto to16 = Resampling(f8, 16000);
  AutoPtr<CollectSink> wide(new CollectSink(to16->GetFilter()->GetOutputFormat()));
  AutoPtr<Sink> w(wide.get());
  // Here the resampler is driven from its input: each frame the tee writes is converted and passed
  // on to the collecting sink.
  to16->SwapSink(w);
  AutoPtr<Sink> d(direct.get()), r(to16.get());
  tee->AddSink(d);
  tee->AddSink(r);

  AutoPtr<BaseAudioThread> thread(new BaseAudioThread("mix"));
  AutoPtr<SourceMixer> mixer(new SourceMixer(f8));
  AutoPtr<ToneSource> low(new ToneSource(f8, 300, 4000)), high(new ToneSource(f8, 1200, 4000));
  mixer->AddSource(thread.get(), low.get());
  mixer->AddSource(thread.get(), high.get());
  AutoPtr<AutoBuffer> frame(new AutoBuffer(f8));
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(mixer->Read(frame.get()), 0);
    ASSERT_EQ(tee->Write(frame.get()), 0);
  }
  const auto s8 = direct->Samples();
  const auto s16 = wide->Samples();
  // 25 frames of 160 samples must give exactly 4000, and twice as many at 16 kHz, so the resampler
  // may not hold back samples at the start.
  ASSERT_EQ(s8.size(), 4000u);
  ASSERT_EQ(s16.size(), 8000u);
  // Skipping 400 samples, 50 ms, leaves 3600, which hold whole periods of each frequency: 135, 540
  // and 315. That keeps the real tones from leaking into the 700 Hz reading. The 16 kHz check
  // skips 800, the same 50 ms.
  const double p300 = Power(s8, 400, 300, 8000), p1200 = Power(s8, 400, 1200, 8000), p700 = Power(s8, 400, 700, 8000);
  EXPECT_GT(p300, 50 * p700);
  EXPECT_GT(p1200, 50 * p700);
  EXPECT_GT(Power(s16, 800, 300, 16000), 50 * Power(s16, 800, 700, 16000));
  // Two tones of 4000 simply added could peak near 8000, so this bound also rules out a plain sum.
  for (int16_t v : s8) ASSERT_LE(std::abs(v), 4000);  // the mix never exceeds the loudest input
}

TEST(SignalChain, TwoPartiesOnVirtualEndpointsHearEachOther) {
  const Format a8(kPcm16, 8000, 1, 160);
  // Both sides use 20 ms frames, 160 / 8000 and 320 / 16000, so one frame in still means one frame
  // out after resampling.
  const Format b16(kPcm16, 16000, 1, 320);
  AutoPtr<Graph> graph(new Graph());
  AutoPtr<VirtualEndpoint> epA(new VirtualEndpoint(EndpointConfig(a8, a8)));
  AutoPtr<VirtualEndpoint> epB(new VirtualEndpoint(EndpointConfig(b16, b16)));

  // A speaks 400 Hz at 8 kHz: its microphone (silence) is replaced by the tone overlay.
  AutoPtr<FrameFifo> ab(new FrameFifo(a8));
  AutoPtr<OverlayFilter> micA(new OverlayFilter());
  AutoPtr<Source> toneA(new ToneSource(a8, 400, 6000));
  micA->SwapOverlay(toneA);
  AutoPtr<Sink> abSink(ab.get());
  micA->SwapSink(abSink);
  // B speaks 1000 Hz at 16 kHz and sends at 8 kHz.
  AutoPtr<FrameFifo> ba(new FrameFifo(a8));
  AutoPtr<OverlayFilter> micB(new OverlayFilter());
  AutoPtr<Source> toneB(new ToneSource(b16, 1000, 6000));
  micB->SwapOverlay(toneB);
  // Both links carry 8 kHz, so B converts at its own end: down while pushing its microphone, and
  // up while its speaker pulls.
  auto downB = Resampling(b16, 8000);
  AutoPtr<Sink> baSink(ba.get());
  downB->SwapSink(baSink);
  AutoPtr<Sink> downSink(downB.get());
  micB->SwapSink(downSink);

  // Each speaker taps what it plays.
  AutoPtr<SourceReflector> speakerA(new SourceReflector());
  AutoPtr<CollectSink> heardA(new CollectSink(a8));
  AutoPtr<Source> baOut(new FrameFifo::Out(ba.get()));
  speakerA->SwapSource(baOut);
  AutoPtr<Sink> ha(heardA.get());
  speakerA->SwapSink(ha);
  AutoPtr<SourceReflector> speakerB(new SourceReflector());
  AutoPtr<CollectSink> heardB(new CollectSink(b16));
  auto upB = Resampling(a8, 16000);
  AutoPtr<Source> abOut(new FrameFifo::Out(ab.get()));
  upB->SwapSource(abOut);
  AutoPtr<Source> upSrc(upB.get());
  speakerB->SwapSource(upSrc);
  AutoPtr<Sink> hb(heardB.get());
  speakerB->SwapSink(hb);

  // The endpoints join the graph before it starts; their microphone and speaker chains are
  // attached once it is running.
  epA->Register(graph.get());
  epB->Register(graph.get());
  ASSERT_EQ(graph->Start(), 0);
  epA->ConnectSink(epA.get(), micA.get());
  epA->ConnectSource(epA.get(), speakerA.get());
  epB->ConnectSink(epB.get(), micB.get());
  epB->ConnectSource(epB.get(), speakerB.get());
  // 700 ms of each side's output.
  ASSERT_TRUE(WaitUntil([&] { return heardA->Samples().size() > 5600u && heardB->Samples().size() > 11200u; }));
  // Stopping first means the collected samples no longer grow while they are compared. By now each
  // side has over 0.7 s: 5600 samples at 8 kHz and 11200 at 16 kHz.
  graph->Stop();
  epA->Unregister();
  epB->Unregister();

  const auto sa = heardA->Samples();
  const auto sb = heardB->Samples();
  // Each side must hear the other and not itself, which crossed links would cause. Silence at the
  // start lowers both readings alike, so the ratio still holds without skipping it.
  EXPECT_GT(Power(sa, 0, 1000, 8000), 100 * Power(sa, 0, 400, 8000)) << "A hears B's 1000 Hz";
  EXPECT_GT(Power(sb, 0, 400, 16000), 100 * Power(sb, 0, 1000, 16000)) << "B hears A's 400 Hz";
}
