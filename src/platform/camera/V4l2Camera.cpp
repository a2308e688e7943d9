// The camera object on Video4Linux2.

#include "platform/camera/V4l2Camera.h"

#include <dirent.h>
#include <errno.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "utils/base/logger.h"

#define CAMERA_LOG(level, stream_expr) QTX_LOG("VIDEO", level, "Camera : " << stream_expr)

namespace platform {
namespace {

using qtx::utils::logger::kError;
using qtx::utils::logger::kInfo;

// A driver that never ends its lists must not hold the enumeration.
constexpr unsigned kListLimit = 256;
constexpr unsigned kBufferCount = 4;

std::u32string Utf8ToUtf32(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    bool valid = extra >= 0 && i + extra < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next >> 6) == 2;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back(U'\uFFFD');  // a broken byte of a driver's text stands for itself, not for what follows
      ++i;
      continue;
    }
    out.push_back(code);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// "video" + decimal number: the capture nodes, in number order.
std::vector<std::pair<unsigned long, std::string>> CaptureNodes(const std::string& folder) {
  std::vector<std::pair<unsigned long, std::string>> nodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0 || name.size() > 14) continue;
    if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    nodes.emplace_back(std::stoul(name.substr(5)), it->path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// The node open with its capabilities read, or -1 when it is no capture device (the reason
// logged when asked: the table's refresh says why a node is left out, the presence asked at
// every offer stays quiet).
int OpenCaptureNode(V4l2Io& io, const std::string& path, v4l2_capability* capability, bool logReason) {
  std::string why;
  const int fd = io.Open(path, &why);
  if (fd < 0) {
    if (logReason) CAMERA_LOG(kInfo, "Skipped " << path << ": " << why);
    return -1;
  }
  if (io.Ioctl(fd, VIDIOC_QUERYCAP, capability) != 0) {
    if (logReason) CAMERA_LOG(kInfo, "Skipped " << path << ": " << std::strerror(errno));
    io.Close(fd);
    return -1;
  }
  const uint32_t caps =
      (capability->capabilities & V4L2_CAP_DEVICE_CAPS) ? capability->device_caps : capability->capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
    if (logReason) CAMERA_LOG(kInfo, "Skipped " << path << ": not a capture device");
    io.Close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool HasV4l2CaptureDevice(const std::string& folder, V4l2Io& io) {
  // Asked at every video description: the folder is read without a list or a path per entry
  // (a directory_iterator over /dev cost some 300 allocations), and only a node of the right
  // name is opened.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  std::string path;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    const size_t length = std::strlen(name);
    if (length <= 5 || length > 14 || std::strncmp(name, "video", 5) != 0) continue;
    if (!std::all_of(name + 5, name + length, [](char c) { return c >= '0' && c <= '9'; })) continue;
    path.assign(folder).append("/").append(name, length);
    v4l2_capability capability{};
    const int fd = OpenCaptureNode(io, path, &capability, false);
    if (fd < 0) continue;
    io.Close(fd);
    found = true;
  }
  ::closedir(dir);
  return found;
}

int ChooseCameraSize(const std::vector<CameraSize>& sizes, int width, int height) {
  int best = -1;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (best < 0) {
      best = 0;
      continue;
    }
    const CameraSize& b = sizes[static_cast<size_t>(best)];
    const CameraSize& c = sizes[i];
    if (c.height >= b.height && c.width >= b.width && (b.width < width || b.height < height))
      best = static_cast<int>(i);
  }
  return best;
}

V4l2Camera::V4l2Camera(std::string folder, std::unique_ptr<V4l2Io> io, CameraFrameSlot::Clock clock)
    : folder_(std::move(folder)), io_(std::move(io)), slot_(std::move(clock)) {
  RefreshDevices();
}

V4l2Camera::~V4l2Camera() {
  if (open_) CloseDevice(0);
}

void V4l2Camera::RefreshDevices() {
  devices_.clear();
  for (const auto& [number, path] : CaptureNodes(folder_)) {
    v4l2_capability capability{};
    const int fd = OpenCaptureNode(*io_, path, &capability, true);
    if (fd < 0) continue;
    Device device;
    device.path = path;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    device.name = Utf8ToUtf32(std::string(card, strnlen(card, sizeof(capability.card))));
    for (unsigned f = 0; f < kListLimit; ++f) {
      v4l2_fmtdesc description{};
      description.index = f;
      description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (io_->Ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
      for (unsigned s = 0; s < kListLimit; ++s) {
        v4l2_frmsizeenum size{};
        size.index = s;
        size.pixel_format = description.pixelformat;
        if (io_->Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          device.sizes.push_back({static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
          continue;
        }
        // A range stands for its two ends.
        device.sizes.push_back({static_cast<int>(size.stepwise.min_width), static_cast<int>(size.stepwise.min_height)});
        device.sizes.push_back({static_cast<int>(size.stepwise.max_width), static_cast<int>(size.stepwise.max_height)});
        break;
      }
    }
    io_->Close(fd);
    devices_.push_back(std::move(device));
  }
}

uint64_t V4l2Camera::GetVideoDeviceCount() { return devices_.size(); }

int V4l2Camera::GetVideoDeviceNameFromIndex(uint64_t index, const char32_t** name) {
  if (name) *name = index < devices_.size() ? devices_[index].name.c_str() : nullptr;
  return 0;
}

std::vector<CameraSize> V4l2Camera::GetVideoDeviceResolutionsFromIndex(uint64_t index) {
  return index < devices_.size() ? devices_[index].sizes : std::vector<CameraSize>{};
}

int V4l2Camera::OpenDevice(uint64_t index, CameraFormatSource* format) {
  if (open_) return -8;
  if (format == nullptr) return -12;
  int width = 0;
  int height = 0;
  if (format->GetSize(&width, &height) != 0) return -1;
  float rate = 0;
  format->GetFrameRate(&rate);
  if (index >= devices_.size()) return -4;
  const Device& device = devices_[index];

  std::string why;
  fd_ = io_->Open(device.path, &why);
  if (fd_ < 0) {
    CAMERA_LOG(kError, "Cannot open " << device.path << ": " << why);
    return -4;
  }
  // The size the driver accepts stands for the capture preset: what we ask for is the smallest
  // of its sizes that covers the request, and libv4l2 gives it to us as planar 4:2:0.
  const int chosen = ChooseCameraSize(device.sizes, width, height);
  v4l2_format requested{};
  requested.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  requested.fmt.pix.width = static_cast<uint32_t>(chosen >= 0 ? device.sizes[static_cast<size_t>(chosen)].width : width);
  requested.fmt.pix.height =
      static_cast<uint32_t>(chosen >= 0 ? device.sizes[static_cast<size_t>(chosen)].height : height);
  requested.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
  requested.fmt.pix.field = V4L2_FIELD_ANY;
  if (io_->Ioctl(fd_, VIDIOC_S_FMT, &requested) != 0 || requested.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420 ||
      requested.fmt.pix.width == 0 || requested.fmt.pix.height == 0) {
    CAMERA_LOG(kError, "No planar 4:2:0 format on " << device.path);
    io_->Close(fd_);
    fd_ = -1;
    return -6;
  }
  acceptedWidth_ = static_cast<int>(requested.fmt.pix.width);
  acceptedHeight_ = static_cast<int>(requested.fmt.pix.height);
  bytesPerLine_ = std::max(static_cast<int>(requested.fmt.pix.bytesperline), acceptedWidth_);
  if (rate > 0) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe.numerator = 1000;
    parameters.parm.capture.timeperframe.denominator = static_cast<uint32_t>(std::lround(rate * 1000.0f));
    io_->Ioctl(fd_, VIDIOC_S_PARM, &parameters);  // a camera of a fixed rate is still usable
  }
  if (!slot_.Prepare(width, height, rate)) {
    io_->Close(fd_);
    fd_ = -1;
    acceptedWidth_ = acceptedHeight_ = 0;
    return -13;
  }
  if (!StartStreaming(device.path)) {
    slot_.Release();
    acceptedWidth_ = acceptedHeight_ = 0;
    return -4;
  }
  open_ = true;
  return 0;
}

bool V4l2Camera::StartStreaming(const std::string& path) {
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  bool ok = io_->Ioctl(fd_, VIDIOC_REQBUFS, &request) == 0 && request.count > 0;
  for (uint32_t i = 0; ok && i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    ok = io_->Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) == 0;
    void* start = ok ? io_->Map(fd_, buffer.length, buffer.m.offset) : nullptr;
    ok = start != nullptr;
    if (ok) buffers_.push_back({start, buffer.length});
    ok = ok && io_->Ioctl(fd_, VIDIOC_QBUF, &buffer) == 0;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ok = ok && io_->Ioctl(fd_, VIDIOC_STREAMON, &type) == 0;
  wake_ = ok ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (wake_ < 0) {
    CAMERA_LOG(kError, "Cannot stream from " << path << ": " << std::strerror(errno));
    StopStreaming();
    return false;
  }
  capturing_.store(true);
  thread_ = std::thread([this] { Capture(); });
  return true;
}

void V4l2Camera::StopStreaming() {
  if (thread_.joinable()) {
    capturing_.store(false);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  io_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  for (const Buffer& buffer : buffers_) io_->Unmap(buffer.start, buffer.length);
  buffers_.clear();
  v4l2_requestbuffers none{};
  none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  none.memory = V4L2_MEMORY_MMAP;
  io_->Ioctl(fd_, VIDIOC_REQBUFS, &none);
  io_->Close(fd_);
  fd_ = -1;
}

void V4l2Camera::Capture() {
  ::pthread_setname_np(::pthread_self(), "CaptureQueue");
  const int w = acceptedWidth_;
  const int h = acceptedHeight_;
  const int stride = bytesPerLine_;
  const size_t needed = static_cast<size_t>(stride) * h + 2 * static_cast<size_t>(stride / 2) * (h / 2);
  while (capturing_.load()) {
    const int ready = io_->Wait(fd_, wake_, 1000);
    if (ready == 2) break;
    if (ready < 0) {
      CAMERA_LOG(kError, "Capture ended: " << std::strerror(errno));
      break;
    }
    if (ready == 0) continue;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (io_->Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
      if (errno == EAGAIN) continue;
      CAMERA_LOG(kError, "Capture ended: " << std::strerror(errno));
      break;
    }
    // A short or foreign buffer is given back unread: its size comes from the driver.
    if (buffer.index < buffers_.size() && buffer.bytesused >= needed && buffers_[buffer.index].length >= needed) {
      const auto* y = static_cast<const uint8_t*>(buffers_[buffer.index].start);
      const uint8_t* u = y + static_cast<size_t>(stride) * h;
      const uint8_t* v = u + static_cast<size_t>(stride / 2) * (h / 2);
      slot_.Offer(y, stride, u, stride / 2, v, stride / 2, w, h);
    }
    io_->Ioctl(fd_, VIDIOC_QBUF, &buffer);
  }
}

int V4l2Camera::CloseDevice(uint64_t) {
  if (!open_) return -10;
  StopStreaming();
  open_ = false;
  acceptedWidth_ = acceptedHeight_ = 0;
  slot_.Release();
  return 0;
}

bool V4l2Camera::IsFrameAvailable(uint64_t) { return slot_.IsAvailable(); }

void V4l2Camera::GetFrameParams(uint64_t, uint64_t* length, uint64_t* width, uint64_t* height) {
  slot_.GetParams(length, width, height);
}

int V4l2Camera::GetFrame(uint64_t, uint8_t* buffer, uint64_t* size) { return slot_.Take(buffer, size); }

}  // namespace platform
