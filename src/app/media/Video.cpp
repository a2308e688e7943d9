// The camera controller and its frame handler.

#include "app/media/Video.h"

#include <string>

#include "app/camera/VideoLibrary.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/media/VideoDevices.h"

namespace {

constexpr char kSource[] = "V:APP";
constexpr int kDebug = 5;
constexpr int kError = 2;

void Log(int line, int level, const std::u16string& text) { LogApp(kSource, line, level, text); }

std::u16string FromUtf32(const char32_t* text) {
  if (text == nullptr) return {};
  std::wstring wide;
  for (const char32_t* c = text; *c != 0; ++c) wide.push_back(static_cast<wchar_t>(*c));
  return Utf32ToUtf16(wide.c_str());
}

}  // namespace

std::u16string VideoFormat::GetText() const {
  return UTF8ToU16("width : " + std::to_string(width) + "; height : " + std::to_string(height) +
                   "; fps : " + std::to_string(fps) + "; bps : " + std::to_string(bps));
}

int CVideoFrameHandler::QueryInterface(const qtxVideo::InterfaceId* id, void** out) {
  if (id == nullptr || out == nullptr || (*id != qtxVideo::kIRobot && *id != qtxVideo::kIFrameHandler)) return -2;
  *out = static_cast<qtxVideo::IFrameHandler*>(this);
  AddRef();
  return 0;
}

int CVideoFrameHandler::AddRef() {
  ++count_;
  return 0;
}

int CVideoFrameHandler::Release() {
  if (--count_ == 0) delete this;
  return 0;
}

int CVideoFrameHandler::OnFrame(const uint8_t* data, uint64_t size) {
  sink_->OnVideoFrame(0, 0, data, size);
  return 0;
}

int CVideoFrameHandler::OnRgbFrame(int width, int height, const uint8_t* data, uint64_t size) {
  sink_->OnVideoFrame(width, height, data, size);
  return 0;
}

CVideo::CVideo(CVideoDevices* devices) : devices_(devices) {
  Log(__LINE__, kDebug, u"Video : Created.");
  qtxVideo::InitializeLibrary();
  if (qtxVideo::CreateVideoControl(&control_) != 0 || control_ == nullptr)
    throw InitializationException(u"Creating video control");
  if (control_->CreateCapture(&capture_) != 0 || capture_ == nullptr)
    throw InitializationException(u"Creating video capture");
  RefreshDevices();
  if (control_->CreateTask(&task_) != 0 || task_ == nullptr) throw InitializationException(u"Creating video task");
  task_->Initialize();
  task_->Start();
}

CVideo::~CVideo() {
  if (capture_) capture_->Release();
  if (task_) task_->Release();  // stops the polling thread and closes the cameras
  if (control_) control_->Release();
  capture_ = nullptr;
  task_ = nullptr;
  control_ = nullptr;
  qtxVideo::UninitializeLibrary();
  Log(__LINE__, kDebug, u"Video : Destroyed.");
  devices_.Reset();
  if (captureControl_) captureControl_->Release();
  ReleaseHandlers();
}

void CVideo::RefreshDevices() {
  Log(__LINE__, kDebug, u"Video : Refreshing camera devices.");
  capture_->Clear();
  capture_->Refresh();
  if (devices_) devices_->Clear();
  for (int i = 0; i < capture_->GetCount(); ++i) {
    qtxVideo::IVideoCaptureInfo* info = nullptr;
    if (capture_->GetDeviceInfo(i, &info) != 0 || info == nullptr) continue;
    const char32_t* name = nullptr;
    if (info->GetName(&name) == 0) {
      TRefCountPtr<CVideoDevice> device = MakeCounted<CVideoDevice>(FromUtf32(name));
      Log(__LINE__, kDebug, Concat(u"Video : Device - ", i, u" - ", device->GetName()));
      for (int r = 0; r < info->GetResolutionCount(); ++r) {
        int width = 0;
        int height = 0;
        if (info->GetResolution(r, &width, &height) == 0) device->AddResolution(width, height);
      }
      if (devices_) devices_->Append(device);
    }
    info->Release();
  }
}

std::u16string CVideo::GetDeviceName(int index) const {
  qtxVideo::IVideoCaptureInfo* info = nullptr;
  if (capture_->GetDeviceInfo(index, &info) != 0 || info == nullptr) return {};
  const char32_t* name = nullptr;
  std::u16string text = info->GetName(&name) == 0 ? FromUtf32(name) : std::u16string();
  info->Release();
  return text;
}

