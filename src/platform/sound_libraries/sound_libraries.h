// PortAudio and libjack opened on first use: the functions of theirs this program calls are
// defined in sound_libraries.cpp and forwarded to the library, which the first call (the
// engine's PortAudio initialisation, after the server listens) opens; code calls them as
// <portaudio.h> and <jack/jack.h> declare. A library that cannot be opened answers as a
// failed call (paInternalError, paNoDevice, no device information) and the log says why.
// Any thread.
#pragma once

namespace qtx::platform {

// Whether a call opened PortAudio; opens nothing.
bool PortAudioLoaded();

}  // namespace qtx::platform
