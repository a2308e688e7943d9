// Object model queries, format arithmetic and printing, negotiation and frame buffers.
#include <gtest/gtest.h>

#include <sstream>

#include "audio_test_util.h"
#include "engine/audio/audio_buffer.h"
#include "engine/audio/resampler.h"

using namespace audio_test;

TEST(AudioObjectModel, QueriesAnswerOwnIdsAndLeaveOthersUntouched) {
  AutoPtr<ToneSource> src(new ToneSource(Format(), 400, 1000));
  AutoPtr<Source> asSource;
  EXPECT_EQ(Query(src.get(), kIidSource, asSource), 0);
  EXPECT_EQ(static_cast<Source*>(src.get()), asSource.get());
  EXPECT_EQ(src->RefCount(), 2);
  AutoPtr<Sink> asSink;
  EXPECT_EQ(Query(src.get(), kIidSink, asSink), -2);
  EXPECT_FALSE(asSink);
  EXPECT_EQ(src->RefCount(), 2);
  AutoPtr<qtx::Object> asObject;
  EXPECT_EQ(Query(src.get(), kIidObject, asObject), 0);
  int mix = 7;
  EXPECT_EQ(src->GetMixType(mix), 0);
  EXPECT_EQ(mix, E_STREAM_MIX_NORMAL);

  AutoPtr<CollectSink> sink(new CollectSink(Format()));
  AutoPtr<Source> none;
  EXPECT_EQ(Query(sink.get(), kIidSource, none), -2);
}

TEST(AudioFormat, SizesAndFrameTimes) {
  EXPECT_EQ(GetFrameBytes(Format()), 320);
  EXPECT_EQ(GetFrameBytes(Format(kPcm16, 48000, 2, 960)), 3840);
  EXPECT_EQ(GetSampleBytes(Format(9, 8000, 1, 160)), -1);
  EXPECT_FALSE(IsUsableFormat(Format(9, 8000, 1, 160)));
  EXPECT_FALSE(IsUsableFormat(Format(kPcm16, 0, 1, 160)));
  EXPECT_FALSE(IsUsableFormat(Format(kPcm16, 8000, 0, 160)));

  struct Case {
    Format a, b;
    bool same;
  } cases[] = {
      {Format(0, 8000, 1, 160), Format(0, 48000, 1, 960), true},
      {Format(0, 8000, 1, 160), Format(0, 44100, 1, 882), true},
      {Format(0, 16000, 1, 320), Format(0, 44100, 1, 880), false},
      {Format(0, 0, 1, 160), Format(0, 8000, 1, 160), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSameFrameTime(c.a, c.b), c.same) << c.a << " vs " << c.b;

  EXPECT_EQ(GetFrameSamplesAt(Format(0, 8000, 1, 160), 44100), 882);
  EXPECT_EQ(GetFrameSamplesAt(Format(0, 8000, 1, 160), 11025), 220);
  EXPECT_EQ(GetFrameSamplesAt(Format(0, 44100, 1, 441), 16000), 160);
  EXPECT_EQ(GetFrameSamplesAt(Format(0, 44100, 1, 441), 0), 0);
}

TEST(AudioFormat, Printing) {
  struct Case {
    Format f;
    const char* text;
  } cases[] = {
      {Format(), "PCM16, 160 @ 8000 Hz, mono"},
      {Format(kPcm24, 48000, 2, 480), "PCM24, 480 @ 48000 Hz, stereo"},
      {Format(6, 16000, 4, 320), "<6>, 320 @ 16000 Hz, 4 channels"},
  };
  for (const auto& c : cases) {
    std::ostringstream s;
    s << c.f;
    EXPECT_EQ(s.str(), c.text);
  }
}

namespace {
// A peer that reports an optional current format and supports a set of channel counts.
class ProbePeer : public BaseSource {
 public:
  ProbePeer(bool has, Format current, std::vector<int> supported) : has_(has), current_(current), ch_(supported) {}
  int IsFormatSupported(const Format& f) override {
    ++probes;
    for (int c : ch_)
      if (c == f.channels && f.sampleRate == current_.sampleRate && f.frameSamples == current_.frameSamples) return 0;
    return -2;
  }
  int GetFormat(Format& out) override {
    if (!has_) return -2;
    out = current_;
    return 0;
  }
  int Read(Buffer*) override { return -2; }
  int probes = 0;

 private:
  bool has_;
  Format current_;
  std::vector<int> ch_;
};
}  // namespace

TEST(AudioFormat, Negotiation) {
  const Format stereo8k(kPcm16, 8000, 2, 160);
  const Format mono8k(kPcm16, 8000, 1, 160);
  {
    AutoPtr<ProbePeer> peer(new ProbePeer(true, stereo8k, {}));
    Format r;
    EXPECT_TRUE(NegotiateFormat(stereo8k, peer.get(), 1, &r));
    EXPECT_EQ(peer->probes, 0);
  }
  {
    AutoPtr<ProbePeer> peer(new ProbePeer(true, mono8k, {1}));
    Format r;
    EXPECT_TRUE(NegotiateFormat(stereo8k, peer.get(), 17, &r));
    EXPECT_EQ(r.channels, 1);
    EXPECT_FALSE(NegotiateFormat(stereo8k, peer.get(), 1, &r));
  }
  {
    Format peerFmt(kPcm16, 48000, 2, 960);
    peerFmt.nativeRate = 44100;
    AutoPtr<ProbePeer> peer(new ProbePeer(true, peerFmt, {}));
    Format r;
    EXPECT_TRUE(NegotiateFormat(Format(kPcm16, 16000, 1, 320), peer.get(), 25, &r));
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.nativeRate, 44100);
  }
  {
    AutoPtr<ProbePeer> peer(new ProbePeer(false, mono8k, {}));
    Format r(kPcm8, 1, 1, 1);
    EXPECT_FALSE(NegotiateFormat(mono8k, peer.get(), 25, &r));
    EXPECT_EQ(r.type, kPcm8);
  }
  EXPECT_FALSE(NegotiateFormat(mono8k, static_cast<Source*>(nullptr), 1, nullptr));
}

TEST(AudioBuffers, OwnedAndWrappedMemory) {
  AutoPtr<AutoBuffer> b(new AutoBuffer(Format()));
  ASSERT_NE(b->GetData(), nullptr);
  EXPECT_EQ(b->Capacity(), 320);
  b->SetFormat(Format(kPcm16, 8000, 1, 80));
  EXPECT_EQ(b->Capacity(), 320);

  AutoPtr<AutoBuffer> bad(new AutoBuffer(Format(9, 8000, 1, 160)));
  EXPECT_EQ(bad->GetData(), nullptr);

  int16_t mem[160] = {};
  AutoPtr<ConstBufferWrapper> ro(new ConstBufferWrapper(Format()));
  ro->SetData(mem);
  EXPECT_EQ(ro->GetData(), nullptr);
  EXPECT_EQ(ro->GetConstData(), mem);
  AutoPtr<BufferWrapper> rw(new BufferWrapper(Format()));
  rw->SetData(mem);
  EXPECT_EQ(rw->GetData(), mem);
  AutoPtr<Buffer> face;
  EXPECT_EQ(Query(rw.get(), kIidBuffer, face), 0);
}
