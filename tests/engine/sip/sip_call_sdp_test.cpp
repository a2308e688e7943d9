// The SIP call's own SDP: the descriptions SDPGen writes for each account setting, the
// direction rewrite of hold and unhold, origin versions, SDES crypto lines and the peer's
// attribute, AVP/AVPF negotiation from the peer's rtcp-fb lines, and the call's precondition
// status. Calls are made on a real account of a manager without its thread; nothing is sent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/core/hook_log_capture.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "platform/camera/CameraPresence.h"
#include "sip/base/ParseBuffer.h"
#include "utils/base/byte_encoding.h"

namespace qtx {
namespace {

using Medium = sip::SdpContents::Session::Medium;
using hooktest::LogCapture;

SocketAddress Address(const char* text, uint16_t port) {
  SocketAddress a;
  EXPECT_TRUE(NetworkHelper::ParseAddress(text, a, true)) << text;
  NetworkHelper::SetPort(port, a);
  return a;
}

std::string Encode(const sip::SdpContents& sdp) {
  std::ostringstream out;
  sdp.session().encode(out);
  return out.str();
}

// The text with the origin version as "<v>" and each inline key as "<n>", its byte count:
// both differ from run to run.
std::string Stable(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("(o=[^ ]* [0-9]+ )[0-9]+"), "$1<v>");
  std::string result;
  std::smatch m;
  std::string rest = out;
  const std::regex key("inline:([A-Za-z0-9+/=]+)");
  while (std::regex_search(rest, m, key)) {
    result += m.prefix().str() + "inline:<" + std::to_string(utils::Base64Decode(m[1].str()).size()) + ">";
    rest = m.suffix().str();
  }
  return result + rest;
}

sip::SdpContents Parse(const std::string& text) {
  sip::SdpContents sdp;
  sip::ParseBuffer pb(text.data(), text.size());
  sdp.session().parse(pb);
  return sdp;
}

struct Settings {
  int32_t profileType = 1;
  int32_t srtp = 0;
  bool shortCodecs = false;
  int32_t dtmfBand = 1;
  bool video = false;
  int32_t feedback = 0x30;
  bool preconditions = false;
};

class SipCallSdp : public ::testing::Test {
 protected:
  // A camera unless a row says otherwise: the golden descriptions send video.
  void SetUp() override { ::platform::SetCameraPresenceSource([this] { return camera_; }); }
  void TearDown() override { ::platform::SetCameraPresenceSource({}); }
  std::shared_ptr<SipCall> MakeCall(const Settings& s, std::vector<int> codecs = {0, 6, 7}) {
    std::lock_guard lock(manager_.Mutex());
    user_ = std::make_shared<SipUser>("alice", "secret", "", "example.test", "Alice", "100", &manager_, nullptr,
                                      true, &manager_.Dum(), manager_.MasterProfile(), s.preconditions);
    user_->SetResolvedServer(Address("127.0.0.1", 5060));
    user_->m_RTPProfileType = s.profileType;
    user_->m_Srtp = s.srtp;
    user_->m_ShortCodecNegotiation = s.shortCodecs;
    user_->m_RTCPFBPermissions = s.feedback;
    if (s.preconditions) { EXPECT_EQ(user_->SetPreconditions(true), 0); }
    user_->SetDtmfBand(s.dtmfBand);
    auto call = std::make_shared<SipCall>(user_, 1);
    call->GetCodecList() = AutoPtr<CodecList>(new CodecList());
    for (int id : codecs) call->GetCodecList()->AddCodec(id, false);
    call->SetPublicAudioAddr(Address("203.0.113.5", 4000));
    if (s.video) {
      call->AddVideo(CIFResolution(640, 480, 1), 512000, nullptr, true);
      call->SetPublicVideoAddr(Address("203.0.113.5", 4002));
    }
    return call;
  }

