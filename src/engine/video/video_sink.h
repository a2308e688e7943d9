// Anything that takes pictures and video control: a call's video stream, a mixer's input pin,
// a conference endpoint, the plain endpoint. Results are 0, or -2 when the sink cannot do it
// in its present state. Called on the thread that delivers the picture.
#pragma once

#include <cstdint>

#include "engine/codec/cif_resolution.h"
#include "engine/core/object.h"

namespace qtx {

class VideoSink : public virtual Object {
 public:
  ~VideoSink() override = default;

  // One frame as a single packed buffer of length bytes.
  virtual int SendRawFrame(int width, int height, const uint8_t* data, int length) = 0;
  // One I420 picture as three planes.
  virtual int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                            int u_stride, int v_stride) = 0;
  // The format the sink is fed from now on; bit rate in bit/s.
  virtual int ResetSink(const CIFResolution& size, int bitrate) = 0;
  virtual int Hold() = 0;
  virtual int Unhold() = 0;
  virtual int NotifyStarted() = 0;
  virtual int NotifyStopped() = 0;
};

// A sink that takes pictures only: hold, unhold and the notifications do nothing.
class PictureSink : public virtual VideoSink {
 public:
  int Hold() override { return 0; }
  int Unhold() override { return 0; }
  int NotifyStarted() override { return 0; }
  int NotifyStopped() override { return 0; }
};

}  // namespace qtx
