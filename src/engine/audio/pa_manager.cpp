// PortAudio device manager; see pa_manager.h. Debian's PortAudio does not export its
// debug-print hook, so PortAudio's own diagnostics are not routed into our log; what ALSA
// and JACK print while PortAudio probes the devices is.
#include "engine/audio/pa_manager.h"

#include <portaudio.h>

#include <string>
#include <vector>

#include "engine/audio/audio_log.h"
#include "engine/core/log_manager.h"
#include "platform/alsa_mixer/alsa_mixer.h"
#include "platform/jack_messages/jack_messages.h"

namespace qtx::audio {

namespace {
// Keeps one process-wide PortAudio initialisation and remembers which input, output and ring
// devices were chosen. A choice is held as a device name plus a follow-the-default flag and is
// turned into an index at each query, because indices can change when PortAudio is initialised
// again. One lock covers the state, the selections and the PortAudio calls: the entry points take
// it, and the helpers they call expect it to be held. Reset shuts the library down and starts it
// again to refresh the device list, but refuses while streams are counted as open.
const char* NameOf(int index) {
  const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
  return info != nullptr && info->name != nullptr ? info->name : "(null)";
}
}  // namespace

// The log manager lists the devices under its start banner whenever this unit is part of
// the program; the device manager itself is only created when a log asks for the list.
namespace {
// Only the initialiser's side effect matters: it registers the callback during static
// initialisation, and the constant itself is never read.
[[maybe_unused]] const bool kDeviceLoggerInstalled = [] {
  LogManager::SetAudioDeviceLogger([] { PaManager::GetInstance().LogDevices(); });
  return true;
}();
}  // namespace

namespace {
std::atomic<bool> g_paManagerMade{false};
}  // namespace

PaManager& PaManager::GetInstance() {
  // Constructed on the first call, so that caller waits while PortAudio probes the devices.
  static PaManager instance;
  return instance;
}

// Reads the flag instead of calling GetInstance, so asking does not create the manager or start
// PortAudio.
bool PaManager::Exists() { return g_paManagerMade.load(); }

PaManager::PaManager() {
  g_paManagerMade.store(true);
  AUDIO_LOG_INFO("PaManager: " << Addr(this));
  Reset();
}

PaManager::~PaManager() {
  AUDIO_LOG_INFO("~PaManager: " << Addr(this));
  Close();
}

PaManager::State PaManager::GetState() {
  std::lock_guard<std::mutex> lock(lock_);
  return state_;
}

// Expects lock_ to be held; the mutex is not recursive, so taking it here would deadlock the
// callers.
void PaManager::SetState(State s) {
  AUDIO_LOG_DEBUG("State " << (state_ == Closed ? "Closed" : "Initialized") << " -> "
                           << (s == Closed ? "Closed" : "Initialized"));
  state_ = s;
}

int PaManager::Reset() {
  AUDIO_LOG_INFO("Reset");
  std::lock_guard<std::mutex> lock(lock_);
  if (state_ == Closed) return Initialize();
  // Pa_Terminate closes any stream still open, which would leave the stream's owner with a dead
  // handle, so the count must be zero first.
  if (openStreams_.load() > 0) {
    AUDIO_LOG_ERROR("Reset: " << openStreams_.load() << " streams still open, not re-initialising PortAudio");
    return -2;
  }
  return InternalReset();
}

int PaManager::Close() {
  AUDIO_LOG_INFO("Close");
  std::lock_guard<std::mutex> lock(lock_);
  // A second Close ends here with -2, so the destructor does no harm after an explicit Close.
  if (state_ != Initialized) return -2;
  if (openStreams_.load() > 0) {
    AUDIO_LOG_ERROR("Close: " << openStreams_.load() << " streams still open, PortAudio stays up");
    return -2;
  }
  return Terminate();
}

// The attempt is counted before its outcome is known, so failures count too. A failure leaves
// state_ unchanged, and from Closed the next Reset simply tries again.
int PaManager::Initialize() {
  // A host API preference selects PortAudio's default host API only on platforms with a
  // choice at initialisation; this one initialises every compiled host API alike.
  initializations_.fetch_add(1);
  // Probing every ALSA device and a JACK server that is not running prints dozens of lines
  // to stderr on an ordinary machine; they belong in the log, at debug level.
  platform::RouteAlsaMessagesToLog();
  platform::RouteJackMessagesToLog();
  const PaError err = Pa_Initialize();
  if (err != paNoError) {
    AUDIO_LOG_ERROR("Pa_Initialize: " << Pa_GetErrorText(err));
    return -2;
  }
  const int in = Pa_GetDefaultInputDevice();
  const int out = Pa_GetDefaultOutputDevice();
  AUDIO_LOG_DEBUG("Default input device = " << in << " : " << NameOf(in));
  AUDIO_LOG_DEBUG("Default output device = " << out << " : " << NameOf(out));
  SetState(Initialized);
  return 0;
}

int PaManager::Terminate() {
  // On failure the state stays Initialized, and InternalReset then gives up before initialising a
  // second time.
  const PaError err = Pa_Terminate();
  if (err != paNoError) {
    AUDIO_LOG_ERROR("Pa_Terminate: " << Pa_GetErrorText(err));
    return -2;
  }
  SetState(Closed);
  return 0;
}

int PaManager::InternalReset() {
  AUDIO_LOG_DEBUG("InternalReset");
  // Names are looked up before Terminate, which frees PortAudio's device records; the lambda
  // returns a string copy, empty when nothing resolves.
  auto nameOf = [this](const DeviceSelection& s) {
    const int i = Resolve(s);
    const PaDeviceInfo* info = i >= 0 ? Pa_GetDeviceInfo(i) : nullptr;
    return std::string(info != nullptr && info->name != nullptr ? info->name : "");
  };
  AUDIO_LOG_DEBUG("Old input device  '" << nameOf(input_) << "'");
  AUDIO_LOG_DEBUG("Old output device '" << nameOf(output_) << "'");
  AUDIO_LOG_DEBUG("Old ring device   '" << nameOf(ring_) << "'");
  int r = Terminate();
  if (r != 0) {
    AUDIO_LOG_ERROR("Failed to terminate");
    return r;
  }
  r = Initialize();
  if (r != 0) {
    AUDIO_LOG_ERROR("Failed to initialize");
    return r;
  }
  // The stored names are left alone here, so a device that is missing now is found again once a
  // later initialisation lists its name.
  const struct {
    DeviceSelection* sel;
    const char* text;
  } checks[] = {{&input_, "WARNING: Input device went away"},
                {&output_, "WARNING: Output device went away"},
                {&ring_, "WARNING: Ring device went away"}};
  for (const auto& c : checks)
    if (!c.sel->followDefault && Resolve(*c.sel) == DefaultOf(*c.sel))
      QTX_LOG("WRAPPER", ::qtx::utils::logger::kWarning, c.text);
  LogList("Available ");
  return 0;
}

void PaManager::LogList(const char* header) {
  const int n = GetCount();
  AUDIO_LOG_DEBUG(header << n << " devices:");
  for (int i = 0; i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) {
      AUDIO_LOG_ERROR("  #" << i << ", NO DEVICE INFO!!!");
      continue;
    }
    AUDIO_LOG_DEBUG("  #" << i << ", '" << (info->name ? info->name : "") << "', " << info->maxInputChannels
                          << " input + " << info->maxOutputChannels << " output");
  }
}

