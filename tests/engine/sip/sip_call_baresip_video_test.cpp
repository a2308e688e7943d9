// A video call through a real proxy with the engine's real video engine: kamailio on
// 127.0.0.1 as registrar and proxy, baresip registered there as "bob" answering by itself
// with VP8 (its fakevideo source and display, its snapshot module), the engine as "alice"
// calling with video. Our pictures reach baresip (its "snapshot_recv" PNG has our size and
// our picture's light and dark halves), baresip's pictures reach the host's video callback,
// the video events reach the host (started, format, the video codec both ways, video
// statistics from baresip's reports), hold and unhold stop and restart the video, and the
// hang-up gives back every descriptor. Skipped only when baresip or one of its modules is
// missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baresip/baresip_process.h"
#include "engine/api/entries.h"
#include "engine/codec/codec_table.h"
#include "engine/core/engine_components.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_video_call_entries.h"
#include "engine/sip/video_entries.h"
#include "engine/video/stream/video_stream_engine.h"
#include "engine/video/video_frame_entries.h"
#include "peer/kamailio.h"
#include "peer/open_descriptors.h"

namespace {

using namespace sipcallstest;

constexpr int kW = 352;
constexpr int kH = 288;

void OnVideoStarted(qtx_id call, qtx_id endpoint, int32_t codec) {
  Record({46, call, static_cast<int64_t>(endpoint), codec, ""});
}
void OnVideoStopped(qtx_id call, qtx_id endpoint) { Record({47, call, static_cast<int64_t>(endpoint), 0, ""}); }
void OnVideoFormat(qtx_id call, int32_t w, int32_t h, int32_t, float) { Record({48, call, w, h, ""}); }
void OnCodecSelected(qtx_id call, int32_t codec, int32_t direction, int32_t kind, int32_t, int32_t) {
  Record({105, call, codec, direction * 10 + kind, ""});
}
void OnStatistics(qtx_id call, int32_t kind, uint64_t inPackets, uint64_t, uint64_t, uint64_t, uint64_t,
                  uint64_t outPackets, uint64_t, uint64_t, uint64_t, uint64_t, int32_t, int32_t) {
  if (kind == 1) Record({88, call, static_cast<int64_t>(inPackets), static_cast<int64_t>(outPackets), ""});
}

// The pictures the host's video callback received.
struct Shown {
  std::mutex m;
  int count = 0, width = 0, height = 0;
};
Shown& Pictures() {
  static Shown shown;
  return shown;
}
void OnPicture(int64_t, void*, int32_t w, int32_t h, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t,
               int32_t) {
  std::lock_guard lock(Pictures().m);
  ++Pictures().count;
  Pictures().width = w;
  Pictures().height = h;
}
int PicturesShown() {
  std::lock_guard lock(Pictures().m);
  return Pictures().count;
}

// Width and height from a PNG's IHDR; 0, 0 when the file is none.
std::pair<int, int> PngSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (d.size() < 24 || d.compare(1, 3, "PNG") != 0 || d.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto u32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8) | static_cast<uint8_t>(d[at + 3]);
  };
  return {static_cast<int>(u32(16)), static_cast<int>(u32(20))};
}

// The luma of one pixel of an 8-bit RGB or RGBA PNG without interlace; -1 for anything else.
int PngLuma(const std::string& path, int px, int py) {
  std::ifstream f(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto [w, h] = PngSize(path);
  if (w <= 0 || h <= 0 || d.size() < 29 || d[24] != 8 || d[28] != 0 || (d[25] != 2 && d[25] != 6)) return -1;
  const int channels = d[25] == 2 ? 3 : 4;
  std::string idat;
  for (size_t at = 8; at + 12 <= d.size();) {
    const uint32_t len = (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8) |
                         static_cast<uint8_t>(d[at + 3]);
    if (at + 12 + len > d.size()) return -1;
    if (d.compare(at + 4, 4, "IDAT") == 0) idat.append(d, at + 8, len);
    at += 12 + len;
  }
  const size_t stride = static_cast<size_t>(w) * channels;
  std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(h));
  uLongf rawLen = raw.size();
  if (::uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawLen != raw.size())
    return -1;
  // Undo the row filters (PNG 9.2) up to the wanted row.
  std::vector<uint8_t> prev(stride, 0), row(stride);
  for (int y = 0; y <= py; ++y) {
    const uint8_t* in = raw.data() + static_cast<size_t>(y) * (stride + 1);
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0, b = prev[i],
                c = i >= static_cast<size_t>(channels) ? prev[i - channels] : 0;
      int pred = 0;
      switch (in[0]) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default: break;
      }
      row[i] = static_cast<uint8_t>(in[1 + i] + pred);
    }
    prev = row;
  }
  const uint8_t* rgb = row.data() + static_cast<size_t>(px) * channels;
  return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
}

int64_t Arg(qtx_id call, int slot) {
  for (const auto& e : Events(call))
    if (e.slot == slot) return e.a;
  return 0;
}
int CountOf(qtx_id call, int slot) {
  int n = 0;
  for (const auto& e : Events(call)) n += e.slot == slot;
  return n;
}

class BaresipVideoCall : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    qtx::RegisterEngineComponent(qtx::kStageVideoEngine, "VideoEngine", &qtx::CreateVideoEngineComponent);
    auto put = [&](int slot, auto fn) { callbacks_[slot] = reinterpret_cast<qtx_slot>(fn); };
    put(46, &OnVideoStarted);
    put(47, &OnVideoStopped);
    put(48, &OnVideoFormat);
    put(88, &OnStatistics);
    put(105, &OnCodecSelected);
  }
  baresiptest::Process bob_;
};

