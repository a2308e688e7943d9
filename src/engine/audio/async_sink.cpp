// Frame queue with recycled entries; see async_sink.h.
#include "engine/audio/async_sink.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/audio_buffer.h"

namespace qtx::audio {

// Passes audio frames from a writing thread to a reading one through a fixed set of 64 entries. An
// entry's index is in either the free list or the queued list: Write moves it to the back of the
// queue, TakeOldest copies the front frame out and frees it, and both lists change only under the
// mutex. Read, ReadFirst and ReadNext are variations on TakeOldest that differ in what they
// report.
AsyncSink::AsyncSink(const Format& format, int32_t /*sizeHint*/)
    : format_(format), frameBytes_(IsUsableFormat(format) ? GetFrameBytes(format) : 0) {
  // Every entry exists from the start: the writing audio thread must never allocate.
  entries_.resize(kMaxQueuedFrames);
  if (frameBytes_ > 0) {
    frames_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(frameBytes_) * kMaxQueuedFrames);
  }
  for (int i = 0; i < kMaxQueuedFrames; ++i) {
    // Entry i owns the i-th slice of the block: with 1920-byte frames, entry 2 starts at byte
    // 3840.
    if (frames_) entries_[i].data = frames_.get() + static_cast<size_t>(i) * static_cast<size_t>(frameBytes_);
    freeFrames_.push_back(i);
  }
}

AsyncSink::~AsyncSink() = default;

int AsyncSink::QueryInterface(int id, void** out) {
  if (id == kIidSink) return Answer<Sink>(this, out);
  if (id == kIidSource) return Answer<Source>(this, out);
  return BaseObject::QueryInterface(id, out);
}

// The frame length is not compared, since Write cuts or pads a frame of another length.
int AsyncSink::SinkIsFormatSupported(const Format& f) {
  return (f.type == format_.type && f.sampleRate == format_.sampleRate && f.channels == format_.channels) ? kOk
                                                                                                          : kFail;
}

int AsyncSink::SinkGetFormat(Format& out) {
  out.CopyFrom(format_);
  return kOk;
}

int AsyncSink::Write(Buffer* buffer) {
  if (buffer == nullptr || frameBytes_ <= 0) return kFail;
  const void* src = buffer->GetConstData();
  if (src == nullptr) return kFail;
  // Never copy more than the written frame holds nor more than an entry has.
  const int bytes = std::min(BufferFrameBytes(buffer), frameBytes_);
  std::lock_guard<std::mutex> lock(lock_);
  int index;
  if (!freeFrames_.empty()) {
    index = freeFrames_.back();
    freeFrames_.pop_back();
  } else {
    // An empty free list means that all 64 entries are queued, so front() is valid here.
    index = queuedFrames_.front();  // reader fell behind: the oldest frame goes
    queuedFrames_.pop_front();
    ++dropped_;
  }
  Entry& e = entries_[static_cast<size_t>(index)];
  std::memcpy(e.data, src, static_cast<size_t>(bytes));
  // The recycled entry still holds an older frame, whose tail would otherwise be heard after a
  // short one.
  if (bytes < frameBytes_) std::memset(e.data + bytes, 0, static_cast<size_t>(frameBytes_ - bytes));
  e.playoutTime = buffer->GetPlayoutTime();
  e.delay = buffer->GetDelay();
  queuedFrames_.push_back(index);
  return kOk;
}

// Whatever exceeds `length` is lost, because the entry is recycled at once. Null memory discards
// the frame.
bool AsyncSink::TakeOldest(void* memory, int32_t length, uint64_t* playout, int32_t* delay) {
  if (queuedFrames_.empty()) return false;
  const int index = queuedFrames_.front();
  queuedFrames_.pop_front();
  Entry& e = entries_[static_cast<size_t>(index)];
  const int32_t bytes = std::min(length, frameBytes_);
  if (memory != nullptr && bytes > 0) std::memcpy(memory, e.data, static_cast<size_t>(bytes));
  if (playout != nullptr) *playout = e.playoutTime;
  if (delay != nullptr) *delay = e.delay;
  freeFrames_.push_back(index);
  return true;
}

int AsyncSink::Read(Buffer* buffer) {
  if (buffer == nullptr || buffer->GetData() == nullptr) return kFail;
  uint64_t playout = 0;
  int32_t delay = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!TakeOldest(buffer->GetData(), BufferFrameBytes(buffer), &playout, &delay)) return kFail;
  }
  buffer->SetPlayoutTime(playout);
  buffer->SetDelay(delay);
  return kOk;
}

int AsyncSink::GetAvailable(int64_t& out) {
  std::lock_guard<std::mutex> lock(lock_);
  // Counts whole frames: three queued frames of 960 samples give 2880, whatever the channel count.
  out = static_cast<int64_t>(format_.frameSamples) * static_cast<int64_t>(queuedFrames_.size());
  return kOk;
}

// An empty queue also returns kOk; the caller can tell because `started` and `out` keep their
// values.
int AsyncSink::ReadFirst(void* memory, int32_t length, int32_t, bool& started, int64_t& out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (TakeOldest(memory, length, nullptr, nullptr)) {
    out = 0;
    started = true;
  }
  return kOk;
}

// With an empty queue `memory` and `out2` stay untouched, and the result is still kOk.
int AsyncSink::ReadNext(void* memory, int32_t length, int64_t& out1, uint64_t& out2) {
  std::lock_guard<std::mutex> lock(lock_);
  if (TakeOldest(memory, length, nullptr, nullptr)) out2 = 0;
  out1 = 0;
  return kOk;
}

int AsyncSink::QueuedFrames() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(queuedFrames_.size());
}

int AsyncSink::FreeFrames() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(freeFrames_.size());
}

uint64_t AsyncSink::DroppedFrames() {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_;
}

}  // namespace qtx::audio
