// Memory ends of the graph: BufferSink records written frames into one preallocated block
// until it is full; BufferSource plays a SoundBuffer frame by frame with repeat and pause.
// Write/Read run on the high-priority side and hand their completion back with
// ReturnCommand; SwapCommand replaces a playing sound between frames.
#pragma once

#include <atomic>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/audio/sound_buffer.h"

namespace qtx::audio {

void FillChannel(Buffer* buffer, int channel, int16_t value);

class BufferSink : public BaseSink {
 public:
  BufferSink(const Format& format, Command* completion);
  ~BufferSink() override;

  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Write(Buffer* buffer) override;
  void Rewind() { writePos_.store(0, std::memory_order_relaxed); }
  void SetCompletion(AutoPtr<Command>& completion);
  // Hands the completion out and keeps what was recorded (for a stop once no frame arrives).
  void TakeCompletion(AutoPtr<Command>& out) { std::swap(out, completion_); }
  const Format& GetRecordingFormat() const { return format_; }
  int32_t GetWritePosition() const { return writePos_.load(std::memory_order_relaxed); }
  int32_t GetCapacity() const { return capacity_; }
  const int16_t* GetSampleData() { return static_cast<const int16_t*>(memory_.GetConstData()); }
  void SetActive(bool active) { active_.store(active); }
  bool IsActive() const { return active_.load(); }

 private:
  Format format_;
  AutoBuffer memory_;  // the recording memory, zeroed so unrecorded parts are silence
  std::atomic<int32_t> writePos_{0};
  int32_t capacity_;
  AutoPtr<Command> completion_;
  std::atomic<bool> active_{false};
};

class BufferSource : public BaseSource {
 public:
  class SwapCommand : public virtual Command, public BaseObject {
   public:
    SwapCommand(BufferSource* source, SoundBuffer* sound, Command* completion)
        : source_(source), sound_(sound), completion_(completion) {}
    ~SwapCommand() override {
      completion_.reset();
      sound_.reset();
      source_.reset();
    }
    void Execute() override { source_->SetSound(sound_, completion_); }
    void Cancel() override {}
    void Final() override {}
    bool NeedsLock() override { return false; }

   private:
    AutoPtr<BufferSource> source_;
    AutoPtr<SoundBuffer> sound_;
    AutoPtr<Command> completion_;
  };

  enum State : int32_t { Stopped = 0, Playing = 1, Paused = 2 };

  BufferSource() = default;
  ~BufferSource() override;

  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Read(Buffer* buffer) override;
  void SetSound(AutoPtr<SoundBuffer>& sound, AutoPtr<Command>& completion);
  void SetPaused(bool paused);
  int32_t GetState() const { return state_.load(); }

 private:
  std::atomic<int32_t> state_{Stopped};
  AutoPtr<SoundBuffer> sound_;
  int32_t position_ = 0;
  int32_t dataBytes_ = 0;
  int32_t cycleBytes_ = 0;
  bool repeat_ = false;
  AutoPtr<Command> completion_;
};

}  // namespace qtx::audio
