// Video streams against GStreamer on 127.0.0.1. Ours sending: camera frames through a video
// endpoint into a VideoStream, decoded by gst-launch-1.0 (VP8 and H.264) into a raw file the
// test reads. Ours receiving: videotestsrc's SMPTE bars through vp8enc and rtpvp8pay into a
// VideoStream, directly and through a relay of the test's own that drops every 20th packet,
// where the stream asks the sender for a key frame (PLI) and goes on showing pictures. Our
// stream to rtpbin without multiplexing: sender reports in the 90 kHz clock, RTCP on port + 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/codec_table.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/rtp/stream_test_util.h"
#include "engine/video/stream/test_pictures.h"
#include "engine/video/stream/video_stream.h"
#include "engine/video/video_endpoint.h"
#include "peer/peer_port.h"
#include "rtp/rtp_packet.h"
#include "rtp/rtp_test_util.h"
#include "peer/temp_folder.h"

namespace {

using qtx::AutoPtr;
using qtx::CIFResolution;
using qtx::VideoStream;

using videotest::LumaPsnr;
using videotest::MovingPicture;

qtx::SocketAddress Loopback(int port = 0) { return rtptest::ToSock(*rtp::Endpoint::Parse("127.0.0.1", port)); }

void Stop(pid_t pid, int signal) {
  ::kill(pid, signal);
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

struct SendRow {
  const char* name;
  int codecId;
  const char* encodingName;
  const char* depay;
  const char* decoder;
};

class GstreamerDecodes : public ::testing::TestWithParam<SendRow> {};

TEST_P(GstreamerDecodes, OurStream) {
  const SendRow& row = GetParam();
  // CIF rather than VGA: the encoder keeps up with the camera's pace on a loaded machine.
  constexpr int kW = 352, kH = 288, kPicture = kW * kH * 3 / 2;
  std::string tmpl = peertest::TempPattern("video_stream_gst_");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  const std::string out = dir + "/received.yuv";
  int port = 0;
  const pid_t gst = peertest::StartHoldingPort(
      [&](int p) {
        std::vector<std::string> args{"gst-launch-1.0",
                                      "-e",
                                      "udpsrc",
                                      "port=" + std::to_string(p),
                                      "buffer-size=4194304",
                                      std::string("caps=application/x-rtp,media=video,encoding-name=") +
                                          row.encodingName + ",clock-rate=90000,payload=96",
                                      "!",
                                      "rtpjitterbuffer",
                                      "latency=2000",  // a loaded machine delays packets; late ones would be dropped
                                      "!",
                                      "DECODE",
                                      "!",
                                      "videoconvert",
                                      "!",
                                      "video/x-raw,format=I420",
                                      "!",
                                      "filesink",
                                      "location=" + out,
                                      "buffer-mode=2",
                                      "sync=false"};
        // The decoding elements, one argument each.
        std::vector<std::string> decode;
        std::istringstream words(std::string(row.depay) + " ! " + row.decoder);
        for (std::string w; words >> w;) decode.push_back(w);
        auto at = std::find(args.begin(), args.end(), "DECODE");
        at = args.erase(at);
        args.insert(at, decode.begin(), decode.end());
        return args;
      },
      peertest::Proto::kUdp, &port, false);
  ASSERT_GT(gst, 0) << "gst-launch-1.0 did not come up";

  AutoPtr<qtx::CodecProfile> profile = rtptest::Make(row.codecId);
  ASSERT_TRUE(profile);
  const CIFResolution size(kW, kH, 30.0f);
  AutoPtr<qtx::VideoEndpoint> endpoint(new qtx::VideoEndpoint());
  AutoPtr<VideoStream> stream(new VideoStream(true, nullptr, 1, size, 2000000, endpoint.get(), nullptr));
  qtx::SocketAddress local = Loopback();
  stream->SetLocalAddr(local, qtx::RtpPortManager::GetInstance().GetAvailableSocket(local));
  stream->SetRemoteAddr(Loopback(port));
  stream->SetEncoder(profile.get(), 96);
  ASSERT_EQ(stream->Create(), 0);
  ASSERT_EQ(stream->Start(), 0);
  ASSERT_EQ(qtx::ResetEndpointEncoder(endpoint.get(), kW, kH, 2000000, 30.0f), 0);
  endpoint->Connect(stream.get());

  constexpr int kFrames = 55;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < kFrames; ++i) {
    sent.push_back(MovingPicture(kW, kH, i));
    const uint32_t before = stream->Session().SentPackets();
    qtx::VideoEndpoint::SendFrame(endpoint.get(), sent.back().data(), kPicture);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the camera's pace
    // A camera faster than the encoder loses frames at the full queue; on a loaded machine the
    // next one waits until this one has left (bounded), so every frame offered is sent.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (i >= VideoStream::kFramesToDrop && stream->Session().SentPackets() == before &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int expected = kFrames - VideoStream::kFramesToDrop;
  struct stat st {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end &&
         (::stat(out.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(kPicture) * (expected * 9 / 10)))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A last moment for the frame still on its way, then the end of the stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Stop(gst, SIGINT);
  endpoint->Connect(nullptr);
  stream->Destroy();
  // The reference the stream's start announced to the host, given back as a host does.
  qtx::VideoEndpoint::SendFrame(endpoint.get(), nullptr, 0);

  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  ::rmdir(dir.c_str());
  ASSERT_EQ(bytes.size() % kPicture, 0u) << "whole 352x288 pictures";
  const int got = static_cast<int>(bytes.size() / kPicture);
  EXPECT_GE(got, expected * 9 / 10);
  EXPECT_LE(got, expected * 11 / 10);
  ASSERT_GT(got, 0);
  double best = 0;
  for (const auto& p : sent)
    best = std::max(best, LumaPsnr(bytes.data() + static_cast<size_t>(got - 1) * kPicture, p.data(), kW * kH));
  EXPECT_GE(best, 30.0) << "the last picture shown is one of those sent";
}

INSTANTIATE_TEST_SUITE_P(Codecs, GstreamerDecodes,
                         ::testing::Values(SendRow{"VP8", qtx::kCodecVp8, "VP8", "rtpvp8depay", "vp8dec"},
                                           SendRow{"H264", qtx::kCodecH264Pt118, "H264", "rtph264depay ! h264parse",
                                                   "openh264dec"}),
                         [](const ::testing::TestParamInfo<SendRow>& info) { return std::string(info.param.name); });

struct RtcpPortRow {
  const char* name;
  bool nextHeld;  // another program holds the port after the one the range hands out first
};

class GstreamerRtpbin : public ::testing::TestWithParam<RtcpPortRow> {};

// Our stream to gstreamer's rtpbin, which does not multiplex: RTP to its port, RTCP to its
// port + 1 through a tap of the test's own, which reads our sender reports on the way. Their
// RTP timestamps advance at 90 kHz against their NTP times, and rtpbin's receiver reports,
// sent to our RTP port + 1, are read there; also when another program holds the port after
// the range's first free one.
TEST_P(GstreamerRtpbin, SenderReportsAt90kHzAndReportsReadOnPortPlusOne) {
  const RtcpPortRow& row = GetParam();
  constexpr int kW = 352, kH = 288, kPicture = kW * kH * 3 / 2;
  struct Held {
    int fd = -1;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } held;
  if (row.nextHeld) {
    qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
    // The sockets an earlier stream left kept (its RTCP socket among them) are closed, so that
    // the port after the first is another program's and not the range's own.
    ports.DropKept();
    qtx::SocketAddress first = Loopback();
    int probe = ports.GetAvailableSocket(first);
    ASSERT_GE(probe, 0);
    ports.ReleaseSocket(probe);
    // On any address, as the range binds; one that holds it already holds it as well.
    qtx::SocketAddress next;
    qtx::NetworkHelper::MakeAnyAddress(sip::V4, static_cast<uint16_t>(qtx::NetworkHelper::GetPort(first) + 1), next);
    held.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held.fd, 0);
    ASSERT_TRUE(::bind(held.fd, &next.sa, next.length()) == 0 || errno == EADDRINUSE) << std::strerror(errno);
  }
  rtptest::LoopSocket tap;
  qtx::SocketAddress local = Loopback();
  const int socket = rtptest::SocketWithFreeCompanion(local);
  ASSERT_GE(socket, 0);
  const int ourPort = qtx::NetworkHelper::GetPort(local);
  int port = 0;
  const pid_t gst = peertest::StartHoldingPort(
      [&](int p) {
        return std::vector<std::string>{
            "gst-launch-1.0",
            "rtpbin",
            "name=b",
            "udpsrc",
            "port=" + std::to_string(p),
            "caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96",
            "!",
            "b.recv_rtp_sink_0",
            "b.",
            "!",
            "rtpvp8depay",
            "!",
            "vp8dec",
            "!",
            "fakesink",
            "udpsrc",
            "port=" + std::to_string(p + 1),
            "!",
            "b.recv_rtcp_sink_0",
            "b.send_rtcp_src_0",
            "!",
            "udpsink",
            "host=127.0.0.1",
            "port=" + std::to_string(ourPort + 1),
            "sync=false",
            "async=false"};
      },
      peertest::Proto::kUdp, &port, false);
  ASSERT_GT(gst, 0) << "gst-launch-1.0 did not come up";

  AutoPtr<qtx::CodecProfile> profile = rtptest::Make(qtx::kCodecVp8);
  ASSERT_TRUE(profile);
  const CIFResolution size(kW, kH, 15.0f);
  AutoPtr<qtx::VideoEndpoint> endpoint(new qtx::VideoEndpoint());
  AutoPtr<VideoStream> stream(new VideoStream(true, nullptr, 1, size, 500000, endpoint.get(), nullptr));
  stream->SetLocalAddr(local, socket);
  stream->SetRemoteAddr(Loopback(port));
  stream->SetRemoteRtcpPort(tap.ep.rtpPort);
  stream->SetEncoder(profile.get(), 96);
  ASSERT_EQ(stream->Create(), 0);
  ASSERT_EQ(stream->Start(), 0);
  ASSERT_EQ(stream->Session().LocalRtcpPort(), ourPort + 1);
  ASSERT_EQ(qtx::ResetEndpointEncoder(endpoint.get(), kW, kH, 500000, 15.0f), 0);
  endpoint->Connect(stream.get());

  // Sender reports: (NTP seconds, RTP timestamp), each forwarded to rtpbin.
  std::vector<std::pair<double, uint32_t>> reports;
  const rtp::Endpoint gstAt = *rtp::Endpoint::Parse("127.0.0.1", port);
  auto readTap = [&] {
    for (auto d = tap.Receive(0); !d.empty(); d = tap.Receive(0)) {
      if (d.size() >= 28 && d[1] == 200) {
        const double ntp = rtp::ReadU32(&d[8]) + rtp::ReadU32(&d[12]) / 4294967296.0;
        reports.emplace_back(ntp, rtp::ReadU32(&d[16]));
      }
      tap.SendTo(gstAt, static_cast<uint16_t>(port + 1), d);
    }
  };
  // The camera at the encoder's own pace (15 fps / 1.001), on an absolute schedule; a report
  // now and then (besides the scheduled ones) so that a few seconds hold several.
  const auto frame = std::chrono::microseconds(66733);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 75; ++i) {
    const std::vector<uint8_t> picture = MovingPicture(kW, kH, i);
    qtx::VideoEndpoint::SendFrame(endpoint.get(), picture.data(), kPicture);
    if (i % 15 == 14) stream->Session().SendRtcpReport();
    readTap();
    next += frame;
    std::this_thread::sleep_until(next);
  }
  // A report well after the last picture: its RTP time is that instant's, not the last packet's.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_GT(stream->Session().SendRtcpReport(), 0);
  readTap();
  const bool heard = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      if (stream->Session().GetSourceCount() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }();
  endpoint->Connect(nullptr);
  stream->Destroy();
  qtx::VideoEndpoint::SendFrame(endpoint.get(), nullptr, 0);
  Stop(gst, SIGINT);

  EXPECT_TRUE(heard) << "rtpbin's receiver report on our RTP port + 1";
  ASSERT_GE(reports.size(), 3u);
  const auto& [ntp0, rtp0] = reports[1];  // the first may come before the first picture
  const auto& [ntp1, rtp1] = reports.back();
  ASSERT_GT(ntp1 - ntp0, 2.0);
  const double rate = static_cast<uint32_t>(rtp1 - rtp0) / (ntp1 - ntp0);
  EXPECT_NEAR(rate, 90000.0, 900.0);
}

INSTANTIATE_TEST_SUITE_P(Ports, GstreamerRtpbin,
                         ::testing::Values(RtcpPortRow{"NextFree", false}, RtcpPortRow{"NextHeld", true}),
                         [](const ::testing::TestParamInfo<RtcpPortRow>& info) {
                           return std::string(info.param.name);
                         });

// Keeps the pictures the stream hands its sink.
class Pictures : public qtx::PictureSink, public qtx::BaseObject {
 public:
  int SendRawFrame(int, int, const uint8_t*, int) override { return 0; }
  int SendI420Frame(int w, int h, const uint8_t* y, const uint8_t*, const uint8_t*, int ys, int, int) override {
    std::lock_guard lock(m);
    ++count;
    width = w;
    height = h;
    luma.clear();
    for (int r = 0; r < h; ++r) luma.insert(luma.end(), y + r * ys, y + r * ys + w);
    return 0;
  }
  int ResetSink(const CIFResolution&, int) override { return 0; }
  std::mutex m;
  int count = 0, width = 0, height = 0;
  std::vector<uint8_t> luma;
};

struct ReceiveRow {
  const char* name;
  bool dropEvery20th;
};

class GstreamerSends : public ::testing::TestWithParam<ReceiveRow> {};

TEST_P(GstreamerSends, ToOurStream) {
  const ReceiveRow& row = GetParam();
  // The relay: gstreamer sends to its RTP socket, it forwards to the stream (whose peer it
  // is), and the stream's RTCP comes back to its next port.
  struct Relay {
    rtptest::LoopSocket rtp;
    int rtcp = -1;
  };
  std::unique_ptr<Relay> relay;
  for (int tries = 0; tries < 50 && (!relay || relay->rtcp < 0); ++tries) {
    relay = std::make_unique<Relay>();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(relay->rtp.ep.rtpPort + 1));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      relay->rtcp = fd;
    } else {
      ::close(fd);
    }
  }
  ASSERT_GE(relay->rtcp, 0);
  const int room = 4 << 20;
  ::setsockopt(relay->rtp.fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);

  AutoPtr<Pictures> pictures(new Pictures);
  AutoPtr<qtx::CodecList> codecs(new qtx::CodecList());
  AutoPtr<qtx::CodecProfile> vp8 = rtptest::Make(qtx::kCodecVp8);
  ASSERT_TRUE(vp8);
  vp8->SetPayloadType(96);
  codecs->AddProfile(vp8.get(), false);
  AutoPtr<VideoStream> stream(
      new VideoStream(true, nullptr, 1, CIFResolution("CIF", 0), 256000, pictures.get(), codecs.get()));
  qtx::SocketAddress local = Loopback();
  stream->SetLocalAddr(local, qtx::RtpPortManager::GetInstance().GetAvailableSocket(local));
  stream->SetRemoteAddr(Loopback(relay->rtp.ep.rtpPort));
  stream->SetEncoder(vp8.get(), 96);
  stream->SetRtcpFeedback(qtx::kFeedbackPli);
  ASSERT_EQ(stream->Create(), 0);
  ASSERT_EQ(stream->Start(), 0);

  std::vector<std::string> args = {"gst-launch-1.0",
                                   "videotestsrc",
                                   "pattern=smpte",
                                   "num-buffers=150",
                                   "is-live=true",
                                   "!",
                                   "video/x-raw,width=352,height=288,framerate=30/1",
                                   "!",
                                   "vp8enc",
                                   "deadline=1",
                                   "keyframe-max-dist=15",
                                   "!",
                                   "rtpvp8pay",
                                   "pt=96",
                                   "!",
                                   "udpsink",
                                   "host=127.0.0.1",
                                   "port=" + std::to_string(relay->rtp.ep.rtpPort)};
  // The sender holds no port to wait for; it is up once its first packet comes.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t gst = -1;
  ASSERT_EQ(posix_spawnp(&gst, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  const int streamPort = qtx::NetworkHelper::GetPort(local);
  const rtp::Endpoint streamAt = *rtp::Endpoint::Parse("127.0.0.1", streamPort);

  int forwarded = 0, dropped = 0, pli = 0;
  bool first = true;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd p[2] = {{relay->rtp.fd, POLLIN, 0}, {relay->rtcp, POLLIN, 0}};
    if (::poll(p, 2, first ? 30000 : 2000) <= 0) break;
    if ((p[1].revents & POLLIN) != 0) {
      const ssize_t n = ::recv(relay->rtcp, buf.data(), buf.size(), 0);
      for (size_t at = 0; n > 0 && at + 4 <= static_cast<size_t>(n);) {
        const size_t len = (static_cast<size_t>(rtp::ReadU16(&buf[at + 2])) + 1) * 4;
        if (buf[at + 1] == 206 && (buf[at] & 0x1f) == 1) ++pli;
        at += len;
      }
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n =
        ::recvfrom(relay->rtp.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    // Only gstreamer's packets go on; the stream's own (its opening packet) stop here.
    if (n < 12 || (buf[1] & 0x7f) != 96 || ntohs(reinterpret_cast<sockaddr_in&>(from).sin_port) == streamPort) continue;
    first = false;
    if (row.dropEvery20th && (forwarded + dropped + 1) % 20 == 0) {
      ++dropped;
      continue;
    }
    ++forwarded;
    relay->rtp.SendTo(streamAt, static_cast<uint16_t>(streamPort), std::vector<uint8_t>(buf.begin(), buf.begin() + n));
  }
  // The last pictures reach the sink within a few of the decoder thread's passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Stop(gst, SIGKILL);
  stream->Destroy();
  ::close(relay->rtcp);

  std::lock_guard lock(pictures->m);
  ASSERT_EQ(pictures->width, 352);
  ASSERT_EQ(pictures->height, 288);
  if (row.dropEvery20th) {
    EXPECT_GT(dropped, 0);
    EXPECT_GE(pli, 1) << "a PLI left for the lost pictures";
    EXPECT_GE(pictures->count, 40) << "decoding went on (key frames every 15 pictures)";
  } else {
    EXPECT_GE(pictures->count, 135) << "150 pictures sent";
  }
  // The full-intensity colour bars in the top part, left to right, at their BT.601 luma.
  const int bars[7] = {235, 210, 170, 145, 106, 81, 41};
  for (int i = 0; i < 7; ++i) {
    const int x = static_cast<int>((i + 0.5) * 352 / 7);
    EXPECT_NEAR(pictures->luma[static_cast<size_t>(60 * 352 + x)], bars[i], 14) << "bar " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, GstreamerSends,
                         ::testing::Values(ReceiveRow{"Direct", false}, ReceiveRow{"DroppingEvery20th", true}),
                         [](const ::testing::TestParamInfo<ReceiveRow>& info) { return std::string(info.param.name); });

}  // namespace
