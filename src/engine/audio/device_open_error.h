// Tells the application which endpoints of a chain failed to open (an AudioDeviceOpenError
// event). Used by the audio manager after a failed registration; control threads.
#pragma once

#include <list>

#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

// Reads each stream's information at once and posts the event. The list holds no references:
// a graph's failed streams and a stream mixer's endpoints stay with their owner, so none is
// released here.
void PostDeviceOpenError(std::list<StreamControl*> failed);

}  // namespace qtx::audio
