// The hub's device session.
#include "plugins/headlink-rest/HubDevice.h"

// Holds one session with the hub and puts its id into the commands that need it. Attach obtains
// the id, WithSession builds it into the command, and SendCommandWithSession replaces it when the
// hub rejects it. If attaching fails here, session_ stays empty and the session commands return
// false without a request until a later Attach succeeds.
CHubDevice::CHubDevice() { Attach(); }

CHubDevice::~CHubDevice() { Release(); }

bool CHubDevice::Attach() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (!session_.empty()) Release();
  if (!SendCommand("DeviceServices/Attach?uid=1")) return false;
  // Get gives a JSON string with its quotes, so they are part of the comparison.
  if (Reply().Get("Type_Name") != std::optional<std::string>("\"SessionHash\"")) return false;
  const auto result = Reply().Get("Result");
  // The text without its quotes; only a 32-character id is a session.
  if (!result || result->size() != kSessionLength + 2) {
    session_.clear();
    return false;
  }
  // The quoted text has 34 characters; the 32 after the opening quote are the id.
  session_ = result->substr(1, kSessionLength);
  return true;
}

bool CHubDevice::Release() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (session_.empty()) return true;
  if (!SendCommand("DeviceServices/Release?sess=" + session_)) return false;
  // The id is forgotten as soon as the hub accepts the request, even if "Result" is not true. When
  // the request fails it is kept, so Release can be tried again.
  session_.clear();
  return Reply().Get("Result") == std::optional<std::string>("true");
}

bool CHubDevice::Reset() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Release();
  return Attach();
}

bool CHubDevice::SendCommandWithSession(const std::string& command) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (SendCommand(command)) return true;
  if (!ErrorSays("Description", "\"Invalid session id\"")) return false;
  static const std::string kMarker = "?sess=";
  // Without the marker there is no place for a new id, so the command is not repeated.
  const size_t at = command.find(kMarker);
  if (at == std::string::npos) return false;
  // The hub has disowned the id: whatever its release answers, the attach starts afresh.
  if (!session_.empty()) Release();
  // A failed Release leaves the old id in place; clearing it keeps Attach from releasing it a
  // second time.
  session_.clear();
  if (!Attach()) return false;
  std::string again = command;
  // The new id overwrites the old one in place and what follows stays. In
  // "DeviceServices/BaseEvents?sess=..." the marker is at 25, so positions 31 to 62 are replaced.
  // The minimum keeps the range inside a command that ends sooner.
  again.replace(at + kMarker.size(), std::min(session_.size(), again.size() - at - kMarker.size()), session_);
  // Plain SendCommand limits the recovery to one round.
  return SendCommand(again);
}

bool CHubDevice::WithSession(const std::string& path, const std::string& rest) {
  // Taken before session_ is read, so that no re-attach changes the id between the test and the
  // request.
  std::lock_guard<std::recursive_mutex> lock(Lock());
  if (session_.empty()) return false;
  return SendCommandWithSession(path + "?sess=" + session_ + rest);
}

bool CHubDevice::Events(uint16_t queue) {
  return WithSession("DeviceServices/Events", "&queue=" + std::to_string(queue));
}
bool CHubDevice::HeadsetEvents() { return WithSession("DeviceServices/HeadsetEvents"); }
bool CHubDevice::BaseEvents() { return WithSession("DeviceServices/BaseEvents"); }
bool CHubDevice::Proximity(bool enable) {
  return WithSession("DeviceServices/Proximity", std::string("&enable=") + (enable ? "1" : "0"));
}
bool CHubDevice::ATDMobileCallerId() { return WithSession("DeviceServices/ATDMobileCallerId"); }
bool CHubDevice::GetRegistry() { return WithSession("EventManager/GetRegistry"); }
bool CHubDevice::SetRegistry(uint16_t queue) {
  return WithSession("EventManager/SetRegistry", "&queue=" + std::to_string(queue));
}
bool CHubDevice::AddRegistry(uint16_t queue) {
  return WithSession("EventManager/AddRegistry", "&queue=" + std::to_string(queue));
}
bool CHubDevice::RemoveRegistry(uint16_t queue) {
  return WithSession("EventManager/RemoveRegistry", "&queue=" + std::to_string(queue));
}
bool CHubDevice::GlobalTTL(int ttl) {
  // A negative value is refused without a request; 0 is sent. The three limit setters below follow
  // the same rule.
  return ttl >= 0 && WithSession("EventManager/GlobalTTL", "&ttl=" + std::to_string(ttl));
}
bool CHubDevice::GlobalMaxCount(int max) {
  return max >= 0 && WithSession("EventManager/GlobalMaxCount", "&max=" + std::to_string(max));
}
bool CHubDevice::TTL(uint16_t queue, int ttl) {
  return ttl >= 0 && WithSession("EventManager/TTL", "&queue=" + std::to_string(queue) + "&ttl=" + std::to_string(ttl));
}
bool CHubDevice::MaxCount(uint16_t queue, int max) {
  return max >= 0 &&
         WithSession("EventManager/MaxCount", "&queue=" + std::to_string(queue) + "&max=" + std::to_string(max));
}
