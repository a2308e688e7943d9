// Registration of the stack's own bodies; see StackBodies.h.
#include "sip/message/StackBodies.h"

#include "sip/message/PlainContents.h"
#include "sip/message/SdpContents.h"

namespace sip {

void registerStackBodies() {
  PlainContents::init();
  SdpContents::init();
}

}  // namespace sip