void PaManager::LogDevices() {
  // The list is copied under the lock (a concurrent Reset frees PortAudio's records) and
  // logged after it: the log manager calls this from its start banner, and lines logged
  // under our lock must never wait for a log line that waits for our lock.
  struct Device {
    bool known = false;
    std::string name;
    int inputs = 0;
    int outputs = 0;
  };
  std::vector<Device> devices;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Calls Initialize directly because Reset would take the lock again. If it fails, GetCount
    // returns 0 and an empty list is logged.
    if (state_ != Initialized) Initialize();
    const int n = GetCount();
    devices.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      // The slot stays with known false rather than being dropped, so positions in the list still
      // match PortAudio's indices.
      if (info == nullptr) continue;
      devices[i] = Device{true, info->name != nullptr ? info->name : "", info->maxInputChannels,
                          info->maxOutputChannels};
    }
  }
  AUDIO_LOG_DEBUG("Found " << devices.size() << " audio devices:");
  for (size_t i = 0; i < devices.size(); ++i) {
    const Device& d = devices[i];
    if (!d.known) {
      AUDIO_LOG_ERROR("  #" << i << ", NO DEVICE INFO!!!");
      continue;
    }
    AUDIO_LOG_DEBUG("  #" << i << ", '" << d.name << "', " << d.inputs << " input + " << d.outputs << " output");
  }
}

