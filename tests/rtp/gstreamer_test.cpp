// PCMU RTP between our session and gstreamer on loopback, both directions. gst-launch-1.0 is
// started and stopped by the test (bounded in time).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "rtp/rtp_session.h"
#include "rtp_test_util.h"
#include "peer/temp_folder.h"

extern char** environ;

namespace {

using rtptest::LoopSocket;

bool HaveGst() { return access("/usr/bin/gst-launch-1.0", X_OK) == 0; }

class GstProcess {
 public:
  explicit GstProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("gst-launch-1.0"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/usr/bin/gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~GstProcess() { Stop(); }
  bool Running() const { return pid_ > 0; }
  // Interrupts (gst-launch -e then sends end-of-stream and flushes) and waits up to 30 s: a
  // kill before the flush would lose what the file sink still holds.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits up to 30 s until the pipeline holds UDP port on 127.0.0.1 (a plain bind of ours is
  // refused); false when the process ended first, as it does when the port was taken.
  bool WaitBound(uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      const bool held = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
      close(fd);
      if (held) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits up to ms for the process to end by itself.
  bool WaitExit(int ms) {
    for (int i = 0; i < ms / 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

rtp::SessionParams Manual() {
  rtp::SessionParams p;
  p.usePollThread = false;
  return p;
}

TEST(Gstreamer, ReceivesPcmuFromGstreamer) {
  if (!HaveGst()) GTEST_SKIP() << "gst-launch-1.0 not installed";
  LoopSocket ours;
  rtp::RtpSession s;
  ASSERT_EQ(s.Create(Manual(), ours.Params()), 0);
  GstProcess gst({"-q", "audiotestsrc", "num-buffers=40", "samplesperbuffer=160", "!",
                  "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay", "!",
                  "udpsink", "host=127.0.0.1", "port=" + std::to_string(ours.ep.rtpPort)});
  ASSERT_TRUE(gst.Running());
  std::vector<std::unique_ptr<rtp::RtpPacket>> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (got.size() < 30 && std::chrono::steady_clock::now() < deadline) {
    s.Poll(50);
    s.BeginDataAccess();
    if (s.GotoFirstSourceWithData())
      do {
        while (auto p = s.GetNextPacket()) got.push_back(std::move(p));
      } while (s.GotoNextSourceWithData());
    s.EndDataAccess();
  }
  gst.Stop();
  ASSERT_GE(got.size(), 30u);
  size_t bytes = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->PayloadType(), 0);
    EXPECT_EQ(got[i]->Ssrc(), got[0]->Ssrc());
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(got[i]->SequenceNumber() - got[i - 1]->SequenceNumber()), 1);
      // Timestamps advance by the samples of the previous packet at 8 kHz.
      EXPECT_EQ(got[i]->Timestamp() - got[i - 1]->Timestamp(), got[i - 1]->PayloadLength());
    }
    bytes += got[i]->PayloadLength();
  }
  EXPECT_GE(bytes, 30u * 160);
}

TEST(Gstreamer, GstreamerReceivesOurPcmu) {
  if (!HaveGst()) GTEST_SKIP() << "gst-launch-1.0 not installed";
  std::string path = peertest::TempPattern("vorlan_rtp_gst_");
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  // The port is free when probed, but another program may take it before gstreamer binds:
  // gstreamer then gives up, and it is started again on another port. Sending starts only
  // once it holds the port, however long a loaded machine takes to build the pipeline.
  uint16_t gstPort = 0;
  std::unique_ptr<GstProcess> gst;
  for (int attempt = 0; attempt < 5 && !gst; ++attempt) {
    {
      LoopSocket probe;
      gstPort = probe.ep.rtpPort;
    }
    gst = std::make_unique<GstProcess>(std::vector<std::string>{
        "-q", "-e", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(gstPort),
        "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0", "!", "rtppcmudepay",
        "!", "filesink", "buffer-mode=unbuffered", std::string("location=") + path});
    ASSERT_TRUE(gst->Running());
    if (!gst->WaitBound(gstPort)) gst.reset();
  }
  ASSERT_TRUE(gst) << "gstreamer never held its port";
  LoopSocket ours;
  rtp::RtpSession s;
  ASSERT_EQ(s.Create(Manual(), ours.Params()), 0);
  ASSERT_EQ(s.AddDestination(*rtp::Endpoint::Parse("127.0.0.1", gstPort)), 0);
  std::vector<uint8_t> payload(160);
  for (int i = 0; i < 50; ++i) {
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(0x10 + (i % 64));
    ASSERT_EQ(s.SendPacket(payload.data(), payload.size(), 0, i == 0, 160), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Everything sent is written out (the sink writes each payload at once) unless packets were
  // lost; the end-of-stream on the stop would drop what the socket still held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat st {};
  while (std::chrono::steady_clock::now() < deadline && (stat(path.c_str(), &st) != 0 || st.st_size < 50 * 160))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gst->Stop();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  ASSERT_GE(data.size(), 40u * 160);
  ASSERT_EQ(data.size() % 160, 0u);
  // Each 160-byte block is one of our payloads, in order.
  for (size_t b = 1; b < data.size() / 160; ++b)
    EXPECT_EQ(static_cast<uint8_t>(data[b * 160] - data[(b - 1) * 160]) % 64, 1 % 64);
}

}  // namespace
