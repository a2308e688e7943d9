// The C exports of headlink-rest over its device object; the unsupported ones are shared
// (common/UnsupportedExports.cpp). The host calls them from one thread, one at a time.

// The exports keep default visibility (first declared here, before any other header declares
// them hidden); the version script lists the same names.
#pragma GCC visibility push(default)
#include "plugins/interface/HeadsetPlugin.h"
#pragma GCC visibility pop

#include "plugins/common/DeviceOwner.h"
#include "plugins/headlink-rest/HubPlantronics.h"

namespace {
// Emptied by CloseDevice, a further OpenDevice and the library's unloading.
CDeviceOwner<CHubPlantronics> gPlugin;
}  // namespace

extern "C" {

// The device is replaced first; it then reports whether its start-up requests got through.
int OpenDevice(DeviceEventCallback callback, void* context) {
  gPlugin.Reset();
  try {
    gPlugin.Replace(std::make_unique<CHubPlantronics>(callback, context));
  } catch (...) {
    return 1;
  }
  return gPlugin.Get()->Failed() ? 1 : 0;
}

int CloseDevice(void) {
  gPlugin.Reset();
  return 0;
}

int SetOnHook(int onHook) {
  return gPlugin.Run([onHook](CHubPlantronics& d) { return onHook ? d.Onhook() : d.Offhook(true); });
}
int Hangup(void) {
  return gPlugin.Run([](CHubPlantronics& d) { return d.Onhook(); });
}
int SetHold(int hold, intptr_t) {
  return gPlugin.Run([hold](CHubPlantronics& d) { return d.Hold(hold != 0); });
}
int SetRing(int ring) {
  return gPlugin.Run([ring](CHubPlantronics& d) { return d.Ring(ring != 0); });
}
int CallPickup(void) {
  return gPlugin.Run([](CHubPlantronics& d) { return d.Offhook(true); });
}
int SetMute(int mute) {
  return gPlugin.Run([mute](CHubPlantronics& d) { return d.Mute(mute != 0); });
}

}  // extern "C"
