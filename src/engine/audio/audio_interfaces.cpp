// Queries of the two small bases and the names of the stream mix types, directions and
// endpoint types; see audio_interfaces.h.
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

const char* StreamMixTypeName(int type) {
  switch (type) {
    case E_STREAM_MIX_NORMAL: return "E_STREAM_MIX_NORMAL";
    case E_STREAM_MIX_LEFT: return "E_STREAM_MIX_LEFT";
    case E_STREAM_MIX_RIGHT: return "E_STREAM_MIX_RIGHT";
    default: return "";
  }
}

StreamDirection DirectionOf(bool input, bool output) {
  if (input && output) return StreamDirection::kBoth;
  if (input) return StreamDirection::kInput;
  return output ? StreamDirection::kOutput : StreamDirection::kNone;
}

const char* StreamDirectionName(StreamDirection direction) {
  switch (direction) {
    case StreamDirection::kNone: return "none";
    case StreamDirection::kInput: return "input";
    case StreamDirection::kOutput: return "output";
    case StreamDirection::kBoth: return "both";
  }
  return "";
}

const char* EndpointTypeName(EndpointType type) {
  switch (type) {
    case EndpointType::kDevice: return "device";
    case EndpointType::kExternal: return "external";
    case EndpointType::kVirtual: return "virtual";
  }
  return "";
}

int BaseSink::QueryInterface(int id, void** out) {
  if (id == kIidSink) return Answer<Sink>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int BaseSource::QueryInterface(int id, void** out) {
  if (id == kIidSource) return Answer<Source>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int BaseSource::GetMixType(int& out) {
  out = mixType;
  return kOk;
}

}  // namespace qtx::audio
