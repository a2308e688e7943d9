// Call-recording mixer; see async_mixer.h.
#include "engine/audio/async_mixer.h"

#include <algorithm>

#include "engine/audio/audio_log.h"
#include "engine/audio/channel_mixers.h"

namespace qtx::audio {

// Turns the queued frames of a call's two sides into recording frames. Each side's wrapper reads
// its queue, passes the frame through an optional downmixer and then an optional resampler, and
// gets the result back in its own Write, which calls the mixer method chosen for the recording
// mode. Those methods forward the frame to the writer or fill a shared mix buffer that MixCycles
// writes once per cycle. Process and the swaps share one mutex, so the handlers run with it held
// and must not lock it again.
AsyncMixer::SinkWrapper::SinkWrapper(AsyncSink* sink, const Format& sideFormat, ResamplerFactory* factory,
                                     AsyncMixer* mixer, FrameHandler handler)
    : sinkFormat_(sideFormat), resamplerFactory_(factory), mixer_(mixer), handler_(handler) {
  readBuffer_ = AutoPtr<AutoBuffer>(new AutoBuffer(readFormat_));
  SwapAsyncSink(sink);
}

AsyncMixer::SinkWrapper::~SinkWrapper() {
  readBuffer_.reset();
  resampler_.reset();
  downmixer_.reset();
  asyncSink_.reset();
}

int AsyncMixer::SinkWrapper::IsFormatSupported(const Format& f) { return f.Matches(sinkFormat_) ? kOk : kFail; }

int AsyncMixer::SinkWrapper::GetFormat(Format& out) {
  out.CopyFrom(sinkFormat_);
  return kOk;
}

int AsyncMixer::SinkWrapper::Write(Buffer* buffer) {
  (mixer_->*handler_)(buffer);
  return kOk;
}

int AsyncMixer::SinkWrapper::SwapAsyncSink(AsyncSink* sink) {
  AUDIO_LOG_DEBUG("SwapAsyncSink " << Addr(this) << ": sink= " << Addr(sink));
  if (sink == nullptr) {
    AUDIO_LOG_DEBUG("SwapAsyncSink: Cleaning up");
    asyncSink_.reset();
    downmixer_.reset();
    resampler_.reset();
    return kOk;
  }
  Format n;
  if (!NegotiateFormat(sinkFormat_, static_cast<Sink*>(sink), 1, &n)) {
    AUDIO_LOG_ERROR("SwapAsyncSink: Sink negotiation failed");
    return kFail;
  }
  AUDIO_LOG_DEBUG("SwapAsyncSink: Negotiated sink format= " << n);
  AutoPtr<FilterAdapter> resampler;
  AutoPtr<FilterAdapter> downmixer;
  if (n.sampleRate != sinkFormat_.sampleRate) {
    AUDIO_LOG_DEBUG("SwapAsyncSink: Resampler needed");
    Format r;
    if (BaseResampler::ResampleFormat(sinkFormat_, n.sampleRate, r) != 0) {
      AUDIO_LOG_ERROR("SwapAsyncSink: Resample check failed between target= " << sinkFormat_ << " and sink= "
                                                                               << n.sampleRate << " Hz");
      return kFail;
    }
    AUDIO_LOG_DEBUG("SwapAsyncSink: Resample format (ignore channel count): " << r);
    // The resampler turns one frame into one frame, so the side's format carried to the queue's
    // rate must have the queue's frame length. With 160 samples at 8000 Hz on the side (20 ms), a
    // 48000 Hz queue has to deliver 960.
    if (r.type != n.type || r.sampleRate != n.sampleRate || r.frameSamples != n.frameSamples) {
      AUDIO_LOG_ERROR("SwapAsyncSink: Suggested resampled format does not match sink format");
      return kFail;
    }
    AutoPtr<BaseResampler> rs;
    if (resamplerFactory_ == nullptr || resamplerFactory_->CreateResampler(r, sinkFormat_.sampleRate, rs) != 0) {
      AUDIO_LOG_ERROR("SwapAsyncSink: Failed to spawn resampler");
      return kFail;
    }
    resampler = AutoPtr<FilterAdapter>(new FilterAdapter(rs.get()));
  }
  // The downmixer comes first because the resampler was created for the side's channel count,
  // which is one in the four recording modes.
  if (n.channels >= 2) {
    AUDIO_LOG_DEBUG("SwapAsyncSink: Downmixer needed");
    AutoPtr<BaseFilter> d(new Downmixer(n));
    downmixer = AutoPtr<FilterAdapter>(new FilterAdapter(d.get()));
    if (resampler) {
      AUDIO_LOG_DEBUG("SwapAsyncSink: Downmixer -> Resampler");
      AutoPtr<Sink> next(resampler.get());
      downmixer->SwapSink(next);
    } else {
      AUDIO_LOG_DEBUG("SwapAsyncSink: Downmixer -> this");
      AutoPtr<Sink> next(this);
      downmixer->SwapSink(next);
    }
  }
  if (resampler) {
    AUDIO_LOG_DEBUG("SwapAsyncSink: Resampler -> this");
    AutoPtr<Sink> next(this);
    resampler->SwapSink(next);
  }
  // Members change only from here on, so a failed negotiation or resampler leaves the previous
  // queue and converters working.
  asyncSink_ = AutoPtr<AsyncSink>(sink);
  downmixer_ = downmixer;
  resampler_ = resampler;
  readFormat_ = n;
  readBuffer_ = AutoPtr<AutoBuffer>(new AutoBuffer(n));
  // AutoBuffer does not clear its memory, so the new frame is silenced by hand.
  FillChannels(readBuffer_.get(), 0);
  return kOk;
}

int64_t AsyncMixer::SinkWrapper::QueuedFrames() {
  if (!asyncSink_ || readFormat_.frameSamples <= 0) return 0;
  int64_t available = 0;
  asyncSink_->GetAvailable(available);
  // Samples compared with samples: one whole frame queued is enough.
  return available / readFormat_.frameSamples;
}

// Moves one frame. Only the first stage is written to; it passes the frame on, and the last stage
// ends in this wrapper's Write, so the handler has run before Pull returns.
int AsyncMixer::SinkWrapper::Pull() {
  if (!asyncSink_ || QueuedFrames() < 1) return kFail;
  if (asyncSink_->Read(readBuffer_.get()) != 0) return kFail;
  if (downmixer_) {
    static_cast<Sink*>(downmixer_.get())->Write(readBuffer_.get());
  } else if (resampler_) {
    static_cast<Sink*>(resampler_.get())->Write(readBuffer_.get());
  } else {
    Write(readBuffer_.get());
  }
  return kOk;
}

AsyncMixer::AsyncMixer(const Format& recording, int32_t mode, ResamplerFactory* factory, int32_t processMs)
    : mixFormat_(recording), sinkFormat_(recording), mode_(mode), resamplerFactory_(factory), processMs_(processMs) {
  AUDIO_LOG_DEBUG("AsyncMixer " << Addr(this) << ": initial fmt= " << recording << " mode= " << mode
                                << " process= " << processMs << " ms");
  if (mode >= E_RECORDING_MIXED && mode <= E_RECORDING_REMOTE) {
    mixFormat_.channels = sinkFormat_.channels = 1;
    AUDIO_LOG_DEBUG("AsyncMixer: Mono output");
  } else if (mode == E_RECORDING_STEREO) {
    // Each side stays mono and fills one channel of the two-channel mix frame.
    mixFormat_.channels = 2;
    sinkFormat_.channels = 1;
    AUDIO_LOG_DEBUG("AsyncMixer: Stereo output, mix format= " << mixFormat_);
  }
  if (mode == E_RECORDING_MIXED && mixFormat_.frameSamples > 0 && mixFormat_.frameSamples <= 192000)
    accumulators_.assign(static_cast<size_t>(mixFormat_.frameSamples), {0, 1});
  if (mode == E_RECORDING_MIXED || mode == E_RECORDING_STEREO)
    mixBuffer_ = AutoPtr<AutoBuffer>(new AutoBuffer(mixFormat_));
  // A side that is not recorded keeps this handler: its frames are still pulled and then
  // discarded, so its queue does not fill up.
  FrameHandler local = &AsyncMixer::IgnoreFrame;
  FrameHandler remote = &AsyncMixer::IgnoreFrame;
  switch (mode) {
    case E_RECORDING_MIXED:
      beforeCycle_ = &AsyncMixer::ResetAccumulators;
      local = remote = &AsyncMixer::Accumulate;
      afterCycle_ = &AsyncMixer::FinishMix;
      break;
    case E_RECORDING_LOCAL: local = &AsyncMixer::ForwardToWriter; break;
    case E_RECORDING_REMOTE: remote = &AsyncMixer::ForwardToWriter; break;
    case E_RECORDING_STEREO:
      beforeCycle_ = &AsyncMixer::ClearMixBuffer;
      local = &AsyncMixer::CopyToLeft;
      remote = &AsyncMixer::CopyToRight;
      break;
    default: break;
  }
  localSide_ = AutoPtr<SinkWrapper>(new SinkWrapper(nullptr, sinkFormat_, factory, this, local));
  remoteSide_ = AutoPtr<SinkWrapper>(new SinkWrapper(nullptr, sinkFormat_, factory, this, remote));
}

AsyncMixer::~AsyncMixer() {
  AUDIO_LOG_DEBUG("~AsyncMixer " << Addr(this));
  // The thread must be joined before the sides go, since Process uses them. The failure returned
  // when no thread was started does not matter here.
  ActiveStop();
  // The converters hold references to their side wrapper: break them first.
  localSide_->SwapAsyncSink(nullptr);
  remoteSide_->SwapAsyncSink(nullptr);
  mixBuffer_.reset();
  remoteSide_.reset();
  localSide_.reset();
  writer_.reset();
}

// Unlike SwapWriterSink, this leaves the caller's pointer as it was and does not hand back the old
// queue. A null pointer disconnects the side.
void AsyncMixer::SwapLocalSink(AutoPtr<AsyncSink>& sink) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_DEBUG("SwapLocalSink " << Addr(this) << ": sink= " << Addr(sink.get()));
  localSide_->SwapAsyncSink(sink.get());
}

