#include "platform/sound_libraries/sound_libraries.h"

#include <jack/jack.h>
#include <portaudio.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& PortAudio() {
  static LazyLibrary library("PortAudio", {"libportaudio.so.2", "libportaudio.so"});
  return library;
}

// The same libjack PortAudio's JACK host loads: its messages are routed before that host
// starts.
LazyLibrary& Jack() {
  static LazyLibrary library("libjack", {"libjack.so.0", "libjack.so"});
  return library;
}
}  // namespace

bool PortAudioLoaded() { return PortAudio().Loaded(); }

}  // namespace qtx::platform

using qtx::platform::Jack;
using qtx::platform::PortAudio;

extern "C" {

VORLAN_FORWARD(PortAudio, PaError, Pa_Initialize, (void), (), paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_Terminate, (void), (), paInternalError)
VORLAN_FORWARD(PortAudio, const char*, Pa_GetErrorText, (PaError code), (code), "PortAudio cannot be opened")
VORLAN_FORWARD(PortAudio, PaDeviceIndex, Pa_GetDeviceCount, (void), (), paNotInitialized)
VORLAN_FORWARD(PortAudio, PaDeviceIndex, Pa_GetDefaultInputDevice, (void), (), paNoDevice)
VORLAN_FORWARD(PortAudio, PaDeviceIndex, Pa_GetDefaultOutputDevice, (void), (), paNoDevice)
VORLAN_FORWARD(PortAudio, const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device), nullptr)
VORLAN_FORWARD(PortAudio, PaError, Pa_IsFormatSupported,
               (const PaStreamParameters* input, const PaStreamParameters* output, double rate), (input, output, rate),
               paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_OpenStream,
               (PaStream * *stream, const PaStreamParameters* input, const PaStreamParameters* output, double rate,
                unsigned long frames, PaStreamFlags flags, PaStreamCallback* callback, void* user),
               (stream, input, output, rate, frames, flags, callback, user), paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_StartStream, (PaStream * stream), (stream), paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_StopStream, (PaStream * stream), (stream), paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_AbortStream, (PaStream * stream), (stream), paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_CloseStream, (PaStream * stream), (stream), paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_IsStreamActive, (PaStream * stream), (stream), paInternalError)
VORLAN_FORWARD(PortAudio, PaError, Pa_IsStreamStopped, (PaStream * stream), (stream), paInternalError)
VORLAN_FORWARD(PortAudio, const PaStreamInfo*, Pa_GetStreamInfo, (PaStream * stream), (stream), nullptr)
VORLAN_FORWARD_VOID(Jack, jack_set_error_function, (void (*handler)(const char*)), (handler))
VORLAN_FORWARD_VOID(Jack, jack_set_info_function, (void (*handler)(const char*)), (handler))

}  // extern "C"
