// Errors the dialog layer raises when a usage is used in a way its state does not allow
// (removing bindings twice, ending a session that has ended). Thrown inside the SIP library
// and caught by its callers on the SIP thread; never crosses the engine's C interface.
#pragma once

#include "sip/base/BaseException.h"

namespace sip {

class UsageUseException : public BaseException {
 public:
  using BaseException::BaseException;
  const char* name() const noexcept override { return "UsageUseException"; }
};

class DumException : public BaseException {
 public:
  using BaseException::BaseException;
  const char* name() const noexcept override { return "DumException"; }
};

}  // namespace sip