  SipCallManager manager_{nullptr, nullptr, 0, -1, -1, false};
  std::shared_ptr<SipUser> user_;
  bool camera_ = true;  // what the camera presence answers
};

// ---- SDPGen ----

const char* const kHead =
    "v=0\r\n"
    "o=alice 0 <v> IN IP4 203.0.113.5\r\n"
    "s=Vorlan\r\n"
    "c=IN IP4 203.0.113.5\r\n"
    "t=0 0\r\n";

TEST_F(SipCallSdp, GoldenDescriptions) {
  // PCMU, PCMA, G.722 and, when the band is 1, the 8 kHz telephone event; H.264 and VP8 for
  // video rows. The list holds each telephone event right after the first codec of its rate.
  const std::string audioCodecs = "a=rtpmap:0 PCMU/8000\r\n"
                                  "a=rtpmap:101 telephone-event/8000\r\n"
                                  "a=fmtp:101 0-16\r\n"
                                  "a=rtpmap:8 PCMA/8000\r\n"
                                  "a=rtpmap:9 G722/8000\r\n";
  const std::string audioPlain = "m=audio 4000 RTP/AVP 0 101 8 9\r\n" + audioCodecs + "a=sendrecv\r\na=rtcp-mux\r\n";
  // An SDES offer's lines: AES-256, AES-192, AES-128, each 80-bit tag first.
  const std::string kTenCrypto =
      "a=crypto:5 AES_256_CM_HMAC_SHA1_80 inline:<46>\r\n"
      "a=crypto:6 AES_256_CM_HMAC_SHA1_32 inline:<46>\r\n"
      "a=crypto:9 AES_CM_256_HMAC_SHA1_80 inline:<46>\r\n"
      "a=crypto:10 AES_CM_256_HMAC_SHA1_32 inline:<46>\r\n"
      "a=crypto:3 AES_192_CM_HMAC_SHA1_80 inline:<38>\r\n"
      "a=crypto:4 AES_192_CM_HMAC_SHA1_32 inline:<38>\r\n"
      "a=crypto:7 AES_CM_192_HMAC_SHA1_80 inline:<38>\r\n"
      "a=crypto:8 AES_CM_192_HMAC_SHA1_32 inline:<38>\r\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<30>\r\n"
      "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:<30>\r\n";
  struct Case {
    const char* what;
    Settings settings;
    std::vector<int> codecs;
    std::string body;  // after the session lines
  };
  const Case cases[] = {
      {"type 1, plain RTP", {}, {0, 6, 7}, audioPlain},
      {"type 1, SIP INFO DTMF: no telephone event",
       {1, 0, false, 2},
       {0, 6, 7},
       "m=audio 4000 RTP/AVP 0 8 9\r\n"
       "a=rtpmap:0 PCMU/8000\r\n"
       "a=rtpmap:8 PCMA/8000\r\n"
       "a=rtpmap:9 G722/8000\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"},
      {"type 1, short codec negotiation: static types without fmtp lose their rtpmap",
       {1, 0, true},
       {0, 16, 7},
       "m=audio 4000 RTP/AVP 0 101 18 9\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n"
       "a=fmtp:101 0-16\r\n"
       "a=rtpmap:18 G729/8000\r\n"
       "a=fmtp:18 annexb=no\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"},
      {"type 3: plain and feedback lines",
       {3},
       {0, 6, 7},
       audioPlain + "m=audio 4000 RTP/AVPF 0 101 8 9\r\n" + audioCodecs +
           "a=sendrecv\r\n"
                    "a=rtcp-mux\r\n"
                    "a=rtcp-fb:* nack pli\r\n"
                    "a=rtcp-fb:* ccm fir\r\n"},
      {"type 7: the plain line refused",
       {7, 0, true, 2},
       {0},
       "m=audio 0 RTP/AVP 0\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"
       "m=audio 4000 RTP/AVPF 0\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"
       "a=rtcp-fb:* nack pli\r\n"
       "a=rtcp-fb:* ccm fir\r\n"},
      {"type 1, SDES: ten crypto lines",
       {1, 1, true, 2},
       {0},
       "m=audio 4000 RTP/SAVP 0\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n" + kTenCrypto},
      {"type 3, SDES: crypto before rtcp-fb on the feedback line",
       {3, 1, true, 2, false, 0x10},
       {0},
       "m=audio 4000 RTP/SAVP 0\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n" + kTenCrypto +
           "m=audio 4000 RTP/SAVPF 0\r\n"
           "a=sendrecv\r\n"
           "a=rtcp-mux\r\n" + kTenCrypto + "a=rtcp-fb:* nack pli\r\n"},
      {"type 1 with video",
       {1, 0, true, 2, true},
       {0, 44, 31},
       "m=audio 4000 RTP/AVP 0\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"
       "m=video 4002 RTP/AVP 119 116\r\n"
       "a=rtpmap:119 H264/90000\r\n"
       "a=rtpmap:116 VP8/90000\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"},
      {"type 3 with video: feedback lines for both media",
       {3, 0, true, 2, true, 0x20},
       {0, 44},
       "m=audio 4000 RTP/AVP 0\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"
       "m=audio 4000 RTP/AVPF 0\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"
       "a=rtcp-fb:* ccm fir\r\n"
       "m=video 4002 RTP/AVP 119\r\n"
       "a=rtpmap:119 H264/90000\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"
       "m=video 4002 RTP/AVPF 119\r\n"
       "a=rtpmap:119 H264/90000\r\n"
       "a=sendrecv\r\n"
       "a=rtcp-mux\r\n"
       "a=rtcp-fb:* ccm fir\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto call = MakeCall(c.settings, c.codecs);
    call->SDPGen("Vorlan", "alice");
    ASSERT_NE(call->GetLocalSdp(), nullptr);
    EXPECT_TRUE(call->IsLocalSdpGenerated());
    EXPECT_EQ(Stable(Encode(*call->GetLocalSdp())), kHead + c.body);
  }
}

// Every combination of profile type, SDES, short codec negotiation, DTMF band and video:
// which lines, with which profile and port, and what each carries.
TEST_F(SipCallSdp, EveryAccountCombination) {
  for (int32_t type : {1, 3, 7}) {
    for (int32_t srtp : {0, 1}) {
      for (bool shortCodecs : {false, true}) {
        for (int32_t band : {1, 2}) {
          for (bool video : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " srtp " << srtp << " short " << shortCodecs
                                            << " band " << band << " video " << video);
            auto call = MakeCall({type, srtp, shortCodecs, band, video}, {0, 37, 44});
            call->SDPGen("", "");
            const auto& media = call->GetLocalSdp()->session().media();
            const size_t perKind = type == 1 ? 1 : 2;
            ASSERT_EQ(media.size(), perKind * (video ? 2 : 1));
            size_t i = 0;
            for (const Medium& m : media) {
              const bool isVideo = i >= perKind;
              const bool feedback = type != 1 && i % perKind == 1;
              ++i;
              EXPECT_EQ(m.name(), isVideo ? "video" : "audio");
              const std::string profile = std::string(srtp ? "RTP/SAVP" : "RTP/AVP") + (feedback ? "F" : "");
              EXPECT_EQ(m.protocol(), profile.c_str());
              // Type 7 refuses the audio plain line; the video lines were offered by AddVideo,
              // which clears the port-zero bits.
              const unsigned long port = isVideo ? 4002 : (type == 7 && !feedback ? 0 : 4000);
              EXPECT_EQ(m.port(), port);
              EXPECT_EQ(m.getValues("crypto").size(), srtp ? 10u : 0u);
              EXPECT_EQ(m.getValues("rtcp-fb").size(), feedback ? 2u : 0u);
              EXPECT_TRUE(m.exists("sendrecv"));
              EXPECT_TRUE(m.exists("rtcp-mux"));
              EXPECT_EQ(m.getWriteAllRtpmap(), !shortCodecs);
              std::vector<int> types;
              for (const auto& codec : m.codecs()) types.push_back(codec.payloadType());
              if (isVideo) {
                EXPECT_EQ(types, (std::vector<int>{119}));
              } else if (band == 1) {
                EXPECT_EQ(types, (std::vector<int>{0, 106, 101, 98}));
              } else {
                EXPECT_EQ(types, (std::vector<int>{0, 106}));
              }
            }
          }
        }
      }
    }
  }
}

// Where the peer takes RTCP: on its RTP port when it multiplexes, else the port its "rtcp"
// attribute names or its RTP port + 1; a description of ours to a peer that went without
// "rtcp-mux" leaves it out, for that media kind only.
TEST_F(SipCallSdp, PeerRtcpPortAndOurRtcpMux) {
  struct Row {
    const char* attributes;
    int port;
  };
  const Row rows[] = {
      {"a=rtcp-mux\r\n", 0},     {"a=rtcp-mux\r\na=rtcp:9001\r\n", 0},       {"", 5001},
      {"a=rtcp:9001\r\n", 9001}, {"a=rtcp:9001 IN IP4 192.0.2.7\r\n", 9001}, {"a=rtcp:nonsense\r\n", 5001}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attributes);
    const sip::SdpContents peer = Parse(std::string("v=0\r\no=bob 1 1 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 192.0.2.7\r\n"
                                                    "t=0 0\r\nm=audio 5000 RTP/AVP 0\r\n") +
                                        row.attributes + "m=video 6000 RTP/AVP 119\r\na=rtcp-mux\r\n");
    EXPECT_EQ(SipCall::RemoteRtcpPortIn(peer.session().media().front()), row.port);
    auto call = MakeCall({1, 0, false, 1, true}, {0, 44});
    EXPECT_EQ(call->RemoteRtcpPort(SipCall::kMediaAudio), -1);
    call->ParseRtcpMux(peer, "audio");
    call->ParseRtcpMux(peer, "video");
    EXPECT_EQ(call->RemoteRtcpPort(SipCall::kMediaAudio), row.port);
    EXPECT_EQ(call->RemoteRtcpPort(SipCall::kMediaVideo), 0);
    call->SDPGen("", "");
    const auto& media = call->GetLocalSdp()->session().media();
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media.front().exists("rtcp-mux"), row.port == 0);
    EXPECT_TRUE(media.back().exists("rtcp-mux"));
  }
}

