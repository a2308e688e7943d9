// The video streams of SIP calls through the real manager, with a recording video engine
// installed in the single endpoint factory and a scripted peer on 127.0.0.1, each row twice:
// with the recording engine alone, and with it around the real video engine (real streams,
// sockets and threads behind the same log). Our own video
// call (the INVITE's lines and ports, the answer reaching the stream, hold and unhold on
// both lines and on the stream, the hang-up ending the stream and giving back every port
// and descriptor), the stream's failures, video the peer offers or adds and drops, video we
// add and drop, SDES keys, and a video call joining and leaving an audio conference.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_manager.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/audio/conference/conference_entries.h"
#include "engine/core/engine_components.h"
#include "engine/core/error_msg.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/rtp/stream_teardown.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_extension_entries.h"
#include "engine/sip/sip_settings_entries.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/video_entries.h"
#include "engine/video/recording_video_engine.h"
#include "engine/video/stream/video_stream_engine.h"
#include "engine/video/video_conference.h"
#include "peer/open_descriptors.h"
#include "platform/camera/CameraPresence.h"
#include "utils/base/byte_encoding.h"

namespace {

using namespace sipcallstest;
using P = sipenginetest::ScriptedPeer;
using qtx::test::VideoOp;

constexpr int kCodecH264 = 44;  // our H.264, offered in payload type 119
constexpr int kSlotHoldCompleted = 98;
constexpr int kSlotUnholdCompleted = 99;
constexpr int kSlotVideoOffered = 49;

void OnVideoOffered(qtx_id call) { Record({kSlotVideoOffered, call, 0, 0, ""}); }

using peertest::OpenDescriptors;

// The body's lines that start with `prefix`, in order.
std::vector<std::string> LinesOf(const std::string& body, const std::string& prefix) {
  std::vector<std::string> out;
  for (size_t at = 0; at < body.size();) {
    const size_t end = body.find("\r\n", at);
    const std::string line = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

// The port of the body's first m-line of that kind; -1 without one.
int MediaPort(const std::string& body, const std::string& kind) {
  const std::vector<std::string> lines = LinesOf(body, "m=" + kind + " ");
  return lines.empty() ? -1 : std::stoi(lines.front().substr(kind.size() + 3));
}

// The direction attribute of each m-line, in order ("" for a line without one).
std::vector<std::string> Directions(const std::string& body) {
  std::vector<std::string> out;
  for (const std::string& line : LinesOf(body, "")) {
    if (line.rfind("m=", 0) == 0) out.emplace_back();
    if (out.empty()) continue;
    for (const char* d : {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"}) {
      if (line == d) out.back() = line.substr(2);
    }
  }
  return out;
}

// The peer's description: PCMU on its port + 2 and, with `video`, H.264 in payload type 100
// on its port + 4, both in `direction`.
std::string PeerSdp(const P& peer, const std::string& direction, int version, bool video = true) {
  std::string sdp = "v=0\r\no=peer 1 " + std::to_string(version) +
                    " IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + "m=audio " +
                    std::to_string(peer.port() + 2) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=" + direction + "\r\n";
  if (video) {
    sdp += "m=video " + std::to_string(peer.port() + 4) +
           " RTP/AVP 100\r\na=rtpmap:100 H264/90000\r\na=fmtp:100 profile-level-id=42e01f;packetization-mode=1\r\na=" +
           direction + "\r\n";
  }
  return sdp;
}

void FrameCallback(int64_t, void*) {}

// The endpoints real streams announced (CVideoStarted): each came with a reference for the
// host, given back at the row's end.
std::mutex g_AnnouncedMutex;
std::vector<int64_t> g_Announced;
void OnVideoStarted(qtx_id, int64_t endpoint, int32_t) {
  std::lock_guard lock(g_AnnouncedMutex);
  g_Announced.push_back(endpoint);
}

// The engine's text of an error code an event carried (the error map switched on).
std::string ErrorText(int64_t code) {
  std::shared_ptr<qtx::ErrorMsg> record = qtx::ErrorMap::GetInstance().Find(static_cast<int>(code));
  return record ? record->text : std::string();
}

// The parameter: true runs the real video engine behind the recording one.
class VideoStreams : public Calls, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Calls::SetUp();
    callbacks_[46] = reinterpret_cast<qtx_slot>(&OnVideoStarted);
    // A picture size and a frame callback: the call's video stream needs both.
    ASSERT_EQ(qtxSetVideoResolution(352, 288, 30.0f), 0);
    ASSERT_EQ(qtxSetVideoCallback(reinterpret_cast<qtx_slot>(&FrameCallback)), 0);
    callbacks_[kSlotVideoOffered] = reinterpret_cast<qtx_slot>(&OnVideoOffered);
  }
  void TearDown() override {
    qtxPollEvents();  // the announcements still queued
    {
      std::lock_guard lock(g_AnnouncedMutex);
      for (const int64_t endpoint : g_Announced)
        qtx::VideoEndpoint::SendFrame(reinterpret_cast<qtx::VideoEndpoint*>(static_cast<uintptr_t>(endpoint)), nullptr,
                                      0);
      g_Announced.clear();
    }
    Calls::TearDown();
    qtxResetVideoResolution();
    qtxSetVideoCallback(nullptr);
    // A call's audio leaves the mixer once its earlier unregistration reached the audio threads,
    // and the last one closes the audio graph: the next row counts descriptors after that.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    qtx::audio::Builder& builder = qtx::audio::Manager::GetInstance().MainBuilder();
    while (builder.GetState() != qtx::audio::Builder::Idle && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(builder.GetState(), qtx::audio::Builder::Idle) << "the audio graph closes after the last call";
  }
  static qtx_id AddVideoAccount() {
    const qtx_id user = AddAccount();
    qtxAddUserCodec(user, kCodecH264);
    return user;
  }
  static int PortOf(const qtx::SocketAddress& address) { return qtx::NetworkHelper::GetPort(address); }
  // The call's local audio and video ports.
  static std::pair<int, int> LocalPorts(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    return c ? std::make_pair(PortOf(c->GetLocalAudioAddr()), PortOf(c->GetLocalVideoAddr())) : std::make_pair(0, 0);
  }
  // Our call to the peer, a video call with `video`; the INVITE it sent (empty when none came).
  static std::string CallPeer(qtx_id user, P& peer, bool video, qtx_id& call) {
    const std::string target = "sip:service@127.0.0.1:" + std::to_string(peer.port());
    const int made =
        video ? qtxCallCreateVideo(user, target.c_str(), &call) : qtxCallCreate(user, target.c_str(), &call);
    return made == 0 ? peer.AwaitRequest("INVITE") : std::string();
  }
  // Starts the engine with a video account and calls the peer from it (an empty text when
  // the call could not be made).
  std::string StartAndCallPeer(P& peer, bool video, qtx_id& call) {
    Start();
    return CallPeer(AddVideoAccount(), peer, video, call);
  }
  // We hang up, the peer answers our BYE, and the call is gone.
  static void HangUp(qtx_id call, P& peer) {
    ASSERT_EQ(qtxCallHangup(call), 0);
    const std::string bye = peer.AwaitRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(bye, 200);
    ASSERT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; }));
  }
  // The last stream made runs and has had that operation (its encoder, its keys).
  bool LastStreamRunsWith(VideoOp op) const {
    const int last = engine_->LastStream();
    return engine_->StreamRunning(last) && !OfStream(op, last).empty();
  }
  // The stream's operations of that kind.
  std::vector<qtx::test::VideoRecord> OfStream(VideoOp op, int stream) const {
    std::vector<qtx::test::VideoRecord> out;
    for (const auto& r : engine_->Of(op)) {
      if (r.stream == stream) out.push_back(r);
    }
    return out;
  }

