// CSennheiserControl: the device object of headlink-ws. It logs in to the vendor's service
// (127.0.0.1:41083) as a softphone, mirrors the phone's call state with acknowledged
// requests, and turns the service's call events into device events. Commands run on the
// host's thread; each named message is handled on a thread of its own. One mutex guards the
// flags and the call id; the destructor joins every event thread, so no code of the library
// runs once it has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/headlink-ws/Communication.h"
#include "plugins/headlink-ws/JsonTools.h"
#include "plugins/interface/HeadsetPlugin.h"

class CSennheiserControl {
 public:
  static constexpr int kServicePort = 41083;

  CSennheiserControl(DeviceEventCallback callback, void* context);
  ~CSennheiserControl();
  CSennheiserControl(const CSennheiserControl&) = delete;
  CSennheiserControl& operator=(const CSennheiserControl&) = delete;

  bool Offhook();
  bool Onhook();
  bool Hold();
  bool Resume();
  bool Ring(bool ring);

  void HIDMessageHandler(const std::string& message);
  bool SocketConnectedHandler(TJSONRefCount message);
  bool GenericCallback(const std::string& event, TJSONRefCount message);

 private:
  // Under mutex_: answered or placed; in-call and ringing as the outcome says.
  bool TakeCall();
  bool Request(const char* event);
  bool SendRequest(const std::string& event);
  void Deliver(int32_t event, uint32_t wParam);
  // Starts handler(message) on an event thread, unless the object is being destroyed.
  void StartEventThread(const std::function<bool(TJSONRefCount)>& handler, TJSONRefCount message);

  CCommunication channel_;
  bool loggedIn_ = false;
  DeviceEventCallback callback_;
  void* context_;
  int64_t callId_ = 0;
  bool inCall_ = false;
  bool onHold_ = false;
  bool ringing_ = false;
  std::map<std::string, std::function<bool(TJSONRefCount)>> handlers_;
  std::mutex mutex_;  // the flags and the call id

  struct EventThread {
    std::thread thread;
    bool done = false;  // under threadsMutex_
  };
  std::mutex threadsMutex_;
  std::list<EventThread> eventThreads_;
  bool closing_ = false;  // under threadsMutex_: no new event threads
};
