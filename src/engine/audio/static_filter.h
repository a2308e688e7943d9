// Format-preserving graph nodes: the static filter base (Sink, Source and ConnectionPoint at
// once, pulled or pushed) and the Q10 gain filter. Read/Write/Process run on the
// high-priority side; SetGain comes from control threads as single relaxed stores.
#pragma once

#include <atomic>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class StaticFilterBase : public virtual ConnectionPoint, public virtual SplitSink, public virtual SplitSource,
                         public BaseObject {
 public:
  StaticFilterBase() = default;
  ~StaticFilterBase() override;

  int QueryInterface(int id, void** out) override;
  int GetMixType(int& out) override;
  int Read(Buffer* buffer) override;
  int Write(Buffer* buffer) override;
  void SwapSink(AutoPtr<Sink>& sink) override { std::swap(sink, sink_); }
  void SwapSource(AutoPtr<Source>& source) override { std::swap(source, source_); }

  // Converts `in` in place or into `scratch` and points `out` at the result; 0 on success.
  virtual int Process(Buffer* in, Buffer* scratch, Buffer*& out) = 0;

 protected:
  int SinkIsFormatSupported(const Format& format) override;
  int SinkGetFormat(Format& out) override;
  int SourceIsFormatSupported(const Format& format) override;
  int SourceGetFormat(Format& out) override;
  // Gives `scratch` memory for one frame of `like` when it has none or a different size.
  static void PrepareScratch(Buffer* scratch, Buffer* like);

  AutoPtr<Sink> sink_;
  AutoPtr<Source> source_;
  AutoPtr<AutoBuffer> writeBuffer_;  // push-direction scratch frame, made by the first Write
};

class SimpleGainFilter : public StaticFilterBase {
 public:
  explicit SimpleGainFilter(int32_t percent) { SetGain(percent); }
  void SetGain(int32_t percent);
  void SetGainDb(double db);
  int32_t GetGainPercent() const { return gainPercent_.load(std::memory_order_relaxed); }
  int32_t GetGainFactor() const { return gainFactor_.load(std::memory_order_relaxed); }
  int Process(Buffer* in, Buffer* scratch, Buffer*& out) override;

 private:
  std::atomic<int32_t> gainPercent_{100};
  std::atomic<int32_t> gainFactor_{1024};  // Q10
};

}  // namespace qtx::audio