  static qtx::AutoPtr<qtx::VideoEndpointFactory> Inner() {
    return GetParam() ? qtx::AutoPtr<qtx::VideoEndpointFactory>(new qtx::VideoStreamEngine()) : nullptr;
  }

  qtx::test::ScopedVideoEngine engine_{Inner()};
};

INSTANTIATE_TEST_SUITE_P(Engines, VideoStreams, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Real" : "Recording"; });

TEST_P(VideoStreams, OurVideoCallRunsItsStreamThroughHoldUnholdAndHangup) {
  Start();
  const qtx_id user = AddVideoAccount();
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  const size_t portsBefore = ports.SocketsOut();
  const size_t keptBefore = HeldOpen(ports);
  const size_t descriptorsBefore = OpenDescriptors();
  {
    P peer;
    qtx_id call = 0;
    const std::string invite = CallPeer(user, peer, true, call);
    ASSERT_FALSE(invite.empty());
    const std::string offer = P::Body(invite);
    const auto [audioPort, videoPort] = LocalPorts(call);
    ASSERT_GT(audioPort, 0);
    ASSERT_GT(videoPort, 0);
    EXPECT_NE(audioPort, videoPort);
    EXPECT_EQ(MediaPort(offer, "audio"), audioPort) << offer;
    EXPECT_EQ(MediaPort(offer, "video"), videoPort) << offer;
    EXPECT_EQ(LinesOf(offer, "a=rtpmap:119 ").size(), 1u) << "H.264 offered: " << offer;
    // The stream made before the offer receives on the port the offer names.
    const int first = engine_->LastStream();
    ASSERT_GT(first, 0);
    ASSERT_FALSE(OfStream(VideoOp::SetLocalAddr, first).empty());
    EXPECT_EQ(PortOf(OfStream(VideoOp::SetLocalAddr, first).back().address), videoPort);

    peer.Reply(invite, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 1));
    ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << "CCallAccepted";
    // The answer's video address and codec reach the stream that runs now.
    const int stream = engine_->LastStream();
    ASSERT_TRUE(PumpUntil([&] { return engine_->StreamRunning(stream); })) << "the video stream starts";
    const auto remote = OfStream(VideoOp::SetRemoteAddr, stream);
    ASSERT_FALSE(remote.empty());
    EXPECT_EQ(qtx::NetworkHelper::AddressToString(remote.back().address), "127.0.0.1");
    EXPECT_EQ(PortOf(remote.back().address), peer.port() + 4);
    const auto encoder = OfStream(VideoOp::SetEncoder, stream);
    ASSERT_EQ(encoder.size(), 1u);
    EXPECT_EQ(encoder[0].codecId, kCodecH264);
    EXPECT_EQ(encoder[0].payloadType, 100) << "sent in the peer's payload type";
    ASSERT_FALSE(OfStream(VideoOp::SetLocalAddr, stream).empty());
    EXPECT_EQ(PortOf(OfStream(VideoOp::SetLocalAddr, stream).back().address), videoPort) << "the port offered";

    // Hold, then unhold: the direction on both lines of the re-INVITE, the stream held and
    // unheld, and the same stream goes on.
    const struct {
      qtx_result (*entry)(qtx_id);
      const char* direction;
      int completed;
      VideoOp op;
    } steps[] = {{&qtxCallHold, "inactive", kSlotHoldCompleted, VideoOp::Hold},
                 {&qtxCallUnhold, "sendrecv", kSlotUnholdCompleted, VideoOp::Unhold}};
    int version = 2;
    for (const auto& step : steps) {
      ASSERT_EQ(step.entry(call), 0) << step.direction;
      const std::string reinvite = peer.AwaitRequest("INVITE");
      ASSERT_FALSE(reinvite.empty()) << step.direction;
      EXPECT_EQ(Directions(P::Body(reinvite)), (std::vector<std::string>{step.direction, step.direction})) << reinvite;
      peer.Reply(reinvite, 200, "", "application/sdp", PeerSdp(peer, step.direction, version++));
      ASSERT_FALSE(peer.AwaitRequest("ACK").empty()) << step.direction;
      ASSERT_TRUE(PumpUntil([&] { return Has(call, step.completed); })) << step.direction;
      EXPECT_EQ(engine_->LastStream(), stream) << step.direction;
      EXPECT_EQ(OfStream(step.op, stream).size(), 1u) << step.direction;
    }
    EXPECT_TRUE(engine_->StreamRunning(stream));

    ASSERT_NO_FATAL_FAILURE(HangUp(call, peer));
    EXPECT_EQ(engine_->StreamsAlive(), 0) << "hang-up ends the video stream";
    EXPECT_EQ(engine_->EndpointsAlive(), 0);
    EXPECT_FALSE(engine_->StreamRunning(stream));
    EXPECT_FALSE(engine_->Of(VideoOp::EndpointStop).empty()) << "the endpoint is stopped";
  }
  // The audio stream of a call that ended gives its port back on the teardown thread.
  qtx::StreamTeardown::GetInstance().Drain();
  EXPECT_EQ(ports.SocketsOut(), portsBefore) << "every RTP port back";
  // Beside the sockets and wait sets kept open for the next call.
  EXPECT_TRUE(PumpUntil([&] { return OpenDescriptors() <= descriptorsBefore + HeldOpen(ports) - keptBefore; }))
      << "every descriptor closed (" << OpenDescriptors() << " open, " << descriptorsBefore << " before, "
      << HeldOpen(ports) - keptBefore << " more kept)";
}

