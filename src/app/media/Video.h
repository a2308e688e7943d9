// The camera controller CVideo: it owns the camera library's objects and capture task, keeps
// the camera list API object in step with the cameras, runs at most one capture and routes
// its frames to at most two sinks, an I420 one (the call, for the engine's encoder) and an
// RGB24 one (the local video server's outgoing stream). Application thread; the sinks'
// frames arrive on the capture task's thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/base/ExceptionBase.h"
#include "app/camera/VideoInterfaces.h"
#include "app/framework/RefCount.h"

class CVideoDevices;

// A capture format; two formats are the same capture when width, height and fps agree.
struct VideoFormat {
  VideoFormat() = default;
  VideoFormat(int32_t w, int32_t h, int32_t f, int64_t b) : width(w), height(h), fps(f), bps(b) {}
  bool SameAs(const VideoFormat& other) const {
    return width == other.width && height == other.height && fps == other.fps;
  }
  // "width : 640; height : 480; fps : 15; bps : 256000"
  std::u16string GetText() const;

  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  int64_t bps = 0;
};

// Where captured frames go. An I420 frame comes with width and height 0 (its size is the last
// format told); an RGB24 frame with its own size, bottom-up and mirrored. OnVideoFrame runs on
// the capture task's thread with its lock held: copy what you keep and do not call back.
class ICaptureFrame {
 public:
  virtual ~ICaptureFrame() = default;
  virtual void OnVideoFrame(int width, int height, const uint8_t* data, uint64_t size) = 0;
  // Application thread, before the first frame of the format.
  virtual void OnVideoFormat(const VideoFormat& format) = 0;
};

// Turns the library's frames into sink calls; accepts only its own pixel format.
class CVideoFrameHandler : public qtxVideo::IFrameHandler {
 public:
  CVideoFrameHandler(int pixelFormat, ICaptureFrame* sink) : pixelFormat_(pixelFormat), sink_(sink) {}
  int QueryInterface(const qtxVideo::InterfaceId* id, void** out) override;
  int AddRef() override;
  int Release() override;
  int OnFrame(const uint8_t* data, uint64_t size) override;
  int OnRgbFrame(int width, int height, const uint8_t* data, uint64_t size) override;
  int AcceptsFormat(int pixelFormat) override { return pixelFormat == pixelFormat_ ? 0 : -6; }
  void NotifyFormat(const VideoFormat& format) { sink_->OnVideoFormat(format); }

 private:
  int32_t pixelFormat_;
  ICaptureFrame* sink_;  // not owned
  int32_t count_ = 0;
};

// Why a capture did not start, as the call's "outgoing_failed" event names it.
enum class CaptureFailure { kNone, kNoCamera, kDeviceBusy, kFormatRefused };
// "no_camera", "device_busy", "format_refused"; empty for kNone.
const char16_t* CaptureFailureText(CaptureFailure failure);

class CVideo : public TRefCount {
 public:
  class InitializationException : public qtx::exception::Base {
   public:
    explicit InitializationException(const std::u16string& reason)
        : Base(u"Video : Initialization failure : " + reason) {}
  };

  // Starts the capture task; throws InitializationException.
  explicit CVideo(CVideoDevices* devices);
  ~CVideo() override;

  void RefreshDevices();
  // An empty name is the first camera; a name matches exactly, letter case included.
  bool StartCapture(const std::u16string& device, const VideoFormat& desired, ICaptureFrame* iyuvSink,
                    ICaptureFrame* rgbSink);
  bool RestartCapture(const std::u16string& device, const VideoFormat& desired);
  bool StopCapture();
  bool UpdateIYUVFrameHandler(ICaptureFrame* sink, bool enable);
  bool UpdateRGB24FrameHandler(ICaptureFrame* sink, bool enable);
  VideoFormat GetCurrentFormat() const;
  bool IsCapturing() const { return captureControl_ != nullptr; }
  // Why the last StartCapture or RestartCapture failed (kNone after one that succeeded).
  CaptureFailure LastFailure() const { return lastFailure_; }
  bool IsCurrentCapture(const std::u16string& device, const VideoFormat& format) const;

 private:
  // Null with the reason in lastFailure_ when no camera of that name or no format fits.
  qtxVideo::IVideoCaptureControl* MatchCapture(const std::u16string& device, const VideoFormat& desired);
  std::u16string GetDeviceName(int index) const;
  bool UpdateHandler(CVideoFrameHandler*& handler, int pixelFormat, ICaptureFrame* sink, bool enable,
                     const char16_t* updating, const char16_t* removing);
  void ReleaseHandlers();

  qtxVideo::IVideoControl* control_ = nullptr;
  qtxVideo::IVideoTask* task_ = nullptr;
  qtxVideo::IVideoCapture* capture_ = nullptr;
  CVideoFrameHandler* iyuvHandler_ = nullptr;
  CVideoFrameHandler* rgbHandler_ = nullptr;
  qtxVideo::IVideoCaptureControl* captureControl_ = nullptr;  // none while idle
  std::u16string deviceName_;  // as requested by the last successful start or restart
  CaptureFailure lastFailure_ = CaptureFailure::kNone;
  TRefCountPtr<CVideoDevices> devices_;
};