void AsyncMixer::SwapRemoteSink(AutoPtr<AsyncSink>& sink) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_DEBUG("SwapRemoteSink " << Addr(this) << ": sink= " << Addr(sink.get()));
  remoteSide_->SwapAsyncSink(sink.get());
}

void AsyncMixer::SwapWriterSink(AutoPtr<Sink>& sink) {
  std::lock_guard<std::mutex> lock(lock_);
  AUDIO_LOG_DEBUG("SwapWriterSink " << Addr(this) << ": sink= " << Addr(sink.get()));
  // The caller receives the former writer and so decides when it is released.
  std::swap(sink, writer_);
}

int AsyncMixer::Process() {
  std::lock_guard<std::mutex> lock(lock_);
  switch (mode_) {
    case E_RECORDING_LOCAL:
    case E_RECORDING_REMOTE:
      // At most five frames per side and call, which bounds the time the lock is held while still
      // catching up on a backlog.
      for (int i = 0; i < 5 && localSide_->Pull() == 0; ++i) {
      }
      for (int i = 0; i < 5 && remoteSide_->Pull() == 0; ++i) {
      }
      break;
    case E_RECORDING_MIXED:
    case E_RECORDING_STEREO: MixCycles(); break;
    default: break;
  }
  return kOk;
}