// Without a camera our video lines say recvonly (the peer's pictures still taken); hold keeps
// both lines inactive; the re-offer after a camera appeared is sendrecv again.
TEST_P(VideoStreams, OurVideoOfferFollowsTheCamerasPresence) {
  // Shared with the source, which the SIP thread may still ask after a failed row returns.
  auto camera = std::make_shared<std::atomic<bool>>(false);
  ::platform::SetCameraPresenceSource([camera] { return camera->load(); });
  Start();
  const qtx_id user = AddVideoAccount();
  // The peer answers each line with the direction that mirrors ours (RFC 3264 §6.1).
  auto answer = [&](const P& peer, const std::vector<std::string>& ours, int version) {
    const auto mirror = [](const std::string& d) {
      return d == "recvonly" ? std::string("sendonly") : d == "sendonly" ? std::string("recvonly") : d;
    };
    std::string sdp = PeerSdp(peer, mirror(ours[0]), version);
    const std::string audio = "a=" + mirror(ours[0]);
    sdp.replace(sdp.rfind(audio), audio.size(), "a=" + mirror(ours[1]));
    return sdp;
  };
  for (const bool appears : {false, true}) {
    const std::string name = appears ? "a camera appears while held" : "no camera throughout";
    *camera = false;
    P peer;
    qtx_id call = 0;
    const std::string invite = CallPeer(user, peer, true, call);
    ASSERT_FALSE(invite.empty()) << name;
    const std::vector<std::string> offered{"sendrecv", "recvonly"};
    EXPECT_EQ(Directions(P::Body(invite)), offered) << invite;
    peer.Reply(invite, 200, "", "application/sdp", answer(peer, offered, 1));
    ASSERT_FALSE(peer.AwaitRequest("ACK").empty()) << name;
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << name;

    const struct {
      qtx_result (*entry)(qtx_id);
      std::vector<std::string> directions;
      int completed;
    } steps[] = {{&qtxCallHold, {"inactive", "inactive"}, kSlotHoldCompleted},
                 {&qtxCallUnhold, {"sendrecv", appears ? "sendrecv" : "recvonly"}, kSlotUnholdCompleted}};
    int version = 2;
    for (const auto& step : steps) {
      ASSERT_EQ(step.entry(call), 0) << name;
      const std::string reinvite = peer.AwaitRequest("INVITE");
      ASSERT_FALSE(reinvite.empty()) << name;
      EXPECT_EQ(Directions(P::Body(reinvite)), step.directions) << name << "\n" << reinvite;
      peer.Reply(reinvite, 200, "", "application/sdp", answer(peer, step.directions, version++));
      ASSERT_FALSE(peer.AwaitRequest("ACK").empty()) << name;
      ASSERT_TRUE(PumpUntil([&] { return Has(call, step.completed); })) << name;
      *camera = appears;
    }
    ASSERT_NO_FATAL_FAILURE(HangUp(call, peer));
  }
}

