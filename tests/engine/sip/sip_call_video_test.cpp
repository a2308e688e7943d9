// SIP video calls through the engine's entries, against sipp on 127.0.0.1: a video offer
// answered with H.264, or with the video line at port 0 when the account has no video
// codec; video added by the peer's re-INVITE (announced, answered once the host takes it
// up) and dropped again; video dropped before accepting a call with preconditions; a video
// call of ours while no video engine gives endpoints; the video of answers to our offers row
// by row; the video entries' argument rows and the frame conversion handed to an endpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine_components.h"
#include "engine/core/error_msg.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_settings_entries.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_video_call_entries.h"
#include "engine/sip/video_entries.h"
#include "engine/video/video_endpoint.h"
#include "engine/video/video_frame_entries.h"
#include "sip/base/ParseBuffer.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SdpContents.h"
#include "utils/base/object_id_counter.h"

namespace {

using namespace sipcallstest;

constexpr int kSlotVideoOffered = 49;
constexpr int kSlotVideoNegotiationFailure = 50;
constexpr int kSlotMediaFailure = 141;

void OnVideoOffered(qtx_id call) { Record({kSlotVideoOffered, call, 0, 0, ""}); }
void OnVideoNegotiationFailure(qtx_id call, int32_t code) { Record({kSlotVideoNegotiationFailure, call, code, 0, ""}); }
void OnMediaFailure(qtx_id call, int32_t media, int32_t code) { Record({kSlotMediaFailure, call, media, code, ""}); }

// The engine's text of an error code an event carried.
std::string ErrorText(int64_t code) {
  std::shared_ptr<qtx::ErrorMsg> record = qtx::ErrorMap::GetInstance().Find(static_cast<int>(code));
  return record ? record->text : std::string();
}

std::vector<std::string> VideoFailureTexts(qtx_id call) {
  std::vector<std::string> out;
  for (const auto& e : Events(call)) {
    if (e.slot == kSlotVideoNegotiationFailure) out.push_back(ErrorText(e.a));
  }
  return out;
}

constexpr int kCodecH264 = 44;  // H.264, payload 119 in our numbering

class VideoCalls : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    qtx::ErrorMap::SetEnabled(true);  // events carry record codes, whose texts the rows read
    callbacks_[kSlotVideoOffered] = reinterpret_cast<qtx_slot>(&OnVideoOffered);
    callbacks_[kSlotVideoNegotiationFailure] = reinterpret_cast<qtx_slot>(&OnVideoNegotiationFailure);
    callbacks_[kSlotMediaFailure] = reinterpret_cast<qtx_slot>(&OnMediaFailure);
  }
  void TearDown() override {
    Calls::TearDown();
    qtx::ErrorMap::SetEnabled(false);
  }
  static qtx_id AddVideoAccount() {
    const qtx_id user = AddAccount();
    qtxAddUserCodec(user, kCodecH264);
    return user;
  }
  static bool HasVideo(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    return c && c->IsVideoWanted();
  }
  // The call's answer went out in a reliable provisional and the peer acknowledged it.
  static bool Reliable183Acknowledged(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    const sip::ServerInviteSession* server = c ? c->GetServerInviteSession() : nullptr;
    return server != nullptr && !server->hasPendingRemoteOffer() && !server->awaitingPrack();
  }
  // The one call whose id was drawn after `floor`; 0 when there is none.
  static qtx_id CallDrawnSince(uint64_t floor) {
    const uint64_t now = qtx::utils::GetObjectIdCounter().NextId();
    std::lock_guard lock(Manager().Mutex());
    for (uint64_t id = floor + 1; id < now; ++id) {
      if (Manager().GetCall(id)) return id;
    }
    return 0;
  }
  // An incoming call from sipp, rung and accepted.
  qtx_id AnswerIncoming() {
    EXPECT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "no CCallCreated";
    const qtx_id call = FirstCallWith(7);
    EXPECT_EQ(qtxCallRinging(call), 0);
    EXPECT_EQ(qtxCallAccept(call), 0);
    return call;
  }
};

