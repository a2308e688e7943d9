// The audio entries: thin forwarders to the audio manager, the device manager, the external
// endpoint and the latency test. Apart from the latency test they need no initialised engine:
// the audio manager exists from its first use. Out pointers the host must give are checked here.
#include "engine/audio/audio_entries.h"

#include <portaudio.h>

#include <cmath>
#include <new>

#include "engine/audio/audio_log.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/external_endpoint.h"
#include "engine/audio/latency_test.h"
#include "engine/audio/pa_manager.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "utils/base/timer_queue.h"

using qtx::audio::Manager;
using qtx::audio::PaManager;

namespace {
// Both tone generators: 16-bit samples at 8000 Hz, phase from 0 on every call.
void FillDualTone(uint16_t f1, uint16_t f2, int16_t* samples, uint16_t count) {
  constexpr double kTwoPi = 6.28318530718;
  for (uint32_t n = 0; n < count; ++n) {
    const double v = (std::sin(kTwoPi * f1 * n / 8000.0) + std::sin(kTwoPi * f2 * n / 8000.0)) * 16383.5;
    samples[n] = static_cast<int16_t>(v);
  }
}

qtx_result R(int64_t internal) { return static_cast<qtx_result>(qtx::ToApiResult(internal)); }
Manager& M() { return Manager::GetInstance(); }
}  // namespace

