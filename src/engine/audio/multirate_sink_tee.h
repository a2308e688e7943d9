// Multirate sink tee: every captured frame (master format) reaches sinks of any rate; one
// resampler and fan-out per rate, shared by its sinks. Add/Remove run on the control side
// and post the fan-out changes to the audio thread that writes the tee.
#pragma once

#include <map>

#include "engine/audio/base_filter.h"
#include "engine/audio/resampler.h"
#include "engine/audio/sink_tee.h"

namespace qtx::audio {

class MultirateSinkTee : public BaseSink {
 public:
  class Subtee : public BaseObject {
   public:
    Subtee(const Format& f, SinkTee* tee, FilterAdapter* adapter) : format(f), tee(tee), adapter(adapter) {}
    ~Subtee() override {
      adapter.reset();
      tee.reset();
    }
    Format format;
    AutoPtr<SinkTee> tee;
    AutoPtr<FilterAdapter> adapter;
  };

  MultirateSinkTee(const Format& master, ResamplerFactory* factory);
  ~MultirateSinkTee() override;

  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Write(Buffer* buffer) override;
  int AddSink(ThreadControl* control, Sink* sink);
  int RemoveSink(ThreadControl* control, Sink* sink, Command* completion);
  size_t SubteeCount() const { return subtees_.size(); }
  SinkTee* RootTee() const { return rootTee_.get(); }

 private:
  Format masterFormat_;
  ResamplerFactory* resamplerFactory_;  // process-wide, static lifetime
  std::map<int32_t, AutoPtr<Subtee>> subtees_;
  std::map<Sink*, SinkTee*> sinkTees_;  // which fan-out each added sink went to
  AutoPtr<SinkTee> rootTee_;
};

}  // namespace qtx::audio
