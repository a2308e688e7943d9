// Frame buffers: the timing attributes every frame carries (BaseBuffer), a buffer owning its
// memory (AutoBuffer) and writable and read-only views of memory owned elsewhere. A buffer
// is used by one thread at a time, the one that moves its frame.
#pragma once

#include <cstdint>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class BaseBuffer : public virtual Buffer, public BaseObject {
 public:
  int QueryInterface(int id, void** out) override;
  int32_t GetDelay() override { return delay_; }
  void SetDelay(int32_t samples) override { delay_ = samples; }
  void SetThreadControl(ThreadControl* thread) override { threadControl_ = thread; }
  void SetPlayoutTime(uint64_t ns) override { playoutTime_ = ns; }
  uint64_t GetPlayoutTime() override { return playoutTime_; }
  void SetCaptureTime(uint64_t ns) override { captureTime_ = ns; }
  uint64_t GetCaptureTime() override { return captureTime_; }
  ThreadControl* GetThreadControl() override { return threadControl_; }

 private:
  uint64_t playoutTime_ = 0;
  uint64_t captureTime_ = 0;
  int32_t delay_ = 0;
  ThreadControl* threadControl_ = nullptr;  // not owned
};

class AutoBuffer : public BaseBuffer {
 public:
  // Allocates one frame of `format`; an unusable format gets no memory (GetData null).
  explicit AutoBuffer(const Format& format);
  ~AutoBuffer() override;
  const Format* GetFormat() override { return &format_; }
  void SetFormat(const Format& format) override { format_.CopyFrom(format); }
  const void* GetConstData() override { return data_; }
  void* GetData() override { return data_; }
  // Takes ownership of an array made with new uint8_t[] (or null).
  void SetConstData(const void* data) override;
  void SetData(void* data) override;
  // Bytes of memory the buffer owns.
  int Capacity() const { return capacity_; }
  // Replaces the memory with `bytes` zeroed bytes and the format with `format`.
  void Reallocate(const Format& format, int bytes);

 protected:
  Format format_;
  uint8_t* data_ = nullptr;
  int capacity_ = 0;
};

class BufferWrapper : public BaseBuffer {
 public:
  explicit BufferWrapper(const Format& format) { format_.CopyFrom(format); }
  const Format* GetFormat() override { return &format_; }
  void SetFormat(const Format& format) override { format_.CopyFrom(format); }
  const void* GetConstData() override { return data_; }
  void* GetData() override { return data_; }
  void SetConstData(const void* data) override { data_ = const_cast<void*>(data); }
  void SetData(void* data) override { data_ = data; }

 private:
  void* data_ = nullptr;  // not owned
  Format format_;
};

class ConstBufferWrapper : public BaseBuffer {
 public:
  explicit ConstBufferWrapper(const Format& format) { format_.CopyFrom(format); }
  const Format* GetFormat() override { return &format_; }
  void SetFormat(const Format& format) override { format_.CopyFrom(format); }
  const void* GetConstData() override { return data_; }
  void* GetData() override { return nullptr; }
  void SetConstData(const void* data) override { data_ = data; }
  void SetData(void* data) override { data_ = data; }

 private:
  const void* data_ = nullptr;  // not owned
  Format format_;
};

// Frame bytes of a buffer's current format, 0 when it has none or it is unusable.
int BufferFrameBytes(Buffer* buffer);

}  // namespace qtx::audio
