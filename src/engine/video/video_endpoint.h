// The video endpoint a call's video stream renders into and encodes from: a counted
// interface that the video engine implements; a call obtains one from its
// VideoEndpointFactory. Calls use it under the SIP call manager's mutex.
#pragma once

#include <cstdint>

#include "engine/codec/cif_resolution.h"
#include "engine/core/api_types.h"
#include "engine/core/object.h"

namespace qtx {

class VideoStream;

class VideoEndpointInt : public virtual Object {
 public:
  ~VideoEndpointInt() override = default;

  virtual void SetOwnerId(int64_t ownerId) = 0;
  virtual void SetVideoFrameCbk(qtx_slot callback) = 0;
  virtual void SetVideoFrameCbk2(void* callback, void* context) = 0;    // I420 frames
  virtual void SetVideoFrameRawCbk(void* callback, void* context) = 0;  // raw frames
  virtual void ResetEncoder(const CIFResolution& resolution, int bitrate) = 0;
  // One captured I420 frame of the endpoint's current size to the attached stream's
  // encoder; 0, also when no stream is attached (the frame is dropped). A null frame
  // releases the host's reference to the endpoint.
  virtual int SendFrame(const uint8_t* frame, int length) = 0;
  virtual void SetReportedCodec(int codecId) = 0;
  // null disconnects.
  virtual void Connect(VideoStream* stream) = 0;
  virtual int Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace qtx
