// Audio graph: start counting, failed streams, registration and the control thread's passes.
#include <gtest/gtest.h>

#include <thread>

#include "audio_test_util.h"
#include "engine/audio/audio_graph.h"

using namespace audio_test;

namespace {
class FakeStream : public virtual StreamControl, public qtx::BaseObject {
 public:
  explicit FakeStream(int result) : result_(result) {}
  int QueryInterface(int id, void** out) override {
    if (id == kIidStreamControl) return Answer<StreamControl>(this, out);
    return BaseObject::QueryInterface(id, out);
  }
  int Start() override {
    ++starts;
    return result_;
  }
  int Stop() override {
    ++stops;
    return 0;
  }
  StreamInfo GetInfo() override { return {}; }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

 private:
  int result_;
};

class LowCounter : public ThreadControl, public qtx::BaseObject {
 public:
  int PostCommand(Command*) override { return -2; }
  int ReturnCommand(Command*) override { return -2; }
  int ProcessHigh() override { return 0; }
  int ProcessLow() override {
    ++lows;
    return 0;
  }
  std::atomic<int> lows{0};
};
}  // namespace

TEST(AudioGraph, StartsAndStopsByCount) {
  LogCapture log;
  AutoPtr<Graph> g(new Graph());
  EXPECT_EQ(g->Stop(), 0);
  EXPECT_FALSE(log.Contains("Shutting down graph"));
  EXPECT_EQ(g->Start(), 0);
  EXPECT_TRUE(log.Contains("Starting graph AudioGraph"));
  EXPECT_EQ(g->Start(), 0);
  g->Stop();
  EXPECT_TRUE(g->IsRunning());
  g->Stop();
  EXPECT_FALSE(g->IsRunning());
  EXPECT_TRUE(log.Contains("Waiting for the graph control thread"));
  EXPECT_TRUE(log.Contains("Done"));
}

TEST(AudioGraph, FailedStreamIsReportedUntilTaken) {
  AutoPtr<Graph> g(new Graph("MusicServer"));
  EXPECT_EQ(g->GetInfo().inputName, "AudioGraph::MusicServer");
  AutoPtr<FakeStream> good(new FakeStream(0));
  AutoPtr<FakeStream> bad(new FakeStream(-2));
  g->RegisterStream(good.get());
  g->RegisterStream(bad.get());
  g->RegisterStream(bad.get());
  EXPECT_EQ(bad->RefCount(), 2);
  EXPECT_EQ(g->Start(), -2);
  EXPECT_EQ(g->Start(), -2);
  auto failed = g->TakeFailedStreams();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.front(), static_cast<StreamControl*>(bad.get()));
  EXPECT_EQ(g->Start(), 0);
  g->Stop();
  g->Stop();
  g->Stop();
  EXPECT_EQ(bad->stops, 1);
  EXPECT_EQ(good->stops, 1);
  EXPECT_TRUE(g->TakeFailedStreams().empty());
}

TEST(AudioGraph, ControlThreadRunsLowPassesOnlyWhileStarted) {
  AutoPtr<Graph> g(new Graph());
  AutoPtr<LowCounter> t(new LowCounter());
  g->RegisterThread(t.get());
  g->RegisterThread(t.get());
  EXPECT_EQ(t->RefCount(), 2);
  g->Start();
  EXPECT_TRUE(WaitUntil([&] { return t->lows >= 2; }));
  g->Stop();
  const int seen = t->lows;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(t->lows, seen);
  EXPECT_EQ(g->UnregisterThread(nullptr), 0);
  g->UnregisterThread(t.get());
  EXPECT_EQ(t->RefCount(), 1);
}
