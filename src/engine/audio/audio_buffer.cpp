// Frame buffer classes; see audio_buffer.h.
#include "engine/audio/audio_buffer.h"

#include <cstring>

namespace qtx::audio {

// Implements interface lookup and memory ownership for the frame buffers, and computes a frame's
// size from the format the buffer currently carries.
int BaseBuffer::QueryInterface(int id, void** out) {
  if (id == kIidBuffer) return Answer<Buffer>(this, out);
  return BaseObject::QueryInterface(id, out);
}

AutoBuffer::AutoBuffer(const Format& format) {
  format_.CopyFrom(format);
  const int bytes = GetFrameBytes(format);
  // An unusable format leaves data_ null and the capacity 0, which readers such as AsyncSink::Read
  // check through GetData.
  if (IsUsableFormat(format) && bytes > 0) {
    data_ = new uint8_t[static_cast<size_t>(bytes)];
    capacity_ = bytes;
  }
}

AutoBuffer::~AutoBuffer() { delete[] data_; }

void AutoBuffer::SetConstData(const void* data) { SetData(const_cast<void*>(data)); }

void AutoBuffer::SetData(void* data) {
  delete[] data_;
  data_ = static_cast<uint8_t*>(data);
  // The size of adopted memory is unknown; callers that adopt use Reallocate instead.
  capacity_ = data_ == nullptr ? 0 : capacity_;
}

// The old samples are not carried over. A size of zero or less leaves the buffer without memory
// but still sets the format.
void AutoBuffer::Reallocate(const Format& format, int bytes) {
  delete[] data_;
  data_ = nullptr;
  capacity_ = 0;
  if (bytes > 0) {
    data_ = new uint8_t[static_cast<size_t>(bytes)]();
    capacity_ = bytes;
  }
  format_.CopyFrom(format);
}

// Follows SetFormat, not the allocated size.
int BufferFrameBytes(Buffer* buffer) {
  if (buffer == nullptr || buffer->GetFormat() == nullptr) return 0;
  const Format& f = *buffer->GetFormat();
  if (!IsUsableFormat(f)) return 0;
  return GetFrameBytes(f);
}

}  // namespace qtx::audio
