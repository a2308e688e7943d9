// Registration of the stack's own bodies; see StackBodies.h.
#include "sip/message/StackBodies.h"

#include "sip/message/PlainContents.h"

namespace sip {

void registerStackBodies() {
  PlainContents::init();
}

}  // namespace sip
