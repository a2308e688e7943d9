// Sound buffer; see sound_buffer.h.
#include "engine/audio/sound_buffer.h"

#include <cstring>

#include "utils/base/object_id_counter.h"

namespace qtx::audio {

// Gives the sound a fresh id and fills its single frame; data, when not null, must hold at least
// capacity_ bytes, since that many are copied.
SoundBuffer::SoundBuffer(const Format& format, const void* data, bool repeat, uint64_t pauseMs)
    : AutoBuffer(format), id_(utils::GetObjectIdCounter().NextId()), repeat_(repeat), pauseMs_(pauseMs) {
  if (data_ == nullptr) return;
  if (data != nullptr) {
    std::memcpy(data_, data, static_cast<size_t>(capacity_));
  } else {
    std::memset(data_, 0, static_cast<size_t>(capacity_));
  }
}

}  // namespace qtx::audio
