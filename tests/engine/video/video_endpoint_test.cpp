// The plain video endpoint: which frame callback a picture reaches, the format passed to
// sinks, start and stop with the application's reference, the video events, and camera
// frames racing a change of sink.
#include "engine/video/video_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_slots.h"
#include "engine/core/log_capture.h"

namespace qtx {
namespace {

struct Seen {
  int kind = 0;  // 1 endpoint kind, 2 user-data kind, 3 raw
  int64_t owner = 0;
  void* second = nullptr;
  int width = 0;
  int length = 0;
};
std::vector<Seen> g_seen;

void EndpointKind(int64_t owner, void* endpoint, int32_t w, int32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                  int32_t, int32_t, int32_t) {
  g_seen.push_back({1, owner, endpoint, w, 0});
}
void UserDataKind(int64_t owner, void* ud, int32_t w, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                  int32_t, int32_t) {
  g_seen.push_back({2, owner, ud, w, 0});
}
void RawKind(int64_t owner, void* ud, int32_t w, int32_t, const uint8_t*, int32_t length) {
  g_seen.push_back({3, owner, ud, w, length});
}

// A counted sink that records what reaches it.
class Sink : public VideoSink, public BaseObject {
 public:
  int SendRawFrame(int w, int h, const uint8_t*, int n) override {
    frames.fetch_add(1);
    last_width = w;
    last_height = h;
    last_length = n;
    return 0;
  }
  int SendI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override { return 0; }
  int ResetSink(const CIFResolution& size, int bitrate) override {
    resets.push_back({size.Width(), size.Height(), bitrate});
    return 7;  // passed back by Connect
  }
  int Hold() override { return 0; }
  int Unhold() override { return 0; }
  int NotifyStarted() override { return 0; }
  int NotifyStopped() override { return 0; }
  std::atomic<int> frames{0};
  int last_width = 0, last_height = 0, last_length = 0;
  std::vector<std::vector<int>> resets;
};

TEST(VideoEndpoint, PicturesReachOneCallback) {
  AutoPtr<VideoEndpoint> e(new VideoEndpoint());
  e->SetOwnerId(42);
  const uint8_t plane[16] = {};
  g_seen.clear();
  EXPECT_EQ(e->SendI420Frame(4, 4, plane, plane, plane, 4, 2, 2), -2) << "no callback";
  EXPECT_EQ(e->SendRawFrame(4, 4, plane, 16), -2);
  int ud2 = 0, ud_raw = 0;
  e->SetVideoFrameCbk(reinterpret_cast<qtx_slot>(&EndpointKind));
  EXPECT_EQ(e->SendI420Frame(4, 4, plane, plane, plane, 4, 2, 2), 0);
  e->SetVideoFrameCbk2(reinterpret_cast<void*>(&UserDataKind), &ud2);
  EXPECT_EQ(e->SendI420Frame(6, 4, plane, plane, plane, 4, 2, 2), 0);
  e->SetVideoFrameRawCbk(reinterpret_cast<void*>(&RawKind), &ud_raw);
  EXPECT_EQ(e->SendRawFrame(8, 1, plane, 5), 0);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].kind, 1);
  EXPECT_EQ(g_seen[0].second, static_cast<void*>(e.get())) << "the endpoint kind gets the handle";
  EXPECT_EQ(g_seen[0].owner, 42);
  EXPECT_EQ(g_seen[1].kind, 2) << "with both set only the user-data kind";
  EXPECT_EQ(g_seen[1].second, &ud2);
  EXPECT_EQ(g_seen[1].width, 6);
  EXPECT_EQ(g_seen[2].kind, 3);
  EXPECT_EQ(g_seen[2].second, &ud_raw);
  EXPECT_EQ(g_seen[2].length, 5);
}

TEST(VideoEndpoint, FormatIsPassedToSinks) {
  test::LogCapture log;
  AutoPtr<VideoEndpoint> e(new VideoEndpoint());
  AutoPtr<Sink> first(new Sink());
  EXPECT_EQ(e->Connect(first.get()), 0);
  EXPECT_TRUE(first->resets.empty()) << "no format before ResetEncoder";
  EXPECT_EQ(e->Connect(nullptr), 0);
  EXPECT_EQ(e->ResetEncoder(CIFResolution(640, 480, 0), 256000), 0) << "no sink: only stored";
  AutoPtr<Sink> second(new Sink());
  EXPECT_EQ(e->Connect(second.get()), 7);
  EXPECT_EQ(second->resets, (std::vector<std::vector<int>>{{640, 480, 256000}}));
  EXPECT_TRUE(log.Has("Updating sink format: 640x480 / 29.97 fps, 256000 bps", 5));
  EXPECT_EQ(ResetEndpointEncoder(e.get(), 320, 240, 128000, 15.0f), 7);
  EXPECT_EQ(second->resets.back(), (std::vector<int>{320, 240, 128000}));
  EXPECT_EQ(ResetEndpointEncoder(nullptr, 320, 240, 128000, 15.0f), -2);

  // Camera frames go to the sink with the endpoint's size.
  const uint8_t frame[8] = {};
  EXPECT_EQ(VideoEndpoint::SendFrame(e.get(), frame, 8), 0);
  EXPECT_EQ(second->frames.load(), 1);
  EXPECT_EQ(second->last_width, 320);
  EXPECT_EQ(second->last_height, 240);
  EXPECT_EQ(second->last_length, 8);
  e->Connect(nullptr);
  EXPECT_EQ(VideoEndpoint::SendFrame(e.get(), frame, 8), 0) << "no sink: dropped";
  EXPECT_EQ(VideoEndpoint::SendFrame(nullptr, frame, 8), -2);
}