// A caller offering audio and video; its scenario checks our answers on the wire.
struct VideoOffer {
  const char* name;
  const char* scenario;
  bool videoCodec;  // the account has H.264
};

class VideoOffers : public VideoCalls, public ::testing::WithParamInterface<VideoOffer> {};

TEST_P(VideoOffers, AreAnsweredAndTheCallGoesOn) {
  const VideoOffer& row = GetParam();
  Start();
  if (row.videoCodec) {
    AddVideoAccount();
  } else {
    AddAccount();  // PCMU and PCMA only
  }
  sip::test::SippUas sipp(Scenario(row.scenario), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  const qtx_id call = AnswerIncoming();
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << row.name;
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); })) << row.name;
  EXPECT_TRUE(Has(call, 8)) << row.name << ": the call itself is accepted";
  EXPECT_FALSE(Has(call, 22)) << row.name;
  // Video answered to the peer's offer gets its stream once the answer is acknowledged; with
  // no picture size set here it cannot be made, which is reported, and the call goes on.
  std::vector<std::string> mediaFailures;
  for (const auto& e : Events(call)) {
    if (e.slot == kSlotMediaFailure && e.a == 1) mediaFailures.push_back(ErrorText(e.b));
  }
  EXPECT_EQ(mediaFailures, row.videoCodec ? std::vector<std::string>{"No resolution set!"}
                                          : std::vector<std::string>{})
      << row.name;
  // Once: the declined video, or the re-INVITE without video.
  EXPECT_EQ(VideoFailureTexts(call), (std::vector<std::string>{"Can't match media or invalid port in SDP"}))
      << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VideoOffers,
    ::testing::Values(
        // 200 with audio and H.264 video in payload 96, then a re-INVITE answered without video.
        VideoOffer{"H.264 answered, then dropped by re-INVITE", "uac_call_video.xml", true},
        // 200 with audio on a port and m=video 0 naming the offer's format.
        VideoOffer{"no common video codec: port 0", "uac_call_video_refused.xml", false}));

TEST_F(VideoCalls, PeerAddsVideoWhichTheHostTakesUpThenDropsIt) {
  Start();
  AddVideoAccount();
  sip::test::SippUas sipp(Scenario("uac_call_video_added.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  const qtx_id call = AnswerIncoming();
  ASSERT_TRUE(PumpUntil([&] { return Has(call, kSlotVideoOffered); })) << "CVideoOffered for the re-INVITE";
  EXPECT_EQ(StateOf(call), qtx::SipCall::State::IncomingVideo) << "not answered until the host decides";
  EXPECT_TRUE(HasVideo(call));
  ASSERT_EQ(qtxCallEnableVideo(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "video answered with H.264 once enabled, then answered without it";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); }));
  int offered = 0;
  for (int s : Slots(call)) offered += s == kSlotVideoOffered ? 1 : 0;
  EXPECT_EQ(offered, 1);
}