// A video stream that cannot be made or started fails our video call before any INVITE:
// the host hears of the call and its failure, and nothing of it stays behind.
TEST_P(VideoStreams, OurVideoCallFailsCleanlyWhenItsStreamCannotRun) {
  qtx::ErrorMap::SetEnabled(true);
  Start();
  const qtx_id user = AddVideoAccount();
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  P peer;
  const std::string target = "sip:service@127.0.0.1:" + std::to_string(peer.port());
  for (const VideoOp op : {VideoOp::CreateEndpoint, VideoOp::CreateStream, VideoOp::Create, VideoOp::Start}) {
    const char* name = qtx::test::VideoOpName(op);
    ClearEvents();
    const size_t portsBefore = ports.SocketsOut();
    const size_t keptBefore = HeldOpen(ports);
    const size_t descriptorsBefore = OpenDescriptors();
    engine_->Fail(op);
    qtx_id call = 0;
    ASSERT_EQ(qtxCallCreateVideo(user, target.c_str(), &call), 0) << name;
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 22); })) << name << ": CCallFailure";
    EXPECT_EQ(Slots(call), (std::vector<int>{6, 22})) << name;
    EXPECT_EQ(ErrorText(Events(call).back().a), "Failed to create media streams") << name;
    EXPECT_EQ(Manager().CallCount(), 0u) << name;
    EXPECT_EQ(engine_->StreamsAlive(), 0) << name;
    EXPECT_EQ(engine_->EndpointsAlive(), 0) << name;
    // The audio stream of a call that ended gives its port back on the teardown thread.
    qtx::StreamTeardown::GetInstance().Drain();
    EXPECT_EQ(ports.SocketsOut(), portsBefore) << name << ": every RTP port back";
    // Engine threads may still be closing a descriptor of theirs (a resolver's socket) as the
    // failure arrives: wait, bounded, for the count to come back.
    // Beside the sockets and wait sets kept open for the next call.
    EXPECT_TRUE(PumpUntil([&] { return OpenDescriptors() <= descriptorsBefore + HeldOpen(ports) - keptBefore; }))
        << name << ": every descriptor closed (" << OpenDescriptors() << " open, " << descriptorsBefore
        << " before, " << HeldOpen(ports) - keptBefore << " more kept)";
    engine_->Heal(op);
  }
  EXPECT_TRUE(peer.Await([](const std::string&) { return true; }, 0).empty()) << "no INVITE left";
  qtx::ErrorMap::SetEnabled(false);
}

