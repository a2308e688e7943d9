// hid::CPluginDLL: the binding of one headset plug-in library in the plug-in process. It
// loads the library, binds its exports by name (a missing optional one answers -1), opens the
// device with DispatchDeviceEvent and closes it and unloads on destruction. Built, called and
// destroyed on the plug-in process's main thread; events arrive on the library's threads.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "plugins/interface/HeadsetPlugin.h"

namespace hid {

// The sink of a loaded library's device events, one operation per code 1 to 20.
class IPluginEventHandler {
 public:
  virtual ~IPluginEventHandler() = default;
  virtual void OnConnect() {}
  virtual void OnOffHook() {}
  virtual void OnOnHook() {}
  virtual void OnDial() {}
  virtual void OnHangup() {}
  virtual void OnInputBufChanged() {}
  virtual void OnDtmfKeyPressed() {}
  virtual void OnMute(bool /*muted*/) {}
  virtual void OnFlash() {}
  virtual void OnHold(bool /*held*/) {}
  virtual void OnRedial() {}
  virtual void OnTransfer() {}
  virtual void OnForward() {}
  virtual void OnSelectLine() {}
  virtual void OnSpeakerPhone(bool /*on*/) {}
  virtual void OnDisconnect() {}
  virtual void OnSpeakerVolUp() {}
  virtual void OnSpeakerVolDown() {}
  virtual void OnMicrophoneVolUp() {}
  virtual void OnMicrophoneVolDown() {}
};

// The library cannot be opened or has no OpenDevice.
class FailedToLoadDLL : public std::exception {
 public:
  const char* what() const noexcept override { return "FailedToLoadDLL"; }
};

// The DeviceEventCallback given to OpenDevice; context is the IPluginEventHandler.
void DispatchDeviceEvent(int32_t event, uint32_t wParam, uint32_t lParam, void* context);

class CPluginDLL {
 public:
  // Opens the library at path (UTF-8) with lazy binding, then binds it.
  CPluginDLL(const std::string& path, IPluginEventHandler* sink);
  // Binds an opened handle; closes it before throwing.
  CPluginDLL(void* handle, IPluginEventHandler* sink);
  CPluginDLL(CPluginDLL&& other) noexcept;
  CPluginDLL& operator=(CPluginDLL&&) = delete;
  CPluginDLL(const CPluginDLL&) = delete;
  CPluginDLL& operator=(const CPluginDLL&) = delete;
  ~CPluginDLL();

  bool HoldsLibrary() const { return library_ != nullptr; }

  int Poll() { return poll_(); }
  int SetOnHook(int onHook) { return setOnHook_(onHook); }
  int Dial(const char* number) { return dial_(number); }
  int Hangup() { return hangup_(); }
  int Flash() { return flash_(); }
  int SetHold(int hold, intptr_t reserved) { return setHold_(hold, reserved); }
  int SelectLine(int line) { return selectLine_(line); }
  int SetSpeakerPhone(int on) { return setSpeakerPhone_(on); }
  int SetRing(int ring) { return setRing_(ring); }
  int SetDialTone(int on) { return setDialTone_(on); }
  int CallPickup() { return callPickup_(); }
  int SetMute(int mute) { return setMute_(mute); }
  int SetMsg(const char* text) { return setMsg_(text); }
  int SetCallerMsg(const char* text) { return setCallerMsg_(text); }
  int SetFailedMsg(const char* text) { return setFailedMsg_(text); }
  int SetWaitforAnswerMsg(const char* text) { return setWaitforAnswerMsg_(text); }
  int SetTalkingMsg(const char* text) { return setTalkingMsg_(text); }
  int SetAccountState(int state) { return setAccountState_(state); }

 private:
  using VoidFn = int (*)();
  using IntFn = int (*)(int);
  using TextFn = int (*)(const char*);
  using HoldFn = int (*)(int, intptr_t);

  void Bind(IPluginEventHandler* sink);

  void* library_ = nullptr;  // the dlopen handle; null when moved from
  VoidFn poll_ = nullptr;
  IntFn setOnHook_ = nullptr;
  TextFn dial_ = nullptr;
  VoidFn hangup_ = nullptr;
  VoidFn flash_ = nullptr;
  HoldFn setHold_ = nullptr;
  IntFn selectLine_ = nullptr;
  IntFn setSpeakerPhone_ = nullptr;
  IntFn setRing_ = nullptr;
  IntFn setDialTone_ = nullptr;
  VoidFn callPickup_ = nullptr;
  IntFn setMute_ = nullptr;
  TextFn setMsg_ = nullptr;
  TextFn setCallerMsg_ = nullptr;
  TextFn setFailedMsg_ = nullptr;
  TextFn setWaitforAnswerMsg_ = nullptr;
  TextFn setTalkingMsg_ = nullptr;
  IntFn setAccountState_ = nullptr;
};

}  // namespace hid
