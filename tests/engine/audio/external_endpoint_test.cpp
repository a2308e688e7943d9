// External endpoint: re-blocking of application blocks into internal frames, delay split,
// start request and synchronous stop, refusals.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "engine/audio/audio_graph.h"
#include "engine/audio/external_endpoint.h"

using namespace audio_test;

namespace {
int g_stops = 0;
void* g_stopContext = nullptr;
void OnStop(void* ctx) {
  ++g_stops;
  g_stopContext = ctx;
}
}  // namespace

TEST(ExternalEndpoint, ReblocksAndStopsSynchronously) {
  LogCapture log;
  AutoPtr<ExternalEndpoint> e(new ExternalEndpoint());
  EXPECT_EQ(e->GetInfo().direction, StreamDirection::kNone);
  EXPECT_EQ(e->Init(11025, 256), -2);
  EXPECT_TRUE(log.Contains("does not support sampling period of 20 ms"));
  EXPECT_EQ(e->Init(16000, -4), -2);
  ASSERT_EQ(e->Init(16000, 100), 0);
  EXPECT_TRUE(log.Contains("Internal frame size= 320"));
  EXPECT_EQ(e->GetInfo().direction, StreamDirection::kBoth);
  EXPECT_EQ(e->GetInfo().type, EndpointType::kExternal);
  std::vector<int16_t> in(100, 7), out(100, -1);
  EXPECT_EQ(e->Process(in.data(), out.data(), 100, 0), -2);  // not started

  AutoPtr<Graph> g(new Graph());
  e->Register(g.get());
  const Format f = e->GetInternalFormat();
  AutoPtr<CollectSink> sink(new CollectSink(f));
  AutoPtr<ConstSource> src(new ConstSource(f, 1234));
  AutoPtr<Sink> s(sink.get());
  e->SwapSink(s);
  AutoPtr<Source> so(src.get());
  e->SwapSource(so);
  ASSERT_EQ(g->Start(), 0);
  EXPECT_EQ(e->Process(in.data(), out.data(), 100, 0), 0);  // no stop hook: nothing moves
  EXPECT_EQ(out[0], -1);
  e->SetSyncStopCbk(OnStop, &g_stops);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(e->Process(in.data(), out.data(), 100, 7), 0);
  EXPECT_EQ(sink->writes, 10);         // 3200 samples gathered: ten whole 320-sample frames
  EXPECT_EQ(sink->lastDelay, 48);      // 3 of the 7 ms, at 16 kHz
  EXPECT_EQ(out[99], 1234);
  EXPECT_EQ(e->Process(in.data(), out.data(), 101, 0), -2);  // larger than the Init block
  EXPECT_EQ(e->Process(nullptr, out.data(), 0, 9), 0);       // 0 frames: the Init block size
  g->Stop();
  EXPECT_EQ(g_stops, 1);
  EXPECT_EQ(g_stopContext, &g_stops);
  EXPECT_EQ(e->Process(in.data(), out.data(), 100, 0), -2);
  e->Unregister();
}

TEST(ExternalEndpoint, StartWithoutInitIsCancelled) {
  LogCapture log;
  AutoPtr<ExternalEndpoint> e(new ExternalEndpoint());
  AutoPtr<Graph> g(new Graph());
  e->Register(g.get());
  EXPECT_EQ(g->Start(), -2);
  EXPECT_TRUE(log.Contains("Sampling rate not configured"));
  g->Stop();
  e->Unregister();
}