// Negative PortAudio error codes become 0, so callers can use the result as a loop bound or a size
// without checking it.
int PaManager::GetCount() {
  const PaDeviceIndex n = Pa_GetDeviceCount();
  if (n == paNotInitialized) {
    AUDIO_LOG_ERROR("GetCount: PortAudio not initialized!!!");
    return 0;
  }
  return n < 0 ? 0 : n;
}

// Kind 0 asks for the input default, any other kind for the output default. The result is -1
// before initialisation, and also when PortAudio has no default device, as paNoDevice is -1.
int PaManager::DefaultOf(const DeviceSelection& s) {
  if (state_ != Initialized) return -1;
  return s.kind == 0 ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
}

// Finds the index a selection means right now. A device stored by name that moved from index 5 to
// 3 across a reset yields 3; if two devices share the name, the first one with channels in the
// wanted direction wins. When no device matches, the current default is returned, so a caller
// cannot tell from the index alone that the chosen device is absent.
int PaManager::Resolve(const DeviceSelection& s) {
  if (state_ != Initialized) return -1;
  if (s.followDefault) return DefaultOf(s);
  const int n = GetCount();
  for (int i = 0; i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr || info->name == nullptr) continue;
    if (s.kind == 0 ? info->maxInputChannels < 1 : info->maxOutputChannels < 1) continue;
    if (s.deviceName == info->name) return i;
  }
  return DefaultOf(s);
}

// Checks the index against the current list and the direction's channel count, then stores the
// name instead of the index so that the choice survives a reset. An explicit choice also ends
// default-following. A rejected index leaves the selection as it was.
int PaManager::Set(DeviceSelection& sel, int index, const char* op, const char* what) {
  const PaDeviceInfo* info = index >= 0 && index < GetCount() ? Pa_GetDeviceInfo(index) : nullptr;
  if (info == nullptr || (sel.kind == 0 ? info->maxInputChannels : info->maxOutputChannels) <= 0) {
    AUDIO_LOG_ERROR(op << ": Invalid " << what << " device id: " << index);
    return -2;
  }
  AUDIO_LOG_DEBUG(op << ": Set " << what << " to " << index << ", " << (info->name ? info->name : "(null)"));
  sel.deviceName = info->name ? info->name : "";
  sel.followDefault = false;
  return 0;
}

// The upper 32 bits carry the device index and the lower 32 the follow-default flag: 12884901889
// is index 3 with flag 1. A negative value changes the flag alone.
int PaManager::SetPacked(DeviceSelection& sel, int64_t packed, const char* op, const char* what) {
  if (packed >= 0) Set(sel, static_cast<int>(packed >> 32), op, what);
  // Must come after Set, which clears followDefault. With index 3 and flag 1 the name of device 3
  // is stored, yet queries yield the default until the flag is cleared.
  sel.followDefault = static_cast<uint32_t>(packed & 0xFFFFFFFF) != 0;
  return 0;
}

// Expands to several statements and so has to form the whole function body. The lock lives until
// the function returns, which means expr is evaluated while it is held.
#define QTX_PA_LOCKED_INIT(expr)                  \
  std::lock_guard<std::mutex> lock(lock_);        \
  if (state_ != Initialized) return -2;           \
  return expr

