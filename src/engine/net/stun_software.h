// The SOFTWARE value of every STUN Binding Request: "V/" + the engine version in 12
// characters + " M" + MD5 of the device's unique id (48 characters), followed by the first 16
// hex characters of the MD5 of the local date (64 in all). Shared by all STUN servers;
// built on the SIP and timer-queue threads, reset from the host's thread, all under one lock.
#pragma once

#include <string>

namespace qtx {

class StunSoftware {
 public:
  // The fixed part for `uniqueId`; an empty id takes the device identifier.
  static std::string CalcSoftwareAttributeValue(const std::string& uniqueId);
  // Replaces the fixed part; the sent value picks it up on the next local date change.
  static void ResetSoftwareAttributeValue(const std::string& uniqueId);
  // The value to send now (the daily refresh runs first).
  static std::string CurrentValue();
  // The same for a given local date YYYYMMDD.
  static std::string ValueForDate(int yyyymmdd);
};

}  // namespace qtx
