// The media of an RTSP call: the medium each picks against the call's codecs of its kind,
// its control URL resolved against the base (relative, absolute, missing, unparsable), the
// answers of a media never started, and a started video medium showing the VP8 pictures that
// reach its port at the host's frame callback; the RTCP port announced beside each RTP port held.
#include "engine/rtsp/rtsp_media.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/video/stream/test_pictures.h"
#include "engine/video/stream/video_stream_engine.h"

namespace {

using qtx::AutoPtr;
using qtx::CodecList;
using qtx::CodecProfile;
using qtx::RtspUrl;

AutoPtr<CodecList> CallCodecs(const std::vector<std::pair<int, int>>& codecs) {
  AutoPtr<CodecList> list(new CodecList());
  for (const auto& [id, pt] : codecs) {
    CodecProfile* p = nullptr;
    EXPECT_EQ(qtx::CodecManager::GetInstance().CreateDefaultProfile(id, &p), 0) << id;
    if (p == nullptr) continue;
    AutoPtr<CodecProfile> profile(p);
    p->Release();
    profile->SetPayloadType(pt);
    list->AddProfile(profile.get(), false);
  }
  return list;
}

qtx::RtspSdp Sdp(const std::string& media) {
  qtx::RtspSdp sdp("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=S\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n" + media);
  sdp.Parse();
  return sdp;
}

TEST(RtspMedia, ControlUrls) {
  struct Row {
    const char* base;
    const char* control;  // null: no control attribute
    const char* url;
    const char* logged;
  };
  const Row rows[] = {
      {"rtsp://h/live", "track1", "rtsp://h/live/track1", "Control is a relative URL"},
      {"rtsp://h/live", "/track1", "rtsp://h/live/track1", nullptr},
      {"rtsp://h/live/", "track1", "rtsp://h/live/track1", nullptr},
      {"rtsp://h/live", "rtsp://other:8554/x", "rtsp://other:8554/x", "Control is an absolute URL"},
      {"rtsp://h/live", nullptr, "rtsp://h/live", nullptr},
      {"rtsp://h/live", "RTSP://h/x", "rtsp://h/live", "Failed relative control URL: RTSP://h/x"},
      {"rtsp://h/live", "rtsp://h:0/x", "rtsp://h/live", "Failed control URL: rtsp://h:0/x"},
  };
  AutoPtr<CodecList> call = CallCodecs({{qtx::kCodecPcmu, 0}});
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.base) + " + " + (r.control ? r.control : "(none)"));
    qtx::hooktest::LogCapture log;
    qtx::RtspAudioMedia audio(nullptr, 7, call.get(), nullptr);
    std::string medium = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    if (r.control) medium += std::string("a=control:") + r.control + "\r\n";
    ASSERT_TRUE(audio.SelectMedium(RtspUrl(r.base, ""), Sdp(medium)));
    EXPECT_EQ(audio.ControlUrl().ToString(), r.url);
    if (r.logged) {
      EXPECT_TRUE(log.Has(r.logged)) << r.logged;
    }
    EXPECT_EQ(audio.Selected()->payloadType, 0);
  }
}

