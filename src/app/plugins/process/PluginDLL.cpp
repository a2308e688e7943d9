// Loading and binding a headset plug-in library with dlopen/dlsym.
#include "app/plugins/process/PluginDLL.h"

#include <dlfcn.h>

#include <utility>

namespace hid {
namespace {

int NoVoid() { return -1; }
int NoInt(int) { return -1; }
int NoText(const char*) { return -1; }
int NoHold(int, intptr_t) { return -1; }

// The export of that name, or the fallback when the library has none.
template <typename Fn>
Fn Lookup(void* library, const char* name, Fn fallback) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (dlerror() != nullptr || symbol == nullptr) return fallback;
  return reinterpret_cast<Fn>(symbol);
}

void* OpenLibrary(const std::string& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_LAZY);
  if (dlerror() != nullptr || handle == nullptr) {
    if (handle != nullptr) dlclose(handle);
    throw FailedToLoadDLL();
  }
  return handle;
}

}  // namespace

void DispatchDeviceEvent(int32_t event, uint32_t wParam, uint32_t /*lParam*/, void* context) {
  auto* sink = static_cast<IPluginEventHandler*>(context);
  if (sink == nullptr) return;
  switch (event) {
    case DeviceEventConnect: sink->OnConnect(); break;
    case DeviceEventOffHook: sink->OnOffHook(); break;
    case DeviceEventOnHook: sink->OnOnHook(); break;
    case DeviceEventDial: sink->OnDial(); break;
    case DeviceEventHangup: sink->OnHangup(); break;
    case DeviceEventDtmfKeyPressed: sink->OnDtmfKeyPressed(); break;
    case DeviceEventMute: sink->OnMute(wParam != 0); break;
    case DeviceEventFlash: sink->OnFlash(); break;
    case DeviceEventHold: sink->OnHold(wParam != 0); break;
    case DeviceEventRedial: sink->OnRedial(); break;
    case DeviceEventTransfer: sink->OnTransfer(); break;
    case DeviceEventForward: sink->OnForward(); break;
    case DeviceEventSelectLine: sink->OnSelectLine(); break;
    case DeviceEventSpeakerPhone: sink->OnSpeakerPhone(wParam != 0); break;
    case DeviceEventDisconnect: sink->OnDisconnect(); break;
    case DeviceEventSpeakerVolUp: sink->OnSpeakerVolUp(); break;
    case DeviceEventSpeakerVolDown: sink->OnSpeakerVolDown(); break;
    case DeviceEventMicrophoneVolUp: sink->OnMicrophoneVolUp(); break;
    case DeviceEventMicrophoneVolDown: sink->OnMicrophoneVolDown(); break;
    default: break;  // 0, 6 (InputBufChanged) and codes above 20 carry nothing the host uses
  }
}

CPluginDLL::CPluginDLL(const std::string& path, IPluginEventHandler* sink) : library_(OpenLibrary(path)) { Bind(sink); }

CPluginDLL::CPluginDLL(void* handle, IPluginEventHandler* sink) : library_(handle) { Bind(sink); }

void CPluginDLL::Bind(IPluginEventHandler* sink) {
  dlerror();
  void* open = dlsym(library_, "OpenDevice");
  if (dlerror() != nullptr || open == nullptr) {
    dlclose(library_);
    library_ = nullptr;
    throw FailedToLoadDLL();
  }
  poll_ = Lookup<VoidFn>(library_, "Poll", NoVoid);
  setOnHook_ = Lookup<IntFn>(library_, "SetOnHook", NoInt);
  dial_ = Lookup<TextFn>(library_, "Dial", NoText);
  hangup_ = Lookup<VoidFn>(library_, "Hangup", NoVoid);
  flash_ = Lookup<VoidFn>(library_, "Flash", NoVoid);
  setHold_ = Lookup<HoldFn>(library_, "SetHold", NoHold);
  selectLine_ = Lookup<IntFn>(library_, "SelectLine", NoInt);
  setSpeakerPhone_ = Lookup<IntFn>(library_, "SetSpeakerPhone", NoInt);
  setRing_ = Lookup<IntFn>(library_, "SetRing", NoInt);
  setDialTone_ = Lookup<IntFn>(library_, "SetDialTone", NoInt);
  setMute_ = Lookup<IntFn>(library_, "SetMute", NoInt);
  callPickup_ = Lookup<VoidFn>(library_, "CallPickup", NoVoid);
  setMsg_ = Lookup<TextFn>(library_, "SetMsg", NoText);
  setCallerMsg_ = Lookup<TextFn>(library_, "SetCallerMsg", NoText);
  setFailedMsg_ = Lookup<TextFn>(library_, "SetFailedMsg", NoText);
  setWaitforAnswerMsg_ = Lookup<TextFn>(library_, "SetWaitforAnswerMsg", NoText);
  setTalkingMsg_ = Lookup<TextFn>(library_, "SetTalkingMsg", NoText);
  setAccountState_ = Lookup<IntFn>(library_, "SetAccountState", NoInt);
  // The result is not looked at: a library whose device failed to start stays loaded.
  reinterpret_cast<int (*)(DeviceEventCallback, void*)>(open)(&DispatchDeviceEvent, sink);
}

CPluginDLL::CPluginDLL(CPluginDLL&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)), poll_(other.poll_), setOnHook_(other.setOnHook_),
      dial_(other.dial_), hangup_(other.hangup_), flash_(other.flash_), setHold_(other.setHold_),
      selectLine_(other.selectLine_), setSpeakerPhone_(other.setSpeakerPhone_), setRing_(other.setRing_),
      setDialTone_(other.setDialTone_), callPickup_(other.callPickup_), setMute_(other.setMute_),
      setMsg_(other.setMsg_), setCallerMsg_(other.setCallerMsg_), setFailedMsg_(other.setFailedMsg_),
      setWaitforAnswerMsg_(other.setWaitforAnswerMsg_), setTalkingMsg_(other.setTalkingMsg_),
      setAccountState_(other.setAccountState_) {}

CPluginDLL::~CPluginDLL() {
  if (library_ == nullptr) return;
  // Looked up only now: the device must be closed before the code behind it goes away.
  dlerror();
  void* close = dlsym(library_, "CloseDevice");
  if (dlerror() == nullptr && close != nullptr) reinterpret_cast<int (*)()>(close)();
  dlclose(library_);
}

}  // namespace hid
