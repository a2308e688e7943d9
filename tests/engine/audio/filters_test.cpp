// Filter adapter delay arithmetic, resamplers, gain, sample-type conversion and overlay modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_test_util.h"
#include "engine/audio/base_filter.h"
#include "engine/audio/format_converter.h"
#include "engine/audio/overlay_filter.h"
#include "engine/audio/resampler.h"
#include "engine/audio/static_filter.h"

using namespace audio_test;

namespace {
// Copies its input and reports a fixed delay; for the adapter's delay arithmetic.
class CopyFilter : public BaseFilter {
 public:
  CopyFilter(const Format& in, const Format& out, int delay) : BaseFilter(in, out, delay, -1) {}
  int Process(Buffer* in, Buffer* out) override {
    ++calls;
    const int n = std::min(BufferFrameBytes(in), BufferFrameBytes(out));
    std::memcpy(out->GetData(), in->GetConstData(), static_cast<size_t>(n));
    return 0;
  }
  int calls = 0;
};
}  // namespace

TEST(FilterAdapter, DelayIsCarriedAcrossTheRateChange) {
  struct Case {
    int inRate, outRate, filterDelay, pushDelay, wantPushed, pullDelay, wantAsked;
  } cases[] = {
      {8000, 8000, 0, 10, 10, 10, 10},  {8000, 8000, 5, 10, 15, 10, 15},
      {8000, 16000, 0, 10, 20, 20, 10}, {44100, 48000, 0, 100, 108, 108, 99},
  };
  for (const auto& c : cases) {
    Format in(kPcm16, c.inRate, 1, c.inRate / 100);
    Format out(kPcm16, c.outRate, 1, c.outRate / 100);
    AutoPtr<CopyFilter> f(new CopyFilter(in, out, c.filterDelay));
    AutoPtr<FilterAdapter> a(new FilterAdapter(f.get()));
    AutoPtr<CollectSink> sink(new CollectSink(out));
    AutoPtr<Sink> s(sink.get());
    a->SwapSink(s);
    AutoPtr<AutoBuffer> frame(new AutoBuffer(in));
    frame->SetDelay(c.pushDelay);
    EXPECT_EQ(static_cast<Sink*>(a.get())->Write(frame.get()), 0);
    EXPECT_EQ(sink->lastDelay, c.wantPushed) << c.inRate << "->" << c.outRate;

    // Pull side: the source sees the delay converted back.
    class DelaySource : public BaseSource {
     public:
      int IsFormatSupported(const Format&) override { return 0; }
      int GetFormat(Format&) override { return -2; }
      int Read(Buffer* b) override {
        asked = b->GetDelay();
        return 0;
      }
      int asked = -1;
    };
    AutoPtr<DelaySource> src(new DelaySource());
    AutoPtr<Source> sp(src.get());
    a->SwapSource(sp);
    AutoPtr<AutoBuffer> outFrame(new AutoBuffer(out));
    outFrame->SetDelay(c.pullDelay);
    EXPECT_EQ(static_cast<Source*>(a.get())->Read(outFrame.get()), 0);
    if (c.filterDelay == 0) {
      EXPECT_EQ(src->asked, c.wantAsked);
    }
  }
}

TEST(FilterAdapter, MissingNeighboursAndFormats) {
  Format in(kPcm16, 8000, 1, 160);
  AutoPtr<CopyFilter> f(new CopyFilter(in, in, 0));
  AutoPtr<FilterAdapter> a(new FilterAdapter(f.get()));
  AutoPtr<AutoBuffer> frame(new AutoBuffer(in));
  EXPECT_EQ(static_cast<Sink*>(a.get())->Write(frame.get()), -2);
  EXPECT_EQ(f->calls, 0);
  EXPECT_EQ(static_cast<Source*>(a.get())->Read(frame.get()), -2);
  Format other(in);
  other.nativeRate = 44100;
  EXPECT_EQ(static_cast<Sink*>(a.get())->IsFormatSupported(other), 0);
  int mix = 0;
  EXPECT_EQ(a->GetMixType(mix), -2);
  AutoPtr<Filter> none;
  EXPECT_EQ(Query(a.get(), kIidFilter, none), -2);
  AutoPtr<ToneSource> tone(new ToneSource(in, 400, 100));
  tone->fail = true;
  AutoPtr<Source> sp(tone.get());
  a->SwapSource(sp);
  EXPECT_EQ(static_cast<Source*>(a.get())->Read(frame.get()), -2);
  EXPECT_EQ(f->calls, 0);
}