TEST(RtspMedia, KindsAndAnswersBeforeAStart) {
  AutoPtr<CodecList> audioOnly = CallCodecs({{qtx::kCodecPcmu, 0}, {qtx::kCodecPcma, 8}});
  qtx::RtspVideoMedia video(nullptr, 7, audioOnly.get(), nullptr);
  qtx::RtspAudioMedia audio(nullptr, 7, audioOnly.get(), nullptr);
  EXPECT_EQ(video.GetType(), qtx::Media::kVideo);
  EXPECT_EQ(audio.GetType(), qtx::Media::kAudio);
  EXPECT_TRUE(video.Codecs()->Profiles().empty()) << "only video profiles";
  EXPECT_EQ(audio.Codecs()->Profiles().size(), audioOnly->Profiles().size()) << "every audio profile";
  const auto sdp = Sdp("m=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
  EXPECT_FALSE(video.SelectMedium(RtspUrl("rtsp://h/s", ""), sdp));
  qtx::hooktest::LogCapture log;
  EXPECT_FALSE(audio.Stop());
  EXPECT_TRUE(log.Has("Audio::Stop: no stream"));
  EXPECT_TRUE(video.Stop());
  EXPECT_TRUE(log.Has("No video stream"));
  EXPECT_EQ(video.Mute(0), -2);
  EXPECT_EQ(audio.Mute(0), -2);
  EXPECT_EQ(audio.Unmute(1), -2);
  EXPECT_FALSE(audio.Start()) << "nothing selected";
  EXPECT_TRUE(log.Has("No selected audio medium"));
  audio.SetCollisionState(1);  // nothing to act on
}

// The host's frame callback: counts pictures per owner and keeps the last size.
struct Shown {
  static inline std::mutex m;
  static inline int pictures = 0, width = 0, height = 0;
  static void OnPicture(int64_t, void*, int32_t w, int32_t h, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                        int32_t, int32_t) {
    std::lock_guard lock(m);
    ++pictures;
    width = w;
    height = h;
  }
};

TEST(RtspMedia, StartedVideoShowsThePicturesReachingItsPort) {
  // The engine start installs the video engine; here the test does.
  qtx::VideoEndpointSingleFactory::Instance().Install(AutoPtr<qtx::VideoEndpointFactory>(new qtx::VideoStreamEngine()));
  AutoPtr<CodecList> call = CallCodecs({{qtx::kCodecPcmu, 0}, {qtx::kCodecVp8, 96}});
  qtx::RtspVideoMedia video(nullptr, 7, call.get(), reinterpret_cast<qtx_slot>(&Shown::OnPicture));
  ASSERT_TRUE(video.SelectMedium(RtspUrl("rtsp://127.0.0.1/av", ""),
                                 Sdp("m=video 0 RTP/AVP 97\r\na=rtpmap:97 VP8/90000\r\na=control:trackID=0\r\n")));
  EXPECT_EQ(video.ControlUrl().ToString(), "rtsp://127.0.0.1/av/trackID=0");
  ASSERT_TRUE(video.Start());
  const int port = qtx::NetworkHelper::GetPort(video.LocalAddress());
  ASSERT_GT(port, 0);
  qtx::hooktest::LogCapture log;
  EXPECT_FALSE(video.Start());
  EXPECT_TRUE(log.Has("Video stream already started"));

  // A sender of the test's own: a VideoStream with a VP8 encoder in payload type 97.
  CodecProfile* p = nullptr;
  ASSERT_EQ(qtx::CodecManager::GetInstance().CreateDefaultProfile(qtx::kCodecVp8, &p), 0);
  AutoPtr<CodecProfile> vp8(p);
  p->Release();
  vp8->SetPayloadType(97);
  AutoPtr<qtx::VideoStream> sender(
      new qtx::VideoStream(true, nullptr, 8, qtx::CIFResolution("CIF", 0), 500000, nullptr, nullptr));
  qtx::SocketAddress local;
  qtx::NetworkHelper::MakeAnyAddress(sip::V4, 0, local);
  local.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int socket = qtx::RtpPortManager::GetInstance().GetAvailableSocket(local);
  sender->SetLocalAddr(local, socket);
  qtx::SocketAddress to = local;
  to.v4.sin_port = htons(static_cast<uint16_t>(port));
  sender->SetRemoteAddr(to);
  sender->SetEncoder(vp8.get(), 97);
  ASSERT_EQ(sender->Create(), 0);
  ASSERT_EQ(sender->Start(), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    {
      std::lock_guard lock(Shown::m);
      if (Shown::pictures >= 5) break;
    }
    const auto picture = videotest::MovingPicture(352, 288, i % 40);
    sender->SendRawFrame(352, 288, picture.data(), static_cast<int>(picture.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(33));  // the camera's pace
  }
  sender->Destroy();
  {
    std::lock_guard lock(Shown::m);
    EXPECT_GE(Shown::pictures, 5);
    EXPECT_EQ(Shown::width, 352);
    EXPECT_EQ(Shown::height, 288);
  }
  EXPECT_TRUE(video.Stop());
  // The host gives back the reference its video-started event handed it.
  auto* endpoint = dynamic_cast<qtx::VideoEndpoint*>(video.Endpoint());
  ASSERT_NE(endpoint, nullptr);
  qtx::VideoEndpoint::SendFrame(endpoint, nullptr, 0);
  qtx::VideoEndpointSingleFactory::Instance().Install(nullptr);
}

// A range of this process's own, below the system's ephemeral ports, which other programs'
// sockets take at any time.
int OwnRange() { return 20000 + (::getpid() % 750) * 16; }

// SETUP announces each medium's RTP port and the next one for RTCP: the range hands out
// ports in order, so the video's RTP port was the audio's announced RTCP port, and the
// server's audio reports went into the video stream.
TEST(RtspMedia, TheAnnouncedRtcpPortIsNoOtherMediumsRtpPort) {
  qtx::VideoEndpointSingleFactory::Instance().Install(AutoPtr<qtx::VideoEndpointFactory>(new qtx::VideoStreamEngine()));
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  const int base = ports.PortBase(), count = ports.PortCount();
  ports.ChangePortBase(OwnRange(), 16);
  AutoPtr<CodecList> call = CallCodecs({{qtx::kCodecPcmu, 0}, {qtx::kCodecVp8, 96}});
  const auto sdp =
      Sdp("m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\nm=video 0 RTP/AVP 97\r\n"
          "a=rtpmap:97 VP8/90000\r\n");
  {
    qtx::RtspAudioMedia audio(nullptr, 7, call.get(), nullptr);
    qtx::RtspVideoMedia video(nullptr, 7, call.get(), nullptr);
    ASSERT_TRUE(audio.SelectMedium(RtspUrl("rtsp://127.0.0.1/av", ""), sdp));
    ASSERT_TRUE(video.SelectMedium(RtspUrl("rtsp://127.0.0.1/av", ""), sdp));
    ASSERT_TRUE(audio.Start());
    ASSERT_TRUE(video.Start());
    const int a = qtx::NetworkHelper::GetPort(audio.LocalAddress());
    const int v = qtx::NetworkHelper::GetPort(video.LocalAddress());
    EXPECT_NE(v, a + 1);
    EXPECT_NE(a, v + 1);
    EXPECT_TRUE(ports.IsPortUsed(a + 1)) << "held for the audio's RTCP";
    EXPECT_TRUE(ports.IsPortUsed(v + 1)) << "held for the video's RTCP";
    video.Stop();
    // The host gives back the reference the stream's video-started event handed it.
    qtx::VideoEndpoint::SendFrame(dynamic_cast<qtx::VideoEndpoint*>(video.Endpoint()), nullptr, 0);
  }
  EXPECT_EQ(ports.SocketsOut(), 0u) << "every port given back with its medium";
  ports.ChangePortBase(base, count);
  qtx::VideoEndpointSingleFactory::Instance().Install(nullptr);
}

// Another program holds the port after the first free one: the medium moves its RTP port up
// to a pair whose RTCP port it can hold, instead of announcing a port it does not have.
TEST(RtspMedia, TheRtcpPortMovesPastAPortAnotherProgramHolds) {
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  const int base = ports.PortBase(), count = ports.PortCount();
  const int own = OwnRange();
  ports.ChangePortBase(own, 16);
  const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(own + 1));
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << "port " << own + 1;
  AutoPtr<CodecList> call = CallCodecs({{qtx::kCodecPcmu, 0}});
  {
    qtx::RtspAudioMedia audio(nullptr, 7, call.get(), nullptr);
    ASSERT_TRUE(
        audio.SelectMedium(RtspUrl("rtsp://127.0.0.1/a", ""), Sdp("m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")));
    ASSERT_TRUE(audio.Start());
    const int a = qtx::NetworkHelper::GetPort(audio.LocalAddress());
    EXPECT_NE(a + 1, own + 1) << "its RTCP port is the other program's";
    EXPECT_TRUE(ports.IsPortUsed(a + 1)) << "held for the audio's RTCP";
    EXPECT_EQ(ports.SocketsOut(), 2u) << "the port passed over given back";
    audio.Stop();
  }
  ::close(other);
  EXPECT_EQ(ports.SocketsOut(), 0u);
  ports.ChangePortBase(base, count);
}

}  // namespace
