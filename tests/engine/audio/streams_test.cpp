// Stream records, the stream map's indices and rate counts, and the reusable stream mixer's
// build, rebuild and tear-down rules.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "engine/audio/base_stream_mixer.h"
#include "engine/audio/stream_map.h"

using namespace audio_test;

namespace {
Format At(int rate, int native = 0) {
  Format f(kPcm16, rate, 1, rate / 50);
  f.nativeRate = native != 0 ? native : rate;
  return f;
}
}  // namespace

TEST(StreamMap, IndicesAndRates) {
  StreamMap map;
  AutoPtr<ConstSource> s16a(new ConstSource(At(16000), 0)), s16b(new ConstSource(At(16000), 0)),
      s48(new ConstSource(At(16000, 48000), 0)), noFmt(new ConstSource(At(8000), 0));
  noFmt->noFormat = true;
  AutoPtr<CollectSink> k48(new CollectSink(At(16000, 48000)));
  AutoPtr<Stream> a(new Stream(s16a.get(), nullptr, nullptr)), b(new Stream(s16b.get(), k48.get(), nullptr)),
      c(new Stream(s48.get(), nullptr, nullptr)), d(new Stream(noFmt.get(), nullptr, nullptr)),
      empty(new Stream(nullptr, nullptr, nullptr));
  EXPECT_EQ(c->GetSourceRate(), 48000);
  EXPECT_EQ(b->GetSinkRate(), 16000);
  EXPECT_EQ(d->GetSourceFormat(), nullptr);
  for (auto* s : {a.get(), b.get(), c.get(), d.get(), empty.get()}) EXPECT_EQ(map.AddStream(s), 0);
  EXPECT_EQ(map.AddStream(a.get()), -2);
  AutoPtr<Stream> sameSource(new Stream(s16a.get(), nullptr, nullptr));
  EXPECT_EQ(map.AddStream(sameSource.get()), -2);
  EXPECT_EQ(map.GetStreamCount(), 5);
  EXPECT_EQ(map.GetMaxOutputRate(), 48000);
  EXPECT_EQ(map.GetMaxInputRate(), 16000);
  AutoPtr<Stream> found;
  EXPECT_EQ(map.FindBySink(k48.get(), found), 0);
  EXPECT_EQ(found.get(), b.get());
  EXPECT_EQ(map.RemoveStream(c.get()), 0);
  EXPECT_EQ(map.GetMaxOutputRate(), 16000);
  EXPECT_EQ(map.RemoveStream(a.get()), 0);
  EXPECT_EQ(map.RemoveStream(b.get()), 0);
  EXPECT_EQ(map.GetMaxRate(), 0);
  EXPECT_EQ(map.RemoveStream(sameSource.get()), -2);
  StreamMap moved(std::move(map));
  EXPECT_EQ(moved.GetStreamCount(), 2);
  EXPECT_EQ(map.GetStreamCount(), 0);
  EXPECT_EQ(map.SourceIndexSize(), 0u);
}

namespace {
class FakeMixer : public BaseStreamMixer {
 public:
  int builds = 0, resets = 0, registered = 0, unregistered = 0;
  int buildResult = 0;

 protected:
  int InternalReset() override {
    ++resets;
    Transition(Stopped);
    return 0;
  }
  int Build() override {
    ++builds;
    if (buildResult != 0) return buildResult;
    builtRate_ = streams_.GetMaxRate();
    Transition(Running);
    return 0;
  }
  int RegisterStream(Stream*) override {
    ++registered;
    return 0;
  }
  int UnregisterStream(Stream*, Command* completion) override {
    ++unregistered;
    if (completion != nullptr) {
      completion->Execute();
      completion->Final();
    }
    return 0;
  }
};
}  // namespace

TEST(BaseStreamMixer, BuildsRebuildsAndTearsDown) {
  LogCapture log;
  AutoPtr<FakeMixer> m(new FakeMixer());
  EXPECT_EQ(m->GetFrameSamples(44100), 882);
  AutoPtr<ThreadControl> tc;
  EXPECT_EQ(m->GetInputThreadControl(tc), -2);
  EXPECT_EQ(m->Register(nullptr, nullptr, nullptr), -2);
  AutoPtr<CollectSink> k16(new CollectSink(At(16000))), k48(new CollectSink(At(48000))), k8(new CollectSink(At(8000)));
  EXPECT_EQ(m->Register(nullptr, k16.get(), nullptr), 0);
  EXPECT_EQ(m->builds, 1);
  EXPECT_EQ(m->Register(nullptr, k16.get(), nullptr), -2);
  EXPECT_TRUE(log.Contains("AddStream failed"));
  EXPECT_EQ(m->Register(nullptr, k8.get(), nullptr), 0);
  EXPECT_EQ(m->builds, 1);
  EXPECT_EQ(m->Register(nullptr, k48.get(), nullptr), 0);
  EXPECT_TRUE(log.Contains("Max input rate increased from  16000 Hz to 48000 Hz"));
  EXPECT_EQ(m->builds, 2);
  EXPECT_EQ(m->registered, 2 + 3);  // two before the rebuild, then all three again
  AutoPtr<ConstSource> other(new ConstSource(At(8000), 0));
  EXPECT_EQ(m->Unregister(other.get(), k8.get(), nullptr), -2);
  EXPECT_TRUE(log.Contains("Stream not found"));
  AutoPtr<CountingCommand> done(new CountingCommand());
  EXPECT_EQ(m->Unregister(nullptr, k48.get(), done.get()), 0);
  EXPECT_EQ(done->executed, 1);
  EXPECT_TRUE(log.Contains("Max input rate decreased from  48000 Hz to 16000 Hz"));
  m->Unregister(nullptr, k8.get(), nullptr);
  m->Unregister(nullptr, k16.get(), nullptr);
  EXPECT_TRUE(log.Contains("Removed last stream, shutting down graph"));
  EXPECT_EQ(m->GetState(), BaseStreamMixer::Stopped);
  m->buildResult = -2;
  EXPECT_EQ(m->Register(nullptr, k8.get(), nullptr), -2);
  EXPECT_TRUE(log.Contains("Build failed"));
  EXPECT_EQ(m->GetStreamCount(), 1);
  auto controls = m->GetStreamControls();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls.front(), nullptr);
}

TEST(BaseStreamMixer, MismatchedUnregisterIsRefused) {
  LogCapture log;
  AutoPtr<FakeMixer> m(new FakeMixer());
  AutoPtr<ConstSource> src(new ConstSource(At(8000), 0));
  AutoPtr<CollectSink> sink(new CollectSink(At(8000))), other(new CollectSink(At(8000)));
  m->Register(src.get(), sink.get(), nullptr);
  EXPECT_EQ(m->Unregister(src.get(), other.get(), nullptr), -2);
  EXPECT_TRUE(log.Contains("Stream does not match"));
  EXPECT_TRUE(log.Contains("Arg     sink= "));
  EXPECT_EQ(m->Unregister(src.get(), sink.get(), nullptr), 0);
}
