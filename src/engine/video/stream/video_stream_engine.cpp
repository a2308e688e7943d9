// The installed video engine and its start-up component (video_stream_engine.h).
#include "engine/video/stream/video_stream_engine.h"

#include "engine/video/stream/video_stream.h"
#include "engine/video/video_endpoint.h"

namespace qtx {

int VideoStreamEngine::CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out) {
  AutoPtr<VideoEndpoint> endpoint(new VideoEndpoint());
  endpoint->SetOwnerId(ownerId);
  out = AutoPtr<VideoEndpointInt>(endpoint.get());
  return 0;
}

int VideoStreamEngine::CreateStream(bool hasOutput, PendingEventList* events, int64_t callId,
                                    const CIFResolution& resolution, int bitrate, VideoEndpointInt* endpoint,
                                    CodecList* codecs, AutoPtr<VideoStreamInt>& out) {
  out = AutoPtr<VideoStreamInt>(new VideoStream(hasOutput, events, callId, resolution, bitrate, endpoint, codecs));
  return 0;
}

namespace {

// An engine installed before the start (a host's own, a test's recording one) stays: this
// one goes in only where none is, and comes out only while it is still the one installed.
class VideoEngineComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams&) override {
    VideoEndpointSingleFactory& factory = VideoEndpointSingleFactory::Instance();
    if (factory.Installed()) return 0;
    mine_ = AutoPtr<VideoEndpointFactory>(new VideoStreamEngine());
    factory.Install(mine_);
    return 0;
  }
  void Stop() override {
    VideoEndpointSingleFactory& factory = VideoEndpointSingleFactory::Instance();
    if (mine_ && factory.Installed() == mine_) factory.Install(nullptr);
    mine_.reset();
  }

 private:
  AutoPtr<VideoEndpointFactory> mine_;
};

}  // namespace

std::unique_ptr<EngineComponent> CreateVideoEngineComponent() { return std::make_unique<VideoEngineComponent>(); }

}  // namespace qtx
