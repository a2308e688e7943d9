// The single video endpoint factory: it hands out what the installed video engine makes,
// and answers -2 (calls go on with audio only) while none is installed.
#include "engine/video/video_endpoint_factory.h"

#include <gtest/gtest.h>

#include "engine/video/recording_video_engine.h"

namespace {

using qtx::test::RecordingVideoEngine;
using qtx::test::VideoOp;

struct Answers {
  int endpoint;
  int stream;
};

Answers Ask(qtx::VideoEndpointFactory& factory) {
  qtx::AutoPtr<qtx::VideoEndpointInt> endpoint;
  qtx::AutoPtr<qtx::VideoStreamInt> stream;
  const int e = factory.CreateEndpoint(3, endpoint);
  const int s = factory.CreateStream(true, nullptr, 3, qtx::CIFResolution(), 128, endpoint.get(), nullptr, stream);
  EXPECT_EQ(e == 0, static_cast<bool>(endpoint));
  EXPECT_EQ(s == 0, static_cast<bool>(stream));
  return {e, s};
}

TEST(VideoEndpointSingleFactory, HandsOutTheInstalledEngineOnly) {
  qtx::VideoEndpointSingleFactory& single = qtx::VideoEndpointSingleFactory::Instance();
  ASSERT_FALSE(single.Installed());
  Answers none = Ask(single);
  EXPECT_EQ(none.endpoint, -2);
  EXPECT_EQ(none.stream, -2);

  qtx::AutoPtr<RecordingVideoEngine> engine = RecordingVideoEngine::Make();
  single.Install(engine);
  Answers installed = Ask(single);
  EXPECT_EQ(installed.endpoint, 0);
  EXPECT_EQ(installed.stream, 0);
  ASSERT_EQ(engine->Of(VideoOp::CreateEndpoint).size(), 1u);
  EXPECT_EQ(engine->Of(VideoOp::CreateEndpoint)[0].callId, 3);
  EXPECT_EQ(engine->Of(VideoOp::CreateStream)[0].bitrate, 128);
  EXPECT_EQ(engine->Of(VideoOp::CreateStream)[0].endpoint, 1) << "the stream is built on the engine's endpoint";
  engine->Fail(VideoOp::CreateStream, -9);
  EXPECT_EQ(Ask(single).stream, -9) << "the engine's own answer";

  single.Install(qtx::AutoPtr<qtx::VideoEndpointFactory>(&single));  // refused: it would ask itself
  EXPECT_EQ(single.Installed().get(), static_cast<qtx::VideoEndpointFactory*>(engine.get()));

  single.Install(nullptr);
  EXPECT_EQ(Ask(single).endpoint, -2);
  EXPECT_EQ(engine->StreamsAlive(), 0);
  EXPECT_EQ(engine->RefCount(), 1) << "the factory let go of the removed engine";
}

}  // namespace
