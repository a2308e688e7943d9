// Fan-out and tap nodes: SinkTee hands every written frame to each of a fixed-capacity set
// of sinks; SourceReflector passes a pulled frame on and copies it into a tap sink. Both run
// inside the chain's read or write on the high-priority side and take no lock.
#pragma once

#include <memory>

#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class SinkTee : public virtual Sink, public BaseObject {
 public:
  explicit SinkTee(uint32_t capacity);
  ~SinkTee() override;

  int QueryInterface(int id, void** out) override;
  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Write(Buffer* buffer) override;
  // Takes the caller's reference (p becomes null) unless p is null, held, or the tee is full.
  void AddSink(AutoPtr<Sink>& p);
  // Drops the tee's reference to p when held; p is left as it was.
  void RemoveSink(AutoPtr<Sink>& p);

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  Sink* At(int32_t i) const { return (i >= 0 && i < count_) ? sinks_[i] : nullptr; }

 private:
  int32_t capacity_;
  int32_t count_ = 0;
  std::unique_ptr<Sink*[]> sinks_;  // entries 0..count-1 own one reference each
};

class SourceReflector : public virtual Source, public virtual ConnectionPoint, public BaseObject {
 public:
  SourceReflector() = default;
  ~SourceReflector() override;

  int QueryInterface(int id, void** out) override;
  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int GetMixType(int& out) override;
  int Read(Buffer* buffer) override;
  void SwapSink(AutoPtr<Sink>& sink) override { std::swap(sink, sink_); }
  void SwapSource(AutoPtr<Source>& source) override { std::swap(source, source_); }

 private:
  AutoPtr<Sink> sink_;      // the tap
  AutoPtr<Source> source_;  // upstream
};

}  // namespace qtx::audio