extern "C" {

qtx_result qtxMainInputMute(qtx_id, int mute) { return R(M().MainInputMute(mute != 0)); }
qtx_result qtxMainOutputMute(qtx_id, int mute) { return R(M().MainOutputMute(mute != 0)); }
qtx_result qtxSetInputDevice(int device) { return R(M().SetInput(device)); }
qtx_result qtxSetOutputDevice(int device) { return R(M().SetOutput(device)); }
qtx_result qtxSetRingDevice(int device) { return R(M().SetRing(device)); }
qtx_result qtxGetInputDevice() { return PaManager::GetInstance().GetCurrentInputDevice(); }
qtx_result qtxGetOutputDevice() { return PaManager::GetInstance().GetOutputDevice(); }
qtx_result qtxGetRingDevice() { return PaManager::GetInstance().GetRingDevice(); }

qtx_result qtxAddSound(const int16_t* samples, int byteLength, int bytesPerSample, int sampleRate, int repeat,
                       unsigned pauseMs) {
  uint64_t id = 0;
  if (M().AddSound(samples, byteLength, bytesPerSample, sampleRate, repeat != 0, pauseMs, id) != 0) return -1;
  return static_cast<qtx_result>(id);
}
qtx_result qtxStartSound(qtx_id sound, int output) { return R(M().StartSound(sound, output)); }
qtx_result qtxStopSound(qtx_id sound, int output) { return R(M().StopSound(sound, output)); }
qtx_result qtxRemoveSound(qtx_id sound) { return R(M().RemoveSound(sound)); }
qtx_result qtxPauseSound(qtx_id sound, int pause) { return R(M().PauseSound(sound, pause != 0)); }

qtx_result qtxAddSoundFromWav(const char* path, int repeat, unsigned pauseMs, int asynchronous, qtx_id* sound,
                              int* errorValue) {
  if (path == nullptr || sound == nullptr) return -2;
  uint64_t id = 0;
  int error = 0;
  const int res = M().AddSoundFromWav(path, repeat != 0, pauseMs, asynchronous, id, error);
  if (res == 0) {
    *sound = id;
  } else if (errorValue != nullptr) {
    *errorValue = error;
  }
  return R(res);
}

qtx_result qtxGetSoundFormat(qtx_id sound, int* sampleRate, int* length, int* durationMs, int* channels, int* repeat,
                             unsigned* pauseMs) {
  if (sampleRate == nullptr || length == nullptr || channels == nullptr || repeat == nullptr) return -2;
  int rate = 0, samples = 0, ms = 0, ch = 0, rep = 0;
  uint64_t pause = 0;
  const int res = M().GetSoundFormat(sound, rate, samples, ms, ch, rep, pause);
  if (res != 0) return R(res);
  *sampleRate = rate;
  *length = samples;
  *channels = ch;
  *repeat = rep;
  if (durationMs != nullptr && pauseMs != nullptr) {
    *durationMs = ms;
    *pauseMs = static_cast<unsigned>(pause);
  }
  return 0;
}

qtx_result qtxStartPlayback(qtx_id sound, int monitor) {
  return R(M().StartPlayback(sound, monitor, qtx::AutoPtr<qtx::audio::Command>()));
}
qtx_result qtxStopPlayback() { return R(M().StopPlayback()); }
qtx_result qtxPausePlayback(int pause) { return R(M().PausePlayback(pause != 0)); }
qtx_result qtxSetPlaybackGain(int gainPercent) { return R(M().SetPlaybackGain(gainPercent)); }
qtx_result qtxGetPlaybackGain(int* gainPercent) {
  if (gainPercent == nullptr) return -2;
  return R(M().GetPlaybackGain(*gainPercent));
}
qtx_result qtxSetCallRecordingNotifySound(qtx_id sound, int monitor) {
  return R(M().SetCallRecordingNotifySound(sound, monitor));
}

qtx_result qtxAddRecording(int durationMs, qtx_id* recording) {
  if (recording == nullptr) return -2;
  // The duration in samples at 8 kHz must fit the int the recording is sized with.
  if (durationMs <= 0 || durationMs > 3600 * 1000) return -2;
  uint64_t id = 0;
  const int res = M().AddRecording(8000, 1, durationMs * 8, id);
  if (res == 0) *recording = id;
  return R(res);
}
qtx_result qtxAddRecordingEx(int sampleRate, int channels, int maxSamples, qtx_id* recording) {
  if (recording == nullptr) return -2;
  uint64_t id = 0;
  const int res = M().AddRecording(sampleRate, channels, maxSamples, id);
  if (res == 0) *recording = id;
  return R(res);
}
qtx_result qtxStartRecording(qtx_id recording) { return R(M().StartRecording(recording)); }
qtx_result qtxStopRecording(qtx_id recording) { return R(M().StopRecording(recording)); }
qtx_result qtxGetRecordingBuffer(qtx_id recording, const int16_t** samples, int* count) {
  if (samples == nullptr || count == nullptr) return -2;
  return R(M().GetRecordingBuffer(recording, *samples, *count));
}
qtx_result qtxCreateSoundFromRecording(qtx_id recording, qtx_id* sound) {
  if (sound == nullptr) return -2;
  uint64_t id = 0;
  const int res = M().CreateSoundFromRecording(recording, id);
  if (res == 0) *sound = id;
  return R(res);
}
qtx_result qtxRemoveRecording(qtx_id recording) { return R(M().RemoveRecording(recording)); }

qtx_result qtxSetDelta(double delta) { return M().SetDelta(delta); }
double qtxGetDelta() { return M().GetDelta(); }
qtx_result qtxSetInputVolume(double volume) {
  M().SetInputVolume(volume);
  return 0;
}
qtx_result qtxSetOutputVolume(double volume) {
  M().SetOutputVolume(volume);
  return 0;
}
qtx_result qtxSetRingVolume(double volume) {
  M().SetRingVolume(volume);
  return 0;
}
double qtxGetOutputVolume() { return M().GetOutputVolume(); }
double qtxGetRingVolume() { return M().GetRingVolume(); }
qtx_result qtxUseFixedSpeakerGain(int use) { return R(M().UseFixedSpeakerGain(use != 0)); }
qtx_result qtxSetFixedSpeakerGain(double gainDb) { return R(M().SetFixedSpeakerGain(gainDb)); }

qtx_result qtxSetAEC(int on) { return R(M().SetAEC(on != 0)); }
qtx_result qtxSetAGC(int on) { return R(M().SetAGC(on != 0 ? 1 : 0, 0.0f)); }
qtx_result qtxSetAGCMode(int mode, float gain) { return R(M().SetAGC(mode, gain)); }
qtx_result qtxSetNS(int on) { return R(M().SetNS(on != 0)); }
qtx_result qtxSetHighPass(int on) { return R(M().SetHighPass(on != 0)); }
qtx_result qtxSetPreAmplifier(int on, float gain) { return R(M().SetPreAmplifier(on != 0, gain)); }
qtx_result qtxSetSystemAEC(int enable) { return R(M().SetSystemAEC(enable != 0)); }
qtx_result qtxSetSystemAGC(int enable) { return R(M().SetSystemAGC(enable != 0)); }
qtx_result qtxSetSystemAudioDucking(int enable) { return R(M().SetSystemAudioDucking(enable != 0)); }
qtx_result qtxSetAutoMicSelection(int enable) { return R(M().SetAutoMicSelection(enable != 0)); }
qtx_result qtxSetAudioSourcePreset(int preset) { return R(M().SetAudioSourcePreset(preset)); }
qtx_result qtxSetAudioConfiguration(int driver, int sampleRate, int bufferSize) {
  return R(M().SetConfiguration(driver, sampleRate, bufferSize));
}
qtx_result qtxSetResampler(int resamplerType) { return R(M().SetResampler(resamplerType)); }
qtx_result qtxUseCoreAudio(int use) { return R(M().SetHostApi(use != 0 ? 5 : 2)); }
qtx_result qtxSetAudioHostApi(int hostApi) { return R(M().SetHostApi(hostApi)); }
qtx_result qtxRestartAudio() {
  M().Restart();
  return 0;
}
qtx_result qtxResetAudioBuilder() {
  Manager* m = &M();
  qtx::utils::TimerQueue::GetInstance().Schedule([m] { m->RestartBuilder(); }, m->GetTimerOwnerId(), 0);
  return 0;
}
qtx_result qtxStartAudioDebugDump() { return R(M().StartAudioDebugDump()); }
// The options stop the dump at every start: before any manager exists there is none to stop,
// and making the manager only for this would probe every sound device before the program
// serves anything (a manager made later starts with the dump off).
qtx_result qtxStopAudioDebugDump() { return Manager::Exists() ? R(M().StopAudioDebugDump()) : 0; }

qtx_result qtxSetAudioDevice(int kind, qtx_audio_device_state state) {
  Manager::DeviceSelection sel;
  sel.followDefault = state.followDefault;
  sel.device = state.device;
  sel.defaultDevice = state.systemDefault;
  return R(M().SetAudioDevice(kind, sel));
}
qtx_result qtxGetAudioDevice(int kind, qtx_audio_device_state* state) {
  if (state == nullptr) return -1;
  Manager::DeviceSelection sel;
  sel.followDefault = state->followDefault;
  sel.device = state->device;
  sel.defaultDevice = state->systemDefault;
  const int res = M().GetAudioDevice(kind, sel);
  state->followDefault = sel.followDefault;
  state->device = sel.device;
  state->systemDefault = sel.defaultDevice;
  return R(res);
}

qtx_result qtxExternalAudioInit(int sampleRate, int samplesPerFrame) {
  if (qtx::ApplEventQueue::GetInstance().GetCallbackTable() == nullptr) {
    AUDIO_LOG_ERROR("ExternalAudioInit: FAILED! WrapperCallbacks table not set!");
    return -7;
  }
  return R(M().InitExternalEndpoint(sampleRate, samplesPerFrame));
}
qtx_result qtxExternalAudioProcess(const int16_t* input, int16_t* output, int frameCount, int timeMs) {
  return R(qtx::audio::ExternalEndpoint::Instance()->Process(input, output, frameCount, timeMs));
}
qtx_result qtxSetExternalAudioSyncStopCallback(qtx_slot callback, void* context) {
  return R(qtx::audio::ExternalEndpoint::Instance()->SetSyncStopCbk(
      reinterpret_cast<qtx::audio::ExternalEndpoint::SyncStopCallback>(callback), context));
}

qtx_result qtxGetAudioDeviceCount() { return qtx::audio::PaManager::GetInstance().GetCount(); }
qtx_result qtxGetDefaultInputDevice() { return qtx::audio::PaManager::GetInstance().GetDefaultInputDevice(); }
qtx_result qtxGetDefaultOutputDevice() { return qtx::audio::PaManager::GetInstance().GetDefaultOutputDevice(); }
const void* qtxGetAudioDeviceInfo(int device) { return qtx::audio::PaManager::GetInstance().GetDeviceInfo(device); }
qtx_result qtxGetAudioDeviceDirection(const void* deviceInfo) {
  if (deviceInfo == nullptr) return -1;
  const auto* info = static_cast<const PaDeviceInfo*>(deviceInfo);
  const bool in = info->maxInputChannels > 0;
  const bool out = info->maxOutputChannels > 0;
  if (in && out) return 2;
  if (in) return 0;
  if (out) return 1;
  return -1;
}

double qtxGetInputVolume() { return M().GetInputVolume(); }

// The host's buffer has no size here: the sample count is all it promises to hold.
void qtxGenerateDtmfTone(int dtmfCode, unsigned durationMs, int16_t* samples) {
  static const uint16_t kTones[17][2] = {{1336, 941}, {1209, 697}, {1336, 697}, {1477, 697}, {1209, 770}, {1336, 770},
                                         {1477, 770}, {1209, 852}, {1336, 852}, {1477, 852}, {1209, 941}, {1477, 941},
                                         {1633, 697}, {1633, 770}, {1633, 852}, {1633, 941}, {1633, 697}};
  if (dtmfCode < 0 || dtmfCode > 16 || samples == nullptr) return;
  const auto count = static_cast<uint16_t>(static_cast<uint16_t>(durationMs) * 8u);
  if (count == 0) return;
  FillDualTone(kTones[dtmfCode][0], kTones[dtmfCode][1], samples, count);
}

void qtxGenerateDualTone(unsigned frequency1, unsigned frequency2, int16_t* samples, unsigned sampleCount) {
  if (samples == nullptr) return;
  const auto count = static_cast<uint16_t>(sampleCount);
  if (count == 0) return;
  FillDualTone(static_cast<uint16_t>(frequency1), static_cast<uint16_t>(frequency2), samples, count);
}

qtx_result qtxSetMusicOnHoldFile(const char* path) { return qtxSetMusicOnHoldFileEx(path, nullptr); }

qtx_result qtxSetMusicOnHoldFileEx(const char* path, int* errorValue) {
  if (path == nullptr) return -2;
  AUDIO_LOG_INFO("SetMusicOnHoldFile: " << path);
  qtx::AutoPtr<qtx::audio::MusicServer> music = M().GetMusicServer();
  if (!music) return -2;
  int error = 0;
  const int res = music->Load(path, &error);
  if (res != 0) {
    AUDIO_LOG_ERROR("Failed to load wav file: " << path);
    if (errorValue != nullptr) *errorValue = error;
  }
  return R(res);
}

qtx_result qtxStartLatencyTest(unsigned sampleRate, unsigned framesPerBuffer, unsigned durationMs, int stereo) {
  QTX_ENTRY_REQUIRE_INIT("StartLatencyTest");
  // A started test owns itself and is deleted by its thread after its one result event.
  auto* test = new (std::nothrow) qtx::LatencyTest();
  if (test == nullptr) return qtx::kApiOutOfMemory;
  const int res = test->Start(sampleRate, framesPerBuffer, durationMs, stereo != 0);
  if (res != 0) delete test;
  return R(res);
}

}  // extern "C"