// Video the peer offers, in its INVITE or added by a re-INVITE that the host takes up, and
// then drops by re-INVITE: once our answer is acknowledged the video has a running stream
// on the port of our answer, sending to the peer's video address in its payload type; the
// peer's hold and resume hold and unhold it; dropping the video ends it.
TEST_P(VideoStreams, VideoThePeerOffersRunsUntilItIsDropped) {
  Start();
  AddVideoAccount();
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  const struct {
    const char* name;
    bool inInvite;
  } rows[] = {{"offered in the INVITE", true}, {"added by re-INVITE", false}};
  for (const auto& row : rows) {
    ClearEvents();
    engine_->ClearRecords();
    const size_t portsBefore = ports.SocketsOut();
    P peer;
    const std::string uri = "sip:alice@127.0.0.1:" + std::to_string(port_);
    peer.Invite(port_, uri, PeerSdp(peer, "sendrecv", 1, row.inInvite));
    ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << row.name << ": no CCallCreated";
    const qtx_id call = FirstCallWith(7);
    ASSERT_EQ(qtxCallRinging(call), 0);
    ASSERT_EQ(qtxCallAccept(call), 0);
    std::string answer = peer.AwaitFinal(1, "INVITE");
    ASSERT_EQ(P::Status(answer), 200) << row.name << answer;
    peer.Confirm(answer);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << row.name;
    if (!row.inInvite) {
      EXPECT_EQ(engine_->Count(VideoOp::CreateStream), 0u) << row.name << ": an audio call has no video stream";
      const int added = peer.Request("INVITE", "", "application/sdp", PeerSdp(peer, "sendrecv", 2));
      ASSERT_TRUE(PumpUntil([&] { return Has(call, kSlotVideoOffered); })) << row.name << ": CVideoOffered";
      ASSERT_EQ(qtxCallEnableVideo(call), 0);
      answer = peer.AwaitFinal(added, "INVITE");
      ASSERT_EQ(P::Status(answer), 200) << row.name << answer;
      peer.Confirm(answer);
    }
    // The stream with its encoder runs once our answer is acknowledged.
    ASSERT_TRUE(PumpUntil([&] { return LastStreamRunsWith(VideoOp::SetEncoder); })) << row.name << ": the video runs";
    const int stream = engine_->LastStream();
    const auto local = OfStream(VideoOp::SetLocalAddr, stream);
    ASSERT_FALSE(local.empty()) << row.name;
    EXPECT_EQ(MediaPort(P::Body(answer), "video"), PortOf(local.back().address)) << row.name << answer;
    EXPECT_EQ(LinesOf(P::Body(answer), "a=rtpmap:100 H264/90000").size(), 1u) << row.name << answer;
    const auto remote = OfStream(VideoOp::SetRemoteAddr, stream);
    ASSERT_FALSE(remote.empty()) << row.name;
    EXPECT_EQ(PortOf(remote.back().address), peer.port() + 4) << row.name;
    const auto encoder = OfStream(VideoOp::SetEncoder, stream);
    EXPECT_EQ(encoder.back().codecId, kCodecH264) << row.name;
    EXPECT_EQ(encoder.back().payloadType, 100) << row.name;

    // The peer holds us and resumes: the video stream is held and unheld with the audio.
    for (const char* direction : {"sendonly", "sendrecv"}) {
      const int version = std::string(direction) == "sendonly" ? 3 : 4;
      const int reinvite = peer.Request("INVITE", "", "application/sdp", PeerSdp(peer, direction, version));
      const std::string ok = peer.AwaitFinal(reinvite, "INVITE");
      ASSERT_EQ(P::Status(ok), 200) << row.name << ok;
      peer.Confirm(ok);
    }
    ASSERT_TRUE(PumpUntil([&] { return !OfStream(VideoOp::Unhold, stream).empty(); })) << row.name;
    EXPECT_EQ(OfStream(VideoOp::Hold, stream).size(), 1u) << row.name;
    EXPECT_EQ(engine_->LastStream(), stream) << row.name << ": the same stream goes on";

    const int dropped = peer.Request("INVITE", "", "application/sdp", PeerSdp(peer, "sendrecv", 5, false));
    const std::string withoutVideo = peer.AwaitFinal(dropped, "INVITE");
    ASSERT_EQ(P::Status(withoutVideo), 200) << row.name << withoutVideo;
    EXPECT_EQ(MediaPort(P::Body(withoutVideo), "video"), -1) << row.name << withoutVideo;
    peer.Confirm(withoutVideo);
    ASSERT_TRUE(PumpUntil([&] { return engine_->StreamsAlive() == 0; })) << row.name << ": dropped video ends";

    const int bye = peer.Request("BYE", "");
    EXPECT_EQ(P::Status(peer.AwaitFinal(bye, "BYE")), 200) << row.name;
    ASSERT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; })) << row.name;
    // The audio stream of a call that ended gives its port back on the teardown thread.
    qtx::StreamTeardown::GetInstance().Drain();
    EXPECT_EQ(ports.SocketsOut(), portsBefore) << row.name << ": every RTP port back";
  }
}

