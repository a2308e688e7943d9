// The glue's free functions (GlueFunctions.h).
#include "app/glue/GlueFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <portaudio.h>

#include "app/glue/Binding.h"
#include "app/glue/Controls.h"
#include "app/glue/EngineTable.h"
#include "app/glue/HandleRegistry.h"
#include "app/glue/NarvioControls.h"

namespace XWrapperImp {
namespace {

const char* Text(const char* text) { return text != nullptr ? text : ""; }

constexpr int kProtoSip = 0;
constexpr int kProtoIax = 1;
constexpr int kProtoRtsp = 3;

int64_t CreateUser(int protocol, const char* name, const char* password, const char* proxy, const char* realm,
                   const char* callerId, const char* callerNumber, IUserHandler* handler, IUserControl** out) {
  const qtx_result user = Engine().AddUser(protocol, Text(name), Text(password), Text(proxy), Text(realm),
                                           Text(callerId), Text(callerNumber));
  if (user == -1) return -2;
  // A new SIP user starts without a client certificate.
  if (protocol == kProtoSip) Engine().SetUserCertificate(static_cast<qtx_id>(user), nullptr, nullptr);
  auto* control = new CUserControl(static_cast<qtx_id>(user), handler);
  if (out != nullptr) {
    *out = control;
  } else {
    control->Release();
  }
  return 0;
}

template <typename Control, typename Interface>
void HandOut(Control* control, Interface** out) {
  if (out != nullptr) {
    *out = control;
  } else {
    control->Release();
  }
}

uint64_t Percent(double volume) { return volume > 0 ? static_cast<uint64_t>(volume * 100) : 0; }
double Fraction(uint64_t percent) { return static_cast<double>(percent) / 100.0; }

int64_t AddSoundControl(const std::vector<int16_t>& samples, uint16_t frequency, bool repeat, uint16_t pauseMs,
                        ISoundHandler* handler, ISoundControl** out) {
  return CreateSound(samples.data(), static_cast<int32_t>(samples.size() * 2), 2, frequency, repeat, pauseMs, handler,
                     out);
}

}  // namespace

int64_t CreateSIPUser(const char* name, const char* password, const char* proxy, const char* realm,
                      const char* callerId, const char* callerNumber, IUserHandler* handler, IUserControl** out) {
  return CreateUser(kProtoSip, name, password, proxy, realm, callerId, callerNumber, handler, out);
}

int64_t CreateIAXUser(const char* name, const char* password, const char* proxy, const char* realm,
                      const char* callerId, const char* callerNumber, IUserHandler* handler, IUserControl** out) {
  return CreateUser(kProtoIax, name, password, proxy, realm, callerId, callerNumber, handler, out);
}

int64_t CreateRTSPUser(const char* host, const char* name, const char* password, IUserHandler* handler,
                       IUserControl** out) {
  Engine().StartCallManager(kProtoRtsp, 0);
  // The engine refuses an RTSP account without a proxy; it never reads it, so the host goes
  // in both places.
  return CreateUser(kProtoRtsp, name, password, host, host, "", "", handler, out);
}

int64_t CreateSTUN(const char* server, uint16_t port, uint32_t refreshPeriod, bool makeDefault, ISTUNHandler* handler,
                   ISTUNControl** out) {
  qtx_id id = 0;
  if (int64_t added = Engine().AddStunServer(&id); added != 0) return added;
  if (Engine().SetStunServer(id, Text(server)) != 0 || Engine().SetStunPort(id, port) != 0 ||
      Engine().SetStunRefreshPeriod(id, refreshPeriod) != 0 || Engine().StartStunResolve(id) != 0) {
    Engine().RemoveStunServer(id);
    return -2;
  }
  HandOut(new CSTUNControl(id, handler), out);
  if (makeDefault) Engine().SetDefaultStunServer(id);
  return 0;
}

int64_t ProbeSipTransport(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5,
                          IProbeHandler* handler, IProbeControl** out) {
  qtx_id probe = 0;
  const int64_t result = Engine().ProbeSipTransport(t3, t4, t1, t5, t2, &probe);
  if (result == 0) HandOut(new CProbeControl(probe, handler), out);
  return result;
}

int64_t CreateRecording(int32_t maxLengthMs, IRecordHandler* handler, IRecordControl** out) {
  qtx_id recording = 0;
  const int64_t result = Engine().AddRecording(maxLengthMs, &recording);
  if (result == 0) HandOut(new CRecordControl(recording, handler), out);
  return result;
}

int64_t CreateSoundFromWav(const char* path, bool repeat, uint32_t pauseMs, bool asynchronous, ISoundHandler* handler,
                           ISoundControl** out, int32_t* error) {
  qtx_id sound = 0;
  int engineError = 0;
  const int64_t result =
      Engine().AddSoundFromWav(Text(path), repeat ? 1 : 0, pauseMs, asynchronous ? 1 : 0, &sound, &engineError);
  if (error != nullptr) *error = engineError;
  if (result == 0) HandOut(new CSoundControl(sound, handler), out);
  return result;
}

int64_t CreateSound(const int16_t* samples, int32_t byteLength, uint8_t format, uint16_t frequency, bool repeat,
                    uint16_t pauseMs, ISoundHandler* handler, ISoundControl** out) {
  const qtx_result sound = Engine().AddSound(samples, byteLength, format, frequency, repeat ? 1 : 0, pauseMs);
  if (sound == -1) return -2;
  HandOut(new CSoundControl(static_cast<qtx_id>(sound), handler), out);
  return 0;
}

int64_t CreateDualToneSound(uint32_t frequency1, uint32_t frequency2, uint32_t rate, uint32_t durationMs,
                            uint8_t repeat, uint16_t pauseMs, ISoundHandler* handler, ISoundControl** out) {
  const uint64_t n = rate != 0 ? uint64_t{rate} * durationMs / 1000 : 0;
  std::vector<int16_t> samples(n);
  const double step = 2 * M_PI / (rate != 0 ? rate : 1);
  for (uint64_t i = 0; i < n; ++i) {
    const auto a = static_cast<int32_t>(std::sin(static_cast<double>(uint64_t{frequency1} * i) * step) * 13106.8);
    const auto b = static_cast<int32_t>(std::sin(static_cast<double>(uint64_t{frequency2} * i) * step) * 13106.8);
    samples[i] = static_cast<int16_t>(a + b);
  }
  return AddSoundControl(samples, static_cast<uint16_t>(rate), repeat != 0, pauseMs, handler, out);
}

int64_t CreateMixedToneSound(uint32_t frequency1, uint32_t frequency2, uint32_t rate, uint32_t durationMs,
                             uint8_t repeat, uint16_t pauseMs, ISoundHandler* handler, ISoundControl** out) {
  const uint64_t n = rate != 0 ? uint64_t{rate} * durationMs / 1000 : 0;
  std::vector<int16_t> samples(n);
  const double step = static_cast<double>(1.0f / static_cast<float>(rate != 0 ? rate : 1));
  double t = 0;
  for (uint64_t i = 0; i < n; ++i) {
    double v = 0.198 * std::sin(2 * M_PI * frequency1 * t) + 0.25 * std::sin(2 * M_PI * frequency2 * t);
    v = std::clamp(v, -1.0, 1.0);
    samples[i] = static_cast<int16_t>(v * 32767);
    t += step;
  }
  // The rate the samples were made with: at any other rate the tones would play out of tune.
  return AddSoundControl(samples, static_cast<uint16_t>(rate), repeat != 0, pauseMs, handler, out);
}

int64_t CreateConference(uint64_t, uint64_t, IConferenceHandler* handler, IConferenceControl** out) {
  const qtx_result conference = Engine().CreateConference();
  if (conference == -1) return -2;
  HandOut(new CConferenceControl(static_cast<qtx_id>(conference), handler), out);
  return 0;
}

int64_t CreateFetch(int32_t method, const char* url, int32_t flag, IFetchHandler* handler, IFetchControl** out) {
  uint64_t fetch = 0;
  const int64_t result = Engine().FetchCreate(method, url, flag, uint64_t{0}, &fetch);
  if (result == 0) HandOut(new CFetchControl(fetch, handler), out);
  return result;
}

int64_t InitNarvioService(const char* baseUrl, const char* apiPath, const char* clientId,
                          INarvioServiceHandler* handler, INarvioServiceControl** out) {
  if (Registry() == nullptr) return -7;  // the service control lives in the registry
  const int64_t result = Engine().NarvioServiceInit(Text(baseUrl), Text(apiPath), Text(clientId));
  if (result != 0) return result;
  HandOut(new CNarvioServiceControl(handler), out);
  return 0;
}

int64_t PollEvents() { return Engine().PollEvents(); }
const char* GetLibraryVersion() { return Engine().GetLibraryVersion(); }
bool IsEngineRunning() { return Registry() != nullptr; }
int64_t NetworkChanged() { return Engine().NetworkChanged(); }
int64_t AddCodec(int32_t codec) { return Engine().AddCodec(codec); }
void ClearCodecList() { Engine().ClearCodecList(); }
uint64_t GetInputVolume() { return Percent(Engine().GetInputVolume()); }
uint64_t GetOutputVolume() { return Percent(Engine().GetOutputVolume()); }
uint64_t GetRingVolume() { return Percent(Engine().GetRingVolume()); }
int64_t SetInputVolume(uint64_t percent) { return Engine().SetInputVolume(Fraction(percent)); }
int64_t SetOutputVolume(uint64_t percent) { return Engine().SetOutputVolume(Fraction(percent)); }
int64_t SetRingVolume(uint64_t percent) { return Engine().SetRingVolume(Fraction(percent)); }
int64_t RestartAudio() { return Engine().RestartAudio(); }
int64_t SetInputDevice(int32_t device) { return Engine().SetInputDevice(device); }
int64_t SetOutputDevice(int32_t device) { return Engine().SetOutputDevice(device); }
int64_t SetRingDevice(int32_t device) { return Engine().SetRingDevice(device); }
int64_t GetInputDevice() { return Engine().GetInputDevice(); }
int64_t GetOutputDevice() { return Engine().GetOutputDevice(); }
int64_t GetRingDevice() { return Engine().GetRingDevice(); }
int64_t SetAEC(bool on) { return Engine().SetAEC(on ? 1 : 0); }
int64_t SetAutoMicSelection(bool on) { return Engine().SetAutoMicSelection(on ? 1 : 0); }
int64_t SetAGC(bool on) { return Engine().SetAGC(on ? 1 : 0); }
int64_t SetNS(bool on) { return Engine().SetNS(on ? 1 : 0); }
int64_t SetHighPass(bool on) { return Engine().SetHighPass(on ? 1 : 0); }
// Slot 82 is a no-operation stub: the engine does nothing with the value.
int64_t NoOperation82(int32_t value) { return Engine().CallAt<qtx_result(int)>(82, value); }
int64_t UseCoreAudio(bool use) { return Engine().UseCoreAudio(use ? 1 : 0); }
int64_t GetAudioDeviceCount() { return std::max<int64_t>(Engine().GetAudioDeviceCount(), 0); }
int64_t SetRTPUrl(const char* text) { return Engine().SetRTPUrl(text); }
int64_t SetRTPEmail(const char* text) { return Engine().SetRTPEmail(text); }
int64_t SetRTPUsername(const char* text) { return Engine().SetRTPUsername(text); }
int64_t SetRTPSessionName(const char* text) { return Engine().SetRTPSessionName(text); }
int64_t SetRtpPortBase(uint32_t base) { return Engine().SetRtpPortBase(base); }
int64_t AddCustomEvent(qtx_custom_fn function, void* user) { return Engine().AddCustomEvent(function, user); }
int64_t AddTimedCustomEvent(qtx_custom_fn function, void* user, uint32_t delayMs) {
  return Engine().AddTimedCustomEvent(function, user, delayMs);
}
int64_t ParseSipUri(const char* text, char* scheme, int32_t schemeSize, char* user, int32_t userSize) {
  return Engine().ParseSipUri(text, scheme, schemeSize, user, userSize);
}
int64_t ResetVideoResolution() { return Engine().ResetVideoResolution(); }
int64_t SetVideoResolution(int32_t width, int32_t height, uint64_t frameRate) {
  return Engine().SetVideoResolution(width, height, static_cast<float>(frameRate));
}
int64_t SetVideoBitrate(int32_t bitrate) { return Engine().SetVideoBitrate(bitrate); }
int64_t SetAudioDevice(int32_t kind, qtx_audio_device_state state) { return Engine().SetAudioDevice(kind, state); }
int64_t GetAudioDevice(int32_t kind, qtx_audio_device_state* state) { return Engine().GetAudioDevice(kind, state); }
int64_t GetDefaultInputDevice() { return Engine().GetDefaultInputDevice(); }
int64_t GetDefaultOutputDevice() { return Engine().GetDefaultOutputDevice(); }
int64_t SetAGCMode(int32_t mode, float gain) { return Engine().SetAGCMode(mode, gain); }
int64_t SetPreAmplifier(bool on, float gain) { return Engine().SetPreAmplifier(on ? 1 : 0, gain); }
int64_t NoOperation102(int32_t value) { return Engine().CallAt<qtx_result(int)>(102, value); }
int64_t SetGlobalZrtpCache(const char* path) { return Engine().SetGlobalZrtpCache(path); }
int64_t SetZrtpCacheExpiry(int32_t expiry, int32_t) { return Engine().SetUserZrtpCacheExpiry(qtx::kNoId, expiry); }
int64_t SetMsrpTcpPort(int32_t port) { return Engine().SetMsrpTcpPort(port); }
int64_t AesEncrypt(const char* input, char* output, size_t length, const char* key, int32_t keyType, int32_t base64) {
  return Engine().AesEncryptEx(input, output, length, key, keyType, base64);
}
int64_t AesDecrypt(const char* input, char* output, size_t length, const char* key, int32_t keyType, int32_t base64) {
  return Engine().AesDecryptCheckedEx(input, output, length, key, keyType, base64);
}

// Slot 171 opens an envelope: the label is the recipient's private key (PEM), the further
// values its passphrase (null: an unencrypted key) and the decoded length out.
int64_t PemDecode(const char* text, char* buffer, int32_t length, const char* label, const char* passphrase,
                  int32_t* outLength) {
  const int keyLength = label != nullptr ? static_cast<int>(std::strlen(label)) : 0;
  return Engine().OpenEnvelope(text, buffer, length, label, keyLength, passphrase, outLength);
}

namespace {
// Calls f(index, name) for every device of the direction (or of both), in index order, until
// f answers true.
template <typename F>
void ForEachDevice(int32_t direction, F f) {
  const int64_t count = GetAudioDeviceCount();
  for (int32_t i = 0; i < count; ++i) {
    const void* info = Engine().GetAudioDeviceInfo(i);
    if (info == nullptr) continue;
    const int64_t d = Engine().GetAudioDeviceDirection(info);
    if (d != direction && d != 2) continue;
    const char* name = static_cast<const PaDeviceInfo*>(info)->name;
    if (name != nullptr && f(i, name)) return;
  }
}
}  // namespace

int32_t FindAudioDevice(const char* name, int32_t direction) {
  if (name == nullptr || *name == '\0') return -1;
  int32_t found = -1;
  ForEachDevice(direction, [&](int32_t index, const char* device) {
    if (std::strcmp(device, name) != 0) return false;
    found = index;
    return true;
  });
  return found;
}

const char* GetAudioDeviceName(int32_t n, int32_t direction) {
  const char* found = nullptr;
  int32_t seen = 0;
  ForEachDevice(direction, [&](int32_t, const char* device) {
    if (seen++ != n) return false;
    found = device;
    return true;
  });
  return found;
}

bool GetAudioDeviceRecord(int32_t index, std::string* name, int32_t* direction) {
  const void* info = Engine().GetAudioDeviceInfo(index);
  if (info == nullptr) return false;
  const char* text = static_cast<const PaDeviceInfo*>(info)->name;
  *name = text != nullptr ? text : "";
  *direction = static_cast<int32_t>(Engine().GetAudioDeviceDirection(info));
  return true;
}

int64_t VideoSendFrame(void* endpoint, const uint8_t* frame, int32_t length) {
  return Engine().VideoSendFrame(endpoint, frame, length);
}
int64_t VideoResetEncoder(void* endpoint, int32_t width, int32_t height, uint32_t bitRate, float frameRate) {
  return Engine().VideoResetEncoder(endpoint, width, height, bitRate, frameRate);
}
int64_t SmsGetInfo(const char* text, int32_t flags, int32_t* info1, int32_t* info2, int32_t* info3, int32_t* info4,
                   int32_t* info5, int32_t* info6) {
  return Engine().SmsGetInfo(text, flags, info1, info2, info3, info4, info5, info6);
}

int64_t DigestBuffer(const char* data, int32_t length, char* out, int32_t* outLength, int32_t type) {
  return Engine().DigestBuffer(data, length, type, out, outLength);
}
int64_t DigestFile(const char* path, char* out, int32_t* outLength, int32_t type) {
  return Engine().DigestFile(path, type, out, outLength);
}

}  // namespace XWrapperImp