void AsyncMixer::MixCycles() {
  for (int cycle = 0; cycle < 5; ++cycle) {
    const int64_t local = localSide_->QueuedFrames();
    const int64_t remote = remoteSide_->QueuedFrames();
    // These flags stay set. Before a side's first frame the other is recorded alone from one
    // queued frame; afterwards it has to be three frames ahead. With the remote side seen and now
    // empty, two local frames wait and the third starts a cycle.
    if (local >= 1) localSeen_ = true;
    if (remote >= 1) remoteSeen_ = true;
    const bool both = local >= 1 && remote >= 1;
    // A side that has gone quiet (held, muted at the source, lost) must not stop the other
    // from being recorded: once the other is this far ahead it is recorded alone.
    const bool localAlone = local >= 1 && (!remoteSeen_ || local >= kMaxSideLagFrames);
    const bool remoteAlone = remote >= 1 && (!localSeen_ || remote >= kMaxSideLagFrames);
    if (!both && !localAlone && !remoteAlone) return;
    (this->*beforeCycle_)();
    // A side without a frame fails its Pull and adds nothing, which leaves it silent in this cycle
    // because the mix was reset just before.
    localSide_->Pull();
    remoteSide_->Pull();
    (this->*afterCycle_)();
    // The same buffer is refilled in the next cycle, so a writer that wants to keep the samples
    // has to copy them during Write.
    if (writer_ && mixBuffer_) writer_->Write(mixBuffer_.get());
  }
}

