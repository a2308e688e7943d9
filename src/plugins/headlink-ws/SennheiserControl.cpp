// The WebSocket headset service device object.
#include "plugins/headlink-ws/SennheiserControl.h"

#include <cstdlib>
#include <ctime>
#include <future>

#include "plugins/headlink-ws/SennheiserMessages.h"

// Keeps a softphone's call state in step with a headset service, in both directions. Host commands
// change the flags and send requests under mutex_, waiting for each acknowledgement. Incoming
// messages go from the channel's reader through HIDMessageHandler to an event thread, where
// SocketConnectedHandler logs in or GenericCallback updates the flags and calls the host. The
// reader itself never takes mutex_, so an acknowledgement can still arrive while a command holds
// it; keep it that way. The handler table is filled before the channel starts and is read without
// a lock afterwards.
CSennheiserControl::CSennheiserControl(DeviceEventCallback callback, void* context)
    : callback_(callback), context_(context) {
  handlers_["SocketConnected"] = [this](TJSONRefCount m) { return SocketConnectedHandler(m); };
  for (const char* name : {"InCallAccepted", "CallEnded", "InCallRejected", "CallHold", "HeldCallResumed",
                           "OutCallAccepted", "OutCallRejected"}) {
    const std::string event = name;
    handlers_[event] = [this, event](TJSONRefCount m) { return GenericCallback(event, m); };
  }
  // Without a service the object stays, logged out; nothing reconnects.
  channel_.Start(kServicePort, [this](const std::string& message) { HIDMessageHandler(message); });
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The channel is already running, so event threads may exist before the constructor ends.
  std::lock_guard<std::mutex> lock(mutex_);
  callId_ = std::rand();
}

CSennheiserControl::~CSennheiserControl() {
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    // StartEventThread tests this under the same mutex, so the list cannot grow once it is swapped
    // out below.
    closing_ = true;
  }
  bool loggedIn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loggedIn = loggedIn_;
  }
  if (loggedIn && SendRequest("SPLoggedOut")) SendRequest("TerminateConnection");
  // The event threads use this object and the host's callback: they end before the channel
  // does and before the library may be unloaded.
  std::list<EventThread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    // The joins happen on a local list without threadsMutex_, because each event thread needs that
    // mutex to mark itself done; joining under it would deadlock.
    threads.swap(eventThreads_);
  }
  for (EventThread& t : threads) t.thread.join();
  channel_.Stop();
}

// True means only that the text was written; unlike Request, this carries no call id and waits for
// no acknowledgement.
bool CSennheiserControl::SendRequest(const std::string& event) {
  TJSONRefCount request(json_object(), false);
  json_object_set_new(request, "Event", json_string(event.c_str()));
  json_object_set_new(request, "EventType", json_string("Request"));
  return channel_.Send(DumpJSONToString(request));
}

// Callers hold mutex_, and the wait can last the full acknowledgement limit of 5 seconds.
bool CSennheiserControl::Request(const char* event) {
  return SennheiserMessages::Call::Event(channel_, event, callId_);
}

bool CSennheiserControl::TakeCall() {
  bool result;
  // A ringing call keeps the id Ring gave it, while an outgoing one gets a new id. From 41,
  // Ring(true) announces 42 and picking up accepts 42; an outgoing call after that uses 43 for
  // both of its requests.
  if (ringing_) {
    result = Request("InCallAccepted");
  } else {
    ++callId_;
    if (!Request("OutgoingCall")) return false;
    result = Request("OutCallAccepted");
  }
  inCall_ = result;
  // Without an acknowledgement ringing_ stays set, so the pickup can be tried again.
  if (ringing_ && result) ringing_ = false;
  return result;
}

bool CSennheiserControl::Offhook() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loggedIn_ || inCall_) return false;
  TakeCall();
  return inCall_;
}

bool CSennheiserControl::Onhook() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loggedIn_ || !(inCall_ || ringing_)) return false;
  // Cleared before the request, so the call counts as over here even if the service does not
  // acknowledge it.
  inCall_ = onHold_ = ringing_ = false;
  return Request("CallEnded");
}

bool CSennheiserControl::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loggedIn_ || onHold_) return false;
  // With no call yet, one is taken first. An idle phone thus sends OutgoingCall, OutCallAccepted
  // and CallHold, which can block for up to 15 seconds in all.
  if (!inCall_ && !TakeCall()) return false;
  onHold_ = Request("CallHold");
  return onHold_;
}

bool CSennheiserControl::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loggedIn_ || !onHold_) return false;
  const bool resumed = Request("HeldCallResumed");
  onHold_ = !resumed;
  return resumed;
}

bool CSennheiserControl::Ring(bool ring) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loggedIn_) return false;
  if (!ring) {
    if (!ringing_) return false;
    const bool rejected = Request("InCallRejected");
    ringing_ = !rejected;
    return rejected;
  }
  // A new ring during a call first ends that call under its old id; the id is raised only
  // afterwards. If that end is not acknowledged, no ring is announced, yet the flags stay cleared.
  if (inCall_) {
    inCall_ = onHold_ = ringing_ = false;
    if (!Request("CallEnded")) return false;
  }
  if (ringing_) return false;
  ++callId_;
  ringing_ = Request("IncomingCall");
  return ringing_;
}