// With preconditions the answer went out in the reliable 183: video dropped before the call
// is accepted reaches the peer as an UPDATE offering the video line at port 0, then the 200.
// The peer's segment is never reported reserved here, so the call is not announced: it is
// found among the ids drawn while it came.
TEST_F(VideoCalls, VideoDroppedBeforeAcceptingAPreconditionCallIsOfferedFirst) {
  const ScopedStartSettings reliable([](qtx::EngineStartSettings& s) { s.useReliableProvisional = true; });
  Start();
  const qtx_id user = AddVideoAccount();
  ASSERT_EQ(qtxSetUserPreconditions(user, 1), 0);
  const uint64_t floor = qtx::utils::GetObjectIdCounter().NextId();
  sip::test::SippUas sipp(Scenario("uac_call_precondition_video.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return Manager().CallCount() == 1; }));
  const qtx_id call = CallDrawnSince(floor);
  ASSERT_NE(call, 0u);
  EXPECT_FALSE(Has(call, 7)) << "not announced while the peer's segment is not reserved";
  ASSERT_TRUE(PumpUntil([&] { return Reliable183Acknowledged(call); })) << "the 183 with the answer, PRACKed";
  EXPECT_TRUE(HasVideo(call));
  ASSERT_EQ(qtxCallDisableVideo(call), 0);
  EXPECT_FALSE(HasVideo(call));
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "183 with video, the UPDATE with m=video 0, then the 200";
  EXPECT_TRUE(PumpUntil([&] { return Has(call, 15); }));
}

TEST_F(VideoCalls, OurVideoCallFailsWhileNoVideoEngineGivesEndpoints) {
  Start();
  const qtx_id user = AddVideoAccount();
  // The video stream is made before the offer: without it no INVITE is built at all.
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreateVideo(user, "sip:service@127.0.0.1:9", &call), 0);
  ASSERT_NE(call, 0u);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 22); })) << "CCallFailure";
  const std::vector<HostEvent> events = Events(call);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].slot, 6);
  EXPECT_EQ(events[0].text, "service");
  EXPECT_EQ(ErrorText(events[1].a), "Failed to create media streams");
  EXPECT_EQ(Manager().CallCount(), 0u) << "the failed call is not kept";
}

// Our re-INVITE adding video to a connected call (the host enables it), answered by the peer
// with video on a port or declined at port 0.
struct Reoffer {
  const char* name;
  const char* videoPort;
  bool taken;
};

class VideoReoffer : public VideoCalls, public ::testing::WithParamInterface<Reoffer> {};

void VideoFrames(int64_t, void*) {}

TEST_P(VideoReoffer, AnswerDecidesTheCallsVideo) {
  const Reoffer& row = GetParam();
  // A picture size and a frame callback, so that the stream fails only for want of an endpoint.
  ASSERT_EQ(qtxSetVideoResolution(352, 288, 30.0f), 0);
  ASSERT_EQ(qtxSetVideoCallback(reinterpret_cast<qtx_slot>(&VideoFrames)), 0);
  Start();
  const qtx_id user = AddVideoAccount();
  sip::test::SippUas sipp(Scenario("uas_call_video_reoffer.xml"), {"-key", "vport", row.videoPort});
  ASSERT_TRUE(sipp.started());
  const std::string target = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << row.name;
  // An answer without video is reported on an audio call too (the stack reports the 2xx's
  // answer at the connection and again after it, so it may come twice).
  const std::vector<std::string> before = VideoFailureTexts(call);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.front(), "Can't match media or invalid port in SDP");
  ASSERT_EQ(qtxCallEnableVideo(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return StateOf(call) == qtx::SipCall::State::Connected; }))
      << row.name << ": the answer to our video offer ends OutgoingVideo";
  // The state is read from the call itself; what the engine posted before changing it may have
  // come after the last poll.
  qtxPollEvents();
  EXPECT_EQ(HasVideo(call), row.taken) << row.name;
  std::vector<std::string> mediaFailures;
  for (const auto& e : Events(call)) {
    if (e.slot == kSlotMediaFailure && e.a == 1) mediaFailures.push_back(ErrorText(e.b));
  }
  const std::vector<std::string> after = VideoFailureTexts(call);
  if (row.taken) {
    EXPECT_EQ(after, before) << row.name << ": a valid video answer reports nothing";
    // No video engine in this build: the negotiated stream cannot be made, the call goes on.
    EXPECT_EQ(mediaFailures, (std::vector<std::string>{"Failed obtaining an endpoint!"})) << row.name;
  } else {
    ASSERT_EQ(after.size(), before.size() + 1) << row.name;
    EXPECT_EQ(after.back(), "Can't match media or invalid port in SDP") << row.name;
    EXPECT_TRUE(mediaFailures.empty()) << row.name;
  }
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << row.name << ": audio-only INVITE, then a re-INVITE with H.264 video";
  qtxResetVideoResolution();
  qtxSetVideoCallback(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, VideoReoffer,
                         ::testing::Values(Reoffer{"video answered", "9000", true},
                                           Reoffer{"video declined", "0", false}));

