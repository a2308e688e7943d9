// Call-recording mixer: takes the local and remote side frames of a call from their queues,
// converts each to mono at the recording rate and writes them mixed, one side only, or as
// stereo (local left, remote right) to the recording writer. Driven by the media stream's
// thread through Process (or its own thread between ActiveStart and ActiveStop).
#pragma once

#include <mutex>
#include <vector>

#include "engine/audio/async_sink.h"
#include "engine/audio/audio_buffer.h"
#include "engine/audio/base_filter.h"
#include "engine/audio/resampler.h"
#include "sip/base/ThreadIf.h"

namespace qtx::audio {

enum eCallRecording_tag : int32_t {
  E_RECORDING_MIXED = 0,
  E_RECORDING_LOCAL = 1,
  E_RECORDING_REMOTE = 2,
  E_RECORDING_STEREO = 3,
};

class AsyncMixer : public BaseObject, private sip::ThreadIf {
 public:
  // Frames one side may run ahead while the other delivers nothing (silent or held)
  // before it is recorded alone; keeps the recording moving and the queues short.
  static constexpr int kMaxSideLagFrames = 3;

  using Handler = void (AsyncMixer::*)();
  using FrameHandler = void (AsyncMixer::*)(Buffer*);

  class SinkWrapper : public BaseSink {
   public:
    SinkWrapper(AsyncSink* sink, const Format& sideFormat, ResamplerFactory* factory, AsyncMixer* mixer,
                FrameHandler handler);
    ~SinkWrapper() override;
    int IsFormatSupported(const Format& format) override;
    int GetFormat(Format& out) override;
    int Write(Buffer* buffer) override;
    int SwapAsyncSink(AsyncSink* sink);
    int Pull();
    // Queued whole frames of the side, 0 without a queue.
    int64_t QueuedFrames();
    bool Ready() { return QueuedFrames() >= 1; }

   private:
    Format readFormat_;
    Format sinkFormat_;
    AutoPtr<AsyncSink> asyncSink_;
    AutoPtr<FilterAdapter> downmixer_;
    AutoPtr<FilterAdapter> resampler_;
    AutoPtr<AutoBuffer> readBuffer_;
    ResamplerFactory* resamplerFactory_;
    AsyncMixer* mixer_;  // not owned: the mixer owns the wrapper
    FrameHandler handler_;
  };

  AsyncMixer(const Format& recording, int32_t mode, ResamplerFactory* factory, int32_t processMs);
  ~AsyncMixer() override;

  void SwapLocalSink(AutoPtr<AsyncSink>& sink);
  void SwapRemoteSink(AutoPtr<AsyncSink>& sink);
  void SwapWriterSink(AutoPtr<Sink>& sink);
  int Process();
  int ActiveStart();
  int ActiveStop();
  const Format& GetMixFormat() const { return mixFormat_; }

 protected:
  void thread() override;

 private:
  void MixCycles();
  void Ignore() {}
  void IgnoreFrame(Buffer*) {}
  void ResetAccumulators();
  void Accumulate(Buffer* frame);
  void FinishMix();
  void ClearMixBuffer();
  void CopyToLeft(Buffer* frame);
  void CopyToRight(Buffer* frame);
  void ForwardToWriter(Buffer* frame);

  Format mixFormat_;
  Format sinkFormat_;
  int32_t mode_;
  ResamplerFactory* resamplerFactory_;
  std::mutex lock_;
  int32_t processMs_;
  AutoPtr<Sink> writer_;
  AutoPtr<SinkWrapper> localSide_;
  AutoPtr<SinkWrapper> remoteSide_;
  std::vector<std::pair<int64_t, int64_t>> accumulators_;  // (sum v|v|, 1 + sum |v|)
  AutoPtr<AutoBuffer> mixBuffer_;
  bool remoteSeen_ = false;
  bool localSeen_ = false;
  bool running_ = false;  // own thread started
  Handler beforeCycle_ = &AsyncMixer::Ignore;
  Handler afterCycle_ = &AsyncMixer::Ignore;
};

}  // namespace qtx::audio
