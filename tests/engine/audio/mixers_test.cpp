// Channel mixers, sink tee, source reflector and the source mixer.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/channel_mixers.h"
#include "engine/audio/sink_tee.h"
#include "engine/audio/source_mixer.h"

using namespace audio_test;

TEST(ChannelMixers, DownmixTable) {
  struct Case {
    int16_t l, r, want;
  } cases[] = {{1000, 0, 999}, {1000, -1000, 0}, {1000, 1000, 999}, {-32768, -32768, -32767}};
  for (const auto& c : cases) {
    AutoPtr<Downmixer> d(new Downmixer(Format(kPcm16, 8000, 2, 1)));
    AutoPtr<AutoBuffer> in(new AutoBuffer(d->GetInputFormat()));
    AutoPtr<AutoBuffer> out(new AutoBuffer(d->GetOutputFormat()));
    FillFrame(in.get(), {c.l, c.r});
    ASSERT_EQ(d->Process(in.get(), out.get()), 0);
    EXPECT_EQ(static_cast<int16_t*>(out->GetData())[0], c.want) << c.l << "," << c.r;
  }
}

TEST(ChannelMixers, UpmixAndMonoCopies) {
  AutoPtr<Upmixer> u(new Upmixer(Format(kPcm16, 8000, 2, 2)));
  AutoPtr<AutoBuffer> in(new AutoBuffer(u->GetInputFormat()));
  AutoPtr<AutoBuffer> out(new AutoBuffer(u->GetOutputFormat()));
  FillFrame(in.get(), {5, -6});
  u->Process(in.get(), out.get());
  const auto* o = static_cast<int16_t*>(out->GetData());
  EXPECT_EQ(o[0], 5);
  EXPECT_EQ(o[1], 5);
  EXPECT_EQ(o[2], -6);
  EXPECT_EQ(o[3], -6);
  AutoPtr<Downmixer> d(new Downmixer(Format(kPcm16, 8000, 1, 2)));
  AutoPtr<AutoBuffer> m(new AutoBuffer(d->GetOutputFormat()));
  d->Process(in.get(), m.get());
  EXPECT_EQ(static_cast<int16_t*>(m->GetData())[1], -6);
  // Frame functions never pass either frame: a short target gets only what it holds.
  AutoPtr<AutoBuffer> big(new AutoBuffer(Format(kPcm16, 8000, 1, 8)));
  AutoPtr<AutoBuffer> small(new AutoBuffer(Format(kPcm16, 8000, 1, 2)));
  FillChannels(big.get(), 9);
  CopyChannel(big.get(), 0, small.get(), 0);
  EXPECT_EQ(static_cast<int16_t*>(small->GetData())[1], 9);
  CopyChannel(big.get(), 3, small.get(), 0);  // no such channel: nothing happens
}

TEST(SinkTee, AddRemoveAndWrite) {
  const Format f;
  AutoPtr<SinkTee> tee(new SinkTee(3));
  AutoPtr<AutoBuffer> b(new AutoBuffer(f));
  Format out;
  EXPECT_EQ(tee->Write(b.get()), -2);
  EXPECT_EQ(tee->GetFormat(out), -2);
  AutoPtr<CollectSink> a(new CollectSink(f, -2)), bb(new CollectSink(Format(kPcm16, 16000, 1, 320))),
      c(new CollectSink(f)), d(new CollectSink(f));
  for (auto* s : {a.get(), bb.get(), c.get()}) {
    AutoPtr<Sink> p(s);
    tee->AddSink(p);
    EXPECT_FALSE(p);
  }
  AutoPtr<Sink> again(a.get());
  tee->AddSink(again);
  EXPECT_TRUE(again);
  AutoPtr<Sink> full(d.get());
  tee->AddSink(full);
  EXPECT_TRUE(full);
  EXPECT_EQ(tee->Count(), 3);
  EXPECT_EQ(tee->Write(b.get()), 0);  // the first refuses, the others accept
  EXPECT_EQ(a->writes, 1);
  EXPECT_EQ(c->writes, 1);
  AutoPtr<Sink> rm(bb.get());
  tee->RemoveSink(rm);
  EXPECT_EQ(tee->Count(), 2);
  EXPECT_EQ(tee->At(0), static_cast<Sink*>(a.get()));
  EXPECT_EQ(tee->At(1), static_cast<Sink*>(c.get()));
  EXPECT_EQ(bb->RefCount(), 2);  // ours and rm's
  AutoPtr<Sink> notHeld(d.get());
  tee->RemoveSink(notHeld);
  EXPECT_EQ(tee->Count(), 2);
  AutoPtr<Sink> first(a.get());
  tee->RemoveSink(first);
  ASSERT_EQ(tee->GetFormat(out), 0);
  EXPECT_EQ(out.sampleRate, 8000);  // now answered by c
}

