// Multirate sink tee; see multirate_sink_tee.h.
#include "engine/audio/multirate_sink_tee.h"

#include "engine/audio/audio_commands.h"
#include "engine/audio/audio_log.h"

namespace qtx::audio {

namespace {
using TeeCommand = ObjCommand1<SinkTee, Sink, true>;

int PostTee(ThreadControl* control, SinkTee* tee, void (SinkTee::*op)(AutoPtr<Sink>&), Sink* sink,
            Command* completion) {
  AutoPtr<Command> cmd(new TeeCommand(tee, op, sink, completion));
  return control->PostCommand(cmd.get());
}
}  // namespace

MultirateSinkTee::MultirateSinkTee(const Format& master, ResamplerFactory* factory)
    : masterFormat_(master), resamplerFactory_(factory), rootTee_(new SinkTee(256)) {
  AUDIO_LOG_DEBUG("MultirateSinkTee " << Addr(this) << ": format= " << masterFormat_);
}

MultirateSinkTee::~MultirateSinkTee() {
  AUDIO_LOG_DEBUG("~MultirateSinkTee " << Addr(this));
  rootTee_.reset();
  sinkTees_.clear();
  subtees_.clear();
}

int MultirateSinkTee::IsFormatSupported(const Format& f) { return f.Matches(masterFormat_) ? kOk : kFail; }

int MultirateSinkTee::GetFormat(Format& out) {
  out.CopyFrom(masterFormat_);
  return kOk;
}

int MultirateSinkTee::Write(Buffer* buffer) { return rootTee_->Write(buffer); }

int MultirateSinkTee::AddSink(ThreadControl* control, Sink* sink) {
  AUDIO_LOG_DEBUG("AddSink " << Addr(this) << ": sink= " << Addr(sink) << " ctl= " << Addr(control));
  if (control == nullptr || sink == nullptr) return kFail;
  if (sinkTees_.count(sink) != 0) {
    AUDIO_LOG_ERROR("AddSink: Sink already added");
    return kFail;
  }
  Format f;
  if (!NegotiateFormat(masterFormat_, sink, 1, &f)) {
    AUDIO_LOG_ERROR("AddSink: Sink format check failed");
    return kFail;
  }
  AUDIO_LOG_DEBUG("AddSink: Sink format: " << f);
  SinkTee* target = nullptr;
  if (f.sampleRate == masterFormat_.sampleRate) {
    if (f.type != masterFormat_.type || f.channels != masterFormat_.channels ||
        f.frameSamples != masterFormat_.frameSamples) {
      AUDIO_LOG_ERROR("AddSink: Incompatible frames, sink= " << f << ", master= " << masterFormat_);
      return kFail;
    }
    AUDIO_LOG_DEBUG("AddSink: Adding sink to the root tee");
    target = rootTee_.get();
  } else if (auto it = subtees_.find(f.sampleRate); it != subtees_.end()) {
    AUDIO_LOG_DEBUG("AddSink: Adding sink to existing " << f.sampleRate << " Hz tee");
    target = it->second->tee.get();
  } else {
    if (!IsSameFrameTime(f, masterFormat_)) {
      AUDIO_LOG_ERROR("AddSink: Incomatible periods, sink= " << f << ", master= " << masterFormat_);
      return kFail;
    }
    AutoPtr<BaseResampler> resampler;
    if (resamplerFactory_ == nullptr ||
        resamplerFactory_->CreateResampler(masterFormat_, f.sampleRate, resampler) != 0 || !resampler) {
      AUDIO_LOG_ERROR("AddSink: Failed to spawn a resampler for " << masterFormat_ << " -> " << f.sampleRate);
      return kFail;
    }
    AutoPtr<SinkTee> tee(new SinkTee(256));
    AutoPtr<FilterAdapter> adapter(new FilterAdapter(resampler.get()));
    AutoPtr<Sink> teeSink;
    if (Query(tee.get(), kIidSink, teeSink) != 0) {
      AUDIO_LOG_ERROR("AddSink: Failed to obtain a Sink interface from the SinkTee");
      return kFail;
    }
    adapter->SwapSink(teeSink);
    AutoPtr<Subtee> sub(new Subtee(f, tee.get(), adapter.get()));
    AUDIO_LOG_DEBUG("AddSink: Adding new tee with resampler for " << f);
    if (PostTee(control, rootTee_.get(), &SinkTee::AddSink, adapter.get(), nullptr) != 0) {
      AUDIO_LOG_ERROR("AddSink: Failed posting control command");
      return kFail;
    }
    subtees_[f.sampleRate] = sub;
    AUDIO_LOG_DEBUG("AddSink: Adding sink to the new tee");
    target = tee.get();
  }
  if (target == nullptr) {
    AUDIO_LOG_ERROR("AddSink: Failed selecting tee");
    return kFail;
  }
  sinkTees_[sink] = target;
  return PostTee(control, target, &SinkTee::AddSink, sink, nullptr);
}

int MultirateSinkTee::RemoveSink(ThreadControl* control, Sink* sink, Command* completion) {
  AUDIO_LOG_DEBUG("RemoveSink " << Addr(this) << ": sink= " << Addr(sink) << " ctl= " << Addr(control));
  auto it = sinkTees_.find(sink);
  if (it == sinkTees_.end()) {
    AUDIO_LOG_ERROR("RemoveSink: Sink not found");
    return kFail;
  }
  if (control == nullptr || PostTee(control, it->second, &SinkTee::RemoveSink, sink, completion) != 0) {
    AUDIO_LOG_ERROR("RemoveSink: Failed posting remove sink command");
    return kFail;
  }
  sinkTees_.erase(it);
  return kOk;
}

}  // namespace qtx::audio
