// Tells the application which endpoints of a chain failed to open (an AudioDeviceOpenError
// event). Used by the audio manager after a failed registration; control threads.
#pragma once

#include <list>

#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

// Takes over the references of the list (as a graph hands them out) and posts the event.
void PostDeviceOpenError(std::list<StreamControl*> failed);

}  // namespace qtx::audio
