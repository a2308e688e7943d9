// The audio object model: interface ids, the abstract faces of graph nodes (thread control,
// wiring point, stream control, graph control, source, sink, buffer, command, stream mixer),
// the query helper and the two small bases BaseSink and BaseSource. Used by every audio
// unit; the per-frame operations run on the high-priority side, the rest on control threads.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "engine/core/object.h"

namespace qtx::audio {

// Every failure of an audio operation is -2.
inline constexpr int kOk = 0;
inline constexpr int kFail = -2;

enum InterfaceId : int {
  kIidObject = 0,
  kIidThreadControl = 1024,
  kIidConnectionPoint = 1025,
  kIidStreamControl = 1026,
  kIidGraphControl = 1027,
  kIidSource = 1028,
  kIidSink = 1029,
  kIidBuffer = 1030,
  kIidFilter = 1031,
  kIidEndpointConfig = 1034,
  kIidPaConfig = 1035,
  kIidStreamMixer = 1036,
};

// Placement of a mono source in a stereo mix.
enum eStreamMixType_tag : int32_t {
  E_STREAM_MIX_NORMAL = 0,
  E_STREAM_MIX_LEFT = 1,
  E_STREAM_MIX_RIGHT = 2,
};
const char* StreamMixTypeName(int type);

class Format;
class Buffer;
class Command;

// Which sides of an endpoint are open; the values are those the host's device-open-error
// event carries.
enum class StreamDirection : int32_t { kNone = -1, kInput = 0, kOutput = 1, kBoth = 2 };
StreamDirection DirectionOf(bool input, bool output);
const char* StreamDirectionName(StreamDirection direction);

// What stands behind an endpoint (the host's event carries the value too).
enum class EndpointType : int32_t { kDevice = 0, kExternal = 1, kVirtual = 2 };
const char* EndpointTypeName(EndpointType type);

struct StreamInfo {
  std::string inputName;
  std::string outputName;
  StreamDirection direction = StreamDirection::kNone;
  EndpointType type = EndpointType::kVirtual;  // a graph counts as virtual
};

class ThreadControl : public virtual Object {
 public:
  virtual int PostCommand(Command* cmd) = 0;
  virtual int ReturnCommand(Command* cmd) = 0;
  virtual int ProcessHigh() = 0;
  virtual int ProcessLow() = 0;
};

class Sink;
class Source;

class ConnectionPoint : public virtual Object {
 public:
  virtual void SwapSink(AutoPtr<Sink>& sink) = 0;
  virtual void SwapSource(AutoPtr<Source>& source) = 0;
};

class StreamControl : public virtual Object {
 public:
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual StreamInfo GetInfo() = 0;
};

class GraphControl : public virtual StreamControl {
 public:
  virtual int RegisterThread(ThreadControl* thread) = 0;
  virtual int RegisterStream(StreamControl* stream) = 0;
  virtual int UnregisterThread(ThreadControl* thread) = 0;
  virtual int UnregisterStream(StreamControl* stream) = 0;
  virtual std::list<StreamControl*> TakeFailedStreams() = 0;
};

class Source : public virtual Object {
 public:
  virtual int IsFormatSupported(const Format& format) = 0;
  virtual int GetFormat(Format& out) = 0;
  virtual int GetMixType(int& out) = 0;
  virtual int Read(Buffer* buffer) = 0;
};

class Sink : public virtual Object {
 public:
  virtual int IsFormatSupported(const Format& format) = 0;
  virtual int GetFormat(Format& out) = 0;
  virtual int Write(Buffer* buffer) = 0;
};

class Buffer : public virtual Object {
 public:
  virtual const Format* GetFormat() = 0;
  virtual void SetFormat(const Format& format) = 0;
  virtual const void* GetConstData() = 0;
  virtual void* GetData() = 0;
  virtual void SetConstData(const void* data) = 0;
  virtual void SetData(void* data) = 0;
  virtual int32_t GetDelay() = 0;
  virtual void SetDelay(int32_t samples) = 0;
  virtual void SetThreadControl(ThreadControl* thread) = 0;
  virtual void SetPlayoutTime(uint64_t ns) = 0;
  virtual uint64_t GetPlayoutTime() = 0;
  virtual void SetCaptureTime(uint64_t ns) = 0;
  virtual uint64_t GetCaptureTime() = 0;
  virtual ThreadControl* GetThreadControl() = 0;
};

class Command : public virtual Object {
 public:
  virtual void Execute() = 0;
  virtual void Cancel() = 0;
  virtual void Final() = 0;
  virtual bool NeedsLock() = 0;
};

class StreamMixer : public virtual Object {
 public:
  virtual int GetFrameSamples(int rate) = 0;
  virtual int Register(Source* source, Sink* sink, void* owner) = 0;
  virtual int Unregister(Source* source, Sink* sink, Command* completion) = 0;
  virtual int GetOutputThreadControl(AutoPtr<ThreadControl>& out) = 0;
  virtual int GetInputThreadControl(AutoPtr<ThreadControl>& out) = 0;
  virtual std::list<StreamControl*> GetStreamControls() = 0;
};

// For nodes that are Sink and Source at once: the two faces ask the same two questions with
// the same signatures, so each face forwards to its own named operation.
class SplitSink : public virtual Sink {
 public:
  int IsFormatSupported(const Format& format) final { return SinkIsFormatSupported(format); }
  int GetFormat(Format& out) final { return SinkGetFormat(out); }

 protected:
  virtual int SinkIsFormatSupported(const Format& format) = 0;
  virtual int SinkGetFormat(Format& out) = 0;
};

class SplitSource : public virtual Source {
 public:
  int IsFormatSupported(const Format& format) final { return SourceIsFormatSupported(format); }
  int GetFormat(Format& out) final { return SourceGetFormat(out); }

 protected:
  virtual int SourceIsFormatSupported(const Format& format) = 0;
  virtual int SourceGetFormat(Format& out) = 0;
};

// Asks `object` for interface `id`, whose face type is T; 0 and one reference in `out`, or
// -2 with `out` untouched.
template <typename T>
int Query(Object* object, int id, AutoPtr<T>& out) {
  if (object == nullptr) return kFail;
  void* face = nullptr;
  if (object->QueryInterface(id, &face) != 0 || face == nullptr) return kFail;
  T* typed = static_cast<T*>(face);
  out.reset(typed);
  typed->Release();  // the query's own reference now lives in `out`
  return kOk;
}

// Stores `face` in *out with one reference: the answer of a class for one of its ids.
template <typename T>
int Answer(T* face, void** out) {
  if (out == nullptr) return kFail;
  face->AddRef();
  *out = face;
  return kOk;
}

class BaseSink : public virtual Sink, public BaseObject {
 public:
  int QueryInterface(int id, void** out) override;
};

class BaseSource : public virtual Source, public BaseObject {
 public:
  int QueryInterface(int id, void** out) override;
  int GetMixType(int& out) override;

 protected:
  int32_t mixType = E_STREAM_MIX_NORMAL;
};

}  // namespace qtx::audio
