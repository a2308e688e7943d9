// The local video server's stream objects as a call uses them: the server (its port, the
// streams it makes, the camera's capture size and capture handler), the incoming stream
// that shows the peer's decoded frames through its frame sink, the outgoing stream that
// captures the camera for the call, and the video options a call reads. The server itself
// (HTTP on the local machine, the camera capture) is not in this build: the phone has none,
// and every call reports its video as failed. Streams are shared with the frame threads,
// which keep a stream alive while a frame passes through it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/media/Video.h"

// One decoded frame in planar YUV 4:2:0, as the engine delivers it; the buffers belong to
// the engine and are valid only during the call that passes them.
struct VideoFrameIYUV {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int32_t yStride = 0;
  int32_t uStride = 0;
  int32_t vStride = 0;
};

// Takes the decoded frames of an incoming stream; called on the engine's frame thread.
class IVideoFrameSink {
 public:
  virtual void OnFrame(const VideoFrameIYUV& frame) = 0;

 protected:
  ~IVideoFrameSink() = default;
};

class CVideoStreamBase {
 public:
  // A stream could not be set up (camera, encoder, server).
  class InitializationException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  // A running stream had to restart and could not.
  class RestartException : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  virtual ~CVideoStreamBase() = default;
  // A new viewer record; its number ends the stream's URL.
  virtual uint32_t AddViewer() = 0;
  // Closes the viewer's connection and drops its record; false when no record has number.
  virtual bool RemoveViewer(uint32_t number) = 0;
};

class CVideoIncomingStream : public CVideoStreamBase {
 public:
  // The sink that takes the decoded frames, or none.
  virtual IVideoFrameSink* GetFrameSink() = 0;
};

class CVideoOutgoingStream : public CVideoStreamBase {};

class CVideoServer {
 public:
  virtual ~CVideoServer() = default;
  virtual uint16_t GetPort() const = 0;
  // May raise CVideoStreamBase::InitializationException.
  virtual std::shared_ptr<CVideoIncomingStream> CreateIncomingStream(const VideoFormat& format) = 0;
  // May raise CVideoStreamBase::InitializationException or RestartException.
  virtual std::shared_ptr<CVideoOutgoingStream> CreateOutgoingStream(const std::u16string& cameraDevice,
                                                                     const VideoFormat& captureFormat,
                                                                     ICaptureFrame* receiver) = 0;
  // The camera stops handing frames to its capture-frame handler.
  virtual void RemoveCaptureFrameHandler() = 0;
  // The camera's capture size.
  virtual VideoFormat GetCaptureSize() = 0;
};

// The video options a call reads.
struct CVideoOptions {
  bool alwaysAcceptVideo = false;  // "always_accept_video": start both directions when offered
  std::u16string cameraDevice;
  VideoFormat captureFormat;
};
