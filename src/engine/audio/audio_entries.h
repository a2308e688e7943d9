// Engine entries of the audio services outside a call: sounds, playback into calls, local
// sounds, recordings, volumes and mutes, device selection, voice-processing switches, the
// audio configuration and the application-driven endpoint. Called on the host's threads.
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {
qtx_result qtxMainInputMute(qtx_id handle, int mute);
qtx_result qtxMainOutputMute(qtx_id handle, int mute);
qtx_result qtxSetInputDevice(int device);
qtx_result qtxSetOutputDevice(int device);
qtx_result qtxSetRingDevice(int device);
qtx_result qtxGetInputDevice();
qtx_result qtxGetOutputDevice();
qtx_result qtxGetRingDevice();
qtx_result qtxAddSound(const int16_t* samples, int byteLength, int bytesPerSample, int sampleRate, int repeat, unsigned pauseMs);
qtx_result qtxStartSound(qtx_id sound, int output);
qtx_result qtxStopSound(qtx_id sound, int output);
qtx_result qtxRemoveSound(qtx_id sound);
qtx_result qtxSetDelta(double delta);
double qtxGetDelta();
qtx_result qtxSetInputVolume(double volume);
qtx_result qtxSetOutputVolume(double volume);
double qtxGetOutputVolume();
qtx_result qtxSetAEC(int on);
qtx_result qtxRestartAudio();
qtx_result qtxAddRecording(int durationMs, qtx_id* recording);
qtx_result qtxStartRecording(qtx_id recording);
qtx_result qtxStopRecording(qtx_id recording);
qtx_result qtxGetRecordingBuffer(qtx_id recording, const int16_t** samples, int* count);
qtx_result qtxCreateSoundFromRecording(qtx_id recording, qtx_id* sound);
qtx_result qtxRemoveRecording(qtx_id recording);
qtx_result qtxStartPlayback(qtx_id sound, int monitor);
qtx_result qtxStopPlayback();
qtx_result qtxSetAutoMicSelection(int enable);
qtx_result qtxSetPlaybackGain(int gainPercent);
qtx_result qtxGetPlaybackGain(int* gainPercent);
qtx_result qtxPauseSound(qtx_id sound, int pause);
qtx_result qtxPausePlayback(int pause);
qtx_result qtxStartAudioDebugDump();
qtx_result qtxStopAudioDebugDump();
qtx_result qtxSetSystemAEC(int enable);
qtx_result qtxSetSystemAGC(int enable);
qtx_result qtxSetSystemAudioDucking(int enable);
qtx_result qtxSetAGC(int on);
qtx_result qtxSetNS(int on);
qtx_result qtxExternalAudioInit(int sampleRate, int samplesPerFrame);
qtx_result qtxExternalAudioProcess(const int16_t* input, int16_t* output, int frameCount, int timeMs);
qtx_result qtxUseFixedSpeakerGain(int use);
qtx_result qtxSetFixedSpeakerGain(double gainDb);
qtx_result qtxSetAudioConfiguration(int driver, int sampleRate, int bufferSize);
qtx_result qtxSetRingVolume(double volume);
double qtxGetRingVolume();
qtx_result qtxSetResampler(int resamplerType);
qtx_result qtxSetExternalAudioSyncStopCallback(qtx_slot callback, void* context);
qtx_result qtxAddRecordingEx(int sampleRate, int channels, int maxSamples, qtx_id* recording);
qtx_result qtxAddSoundFromWav(const char* path, int repeat, unsigned pauseMs, int asynchronous, qtx_id* sound, int* errorValue);
qtx_result qtxGetSoundFormat(qtx_id sound, int* sampleRate, int* length, int* durationMs, int* channels, int* repeat, unsigned* pauseMs);
qtx_result qtxUseCoreAudio(int use);
qtx_result qtxSetCallRecordingNotifySound(qtx_id sound, int monitor);
qtx_result qtxResetAudioBuilder();
qtx_result qtxSetAudioSourcePreset(int preset);
qtx_result qtxSetAudioHostApi(int hostApi);
qtx_result qtxSetAGCMode(int mode, float gain);
qtx_result qtxSetHighPass(int on);
qtx_result qtxSetPreAmplifier(int on, float gain);
qtx_result qtxSetAudioDevice(int kind, qtx_audio_device_state state);
qtx_result qtxGetAudioDevice(int kind, qtx_audio_device_state* state);
qtx_result qtxGetAudioDeviceCount();
qtx_result qtxGetDefaultInputDevice();
qtx_result qtxGetDefaultOutputDevice();
const void* qtxGetAudioDeviceInfo(int device);
qtx_result qtxGetAudioDeviceDirection(const void* deviceInfo);
double qtxGetInputVolume();
void qtxGenerateDtmfTone(int dtmfCode, unsigned durationMs, int16_t* samples);
void qtxGenerateDualTone(unsigned frequency1, unsigned frequency2, int16_t* samples, unsigned sampleCount);
qtx_result qtxSetMusicOnHoldFile(const char* path);
qtx_result qtxSetMusicOnHoldFileEx(const char* path, int* errorValue);
qtx_result qtxStartLatencyTest(unsigned sampleRate, unsigned framesPerBuffer, unsigned durationMs, int stereo);
}
