// The glue's free functions: engine services that need no handle of their own (the event
// poll, codecs, volumes, audio processing, RTP texts, timed jobs, digests) and the functions
// that create an engine object together with its control (users, STUN, probes, recordings,
// sounds, conferences, fetches). The caller owns every control it receives; on failure no
// control is made and the out pointer is not written. Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"
#include "engine/core/api_types.h"

namespace XWrapperImp {

int64_t CreateSIPUser(const char* name, const char* password, const char* proxy, const char* realm,
                      const char* callerId, const char* callerNumber, IUserHandler* handler, IUserControl** out);
int64_t CreateIAXUser(const char* name, const char* password, const char* proxy, const char* realm,
                      const char* callerId, const char* callerNumber, IUserHandler* handler, IUserControl** out);
int64_t CreateRTSPUser(const char* host, const char* name, const char* password, IUserHandler* handler,
                       IUserControl** out);
int64_t CreateSTUN(const char* server, uint16_t port, uint32_t refreshPeriod, bool makeDefault, ISTUNHandler* handler,
                   ISTUNControl** out);
int64_t ProbeSipTransport(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5,
                          IProbeHandler* handler, IProbeControl** out);
int64_t CreateRecording(int32_t maxLengthMs, IRecordHandler* handler, IRecordControl** out);
int64_t CreateSoundFromWav(const char* path, bool repeat, uint32_t pauseMs, bool asynchronous, ISoundHandler* handler,
                           ISoundControl** out, int32_t* error);
int64_t CreateSound(const int16_t* samples, int32_t byteLength, uint8_t format, uint16_t frequency, bool repeat,
                    uint16_t pauseMs, ISoundHandler* handler, ISoundControl** out);
int64_t CreateDualToneSound(uint32_t frequency1, uint32_t frequency2, uint32_t rate, uint32_t durationMs,
                            uint8_t repeat, uint16_t pauseMs, ISoundHandler* handler, ISoundControl** out);
int64_t CreateMixedToneSound(uint32_t frequency1, uint32_t frequency2, uint32_t rate, uint32_t durationMs,
                             uint8_t repeat, uint16_t pauseMs, ISoundHandler* handler, ISoundControl** out);
int64_t CreateConference(uint64_t unused1, uint64_t unused2, IConferenceHandler* handler, IConferenceControl** out);
// Starts the engine's transcription-service client: requests go to the base URL followed by
// the API path; the client id names the application to the service. On 0 a new service
// control takes the registry's service slot.
int64_t InitNarvioService(const char* baseUrl, const char* apiPath, const char* clientId,
                          INarvioServiceHandler* handler, INarvioServiceControl** out);
int64_t CreateFetch(int32_t method, const char* url, int32_t flag, IFetchHandler* handler, IFetchControl** out);

int64_t PollEvents();
const char* GetLibraryVersion();
// True while the handle registry exists (the engine's call manager runs).
bool IsEngineRunning();
int64_t NetworkChanged();
// The engine's answer: a refused codec is not reported as added.
int64_t AddCodec(int32_t codec);
void ClearCodecList();
uint64_t GetInputVolume();
uint64_t GetOutputVolume();
uint64_t GetRingVolume();
int64_t SetInputVolume(uint64_t percent);
int64_t SetOutputVolume(uint64_t percent);
int64_t SetRingVolume(uint64_t percent);
int64_t RestartAudio();
int64_t SetInputDevice(int32_t device);
int64_t SetOutputDevice(int32_t device);
int64_t SetRingDevice(int32_t device);
int64_t GetInputDevice();
int64_t GetOutputDevice();
int64_t GetRingDevice();
int64_t SetAEC(bool on);
int64_t SetAutoMicSelection(bool on);
int64_t SetAGC(bool on);
int64_t SetNS(bool on);
int64_t SetHighPass(bool on);
int64_t NoOperation82(int32_t value);
int64_t UseCoreAudio(bool use);
// The engine's -1 becomes 0.
int64_t GetAudioDeviceCount();
int64_t SetRTPUrl(const char* text);
int64_t SetRTPEmail(const char* text);
int64_t SetRTPUsername(const char* text);
int64_t SetRTPSessionName(const char* text);
int64_t SetRtpPortBase(uint32_t base);
int64_t AddCustomEvent(qtx_custom_fn function, void* user);
int64_t AddTimedCustomEvent(qtx_custom_fn function, void* user, uint32_t delayMs);
int64_t ParseSipUri(const char* text, char* scheme, int32_t schemeSize, char* user, int32_t userSize);
int64_t ResetVideoResolution();
// The frame rate passes as a 32-bit float.
int64_t SetVideoResolution(int32_t width, int32_t height, uint64_t frameRate);
int64_t SetVideoBitrate(int32_t bitrate);
int64_t SetAudioDevice(int32_t kind, qtx_audio_device_state state);
int64_t GetAudioDevice(int32_t kind, qtx_audio_device_state* state);
int64_t GetDefaultInputDevice();
int64_t GetDefaultOutputDevice();
int64_t SetAGCMode(int32_t mode, float gain);
int64_t SetPreAmplifier(bool on, float gain);
int64_t NoOperation102(int32_t value);
int64_t SetGlobalZrtpCache(const char* path);
// Every account's ZRTP cache expiry (the engine's "all users" id); the second value is unused.
int64_t SetZrtpCacheExpiry(int32_t expiry, int32_t unused);
int64_t SetMsrpTcpPort(int32_t port);
int64_t AesEncrypt(const char* input, char* output, size_t length, const char* key, int32_t keyType, int32_t base64);
int64_t AesDecrypt(const char* input, char* output, size_t length, const char* key, int32_t keyType, int32_t base64);
// Decodes an envelope text into buffer (capacity `length`) with the private key PEM `label`.
int64_t PemDecode(const char* text, char* buffer, int32_t length, const char* label, const char* passphrase,
                  int32_t* outLength);
// The index of the first device named `name` (byte for byte) for direction 0 input or 1
// output (devices of both directions count for either); -1 when none.
int32_t FindAudioDevice(const char* name, int32_t direction);
// The name of the n-th device of that direction; null when there are fewer.
const char* GetAudioDeviceName(int32_t n, int32_t direction);
// The engine's record of device `index`: its UTF-8 name and direction (0 input, 1 output,
// 2 both, -1 neither); false when the engine has no record for the index.
bool GetAudioDeviceRecord(int32_t index, std::string* name, int32_t* direction);
int64_t VideoSendFrame(void* endpoint, const uint8_t* frame, int32_t length);
int64_t VideoResetEncoder(void* endpoint, int32_t width, int32_t height, uint32_t bitRate, float frameRate);
int64_t SmsGetInfo(const char* text, int32_t flags, int32_t* info1, int32_t* info2, int32_t* info3, int32_t* info4,
                   int32_t* info5, int32_t* info6);
int64_t DigestBuffer(const char* data, int32_t length, char* out, int32_t* outLength, int32_t type);
int64_t DigestFile(const char* path, char* out, int32_t* outLength, int32_t type);

}  // namespace XWrapperImp