// ---- the video of an answer to our offer, row by row ----

// A peer's answer: PCMU on port 4000 with that profile, then `videoLines`.
sip::SdpContents Answer(const char* audioProfile, const std::string& videoLines) {
  const std::string text = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n") +
                           "m=audio 4000 " + audioProfile + " 0\r\na=rtpmap:0 PCMU/8000\r\n" + videoLines;
  sip::SdpContents sdp;
  sip::ParseBuffer pb(text.data(), text.size());
  sdp.session().parse(pb);
  return sdp;
}

struct VideoAnswer {
  const char* name;
  bool callHasVideo;
  const char* videoLines;  // the answer's lines after its audio line
  bool valid;
  int32_t sendPayload;     // of a valid answer
};

class VideoAnswers : public VideoCalls, public ::testing::WithParamInterface<VideoAnswer> {};

TEST_P(VideoAnswers, DecideTheCallsVideo) {
  const VideoAnswer& row = GetParam();
  Start();
  const qtx_id user = AddVideoAccount();
  std::lock_guard lock(Manager().Mutex());
  auto call = std::make_shared<qtx::SipCall>(Manager().GetSipUser(user), 1);
  if (row.callHasVideo) call->AddVideo(qtx::CIFResolution(352, 288, 30.0f), 256000, nullptr, true);
  call->SDPGen(sip::Data("V"), sip::Data("V"));
  const sip::SdpContents answer = Answer("RTP/AVP", row.videoLines);

  EXPECT_EQ(Manager().ApplyVideoAnswer(*call, call->GetLocalSdp(), answer), row.valid) << row.name;
  EXPECT_EQ(call->IsVideoWanted(), row.valid) << row.name << ": video kept only with a valid answer";
  if (row.valid) {
    EXPECT_EQ(qtx::NetworkHelper::GetPort(call->GetRemoteVideoAddr()), 4002) << row.name;
    EXPECT_EQ(call->GetVideoSendPayloadType(), row.sendPayload) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VideoAnswers,
    ::testing::Values(
        VideoAnswer{"H.264 answered", true, "m=video 4002 RTP/AVP 119\r\na=rtpmap:119 H264/90000\r\n", true, 119},
        VideoAnswer{"H.264 in the peer's number", true, "m=video 4002 RTP/AVP 100\r\na=rtpmap:100 H264/90000\r\n",
                    true, 100},
        VideoAnswer{"declined at port 0", true, "m=video 0 RTP/AVP 119\r\na=rtpmap:119 H264/90000\r\n", false, 0},
        VideoAnswer{"no common video codec", true, "m=video 4002 RTP/AVP 98\r\na=rtpmap:98 VP8/90000\r\n", false, 0},
        VideoAnswer{"no video line", true, "", false, 0},
        VideoAnswer{"feedback profile we did not offer", true,
                    "m=video 4002 RTP/AVPF 119\r\na=rtpmap:119 H264/90000\r\n", false, 0},
        VideoAnswer{"video answered to an audio call", false,
                    "m=video 4002 RTP/AVP 119\r\na=rtpmap:119 H264/90000\r\n", false, 0}));

// SDES-SRTP video: the answer's video keys must pair with one of ours by suite, else the
// video goes (the call keeps its audio).
TEST_F(VideoCalls, SdesVideoAnswerNeedsASuiteOfOurs) {
  Start();
  const qtx_id user = AddVideoAccount();
  for (const bool sameSuite : {true, false}) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipUser> account = Manager().GetSipUser(user);
    account->m_Srtp = 1;
    auto call = std::make_shared<qtx::SipCall>(account, 1);
    call->AddVideo(qtx::CIFResolution(352, 288, 30.0f), 256000, nullptr, true);
    call->SDPGen(sip::Data("V"), sip::Data("V"));
    std::string crypto;
    for (const auto& medium : call->GetLocalSdp()->session().media()) {
      if (medium.name() == "video" && medium.exists("crypto")) crypto = medium.getValues("crypto").front().c_str();
    }
    ASSERT_FALSE(crypto.empty()) << "our video offer carries keys";
    // Our own line back (same suite), or its key under a suite we never offer.
    if (!sameSuite) crypto = "1 F8_128_HMAC_SHA1_80 " + crypto.substr(crypto.find("inline:"));
    const sip::SdpContents answer =
        Answer("RTP/SAVP", "m=video 4002 RTP/SAVP 119\r\na=rtpmap:119 H264/90000\r\na=crypto:" + crypto + "\r\n");
    EXPECT_EQ(Manager().ApplyVideoAnswer(*call, call->GetLocalSdp(), answer), sameSuite) << crypto;
    EXPECT_EQ(call->IsVideoWanted(), sameSuite) << crypto;
    if (sameSuite) {
      EXPECT_TRUE(call->GetRemoteCryptoAttr(true).valid) << "the peer's video key is kept";
    }
    account->m_Srtp = 0;
  }
}

