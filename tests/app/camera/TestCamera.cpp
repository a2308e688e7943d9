// The camera library tests' platform camera.

#include "TestCamera.h"

#include <cstring>

#include "app/camera/VideoLibrary.h"
#include "platform/camera/CameraPresence.h"

namespace camera_test {

TestCamera& TestCamera::Installed() {
  static TestCamera* camera = [] {
    auto* made = new TestCamera();
    qtxVideo::SetPlatformCamera(made);
    // The engine offers to send video while a camera is plugged in: the devices listed here.
    platform::SetCameraPresenceSource([made] {
      std::lock_guard<std::mutex> hold(made->lock_);
      return !made->devices_.empty();
    });
    return made;
  }();
  std::lock_guard<std::mutex> hold(camera->lock_);
  camera->devices_.clear();
  camera->table_.clear();
  camera->opens_.clear();
  camera->closes_ = 0;
  camera->open_ = false;
  camera->available_ = false;
  return *camera;
}

void TestCamera::SetDevices(std::vector<TestDevice> devices) {
  std::lock_guard<std::mutex> hold(lock_);
  devices_ = std::move(devices);
}

void TestCamera::PutFrame(uint8_t y, uint8_t u, uint8_t v) {
  std::lock_guard<std::mutex> hold(lock_);
  const size_t luma = static_cast<size_t>(width_) * height_;
  frame_.assign(luma * 3 / 2, 0);
  std::memset(frame_.data(), y, luma);
  std::memset(frame_.data() + luma, u, luma / 4);
  std::memset(frame_.data() + luma + luma / 4, v, luma / 4);
  available_ = true;
}

std::vector<TestCamera::Opened> TestCamera::Opens() {
  std::lock_guard<std::mutex> hold(lock_);
  return opens_;
}

int TestCamera::Closes() {
  std::lock_guard<std::mutex> hold(lock_);
  return closes_;
}

bool TestCamera::IsOpen() {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

void TestCamera::RefreshDevices() {
  std::lock_guard<std::mutex> hold(lock_);
  table_ = devices_;
}

uint64_t TestCamera::GetVideoDeviceCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return table_.size();
}

int TestCamera::GetVideoDeviceNameFromIndex(uint64_t index, const char32_t** name) {
  std::lock_guard<std::mutex> hold(lock_);
  *name = index < table_.size() && table_[index].name ? table_[index].name->c_str() : nullptr;
  return 0;
}

std::vector<platform::CameraSize> TestCamera::GetVideoDeviceResolutionsFromIndex(uint64_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  return index < table_.size() ? table_[index].sizes : std::vector<platform::CameraSize>{};
}

int TestCamera::OpenDevice(uint64_t index, platform::CameraFormatSource* format) {
  std::lock_guard<std::mutex> hold(lock_);
  if (open_) return -8;
  if (format == nullptr) return -12;
  Opened opened{index, 0, 0, 0};
  if (format->GetSize(&opened.width, &opened.height) != 0) return -1;
  format->GetFrameRate(&opened.rate);
  opens_.push_back(opened);
  open_ = true;
  width_ = opened.width;
  height_ = opened.height;
  available_ = false;
  return 0;
}

int TestCamera::CloseDevice(uint64_t) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!open_) return -10;
  open_ = false;
  ++closes_;
  available_ = false;
  return 0;
}

bool TestCamera::IsFrameAvailable(uint64_t) {
  std::lock_guard<std::mutex> hold(lock_);
  return available_;
}

void TestCamera::GetFrameParams(uint64_t, uint64_t* length, uint64_t* width, uint64_t* height) {
  std::lock_guard<std::mutex> hold(lock_);
  *length = frame_.size();
  *width = static_cast<uint64_t>(width_);
  *height = static_cast<uint64_t>(height_);
}

int TestCamera::GetFrame(uint64_t, uint8_t* buffer, uint64_t* size) {
  std::lock_guard<std::mutex> hold(lock_);
  if (*size < frame_.size()) return -13;
  std::memcpy(buffer, frame_.data(), frame_.size());
  *size = frame_.size();
  available_ = false;
  return 0;
}

}  // namespace camera_test
