// Where a call's video streams take their endpoint from: the process-wide single factory,
// or a video conference's own while the call is in one. Calls hold the factory through a
// counted reference and swap it when they join or leave a conference.
#pragma once

#include "engine/core/object.h"

namespace qtx {

class VideoEndpointFactory : public virtual Object {
 public:
  ~VideoEndpointFactory() override = default;
};

// The plain factory; lives for the whole process, so its references never delete it.
class VideoEndpointSingleFactory : public virtual VideoEndpointFactory, public StaticBaseObject {
 public:
  static VideoEndpointSingleFactory& Instance();

 private:
  VideoEndpointSingleFactory() = default;
};

}  // namespace qtx