// A description is rebuilt over the one it replaces: after the call changed, the new one
// writes what a new call in the changed state writes (no line, codec or attribute of the
// old one left over).
TEST_F(SipCallSdp, RebuiltDescriptionWritesWhatANewCallWrites) {
  const Settings videoSdes{3, 1, false, 1, true};
  const Settings audioSdes{3, 1, false, 1, false};
  const std::vector<int> many{37, 0, 6, 16, 44, 31};
  const std::vector<int> one{0};
  struct Row {
    const char* what;
    Settings from;
    std::vector<int> fromCodecs;
    std::function<void(SipCall&)> change;
    Settings to;
    std::vector<int> toCodecs;
  };
  const auto codecs = [](std::vector<int> ids) {
    return [ids](SipCall& call) {
      call.GetCodecList() = AutoPtr<CodecList>(new CodecList());
      for (int id : ids) call.GetCodecList()->AddCodec(id, false);
    };
  };
  const Row rows[] = {
      {"video removed", videoSdes, many, [](SipCall& call) { call.RemoveVideo(); }, audioSdes, many},
      {"video added", audioSdes, many,
       [](SipCall& call) {
         call.AddVideo(CIFResolution(640, 480, 1), 512000, nullptr, true);
         call.SetPublicVideoAddr(Address("203.0.113.5", 4002));
       },
       videoSdes, many},
      {"a shorter codec list", videoSdes, many, codecs(one), videoSdes, one},
      {"a longer codec list", videoSdes, one, codecs(many), videoSdes, many},
      {"profile type 3 to 1", videoSdes, many,
       [](SipCall& call) {
         call.SetRtpProfileType(SipCall::kMediaAudio, 1);
         call.SetRtpProfileType(SipCall::kMediaVideo, 1);
       },
       {1, 1, false, 1, true}, many},
      {"profile type 1 to 3", {1, 1, false, 1, true}, many,
       [](SipCall& call) {
         call.SetRtpProfileType(SipCall::kMediaAudio, 3);
         call.SetRtpProfileType(SipCall::kMediaVideo, 3);
       },
       videoSdes, many},
      {"held, then sendrecv again", videoSdes, many,
       [](SipCall& call) {
         EXPECT_EQ(call.PrepareHoldOffer(), 0);
         call.SetDirection(SipCall::kDirSendRecv);
       },
       videoSdes, many},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string expected;
    {
      auto fresh = MakeCall(row.to, row.toCodecs);
      fresh->SDPGen("Vorlan", "alice");
      expected = Stable(Encode(*fresh->GetLocalSdp()));
    }
    auto call = MakeCall(row.from, row.fromCodecs);
    call->SDPGen("Vorlan", "alice");
    row.change(*call);
    call->SDPGen("", "");
    EXPECT_EQ(Stable(Encode(*call->GetLocalSdp())), expected);
  }
}

TEST_F(SipCallSdp, VideoCodecsStayOutWithoutVideo) {
  auto call = MakeCall({}, {0, 44});
  call->SDPGen("", "");
  const auto& media = call->GetLocalSdp()->session().media();
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media.front().name(), "audio");
  EXPECT_EQ(media.front().codecs().size(), 2u);  // PCMU and its telephone event
}

// An H.264 profile's parameters are probed with an encoder of their own: an audio-only
// description must not make them (one line per codec handled is logged).
TEST_F(SipCallSdp, VideoParametersAreMadeOnlyForAVideoLine) {
  for (const bool video : {false, true}) {
    SCOPED_TRACE(video ? "with video" : "audio only");
    LogCapture log;
    Settings settings;
    settings.video = video;
    auto call = MakeCall(settings, {0, 44});
    call->SDPGen("", "");
    int h264Lines = 0;
    for (const auto& line : log.Lines())
      if (line.text.find("SDPGen: Processing payload id 119 as H264/90000") != std::string::npos) ++h264Lines;
    EXPECT_EQ(h264Lines, video ? 1 : 0);
  }
}

