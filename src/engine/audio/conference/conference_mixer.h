// The conference mixer: once per tick of the conference clock it reads one frame from every
// participant and writes each one the mix of all the others (mix-minus), in one format.
// Each participant is a StreamWrapper, which adapts its source and sink to that format and
// carries its muted and deaf flags. Process, AddStream and RemoveStream run on the clock
// thread only (the list changes arrive as audio-thread commands); WrapStream runs on the
// registering thread; the flags are written under the driver's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/base_filter.h"
#include "engine/audio/resampler.h"

namespace qtx::audio {

class ConferenceMixer : public BaseObject {
 public:
  class StreamWrapper : public BaseObject {
   public:
    StreamWrapper(const Format& mixerFormat, const Format& sourceFormat, const Format& sinkFormat, Source* source,
                  Sink* sink, void* owner, ResamplerFactory* factory);
    ~StreamWrapper() override;

    void SetMuted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
    void SetDeaf(bool deaf) { deaf_.store(deaf, std::memory_order_relaxed); }
    bool IsMuted() const { return muted_.load(std::memory_order_relaxed); }
    bool IsDeaf() const { return deaf_.load(std::memory_order_relaxed); }
    void* GetOwner() const { return owner_; }
    // What the mixer reads and writes: the adapters' ends, or the stream's own source and
    // sink; empty when the chain could not be built.
    Source* GetEffectiveSource() const { return effectiveSource_.get(); }
    Sink* GetEffectiveSink() const { return effectiveSink_.get(); }
    bool HasSourceResampler() const { return static_cast<bool>(sourceResampler_); }
    bool HasSourceChannelConverter() const { return static_cast<bool>(sourceChannels_); }
    bool HasSinkResampler() const { return static_cast<bool>(sinkResampler_); }
    bool HasSinkChannelConverter() const { return static_cast<bool>(sinkChannels_); }
    // The source chain's order: true when the channel converter reads from the resampler.
    bool SourceResampledFirst() const;

   private:
    friend class ConferenceMixer;
    void BuildSourceChain(Format source, ResamplerFactory* factory);
    void BuildSinkChain(const Format& sink, ResamplerFactory* factory);

    Format format_;
    AutoPtr<Source> source_;
    AutoPtr<FilterAdapter> sourceChannels_;
    AutoPtr<FilterAdapter> sourceResampler_;
    AutoPtr<Source> effectiveSource_;
    AutoBuffer frame_;
    int32_t readResult_ = kFail;
    std::atomic<bool> muted_{false};
    AutoPtr<Sink> sink_;
    AutoPtr<FilterAdapter> sinkChannels_;
    AutoPtr<FilterAdapter> sinkResampler_;
    AutoPtr<Sink> effectiveSink_;
    std::atomic<bool> deaf_{false};
    StreamWrapper* next_ = nullptr;
    uint32_t length_;
    std::unique_ptr<int64_t[]> ownNumerators_;
    std::unique_ptr<int64_t[]> ownDenominators_;
    void* owner_;
  };

  class RemoveStreamCommand;

  explicit ConferenceMixer(const Format& format);
  ~ConferenceMixer() override;

  // 0 and a new, unlisted wrapper; -2 when a format cannot be agreed (nothing is created).
  int WrapStream(Source* source, Sink* sink, void* owner, ResamplerFactory* factory, AutoPtr<StreamWrapper>& out);
  // The command forms (ObjCommand1): AddStream lists the wrapper once; RemoveStream unlinks
  // it and hands the list's reference back in `wrapper`, or leaves it empty when unlisted.
  void AddStream(AutoPtr<StreamWrapper>& wrapper);
  void RemoveStream(StreamWrapper* wrapper, AutoPtr<StreamWrapper>& removed);
  // One frame for every participant.
  void Process(ThreadControl* thread);

  const Format& GetFormat() const { return format_; }
  int32_t GetCount() const { return count_; }

 private:
  void Deliver(StreamWrapper* w, Buffer* frame) {
    if (Sink* sink = w->effectiveSink_.get()) sink->Write(frame);
  }

  Format format_;
  StreamWrapper* first_ = nullptr;
  StreamWrapper* last_ = nullptr;
  int32_t count_ = 0;
  AutoBuffer silence_;
  AutoBuffer mixMinus_;
  AutoBuffer fullMix_;
  uint32_t length_;
  std::unique_ptr<int64_t[]> numerators_;
  std::unique_ptr<int64_t[]> denominators_;
};

// Takes one wrapper out of the mixer on the clock thread; the completion (when given) runs
// on the low-priority side once the wrapper is out, so its stream may let go of its source
// and sink. A post the audio thread refuses hands the completion back to the poster
// (TakeRefusedCompletion) instead of cancelling it.
class ConferenceMixer::RemoveStreamCommand : public virtual Command, public BaseObject {
 public:
  RemoveStreamCommand(ConferenceMixer* mixer, ConferenceMixer::StreamWrapper* wrapper, bool flag, Command* completion);
  ~RemoveStreamCommand() override;
  void Execute() override;
  void Cancel() override;
  void Final() override;
  bool NeedsLock() override { return flag_; }
  // Set by the poster around PostCommand: a Cancel in that window is the refusal.
  void SetPosting(bool posting) { posting_.store(posting, std::memory_order_relaxed); }
  AutoPtr<Command> TakeRefusedCompletion() { return std::move(refused_); }

 private:
  AutoPtr<ConferenceMixer> mixer_;
  AutoPtr<ConferenceMixer::StreamWrapper> wrapper_;
  AutoPtr<ConferenceMixer::StreamWrapper> removed_;
  bool flag_;
  AutoPtr<Command> completion_;
  // Atomic: a command still queued when its thread goes is cancelled on whichever thread
  // drops the thread's last reference.
  std::atomic<bool> posting_{false};
  AutoPtr<Command> refused_;
};

}  // namespace qtx::audio