void CSennheiserControl::HIDMessageHandler(const std::string& message) {
  TJSONRefCount parsed = ParseJson(message);
  if (parsed == nullptr) return;
  // A message without a string "Event", or an array, looks up the empty name and is dropped.
  auto handler = handlers_.find(GetJSONString(json_object_get(parsed, "Event")));
  if (handler == handlers_.end()) return;
  StartEventThread(handler->second, parsed);
}

void CSennheiserControl::StartEventThread(const std::function<bool(TJSONRefCount)>& handler, TJSONRefCount message) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  if (closing_) return;
  // Threads that have ended are joined here, so the list stays short.
  eventThreads_.remove_if([](EventThread& t) {
    if (!t.done) return false;
    t.thread.join();
    return true;
  });
  eventThreads_.emplace_back();
  // List elements keep their address when others are added or removed, and also through the
  // destructor's swap, so the thread can hold this pointer.
  EventThread* slot = &eventThreads_.back();
  slot->thread = std::thread([this, handler, message, slot] {
    handler(message);
    // The creator still holds this mutex while it assigns slot->thread, so done cannot be set
    // before the thread object is in place.
    std::lock_guard<std::mutex> lock(threadsMutex_);
    slot->done = true;
  });
}

bool CSennheiserControl::SocketConnectedHandler(TJSONRefCount message) {
  if (!HasValue(message, "ReturnCode") || json_integer_value(json_object_get(message, "ReturnCode")) != 0) return false;
  std::promise<bool> promise;
  std::future<bool> answer = promise.get_future();
  // This wait is why handlers have their own threads: on the reader it would block the very thread
  // that delivers the acknowledgement.
  channel_.ExpectMessage(
      SennheiserMessages::bindPromise(&SennheiserMessages::Ack, std::move(promise), "EstablishConnection"));
  TJSONRefCount request(json_object(), false);
  json_object_set_new(request, "Event", json_string("EstablishConnection"));
  json_object_set_new(request, "EventType", json_string("Request"));
  for (const char* name :
       {"SPName", "RedialSupport", "OffHookSupport", "MuteSupport", "AudioDeviceChangesSupport", "DNDOption"}) {
    const std::string key = name;
    const char* value = key == "SPName" ? "V" : (key == "RedialSupport" || key == "DNDOption") ? "No" : "Yes";
    json_object_set_new(request, name, json_string(value));
  }
  // Waited for without mutex_, so host commands arriving meanwhile fail at once as logged out
  // instead of blocking.
  const bool opened = channel_.Send(DumpJSONToString(request)) && SennheiserMessages::WaitFor(answer);
  // Under the lock while "SPLoggedIn" goes out: a command the host gives once the service has
  // it waits for the flag instead of finding the plug-in still logged out.
  std::lock_guard<std::mutex> lock(mutex_);
  loggedIn_ = opened && SendRequest("SPLoggedIn");
  return loggedIn_;
}

bool CSennheiserControl::GenericCallback(const std::string& /*event*/, TJSONRefCount message) {
  if (!HasValue(message, "EventType")) return false;
  if (HasValue(message, "ReturnCode") && json_integer_value(json_object_get(message, "ReturnCode")) != 0) return false;
  const std::string event = GetJSONString(json_object_get(message, "Event"));
  // -1 means nothing to report. The flag checks below suppress echoes: after a successful Offhook,
  // inCall_ is already true and a further OutCallAccepted raises no event. Hold and resume share
  // one code, with wParam 1 and 0.
  int32_t code = -1;
  uint32_t wParam = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == "InCallAccepted" || event == "OutCallAccepted") {
      if (!inCall_) {
        inCall_ = true;
        ringing_ = false;
        code = DeviceEventOffHook;
      }
    } else if (event == "CallEnded" || event == "OutCallRejected") {
      inCall_ = false;
      code = DeviceEventOnHook;
    } else if (event == "InCallRejected") {
      if (ringing_) {
        ringing_ = false;
        inCall_ = false;
        code = DeviceEventOnHook;
      }
    } else if (event == "CallHold") {
      if (!onHold_) {
        onHold_ = true;
        code = DeviceEventHold;
        wParam = 1;
      }
    } else if (event == "HeldCallResumed") {
      if (onHold_) {
        onHold_ = false;
        code = DeviceEventHold;
      }
    }
  }
  // The host's callback runs after mutex_ is released, so it can issue commands without
  // deadlocking on it.
  if (code >= 0) Deliver(code, wParam);
  return true;
}

void CSennheiserControl::Deliver(int32_t event, uint32_t wParam) {
  if (callback_ != nullptr) callback_(event, wParam, 0, context_);
}
