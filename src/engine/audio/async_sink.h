// Frame queue between a real-time audio thread (writing, as a Sink) and another thread
// (taking frames, as a Source or directly). Entries are preallocated and recycled; a full
// queue drops its oldest frame, so the audio thread never allocates and the queue stays
// bounded. One short mutex guards the lists.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class AsyncSink : public virtual SplitSink, public virtual SplitSource, public BaseObject {
 public:
  // Frames kept at most; older ones are dropped when the reader falls this far behind.
  static constexpr int kMaxQueuedFrames = 64;

  AsyncSink(const Format& format, int32_t sizeHint);
  ~AsyncSink() override;

  int QueryInterface(int id, void** out) override;
  int GetMixType(int& out) override { return kFail; }
  int Write(Buffer* buffer) override;
  int Read(Buffer* buffer) override;
  // Samples per channel queued.
  int GetAvailable(int64_t& out);
  int ReadFirst(void* memory, int32_t length, int32_t sizeHint, bool& started, int64_t& out);
  int ReadNext(void* memory, int32_t length, int64_t& out1, uint64_t& out2);

  int QueuedFrames();
  int FreeFrames();
  uint64_t DroppedFrames();
  const Format& GetQueueFormat() const { return format_; }

 protected:
  int SinkIsFormatSupported(const Format& format) override;
  int SinkGetFormat(Format& out) override;
  int SourceIsFormatSupported(const Format& format) override { return SinkIsFormatSupported(format); }
  int SourceGetFormat(Format& out) override { return SinkGetFormat(out); }

 private:
  struct Entry {
    uint8_t* data = nullptr;  // the entry's frame in frames_
    uint64_t playoutTime = 0;
    int32_t delay = 0;
  };
  // Copies the oldest frame (at most `length` bytes) and recycles its entry; lock held.
  bool TakeOldest(void* memory, int32_t length, uint64_t* playout, int32_t* delay);

  Format format_;
  int32_t frameBytes_;
  // Every entry's frame in one block, left unfilled: a frame is written before it is read, and
  // the writer takes the entry freed last, so a reader that keeps up touches two or three
  // frames of it rather than the whole queue's worth each stream.
  std::unique_ptr<uint8_t[]> frames_;
  std::vector<Entry> entries_;  // every entry, made at construction
  std::deque<int> freeFrames_;  // indices into entries_
  std::deque<int> queuedFrames_;
  uint64_t dropped_ = 0;
  std::mutex lock_;
};

}  // namespace qtx::audio