TEST_F(SipCallSdp, TelephoneEventLeftOutIsLogged) {
  LogCapture log;
  auto call = MakeCall({1, 0, false, 2}, {0, 6});
  call->SDPGen("", "");
  EXPECT_TRUE(log.Has("SDPGen: ignoring telephone-event because dtmf band= 2"));
  EXPECT_TRUE(log.Has("SDPGen: Processing payload id 0 as PCMU/8000 fmtp=\"\" (G.711 mu-law)"));
}

TEST_F(SipCallSdp, FirstDescriptionWithoutNames) {
  auto call = MakeCall({});
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  call->SDPGen("", "");
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch()).count();
  const auto& session = call->GetLocalSdp()->session();
  EXPECT_TRUE(session.origin().user().empty());
  EXPECT_TRUE(session.name().empty());
  EXPECT_GE(session.origin().getVersion(), static_cast<uint64_t>(before));
  EXPECT_LE(session.origin().getVersion(), static_cast<uint64_t>(after));
  // The next one with empty names keeps the names of the one it replaces.
  call->SDPGen("Vorlan", "alice");
  call->SDPGen("", "");
  EXPECT_EQ(call->GetLocalSdp()->session().name(), "Vorlan");
  EXPECT_EQ(call->GetLocalSdp()->session().origin().user(), "alice");
}

// ---- direction, hold and unhold ----

TEST_F(SipCallSdp, SetDirectionRewritesEveryLine) {
  auto call = MakeCall({3, 0, false, 1, true});
  call->SetDirection(SipCall::kDirInactive);  // no description yet: nothing, not even the value
  EXPECT_EQ(call->GetMediaDirection(), SipCall::kDirSendRecv);
  call->SDPGen("", "");
  const char* const names[] = {"inactive", "sendonly", "recvonly", "sendrecv"};
  for (int32_t d = 0; d < 4; ++d) {
    call->SetDirection(d);
    EXPECT_EQ(call->GetMediaDirection(), d);
    for (const Medium& m : call->GetLocalSdp()->session().media()) {
      for (int32_t other = 0; other < 4; ++other) EXPECT_EQ(m.exists(names[other]), other == d) << names[other];
      // The direction now follows the other attributes.
      EXPECT_EQ(m.attributes().all().back().first, names[d]);
    }
  }
}

// The direction of each media line, in order.
std::vector<std::string> LineDirections(const sip::SdpContents& sdp) {
  std::vector<std::string> out;
  for (const Medium& m : sdp.session().media()) {
    out.emplace_back();
    for (const char* d : {"inactive", "sendonly", "recvonly", "sendrecv"}) {
      if (m.exists(d)) out.back() = d;
    }
  }
  return out;
}

TEST_F(SipCallSdp, WithoutACameraVideoLinesPromiseNoPictures) {
  // Both profiles of both kinds: audio, audio, video, video.
  const struct {
    const char* name;
    bool camera;
    int32_t direction;  // -1: a new description at the call's own direction
    std::vector<std::string> lines;
  } rows[] = {
      {"offer without a camera", false, -1, {"sendrecv", "sendrecv", "recvonly", "recvonly"}},
      {"offer with a camera", true, -1, {"sendrecv", "sendrecv", "sendrecv", "sendrecv"}},
      {"hold without a camera", false, SipCall::kDirInactive, {"inactive", "inactive", "inactive", "inactive"}},
      {"sendonly without a camera", false, SipCall::kDirSendOnly, {"sendonly", "sendonly", "inactive", "inactive"}},
      {"recvonly without a camera", false, SipCall::kDirRecvOnly, {"recvonly", "recvonly", "recvonly", "recvonly"}},
      {"unhold without a camera", false, SipCall::kDirSendRecv, {"sendrecv", "sendrecv", "recvonly", "recvonly"}},
      {"unhold once a camera appeared", true, SipCall::kDirSendRecv, {"sendrecv", "sendrecv", "sendrecv", "sendrecv"}},
  };
  for (const auto& row : rows) {
    camera_ = false;
    auto call = MakeCall({3, 0, false, 1, true});
    call->SDPGen("", "");
    camera_ = row.camera;
    if (row.direction < 0) {
      call->SDPGen("", "");
    } else {
      call->SetDirection(row.direction);
    }
    EXPECT_EQ(LineDirections(*call->GetLocalSdp()), row.lines) << row.name;
    EXPECT_EQ(call->GetMediaDirection(), row.direction < 0 ? SipCall::kDirSendRecv : row.direction)
        << row.name << ": the call's own direction is kept";
  }
  // An audio line keeps the call's direction.
  camera_ = false;
  auto audio = MakeCall({1, 0, false, 1, false});
  audio->SDPGen("", "");
  EXPECT_EQ(LineDirections(*audio->GetLocalSdp()), (std::vector<std::string>{"sendrecv"}));
}

TEST_F(SipCallSdp, HoldOfferIsInactiveOnEveryLineWithTheMediaAddress) {
  auto call = MakeCall({3, 1, false, 1, true});
  call->SDPGen("", "");
  EXPECT_EQ(call->PrepareHoldOffer(), 0);
  EXPECT_EQ(call->GetLocalSdp()->session().connection().getAddress(), "0.0.0.0");
  // The hold offer as Hold builds it: the next description keeps "inactive" and the address.
  call->SDPGen("", "");
  const std::string text = Encode(*call->GetLocalSdp());
  EXPECT_NE(text.find("c=IN IP4 203.0.113.5\r\n"), std::string::npos);
  for (const Medium& m : call->GetLocalSdp()->session().media()) {
    EXPECT_TRUE(m.exists("inactive"));
    EXPECT_FALSE(m.exists("sendrecv"));
  }
  EXPECT_EQ(call->PrepareUnholdOffer(), 0);
  EXPECT_EQ(call->GetLocalSdp()->session().connection().getAddress(), "203.0.113.5");
  for (const Medium& m : call->GetLocalSdp()->session().media()) {
    EXPECT_TRUE(m.exists("sendrecv"));
    EXPECT_FALSE(m.exists("inactive"));
  }
}