int PaManager::SetCurrentInputDevice(int i) { QTX_PA_LOCKED_INIT(Set(input_, i, "SetInput", "Input")); }
int PaManager::SetCurrentOutputDevice(int i) { QTX_PA_LOCKED_INIT(Set(output_, i, "SetOutput", "Output")); }
int PaManager::SetCurrentRingDevice(int i) { QTX_PA_LOCKED_INIT(Set(ring_, i, "SetRing", "Ring")); }
int PaManager::SetInputDevice(int64_t p) { QTX_PA_LOCKED_INIT(SetPacked(input_, p, "SetInput", "Input")); }
int PaManager::SetOutputDevice(int64_t p) { QTX_PA_LOCKED_INIT(SetPacked(output_, p, "SetOutput", "Output")); }
int PaManager::SetRingDevice(int64_t p) { QTX_PA_LOCKED_INIT(SetPacked(ring_, p, "SetRing", "Ring")); }
#undef QTX_PA_LOCKED_INIT

int PaManager::GetCurrentInputDevice() {
  std::lock_guard<std::mutex> lock(lock_);
  return Resolve(input_);
}
int PaManager::GetOutputDevice() {
  std::lock_guard<std::mutex> lock(lock_);
  return Resolve(output_);
}
int PaManager::GetRingDevice() {
  std::lock_guard<std::mutex> lock(lock_);
  return Resolve(ring_);
}

// All three values are read under one lock hold, so they describe the same device list. While
// following the default, device and defaultDevice are equal.
void PaManager::FillState(const DeviceSelection& sel, DeviceState& out) {
  out.followDefault = sel.followDefault ? 1 : 0;
  out.device = Resolve(sel);
  out.defaultDevice = DefaultOf(sel);
}
void PaManager::GetInputDeviceState(DeviceState& out) {
  std::lock_guard<std::mutex> lock(lock_);
  FillState(input_, out);
}
void PaManager::GetOutputDeviceState(DeviceState& out) {
  std::lock_guard<std::mutex> lock(lock_);
  FillState(output_, out);
}
void PaManager::GetRingDeviceState(DeviceState& out) {
  std::lock_guard<std::mutex> lock(lock_);
  FillState(ring_, out);
}

int PaManager::GetDefaultInputDevice() {
  std::lock_guard<std::mutex> lock(lock_);
  return state_ == Initialized ? Pa_GetDefaultInputDevice() : 0;
}
// The record belongs to PortAudio and is valid only until the next Pa_Terminate, which Reset or
// Close may trigger once the lock is released. Callers must not free it or keep it across either
// call.
const void* PaManager::GetDeviceInfo(int index) {
  std::lock_guard<std::mutex> lock(lock_);
  if (state_ != Initialized || index < 0) return nullptr;
  const PaDeviceIndex n = Pa_GetDeviceCount();
  if (n < 0 || index >= n) return nullptr;
  return Pa_GetDeviceInfo(index);
}
int PaManager::GetDefaultOutputDevice() {
  std::lock_guard<std::mutex> lock(lock_);
  return state_ == Initialized ? Pa_GetDefaultOutputDevice() : 0;
}

int PaManager::SetHostApi(int hostApi) {
  std::lock_guard<std::mutex> lock(lock_);
  if (state_ != Initialized) return -2;
  // Linux host APIs PortAudio offers here: ALSA (8) and JACK (12).
  if (hostApi != paALSA && hostApi != paJACK) return -2;
  // Stores the preference for GetHostApi to report; PortAudio is not restarted and the device
  // selections do not change.
  hostApi_ = hostApi;
  AUDIO_LOG_DEBUG("Set host api preference to " << hostApi_);
  return 0;
}

int PaManager::GetHostApi() {
  std::lock_guard<std::mutex> lock(lock_);
  return state_ == Initialized ? hostApi_ : 0;
}

}  // namespace qtx::audio