TEST(Resampler, FormatsAndFailures) {
  Format s(kPcm16, 8000, 1, 160);
  Format out;
  EXPECT_EQ(BaseResampler::ResampleFormat(s, 11025, out), -2);
  ASSERT_EQ(BaseResampler::ResampleFormat(s, 44100, out), 0);
  EXPECT_EQ(out.frameSamples, 882);
  ASSERT_EQ(BaseResampler::ResampleFormat(s, 48000, out), 0);
  EXPECT_EQ(out.frameSamples, 960);
  ASSERT_EQ(BaseResampler::ResampleFormat(s, 0, out), 0);
  EXPECT_EQ(out.sampleRate, 0);
  EXPECT_EQ(out.frameSamples, 0);

  auto* factory = SpeexResamplerFactory::Instance();
  AutoPtr<BaseResampler> r;
  Format native(s);
  native.nativeRate = 7000;
  ASSERT_EQ(factory->CreateResampler(native, 16000, r), 0);
  EXPECT_EQ(r->GetOutputFormat().sampleRate, 16000);
  EXPECT_EQ(r->GetOutputFormat().frameSamples, 320);
  EXPECT_EQ(r->GetOutputFormat().nativeRate, 7000);
  EXPECT_GT(r->GetDelay(), 0);
  AutoPtr<BaseResampler> same;
  ASSERT_EQ(factory->CreateResampler(s, 8000, same), 0);
  EXPECT_TRUE(same->GetOutputFormat().Matches(s));
  AutoPtr<BaseResampler> odd(new SpeexResampler(Format(kPcm16, 44100, 1, 160), 48000, 4));
  EXPECT_EQ(odd->GetOutputFormat().frameSamples, 174);

  // A resampler that cannot work is refused when made, not on every frame.
  AutoPtr<BaseResampler> bad;
  EXPECT_EQ(factory->CreateResampler(Format(kPcm16, 0, 1, 160), 8000, bad), -2);
  EXPECT_EQ(factory->CreateResampler(Format(9, 8000, 1, 160), 16000, bad), -2);
  EXPECT_EQ(factory->CreateResampler(s, -5, bad), -2);
  EXPECT_FALSE(bad);
  // An output frame smaller than the resampler produces is refused instead of overrun.
  AutoPtr<AutoBuffer> in(new AutoBuffer(Format(kPcm16, 8000, 1, 80)));
  in->SetFormat(s);
  AutoPtr<AutoBuffer> o(new AutoBuffer(r->GetOutputFormat()));
  EXPECT_EQ(r->Process(o.get(), in.get()), -2);
}

TEST(GainFilter, Table) {
  struct Case {
    int percent;
    int16_t in, out;
  } cases[] = {{50, 1000, 500},     {50, -1, -1},         {50, 32767, 16383},
               {200, 20000, 32767}, {200, -20000, -32768}, {200, 16383, 32766}};
  for (const auto& c : cases) {
    AutoPtr<SimpleGainFilter> g(new SimpleGainFilter(c.percent));
    AutoPtr<AutoBuffer> b(new AutoBuffer(Format(kPcm16, 8000, 1, 1)));
    FillFrame(b.get(), {c.in});
    Buffer* out = nullptr;
    ASSERT_EQ(g->Process(b.get(), b.get(), out), 0);
    EXPECT_EQ(static_cast<int16_t*>(out->GetData())[0], c.out) << c.percent << "% of " << c.in;
  }
  AutoPtr<SimpleGainFilter> g(new SimpleGainFilter(33));
  EXPECT_EQ(g->GetGainFactor(), 337);
  struct Db {
    double db;
    int factor, percent;
  } dbs[] = {{0, 1024, 100}, {6, 2043, 199}, {-6, 513, 50}};
  for (const auto& d : dbs) {
    g->SetGainDb(d.db);
    EXPECT_EQ(g->GetGainFactor(), d.factor);
    EXPECT_EQ(g->GetGainPercent(), d.percent);
  }
  AutoPtr<SimpleGainFilter> unity(new SimpleGainFilter(100));
  AutoPtr<AutoBuffer> pcm8(new AutoBuffer(Format(kPcm8, 8000, 1, 160)));
  Buffer* out = nullptr;
  EXPECT_EQ(unity->Process(pcm8.get(), pcm8.get(), out), 0);
  EXPECT_EQ(out, pcm8.get());
  AutoPtr<SimpleGainFilter> g80(new SimpleGainFilter(80));
  EXPECT_EQ(g80->Process(pcm8.get(), pcm8.get(), out), -2);
  EXPECT_EQ(out, pcm8.get());
}

