// A camera of the enumeration, its format list and its capture control.

#include "app/camera/VideoCaptureDevice.h"

#include <cmath>
#include <limits>

#include "app/camera/VideoFormat.h"
#include "app/camera/VideoLibrary.h"

namespace qtxVideo {
namespace {

// How far a format's frame rate may be from the one asked for.
constexpr float kFrameRateTolerance = 0.5f;

// The platform reads the requested size and rate through this while it opens the camera.
class FormatSource : public platform::CameraFormatSource {
 public:
  // Borrows the format without a reference, so it must not outlive the control's own hold on it.
  explicit FormatSource(IVideoFormatInfo* format) : format_(format) {}
  int GetSize(int* width, int* height) override { return format_->GetSize(width, height); }
  int GetFrameRate(float* framesPerSecond) override { return format_->GetFrameRate(framesPerSecond, nullptr); }

 private:
  IVideoFormatInfo* format_;
};

}  // namespace

CVideoCaptureDevice::CVideoCaptureDevice(int index, std::u32string name)
    : deviceIndex_(index), name_(std::move(name)) {}

// The pointer leads into this object's own string, so it is valid only while the caller keeps a
// reference to the device.
int CVideoCaptureDevice::GetName(const char32_t** name) {
  if (name) *name = name_.c_str();
  return 0;
}

int CVideoCaptureDevice::GetResolutionCount() { return static_cast<int>(resolutions_.size()); }

// Either output may be null; an index outside the list gives -12 and leaves both untouched.
int CVideoCaptureDevice::GetResolution(int index, int* width, int* height) {
  if (index < 0 || static_cast<size_t>(index) >= resolutions_.size()) return -12;
  if (width) *width = resolutions_[static_cast<size_t>(index)].first;
  if (height) *height = resolutions_[static_cast<size_t>(index)].second;
  return 0;
}

CVideoFormatEnum::~CVideoFormatEnum() { Clear(); }

// Gives back the list's reference to each format from the end; a format that a caller also holds
// lives on.
int CVideoFormatEnum::Clear() {
  while (!formats_.empty()) {
    formats_.back()->Release();
    formats_.pop_back();
  }
  return 0;
}

int CVideoFormatEnum::GetFormat(int index, IVideoFormatInfo** out) {
  if (index < 0 || static_cast<size_t>(index) >= formats_.size()) return -4;
  if (out == nullptr) return -1;
  *out = formats_[static_cast<size_t>(index)];
  (*out)->AddRef();
  return 0;
}

// Compares size, then pixel format, then rate, and returns the match with a reference for the
// caller. With no match the result is -3 even when out is null.
int CVideoFormatEnum::FindFormat(int pixelFormat, int width, int height, IVideoFormatInfo** out,
                                 float framesPerSecond) {
  IVideoFormatInfo* found = nullptr;
  for (IVideoFormatInfo* format : formats_) {
    int w = 0;
    int h = 0;
    float rate = 0;
    int code = 0;
    // A format that fails to report one of its values is passed over, not treated as an error of
    // the search.
    if (format->GetSize(&w, &h) != 0 || format->GetFrameRate(&rate, nullptr) != 0 ||
        format->GetPixelFormat(&code, nullptr) != 0)
      continue;
    if (w != width || h != height || (pixelFormat != -1 && pixelFormat != code)) continue;
    // A requested rate of 0 or less skips this test. For a request of 30, a format of 29.97 passes
    // (0.03 away) and one of 25 does not (5 away).
    if (framesPerSecond > std::numeric_limits<float>::epsilon() &&
        std::fabs(rate - framesPerSecond) > kFrameRateTolerance)
      continue;
    found = format;  // the last match wins
  }
  if (found == nullptr) return -3;
  if (out == nullptr) return -1;
  found->AddRef();
  *out = found;
  return 0;
}

CVideoCaptureControl::~CVideoCaptureControl() {
  if (format_) format_->Release();
}

// Opens the camera with the format set here. Without a format the platform gets a null source, so
// the wrapper around the null pointer is not used. The wrapper lives on the stack and is gone when
// this call returns.
int CVideoCaptureControl::Start() {
  FormatSource source(format_);
  return PlatformCamera().OpenDevice(static_cast<uint64_t>(controlIndex_), format_ ? &source : nullptr);
}

int CVideoCaptureControl::Stop() { return PlatformCamera().CloseDevice(static_cast<uint64_t>(controlIndex_)); }

// Replaces the current format with a new one. The count goes 0, 1 with the AddRef here, 2 in
// SetFormat and back to 1 with the Release, which leaves the control as sole holder.
int CVideoCaptureControl::CreateFormat(int pixelFormat, int width, int height, float framesPerSecond) {
  auto* format = new CVideoFormatImpl(pixelFormat, width, height, framesPerSecond);
  format->AddRef();
  SetFormat(format);
  format->Release();  // SetFormat holds it now
  return 0;
}

// Takes the new reference before dropping the old one: if the same format is set again and this
// control is its last holder, the reverse order would destroy it before it is stored. Null clears
// the format. Nothing is reopened here; Start reads the format the next time it runs.
int CVideoCaptureControl::SetFormat(IVideoFormatInfo* format) {
  if (format) format->AddRef();
  if (format_) format_->Release();
  format_ = format;
  return 0;
}

// With no format set the result is -4, whatever out is; the task's interval calculation relies on
// this failure to notice a camera without a format.
int CVideoCaptureControl::GetFormat(IVideoFormatInfo** out) {
  if (format_ == nullptr) return -4;
  if (out == nullptr) return -1;
  format_->AddRef();
  *out = format_;
  return 0;
}

int CVideoCaptureControl::GetIndex(int* index) {
  if (index) *index = controlIndex_;
  return 0;
}

// The three parts each keep their own copy of the same platform index.
CVideoCaptureDeviceImpl::CVideoCaptureDeviceImpl(int index, std::u32string name)
    : CVideoCaptureDevice(index, std::move(name)), CVideoFormatEnum(index), CVideoCaptureControl(index) {}

// Each of the three parts carries its own IRobot base, so the casts yield different addresses
// within one object, and a plain cast to IRobot would be ambiguous. The info part therefore stands
// for kIRobot, which gives the object one fixed identity pointer.
int CVideoCaptureDeviceImpl::QueryInterface(const InterfaceId* id, void** out) {
  if (id == nullptr || out == nullptr) return -2;
  switch (*id) {
    case kIRobot:
    case kIVideoCaptureInfo:
      *out = static_cast<IVideoCaptureInfo*>(this);
      break;
    case kIVideoCaptureControl:
      *out = static_cast<IVideoCaptureControl*>(this);
      break;
    case kIVideoFormatEnum:
      *out = static_cast<IVideoFormatEnum*>(this);
      break;
    default:
      return -2;
  }
  AddRef();
  return 0;
}

// Overrides Release for all three parts, so a reference taken through one view may be dropped
// through another. No member may be touched after the delete.
int CVideoCaptureDeviceImpl::Release() {
  if (count_.Drop()) delete this;
  return 0;
}

}  // namespace qtxVideo