// ---- entry rows ----

void FrameSink(int64_t, void*, uint32_t, uint32_t, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint32_t,
               uint32_t) {}

TEST_F(VideoCalls, EntriesRefuseBeforeStartAndUnknownCalls) {
  qtx_id call = 0;
  const auto sink = reinterpret_cast<qtx_slot>(&FrameSink);
  EXPECT_EQ(qtxCallCreateVideo(1, "sip:a@127.0.0.1", &call), -7);
  EXPECT_EQ(qtxCallSetVideoFrameIYUVCbk(1, sink, nullptr), -7);
  EXPECT_EQ(qtxCallSetVideoFrameRAWCbk(1, sink, nullptr), -7);
  EXPECT_EQ(qtxVideoSendFrame2(nullptr, nullptr, 0, 2, 2, 1), -7);
  Start();
  const qtx_id user = AddVideoAccount();
  EXPECT_EQ(qtxCallCreateVideo(user, nullptr, &call), -1);
  EXPECT_EQ(qtxCallCreateVideo(user, "sip:a@127.0.0.1", nullptr), -1);
  EXPECT_EQ(qtxCallCreateVideo(user + 1000, "sip:a@127.0.0.1", &call), -1) << "unknown account";
  EXPECT_EQ(call, 0u);
  EXPECT_EQ(qtxCallSetVideoFrameIYUVCbk(424242, sink, nullptr), -1);
  EXPECT_EQ(qtxCallSetVideoFrameRAWCbk(424242, sink, nullptr), -1);
  EXPECT_EQ(qtxVideoSendFrame2(nullptr, nullptr, 0, 2, 2, 1), -2) << "null endpoint";
  qtxDestroyCallManager();
  EXPECT_EQ(qtxCallSetVideoFrameIYUVCbk(1, sink, nullptr), -7);
  EXPECT_EQ(qtxCallCreateVideo(user, "sip:a@127.0.0.1", &call), -7);
}

TEST_F(VideoCalls, FrameCallbacksAreKeptOnTheCall) {
  Start();
  AddVideoAccount();
  sip::test::SippUas sipp(Scenario("uac_call_video_refused.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  int planar = 0;
  int raw = 0;
  const auto sink = reinterpret_cast<qtx_slot>(&FrameSink);
  ASSERT_EQ(qtxCallSetVideoFrameIYUVCbk(call, sink, &planar), 0);
  ASSERT_EQ(qtxCallSetVideoFrameRAWCbk(call, sink, &raw), 0);
  {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetVideoFrameIYUVCallback(), reinterpret_cast<void*>(sink));
    EXPECT_EQ(c->GetVideoFrameIYUVContext(), &planar);
    EXPECT_EQ(c->GetVideoFrameRawCallback(), reinterpret_cast<void*>(sink));
    EXPECT_EQ(c->GetVideoFrameRawContext(), &raw) << "the two pairs are apart";
  }
  ASSERT_EQ(qtxCallSetVideoFrameIYUVCbk(call, nullptr, nullptr), 0) << "null removes";
  {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetVideoFrameIYUVCallback(), nullptr);
    EXPECT_EQ(c->GetVideoFrameRawContext(), &raw);
  }
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); }));
}

