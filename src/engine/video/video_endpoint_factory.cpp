// The single video endpoint factory (video_endpoint_factory.h).
#include "engine/video/video_endpoint_factory.h"

namespace qtx {

int VideoEndpointFactory::CreateEndpoint(int64_t, AutoPtr<VideoEndpointInt>&) { return -2; }

int VideoEndpointFactory::CreateStream(bool, PendingEventList*, int64_t, const CIFResolution&, int, VideoEndpointInt*,
                                       CodecList*, AutoPtr<VideoStream>&) {
  return -2;
}

VideoEndpointSingleFactory& VideoEndpointSingleFactory::Instance() {
  static VideoEndpointSingleFactory factory;
  return factory;
}

}  // namespace qtx
