// The hub-service device object.
#include "plugins/headlink-rest/HubPlantronics.h"

#include <chrono>

namespace {
const char kCallId[] = "1";
const char kContact[] = "Dummy";
}  // namespace

// A call left at the hub under the same id is ended first, which agrees with the initial kOnHook.
// The thread starts last, when all members it uses are ready.
CHubPlantronics::CHubPlantronics(DeviceEventCallback callback, void* context) : callback_(callback), context_(context) {
  TerminateCall(kCallId);
  if (callback_ != nullptr) polling_ = std::thread([this] { EventPollingThread(); });
}

CHubPlantronics::~CHubPlantronics() {
  {
    // Without the mutex, the change and the notification could fall between the poller's test of
    // stop_ and its sleep, and the wait would run to its deadline.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_ = true;
  }
  stopChanged_.notify_all();
  // The thread uses members and base classes of this object, so it must end before they are
  // destroyed. The join also waits for a request or callback in progress.
  if (polling_.joinable()) polling_.join();
}

bool CHubPlantronics::Ring(bool ring) {
  const int state = ring ? kRinging : kRingingStopped;
  if (state == lastState_) return true;
  lastState_ = state;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // The result counts only when ringing stops; before a new call, there may simply be nothing to
  // end.
  const bool terminated = TerminateCall(kCallId);
  if (!ring) return terminated;
  return IncomingCall(kCallId, kContact, HubEnum::ToHeadset);
}

bool CHubPlantronics::Offhook(bool offHook) {
  const int state = offHook ? kOffHook : kOnHook;
  if (state == lastState_) return true;
  lastState_ = state;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  const bool terminated = TerminateCall(kCallId);
  if (!offHook) return terminated;
  if (!IncomingCall(kCallId, kContact, HubEnum::ToHeadset)) return false;
  return AnswerCall(kCallId);
}

bool CHubPlantronics::Onhook() {
  if (lastState_ == kOnHook) return true;
  lastState_ = kOnHook;
  return TerminateCall(kCallId);
}

bool CHubPlantronics::Rebuild(bool hold) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  TerminateCall(kCallId);
  if (!IncomingCall(kCallId, kContact, HubEnum::ToHeadset)) return false;
  const bool answered = AnswerCall(kCallId);
  // Hold is sent only for a call that was answered; otherwise the failed answer is the result.
  if (hold && answered) return HoldCall(kCallId);
  return answered;
}

// Resuming re-creates the call as answered; the hub's ResumeCall is never sent.
bool CHubPlantronics::Hold(bool hold) {
  const int state = hold ? kHeld : kResumed;
  if (state == lastState_) return true;
  lastState_ = state;
  return Rebuild(hold);
}

bool CHubPlantronics::Resume() { return Hold(false); }

bool CHubPlantronics::Mute(bool mute) {
  const int state = mute ? kMuted : kUnmuted;
  if (state == lastState_) return true;
  lastState_ = state;
  // lastState_ also records call states, so it cannot tell alone whether the mute state changed.
  // After Mute(true), Hold(true), Mute(true) it holds kHeld at the last call, and muted_ is what
  // stops a second request.
  if (muted_ == mute) return true;
  muted_ = mute;
  return MuteCall(mute);
}

bool CHubPlantronics::Unmute() { return Mute(false); }

void CHubPlantronics::EventPollingThread() {
  // A deadline already reached lets the second poll follow the first without a wait. If each poll
  // takes 20 ms, they start at about 0, 20, 520 and 1020 ms.
  auto deadline = std::chrono::system_clock::now();
  while (!stop_) {
    CJanssonHelper events;  // the poller's own reference, walked without the lock
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      if (CallEvents()) events.Load(Reply().GetJson("Result"));
    }
    // With the lock released, the host's thread can send commands while a callback runs.
    if (events.Value() != nullptr) EventsAsyncCallback(events.Value());
    auto now = std::chrono::system_clock::now();
    if (now < deadline) {
      std::unique_lock<std::mutex> lock(stopMutex_);
      // The predicate ends the wait on stop and sends a spurious wake-up back to waiting.
      stopChanged_.wait_until(lock, deadline, [this] { return stop_.load(); });
      // Counting from the deadline, not from the actual wake-up, keeps the period from drifting. A
      // poll that overran its deadline counts from its own end instead.
      now = deadline;
    }
    deadline = now + kPollPeriod;
  }
}

void CHubPlantronics::EventsAsyncCallback(json_t* events) {
  if (callback_ == nullptr) return;
  CJanssonHelper value;
  value.Load(events);
  value.ForEach(&CHubPlantronics::VisitEvent, this);
}

bool CHubPlantronics::VisitEvent(const std::string& /*key*/, json_t* value, void* self) {
  auto* device = static_cast<CHubPlantronics*>(self);
  // An empty string passes as an entry without an event, as an unknown action number does below;
  // other non-objects give false.
  if (!json_is_object(value)) return json_is_string(value) && json_string_length(value) == 0;
  json_t* action = json_object_get(value, "Action");
  if (!json_is_integer(action)) return false;
  int32_t event;
  uint32_t wParam = 0;
  // Hold and mute each use one event code, with wParam telling on from off: action 3 gives
  // DeviceEventHold with 1, action 4 the same event with 0.
  switch (json_integer_value(action)) {
    case 1: event = DeviceEventOffHook; break;
    case 2: event = DeviceEventOnHook; break;
    case 3:
      event = DeviceEventHold;
      wParam = 1;
      break;
    case 4: event = DeviceEventHold; break;
    case 11:
      event = DeviceEventMute;
      wParam = 1;
      break;
    case 12: event = DeviceEventMute; break;
    default: return true;
  }
  // Each event on a thread of its own, delivered before the next is looked at.
  std::thread([device, event, wParam] { device->callback_(event, wParam, 0, device->context_); }).join();
  return true;
}
