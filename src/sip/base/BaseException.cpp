// Root of the SIP stack's exceptions; see BaseException.h.
#include "sip/base/BaseException.h"

namespace sip {

BaseException::BaseException(const Data& message, const Data& file, int line)
    : message_(message), file_(file), line_(line) {}

std::ostream& operator<<(std::ostream& os, const BaseException& e) {
  return os << e.name() << ": " << e.getMessage() << " @ " << e.getFile() << ":" << e.getLine();
}

}  // namespace sip
