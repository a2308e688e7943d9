// Where a call's video streams take their endpoint from: the process-wide single factory,
// or a video conference's own while the call is in one. Calls hold the factory through a
// counted reference and swap it when they join or leave a conference.
#pragma once

#include <cstdint>

#include "engine/core/object.h"
#include "engine/video/video_endpoint.h"

namespace qtx {

class VideoEndpointFactory : public virtual Object {
 public:
  ~VideoEndpointFactory() override = default;
  // The endpoint of the call with that id: 0 and the endpoint in out, or -2 (out untouched)
  // when the factory has none to give; no video engine is built in yet, so the plain
  // factory always answers -2 and calls go on with audio only.
  virtual int CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out);
};

// The plain factory; lives for the whole process, so its references never delete it.
class VideoEndpointSingleFactory : public virtual VideoEndpointFactory, public StaticBaseObject {
 public:
  static VideoEndpointSingleFactory& Instance();

 private:
  VideoEndpointSingleFactory() = default;
};

}  // namespace qtx
