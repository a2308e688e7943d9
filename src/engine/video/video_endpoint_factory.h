// Where a call's video streams take their endpoint from: the process-wide single factory,
// or a video conference's own while the call is in one. Calls hold the factory through a
// counted reference and swap it when they join or leave a conference.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/core/object.h"
#include "engine/video/video_endpoint.h"

namespace qtx {

class CIFResolution;
class CodecList;
class PendingEventList;
class VideoStreamInt;

class VideoEndpointFactory : public virtual Object {
 public:
  ~VideoEndpointFactory() override = default;
  // The endpoint of the call with that id: 0 and the endpoint in out, or -2 (out untouched)
  // when the factory has none to give.
  virtual int CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out);
  // The video stream of a call that renders into that endpoint, made by the installed video
  // engine: 0 and the stream in out, or -2 (out untouched) with none installed.
  virtual int CreateStream(bool hasOutput, PendingEventList* events, int64_t callId, const CIFResolution& resolution,
                           int bitrate, VideoEndpointInt* endpoint, CodecList* codecs, AutoPtr<VideoStreamInt>& out);
};

// The plain factory; lives for the whole process, so its references never delete it. It
// hands out what the video engine installed at engine start makes; with none installed it
// answers -2 and calls go on with audio only. Any thread: calls ask on the SIP thread while
// the engine's start and stop install and remove.
class VideoEndpointSingleFactory : public virtual VideoEndpointFactory, public StaticBaseObject {
 public:
  static VideoEndpointSingleFactory& Instance();

  // The factory whose endpoints and streams this one hands out from now on; null removes
  // it. Calls keep the endpoints and streams they already have.
  void Install(const AutoPtr<VideoEndpointFactory>& engine);
  AutoPtr<VideoEndpointFactory> Installed() const;

  int CreateEndpoint(int64_t ownerId, AutoPtr<VideoEndpointInt>& out) override;
  int CreateStream(bool hasOutput, PendingEventList* events, int64_t callId, const CIFResolution& resolution,
                   int bitrate, VideoEndpointInt* endpoint, CodecList* codecs, AutoPtr<VideoStreamInt>& out) override;

 private:
  VideoEndpointSingleFactory() = default;

  mutable std::mutex mutex_;
  AutoPtr<VideoEndpointFactory> engine_;  // the installed video engine, or null
};

}  // namespace qtx
