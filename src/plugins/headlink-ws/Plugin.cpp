// The C exports of headlink-ws over the one device object, gPlugin. The host calls them
// from one thread, one at a time; nothing throws across them.

// The exports alone keep default visibility (first declared here, before any other header
// declares them hidden); the version script lists the same names.
#pragma GCC visibility push(default)
#include "plugins/interface/HeadsetPlugin.h"
#pragma GCC visibility pop

#include <memory>

#include "plugins/headlink-ws/SennheiserControl.h"

namespace {
// Emptied by CloseDevice, a further OpenDevice and the library's unloading.
std::unique_ptr<CSennheiserControl> gPlugin;

// The device's bool as the interface's result: 0 done, 1 failed; 1 without a device.
template <class F>
int OnDevice(F operation) {
  if (!gPlugin) return 1;
  try {
    return operation(*gPlugin) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}
}  // namespace

extern "C" {

// The new device is made before the one it replaces goes.
int OpenDevice(DeviceEventCallback callback, void* context) {
  try {
    auto device = std::make_unique<CSennheiserControl>(callback, context);
    gPlugin.swap(device);
  } catch (...) {
  }
  return 0;
}

int CloseDevice(void) {
  try {
    gPlugin.reset();
  } catch (...) {
  }
  return 0;
}

int Poll(void) { return 0; }
int SetOnHook(int onHook) {
  return OnDevice([onHook](CSennheiserControl& d) { return onHook ? d.Onhook() : d.Offhook(); });
}
int Dial(const char*) { return 1; }
int Hangup(void) {
  return OnDevice([](CSennheiserControl& d) { return d.Onhook(); });
}
int Flash(void) { return 1; }
int SetHold(int hold, intptr_t) {
  return OnDevice([hold](CSennheiserControl& d) { return hold ? d.Hold() : d.Resume(); });
}
int SelectLine(int) { return 1; }
int SetSpeakerPhone(int) { return 1; }
int SetRing(int ring) {
  return OnDevice([ring](CSennheiserControl& d) { return d.Ring(ring != 0); });
}
int SetDialTone(int) { return 1; }
int CallPickup(void) { return 1; }
int SetMute(int) { return 1; }
int SetMsg(const char*) { return 1; }
int SetCallerMsg(const char*) { return 1; }
int SetFailedMsg(const char*) { return 1; }
int SetWaitforAnswerMsg(const char*) { return 1; }
int SetTalkingMsg(const char*) { return 1; }
int SetAccountState(int) { return 1; }
const char* GetName(void) { return nullptr; }
float qtxGetVersion(void) { return 1.0f; }

}  // extern "C"
