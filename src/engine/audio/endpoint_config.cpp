// Endpoint configuration copies; see endpoint_config.h.
#include "engine/audio/endpoint_config.h"

namespace qtx::audio {

namespace {
AutoPtr<Format> CopyOf(const Format& f) { return AutoPtr<Format>(new Format(f)); }
}  // namespace

EndpointConfig::EndpointConfig(const Format& in, const Format& out) : input(CopyOf(in)), output(CopyOf(out)) {}

EndpointConfig::EndpointConfig(const EndpointConfig& o) : BaseObject() {
  if (o.input) input = CopyOf(*o.input);
  if (o.output) output = CopyOf(*o.output);
}

EndpointConfig& EndpointConfig::operator=(const EndpointConfig& o) {
  if (this == &o) return *this;
  if (o.input) input = CopyOf(*o.input);
  if (o.output) output = CopyOf(*o.output);
  return *this;
}

EndpointConfig::~EndpointConfig() {
  output.reset();
  input.reset();
}

int EndpointConfig::QueryInterface(int id, void** out) {
  if (id == kIidEndpointConfig) return Answer<EndpointConfig>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int EndpointConfig::SetFormat(int direction, const Format& format) {
  if (direction == 0) input = CopyOf(format);
  if (direction == 1) output = CopyOf(format);
  return kOk;
}

}  // namespace qtx::audio