// A sink that records the camera frames a real endpoint passes on.
class RecordingSink : public qtx::VideoSink, public qtx::StaticBaseObject {
 public:
  int SendRawFrame(int, int, const uint8_t* frame, int length) override {
    frames.emplace_back(frame, frame == nullptr ? frame : frame + length);
    lengths.push_back(length);
    return 0;
  }
  int SendI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override { return 0; }
  int ResetSink(const qtx::CIFResolution&, int) override { return 0; }
  int Hold() override { return 0; }
  int Unhold() override { return 0; }
  int NotifyStarted() override { return 0; }
  int NotifyStopped() override { return 0; }
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> lengths;
};

TEST_F(VideoCalls, SendFrame2ConvertsToI420ForTheEndpoint) {
  Start();
  RecordingSink endpoint;
  qtx::AutoPtr<qtx::VideoEndpoint> real(new qtx::VideoEndpoint());
  real->Connect(&endpoint);
  void* handle = real.get();  // the host's handle is the endpoint itself
  std::vector<uint8_t> rgba(640 * 480 * 4, 0xff);
  const int length = static_cast<int>(rgba.size());
  EXPECT_EQ(qtxVideoSendFrame2(handle, rgba.data(), length, 640, 480, 1), 0);
  ASSERT_EQ(endpoint.lengths.size(), 1u) << "format 1 hands over one frame";
  EXPECT_EQ(endpoint.lengths[0], 460800);
  ASSERT_EQ(endpoint.frames[0].size(), 460800u);
  EXPECT_NEAR(endpoint.frames[0][0], 235, 1) << "white";
  EXPECT_NEAR(endpoint.frames[0][640 * 480], 128, 1);

  EXPECT_EQ(qtxVideoSendFrame2(handle, rgba.data(), 99, 0, 0, 0), 0) << "I420 as it stands";
  ASSERT_EQ(endpoint.lengths.size(), 2u);
  EXPECT_EQ(endpoint.lengths[1], 99);
  EXPECT_EQ(qtxVideoSendFrame2(handle, rgba.data(), length, 640, 480, 3), 0) << "unknown format: nothing sent";
  EXPECT_EQ(qtxVideoSendFrame2(handle, rgba.data(), length, 641, 480, 2), -1) << "odd width";
  EXPECT_EQ(qtxVideoSendFrame2(handle, nullptr, length, 640, 480, 2), -1) << "null frame";
  // Reading 640 x 480 pixels from a shorter buffer would run past the host's memory.
  EXPECT_EQ(qtxVideoSendFrame2(handle, rgba.data(), length - 1, 640, 480, 1), -1) << "short frame";
  EXPECT_EQ(qtxVideoSendFrame2(handle, rgba.data(), 0, 640, 480, 1), -1) << "no length";
  EXPECT_EQ(endpoint.lengths.size(), 2u);

  // The plain entry hands I420 on as it stands; a null frame gives back the reference the
  // host got with CVideoStarted.
  EXPECT_EQ(qtxVideoSendFrame(handle, rgba.data(), 64), 0);
  ASSERT_EQ(endpoint.lengths.size(), 3u);
  EXPECT_EQ(endpoint.lengths[2], 64);
  EXPECT_EQ(qtxVideoSendFrame(nullptr, rgba.data(), 64), -2);
  ASSERT_EQ(real->NotifyStarted(), 0);
  EXPECT_EQ(real->RefCount(), 2);
  EXPECT_EQ(qtxVideoSendFrame(handle, nullptr, 0), 0);
  EXPECT_EQ(real->RefCount(), 1);
  EXPECT_EQ(qtxVideoResetEncoder(handle, 320, 240, 128000, 15.0f), 0);
  EXPECT_EQ(qtxVideoResetEncoder(nullptr, 320, 240, 128000, 15.0f), -2);
  real->Connect(nullptr);
}

}  // namespace
