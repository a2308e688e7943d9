// SIP request methods known to the stack, by enum and by name. Used by the request line,
// CSeq, RAck and everything that dispatches on a method. Any thread.
#pragma once

#include "sip/base/Data.h"

namespace sip {

enum MethodTypes {
  UNKNOWN = 0,
  ACK,
  BYE,
  CANCEL,
  INFO,
  INVITE,
  MESSAGE,
  NOTIFY,
  OPTIONS,
  PRACK,
  PUBLISH,
  REFER,
  REGISTER,
  SERVICE,
  SUBSCRIBE,
  UPDATE,
  MAX_METHODS
};

// Method names are case-sensitive (RFC 3261 §7.1): "invite" is an unknown method.
MethodTypes getMethodType(const Data& name);
MethodTypes getMethodType(const char* name, size_t length);
const Data& getMethodName(MethodTypes type);

}  // namespace sip
