// Multirate source mixer; see multirate_source_mixer.h.
#include "engine/audio/multirate_source_mixer.h"

#include "engine/audio/audio_log.h"
#include "engine/audio/channel_mixers.h"

namespace qtx::audio {

MultirateSourceMixer::SourceWrapper::SourceWrapper(const Format& f, const Format& master, Source* source,
                                                   SourceMixer* mixer)
    : format_(f), source_(source), mixer_(mixer) {
  AUDIO_LOG_DEBUG("SourceWrapper " << Addr(this));
  if (master.channels < f.channels) {
    AUDIO_LOG_DEBUG("SourceWrapper: Downmixing source to mono");
    AutoPtr<BaseFilter> down(new Downmixer(f));
    downmixer_ = AutoPtr<FilterAdapter>(new FilterAdapter(down.get()));
    AutoPtr<Source> s(source);
    downmixer_->SwapSource(s);
  } else if (master.channels > f.channels) {
    AUDIO_LOG_DEBUG("SourceWrapper: Upmixing source to " << master.channels << " channels");
    Format wide(f);
    wide.channels = master.channels;
    AutoPtr<BaseFilter> up(new Upmixer(wide));
    upmixer_ = AutoPtr<FilterAdapter>(new FilterAdapter(up.get()));
    AutoPtr<Source> s(source);
    upmixer_->SwapSource(s);
  }
}

MultirateSourceMixer::SourceWrapper::~SourceWrapper() {
  AUDIO_LOG_DEBUG("~SourceWrapper " << Addr(this));
  mixer_.reset();
  source_.reset();
  upmixer_.reset();
  downmixer_.reset();
}

Source* MultirateSourceMixer::SourceWrapper::MixSource() const {
  if (downmixer_) return downmixer_.get();
  if (upmixer_) return upmixer_.get();
  return source_.get();
}

int MultirateSourceMixer::SourceWrapper::AddToMixer(ThreadControl* control) {
  if (!mixer_) {
    AUDIO_LOG_ERROR("SourceWrapper::AddToMixer " << Addr(this) << ": No mixer!");
    return kFail;
  }
  if (MixSource() == nullptr) {
    AUDIO_LOG_ERROR("SourceWrapper::AddToMixer " << Addr(this) << ": No down/up mixer nor source!");
    return kFail;
  }
  return mixer_->AddSource(control, MixSource());
}

int MultirateSourceMixer::SourceWrapper::RemoveFromMixer(ThreadControl* control, Command* completion) {
  if (!mixer_) {
    AUDIO_LOG_ERROR("SourceWrapper::RemoveFromMixer " << Addr(this) << ": No mixer!");
    return kFail;
  }
  if (MixSource() == nullptr) {
    AUDIO_LOG_ERROR("SourceWrapper::RemoveFromMixer " << Addr(this) << ": No down/up mixer nor source!");
    return kFail;
  }
  return mixer_->RemoveSource(control, MixSource(), completion);
}

MultirateSourceMixer::MultirateSourceMixer(const Format& master, ResamplerFactory* factory)
    : masterFormat_(master), resamplerFactory_(factory), rootMixer_(new SourceMixer(master)) {
  AUDIO_LOG_DEBUG("MultirateSourceMixer " << Addr(this) << ": format= " << masterFormat_);
}

MultirateSourceMixer::~MultirateSourceMixer() {
  AUDIO_LOG_DEBUG("~MultirateSourceMixer " << Addr(this));
  rootMixer_.reset();
  sourceWrappers_.clear();
  submixers_.clear();
}

int MultirateSourceMixer::IsFormatSupported(const Format& f) { return f.Matches(masterFormat_) ? kOk : kFail; }

int MultirateSourceMixer::GetFormat(Format& out) {
  out.CopyFrom(masterFormat_);
  return kOk;
}

int MultirateSourceMixer::GetMixType(int& out) {
  out = mixType_.load(std::memory_order_relaxed);
  return kOk;
}

int MultirateSourceMixer::Read(Buffer* buffer) { return rootMixer_->Read(buffer); }

MultirateSourceMixer::SourceWrapper* MultirateSourceMixer::WrapperOf(Source* s) const {
  auto it = sourceWrappers_.find(s);
  return it == sourceWrappers_.end() ? nullptr : it->second.get();
}

int MultirateSourceMixer::AddSource(ThreadControl* control, Source* source) {
  AUDIO_LOG_DEBUG("AddSource " << Addr(this) << ": source= " << Addr(source));
  if (control == nullptr || source == nullptr) return kFail;
  if (sourceWrappers_.count(source) != 0) {
    AUDIO_LOG_ERROR("AddSource: Source " << Addr(source) << " already added");
    return kFail;
  }
  Format f;
  if (!NegotiateFormat(masterFormat_, source, 25, &f)) {
    AUDIO_LOG_ERROR("AddSource: Format negotiation failed");
    Format was;
    if (source->GetFormat(was) == 0) AUDIO_LOG_DEBUG("AddSource: Source format was: " << was);
    return kFail;
  }
  AUDIO_LOG_DEBUG("AddSource: Negotiated source format: " << f);
  SourceMixer* target = nullptr;
  if (f.sampleRate == masterFormat_.sampleRate) {
    if (f.type != masterFormat_.type || f.frameSamples != masterFormat_.frameSamples) {
      AUDIO_LOG_ERROR("AddSource: Incompatible frame sizes, source= " << f << ", master= " << masterFormat_);
      return kFail;
    }
    AUDIO_LOG_DEBUG("AddSource: Adding source to the root mixer");
    target = rootMixer_.get();
  } else if (auto it = submixers_.find(f.sampleRate); it != submixers_.end()) {
    AUDIO_LOG_DEBUG("AddSource: Adding source to existing " << f.sampleRate << " Hz mixer");
    target = it->second->mixer.get();
  } else {
    if (!IsSameFrameTime(f, masterFormat_)) {
      AUDIO_LOG_ERROR("AddSource: Periods don't match between source= " << f << " and master= " << masterFormat_);
      return kFail;
    }
    Format g(f);
    g.channels = masterFormat_.channels;
    AutoPtr<BaseResampler> resampler;
    if (resamplerFactory_ == nullptr ||
        resamplerFactory_->CreateResampler(g, masterFormat_.sampleRate, resampler) != 0 || !resampler) {
      AUDIO_LOG_ERROR("AddSource: Failed to spawn a resampler for " << f << " -> " << masterFormat_.sampleRate);
      return kFail;
    }
    AutoPtr<FilterAdapter> adapter(new FilterAdapter(resampler.get()));
    AutoPtr<SourceMixer> sub(new SourceMixer(g));
    AutoPtr<Source> subSource;
    if (Query(sub.get(), kIidSource, subSource) != 0) {
      AUDIO_LOG_ERROR("AddSource: Failed to obtain a source interface from the mixer");
      return kFail;
    }
    adapter->SwapSource(subSource);
    submixers_[f.sampleRate] = AutoPtr<Submixer>(new Submixer(g, sub.get(), adapter.get()));
    AUDIO_LOG_DEBUG("AddSource: Adding new mixer with format= " << g);
    rootMixer_->AddSource(control, adapter.get());
    AUDIO_LOG_DEBUG("AddSource: Adding source to new mixer");
    target = sub.get();
  }
  if (target == nullptr) {
    AUDIO_LOG_ERROR("AddSource: Failed to select mixer");
    return kFail;
  }
  AutoPtr<SourceWrapper> wrapper(new SourceWrapper(f, masterFormat_, source, target));
  sourceWrappers_[source] = wrapper;
  return wrapper->AddToMixer(control);
}

int MultirateSourceMixer::RemoveSource(ThreadControl* control, Source* source, Command* completion) {
  AUDIO_LOG_DEBUG("RemoveSource " << Addr(this) << ": source= " << Addr(source));
  auto it = sourceWrappers_.find(source);
  if (it == sourceWrappers_.end()) {
    AUDIO_LOG_ERROR("RemoveSource: Source " << Addr(source) << " not found in map");
    return kFail;
  }
  if (control == nullptr || it->second->RemoveFromMixer(control, completion) != 0) {
    AUDIO_LOG_ERROR("RemoveSource: Failed to remove source");
    return kFail;
  }
  sourceWrappers_.erase(it);
  return kOk;
}

int MultirateSourceMixer::SetMixType(int32_t t) {
  AUDIO_LOG_DEBUG("SetMixType " << Addr(this) << ": mixType= " << StreamMixTypeName(t));
  if (masterFormat_.channels == 1) {
    AUDIO_LOG_DEBUG("SetMixType: MixType -> " << t);
    mixType_ = t;
    return kOk;
  }
  if (t != 0 || masterFormat_.channels < 2) {
    AUDIO_LOG_ERROR("SetMixType: MixType setting not allowed for master format " << masterFormat_);
    return kFail;
  }
  AUDIO_LOG_DEBUG("SetMixType: MixType -> " << 0);
  mixType_ = 0;
  return kOk;
}

}  // namespace qtx::audio