TEST(SourceReflector, TapsAndPassesResults) {
  const Format f;
  AutoPtr<SourceReflector> r(new SourceReflector());
  AutoPtr<AutoBuffer> b(new AutoBuffer(f));
  int mix;
  Format out;
  EXPECT_EQ(r->Read(b.get()), -2);
  EXPECT_EQ(r->GetMixType(mix), -2);
  EXPECT_EQ(r->GetFormat(out), -2);
  AutoPtr<ToneSource> src(new ToneSource(f, 400, 1000));
  AutoPtr<Source> s(src.get());
  r->SwapSource(s);
  EXPECT_EQ(r->Read(b.get()), 0);
  AutoPtr<CollectSink> tap(new CollectSink(f, -2));
  AutoPtr<Sink> t(tap.get());
  r->SwapSink(t);
  EXPECT_EQ(r->Read(b.get()), -2);  // the tap's refusal
  EXPECT_EQ(tap->writes, 1);
  src->fail = true;
  EXPECT_EQ(r->Read(b.get()), -2);
  EXPECT_EQ(tap->writes, 1);
  AutoPtr<Sink> none;
  r->SwapSink(none);
  EXPECT_EQ(none.get(), static_cast<Sink*>(tap.get()));
}

TEST(SourceMixer, MixTable) {
  const Format f(kPcm16, 8000, 1, 1);
  struct Case {
    std::vector<int> inputs;  // -99999: a source that fails
    int result;
    int16_t want;
  } cases[] = {
      {{}, -2, 0},
      {{1000, 1000}, 0, 999},
      {{1000, -1000}, 0, 0},
      {{1000, 0}, 0, 999},
      {{100, 10}, 0, 90},
      {{-32768, -32768}, 0, -32767},
      {{32767, 32767, 32767}, 0, 32766},
      {{1, 1}, 0, 0},
      {{1234, -99999}, 0, 1234},
      {{-99999, -99999}, -2, 0},
      {{-99999}, -2, 0},
  };
  for (const auto& c : cases) {
    AutoPtr<BaseAudioThread> t(new BaseAudioThread("M"));  // stopped: commands run at once
    AutoPtr<SourceMixer> m(new SourceMixer(f));
    for (int v : c.inputs) {
      AutoPtr<ConstSource> s(new ConstSource(f, static_cast<int16_t>(v == -99999 ? 0 : v), v == -99999 ? 0 : -1));
      ASSERT_EQ(m->AddSource(t.get(), s.get()), 0);
    }
    AutoPtr<AutoBuffer> b(new AutoBuffer(f));
    FillFrame(b.get(), {-5});
    EXPECT_EQ(m->Read(b.get()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(static_cast<int16_t*>(b->GetData())[0], c.want);
    }
  }
}

TEST(SourceMixer, AddRemoveAndCompletion) {
  const Format f(kPcm16, 8000, 1, 160);
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("M"));
  AutoPtr<SourceMixer> m(new SourceMixer(f));
  EXPECT_EQ(m->IsFormatSupported(Format(kPcm16, 8000, 2, 160)), -2);
  EXPECT_EQ(m->IsFormatSupported(Format(kPcm16, 8000, 1, 80)), -2);
  AutoPtr<ConstSource> wrong(new ConstSource(Format(kPcm16, 16000, 1, 320), 1));
  EXPECT_EQ(m->AddSource(t.get(), wrong.get()), -2);
  AutoPtr<ConstSource> a(new ConstSource(f, 10)), b(new ConstSource(f, 20)), never(new ConstSource(f, 1));
  m->AddSource(t.get(), a.get());
  m->AddSource(t.get(), b.get());
  m->AddSource(t.get(), a.get());
  EXPECT_EQ(m->NodeCount(), 3);
  AutoPtr<CountingCommand> done(new CountingCommand());
  EXPECT_EQ(m->RemoveSource(t.get(), never.get(), done.get()), 0);
  EXPECT_EQ(done->executed, 1);
  EXPECT_EQ(m->NodeCount(), 3);
  m->RemoveSource(t.get(), a.get(), nullptr);
  m->RemoveSource(t.get(), a.get(), nullptr);  // the tail: b becomes the tail
  EXPECT_EQ(m->NodeCount(), 1);
  m->AddSource(t.get(), a.get());
  AutoPtr<AutoBuffer> buf(new AutoBuffer(f));
  ASSERT_EQ(m->Read(buf.get()), 0);
  EXPECT_EQ(static_cast<int16_t*>(buf->GetData())[0], 16);  // (100+400)/(1+30)
  m->RemoveSource(t.get(), b.get(), nullptr);
  m->RemoveSource(t.get(), a.get(), nullptr);
  EXPECT_EQ(m->NodeCount(), 0);
  EXPECT_EQ(m->Read(buf.get()), -2);
  EXPECT_EQ(a->RefCount(), 1);
}