TEST(GainFilter, PushDirectionMakesScratchAndNeedsASink) {
  AutoPtr<SimpleGainFilter> g(new SimpleGainFilter(50));
  AutoPtr<AutoBuffer> b(new AutoBuffer(Format()));
  FillFrame(b.get(), {1000});
  EXPECT_EQ(static_cast<Sink*>(g.get())->Write(b.get()), -2);
  AutoPtr<CollectSink> sink(new CollectSink(Format()));
  AutoPtr<Sink> s(sink.get());
  g->SwapSink(s);
  EXPECT_EQ(static_cast<Sink*>(g.get())->Write(b.get()), 0);
  EXPECT_EQ(sink->Samples()[0], 500);
  EXPECT_EQ(static_cast<int16_t*>(b->GetData())[0], 1000);
  AutoPtr<AutoBuffer> big(new AutoBuffer(Format(kPcm16, 16000, 1, 320)));
  FillFrame(big.get(), {2000});
  EXPECT_EQ(static_cast<Sink*>(g.get())->Write(big.get()), 0);
  EXPECT_EQ(sink->Samples().size(), 480u);
  Format f;
  EXPECT_EQ(static_cast<Sink*>(g.get())->GetFormat(f), 0);  // asked of the downstream sink
  EXPECT_EQ(static_cast<Source*>(g.get())->GetFormat(f), -2);
}

TEST(FormatConverter, Table) {
  auto convertOne = [](int inType, int outType, const void* in, void* out) {
    AutoPtr<FormatConverter> c(new FormatConverter(Format(inType, 8000, 1, 1), outType));
    AutoPtr<AutoBuffer> a(new AutoBuffer(Format(inType, 8000, 1, 1)));
    std::memcpy(a->GetData(), in, static_cast<size_t>(GetFrameBytes(*a->GetFormat())));
    AutoPtr<AutoBuffer> b(new AutoBuffer(c->GetOutputFormat()));
    const int r = c->Process(a.get(), b.get());
    if (r == 0) std::memcpy(out, b->GetData(), static_cast<size_t>(GetFrameBytes(*b->GetFormat())));
    return r;
  };
  int16_t s16 = 0;
  float f = 0;
  int16_t in16 = 16384;
  ASSERT_EQ(convertOne(kPcm16, kFloat32, &in16, &f), 0);
  EXPECT_FLOAT_EQ(f, 0.5f);
  in16 = -32768;
  convertOne(kPcm16, kFloat32, &in16, &f);
  EXPECT_FLOAT_EQ(f, -1.0f);
  float inF = 0.5f;
  convertOne(kFloat32, kPcm16, &inF, &s16);
  EXPECT_EQ(s16, 16383);
  inF = -1.0f;
  convertOne(kFloat32, kPcm16, &inF, &s16);
  EXPECT_EQ(s16, -32767);
  int8_t in8 = -3;
  convertOne(kPcm8, kPcm16, &in8, &s16);
  EXPECT_EQ(s16, -768);
  const uint8_t in24[3] = {0x11, 0x34, 0x82};
  convertOne(kPcm24, kPcm16, in24, &s16);
  EXPECT_EQ(s16, static_cast<int16_t>(0x8234));
  int32_t in32 = -65536 * 3;
  convertOne(kPcm32, kPcm16, &in32, &s16);
  EXPECT_EQ(s16, -3);
  uint8_t dummy[4] = {};
  EXPECT_EQ(convertOne(kPcm24, kFloat32, in24, dummy), -2);
  EXPECT_EQ(FormatConverter::GetConverter(kPcm24, kFloat32), nullptr);

  // Channels stay in place in a stereo frame.
  AutoPtr<FormatConverter> c(new FormatConverter(Format(kPcm8, 8000, 2, 2), kPcm16));
  AutoPtr<AutoBuffer> a(new AutoBuffer(Format(kPcm8, 8000, 2, 2)));
  const int8_t st[4] = {1, 2, 3, 4};
  std::memcpy(a->GetData(), st, 4);
  AutoPtr<AutoBuffer> b(new AutoBuffer(c->GetOutputFormat()));
  ASSERT_EQ(c->Process(a.get(), b.get()), 0);
  const auto* o = static_cast<int16_t*>(b->GetData());
  EXPECT_EQ(o[0], 256);
  EXPECT_EQ(o[1], 512);
  EXPECT_EQ(o[3], 1024);
}

