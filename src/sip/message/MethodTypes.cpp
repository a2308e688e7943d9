// SIP request methods; see MethodTypes.h.
#include "sip/message/MethodTypes.h"

#include <cstring>

namespace sip {

namespace {
const Data kNames[MAX_METHODS] = {"UNKNOWN", "ACK",     "BYE",      "CANCEL",  "INFO",      "INVITE",
                                  "MESSAGE", "NOTIFY",  "OPTIONS",  "PRACK",   "PUBLISH",   "REFER",
                                  "REGISTER", "SERVICE", "SUBSCRIBE", "UPDATE"};
}

MethodTypes getMethodType(const char* name, size_t length) {
  if (name == nullptr || length < 3 || length > 9) return UNKNOWN;
  // The common methods first, by length and first octet, before the general scan.
  switch (length) {
    case 6:
      if (std::memcmp(name, "INVITE", 6) == 0) return INVITE;
      break;
    case 3:
      if (std::memcmp(name, "ACK", 3) == 0) return ACK;
      if (std::memcmp(name, "BYE", 3) == 0) return BYE;
      break;
    default: break;
  }
  for (int i = 1; i < MAX_METHODS; ++i) {
    if (kNames[i].size() == length && std::memcmp(kNames[i].data(), name, length) == 0) {
      return static_cast<MethodTypes>(i);
    }
  }
  return UNKNOWN;
}

MethodTypes getMethodType(const Data& name) { return getMethodType(name.data(), name.size()); }

const Data& getMethodName(MethodTypes type) {
  if (type < 0 || type >= MAX_METHODS) return kNames[0];
  return kNames[type];
}

}  // namespace sip