TEST_F(SipCallSdp, HoldOfferGolden) {
  auto call = MakeCall({7, 0, true, 2, true}, {0, 44});
  call->SDPGen("Vorlan", "alice");
  call->PrepareHoldOffer();
  call->SDPGen("", "");
  EXPECT_EQ(Stable(Encode(*call->GetLocalSdp())),
            std::string(kHead) +
                "m=audio 0 RTP/AVP 0\r\n"
                "a=inactive\r\n"
                "a=rtcp-mux\r\n"
                "m=audio 4000 RTP/AVPF 0\r\n"
                "a=inactive\r\n"
                "a=rtcp-mux\r\n"
                "a=rtcp-fb:* nack pli\r\n"
                "a=rtcp-fb:* ccm fir\r\n"
                "m=video 4002 RTP/AVP 119\r\n"
                "a=rtpmap:119 H264/90000\r\n"
                "a=inactive\r\n"
                "a=rtcp-mux\r\n"
                "m=video 4002 RTP/AVPF 119\r\n"
                "a=rtpmap:119 H264/90000\r\n"
                "a=inactive\r\n"
                "a=rtcp-mux\r\n"
                "a=rtcp-fb:* nack pli\r\n"
                "a=rtcp-fb:* ccm fir\r\n");
}

TEST_F(SipCallSdp, HoldWithoutDescriptionOrWithRfc3264) {
  auto call = MakeCall({});
  EXPECT_EQ(call->PrepareHoldOffer(), -2);
  EXPECT_EQ(call->PrepareUnholdOffer(), -2);

  user_->m_ForceRFC3264 = true;
  auto forced = std::make_shared<SipCall>(user_, 1);
  forced->SetPublicAudioAddr(Address("203.0.113.5", 4000));
  forced->SDPGen("", "");
  const uint64_t version = forced->GetLocalSdp()->session().origin().getVersion();
  EXPECT_EQ(forced->PrepareHoldOffer(), 0);
  EXPECT_EQ(forced->GetLocalSdp()->session().connection().getAddress(), "203.0.113.5");
  EXPECT_EQ(forced->GetLocalSdp()->session().origin().getVersion(), version + 1);
}

// Each description handed to the stack is exactly one newer than the one before, however
// often it was rebuilt or rewritten in between.
TEST_F(SipCallSdp, OriginVersionRisesByOnePerDescriptionSent) {
  auto call = MakeCall({});
  call->SDPGen("Vorlan", "alice");
  uint64_t sent = call->LocalSdpForSending()->session().origin().getVersion();
  auto expectNext = [&](const char* what) {
    SCOPED_TRACE(what);
    const uint64_t version = call->LocalSdpForSending()->session().origin().getVersion();
    EXPECT_EQ(version, sent + 1);
    sent = version;
  };
  // Hold: PrepareHoldOffer, then a new description.
  call->PrepareHoldOffer();
  call->SDPGen("", "");
  expectNext("hold");
  // A refresh while held builds a description and sends nothing.
  call->SDPGen("", "");
  // Unhold rewrites the held description.
  call->SetDirection(SipCall::kDirSendRecv);
  call->RaiseSdpVersion();
  expectNext("unhold after an unsent refresh");
  // Refresh: a new description, then the refresh's own raise.
  call->SDPGen("", "");
  call->RaiseSdpVersion();
  expectNext("refresh");
  // An answer built twice before it goes out.
  call->SDPGen("", "");
  call->SDPGen("", "");
  expectNext("answer rebuilt");
  call->PrepareUnholdOffer();
  expectNext("unhold offer");
}

// ---- SDES ----

TEST_F(SipCallSdp, SdesOfferCarriesPrefixesOfOneKey) {
  auto call = MakeCall({1, 1});
  call->SDPGen("", "");
  const std::list<sip::Data> values = call->GetLocalSdp()->session().media().front().getValues("crypto");
  ASSERT_EQ(values.size(), 10u);
  const int tags[] = {5, 6, 9, 10, 3, 4, 7, 8, 1, 2};
  const size_t lengths[] = {46, 46, 46, 46, 38, 38, 38, 38, 30, 30};
  const uint8_t* key = call->GetLocalSrtpKey(false);
  size_t i = 0;
  for (const sip::Data& value : values) {
    SdpCryptoAttr attr(std::string(value.data(), value.size()));
    ASSERT_TRUE(attr.valid) << value;
    EXPECT_EQ(attr.tag, tags[i]);
    ASSERT_EQ(attr.key.size(), lengths[i]);
    EXPECT_EQ(std::memcmp(attr.key.data(), key, lengths[i]), 0);
    EXPECT_FALSE(attr.hasLifetime);
    EXPECT_EQ(attr.hasMki, 0);
    ++i;
  }
  // New keys reach the next description; so does the peer's choice.
  call->RenewSdesKeys();
  call->SDPGen("", "");
  const sip::Data first = call->GetLocalSdp()->session().media().front().getValues("crypto").front();
  SdpCryptoAttr renewed(std::string(first.data(), first.size()));
  EXPECT_EQ(std::memcmp(renewed.key.data(), call->GetLocalSrtpKey(false), 46), 0);
  call->SetRemoteCryptoAttr(SdpCryptoAttr(7, 8, std::vector<uint8_t>(38, 3).data(), 38), false);
  call->SDPGen("", "");
  const std::list<sip::Data> answer = call->GetLocalSdp()->session().media().front().getValues("crypto");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(SdpCryptoAttr(std::string(answer.front().data(), answer.front().size())).tag, 7);
}

