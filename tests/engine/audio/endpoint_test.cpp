// Endpoint base state machine and wiring, endpoint configuration, the virtual endpoint's
// clocks and directions.
#include <gtest/gtest.h>

#include <thread>

#include "audio_test_util.h"
#include "engine/audio/audio_graph.h"
#include "engine/audio/base_endpoint.h"
#include "engine/audio/level_tracker.h"
#include "engine/audio/pa_endpoint.h"
#include "engine/audio/virtual_endpoint.h"

using namespace audio_test;

namespace {
class FakeEndpoint : public BaseEndpoint {
 public:
  FakeEndpoint() : BaseEndpoint("Fake") {}
  int Reconfigure(AutoPtr<EndpointConfig>) override { return -2; }
  StreamInfo GetInfo() override { return {}; }
  int startResult = 0;
  int stopResult = 0;
  bool HasThreads() { return GetSinkThread() && GetSourceThread(); }
  Sink* CurrentSink() const { return sink_.get(); }

 protected:
  int InternalStart() override { return startResult; }
  int InternalStop() override { return stopResult; }
};
}  // namespace

TEST(EndpointConfig, CopiesArePrivate) {
  Format f(kPcm16, 16000, 1, 320);
  AutoPtr<EndpointConfig> c(new EndpointConfig());
  EXPECT_EQ(c->SetFormat(2, f), 0);
  EXPECT_EQ(c->SetFormat(-1, f), 0);
  EXPECT_FALSE(c->input);
  EXPECT_FALSE(c->output);
  c->SetFormat(0, f);
  f.sampleRate = 8000;
  EXPECT_EQ(c->input->sampleRate, 16000);
  EndpointConfig both(Format(kPcm16, 8000, 1, 160), Format(kPcm16, 8000, 2, 160));
  EndpointConfig outOnly(1, Format(kPcm16, 48000, 2, 960));
  both = outOnly;
  EXPECT_EQ(both.input->sampleRate, 8000);
  EXPECT_EQ(both.output->sampleRate, 48000);
  EXPECT_NE(both.output.get(), outOnly.output.get());
  EndpointConfig copy(both);
  EXPECT_NE(copy.input.get(), both.input.get());
  AutoPtr<EndpointConfig> q;
  EXPECT_EQ(Query(c.get(), kIidEndpointConfig, q), 0);
  EXPECT_EQ(Query(c.get(), kIidPaConfig, q), -2);
}

TEST(BaseEndpoint, StateTable) {
  LogCapture log;
  AutoPtr<Graph> g(new Graph());
  AutoPtr<FakeEndpoint> e(new FakeEndpoint());
  EXPECT_EQ(e->Start(), -2);
  EXPECT_TRUE(log.Contains("Start: Endpoint not registered"));
  EXPECT_FALSE(e->HasThreads());
  EXPECT_EQ(e->Register(g.get()), 0);
  e->startResult = -5;
  EXPECT_EQ(e->Start(), -5);
  EXPECT_EQ(e->GetState(), BaseEndpoint::Stopped);
  EXPECT_FALSE(e->HasThreads());
  e->startResult = 0;
  AutoPtr<CollectSink> sink(new CollectSink(Format()));
  AutoPtr<Sink> s(sink.get());
  e->SwapSink(s);
  EXPECT_EQ(e->Start(), 0);
  EXPECT_TRUE(e->HasThreads());
  EXPECT_EQ(e->Start(), -2);
  EXPECT_TRUE(log.Contains("Start: Invalid state Running"));
  e->stopResult = -3;
  EXPECT_EQ(e->Stop(), -3);
  EXPECT_TRUE(log.Contains("Stop: Failed"));
  EXPECT_TRUE(e->HasThreads());
  e->stopResult = 0;
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->CurrentSink(), nullptr);  // a stop drops both connections
  EXPECT_EQ(e->Stop(), -2);
  EXPECT_TRUE(log.Contains("Stop: Invalid state Stopped"));
  EXPECT_DOUBLE_EQ(e->GetInputVolume(), 0.5);
  e->SetOutputVolume(0.9);
  EXPECT_DOUBLE_EQ(e->GetOutputVolume(), 0.5);
  EXPECT_FALSE(e->HasInputVolume());
  AutoPtr<ConnectionPoint> cp;
  AutoPtr<StreamControl> sc;
  EXPECT_EQ(Query(e.get(), kIidConnectionPoint, cp), 0);
  EXPECT_EQ(Query(e.get(), kIidStreamControl, sc), 0);
  AutoPtr<Sink> no;
  EXPECT_EQ(Query(e.get(), kIidSink, no), -2);
  e->Unregister();
}

