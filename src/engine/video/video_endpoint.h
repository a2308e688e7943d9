// The video endpoint of one call, where the engine meets the application: decoded pictures go
// out to the application's frame callbacks, camera frames go on to the connected sink (the
// call's video stream), and CVideoStarted / CVideoStopped announce the video. The handle the
// application holds is the address of the VideoEndpoint itself. Calls drive it under the SIP
// call manager's mutex; pictures arrive on the stream's decoder thread, camera frames on the
// application's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/codec/cif_resolution.h"
#include "engine/core/api_types.h"
#include "engine/core/object.h"
#include "engine/video/video_sink.h"

namespace qtx {

// The application's frame callbacks: the endpoint kind receives the endpoint's handle, the
// user-data kind and the raw kind the user data they were set with.
using VideoFrameFn = void (*)(int64_t owner, void* endpoint, int32_t width, int32_t height, const uint8_t* y,
                              const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t u_stride, int32_t v_stride);
using VideoFrameFn2 = void (*)(int64_t owner, void* user_data, int32_t width, int32_t height, const uint8_t* y,
                               const uint8_t* u, const uint8_t* v, int32_t y_stride, int32_t u_stride,
                               int32_t v_stride);
using VideoFrameRawFn = void (*)(int64_t owner, void* user_data, int32_t width, int32_t height, const uint8_t* data,
                                 int32_t length);

class VideoEndpointInt : public virtual VideoSink {
 public:
  ~VideoEndpointInt() override = default;

  virtual int SetOwnerId(int64_t owner) = 0;
  virtual int SetVideoFrameCbk(qtx_slot callback) = 0;                   // endpoint kind
  virtual int SetVideoFrameCbk2(void* callback, void* user_data) = 0;    // user-data kind
  virtual int SetVideoFrameRawCbk(void* callback, void* user_data) = 0;  // raw frames
  virtual int SetReportedCodec(int codec_id) = 0;                        // -1 for none
  // Null disconnects; a sink connected after ResetEncoder is sent the format.
  virtual int Connect(VideoSink* sink) = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;
  // The format camera frames come in from now on; bit rate in bit/s.
  virtual int ResetEncoder(const CIFResolution& size, int bitrate) = 0;
};

class VideoEndpoint : public virtual VideoEndpointInt, public BaseObject {
 public:
  VideoEndpoint();

  // One camera frame of the endpoint's size to the connected sink (0 and dropped with none).
  // A null frame gives back the reference a CVideoStarted gave the application. -2 for a null
  // endpoint.
  static int SendFrame(VideoEndpoint* endpoint, const uint8_t* data, int length);

  int SetOwnerId(int64_t owner) override;
  int SetVideoFrameCbk(qtx_slot callback) override;
  int SetVideoFrameCbk2(void* callback, void* user_data) override;
  int SetVideoFrameRawCbk(void* callback, void* user_data) override;
  int SetReportedCodec(int codec_id) override;
  int Connect(VideoSink* sink) override;
  int Start() override;
  int Stop() override;
  int SendRawFrame(int width, int height, const uint8_t* data, int length) override;
  int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                    int u_stride, int v_stride) override;
  int ResetSink(const CIFResolution& size, int bitrate) override;
  int Hold() override;
  int Unhold() override;
  int NotifyStarted() override;
  int NotifyStopped() override;
  int ResetEncoder(const CIFResolution& size, int bitrate) override;

  bool Started() const;

 protected:
  ~VideoEndpoint() override;

 private:
  qtx_id Handle() const { return static_cast<qtx_id>(reinterpret_cast<uintptr_t>(this)); }

  mutable std::mutex lock_;  // guards every field below except announced_
  int64_t owner_ = -1;
  VideoFrameFn frame_callback_ = nullptr;
  VideoFrameFn2 frame_callback2_ = nullptr;
  VideoFrameRawFn raw_callback_ = nullptr;
  void* user_data2_ = nullptr;
  void* raw_user_data_ = nullptr;
  AutoPtr<VideoSink> sink_;  // where the application's frames go
  int reported_codec_ = -1;  // codec id given to CVideoStarted
  bool started_ = false;
  int width_ = -1;  // format of the last ResetEncoder
  int height_ = -1;
  float frame_rate_ = 0;
  int bitrate_ = 0;
  std::atomic<bool> announced_{false};  // a CVideoStarted is out and no CVideoStopped since
};

// Behind VideoResetEncoder: the format of an endpoint's camera frames. -2 for a null endpoint.
int ResetEndpointEncoder(VideoEndpointInt* endpoint, int width, int height, int bitrate, float frame_rate);

}  // namespace qtx
