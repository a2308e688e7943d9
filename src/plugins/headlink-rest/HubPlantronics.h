// CHubPlantronics: the device object of headlink-rest. It mirrors the phone's call state to
// the hub as one call ("1", "Dummy", to the headset) and polls the hub's call events on a
// thread of its own, delivering each as a device event on a thread started for it, one at a
// time in the hub's order. The state operations run on the host's thread, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "plugins/headlink-rest/HubCall.h"
#include "plugins/headlink-rest/HubDevice.h"
#include "plugins/interface/HeadsetPlugin.h"

class CHubPlantronics : public CHubDevice, public CHubCall {
 public:
  // What the phone last asked for; a request for the state already held sends nothing.
  enum State : int {
    kRinging = 1,
    kRingingStopped = 2,
    kOffHook = 3,
    kOnHook = 4,
    kHeld = 5,
    kResumed = 6,
    kMuted = 7,
    kUnmuted = 8,
  };
  static constexpr auto kPollPeriod = std::chrono::milliseconds(500);

  CHubPlantronics(DeviceEventCallback callback, void* context);
  ~CHubPlantronics();

  bool Ring(bool ring);
  bool Offhook(bool offHook);
  bool Onhook();
  bool Hold(bool hold);
  bool Resume();
  bool Mute(bool mute);
  bool Unmute();

  // Delivers the events of one "Result" value as one poll does.
  void EventsAsyncCallback(json_t* events);

 private:
  void EventPollingThread();
  static bool VisitEvent(const std::string& key, json_t* value, void* self);
  // The mirror call taken and answered afresh; held when hold.
  bool Rebuild(bool hold);

  std::thread polling_;  // not started without a callback
  std::atomic<bool> stop_{false};
  std::mutex stopMutex_;  // with stopChanged_: the poller's wait ends at once on stop
  std::condition_variable stopChanged_;
  DeviceEventCallback callback_;
  void* context_;
  int lastState_ = kOnHook;
  bool muted_ = false;  // the mute state last sent
};