// The application's reference comes with each CVideoStarted, so an endpoint started but
// never announced (a receive-only stream) leaves none behind.
TEST(VideoEndpoint, AnnouncingTakesTheApplicationsReference) {
  test::LogCapture log;
  AutoPtr<VideoEndpoint> e(new VideoEndpoint());
  EXPECT_EQ(e->RefCount(), 1);
  EXPECT_EQ(e->Start(), 0);
  EXPECT_EQ(e->Start(), -2);
  EXPECT_EQ(e->RefCount(), 1) << "a start without an announcement takes none";
  e->NotifyStarted();
  e->NotifyStarted();
  EXPECT_EQ(e->RefCount(), 2) << "one reference for one announcement";
  EXPECT_EQ(e->Stop(), 0);
  EXPECT_EQ(e->Stop(), -2);
  EXPECT_EQ(e->RefCount(), 2) << "a stop releases nothing";
  EXPECT_EQ(VideoEndpoint::SendFrame(e.get(), nullptr, 0), 0);
  EXPECT_EQ(e->RefCount(), 1);
  std::ostringstream first, second;
  first << "SendFrame: Release " << static_cast<const void*>(e.get());
  second << first.str() << " -> 1";
  EXPECT_TRUE(log.Has(first.str(), 5));
  EXPECT_TRUE(log.Has(second.str(), 5));
}

std::vector<std::vector<uint64_t>> g_events;
void OnStarted(qtx_id owner, qtx_id video, int32_t codec) { g_events.push_back({46, owner, video, uint64_t(codec)}); }
void OnStopped(qtx_id owner, qtx_id video) { g_events.push_back({47, owner, video}); }
void Ignore() {}

class Events {
 public:
  Events() {
    table_.assign(kCallbackTableSlots, reinterpret_cast<qtx_slot>(&Ignore));
    int32_t version = kCallbackTableVersion;
    std::memcpy(&table_[0], &version, sizeof(version));
    table_[kSlotVideoStarted] = reinterpret_cast<qtx_slot>(&OnStarted);
    table_[kSlotVideoStopped] = reinterpret_cast<qtx_slot>(&OnStopped);
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    g_events.clear();
  }
  ~Events() { ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }
  std::vector<std::vector<uint64_t>> Take() {
    ApplEventQueue::GetInstance().Poll();
    auto out = g_events;
    g_events.clear();
    return out;
  }

 private:
  std::vector<qtx_slot> table_;
};

TEST(VideoEndpoint, AnnouncesStartAndStopOnce) {
  Events events;
  AutoPtr<VideoEndpoint> e(new VideoEndpoint());
  e->SetOwnerId(9);
  e->SetReportedCodec(31);
  const uint64_t handle = reinterpret_cast<uintptr_t>(e.get());
  e->NotifyStopped();
  EXPECT_TRUE(events.Take().empty()) << "nothing announced yet";
  e->NotifyStarted();
  e->NotifyStarted();
  EXPECT_EQ(events.Take(), (std::vector<std::vector<uint64_t>>{{46, 9, handle, 31}}));
  ASSERT_EQ(e->Start(), 0);
  EXPECT_EQ(e->Hold(), 0);
  EXPECT_FALSE(e->Started());
  EXPECT_EQ(events.Take(), (std::vector<std::vector<uint64_t>>{{47, 9, handle}}));
  EXPECT_EQ(e->Unhold(), 0);
  EXPECT_TRUE(e->Started());
  EXPECT_EQ(events.Take(), (std::vector<std::vector<uint64_t>>{{46, 9, handle, 31}}));
  EXPECT_EQ(e->RefCount(), 3) << "each announcement gives the application one";
  VideoEndpoint::SendFrame(e.get(), nullptr, 0);
  VideoEndpoint::SendFrame(e.get(), nullptr, 0);
}

// Camera frames on one thread while another connects other sinks: each sink is held only by
// the endpoint, so a frame sent on a sink read without a reference would reach a freed one.
TEST(VideoEndpoint, FramesWhileSinksChange) {
  AutoPtr<VideoEndpoint> e(new VideoEndpoint());
  e->ResetEncoder(CIFResolution(4, 4, 0), 1000);
  std::atomic<bool> done{false};
  std::thread camera([&] {
    const uint8_t frame[24] = {};
    while (!done.load()) VideoEndpoint::SendFrame(e.get(), frame, 24);
  });
  for (int i = 0; i < 2000; ++i) e->Connect(new Sink());
  done = true;
  camera.join();
  e->Connect(nullptr);
}

}  // namespace
}  // namespace qtx
