// The video engine the engine's start installs into the single endpoint factory: its
// endpoints are VideoEndpoints, its streams VideoStreams rendering into them. A component of
// engine start-up (before the SIP call manager, so calls find it), removed again at stop;
// calls keep the endpoints and streams they already have.
#pragma once

#include <memory>

#include "engine/core/engine_components.h"
#include "engine/video/video_endpoint_factory.h"

namespace qtx {

class VideoStreamEngine : public virtual VideoEndpointFactory, public BaseObject {
 public:
  int CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out) override;
  int CreateStream(bool hasOutput, PendingEventList* events, int64_t callId, const CIFResolution& resolution,
                   int bitrate, VideoEndpointInt* endpoint, CodecList* codecs, AutoPtr<VideoStreamInt>& out) override;

 protected:
  ~VideoStreamEngine() override = default;
};

// Start order: after the codecs (the streams build their coders from them), before the
// call managers.
inline constexpr int kStageVideoEngine = kStageCodecs + 6;

std::unique_ptr<EngineComponent> CreateVideoEngineComponent();

}  // namespace qtx