const char16_t* CaptureFailureText(CaptureFailure failure) {
  switch (failure) {
    case CaptureFailure::kNoCamera: return u"no_camera";
    case CaptureFailure::kDeviceBusy: return u"device_busy";
    case CaptureFailure::kFormatRefused: return u"format_refused";
    case CaptureFailure::kNone: break;
  }
  return u"";
}

qtxVideo::IVideoCaptureControl* CVideo::MatchCapture(const std::u16string& device, const VideoFormat& desired) {
  lastFailure_ = CaptureFailure::kNoCamera;
  const int count = capture_->GetCount();
  if (count == 0) return nullptr;
  int index = device.empty() ? 0 : -1;
  for (int i = 0; index < 0 && i < count; ++i)
    if (GetDeviceName(i) == device) index = i;
  if (index < 0) return nullptr;

  // The camera is there; it cannot be had when another program (or capture) holds it.
  lastFailure_ = CaptureFailure::kDeviceBusy;
  qtxVideo::IVideoFormatEnum* formats = nullptr;
  qtxVideo::IVideoCaptureControl* control = nullptr;
  if (capture_->GetFormatEnum(index, &formats) != 0) return nullptr;
  formats->Refresh();
  if (capture_->GetCaptureControl(index, &control) != 0) {
    formats->Release();
    return nullptr;
  }
  qtxVideo::IVideoFormatInfo* best = nullptr;
  int bestCode = -1;
  bool sized = false;
  for (int i = 0; i < formats->GetCount(); ++i) {
    qtxVideo::IVideoFormatInfo* format = nullptr;
    if (formats->GetFormat(i, &format) != 0) continue;
    int width = 0;
    int height = 0;
    int code = -1;
    format->GetSize(&width, &height);
    if (width == desired.width && height == desired.height) {
      sized = true;
      format->GetPixelFormat(&code, nullptr);
      if (code >= bestCode) {
        control->SetFormat(format);
        float rate = 0;
        format->GetFrameRate(&rate, nullptr);
        if (static_cast<int>(rate) == desired.fps) {
          if (best) best->Release();
          best = format;
          best->AddRef();
        }
        bestCode = code;
      }
    }
    format->Release();
  }
  if (best) {
    control->SetFormat(best);
    best->Release();
  }
  formats->Release();
  // The library's format lists are empty: this is where the capture format is set.
  if (!sized && control->CreateFormat(qtxVideo::kPixelI420, desired.width, desired.height,
                                      static_cast<float>(desired.fps)) != 0) {
    lastFailure_ = CaptureFailure::kFormatRefused;
    control->Release();
    return nullptr;
  }
  lastFailure_ = CaptureFailure::kNone;
  return control;
}

bool CVideo::StartCapture(const std::u16string& device, const VideoFormat& desired, ICaptureFrame* iyuvSink,
                          ICaptureFrame* rgbSink) {
  Log(__LINE__, kDebug,
      Concat(u"Video : Starting capture - device - ", device, u" - desired format -", desired.GetText()));
  if (captureControl_) {
    Log(__LINE__, kError, u"Video : Failed to start capture because it is already started.");
    lastFailure_ = CaptureFailure::kDeviceBusy;
    return false;
  }
  captureControl_ = MatchCapture(device, desired);
  if (captureControl_ == nullptr) {
    Log(__LINE__, kError, u"Video : Failed to match capture device and format.");
    return false;
  }
  deviceName_ = device;
  task_->AddCapture(captureControl_);
  if (iyuvSink) {
    iyuvHandler_ = new CVideoFrameHandler(qtxVideo::kPixelI420, iyuvSink);
    iyuvHandler_->AddRef();
    iyuvHandler_->NotifyFormat(GetCurrentFormat());
    task_->AddFrameHandler(captureControl_, iyuvHandler_);
  }
  if (rgbSink) {
    rgbHandler_ = new CVideoFrameHandler(qtxVideo::kPixelRgb24, rgbSink);
    rgbHandler_->AddRef();
    rgbHandler_->NotifyFormat(GetCurrentFormat());
    task_->AddFrameHandler(captureControl_, rgbHandler_);
  }
  Log(__LINE__, kDebug,
      Concat(u"Video : Started capture - device - ", deviceName_, u" - desired format -", GetCurrentFormat().GetText()));
  return true;
}

