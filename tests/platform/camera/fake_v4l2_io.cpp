// The tests' Video4Linux2 node.

#include "fake_v4l2_io.h"

#include <errno.h>
#include <poll.h>

#include <cstring>

namespace camera_test {

int FakeV4l2Io::Open(const std::string& path, std::string* why) {
  std::lock_guard<std::mutex> hold(lock_);
  if (nodes.count(path) == 0) {
    if (why) *why = "No such file or directory";
    return -1;
  }
  open_[next_] = path;
  return next_++;
}

void FakeV4l2Io::Close(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  open_.erase(fd);
}

int FakeV4l2Io::Ioctl(int fd, unsigned long request, void* argument) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto at = open_.find(fd);
  if (at == open_.end()) {
    errno = EBADF;
    return -1;
  }
  const FakeNode& node = nodes[at->second];
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(argument);
      std::strncpy(reinterpret_cast<char*>(c->card), node.card.c_str(), sizeof(c->card));
      c->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      c->device_caps = node.capture ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_VIDEO_OUTPUT;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(argument);
      if (d->index >= node.formats.size()) break;
      d->pixelformat = node.formats[d->index].first;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(argument);
      for (const auto& [code, sizes] : node.formats) {
        if (code != s->pixel_format) continue;
        if (node.stepwise && s->index == 0 && sizes.size() == 2) {
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = {static_cast<uint32_t>(sizes[0].width), static_cast<uint32_t>(sizes[1].width), 8,
                         static_cast<uint32_t>(sizes[0].height), static_cast<uint32_t>(sizes[1].height), 8};
          return 0;
        }
        if (node.stepwise || s->index >= sizes.size()) break;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {static_cast<uint32_t>(sizes[s->index].width), static_cast<uint32_t>(sizes[s->index].height)};
        return 0;
      }
      break;
    }
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(argument);
      requested_ = {static_cast<int>(f->fmt.pix.width), static_cast<int>(f->fmt.pix.height)};
      if (node.refusesYuv420) f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
      f->fmt.pix.bytesperline = f->fmt.pix.width;
      f->fmt.pix.sizeimage = f->fmt.pix.width * f->fmt.pix.height * 3 / 2;
      accepted_ = requested_;
      return 0;
    }
    case VIDIOC_S_PARM:
      return 0;
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(argument);
      const size_t size = static_cast<size_t>(accepted_.width) * accepted_.height * 3 / 2;
      buffers_.assign(r->count, std::vector<uint8_t>(size));
      queued_.assign(r->count, false);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      if (b->index >= buffers_.size()) break;
      b->length = static_cast<uint32_t>(buffers_[b->index].size());
      b->m.offset = b->index;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      if (b->index >= buffers_.size()) break;
      queued_[b->index] = true;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      for (size_t i = 0; i < queued_.size(); ++i) {
        if (!queued_[i]) continue;
        queued_[i] = false;
        std::vector<uint8_t>& picture = buffers_[i];
        const size_t luma = static_cast<size_t>(accepted_.width) * accepted_.height;
        std::memset(picture.data(), node.y, luma);
        std::memset(picture.data() + luma, node.u, luma / 4);
        std::memset(picture.data() + luma + luma / 4, node.v, luma / 4);
        b->index = static_cast<uint32_t>(i);
        b->bytesused = static_cast<uint32_t>(picture.size());
        return 0;
      }
      errno = EAGAIN;
      return -1;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      return 0;
    default:
      break;
  }
  errno = EINVAL;
  return -1;
}

void* FakeV4l2Io::Map(int, size_t length, int64_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto index = static_cast<size_t>(offset);
  if (index >= buffers_.size() || buffers_[index].size() < length) return nullptr;
  return buffers_[index].data();
}

void FakeV4l2Io::Unmap(void*, size_t) {}

int FakeV4l2Io::Wait(int, int wake, int) {
  // A frame every 5 ms, unless the camera is being closed.
  pollfd entry{wake, POLLIN, 0};
  return ::poll(&entry, 1, 5) > 0 ? 2 : 1;
}

platform::CameraSize FakeV4l2Io::LastRequestedSize() {
  std::lock_guard<std::mutex> hold(lock_);
  return requested_;
}

int FakeV4l2Io::OpenDescriptors() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(open_.size());
}

}  // namespace camera_test
