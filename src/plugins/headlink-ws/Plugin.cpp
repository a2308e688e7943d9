// The C exports of headlink-ws over its device object; the unsupported ones are shared
// (common/UnsupportedExports.cpp). The host calls them from one thread, one at a time.

// The exports keep default visibility (first declared here, before any other header declares
// them hidden); the version script lists the same names.
#pragma GCC visibility push(default)
#include "plugins/interface/HeadsetPlugin.h"
#pragma GCC visibility pop

#include "plugins/common/DeviceOwner.h"
#include "plugins/headlink-ws/SennheiserControl.h"

namespace {
// Emptied by CloseDevice, a further OpenDevice and the library's unloading.
CDeviceOwner<CSennheiserControl> gPlugin;
}  // namespace

extern "C" {

// The new device is made before the one it replaces goes; the login completes later.
int OpenDevice(DeviceEventCallback callback, void* context) {
  try {
    gPlugin.Replace(std::make_unique<CSennheiserControl>(callback, context));
  } catch (...) {
  }
  return 0;
}

int CloseDevice(void) {
  gPlugin.Reset();
  return 0;
}

int SetOnHook(int onHook) {
  return gPlugin.Run([onHook](CSennheiserControl& d) { return onHook ? d.Onhook() : d.Offhook(); });
}
int Hangup(void) {
  return gPlugin.Run([](CSennheiserControl& d) { return d.Onhook(); });
}
int SetHold(int hold, intptr_t) {
  return gPlugin.Run([hold](CSennheiserControl& d) { return hold ? d.Hold() : d.Resume(); });
}
int SetRing(int ring) {
  return gPlugin.Run([ring](CSennheiserControl& d) { return d.Ring(ring != 0); });
}
int CallPickup(void) { return 1; }
int SetMute(int) { return 1; }

}  // extern "C"
