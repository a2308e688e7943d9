// The sound devices' first use: the engine's sound layer (PortAudio, ALSA, JACK) comes up
// with the first engine entry that needs a device, a device list or a volume, not with the
// start; work that waits for it (the audio options' saved selections by name, the system
// volume read) runs right before that entry. The engine table's callers (EngineTable.h)
// mark those entries. Application thread.
#pragma once

#include <functional>

namespace XWrapperImp {

// The work the first use runs, once; an empty function takes back what was handed in.
void SetSoundDevicesFirstUse(std::function<void()> work);
// Runs the waiting work, if any (taken first, so the engine entries it calls do not run it
// again); the engine table calls it before each entry that uses the sound devices.
void SoundDevicesInUse();
// Whether work is waiting for the first use.
bool SoundDevicesWaiting();

}  // namespace XWrapperImp
