// The recording video engine the SIP call tests drive: what the port and descriptor checks
// of those tests rely on (a stream owns and closes its sockets as a real one does) and the
// failure switch.
#include "engine/video/recording_video_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "engine/rtp/rtp_port_manager.h"

namespace {

using qtx::test::RecordingVideoEngine;
using qtx::test::VideoOp;

qtx::SocketAddress Loopback() {
  qtx::SocketAddress a;
  a.v4.sin_family = AF_INET;
  a.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

qtx::AutoPtr<qtx::VideoStreamInt> MakeStream(RecordingVideoEngine& engine, int64_t callId) {
  qtx::AutoPtr<qtx::VideoEndpointInt> endpoint;
  EXPECT_EQ(engine.CreateEndpoint(callId, endpoint), 0);
  qtx::AutoPtr<qtx::VideoStreamInt> stream;
  EXPECT_EQ(engine.CreateStream(true, nullptr, callId, qtx::CIFResolution(), 256, endpoint.get(), nullptr, stream), 0);
  return stream;
}

TEST(RecordingVideoEngine, StreamOwnsItsSocketsAndClosesThem) {
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  const size_t before = ports.SocketsOut();
  qtx::AutoPtr<RecordingVideoEngine> engine = RecordingVideoEngine::Make();
  {
    qtx::AutoPtr<qtx::VideoStreamInt> stream = MakeStream(*engine, 7);
    qtx::SocketAddress local = Loopback();
    const int first = ports.GetAvailableSocket(local);
    const int second = ports.GetAvailableSocket(local);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    stream->SetLocalAddr(local, first);
    stream->SetLocalAddr(local, second);  // closes the first
    EXPECT_EQ(ports.SocketsOut(), before + 1);
    EXPECT_EQ(stream->GetSocket(), second);
    stream->SetLocalAddr(local, -1);  // lets go without closing: the caller took it back
    int taken = second;
    stream->SetLocalAddr(local, taken);
    EXPECT_EQ(engine->StreamsAlive(), 1);
  }
  EXPECT_EQ(ports.SocketsOut(), before) << "the stream's end closes its socket";
  EXPECT_EQ(engine->StreamsAlive(), 0);
  EXPECT_EQ(engine->EndpointsAlive(), 0);
  EXPECT_EQ(engine->Count(VideoOp::StreamDestroyed), 1u);
  EXPECT_EQ(engine->Last(VideoOp::SetLocalAddr)->callId, 7);
}

TEST(RecordingVideoEngine, FailedOperationsAnswerTheirCodeAndChangeNothing) {
  qtx::AutoPtr<RecordingVideoEngine> engine = RecordingVideoEngine::Make();
  engine->Fail(VideoOp::CreateEndpoint);
  qtx::AutoPtr<qtx::VideoEndpointInt> endpoint;
  EXPECT_EQ(engine->CreateEndpoint(1, endpoint), -2);
  EXPECT_FALSE(endpoint);
  engine->Heal(VideoOp::CreateEndpoint);

  qtx::AutoPtr<qtx::VideoStreamInt> stream = MakeStream(*engine, 1);
  zrtp::Config config;
  EXPECT_EQ(stream->AttachZrtpConfig(config), -2) << "not created yet";
  engine->Fail(VideoOp::Start, -5);
  EXPECT_EQ(stream->Create(), 0);
  EXPECT_EQ(stream->Start(), -5);
  EXPECT_FALSE(stream->IsRunning());
  engine->Heal(VideoOp::Start);
  EXPECT_EQ(stream->Start(), 0);
  EXPECT_TRUE(stream->IsRunning());
  EXPECT_EQ(stream->AttachZrtpConfig(config), 0);
  EXPECT_EQ(engine->Of(VideoOp::Start).front().result, -5);
  EXPECT_EQ(engine->StreamOps(1),
            (std::vector<std::string>{"AttachZrtpConfig", "Create", "Start", "Start", "AttachZrtpConfig"}));
}

}  // namespace
