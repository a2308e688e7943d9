// External endpoint and its re-blocking; see external_endpoint.h.
#include "engine/audio/external_endpoint.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/audio_log.h"
#include "engine/core/appl_event_queue.h"

namespace qtx::audio {

ExternalEndpoint* ExternalEndpoint::Instance() {
  static ExternalEndpoint* instance = [] {
    auto* e = new ExternalEndpoint();
    e->AddRef();  // the process's own reference
    return e;
  }();
  return instance;
}

ExternalEndpoint::ExternalEndpoint() : BaseEndpoint("ExternalEndpoint") {
  inputView_ = AutoPtr<ConstBufferWrapper>(new ConstBufferWrapper(internalFormat_));
  outputView_ = AutoPtr<BufferWrapper>(new BufferWrapper(internalFormat_));
  AUDIO_LOG_DEBUG("ExternalEndpoint " << Addr(this));
}

ExternalEndpoint::~ExternalEndpoint() { AUDIO_LOG_DEBUG("~ExternalEndpoint " << Addr(this)); }

int ExternalEndpoint::SetInternalPeriod(int ms) {
  AUDIO_LOG_DEBUG("SetInternalPeriod " << Addr(this) << " to " << ms);
  std::lock_guard<std::mutex> lock(lock_);
  if (GetState() != Stopped) {
    AUDIO_LOG_ERROR("Invalid state " << StateName(GetState()));
    return kFail;
  }
  if (ms <= 0 || ms > 1000) return kFail;
  period_ = ms;
  return kOk;
}

int ExternalEndpoint::Init(int rate, int samplesPerBlock) {
  AUDIO_LOG_DEBUG("Init " << Addr(this) << " rate= " << rate << " Hz, " << samplesPerBlock << " frame");
  std::lock_guard<std::mutex> lock(lock_);
  if (GetState() != Stopped) {
    AUDIO_LOG_ERROR("Invalid state " << StateName(GetState()));
    return kFail;
  }
  // Values from the application: a rate and block size the FIFOs can hold.
  if (rate <= 0 || rate > 192000 || samplesPerBlock <= 0 || samplesPerBlock > 192000) {
    AUDIO_LOG_ERROR("Init: invalid rate " << rate << " or block size " << samplesPerBlock);
    return kFail;
  }
  const int64_t m = static_cast<int64_t>(rate) * period_;
  if (m % 1000 != 0) {
    AUDIO_LOG_ERROR("Sampling rate " << rate << " Hz does not support sampling period of " << period_ << " ms");
    return kFail;
  }
  const int n = static_cast<int>(m / 1000);
  AUDIO_LOG_DEBUG("Internal frame size= " << n);
  inFifo_.assign(static_cast<size_t>(n + samplesPerBlock), 0);
  outFifo_.assign(static_cast<size_t>(n + samplesPerBlock), 0);
  inFill_ = outFill_ = outRead_ = 0;
  AUDIO_LOG_DEBUG("Additional input processor latency: " << 0 << " samples");
  AUDIO_LOG_DEBUG("Additional output processor latency: " << 0 << " samples");
  externalFormat_.sampleRate = rate;
  externalFormat_.frameSamples = samplesPerBlock;
  internalFormat_.sampleRate = rate;
  internalFormat_.frameSamples = n;
  inputView_->SetFormat(internalFormat_);
  outputView_->SetFormat(internalFormat_);
  inputView_->SetThreadControl(sinkThread_.get());
  outputView_->SetThreadControl(sourceThread_.get());
  haveInput_ = haveOutput_ = true;
  configured_ = true;
  return kOk;
}

int ExternalEndpoint::SetSyncStopCbk(SyncStopCallback callback, void* context) {
  AUDIO_LOG_DEBUG("SyncStopCbk set to " << (callback != nullptr ? 1 : 0) << " @ " << context);
  syncStopContext_ = context;
  syncStop_ = callback;
  return kOk;
}

bool ExternalEndpoint::IsConfigured() { return configured_.load(); }

Format ExternalEndpoint::GetInternalFormat() {
  std::lock_guard<std::mutex> lock(lock_);
  return internalFormat_;
}

StreamInfo ExternalEndpoint::GetInfo() {
  StreamInfo info;
  info.inputName = info.outputName = name_;
  info.direction = DirectionOf(haveInput_, haveOutput_);
  info.type = EndpointType::kExternal;
  return info;
}

int ExternalEndpoint::InternalStart() {
  AUDIO_LOG_DEBUG("InternalStart " << Addr(this));
  if (!configured_) {
    AUDIO_LOG_ERROR("Sampling rate not configured");
    return kFail;
  }
  outputView_->SetThreadControl(sourceThread_.get());
  inputView_->SetThreadControl(sinkThread_.get());
  inFill_ = outFill_ = outRead_ = 0;
  ApplEventQueue::GetInstance().Notify(new CExternalAudioRequested());
  return kOk;
}

int ExternalEndpoint::InternalStop() {
  AUDIO_LOG_DEBUG("InternalStop " << Addr(this));
  Transition(Stopped);
  SyncStopCallback cb = syncStop_.load();
  if (cb != nullptr) {
    void* ctx = syncStopContext_.load();
    AUDIO_LOG_DEBUG("Waiting for SyncStop data= " << ctx);
    cb(ctx);
    AUDIO_LOG_DEBUG("Done " << ctx);
  }
  return kOk;
}

int ExternalEndpoint::Process(const int16_t* input, int16_t* output, int frames, int delayMs) {
  if (GetState() != Running) return kFail;
  if ((input != nullptr && !haveInput_) || (output != nullptr && !haveOutput_)) return kFail;
  if (syncStop_.load() == nullptr) return kOk;
  if (frames == 0) frames = externalFormat_.frameSamples;
  // A block beyond the size given to Init would overrun the FIFOs.
  if (frames < 0 || frames > externalFormat_.frameSamples) return kFail;
  if (input != nullptr && output != nullptr) {
    inputDelay_ = delayMs >= 0 ? delayMs / 2 : -((-delayMs + 1) / 2);
    outputDelay_ = delayMs - inputDelay_;
  } else if (input != nullptr) {
    inputDelay_ = delayMs;
  } else {
    outputDelay_ = delayMs;
  }
  const int n = internalFormat_.frameSamples;
  if (input != nullptr) {
    std::memcpy(inFifo_.data() + inFill_, input, static_cast<size_t>(frames) * 2);
    inFill_ += frames;
    int at = 0;
    while (inFill_ - at >= n) {
      InputFrame(inFifo_.data() + at, n);
      at += n;
    }
    if (at > 0) {
      std::memmove(inFifo_.data(), inFifo_.data() + at, static_cast<size_t>(inFill_ - at) * 2);
      inFill_ -= at;
    }
  }
  if (output != nullptr) {
    int done = 0;
    while (done < frames) {
      if (outRead_ == outFill_) {
        outRead_ = outFill_ = 0;
        OutputFrame(outFifo_.data(), n);
        outFill_ = n;
      }
      const int k = std::min(frames - done, outFill_ - outRead_);
      std::memcpy(output + done, outFifo_.data() + outRead_, static_cast<size_t>(k) * 2);
      outRead_ += k;
      done += k;
    }
  }
  return kOk;
}

void ExternalEndpoint::InputFrame(const int16_t* samples, int count) {
  BaseAudioThread* t = sinkThread_.get();
  if (t != nullptr) {
    t->ProcessHigh();
    t->AddStatistics(static_cast<uint64_t>(count));
  }
  if (sink_ && count >= internalFormat_.frameSamples) {
    inputView_->SetDelay(internalFormat_.sampleRate * inputDelay_ / 1000);
    inputView_->SetConstData(samples);
    sink_->Write(inputView_.get());
  }
}

void ExternalEndpoint::OutputFrame(int16_t* samples, int count) {
  BaseAudioThread* t = sourceThread_.get();
  if (t != nullptr) {
    t->ProcessHigh();
    t->AddStatistics(static_cast<uint64_t>(count));
  }
  if (source_) {
    outputView_->SetDelay(internalFormat_.sampleRate * outputDelay_ / 1000);
    outputView_->SetData(samples);
    if (source_->Read(outputView_.get()) == 0) return;
  }
  std::memset(samples, 0, static_cast<size_t>(count) * 2);
}

}  // namespace qtx::audio
