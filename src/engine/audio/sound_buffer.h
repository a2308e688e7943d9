// A whole sound in memory (one frame as long as the sound) with its id, repeat flag and the
// pause between repetitions. Made on control threads, read by buffer sources on audio threads.
#pragma once

#include <cstdint>

#include "engine/audio/audio_buffer.h"

namespace qtx::audio {

class SoundBuffer : public AutoBuffer {
 public:
  // Copies one frame of `format` from data, or zero-fills when data is null.
  SoundBuffer(const Format& format, const void* data, bool repeat, uint64_t pauseMs);
  uint64_t GetId() const { return id_; }
  bool GetRepeat() const { return repeat_; }
  uint64_t GetPauseMs() const { return pauseMs_; }

 private:
  uint64_t id_;
  bool repeat_;
  uint64_t pauseMs_;
};

}  // namespace qtx::audio
