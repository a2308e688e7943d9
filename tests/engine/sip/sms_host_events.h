// The host's side of the SMS rows: callbacks for the registration and SMS slots (and slot 5)
// that write each event as one line of text into SmsEvents(), and the table they go in.
// Host thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/api_types.h"

namespace smstest {

inline std::vector<std::string>& SmsEvents() {
  static std::vector<std::string> events;
  return events;
}
inline std::string Id(qtx_id id) { return std::to_string(static_cast<int64_t>(id)); }

inline void OnRegistered(qtx_id user, const char*, int32_t, int32_t) {
  SmsEvents().push_back("registered " + Id(user));
}
inline void OnWaiting(qtx_id user, int32_t waiting, int32_t n, int32_t o, int32_t un, int32_t uo, const char* account) {
  SmsEvents().push_back("waiting " + Id(user) + " " + std::to_string(waiting) + " " + std::to_string(n) + " " +
                        std::to_string(o) + " " + std::to_string(un) + " " + std::to_string(uo) + " " +
                        (account != nullptr ? account : "(null)"));
}
inline void OnAccepted(qtx_id message) { SmsEvents().push_back("accepted " + Id(message)); }
inline void OnDelivered(qtx_id user, qtx_id message, int32_t reference, const char* number) {
  SmsEvents().push_back("delivered " + Id(user) + " " + Id(message) + " " + std::to_string(reference) + " " + number);
}
inline void OnFailed(qtx_id user, qtx_id message, int32_t reference, int32_t code) {
  SmsEvents().push_back("failed " + Id(user) + " " + Id(message) + " " + std::to_string(reference) + " " +
                        std::to_string(code));
}
inline void OnReceived(qtx_id user, int32_t reference, const char* sender, const char* text) {
  SmsEvents().push_back("received " + Id(user) + " " + std::to_string(reference) + " " + sender + " " + text);
}

// Fills the slots above into a callback table.
inline void InstallSmsCallbacks(qtx_slot* table) {
  table[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
  table[5] = reinterpret_cast<qtx_slot>(&OnWaiting);
  table[127] = reinterpret_cast<qtx_slot>(&OnAccepted);
  table[128] = reinterpret_cast<qtx_slot>(&OnDelivered);
  table[129] = reinterpret_cast<qtx_slot>(&OnFailed);
  table[130] = reinterpret_cast<qtx_slot>(&OnReceived);
}

}  // namespace smstest
