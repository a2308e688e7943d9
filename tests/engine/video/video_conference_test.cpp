// The video conference: which leg each call gets, the mosaic that every leg and the display
// receive for each local frame, the conference's end, and legs joining while frames flow.
#include "engine/video/video_conference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qtx {
namespace {

// A counted sink that keeps the last raw frame it was given.
class Sink : public VideoSink, public BaseObject {
 public:
  int SendRawFrame(int w, int h, const uint8_t* d, int n) override {
    std::lock_guard<std::mutex> lock(mutex);
    width = w;
    height = h;
    last.assign(d, d + n);
    ++frames;
    return 0;
  }
  int SendI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override { return 0; }
  int ResetSink(const CIFResolution&, int) override { return 0; }
  int Hold() override { return 0; }
  int Unhold() override { return 0; }
  int NotifyStarted() override { return 0; }
  int NotifyStopped() override { return 0; }
  std::mutex mutex;
  int width = 0, height = 0, frames = 0;
  std::vector<uint8_t> last;
};

std::vector<uint8_t> Flat(int w, int h, uint8_t y) {
  std::vector<uint8_t> f(static_cast<size_t>(w * h * 3 / 2), 128);
  std::fill(f.begin(), f.begin() + w * h, y);
  return f;
}

TEST(VideoConference, LegsAndMixerInputs) {
  AutoPtr<VideoConference> conf(new VideoConference());
  const uint8_t frame[6] = {};
  EXPECT_EQ(conf->SendRawFrame(2, 2, frame, 6), 0) << "no leg yet: nothing to do";

  AutoPtr<VideoEndpointInt> a, b, b_again, a_again;
  ASSERT_EQ(conf->CreateEndpoint(1, a), 0);
  EXPECT_NE(dynamic_cast<VideoConference::ActiveEndpoint*>(a.get()), nullptr);
  EXPECT_EQ(conf->MixerInputs(), 2u);
  ASSERT_EQ(conf->CreateEndpoint(2, b), 0);
  EXPECT_NE(dynamic_cast<VideoConference::PassiveEndpoint*>(b.get()), nullptr);
  EXPECT_EQ(conf->MixerInputs(), 3u);
  EXPECT_EQ(conf->MixerGrid(), 2);
  ASSERT_EQ(conf->CreateEndpoint(2, b_again), 0);
  EXPECT_EQ(b_again.get(), b.get()) << "the same owner gets the same passive leg";
  ASSERT_EQ(conf->CreateEndpoint(1, a_again), 0);
  EXPECT_NE(a_again.get(), a.get()) << "the active owner asking again gets a passive leg";
  EXPECT_NE(dynamic_cast<VideoConference::PassiveEndpoint*>(a_again.get()), nullptr);
  EXPECT_EQ(conf->MixerInputs(), 4u);
  AutoPtr<VideoEndpointInt> c, d;
  conf->CreateEndpoint(3, c);
  conf->CreateEndpoint(4, d);
  EXPECT_EQ(conf->MixerInputs(), 6u);
  EXPECT_EQ(conf->MixerGrid(), 3);
}

struct Display {
  int frames = 0;
  int width = 0;
  uint8_t first_y = 0;
};
void OnDisplay(int64_t, void* ud, int32_t w, int32_t, const uint8_t* y, const uint8_t*, const uint8_t*, int32_t,
               int32_t, int32_t) {
  auto* d = static_cast<Display*>(ud);
  ++d->frames;
  d->width = w;
  d->first_y = y[0];
}

TEST(VideoConference, EveryLegAndTheDisplayGetTheMosaic) {
  AutoPtr<VideoConference> conf(new VideoConference());
  AutoPtr<VideoEndpointInt> a, b;
  ASSERT_EQ(conf->CreateEndpoint(10, a), 0);
  ASSERT_EQ(conf->CreateEndpoint(20, b), 0);
  auto* active = dynamic_cast<VideoConference::ActiveEndpoint*>(a.get());
  ASSERT_NE(active, nullptr);
  VideoEndpoint* application = active->Application();
  Display display;
  a->SetVideoFrameCbk2(reinterpret_cast<void*>(&OnDisplay), &display);
  a->ResetEncoder(CIFResolution(64, 48, 0), 100000);

  // Not connected yet: the application's camera frames reach no conference.
  const auto local = Flat(64, 48, 220);
  EXPECT_EQ(VideoEndpoint::SendFrame(application, local.data(), static_cast<int>(local.size())), 0);
  EXPECT_EQ(display.frames, 0);

  AutoPtr<Sink> stream_a(new Sink()), stream_b(new Sink());
  a->Connect(stream_a.get());
  b->Connect(stream_b.get());
  const auto remote_a = Flat(32, 24, 100);
  const auto remote_b = Flat(32, 24, 40);
  a->SendRawFrame(32, 24, remote_a.data(), static_cast<int>(remote_a.size()));  // the active call's picture
  b->SendI420Frame(32, 24, remote_b.data(), remote_b.data() + 32 * 24, remote_b.data() + 32 * 24 * 5 / 4, 32, 16, 16);

  EXPECT_EQ(VideoEndpoint::SendFrame(application, local.data(), static_cast<int>(local.size())), 0);
  EXPECT_EQ(display.frames, 1);
  EXPECT_EQ(display.width, 64);
  EXPECT_EQ(display.first_y, 220) << "cell 0 is the local picture";
  for (Sink* s : {stream_a.get(), stream_b.get()}) {
    std::lock_guard<std::mutex> lock(s->mutex);
    ASSERT_EQ(s->frames, 1);
    ASSERT_EQ(s->width, 64);
    ASSERT_EQ(s->last.size(), 64u * 48 * 3 / 2);
    EXPECT_EQ(s->last[5 * 64 + 5], 220);
    EXPECT_EQ(s->last[5 * 64 + 37], 100) << "cell 1: the active call";
    EXPECT_EQ(s->last[29 * 64 + 5], 40) << "cell 2: the passive call";
    EXPECT_EQ(s->last[29 * 64 + 37], 16) << "cell 3 is empty";
  }

  // The active leg's disconnect drops the application endpoint's reference on the conference.
  a->Connect(nullptr);
  b->Connect(nullptr);
  EXPECT_EQ(VideoEndpoint::SendFrame(application, local.data(), static_cast<int>(local.size())), 0);
  EXPECT_EQ(display.frames, 1);
}

TEST(VideoConference, ConnectAfterTheConferenceIsGone) {
  AutoPtr<VideoEndpointInt> a;
  {
    AutoPtr<VideoConference> conf(new VideoConference());
    ASSERT_EQ(conf->CreateEndpoint(1, a), 0);
  }
  auto* active = dynamic_cast<VideoConference::ActiveEndpoint*>(a.get());
  ASSERT_NE(active, nullptr);
  AutoPtr<Sink> stream(new Sink());
  EXPECT_EQ(a->Connect(stream.get()), 0);
  EXPECT_FALSE(active->GetConnectedSink()) << "nothing changes";
  // The leg still feeds its own pin.
  const auto pic = Flat(4, 4, 1);
  EXPECT_EQ(a->SendRawFrame(4, 4, pic.data(), static_cast<int>(pic.size())), 0);
}

// Calls setting up video while local frames flow: the legs and the mixer's inputs change
// under the camera thread's mix.
TEST(VideoConference, LegsJoinWhileFramesFlow) {
  AutoPtr<VideoConference> conf(new VideoConference());
  AutoPtr<VideoEndpointInt> a;
  ASSERT_EQ(conf->CreateEndpoint(1, a), 0);
  std::vector<AutoPtr<Sink>> sinks;
  std::atomic<bool> done{false};
  std::thread camera([&] {
    const auto local = Flat(64, 48, 200);
    while (!done.load()) conf->SendRawFrame(64, 48, local.data(), static_cast<int>(local.size()));
  });
  std::vector<AutoPtr<VideoEndpointInt>> legs;
  for (int owner = 2; owner < 40; ++owner) {
    AutoPtr<VideoEndpointInt> leg;
    ASSERT_EQ(conf->CreateEndpoint(owner, leg), 0);
    AutoPtr<Sink> sink(new Sink());
    leg->Connect(sink.get());
    const auto pic = Flat(16, 16, static_cast<uint8_t>(owner));
    leg->SendRawFrame(16, 16, pic.data(), static_cast<int>(pic.size()));
    legs.push_back(leg);
    sinks.push_back(sink);
  }
  done = true;
  camera.join();
  EXPECT_EQ(conf->MixerInputs(), 40u);
  for (auto& leg : legs) leg->Connect(nullptr);
}

}  // namespace
}  // namespace qtx
