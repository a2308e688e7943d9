// Print forms of the stack's queued messages. Any thread.
#include "sip/stack/Message.h"

#include <sstream>

namespace sip {

Data ConnectionTerminated::brief() const {
  std::ostringstream os;
  os << "ConnectionTerminated " << flow_;
  return Data(os.str());
}

}  // namespace sip