// The divisor starts at 1, so samples that are silent on both sides give 0 / 1 instead of a
// division by zero.
void AsyncMixer::ResetAccumulators() { std::fill(accumulators_.begin(), accumulators_.end(), std::make_pair(0, 1)); }

// Sums for an average weighted by loudness, so the louder side dominates and the mix cannot clip.
// Samples 1000 and 3000 give 10000000 / 4001 = 2499, where a plain average gives 2000.
void AsyncMixer::Accumulate(Buffer* frame) {
  const Format* f = frame->GetFormat();
  const auto* s = static_cast<const int16_t*>(frame->GetConstData());
  if (f == nullptr || s == nullptr || f->channels <= 0) return;
  const size_t n = std::min(static_cast<size_t>(std::max(f->frameSamples, 0)), accumulators_.size());
  for (size_t i = 0; i < n; ++i) {
    // Widened before negation, because -32768 has no positive counterpart in 16 bits.
    const int64_t v = s[i * static_cast<size_t>(f->channels)];
    const int64_t m = v < 0 ? -v : v;
    accumulators_[i].first += v * m;
    accumulators_[i].second += m;
  }
}

// The quotient's magnitude cannot exceed the loudest input sample, so the narrowing to 16 bits
// loses nothing.
void AsyncMixer::FinishMix() {
  if (!mixBuffer_) return;
  auto* out = static_cast<int16_t*>(mixBuffer_->GetData());
  if (out == nullptr) return;
  const int ch = mixFormat_.channels;
  for (size_t i = 0; i < accumulators_.size(); ++i)
    out[i * static_cast<size_t>(ch)] = static_cast<int16_t>(accumulators_[i].first / accumulators_[i].second);
}

void AsyncMixer::ClearMixBuffer() { FillChannels(mixBuffer_.get(), 0); }

void AsyncMixer::CopyToLeft(Buffer* frame) { CopyChannel(frame, 0, mixBuffer_.get(), 0); }

void AsyncMixer::CopyToRight(Buffer* frame) { CopyChannel(frame, 0, mixBuffer_.get(), 1); }

void AsyncMixer::ForwardToWriter(Buffer* frame) {
  if (writer_ && frame != nullptr) writer_->Write(frame);
}

int AsyncMixer::ActiveStart() {
  AUDIO_LOG_DEBUG("ActiveStart " << Addr(this));
  std::lock_guard<std::mutex> lock(lock_);
  if (running_) return kFail;
  running_ = run("AsyncMixer");
  return running_ ? kOk : kFail;
}

// Of two concurrent callers only one finds running_ set, so the thread is joined once.
int AsyncMixer::ActiveStop() {
  AUDIO_LOG_DEBUG("ActiveStop " << Addr(this));
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!running_) return kFail;
    running_ = false;
  }
  // Outside the lock on purpose: the thread may be waiting for it in Process, and joining while
  // holding it would deadlock.
  shutdown();
  join();
  return kOk;
}

void AsyncMixer::thread() {
  AUDIO_LOG_DEBUG(">> thread " << Addr(this));
  while (!waitForShutdown(static_cast<uint64_t>(processMs_ > 0 ? processMs_ : 10))) Process();
  AUDIO_LOG_DEBUG("<< thread " << Addr(this));
}

}  // namespace qtx::audio