TEST_F(BaresipVideoCall, VideoBothWaysThroughKamailio) {
  const std::string missing =
      baresiptest::Missing({"vp8", "fakevideo", "snapshot", "g711", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << "kamailio did not start";
  bob_.SetAccountLine("<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) +
                      ">;auth_pass=secret;regint=60;answermode=auto;audio_codecs=PCMU;video_codecs=VP8");
  ASSERT_TRUE(
      bob_.Start("sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
                 "module vp8.so\nmodule fakevideo.so\nmodule snapshot.so\n"
                 "module_app account.so\nmodule_app menu.so\n"
                 "audio_source ausine,440\naudio_player nil\n"
                 "video_source fakevideo,nil\nvideo_display fakevideo,nil\n"
                 "video_size 352x288\nvideo_fps 15\nrtcp_mux yes\n",
                 ""))
      << bob_.Log();
  ASSERT_TRUE(PumpUntil([&] { return bob_.Log().find("200 OK") != std::string::npos; })) << bob_.Log();

  ASSERT_EQ(qtxSetVideoResolution(kW, kH, 15.0f), 0);
  ASSERT_EQ(qtxSetVideoCallback(reinterpret_cast<qtx_slot>(&OnPicture)), 0);
  Start();
  const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.port());
  const auto alice =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", proxy.c_str(), "127.0.0.1", "Alice", "100"));
  ASSERT_NE(alice, static_cast<qtx_id>(-1));
  qtxAddUserCodec(alice, 0);
  ASSERT_EQ(qtxAddUserCodec(alice, qtx::kCodecVp8), 0);
  ASSERT_EQ(qtxRegisterUser(alice), 0);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(Manager().Mutex());
    auto user = Manager().GetSipUser(alice);
    return user && user->GetState() == qtx::USER_REGISTERED;
  }));

  const size_t descriptorsBefore = peertest::OpenDescriptors();
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreateVideo(alice, "bob", &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8) || Has(call, 12) || Has(call, 22); }));
  ASSERT_TRUE(Has(call, 8)) << bob_.Log();
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 46); })) << "CVideoStarted";
  void* endpoint = reinterpret_cast<void*>(static_cast<uintptr_t>(Arg(call, 46)));
  EXPECT_EQ(Events(call)[0].slot, 6);

  // Our camera: a light left half and a dark right half, at the camera's pace.
  std::vector<uint8_t> picture(kW * kH * 3 / 2, 128);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) picture[static_cast<size_t>(y * kW + x)] = x < kW / 2 ? 200 : 40;
  auto last = std::chrono::steady_clock::now();
  auto camera = [&] {
    if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(66)) return;
    last = std::chrono::steady_clock::now();
    qtxVideoSendFrame(endpoint, picture.data(), static_cast<int>(picture.size()));
  };
  // baresip's pictures reach our callback, and the format event comes.
  ASSERT_TRUE(PumpUntil([&] {
    camera();
    return PicturesShown() >= 10 && Has(call, 48);
  })) << bob_.Log();
  {
    std::lock_guard lock(Pictures().m);
    EXPECT_EQ(Pictures().width, kW);
    EXPECT_EQ(Pictures().height, kH);
  }
  EXPECT_EQ(Arg(call, 48), kW);
  // Our pictures reach baresip: its snapshot of what it decoded has our size.
  const std::string png = bob_.Dir() + "/received.png";
  ASSERT_TRUE(PumpUntil([&] {
    camera();
    struct stat st;
    if (::stat(png.c_str(), &st) != 0) bob_.Command("/snapshot_recv " + png);
    return PngSize(png).first > 0;
  })) << bob_.Log();
  EXPECT_EQ(PngSize(png), (std::pair<int, int>{kW, kH}));
  // The light left half and the dark right half of our picture (luma 200 and 40; the snapshot
  // is RGB of limited-range video, so about 217 and 30).
  EXPECT_GT(PngLuma(png, kW / 4, kH / 2), 170);
  EXPECT_LT(PngLuma(png, 3 * kW / 4, kH / 2), 80);
  // The video codec both ways (direction * 10 + media kind) and the video statistics.
  bool sends = false, receives = false;
  for (const auto& e : Events(call)) {
    if (e.slot != 105 || e.a != qtx::kCodecVp8) continue;
    sends |= e.b == 11;
    receives |= e.b == 1;
  }
  EXPECT_TRUE(sends);
  EXPECT_TRUE(PumpUntil([&] {
    camera();
    for (const auto& e : Events(call)) receives |= e.slot == 105 && e.a == qtx::kCodecVp8 && e.b == 1;
    return receives;
  }));

  // baresip's RTCP reports about our video become the call's video statistics.
  EXPECT_TRUE(PumpUntil([&] {
    camera();
    return Has(call, 88);
  })) << "CCallNetworkStatistics of the video";

  // Hold stops the video, unhold starts it again.
  ASSERT_EQ(qtxCallHold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 47) && Has(call, 98); })) << "CVideoStopped, the hold completed";
  ASSERT_EQ(qtxCallUnhold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 99); })) << "the unhold completed";
  ASSERT_TRUE(PumpUntil([&] { return CountOf(call, 46) >= 2; })) << "CVideoStarted again";
  const int before = PicturesShown();
  EXPECT_TRUE(PumpUntil([&] {
    camera();
    return PicturesShown() > before + 5;
  })) << "pictures again after the unhold";

  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  for (const auto& e : Events(call)) {
    // The host gives back the endpoints it was handed.
    if (e.slot == 46) qtxVideoSendFrame(reinterpret_cast<void*>(static_cast<uintptr_t>(e.a)), nullptr, 0);
  }
  EXPECT_TRUE(PumpUntil([&] { return peertest::OpenDescriptors() <= descriptorsBefore; }))
      << peertest::OpenDescriptors() << " open, " << descriptorsBefore << " before";
}

}  // namespace
