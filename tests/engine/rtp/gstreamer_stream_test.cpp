// Real peers into the receive path: gstreamer sends PCMU and Opus RTP on loopback to our
// session; every packet goes through the jitter-buffer source and its codec decoder, and the
// decoded tone must come out. gst-launch-1.0 is started and stopped by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/rtp/neteq_source.h"
#include "rtp/rtp_session.h"
#include "rtp/rtp_test_util.h"

extern char** environ;

namespace {

using qtx::audio::NetEqSource;

struct Case {
  const char* name;
  int codecId;
  int pt;
  std::vector<std::string> encoder;   // gst elements between the source and udpsink
};

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("gst-launch-1.0")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/usr/bin/gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGINT);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(GstreamerStream, DecodedThroughJitterBufferSource) {
  if (access("/usr/bin/gst-launch-1.0", X_OK) != 0) GTEST_SKIP() << "gst-launch-1.0 not installed";
  const Case cases[] = {
      {"PCMU", qtx::kCodecPcmu, 0, {"audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay"}},
      {"Opus", qtx::kCodecOpus48, 96, {"audio/x-raw,rate=48000,channels=1", "!", "opusenc", "!", "rtpopuspay", "pt=96"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtptest::LoopSocket sock;
    rtp::RtpSession session;
    rtp::SessionParams sp;
    sp.usePollThread = false;
    ASSERT_EQ(session.Create(sp, sock.Params()), 0);
    qtx::CodecProfile* profile = nullptr;
    ASSERT_EQ(qtx::CodecManager::GetInstance().CreateDefaultProfile(c.codecId, &profile), 0);
    auto* src = new NetEqSource;
    src->AddRef();
    ASSERT_EQ(src->AddDecoder(profile, c.pt), 0);
    profile->Release();
    ASSERT_EQ(src->Create(), 0);
    std::vector<std::string> args = {"-q", "audiotestsrc", "freq=440", "volume=0.5", "num-buffers=60", "!"};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    args.insert(args.end(), {"!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(sock.ep.rtpPort)});
    const pid_t gst = Spawn(args);
    ASSERT_GT(gst, 0);
    int packets = 0, frames = 0;
    double energy = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (packets < 50 && std::chrono::steady_clock::now() < deadline) {
      session.Poll(20);
      session.BeginDataAccess();
      if (session.GotoFirstSourceWithData()) {
        do {
          while (auto p = session.GetNextPacket()) {
            NetEqSource::Packet* rec = nullptr;
            src->AllocPacket(p->PayloadLength(), &rec);
            std::copy(p->Payload(), p->Payload() + p->PayloadLength(), rec->payload.get());
            rec->header.payloadType = p->PayloadType();
            rec->header.sequenceNumber = p->SequenceNumber();
            rec->header.timestamp = p->Timestamp();
            rec->header.ssrc = p->Ssrc();
            if (src->EnqueuePacket(rec, nullptr) != 0) src->FreePacket(rec);
            ++packets;
          }
        } while (session.GotoNextSourceWithData());
      }
      session.EndDataAccess();
      qtx::audio::Format f;
      src->GetFormat(f);
      qtx::audio::AutoBuffer frame(f);
      if (src->Read(&frame) == 0) {
        const auto* pcm = static_cast<const int16_t*>(frame.GetConstData());
        for (int i = 0; i < f.frameSamples; ++i) energy += std::abs(pcm[i]);
        frames += f.frameSamples;
      }
    }
    Stop(gst);
    EXPECT_GE(packets, 50);
    ASSERT_GT(frames, 0);
    EXPECT_GT(energy / frames, 500);   // the 440 Hz tone at half volume came through
    src->Release();
  }
}

}  // namespace