bool CVideo::RestartCapture(const std::u16string& device, const VideoFormat& desired) {
  Log(__LINE__, kDebug,
      Concat(u"Video : Restarting capture - device - ", device, u" - desired format -", desired.GetText()));
  if (captureControl_ && device == deviceName_ && desired.SameAs(GetCurrentFormat())) {
    Log(__LINE__, kDebug, u"Video : Didn't restart capture because the current one is the same.");
    return true;
  }
  if (captureControl_) {
    task_->RemoveCapture(captureControl_);
    captureControl_->Release();
    captureControl_ = nullptr;
  }
  captureControl_ = MatchCapture(device, desired);
  if (captureControl_ == nullptr) {
    ReleaseHandlers();
    Log(__LINE__, kError, u"Video : Failed to match capture device and format.");
    return false;
  }
  deviceName_ = device;
  task_->AddCapture(captureControl_);
  for (CVideoFrameHandler* handler : {iyuvHandler_, rgbHandler_}) {
    if (handler == nullptr) continue;
    handler->NotifyFormat(GetCurrentFormat());
    task_->AddFrameHandler(captureControl_, handler);
  }
  Log(__LINE__, kDebug,
      Concat(u"Video : Started capture - device - ", device, u" - desired format -", GetCurrentFormat().GetText()));
  return true;
}

bool CVideo::StopCapture() {
  if (captureControl_ == nullptr) {
    Log(__LINE__, kError, u"Video : Failed to stop capturing because there is it not started.");
    return false;
  }
  task_->RemoveCapture(captureControl_);
  ReleaseHandlers();
  Log(__LINE__, kDebug,
      Concat(u"Video : Stopped capture - device - ", deviceName_, u" - desired format -", GetCurrentFormat().GetText()));
  captureControl_->Release();
  captureControl_ = nullptr;
  return true;
}

bool CVideo::UpdateHandler(CVideoFrameHandler*& handler, int pixelFormat, ICaptureFrame* sink, bool enable,
                           const char16_t* updating, const char16_t* removing) {
  if (!enable || captureControl_ == nullptr) return false;
  if (sink) {
    Log(__LINE__, kDebug, Concat(updating, deviceName_));
    if (handler) {
      task_->RemoveFrameHandler(handler);
      handler->Release();
    }
    handler = new CVideoFrameHandler(pixelFormat, sink);
    handler->AddRef();
    handler->NotifyFormat(GetCurrentFormat());
    task_->AddFrameHandler(captureControl_, handler);
  } else {
    Log(__LINE__, kDebug, Concat(removing, deviceName_));
    if (handler) {
      task_->RemoveFrameHandler(handler);
      handler->Release();
    }
    handler = nullptr;
  }
  return true;
}

bool CVideo::UpdateIYUVFrameHandler(ICaptureFrame* sink, bool enable) {
  return UpdateHandler(iyuvHandler_, qtxVideo::kPixelI420, sink, enable,
                       u"Video : Updating IYUV capture frame handler - device - ",
                       u"Video : Removing IYUV capture frame handler - device - ");
}

bool CVideo::UpdateRGB24FrameHandler(ICaptureFrame* sink, bool enable) {
  return UpdateHandler(rgbHandler_, qtxVideo::kPixelRgb24, sink, enable,
                       u"Video : Updating RGB24 capture frame handler- device - ",
                       u"Video : Removing RGB24 capture frame handler - device - ");
}

void CVideo::ReleaseHandlers() {
  // A handler leaves the task with its camera (RemoveCapture) or here; only then is it freed,
  // so that no frame reaches a freed handler.
  for (CVideoFrameHandler** handler : {&iyuvHandler_, &rgbHandler_}) {
    if (*handler == nullptr) continue;
    if (task_) task_->RemoveFrameHandler(*handler);
    (*handler)->Release();
    *handler = nullptr;
  }
}

VideoFormat CVideo::GetCurrentFormat() const {
  VideoFormat current;
  qtxVideo::IVideoFormatInfo* format = nullptr;
  if (captureControl_ == nullptr || captureControl_->GetFormat(&format) != 0) return current;
  float rate = 0;
  int bitRate = 0;
  format->GetSize(&current.width, &current.height);
  format->GetFrameRate(&rate, &bitRate);
  current.fps = static_cast<int32_t>(rate);
  current.bps = bitRate;
  format->Release();
  return current;
}

bool CVideo::IsCurrentCapture(const std::u16string& device, const VideoFormat& format) const {
  return captureControl_ != nullptr && device == deviceName_ && format.SameAs(GetCurrentFormat());
}