// Early media with video (RFC 3960): the answer of a 183 already runs the video stream
// towards the peer's video address; the 200 with the same answer keeps it going.
TEST_P(VideoStreams, EarlyMediaRunsTheVideoBeforeTheAnswer) {
  P peer;
  qtx_id call = 0;
  const std::string invite = StartAndCallPeer(peer, true, call);
  ASSERT_FALSE(invite.empty());
  const std::string answer = PeerSdp(peer, "sendrecv", 1);
  peer.Reply(invite, 183, "", "application/sdp", answer);
  ASSERT_TRUE(PumpUntil([&] { return LastStreamRunsWith(VideoOp::SetEncoder); })) << "the early video runs";
  const int early = engine_->LastStream();
  EXPECT_EQ(PortOf(OfStream(VideoOp::SetRemoteAddr, early).back().address), peer.port() + 4);
  EXPECT_FALSE(Has(call, 8)) << "not answered yet";

  peer.Reply(invite, 200, "", "application/sdp", answer);
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); }));
  EXPECT_EQ(engine_->StreamsAlive(), 1);
  EXPECT_TRUE(engine_->StreamRunning(engine_->LastStream()));
  EXPECT_EQ(PortOf(OfStream(VideoOp::SetRemoteAddr, engine_->LastStream()).back().address), peer.port() + 4);
  ASSERT_NO_FATAL_FAILURE(HangUp(call, peer));
}

// Video we add to a connected audio call by re-INVITE, answered by the peer: the stream
// runs towards the answer's video address in its payload type; dropping the video again
// (the line at port 0) ends the stream.
TEST_P(VideoStreams, VideoWeAddToAConnectedCallRunsUntilWeDropIt) {
  P peer;
  qtx_id call = 0;
  const std::string invite = StartAndCallPeer(peer, false, call);
  ASSERT_FALSE(invite.empty());
  EXPECT_EQ(MediaPort(P::Body(invite), "video"), -1) << "an audio call";
  peer.Reply(invite, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 1, false));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); }));
  EXPECT_EQ(engine_->Count(VideoOp::CreateStream), 0u);

  ASSERT_EQ(qtxCallEnableVideo(call), 0);
  const std::string offer = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(offer.empty());
  const int videoPort = MediaPort(P::Body(offer), "video");
  EXPECT_GT(videoPort, 0) << offer;
  peer.Reply(offer, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 2));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return LastStreamRunsWith(VideoOp::SetEncoder); })) << "the video runs";
  const int stream = engine_->LastStream();
  EXPECT_EQ(PortOf(OfStream(VideoOp::SetLocalAddr, stream).back().address), videoPort);
  EXPECT_EQ(PortOf(OfStream(VideoOp::SetRemoteAddr, stream).back().address), peer.port() + 4);
  EXPECT_EQ(OfStream(VideoOp::SetEncoder, stream).back().payloadType, 100);

  ASSERT_EQ(qtxCallDisableVideo(call), 0);
  const std::string drop = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(drop.empty());
  EXPECT_EQ(MediaPort(P::Body(drop), "video"), 0) << drop;
  EXPECT_EQ(engine_->StreamsAlive(), 0) << "dropping the video ends its stream";
  peer.Reply(drop, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 3, false) + "m=video 0 RTP/AVP 100\r\n");
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());

  ASSERT_NO_FATAL_FAILURE(HangUp(call, peer));
  EXPECT_EQ(engine_->StreamsAlive(), 0);
}

