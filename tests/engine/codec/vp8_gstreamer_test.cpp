// VP8 over RTP against GStreamer on 127.0.0.1: our payloads decoded by its rtpvp8depay and
// vp8dec, and its rtpvp8pay payloads decoded by ours. RTP headers are written and read here;
// the payloads are the codec's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/codec_vp8.h"
#include "peer/peer_port.h"
#include "peer/temp_folder.h"

namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kPicture = kWidth * kHeight * 3 / 2;

std::vector<uint8_t> MovingPicture(int shift) {
  std::vector<uint8_t> f(kPicture, 128);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int v = (x + y + 2 * shift) % 160 + 40;
      if (x > 60 + shift && x < 140 + shift && y > 80 && y < 180) v = 230;
      f[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(v);
    }
  }
  return f;
}

double LumaPsnr(const uint8_t* a, const uint8_t* b) {
  double e = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) e += (a[i] - b[i]) * (a[i] - b[i]);
  e /= kWidth * kHeight;
  return e <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / e);
}

std::string TempDir() {
  std::string tmpl = peertest::TempPattern("vp8_gst_");
  const char* d = ::mkdtemp(tmpl.data());
  return d != nullptr ? d : "";
}

// Sends each payload in an RTP packet (payload type 96) to the port.
class RtpSender : public qtx::VideoHandler {
 public:
  explicit RtpSender(int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(port));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~RtpSender() override { ::close(fd_); }
  void SendPacket(const uint8_t* payload, int length, bool marker) override {
    std::vector<uint8_t> p(12 + static_cast<size_t>(length));
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 96);
    p[2] = static_cast<uint8_t>(seq_ >> 8);
    p[3] = static_cast<uint8_t>(seq_);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp_ >> (24 - 8 * i));
    p[8] = 0x12, p[9] = 0x34, p[10] = 0x56, p[11] = 0x78;
    std::copy(payload, payload + length, p.begin() + 12);
    ++seq_;
    ::sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
  }
  void IncrementTimestamp(int ticks) override { timestamp_ += static_cast<uint32_t>(ticks); }
  void ProcessI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override {}
  void ProcessRAWFrame(int, int, const uint8_t*, int) override {}

 private:
  int fd_;
  sockaddr_in to_{};
  uint16_t seq_ = 1000;
  uint32_t timestamp_ = 5000;
};

