// A video conference of three engines: the engine of the test process ("alice") makes video
// calls to two peer engines of their own processes (video_call_peer, "bob" and "carol", each
// sending a flat picture of its own brightness) and joins both calls to one audio
// conference. The mosaic the host's frame callback receives is a 2x2 grid with alice's own
// camera picture in cell 0, the first call's (the active leg) in cell 1 and the second's in
// cell 2; both peers are shown the mosaic in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/entries.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/audio/conference/conference_entries.h"
#include "engine/core/engine_components.h"
#include "engine/peer_engine_process.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/video_entries.h"
#include "engine/video/stream/video_stream_engine.h"
#include "engine/video/video_frame_entries.h"

namespace {

using namespace sipcallstest;
using enginetest::PeerEngineProcess;

constexpr int kW = 352, kH = 288;
constexpr int kCodecH264 = 44;
constexpr int kOwnLuma = 220, kBobLuma = 50, kCarolLuma = 140;

// Every CVideoStarted in order: (call, endpoint handle); each handed the host a reference.
std::mutex g_VideoMutex;
std::vector<std::pair<qtx_id, int64_t>> g_Started;
// The latest picture the host was shown for each owner: its size and luma plane.
struct Shown {
  int width = 0, height = 0;
  std::vector<uint8_t> luma;
};
std::map<int64_t, Shown> g_Shown;

void OnVideoStarted(qtx_id call, int64_t endpoint, int32_t) {
  std::lock_guard lock(g_VideoMutex);
  g_Started.emplace_back(call, endpoint);
}
void OnPicture(int64_t owner, void*, int32_t width, int32_t height, const uint8_t* y, const uint8_t*, const uint8_t*,
               int32_t yStride, int32_t, int32_t) {
  std::lock_guard lock(g_VideoMutex);
  Shown& s = g_Shown[owner];
  s.width = width;
  s.height = height;
  s.luma.clear();
  for (int r = 0; r < height; ++r) s.luma.insert(s.luma.end(), y + r * yStride, y + r * yStride + width);
}

// The luma at the centre of each of the 2x2 grid's cells of the owner's last picture; empty
// while it has none of the mosaic's size.
std::vector<int> CellCentres(int64_t owner) {
  std::lock_guard lock(g_VideoMutex);
  auto it = g_Shown.find(owner);
  if (it == g_Shown.end() || it->second.width != kW || it->second.height != kH) return {};
  std::vector<int> out;
  for (int cell = 0; cell < 4; ++cell) {
    const int x = (cell % 2) * kW / 2 + kW / 4, y = (cell / 2) * kH / 2 + kH / 4;
    out.push_back(it->second.luma[static_cast<size_t>(y * kW + x)]);
  }
  return out;
}

bool Near(int value, int want) { return value >= want - 25 && value <= want + 25; }

// A peer engine and the SIP port it listens on (0 when it did not start).
struct Peer {
  Peer(const char* name, int luma) : process({VIDEO_CALL_PEER, name, std::to_string(luma)}), name(name) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process.started() && process.Lines("port ").empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto lines = process.Lines("port ");
    if (!lines.empty()) port = std::stoi(lines.front().substr(5));
  }
  std::string Uri() const { return "sip:" + name + "@127.0.0.1:" + std::to_string(port); }
  PeerEngineProcess process;
  std::string name;
  int port = 0;
};

class VideoConferenceOfThree : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    qtx::RegisterEngineComponent(qtx::kStageVideoEngine, "VideoEngine", &qtx::CreateVideoEngineComponent);
    qtx::RegisterEngineComponent(qtx::kStageConference, "ConferenceManager", &qtx::audio::CreateConferenceComponent);
    callbacks_[46] = reinterpret_cast<qtx_slot>(&OnVideoStarted);
    ASSERT_EQ(qtxSetVideoResolution(kW, kH, 30.0f), 0);
    ASSERT_EQ(qtxSetVideoCallback(reinterpret_cast<qtx_slot>(&OnPicture)), 0);
  }
  void TearDown() override {
    qtxPollEvents();  // the announcements still queued
    {
      std::lock_guard lock(g_VideoMutex);
      for (const auto& [call, endpoint] : g_Started)
        qtxVideoSendFrame(reinterpret_cast<void*>(static_cast<uintptr_t>(endpoint)), nullptr, 0);
      g_Started.clear();
      g_Shown.clear();
    }
    Calls::TearDown();
    qtxResetVideoResolution();
    qtxSetVideoCallback(nullptr);
  }
  // The endpoint of the call's latest CVideoStarted after the first `after` events; 0 for none.
  static int64_t LatestEndpoint(qtx_id call, size_t after) {
    std::lock_guard lock(g_VideoMutex);
    int64_t out = 0;
    for (size_t i = after; i < g_Started.size(); ++i) {
      if (g_Started[i].first == call) out = g_Started[i].second;
    }
    return out;
  }
  static size_t StartedSoFar() {
    std::lock_guard lock(g_VideoMutex);
    return g_Started.size();
  }
};

