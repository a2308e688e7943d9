// The single video endpoint factory (video_endpoint_factory.h).
#include "engine/video/video_endpoint_factory.h"

namespace qtx {

int VideoEndpointFactory::CreateEndpoint(int64_t, AutoPtr<VideoEndpointInt>&) { return -2; }

// Streams come from the installed video engine whatever factory made the endpoint, so a
// conference's legs get the same streams as plain calls.
int VideoEndpointFactory::CreateStream(bool hasOutput, PendingEventList* events, int64_t callId,
                                       const CIFResolution& resolution, int bitrate, VideoEndpointInt* endpoint,
                                       CodecList* codecs, AutoPtr<VideoStreamInt>& out) {
  AutoPtr<VideoEndpointFactory> engine = VideoEndpointSingleFactory::Instance().Installed();
  if (!engine || engine.get() == this) return -2;
  return engine->CreateStream(hasOutput, events, callId, resolution, bitrate, endpoint, codecs, out);
}

VideoEndpointSingleFactory& VideoEndpointSingleFactory::Instance() {
  static VideoEndpointSingleFactory factory;
  return factory;
}

void VideoEndpointSingleFactory::Install(const AutoPtr<VideoEndpointFactory>& engine) {
  // Handing out our own endpoints would ask ourselves forever.
  if (engine.get() == static_cast<VideoEndpointFactory*>(this)) return;
  AutoPtr<VideoEndpointFactory> old;
  {
    std::lock_guard lock(mutex_);
    old = engine_;
    engine_ = engine;
  }
  // `old` goes here, outside the lock: the engine's last reference may end it.
}

AutoPtr<VideoEndpointFactory> VideoEndpointSingleFactory::Installed() const {
  std::lock_guard lock(mutex_);
  return engine_;
}

int VideoEndpointSingleFactory::CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out) {
  // The engine is asked outside the lock, holding its own reference, so a removal meanwhile
  // cannot end it under the call.
  AutoPtr<VideoEndpointFactory> engine = Installed();
  return engine ? engine->CreateEndpoint(ownerId, out) : -2;
}

int VideoEndpointSingleFactory::CreateStream(bool hasOutput, PendingEventList* events, int64_t callId,
                                             const CIFResolution& resolution, int bitrate, VideoEndpointInt* endpoint,
                                             CodecList* codecs, AutoPtr<VideoStreamInt>& out) {
  AutoPtr<VideoEndpointFactory> engine = Installed();
  return engine ? engine->CreateStream(hasOutput, events, callId, resolution, bitrate, endpoint, codecs, out) : -2;
}

}  // namespace qtx
