// The video side of one audio conference: the factory that a call in the conference takes
// its video endpoints from. Conference video mixing is not built yet, so it hands out no
// endpoint and calls in a conference carry audio only. Created by the conference driver;
// reference counted.
#pragma once

#include "engine/video/video_endpoint_factory.h"

namespace qtx {

class VideoConference : public virtual VideoEndpointFactory, public BaseObject {
 public:
  VideoConference() = default;
};

}  // namespace qtx
