// The camera frame ring (video_frame_queue.h).
#include "engine/video/video_frame_queue.h"

#include <cstring>

#include "utils/base/log_format.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

// A count that is not a power of two would break the index mask; round it up.
int PowerOfTwo(int count) {
  int n = 2;
  while (n < count && n < (1 << 20)) n *= 2;
  return n;
}

}  // namespace

VideoFrameQueue::VideoFrameQueue(int width, int height, int format, int count)
    : count_(PowerOfTwo(count)), mask_(count_ - 1) {
  slots_.reserve(static_cast<size_t>(count_));
  for (int i = 0; i < count_; ++i) slots_.push_back(std::make_unique<VideoFrame>(width, height, format, nullptr, 0));
}

void VideoFrameQueue::FillFrame(const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int next = (write_ + 1) & mask_;
  if (next == read_) {
    // The camera's thread, while the encoder falls behind: no allocation for the line either.
    QTX_LOG_FORMAT("WRAPPER", utils::logger::kError, "FillFrame %p: No empty frames!", static_cast<const void*>(this));
    return;
  }
  VideoFrame& slot = *slots_[static_cast<size_t>(write_)];
  if (data == nullptr || length < 0 || slot.Size() < length) {
    QTX_LOG("WRAPPER", utils::logger::kError,
            "FillFrame " << static_cast<const void*>(this) << ": dropping incompatible frame");
    return;
  }
  if (length > 0) std::memcpy(slot.MutableData(), data, static_cast<size_t>(length));
  write_ = next;
  condition_.notify_one();
}

bool VideoFrameQueue::ProcessFrames(const std::function<void(VideoFrame&)>& handler) {
  while (!stop_.load()) {
    VideoFrame* frame = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait(lock, [&] { return write_ != read_ || stop_.load(); });
      if (stop_.load()) break;
      frame = slots_[static_cast<size_t>(read_)].get();
    }
    // The producer cannot touch this slot meanwhile: a full ring stops it one short of it.
    handler(*frame);
    std::lock_guard<std::mutex> lock(mutex_);
    read_ = (read_ + 1) & mask_;
  }
  return stop_.exchange(false);
}

void VideoFrameQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  condition_.notify_all();
}

}  // namespace qtx
