// Multirate source mixer: sources of any rate and channel count mixed into one master
// format; one submix and resampler per rate, channel adapters per source. Add/Remove run on
// the control side and post the mix changes to the audio thread that reads the mixer.
#pragma once

#include <atomic>
#include <map>

#include "engine/audio/base_filter.h"
#include "engine/audio/resampler.h"
#include "engine/audio/source_mixer.h"

namespace qtx::audio {

class MultirateSourceMixer : public BaseSource {
 public:
  class Submixer : public BaseObject {
   public:
    Submixer(const Format& f, SourceMixer* m, FilterAdapter* a) : format(f), mixer(m), adapter(a) {}
    ~Submixer() override {
      adapter.reset();
      mixer.reset();
    }
    Format format;
    AutoPtr<SourceMixer> mixer;
    AutoPtr<FilterAdapter> adapter;
  };

  class SourceWrapper : public BaseObject {
   public:
    SourceWrapper(const Format& f, const Format& master, Source* source, SourceMixer* mixer);
    ~SourceWrapper() override;
    int AddToMixer(ThreadControl* control);
    int RemoveFromMixer(ThreadControl* control, Command* completion);
    Source* MixSource() const;
    bool Downmixes() const { return static_cast<bool>(downmixer_); }
    bool Upmixes() const { return static_cast<bool>(upmixer_); }

   private:
    Format format_;
    AutoPtr<FilterAdapter> downmixer_;
    AutoPtr<FilterAdapter> upmixer_;
    AutoPtr<Source> source_;
    AutoPtr<SourceMixer> mixer_;
  };

  MultirateSourceMixer(const Format& master, ResamplerFactory* factory);
  ~MultirateSourceMixer() override;

  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int GetMixType(int& out) override;
  int Read(Buffer* buffer) override;
  int AddSource(ThreadControl* control, Source* source);
  int RemoveSource(ThreadControl* control, Source* source, Command* completion);
  int SetMixType(int32_t type);
  size_t SubmixerCount() const { return submixers_.size(); }
  SourceWrapper* WrapperOf(Source* s) const;
  SourceMixer* RootMixer() const { return rootMixer_.get(); }

 private:
  Format masterFormat_;
  ResamplerFactory* resamplerFactory_;  // process-wide, static lifetime
  std::map<int32_t, AutoPtr<Submixer>> submixers_;
  std::map<Source*, AutoPtr<SourceWrapper>> sourceWrappers_;
  AutoPtr<SourceMixer> rootMixer_;
  std::atomic<int32_t> mixType_{E_STREAM_MIX_NORMAL};
};

}  // namespace qtx::audio
