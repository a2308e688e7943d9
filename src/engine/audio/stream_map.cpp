// Stream records and the stream registry; see stream_map.h.
#include "engine/audio/stream_map.h"

#include <vector>

#include "engine/audio/audio_log.h"

namespace qtx::audio {

namespace {
template <typename T>
AutoPtr<Format> AskFormat(T* object) {
  if (object == nullptr) return {};
  Format f;
  if (object->GetFormat(f) != 0) return {};
  return AutoPtr<Format>(new Format(f));
}
}  // namespace

Stream::Stream(Source* source, Sink* sink, void* owner) : owner_(owner) {
  SetSource(source);
  SetSink(sink);
}

Stream::Stream(const Stream& o) : BaseObject(), owner_(o.owner_) {
  SetSource(o.source_.get());
  SetSink(o.sink_.get());
}

Stream& Stream::operator=(const Stream& o) {
  if (this == &o) return *this;
  owner_ = o.owner_;
  SetSource(o.source_.get());
  SetSink(o.sink_.get());
  return *this;
}

void Stream::SetSource(Source* source) {
  source_ = AutoPtr<Source>(source);
  sourceFormat_ = AskFormat(source);
}

void Stream::SetSink(Sink* sink) {
  sink_ = AutoPtr<Sink>(sink);
  sinkFormat_ = AskFormat(sink);
}

int Stream::GetSourceRate() const {
  if (!sourceFormat_) return 0;
  return sourceFormat_->nativeRate > 0 ? sourceFormat_->nativeRate : sourceFormat_->sampleRate;
}

int Stream::GetSinkRate() const { return sinkFormat_ ? sinkFormat_->sampleRate : 0; }

StreamMap::StreamMap(StreamMap&& o) noexcept
    : BaseObject(),
      outputRates_(std::move(o.outputRates_)),
      inputRates_(std::move(o.inputRates_)),
      sources_(std::move(o.sources_)),
      sinks_(std::move(o.sinks_)),
      streams_(std::move(o.streams_)) {
  o.outputRates_.clear();
  o.inputRates_.clear();
  o.sources_.clear();
  o.sinks_.clear();
  o.streams_.clear();
  AUDIO_LOG_DEBUG("StreamMap move constructor. Map size: " << streams_.size() << ", source and sink map sizes ("
                                                           << sources_.size() << ", " << sinks_.size() << ")");
}

StreamMap& StreamMap::operator=(StreamMap&& o) noexcept {
  if (this == &o) return *this;
  outputRates_ = std::exchange(o.outputRates_, {});
  inputRates_ = std::exchange(o.inputRates_, {});
  sources_ = std::exchange(o.sources_, {});
  sinks_ = std::exchange(o.sinks_, {});
  streams_ = std::exchange(o.streams_, {});
  AUDIO_LOG_DEBUG("StreamMap move assignment. Map size: " << streams_.size() << ", source and sink map sizes ("
                                                          << sources_.size() << ", " << sinks_.size() << ")");
  return *this;
}

int StreamMap::Count(std::map<int, int>& rates, int rate, int delta) {
  auto it = rates.find(rate);
  if (it != rates.end()) {
    it->second += delta;
    if (it->second <= 0) rates.erase(it);
  } else if (delta > 0) {
    rates[rate] = delta;
  }
  return rates.empty() ? 0 : rates.rbegin()->first;
}

int StreamMap::AddStream(Stream* s) {
  if (s == nullptr || streams_.count(s) != 0) return kFail;
  if (s->GetSource() != nullptr && sources_.count(s->GetSource()) != 0) return kFail;
  if (s->GetSink() != nullptr && sinks_.count(s->GetSink()) != 0) return kFail;
  streams_.emplace(s, AutoPtr<Stream>(s));
  if (s->GetSource() != nullptr) {
    sources_.emplace(s->GetSource(), AutoPtr<Stream>(s));
    if (s->GetSourceFormat() != nullptr && s->GetSourceRate() > 0) Count(outputRates_, s->GetSourceRate(), 1);
  }
  if (s->GetSink() != nullptr) {
    sinks_.emplace(s->GetSink(), AutoPtr<Stream>(s));
    if (s->GetSinkFormat() != nullptr && s->GetSinkRate() > 0) Count(inputRates_, s->GetSinkRate(), 1);
  }
  return kOk;
}

int StreamMap::RemoveStream(Stream* s) {
  if (s == nullptr || streams_.count(s) == 0) return kFail;
  if (s->GetSource() != nullptr && sources_.count(s->GetSource()) == 0) return kFail;
  if (s->GetSink() != nullptr && sinks_.count(s->GetSink()) == 0) return kFail;
  AutoPtr<Stream> keep(s);  // the indices may hold the last references
  if (s->GetSource() != nullptr) {
    sources_.erase(s->GetSource());
    Count(outputRates_, s->GetSourceRate(), -1);
  }
  if (s->GetSink() != nullptr) {
    sinks_.erase(s->GetSink());
    Count(inputRates_, s->GetSinkRate(), -1);
  }
  streams_.erase(s);
  return kOk;
}

int StreamMap::FindBySource(Source* source, AutoPtr<Stream>& out) const {
  auto it = sources_.find(source);
  if (source == nullptr || it == sources_.end()) return kFail;
  out = it->second;
  return kOk;
}

int StreamMap::FindBySink(Sink* sink, AutoPtr<Stream>& out) const {
  auto it = sinks_.find(sink);
  if (sink == nullptr || it == sinks_.end()) return kFail;
  out = it->second;
  return kOk;
}

int StreamMap::GetMaxOutputRate() const { return outputRates_.empty() ? 0 : outputRates_.rbegin()->first; }
int StreamMap::GetMaxInputRate() const { return inputRates_.empty() ? 0 : inputRates_.rbegin()->first; }
int StreamMap::GetMaxRate() const {
  const int a = GetMaxOutputRate();
  const int b = GetMaxInputRate();
  return a > b ? a : b;
}

std::vector<AutoPtr<Stream>> StreamMap::Streams() const {
  std::vector<AutoPtr<Stream>> out;
  out.reserve(streams_.size());
  for (const auto& [p, s] : streams_) out.push_back(s);
  return out;
}

}  // namespace qtx::audio
