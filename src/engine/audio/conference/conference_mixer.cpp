// Conference mixer, its stream wrappers and the remove command (conference_mixer.h).
#include "engine/audio/conference/conference_mixer.h"

#include <cstdlib>

#include "engine/audio/audio_log.h"
#include "engine/audio/channel_mixers.h"

namespace qtx::audio {

namespace {
// Rate as it is, mono or stereo as the peer likes: the wrapper converts the rest.
constexpr int kWrapNegotiation = kNegotiateSameTime | kNegotiateMonoStereo;

Format WithChannelsOf(Format f, int32_t channels) {
  f.channels = channels;
  return f;
}

// Converts frames of f to `channels` channels: a down-mixer over f, or an up-mixer to f with
// the new count. f takes the new count.
AutoPtr<BaseFilter> ChannelConverter(Format& f, int32_t channels) {
  AutoPtr<BaseFilter> converter;
  if (f.channels > channels) {
    converter = AutoPtr<BaseFilter>(new Downmixer(f));
  } else {
    converter = AutoPtr<BaseFilter>(new Upmixer(WithChannelsOf(f, channels)));
  }
  f = WithChannelsOf(f, channels);
  return converter;
}
}  // namespace

ConferenceMixer::StreamWrapper::StreamWrapper(const Format& mixerFormat, const Format& sourceFormat,
                                              const Format& sinkFormat, Source* source, Sink* sink, void* owner,
                                              ResamplerFactory* factory)
    : format_(mixerFormat), source_(source), frame_(mixerFormat), sink_(sink),
      length_(static_cast<uint32_t>(mixerFormat.channels * mixerFormat.frameSamples)),
      ownNumerators_(new int64_t[length_]()), ownDenominators_(new int64_t[length_]()), owner_(owner) {
  if (source_) BuildSourceChain(sourceFormat, factory);
  if (sink_) BuildSinkChain(sinkFormat, factory);
}

ConferenceMixer::StreamWrapper::~StreamWrapper() = default;

bool ConferenceMixer::StreamWrapper::SourceResampledFirst() const {
  if (!sourceChannels_ || !sourceResampler_) return false;
  AutoPtr<Source> upstream;
  sourceChannels_->SwapSource(upstream);
  const bool first = upstream.get() == static_cast<Source*>(sourceResampler_.get());
  sourceChannels_->SwapSource(upstream);
  return first;
}

void ConferenceMixer::StreamWrapper::BuildSourceChain(Format s, ResamplerFactory* factory) {
  effectiveSource_ = source_;
  const Format& m = format_;
  // Resampling while the stream has the smaller channel count costs the least.
  auto resample = [&]() -> bool {
    AutoPtr<BaseResampler> r;
    if (factory == nullptr || factory->CreateResampler(s, m.sampleRate, r) != kOk) {
      effectiveSource_.reset();
      return false;
    }
    s = r->GetOutputFormat();
    AutoPtr<FilterAdapter> adapter(new FilterAdapter(r.get()));
    AutoPtr<Source> upstream = effectiveSource_;
    adapter->SwapSource(upstream);
    sourceResampler_ = adapter;
    effectiveSource_ = AutoPtr<Source>(adapter.get());
    return true;
  };
  if (s.channels <= m.channels && s.sampleRate != m.sampleRate && !resample()) return;
  if (s.channels != m.channels) {
    AutoPtr<BaseFilter> converter = ChannelConverter(s, m.channels);
    AutoPtr<FilterAdapter> adapter(new FilterAdapter(converter.get()));
    AutoPtr<Source> upstream = effectiveSource_;
    adapter->SwapSource(upstream);
    sourceChannels_ = adapter;
    effectiveSource_ = AutoPtr<Source>(adapter.get());
  }
  if (s.sampleRate != m.sampleRate) resample();
}

void ConferenceMixer::StreamWrapper::BuildSinkChain(const Format& k, ResamplerFactory* factory) {
  Format f = format_;
  AutoPtr<FilterAdapter> first;
  AutoPtr<FilterAdapter> last;
  auto append = [&](BaseFilter* filter) -> AutoPtr<FilterAdapter> {
    AutoPtr<FilterAdapter> adapter(new FilterAdapter(filter));
    if (last) {
      AutoPtr<Sink> next(adapter.get());
      last->SwapSink(next);
    } else {
      first = adapter;
    }
    last = adapter;
    return adapter;
  };
  auto resample = [&]() -> bool {
    AutoPtr<BaseResampler> r;
    if (factory == nullptr || factory->CreateResampler(f, k.sampleRate, r) != kOk) return false;
    f = r->GetOutputFormat();
    sinkResampler_ = append(r.get());
    return true;
  };
  if (f.channels <= k.channels && f.sampleRate != k.sampleRate && !resample()) return;
  if (f.channels != k.channels) {
    AutoPtr<BaseFilter> converter = ChannelConverter(f, k.channels);
    sinkChannels_ = append(converter.get());
  }
  if (f.sampleRate != k.sampleRate && !resample()) return;
  if (!last) {
    effectiveSink_ = sink_;
    return;
  }
  AutoPtr<Sink> target = sink_;
  last->SwapSink(target);
  effectiveSink_ = AutoPtr<Sink>(first.get());
}

ConferenceMixer::ConferenceMixer(const Format& format)
    : format_(format), silence_(format), mixMinus_(format), fullMix_(format),
      length_(static_cast<uint32_t>(format.channels * format.frameSamples)),
      numerators_(new int64_t[length_]()), denominators_(new int64_t[length_]()) {
  FillChannels(&silence_, 0);
}

ConferenceMixer::~ConferenceMixer() {
  for (StreamWrapper* w = first_; w != nullptr;) {
    StreamWrapper* next = w->next_;
    w->next_ = nullptr;
    w->Release();
    w = next;
  }
}

int ConferenceMixer::WrapStream(Source* source, Sink* sink, void* owner, ResamplerFactory* factory,
                                AutoPtr<StreamWrapper>& out) {
  Format sourceFormat = format_;
  Format sinkFormat = format_;
  if (source != nullptr && !NegotiateFormat(format_, source, kWrapNegotiation, &sourceFormat)) return kFail;
  if (sink != nullptr && !NegotiateFormat(format_, sink, kWrapNegotiation, &sinkFormat)) return kFail;
  out = AutoPtr<StreamWrapper>(new StreamWrapper(format_, sourceFormat, sinkFormat, source, sink, owner, factory));
  return kOk;
}

void ConferenceMixer::AddStream(AutoPtr<StreamWrapper>& wrapper) {
  StreamWrapper* w = wrapper.get();
  if (w == nullptr) return;
  for (StreamWrapper* it = first_; it != nullptr; it = it->next_) {
    if (it == w) return;
  }
  w->AddRef();
  w->next_ = nullptr;
  if (last_ != nullptr) {
    last_->next_ = w;
  } else {
    first_ = w;
  }
  last_ = w;
  ++count_;
}

void ConferenceMixer::RemoveStream(StreamWrapper* wrapper, AutoPtr<StreamWrapper>& removed) {
  StreamWrapper* prev = nullptr;
  for (StreamWrapper* it = first_; it != nullptr; prev = it, it = it->next_) {
    if (it != wrapper) continue;
    if (prev != nullptr) {
      prev->next_ = it->next_;
    } else {
      first_ = it->next_;
    }
    if (last_ == it) last_ = prev;
    it->next_ = nullptr;
    --count_;
    removed = AutoPtr<StreamWrapper>(it);
    it->Release();  // the list's reference now lives in `removed`
    return;
  }
}

void ConferenceMixer::Process(ThreadControl* thread) {
  if (count_ < 1) return;
  silence_.SetThreadControl(thread);
  int talkers = 0;
  StreamWrapper* talker1 = nullptr;
  StreamWrapper* talker2 = nullptr;
  for (StreamWrapper* w = first_; w != nullptr; w = w->next_) {
    if (!w->effectiveSource_) {
      w->readResult_ = kFail;
      continue;
    }
    w->frame_.SetThreadControl(thread);
    w->readResult_ = w->effectiveSource_->Read(&w->frame_);
    // A muted participant's source keeps running; its frame just counts for nobody.
    if (w->IsMuted()) w->readResult_ = kFail;
    if (w->readResult_ != 0) continue;
    ++talkers;
    if (talker1 == nullptr) {
      talker1 = w;
    } else if (talker2 == nullptr) {
      talker2 = w;
    }
  }
  if (talkers == 2 && count_ == 2) {
    Deliver(talker1, talker1->IsDeaf() ? static_cast<Buffer*>(&silence_) : &talker2->frame_);
    Deliver(talker2, talker2->IsDeaf() ? static_cast<Buffer*>(&silence_) : &talker1->frame_);
    return;
  }
  if (talkers == 1) {
    for (StreamWrapper* w = first_; w != nullptr; w = w->next_) {
      Deliver(w, (w == talker1 || w->IsDeaf()) ? static_cast<Buffer*>(&silence_) : &talker1->frame_);
    }
    return;
  }
  const uint32_t n = length_;
  for (uint32_t i = 0; i < n; ++i) {
    numerators_[i] = 0;
    denominators_[i] = 1;
  }
  for (StreamWrapper* w = first_; w != nullptr; w = w->next_) {
    if (w->readResult_ != 0) continue;
    const int16_t* x = static_cast<const int16_t*>(w->frame_.GetConstData());
    for (uint32_t i = 0; i < w->length_ && i < n; ++i) {
      const int64_t v = x[i];
      const int64_t a = v < 0 ? -v : v;
      w->ownNumerators_[i] = v * a;
      w->ownDenominators_[i] = a;
      numerators_[i] += v * a;
      denominators_[i] += a;
    }
  }
  mixMinus_.SetThreadControl(thread);
  fullMix_.SetThreadControl(thread);
  bool fullMixReady = false;
  int16_t* minus = static_cast<int16_t*>(mixMinus_.GetData());
  int16_t* full = static_cast<int16_t*>(fullMix_.GetData());
  for (StreamWrapper* w = first_; w != nullptr; w = w->next_) {
    if (!w->effectiveSink_) continue;
    if (w->IsDeaf()) {
      Deliver(w, &silence_);
    } else if (w->readResult_ == 0) {
      for (uint32_t i = 0; i < n; ++i) {
        minus[i] = static_cast<int16_t>((numerators_[i] - w->ownNumerators_[i]) /
                                        (denominators_[i] - w->ownDenominators_[i]));
      }
      Deliver(w, &mixMinus_);
    } else {
      if (!fullMixReady) {
        for (uint32_t i = 0; i < n; ++i) full[i] = static_cast<int16_t>(numerators_[i] / denominators_[i]);
        fullMixReady = true;
      }
      Deliver(w, &fullMix_);
    }
  }
}

ConferenceMixer::RemoveStreamCommand::RemoveStreamCommand(ConferenceMixer* mixer, StreamWrapper* wrapper, bool flag,
                                                          Command* completion)
    : mixer_(mixer), wrapper_(wrapper), flag_(flag), completion_(completion) {}

ConferenceMixer::RemoveStreamCommand::~RemoveStreamCommand() {
  completion_.reset();
  removed_.reset();
  wrapper_.reset();
  mixer_.reset();
}

void ConferenceMixer::RemoveStreamCommand::Execute() {
  // The wrapper's last reference goes with the command, away from the clock thread.
  if (mixer_) mixer_->RemoveStream(wrapper_.get(), removed_);
}

void ConferenceMixer::RemoveStreamCommand::Cancel() {
  if (!completion_) return;
  if (posting_.load(std::memory_order_relaxed)) {
    // Refused by the audio thread: the poster runs the completion once its lock is released,
    // so a stream waiting for it never hangs.
    refused_ = std::move(completion_);
    return;
  }
  completion_->Cancel();
  completion_->Final();
  completion_.reset();
}

void ConferenceMixer::RemoveStreamCommand::Final() {
  if (!completion_) return;
  completion_->Execute();
  completion_->Final();
}

}  // namespace qtx::audio