TEST_F(SipCallSdp, SdesAnswerAndThePeersAttribute) {
  auto call = MakeCall({1, 1});
  std::vector<uint8_t> peerKey(30);
  for (size_t i = 0; i < peerKey.size(); ++i) peerKey[i] = static_cast<uint8_t>(0xa0 + i);
  const SdpCryptoAttr chosen(1, 2, peerKey.data(), peerKey.size());  // AES_CM_128_HMAC_SHA1_80
  call->SetRemoteCryptoAttr(chosen, false);
  EXPECT_EQ(call->GetUpdateFlags() & SipCall::kUpdateAudioKeys, SipCall::kUpdateAudioKeys);
  EXPECT_EQ(call->GetSrtpTagLength(false), 10);
  EXPECT_EQ(std::memcmp(call->GetRemoteSrtpKey(false), peerKey.data(), peerKey.size()), 0);

  call->SDPGen("", "");
  const std::list<sip::Data> values = call->GetLocalSdp()->session().media().front().getValues("crypto");
  ASSERT_EQ(values.size(), 1u);
  SdpCryptoAttr answer(std::string(values.front().data(), values.front().size()));
  EXPECT_EQ(answer.tag, 1);
  EXPECT_EQ(answer.suite, 2);
  ASSERT_EQ(answer.key.size(), 30u);
  EXPECT_EQ(std::memcmp(answer.key.data(), call->GetLocalSrtpKey(false), 30), 0);

  // The 32-bit suites take the short tag; video has its own block.
  const SdpCryptoAttr shortTag(3, 5, std::vector<uint8_t>(46, 7).data(), 46);
  call->SetRemoteCryptoAttr(shortTag, true);
  EXPECT_EQ(call->GetSrtpTagLength(true), 4);
  EXPECT_EQ(call->GetSrtpTagLength(false), 10);
  EXPECT_EQ(call->GetUpdateFlags() & SipCall::kUpdateVideoKeys, SipCall::kUpdateVideoKeys);
}

TEST_F(SipCallSdp, SdesSameAttributeTwiceAndInvalidAfterValid) {
  auto call = MakeCall({1, 1});
  call->SetRemoteCryptoAttr(SdpCryptoAttr(), false);  // neither valid: nothing
  EXPECT_EQ(call->GetUpdateFlags() & SipCall::kUpdateAudioKeys, 0u);
  const SdpCryptoAttr chosen(1, 2, std::vector<uint8_t>(30, 9).data(), 30);
  call->SetRemoteCryptoAttr(chosen, false);
  call->UpdateStream();  // consumes the flag (no stream to re-key)
  const uint32_t flags = call->GetUpdateFlags();
  call->SetRemoteCryptoAttr(chosen, false);  // the same again changes nothing
  EXPECT_EQ(call->GetUpdateFlags(), flags);
  call->SetRemoteCryptoAttr(SdpCryptoAttr(), false);  // an answer without crypto: stored
  EXPECT_FALSE(call->GetRemoteCryptoAttr(false).valid);
}

// An F8 suite cannot key the stream: the keys, tag length and stored attribute stay.
TEST_F(SipCallSdp, SdesUnkeyableSuiteRefused) {
  LogCapture log;
  auto call = MakeCall({1, 1});
  const SdpCryptoAttr chosen(1, 2, std::vector<uint8_t>(30, 9).data(), 30);
  call->SetRemoteCryptoAttr(chosen, false);
  const SdpCryptoAttr f8(4, 1, std::vector<uint8_t>(30, 5).data(), 30);
  const uint32_t flagsBefore = call->GetUpdateFlags();
  call->SetRemoteCryptoAttr(f8, false);
  EXPECT_TRUE(log.Has("SetRemoteCryptoAttr: unsupported suite"));
  EXPECT_EQ(call->GetRemoteCryptoAttr(false), chosen);
  EXPECT_EQ(call->GetSrtpTagLength(false), 10);
  EXPECT_EQ(call->GetRemoteSrtpKey(false)[0], 9);
  EXPECT_EQ(call->GetUpdateFlags(), flagsBefore);
}

TEST_F(SipCallSdp, NoCryptoWithoutSdes) {
  auto call = MakeCall({3, 0});
  call->SetRemoteCryptoAttr(SdpCryptoAttr(1, 2, std::vector<uint8_t>(30, 9).data(), 30), false);
  call->SDPGen("", "");
  for (const Medium& m : call->GetLocalSdp()->session().media()) EXPECT_FALSE(m.exists("crypto"));
}

// ---- RTCP feedback and profiles ----

std::string Offer(const std::string& media) {
  return "v=0\r\no=bob 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n" + media;
}

