// Buffer sink, buffer source and FillChannel; see buffer_sink.h.
#include "engine/audio/buffer_sink.h"

#include <algorithm>
#include <cstring>

namespace qtx::audio {

void FillChannel(Buffer* buffer, int channel, int16_t value) {
  if (buffer == nullptr || buffer->GetFormat() == nullptr) return;
  const Format& f = *buffer->GetFormat();
  auto* d = static_cast<int16_t*>(buffer->GetData());
  if (d == nullptr || f.type != kPcm16 || channel < 0 || channel >= f.channels) return;
  for (int i = 0; i < f.frameSamples; ++i) d[i * f.channels + channel] = value;
}

BufferSink::BufferSink(const Format& format, Command* completion)
    : format_(format), memory_(format), completion_(completion) {
  capacity_ = memory_.GetData() != nullptr ? format.channels * format.frameSamples : 0;
  // Cleared so that a sound made from a recording stopped early holds silence, not garbage.
  if (memory_.GetData() != nullptr) std::memset(memory_.GetData(), 0, static_cast<size_t>(memory_.Capacity()));
}

BufferSink::~BufferSink() { completion_.reset(); }

int BufferSink::IsFormatSupported(const Format& f) {
  return (f.type == format_.type && f.sampleRate == format_.sampleRate && f.channels == format_.channels) ? kOk
                                                                                                          : kFail;
}

int BufferSink::GetFormat(Format& out) {
  out.CopyFrom(format_);
  return kOk;
}

int BufferSink::Write(Buffer* buffer) {
  if (buffer == nullptr || buffer->GetFormat() == nullptr || capacity_ <= 0) return kFail;
  const auto* src = static_cast<const int16_t*>(buffer->GetConstData());
  if (src == nullptr) return kFail;
  const int32_t pos = writePos_.load(std::memory_order_relaxed);
  int32_t n = std::min(BufferFrameBytes(buffer) / 2, capacity_ - pos);
  if (n < 1) return kFail;
  std::memcpy(static_cast<int16_t*>(memory_.GetData()) + pos, src, static_cast<size_t>(n) * 2);
  writePos_.store(pos + n, std::memory_order_relaxed);
  if (pos + n < capacity_) return kOk;
  active_ = false;
  ThreadControl* t = buffer->GetThreadControl();
  if (completion_ && t != nullptr) t->ReturnCommand(completion_.get());
  return kOk;
}

void BufferSink::SetCompletion(AutoPtr<Command>& completion) {
  writePos_.store(0, std::memory_order_relaxed);
  std::swap(completion, completion_);
}

BufferSource::~BufferSource() {
  completion_.reset();
  sound_.reset();
}

int BufferSource::IsFormatSupported(const Format& f) {
  if (!sound_) return kFail;
  const Format& s = *sound_->GetFormat();
  return (f.type == s.type && f.sampleRate == s.sampleRate && f.channels == s.channels) ? kOk : kFail;
}

int BufferSource::GetFormat(Format& out) {
  if (!sound_) return kFail;
  out.CopyFrom(*sound_->GetFormat());
  return kOk;
}

void BufferSource::SetSound(AutoPtr<SoundBuffer>& sound, AutoPtr<Command>& completion) {
  std::swap(completion, completion_);
  std::swap(sound, sound_);
  position_ = 0;
  dataBytes_ = 0;
  cycleBytes_ = 0;
  repeat_ = false;
  if (sound_ && sound_->GetData() != nullptr) {
    const Format& f = *sound_->GetFormat();
    dataBytes_ = GetFrameBytes(f);
    const int64_t pauseSamples = static_cast<int64_t>(f.sampleRate) * static_cast<int64_t>(sound_->GetPauseMs()) / 1000;
    const int64_t pauseBytes = pauseSamples * GetSampleFrameBytes(f);
    cycleBytes_ = static_cast<int32_t>(std::min<int64_t>(dataBytes_ + pauseBytes, 0x7FFFFFFF));
    repeat_ = sound_->GetRepeat();
  }
  state_ = sound_ ? Playing : Stopped;
}

void BufferSource::SetPaused(bool paused) {
  const int32_t s = state_.load();
  if (s == Playing || s == Paused) state_ = paused ? Paused : Playing;
}

int BufferSource::Read(Buffer* buffer) {
  if (!sound_ || buffer == nullptr || buffer->GetFormat() == nullptr) return kFail;
  const Format& f = *buffer->GetFormat();
  const Format& s = *sound_->GetFormat();
  if (f.sampleRate != s.sampleRate || f.channels != s.channels || f.type != s.type) return kFail;
  if (state_.load() != Playing) return kFail;
  const int32_t frameBytes = BufferFrameBytes(buffer);
  auto* out = static_cast<uint8_t*>(buffer->GetData());
  if (out == nullptr || frameBytes <= 0 || cycleBytes_ <= 0) return kFail;
  const auto* data = static_cast<const uint8_t*>(sound_->GetConstData());
  int32_t left = frameBytes;
  bool endMark = false;
  for (;;) {
    const int32_t p = position_;
    int32_t k;
    if (p < dataBytes_) {
      k = std::min(dataBytes_ - p, left);
      std::memcpy(out, data + p, static_cast<size_t>(k));
    } else if (p < cycleBytes_) {
      k = std::min(cycleBytes_ - p, left);
      std::memset(out, 0, static_cast<size_t>(k));
    } else {
      position_ = 0;
      if (left == 0) break;
      if (!repeat_) {
        endMark = true;
        break;
      }
      continue;
    }
    left -= k;
    out += k;
    position_ = p + k;
    if (left == 0) break;
    if (!repeat_) {
      endMark = true;
      break;
    }
  }
  if (left == frameBytes) {
    state_ = Stopped;
    ThreadControl* t = buffer->GetThreadControl();
    if (completion_ && t != nullptr) t->ReturnCommand(completion_.get());
    return kFail;
  }
  if (endMark && left > 0) std::memset(out, 0, static_cast<size_t>(left));
  return kOk;
}

}  // namespace qtx::audio
