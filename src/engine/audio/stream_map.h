// The record of one media stream registered with a mixer (source, sink, their formats at
// registration, owner) and the per-mixer registry indexing streams by identity, source and
// sink with counts of the rates in use. Control threads, under the owner's lock.
#pragma once

#include <map>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class Stream : public BaseObject {
 public:
  Stream(Source* source, Sink* sink, void* owner);
  Stream(const Stream& o);
  Stream& operator=(const Stream& o);

  void SetSource(Source* source);
  void SetSink(Sink* sink);
  void* GetOwner() const { return owner_; }
  Source* GetSource() const { return source_.get(); }
  Sink* GetSink() const { return sink_.get(); }
  Format* GetSourceFormat() const { return sourceFormat_.get(); }
  Format* GetSinkFormat() const { return sinkFormat_.get(); }
  int GetSourceRate() const;
  int GetSinkRate() const;

 private:
  AutoPtr<Source> source_;
  AutoPtr<Sink> sink_;
  AutoPtr<Format> sourceFormat_;
  AutoPtr<Format> sinkFormat_;
  void* owner_ = nullptr;
};

class StreamMap : public BaseObject {
 public:
  StreamMap() = default;
  StreamMap(StreamMap&& o) noexcept;
  StreamMap& operator=(StreamMap&& o) noexcept;

  int AddStream(Stream* stream);
  int RemoveStream(Stream* stream);
  int FindBySource(Source* source, AutoPtr<Stream>& out) const;
  int FindBySink(Sink* sink, AutoPtr<Stream>& out) const;
  int GetMaxOutputRate() const;
  int GetMaxInputRate() const;
  int GetMaxRate() const;
  int GetStreamCount() const { return static_cast<int>(streams_.size()); }
  size_t SourceIndexSize() const { return sources_.size(); }
  size_t SinkIndexSize() const { return sinks_.size(); }
  // Registered streams in the map's order (by address).
  std::vector<AutoPtr<Stream>> Streams() const;

 private:
  static int Count(std::map<int, int>& rates, int rate, int delta);

  std::map<int, int> outputRates_;
  std::map<int, int> inputRates_;
  std::map<Source*, AutoPtr<Stream>> sources_;
  std::map<Sink*, AutoPtr<Stream>> sinks_;
  std::map<Stream*, AutoPtr<Stream>> streams_;
};

}  // namespace qtx::audio
