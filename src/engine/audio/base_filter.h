// Format filters (resamplers, converters, channel mixers) and the adapter that places one in
// a chain as Sink, Source and ConnectionPoint, carrying each frame's delay across the rate
// change. Process/Write/Read run on the high-priority side and never allocate.
#pragma once

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class Filter : public virtual Object {
 public:
  virtual const Format& GetInputFormat() = 0;
  virtual const Format& GetOutputFormat() = 0;
  virtual int32_t GetDelay() = 0;
  virtual int GetMixType(int& out) = 0;
  virtual int Process(Buffer* in, Buffer* out) = 0;
};

class BaseFilter : public virtual Filter, public BaseObject {
 public:
  BaseFilter(const Format& input, const Format& output, int32_t delay, int32_t mixType);
  int QueryInterface(int id, void** out) override;
  const Format& GetInputFormat() override { return inputFormat; }
  const Format& GetOutputFormat() override { return outputFormat; }
  int32_t GetDelay() override { return delay; }
  int GetMixType(int& out) override;

 protected:
  Format inputFormat;
  Format outputFormat;
  int32_t delay;    // samples at the output rate
  int32_t mixType;  // -1: none
};

class FilterAdapter : public virtual SplitSink, public virtual SplitSource, public virtual ConnectionPoint,
                      public BaseObject {
 public:
  explicit FilterAdapter(BaseFilter* filter);
  ~FilterAdapter() override;

  int QueryInterface(int id, void** out) override;
  int Write(Buffer* buffer) override;
  int GetMixType(int& out) override;
  int Read(Buffer* buffer) override;
  void SwapSink(AutoPtr<Sink>& sink) override { std::swap(sink, sink_); }
  void SwapSource(AutoPtr<Source>& source) override { std::swap(source, source_); }

  int32_t OutRateUnits() const { return outRateUnits_; }
  int32_t InRateUnits() const { return inRateUnits_; }
  BaseFilter* GetFilter() const { return filter_.get(); }

 protected:
  int SinkIsFormatSupported(const Format& format) override;
  int SinkGetFormat(Format& out) override;
  int SourceIsFormatSupported(const Format& format) override;
  int SourceGetFormat(Format& out) override;

 private:
  AutoPtr<BaseFilter> filter_;
  AutoPtr<Sink> sink_;
  AutoPtr<Source> source_;
  AutoBuffer inputBuffer_;   // one frame of the filter's input format (pull side)
  AutoBuffer outputBuffer_;  // one frame of the filter's output format (push side)
  int32_t outRateUnits_ = 1;
  int32_t inRateUnits_ = 1;
};

}  // namespace qtx::audio