TEST(OverlayFilter, ModeTable) {
  const Format f(kPcm16, 8000, 1, 4);
  struct Case {
    const char* name;
    OverlayFilter::Mode mode;
    bool withOverlay;
    int16_t want;
    OverlayFilter::Mode after;
  } cases[] = {
      {"bypass", OverlayFilter::Bypass, false, 100, OverlayFilter::Bypass},
      {"mute", OverlayFilter::Mute, false, 0, OverlayFilter::Mute},
      {"play", OverlayFilter::Play, true, 7, OverlayFilter::Play},
      {"play without overlay", OverlayFilter::Play, false, 100, OverlayFilter::Bypass},
      {"paused", OverlayFilter::Paused, true, 100, OverlayFilter::Paused},
  };
  for (const auto& c : cases) {
    AutoPtr<OverlayFilter> o(new OverlayFilter());
    if (c.withOverlay) {
      AutoPtr<Source> ov(new ConstSource(f, 7));
      o->SwapOverlay(ov);
    }
    o->SetMode(c.mode);
    AutoPtr<CollectSink> sink(new CollectSink(f));
    AutoPtr<Sink> s(sink.get());
    o->SwapSink(s);
    AutoPtr<AutoBuffer> b(new AutoBuffer(f));
    FillFrame(b.get(), {100, 100, 100, 100});
    EXPECT_EQ(static_cast<Sink*>(o.get())->Write(b.get()), 0) << c.name;
    EXPECT_EQ(sink->Samples()[0], c.want) << c.name;
    EXPECT_EQ(static_cast<int16_t*>(b->GetData())[0], 100) << c.name << ": caller's frame untouched";
    EXPECT_EQ(o->GetMode(), c.after) << c.name;
  }
}

TEST(OverlayFilter, PlaybackEndReturnsToTheChosenRestingMode) {
  const Format f(kPcm16, 8000, 1, 4);
  struct Case {
    const char* name;
    OverlayFilter::Mode before;
    int16_t wantAfterEnd;
    OverlayFilter::Mode restingMode;
  } cases[] = {
      {"unmuted", OverlayFilter::Bypass, 100, OverlayFilter::Bypass},
      {"muted", OverlayFilter::Mute, 0, OverlayFilter::Mute},
  };
  for (const auto& c : cases) {
    AutoPtr<OverlayFilter> o(new OverlayFilter());
    o->SetMode(c.before);
    AutoPtr<Source> ov(new ConstSource(f, 7, 1));
    o->SwapOverlay(ov);
    EXPECT_EQ(o->GetMode(), OverlayFilter::Play);
    AutoPtr<ToneSource> upstream(new ToneSource(f, 0, 0));
    AutoPtr<ConstSource> mic(new ConstSource(f, 100));
    AutoPtr<Source> m(mic.get());
    o->SwapSource(m);
    AutoPtr<AutoBuffer> b(new AutoBuffer(f));
    ASSERT_EQ(static_cast<Source*>(o.get())->Read(b.get()), 0);
    EXPECT_EQ(static_cast<int16_t*>(b->GetData())[0], 7) << c.name;
    ASSERT_EQ(static_cast<Source*>(o.get())->Read(b.get()), 0);
    EXPECT_EQ(static_cast<int16_t*>(b->GetData())[0], c.wantAfterEnd) << c.name;
    EXPECT_EQ(o->GetMode(), c.restingMode) << c.name;
    AutoPtr<Source> none;
    o->SwapOverlay(none);
    EXPECT_TRUE(none);  // the previous overlay comes back
    EXPECT_EQ(o->GetMode(), c.restingMode) << c.name;
  }
}

TEST(OverlayFilter, PauseOnlyAffectsPlayback) {
  AutoPtr<OverlayFilter> o(new OverlayFilter());
  o->SetPaused(true);
  EXPECT_EQ(o->GetMode(), OverlayFilter::Bypass);
  o->SetMode(OverlayFilter::Mute);
  o->SetPaused(true);
  EXPECT_EQ(o->GetMode(), OverlayFilter::Mute);
  AutoPtr<ToneSource> tone(new ToneSource(Format(), 400, 1000));
  AutoPtr<Source> t(tone.get());
  o->SwapOverlay(t);
  o->SetPaused(true);
  EXPECT_EQ(o->GetMode(), OverlayFilter::Paused);
  AutoPtr<ConstSource> mic(new ConstSource(Format(), 3));
  AutoPtr<Source> m(mic.get());
  o->SwapSource(m);
  AutoPtr<AutoBuffer> b(new AutoBuffer(Format()));
  static_cast<Source*>(o.get())->Read(b.get());
  EXPECT_EQ(tone->reads, 0);
  o->SetPaused(false);
  EXPECT_EQ(o->GetMode(), OverlayFilter::Play);
}
