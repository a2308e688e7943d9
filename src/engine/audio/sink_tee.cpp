// Sink tee and source reflector; see sink_tee.h.
#include "engine/audio/sink_tee.h"

namespace qtx::audio {

// Passes audio frames on to more than one receiver. SinkTee keeps its sinks packed in slots 0 to
// count_ - 1, each owning a reference that AddSink takes over and RemoveSink or the destructor
// releases. Capacity is cut to 4096, and a capacity of 0 still allocates one slot but accepts no
// sink. Format questions go to the first sink alone. SourceReflector pulls a frame from its
// source, then writes the same buffer to its tap.
SinkTee::SinkTee(uint32_t capacity)
    : capacity_(static_cast<int32_t>(capacity > 4096 ? 4096 : capacity)),
      sinks_(new Sink*[static_cast<size_t>(capacity_ > 0 ? capacity_ : 1)]()) {}

SinkTee::~SinkTee() {
  for (int32_t i = 0; i < count_; ++i) sinks_[i]->Release();
}

int SinkTee::QueryInterface(int id, void** out) {
  if (id == kIidSink) return Answer<Sink>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int SinkTee::IsFormatSupported(const Format& f) { return count_ == 0 ? kFail : sinks_[0]->IsFormatSupported(f); }

int SinkTee::GetFormat(Format& out) { return count_ == 0 ? kFail : sinks_[0]->GetFormat(out); }

int SinkTee::Write(Buffer* buffer) {
  if (count_ == 0) return kFail;
  bool any = false;
  // A refusing sink does not stop the loop; the write succeeds if at least one sink took the
  // frame.
  for (int32_t i = 0; i < count_; ++i)
    if (sinks_[i]->Write(buffer) == 0) any = true;
  return any ? kOk : kFail;
}

void SinkTee::AddSink(AutoPtr<Sink>& p) {
  if (!p || count_ >= capacity_) return;
  for (int32_t i = 0; i < count_; ++i)
    if (sinks_[i] == p.get()) return;
  sinks_[count_++] = p.detach();
}

void SinkTee::RemoveSink(AutoPtr<Sink>& p) {
  if (!p) return;
  for (int32_t i = 0; i < count_; ++i) {
    if (sinks_[i] != p.get()) continue;
    Sink* removed = sinks_[i];
    // Closing the gap keeps the order, so if slot 0 is removed, the next sink added after it
    // answers the format questions.
    for (int32_t j = i + 1; j < count_; ++j) sinks_[j - 1] = sinks_[j];
    sinks_[--count_] = nullptr;
    removed->Release();  // the caller's pointer still holds one, so this is never the last
    return;
  }
}

SourceReflector::~SourceReflector() {
  source_.reset();
  sink_.reset();
}

int SourceReflector::QueryInterface(int id, void** out) {
  if (id == kIidConnectionPoint) return Answer<ConnectionPoint>(this, out);
  if (id == kIidSource) return Answer<Source>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int SourceReflector::IsFormatSupported(const Format& f) { return source_ ? source_->IsFormatSupported(f) : kFail; }
int SourceReflector::GetFormat(Format& out) { return source_ ? source_->GetFormat(out) : kFail; }
int SourceReflector::GetMixType(int& out) { return source_ ? source_->GetMixType(out) : kFail; }

int SourceReflector::Read(Buffer* buffer) {
  if (!source_) return kFail;
  const int result = source_->Read(buffer);
  // A failed read returns the source's own code and the tap sees nothing. After a good read the
  // tap's result becomes the result of the read.
  if (result != 0) return result;
  if (sink_) return sink_->Write(buffer);
  return kOk;
}

}  // namespace qtx::audio