TEST_F(SipCallSdp, RtcpFeedbackRows) {
  struct Case {
    const char* what;
    int32_t accountType;
    uint32_t permissions;
    const char* name;
    std::string media;
    uint32_t wantPermissions;
    uint32_t wantType;
  };
  const Case cases[] = {
      {"AVPF video with nack pli and ccm fir", 1, 0x30, "video",
       "m=video 5002 RTP/AVPF 96\r\na=rtpmap:96 H264/90000\r\na=rtcp-fb:96 nack pli\r\na=rtcp-fb:96 ccm fir\r\n",
       0x30, 2},
      {"both video lines", 3, 0x30, "video",
       "m=video 5002 RTP/AVP 96\r\nm=video 5002 RTP/AVPF 96\r\na=rtcp-fb:* nack pli\r\n", 0x10, 7},
      {"nack alone and ccm tmbr give nothing", 2, 0x30, "video",
       "m=video 5002 RTP/AVPF 96\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 ccm tmbr\r\na=rtcp-fb:* nack sli\r\n", 0, 2},
      {"plain audio only", 2, 0x30, "audio", "m=audio 5000 RTP/AVP 0\r\n", 0, 1},
      {"SAVPF counts as feedback, in any case", 1, 0x10, "audio",
       "m=audio 5000 rtp/savpf 0\r\na=rtcp-fb:* NACK PLI\r\n", 0x10, 2},
      {"a port 0 line is ignored", 1, 0x30, "video",
       "m=video 0 RTP/AVPF 96\r\na=rtcp-fb:* nack pli\r\nm=video 5002 RTP/AVP 96\r\n", 0, 1},
      {"an unparsable value is skipped", 2, 0x30, "video",
       "m=video 5002 RTP/AVPF 96\r\na=rtcp-fb:x nack pli\r\na=rtcp-fb:96 ccm fir\r\n", 0x20, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    auto call = MakeCall({c.accountType, 0, false, 1, false, static_cast<int32_t>(c.permissions)});
    call->SDPGen("", "");
    const uint64_t version = call->GetLocalSdp()->session().origin().getVersion();
    const sip::SdpContents offer = Parse(Offer(c.media));
    const int32_t kind = SipCall::MediaKind(c.name);
    EXPECT_EQ(call->ParseRTCPFbSdp(offer, c.name), 0);
    EXPECT_EQ(call->GetRtcpFbPermissions(kind), c.wantPermissions);
    EXPECT_EQ(call->GetRtpProfileType(kind), c.wantType);
    // A profile choice that departs from the account's makes a new description.
    const bool regenerated = call->GetLocalSdp()->session().origin().getVersion() != version;
    EXPECT_EQ(regenerated, c.wantType != static_cast<uint32_t>(c.accountType));
    if (std::string(c.what) == "an unparsable value is skipped") {
      EXPECT_TRUE(log.Has("ParseRTCPFbSdp: Failed parsing rtcp-fb attribute: x nack pli: expected '*' or a payload type"));
    }
  }
}

TEST_F(SipCallSdp, RtcpFeedbackWithoutTheMedium) {
  LogCapture log;
  auto call = MakeCall({3, 0, false, 1, false, 0x30});
  EXPECT_EQ(call->ParseRTCPFbSdp(Parse(Offer("m=audio 5000 RTP/AVP 0\r\n")), "video"), 0);
  EXPECT_TRUE(log.Has("ParseRTCPFbSdp: No video media - ignoring."));
  EXPECT_EQ(call->GetRtpProfileType(1), 3u);
  EXPECT_EQ(call->GetRtcpFbPermissions(1), 0x30u);
}

TEST_F(SipCallSdp, BothVideoLinesAnswerWithThePlainOneRefused) {
  auto call = MakeCall({1, 0, false, 1, true, 0x30}, {0, 44});
  call->SDPGen("", "");
  call->ParseRTCPFbSdp(Parse(Offer("m=audio 5000 RTP/AVP 0\r\nm=video 5002 RTP/AVP 119\r\n"
                                   "m=video 5002 RTP/AVPF 119\r\na=rtcp-fb:* nack pli\r\n")),
                       "video");
  std::vector<std::pair<std::string, unsigned long>> lines;
  for (const Medium& m : call->GetLocalSdp()->session().media()) {
    if (m.name() == "video") lines.emplace_back(std::string(m.protocol().data(), m.protocol().size()), m.port());
  }
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, unsigned long>>{{"RTP/AVP", 0}, {"RTP/AVPF", 4002}}));
}

TEST(SipCallMediaKind, Names) {
  EXPECT_EQ(SipCall::MediaKind("audio"), 0);
  EXPECT_EQ(SipCall::MediaKind("AUDIO"), 0);
  EXPECT_EQ(SipCall::MediaKind("Video"), 1);
  EXPECT_EQ(SipCall::MediaKind("videos"), 2);
  EXPECT_EQ(SipCall::MediaKind("application"), 2);
}

// ---- preconditions ----