TEST(VP8Gstreamer, GstreamerDecodesOurPayloads) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string out = dir + "/received.yuv";
  int port = 0;
  const pid_t gst = peertest::StartHoldingPort(
      [&](int p) {
        return std::vector<std::string>{
            "gst-launch-1.0",
            "-e",
            "udpsrc",
            "port=" + std::to_string(p),
            "buffer-size=4194304",
            "caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96",
            "!",
            "rtpjitterbuffer",
            "!",
            "rtpvp8depay",
            "!",
            "vp8dec",
            "!",
            "videoconvert",
            "!",
            "video/x-raw,format=I420",
            "!",
            "filesink",
            "location=" + out,
            "buffer-mode=2",
            "sync=false"};
      },
      peertest::Proto::kUdp, &port, false);
  ASSERT_GT(gst, 0) << "gst-launch-1.0 did not come up";

  RtpSender sender(port);
  qtx::AutoPtr<qtx::CodecVP8> codec(new qtx::CodecVP8());
  qtx::VideoParams params(qtx::CIFResolution("CIF", 0));
  params.bitrate = 10000;
  qtx::VideoEncoder* e = nullptr;
  ASSERT_EQ(codec->CreateVideoEncoder(&e, &sender, params), 0);
  qtx::AutoPtr<qtx::VideoEncoder> enc(e);
  e->Release();
  constexpr int kFrames = 40;
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < kFrames; ++i) {
    sent.push_back(MovingPicture(i));
    qtx::VideoFrame frame(kWidth, kHeight, qtx::VideoFrame::kI420, sent.back().data(), kPicture);
    ASSERT_EQ(enc->Encode(frame), 0);
    // At the camera's pace, as the jitter buffer expects a live source.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  // Bounded wait for the decoded pictures to reach the file, then an end of stream.
  struct stat st {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end &&
         (::stat(out.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(kPicture) * (kFrames * 9 / 10))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(gst, SIGINT);
  int status = 0;
  const auto stop_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(gst, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < stop_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::waitpid(gst, &status, WNOHANG) == 0) {
    ::kill(gst, SIGKILL);
    ::waitpid(gst, &status, 0);
  }

  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % kPicture, 0u) << "whole 352x288 pictures";
  const int got = static_cast<int>(bytes.size() / kPicture);
  EXPECT_GE(got, kFrames * 9 / 10);
  EXPECT_LE(got, kFrames);
  ASSERT_GT(got, 0);
  // The last picture decoded is the last one sent.
  EXPECT_GE(LumaPsnr(bytes.data() + static_cast<size_t>(got - 1) * kPicture, sent.back().data()), 30.0);
  std::remove(out.c_str());
  ::rmdir(dir.c_str());
}

// Keeps the pictures our decoder hands out.
class Pictures : public qtx::VideoHandler {
 public:
  void SendPacket(const uint8_t*, int, bool) override {}
  void IncrementTimestamp(int) override {}
  void ProcessI420Frame(int w, int h, const uint8_t* y, const uint8_t*, const uint8_t*, int ys, int, int) override {
    ++count;
    width = w;
    height = h;
    luma.clear();
    for (int r = 0; r < h; ++r) luma.insert(luma.end(), y + r * ys, y + r * ys + w);
  }
  void ProcessRAWFrame(int, int, const uint8_t*, int) override {}
  int count = 0, width = 0, height = 0;
  std::vector<uint8_t> luma;
};

TEST(VP8Gstreamer, WeDecodeGstreamersPayloads) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int room = 4 << 20;  // the whole stream, should this thread fall behind
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);

  std::vector<std::string> args = {"gst-launch-1.0",
                                   "videotestsrc",
                                   "pattern=smpte",
                                   "num-buffers=60",
                                   "!",
                                   "video/x-raw,width=352,height=288",
                                   "!",
                                   "vp8enc",
                                   "deadline=1",
                                   "!",
                                   "rtpvp8pay",
                                   "pt=96",
                                   "!",
                                   "udpsink",
                                   "host=127.0.0.1",
                                   "port=" + std::to_string(port)};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t gst = -1;
  ASSERT_EQ(posix_spawnp(&gst, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  Pictures pictures;
  qtx::AutoPtr<qtx::CodecVP8> codec(new qtx::CodecVP8());
  qtx::VideoDecoder* d = nullptr;
  ASSERT_EQ(codec->CreateVideoDecoder(&d, &pictures), 0);
  qtx::AutoPtr<qtx::VideoDecoder> dec(d);
  d->Release();
  int results_other = 0;
  std::vector<uint8_t> buf(65536);
  // Reads until the sender has gone quiet for two seconds after its first packet (it ends
  // after 60 pictures); a loaded machine may take long to start it.
  bool first = true;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, first ? 30000 : 2000) <= 0) break;
    first = false;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 12 || (buf[0] >> 6) != 2) continue;
    size_t off = 12 + 4 * (buf[0] & 0x0F);
    if ((buf[0] & 0x10) != 0 && static_cast<size_t>(n) >= off + 4) off += 4 + 4 * ((buf[off + 2] << 8) | buf[off + 3]);
    if (static_cast<size_t>(n) <= off) continue;
    const bool marker = (buf[1] & 0x80) != 0;
    const uint16_t seq = static_cast<uint16_t>((buf[2] << 8) | buf[3]);
    const uint32_t ts = (uint32_t(buf[4]) << 24) | (uint32_t(buf[5]) << 16) | (uint32_t(buf[6]) << 8) | buf[7];
    if (dec->Decode(marker, seq, ts, buf.data() + off, static_cast<int>(n - off)) == 3) ++results_other;
  }
  ::close(fd);
  int status = 0;
  ::kill(gst, SIGKILL);
  ::waitpid(gst, &status, 0);

  EXPECT_GE(pictures.count, 54) << "60 pictures sent";
  EXPECT_EQ(results_other, 0);
  ASSERT_EQ(pictures.width, 352);
  ASSERT_EQ(pictures.height, 288);
  // The full-intensity colour bars in the top part, left to right, at their BT.601 luma.
  const int bars[7] = {235, 210, 170, 145, 106, 81, 41};
  for (int i = 0; i < 7; ++i) {
    const int x = static_cast<int>((i + 0.5) * 352 / 7);
    EXPECT_NEAR(pictures.luma[static_cast<size_t>(60 * 352 + x)], bars[i], 14) << "bar " << i;
  }
}

}  // namespace
