// A fixed ring of pre-allocated frames between the thread that hands in camera frames and a
// video stream's encoder thread. A full ring drops the new frame instead of blocking the
// producer; nothing is allocated after construction.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/codec/video_interfaces.h"

namespace qtx {

class VideoFrameQueue {
 public:
  // count: number of slots, a power of two; the ring carries at most count - 1 frames.
  VideoFrameQueue(int width, int height, int format, int count);
  VideoFrameQueue(const VideoFrameQueue&) = delete;
  VideoFrameQueue& operator=(const VideoFrameQueue&) = delete;

  // Producer side: copies length bytes into the next free slot, or drops the frame (logged)
  // when the ring is full or the frame is larger than a slot.
  void FillFrame(const uint8_t* data, int length);
  // Consumer loop: hands each queued frame to handler, outside the lock, until Stop. Returns
  // true and clears the stop request, so the queue can be processed again after a restart.
  bool ProcessFrames(const std::function<void(VideoFrame&)>& handler);
  void Stop();

 private:
  std::mutex mutex_;  // guards the indexes and the slots' bytes
  std::atomic<bool> stop_{false};
  std::condition_variable condition_;
  const int count_;
  const int mask_;
  int write_ = 0;  // slot FillFrame fills next
  int read_ = 0;   // slot the consumer takes next
  std::vector<std::unique_ptr<VideoFrame>> slots_;
};

}  // namespace qtx