// Video switched off and at once on again (and a hold while the video offer is out): the
// second request needs a re-INVITE while the first is in flight (RFC 3261 §14.1), so it is
// answered 0 and sent once the first is answered, and its stream runs.
TEST_P(VideoStreams, ARequestWhileAReinviteIsInFlightIsSentAfterIt) {
  P peer;
  qtx_id call = 0;
  const std::string invite = StartAndCallPeer(peer, true, call);
  ASSERT_FALSE(invite.empty());
  peer.Reply(invite, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 1));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8) && LastStreamRunsWith(VideoOp::SetEncoder); }));
  // The next re-INVITE after `last`: a higher CSeq, retransmissions of unanswered ones aside.
  auto offerAfter = [&](const std::string& last, int seconds) {
    const long cseq = std::atol(P::Header(last, "CSeq").c_str());
    return peer.Await(
        [&](const std::string& m) {
          return m.rfind("INVITE ", 0) == 0 && std::atol(P::Header(m, "CSeq").c_str()) > cseq;
        },
        seconds);
  };

  ASSERT_EQ(qtxCallDisableVideo(call), 0);
  const std::string drop = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(drop.empty());
  EXPECT_EQ(MediaPort(P::Body(drop), "video"), 0) << drop;
  ASSERT_EQ(qtxCallEnableVideo(call), 0) << "asked while the first re-INVITE is unanswered";
  EXPECT_TRUE(offerAfter(drop, 1).empty()) << "no second offer before the first is answered";
  peer.Reply(drop, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 2, false) + "m=video 0 RTP/AVP 100\r\n");
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());

  const std::string add = offerAfter(drop, 20);
  ASSERT_FALSE(add.empty()) << "the video offer follows the answer";
  EXPECT_GT(MediaPort(P::Body(add), "video"), 0) << add;
  ASSERT_EQ(qtxCallHold(call), 0) << "asked while the video offer is unanswered";
  EXPECT_TRUE(offerAfter(add, 1).empty());
  peer.Reply(add, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 3));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return LastStreamRunsWith(VideoOp::SetEncoder); })) << "the video runs again";

  const std::string hold = offerAfter(add, 20);
  ASSERT_FALSE(hold.empty()) << "the hold follows";
  EXPECT_EQ(Directions(P::Body(hold)), (std::vector<std::string>{"inactive", "inactive"})) << hold;
  peer.Reply(hold, 200, "", "application/sdp", PeerSdp(peer, "inactive", 4));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return Has(call, kSlotHoldCompleted); }));
  ASSERT_NO_FATAL_FAILURE(HangUp(call, peer));
}

// SDES-SRTP video (RFC 4568): the stream gets our key of the suite the answer took, as our
// offer's video line gave it, and the peer's key of its answer. The peer hangs up.
TEST_P(VideoStreams, SdesVideoKeysReachTheStream) {
  Start();
  const qtx_id user = AddVideoAccount();
  ASSERT_EQ(qtxSetUserSrtp(user, 1), 0);
  P peer;
  qtx_id call = 0;
  const std::string invite = CallPeer(user, peer, true, call);
  ASSERT_FALSE(invite.empty());
  const std::string offer = P::Body(invite);
  const std::string suite = "AES_CM_128_HMAC_SHA1_80";
  // Our key of that suite on the video line: the crypto lines after "m=video".
  std::string ourKey;
  const size_t video = offer.find("m=video ");
  ASSERT_NE(video, std::string::npos) << offer;
  for (const std::string& line : LinesOf(offer.substr(video), "a=crypto:")) {
    const size_t at = line.find(suite + " inline:");
    if (at != std::string::npos) ourKey = line.substr(at + suite.size() + 8, 40);  // 30 bytes in base64
  }
  ASSERT_EQ(ourKey.size(), 40u) << offer;
  const std::string peerKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";  // bytes 0 to 29
  std::string answer = PeerSdp(peer, "sendrecv", 1);
  for (size_t at = 0; (at = answer.find("RTP/AVP", at)) != std::string::npos;) answer.replace(at, 7, "RTP/SAVP");
  const std::string crypto = "a=crypto:1 " + suite + " inline:" + peerKey + "\r\n";
  answer.insert(answer.find("m=video"), crypto);
  answer += crypto;
  peer.Reply(invite, 200, "", "application/sdp", answer);
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return LastStreamRunsWith(VideoOp::SetSrtpParams); })) << "the video runs with its keys";
  const qtx::test::VideoRecord keys = OfStream(VideoOp::SetSrtpParams, engine_->LastStream()).back();
  EXPECT_EQ(keys.keyLength, 30);
  EXPECT_EQ(keys.tagLength, 10) << "HMAC-SHA1-80: 10 bytes";
  EXPECT_EQ(std::string(keys.localKey.begin(), keys.localKey.end()), qtx::utils::Base64Decode(ourKey));
  EXPECT_EQ(std::string(keys.remoteKey.begin(), keys.remoteKey.end()), qtx::utils::Base64Decode(peerKey));

  // The peer ends the call: its BYE ends the stream and frees the ports too.
  const size_t portsOut = qtx::RtpPortManager::GetInstance().SocketsOut();
  const int bye = peer.Request("BYE", "");
  EXPECT_EQ(P::Status(peer.AwaitFinal(bye, "BYE")), 200);
  ASSERT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; }));
  EXPECT_EQ(engine_->StreamsAlive(), 0);
  // The audio stream of a call that ended gives its port back on the teardown thread.
  qtx::StreamTeardown::GetInstance().Drain();
  EXPECT_EQ(qtx::RtpPortManager::GetInstance().SocketsOut(), portsOut - 2) << "the audio and video ports";
}