TEST_F(VideoConferenceOfThree, MosaicShowsEveryEnginesPictureInItsCell) {
  Peer bob("bob", kBobLuma), carol("carol", kCarolLuma);
  ASSERT_GT(bob.port, 0) << "bob did not start";
  ASSERT_GT(carol.port, 0) << "carol did not start";
  Start();
  const auto alice = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", "127.0.0.1", "Alice", ""));
  qtxAddUserCodec(alice, 0);
  ASSERT_EQ(qtxAddUserCodec(alice, kCodecH264), 0);

  std::vector<qtx_id> calls;
  for (const Peer* peer : {&bob, &carol}) {
    qtx_id call = 0;
    ASSERT_EQ(qtxCallCreateVideo(alice, peer->Uri().c_str(), &call), 0) << peer->name;
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << peer->name << " did not answer";
    calls.push_back(call);
  }
  const size_t before = StartedSoFar();
  const qtx_result conference = qtxCreateConference();
  ASSERT_GT(conference, 0);
  for (const qtx_id call : calls) ASSERT_EQ(qtxJoinCallToConference(static_cast<qtx_id>(conference), call), 0);
  // The first call's video now runs on the conference's application endpoint: the camera's.
  int64_t camera = 0;
  ASSERT_TRUE(PumpUntil([&] { return (camera = LatestEndpoint(calls[0], before)) != 0; }))
      << "no video started for the conference";

  std::vector<uint8_t> picture(static_cast<size_t>(kW * kH * 3 / 2), 128);
  std::fill_n(picture.begin(), kW * kH, static_cast<uint8_t>(kOwnLuma));
  const auto mosaicReady = [&] {
    const std::vector<int> c = CellCentres(static_cast<int64_t>(calls[0]));
    return c.size() == 4 && Near(c[0], kOwnLuma) && Near(c[1], kBobLuma) && Near(c[2], kCarolLuma);
  };
  // Each call's stream is made anew on the conference's endpoints, and its new H.264 decoder
  // needs the parameter sets the peer sent at its start. Its requests for them go out as RTCP
  // to the port after the peer's, which our streams do not read, so the peers are told to
  // make their encoders anew (every 2 s until the mosaic is complete).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto refresh = std::chrono::steady_clock::now();
  while (!mosaicReady() && std::chrono::steady_clock::now() < end) {
    if (std::chrono::steady_clock::now() >= refresh) {
      bob.process.Send("refresh");
      carol.process.Send("refresh");
      refresh += std::chrono::seconds(2);
    }
    camera = LatestEndpoint(calls[0], before);  // a restarted video announces itself again
    qtxVideoSendFrame(reinterpret_cast<void*>(static_cast<uintptr_t>(camera)), picture.data(),
                      static_cast<int>(picture.size()));
    qtxPollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the camera's pace
  }
  const std::vector<int> cells = CellCentres(static_cast<int64_t>(calls[0]));
  ASSERT_EQ(cells.size(), 4u) << "no 352x288 mosaic shown";
  EXPECT_TRUE(Near(cells[0], kOwnLuma)) << "own picture in cell 0: " << cells[0];
  EXPECT_TRUE(Near(cells[1], kBobLuma)) << "bob's (the active leg) in cell 1: " << cells[1];
  EXPECT_TRUE(Near(cells[2], kCarolLuma)) << "carol's in cell 2: " << cells[2];
  EXPECT_LT(cells[3], 40) << "the fourth cell stays black";

  // Both peers are shown the mosaic (352x288) their encoders sent back.
  for (Peer* peer : {&bob, &carol}) {
    const auto end2 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer->process.Lines("picture 352 288").empty() && std::chrono::steady_clock::now() < end2) {
      qtxVideoSendFrame(reinterpret_cast<void*>(static_cast<uintptr_t>(LatestEndpoint(calls[0], before))),
                        picture.data(), static_cast<int>(picture.size()));
      qtxPollEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    EXPECT_FALSE(peer->process.Lines("picture 352 288").empty()) << peer->name << " was shown no picture";
  }

  EXPECT_EQ(qtxDestroyConference(static_cast<qtx_id>(conference)), 0);
  for (const qtx_id call : calls) ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; }));
  for (Peer* peer : {&bob, &carol}) {
    const auto end3 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (peer->process.Lines("hangup ").empty() && std::chrono::steady_clock::now() < end3)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(peer->process.Lines("hangup ").empty()) << peer->name << " saw no hang-up";
  }
}

}  // namespace