TEST(BaseEndpoint, RegisterMovesBetweenGraphsAndStartsWithThem) {
  AutoPtr<Graph> g1(new Graph()), g2(new Graph());
  AutoPtr<FakeEndpoint> e(new FakeEndpoint());
  e->Register(g1.get());
  e->Register(g2.get());
  g1->Start();
  EXPECT_EQ(e->GetState(), BaseEndpoint::Stopped);
  g1->Stop();
  EXPECT_EQ(g2->Start(), 0);
  EXPECT_EQ(e->GetState(), BaseEndpoint::Running);
  g2->Stop();
  EXPECT_EQ(e->GetState(), BaseEndpoint::Stopped);
  e->Unregister();
  EXPECT_EQ(e->RefCount(), 1);
}

TEST(BaseEndpoint, ConnectGoesThroughTheAudioThreadWhileRunning) {
  AutoPtr<Graph> g(new Graph());
  AutoPtr<FakeEndpoint> e(new FakeEndpoint());
  e->Register(g.get());
  AutoPtr<LevelFilter> node(new LevelFilter());
  AutoPtr<CollectSink> sink(new CollectSink(Format()));
  EXPECT_EQ(e->ConnectSink(node.get(), sink.get()), 0);  // stopped: at once
  AutoPtr<Sink> probe;
  node->SwapSink(probe);
  EXPECT_EQ(probe.get(), static_cast<Sink*>(sink.get()));
  ASSERT_EQ(e->Start(), 0);
  EXPECT_EQ(e->ConnectSink(node.get(), sink.get()), 0);
  AutoPtr<Sink> probe2;
  node->SwapSink(probe2);
  EXPECT_FALSE(probe2);  // not before the next frame
  e->GetSinkThread()->ProcessHigh();
  node->SwapSink(probe2);
  EXPECT_EQ(probe2.get(), static_cast<Sink*>(sink.get()));
  e->Stop();
  e->Unregister();
}

TEST(VirtualEndpoint, DirectionsAndClockLines) {
  LogCapture log;
  AutoPtr<Graph> g(new Graph());
  AutoPtr<VirtualEndpoint> v(new VirtualEndpoint(EndpointConfig(1, Format(kPcm16, 44100, 1, 882))));
  EXPECT_EQ(v->GetInfo().direction, StreamDirection::kNone);
  EXPECT_EQ(v->GetInfo().type, EndpointType::kVirtual);
  EXPECT_EQ(v->GetInfo().inputName, "Virtual Endpoint");
  EXPECT_EQ(v->Reconfigure(AutoPtr<EndpointConfig>()), -2);
  v->Register(g.get());
  ASSERT_EQ(g->Start(), 0);
  EXPECT_EQ(v->GetInfo().direction, StreamDirection::kOutput);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g->Stop();
  EXPECT_EQ(v->GetInfo().direction, StreamDirection::kNone);
  EXPECT_TRUE(log.Contains("thread rate= 44100 period= 882 init ms= 20 convert= 10/441"));
  v->Unregister();

  AutoPtr<VirtualEndpoint> fast(new VirtualEndpoint(EndpointConfig(0, Format())));
  fast->SetClockFactor(1050);
  fast->Register(g.get());
  g->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(fast->GetInfo().direction, StreamDirection::kInput);
  g->Stop();
  EXPECT_TRUE(log.Contains("thread rate= 8400 period= 160 init ms= 19 convert= 5/42"));
  fast->Unregister();
}

TEST(VirtualEndpoint, ClockDeliversFramesAtRealTimePace) {
  AutoPtr<Graph> g(new Graph());
  const Format f(kPcm16, 8000, 1, 160);
  AutoPtr<VirtualEndpoint> v(new VirtualEndpoint(EndpointConfig(f, f)));
  v->Register(g.get());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(g->Start(), 0);
  AutoPtr<CollectSink> sink(new CollectSink(f));
  AutoPtr<ToneSource> tone(new ToneSource(f, 400, 1000));
  v->ConnectSink(v.get(), sink.get());
  v->ConnectSource(v.get(), tone.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  g->Stop();
  // One frame per 20 ms of the time that really passed (the sleep overruns on a loaded
  // machine), never more; fewer when the clock thread was held off.
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const int due = static_cast<int>(ran.count() / 20);
  EXPECT_GE(sink->writes, 15);
  EXPECT_LE(sink->writes, due + 2) << ran.count() << " ms";
  EXPECT_GE(tone->reads, 15);
  EXPECT_LE(tone->reads, due + 2) << ran.count() << " ms";
  for (int16_t s : sink->Samples()) ASSERT_EQ(s, 0);
  v->Unregister();
}

TEST(PaEndpoint, CallbackGapsCountOverTwentyFiveOrOverFiftyMilliseconds) {
  struct Case {
    uint64_t gapMs;
    uint64_t over25, over50;
  } cases[] = {{25, 0, 0}, {26, 1, 0}, {50, 1, 0}, {51, 0, 1}, {1000, 0, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    CallbackCounters counters;
    counters.Count(5000);  // the first call has no gap
    counters.Count(5000 + c.gapMs);
    EXPECT_EQ(counters.calls, 2u) << c.gapMs;
    EXPECT_EQ(counters.over25, c.over25) << c.gapMs;
    EXPECT_EQ(counters.over50, c.over50) << c.gapMs;
  }
}