// A video call joining an audio conference: its stream is made anew on the conference's
// endpoint (a leg of the mosaic) by the same video engine, on the same port. Leaving the
// conference holds the call and makes its stream anew from the single factory on the same
// port; the held call's new stream is held too, until the unhold.
TEST_P(VideoStreams, ConferenceTakesTheVideoAndLeavingBringsItBackHeld) {
  qtx::RegisterEngineComponent(qtx::kStageConference, "ConferenceManager", &qtx::audio::CreateConferenceComponent);
  P peer;
  qtx_id call = 0;
  const std::string invite = StartAndCallPeer(peer, true, call);
  ASSERT_FALSE(invite.empty());
  const int videoPort = MediaPort(P::Body(invite), "video");
  peer.Reply(invite, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 1));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return engine_->StreamRunning(engine_->LastStream()); }));
  const int before = engine_->LastStream();

  const qtx_result conference = qtxCreateConference();
  ASSERT_GT(conference, 0);
  ASSERT_EQ(qtxJoinCallToConference(static_cast<qtx_id>(conference), call), 0);
  ASSERT_TRUE(PumpUntil([&] {
    return engine_->LastStream() > before && engine_->StreamRunning(engine_->LastStream()) &&
           engine_->StreamsAlive() == 1;
  })) << "the conference's video";
  const int inConference = engine_->LastStream();
  const std::vector<qtx::test::VideoRecord> made = engine_->Of(VideoOp::CreateStream);
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(made.back().endpoint, 0) << "built on the conference's endpoint, not one of the engine's";
  EXPECT_EQ(PortOf(OfStream(VideoOp::SetLocalAddr, inConference).back().address), videoPort) << "on the same port";
  auto* leg = dynamic_cast<qtx::VideoConference::ActiveEndpoint*>(engine_->LastStreamEndpoint());
  ASSERT_NE(leg, nullptr) << "the first call in the conference is its active leg";
  // The application's endpoint behind it. The host holds a reference only for a CVideoStarted
  // it was sent (real streams only), given back at the row's end.
  qtx::AutoPtr<qtx::VideoEndpoint> application(leg->Application());

  ASSERT_EQ(qtxLeaveCallFromConference(static_cast<qtx_id>(conference), call), 0);
  const std::string hold = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(hold.empty());
  EXPECT_EQ(Directions(P::Body(hold)), (std::vector<std::string>{"inactive", "inactive"})) << hold;
  peer.Reply(hold, 200, "", "application/sdp", PeerSdp(peer, "inactive", 2));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return engine_->LastStream() > inConference && engine_->StreamsAlive() == 1; }))
      << "the video is back";
  const int back = engine_->LastStream();
  EXPECT_FALSE(application->Started()) << "the call stopped the conference's endpoint when it left";
  EXPECT_EQ(PortOf(OfStream(VideoOp::SetLocalAddr, back).back().address), videoPort) << "on the same port";
  EXPECT_EQ(OfStream(VideoOp::Hold, back).size(), 1u) << "a held call's stream sends nothing";
  // The real endpoint behind the new stream: stopped by the hold, and run again by the unhold.
  qtx::VideoEndpoint* real = nullptr;
  if (GetParam()) {
    auto* recording = dynamic_cast<qtx::test::RecordingVideoEndpoint*>(engine_->LastStreamEndpoint());
    real = recording != nullptr ? dynamic_cast<qtx::VideoEndpoint*>(recording->Inner()) : nullptr;
    ASSERT_NE(real, nullptr);
    EXPECT_FALSE(real->Started()) << "held";
  }

  ASSERT_EQ(qtxCallUnhold(call), 0);
  const std::string unhold = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(unhold.empty());
  peer.Reply(unhold, 200, "", "application/sdp", PeerSdp(peer, "sendrecv", 3));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return !OfStream(VideoOp::Unhold, engine_->LastStream()).empty(); }));
  EXPECT_TRUE(engine_->StreamRunning(engine_->LastStream()));
  EXPECT_EQ(OfStream(VideoOp::Unhold, engine_->LastStream()).back().result, 0);
  if (real != nullptr) {
    EXPECT_TRUE(real->Started()) << "unheld";
  }

  EXPECT_EQ(qtxDestroyConference(static_cast<qtx_id>(conference)), 0);
  ASSERT_NO_FATAL_FAILURE(HangUp(call, peer));
}

}  // namespace