TEST_F(SipCallSdp, SetPreconditionsRows) {
  using P = CPreconditions;
  struct Case {
    const char* what;
    bool inUse;
    std::vector<std::pair<std::string, std::string>> peer;  // decoded into the set first
    std::vector<std::string> encoded;
  };
  const Case cases[] = {
      {"first offer", true, {},
       {"curr:qos local none", "curr:qos remote none", "des:qos mandatory local sendrecv",
        "des:qos optional remote sendrecv"}},
      {"answer to local and remote segments: our segment reserved at once", true,
       {{"des", "qos mandatory local sendrecv"}, {"des", "qos optional remote sendrecv"}},
       {"curr:qos local sendrecv", "des:qos mandatory local sendrecv", "des:qos mandatory remote sendrecv"}},
      {"answer to an end-to-end segment", true, {{"des", "qos mandatory e2e sendrecv"}},
       {"curr:qos e2e send", "des:qos mandatory e2e sendrecv"}},
      {"peer without preconditions", false, {}, {"des:qos none local sendrecv"}},
      {"peer without preconditions, end to end named", false, {{"des", "qos optional e2e sendrecv"}},
       {"des:qos none e2e sendrecv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto call = MakeCall({1, 0, false, 1, false, 0, true});
    call->SetUsesPreconditions(c.inUse);
    P set(P::kQos);
    Medium peer("audio", 5000, 0, "RTP/AVP");
    for (const auto& [k, v] : c.peer) peer.addAttribute(k.c_str(), v.c_str());
    ASSERT_EQ(set.Decode(peer), 0);
    EXPECT_EQ(call->SetPreconditions(set), 0);
    Medium out("audio", 4000, 0, "RTP/AVP");
    set.Encode(out);
    std::vector<std::string> encoded;
    for (const auto& [k, v] : out.attributes().all()) {
      encoded.push_back(std::string(k.data(), k.size()) + ":" + std::string(v.data(), v.size()));
    }
    EXPECT_EQ(encoded, c.encoded);
  }
  // A set without the "qos" type.
  LogCapture log;
  auto call = MakeCall({1, 0, false, 1, false, 0, true});
  P other("sec");
  EXPECT_EQ(call->SetPreconditions(other), -2);
  EXPECT_TRUE(log.Has("SetPreconditions: invalid PreconditionsStatusType"));
  // Without an audio stream the call-wide form fails on an account with preconditions, and is
  // a no-op on one without.
  EXPECT_EQ(call->SetPreconditions(), -2);
  EXPECT_EQ(MakeCall({})->SetPreconditions(), 0);
}

TEST_F(SipCallSdp, DetectRemotePreconditions) {
  struct Case {
    const char* what;
    bool account;
    std::string media;
    bool inUse;
  };
  const Case cases[] = {
      {"a des line", true, "m=audio 5000 RTP/AVP 0\r\na=des:qos mandatory local sendrecv\r\n", true},
      {"a curr line on a refused medium still counts", true,
       "m=audio 5000 RTP/AVP 0\r\nm=video 0 RTP/AVP 96\r\na=curr:qos e2e none\r\n", true},
      {"no precondition attribute", true, "m=audio 5000 RTP/AVP 0\r\n", false},
      {"account without preconditions", false, "m=audio 5000 RTP/AVP 0\r\na=des:qos mandatory local sendrecv\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto call = MakeCall({1, 0, false, 1, false, 0, c.account});
    call->SetUsesPreconditions(!c.inUse);
    call->DetectRemotePreconditions(Parse(Offer(c.media)));
    EXPECT_EQ(call->UsesPreconditions(), c.inUse);
    EXPECT_EQ(call->ApplyRemotePreconditions(Parse(Offer(c.media))), 0);  // no stream: nothing decoded
  }
  auto call = MakeCall({1, 0, false, 1, false, 0, true});
  EXPECT_EQ(call->ApplyRemotePreconditions(Parse(Offer("m=audio 5000 RTP/AVP 0\r\na=des:qos optional e2e send\r\n"
                                                       "m=application 5004 TCP/MSRP *\r\n"))),
            -2);
  // Without streams nothing is changed, demanded or unmet.
  EXPECT_FALSE(call->HasPreconditionChanges());
  EXPECT_FALSE(call->HasUnknownMandatoryPrecondition());
  EXPECT_TRUE(call->ArePreconditionsMet());
}

// An account with preconditions, with a real (receive-only) audio stream holding the set.
TEST_F(SipCallSdp, PreconditionsInTheDescriptionAndFromThePeer) {
  auto call = MakeCall({1, 0, false, 1, false, 0, true});
  ASSERT_EQ(call->CreateRtpStream(0), 0);
  ASSERT_EQ(call->SetPreconditions(), 0);
  EXPECT_TRUE(call->HasPreconditionChanges());
  EXPECT_FALSE(call->ArePreconditionsMet());  // our segment is mandatory and not reserved
  call->SDPGen("", "");
  EXPECT_FALSE(call->HasPreconditionChanges());  // written out
  const Medium& audio = call->GetLocalSdp()->session().media().front();
  EXPECT_EQ(audio.getValues("des"), (std::list<sip::Data>{"qos mandatory local sendrecv", "qos optional remote sendrecv"}));
  EXPECT_EQ(audio.getValues("curr"), (std::list<sip::Data>{"qos local none", "qos remote none"}));

  // The peer's answer desires both segments; our local one is then reserved at once, the
  // peer's own not yet.
  const sip::SdpContents answer = Parse(Offer(
      "m=audio 5000 RTP/AVP 0\r\na=curr:qos local none\r\na=curr:qos remote none\r\n"
      "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n"));
  ASSERT_EQ(call->ApplyRemotePreconditions(answer), 0);
  EXPECT_TRUE(call->UsesPreconditions());
  ASSERT_EQ(call->SetPreconditions(), 0);
  EXPECT_TRUE(call->HasPreconditionChanges());  // an UPDATE must tell the peer
  EXPECT_FALSE(call->ArePreconditionsMet());
  call->SDPGen("", "");
  const Medium& next = call->GetLocalSdp()->session().media().front();
  EXPECT_EQ(next.getValues("curr"), (std::list<sip::Data>{"qos local sendrecv", "qos remote none"}));
  // Its UPDATE reports its segment reserved: met.
  ASSERT_EQ(call->ApplyRemotePreconditions(Parse(Offer(
                "m=audio 5000 RTP/AVP 0\r\na=curr:qos local sendrecv\r\na=curr:qos remote sendrecv\r\n"
                "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n"))),
            0);
  ASSERT_EQ(call->SetPreconditions(), 0);
  EXPECT_TRUE(call->ArePreconditionsMet());

  // A mandatory demand for a type this side does not know.
  ASSERT_EQ(call->ApplyRemotePreconditions(Parse(Offer("m=audio 5000 RTP/AVP 0\r\na=des:sec mandatory e2e sendrecv\r\n"))), 0);
  EXPECT_TRUE(call->HasUnknownMandatoryPrecondition());
  EXPECT_FALSE(call->ArePreconditionsMet());
  // A bad value fails the whole exchange.
  EXPECT_EQ(call->ApplyRemotePreconditions(Parse(Offer("m=audio 5000 RTP/AVP 0\r\na=des:qos mandatory local sendrecv2\r\n"))), -2);
}

// Without preconditions on the account nothing precondition-related is written.
TEST_F(SipCallSdp, NoPreconditionLinesWithoutTheAccountSetting) {
  auto call = MakeCall({});
  ASSERT_EQ(call->CreateRtpStream(0), 0);
  call->SDPGen("", "");
  const Medium& audio = call->GetLocalSdp()->session().media().front();
  EXPECT_FALSE(audio.exists("des"));
  EXPECT_FALSE(audio.exists("curr"));
  EXPECT_EQ(call->ApplyRemotePreconditions(Parse(Offer("m=audio 5000 RTP/AVP 0\r\na=des:sec mandatory e2e sendrecv\r\n"))), 0);
  EXPECT_FALSE(call->HasUnknownMandatoryPrecondition());  // never decoded
}

}  // namespace
}  // namespace qtx
