// The input and output formats an endpoint works with. Filled by the builder while it decides
// on endpoints and copied by every endpoint it is given to; control threads only.
#pragma once

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class EndpointConfig : public BaseObject {
 public:
  EndpointConfig() = default;
  EndpointConfig(int direction, const Format& format) { SetFormat(direction, format); }
  EndpointConfig(const Format& input, const Format& output);
  EndpointConfig(const EndpointConfig& o);
  // A format the source lacks leaves ours unchanged: assignment never clears a format.
  EndpointConfig& operator=(const EndpointConfig& o);
  ~EndpointConfig() override;

  int QueryInterface(int id, void** out) override;
  // 0 input, 1 output; any other direction changes nothing. Stores a private copy.
  int SetFormat(int direction, const Format& format);

  AutoPtr<Format> input;   // null: no input side
  AutoPtr<Format> output;  // null: no output side
};

}  // namespace qtx::audio
