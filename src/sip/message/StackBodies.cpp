// Registration of the stack's own bodies; see StackBodies.h.
#include "sip/message/StackBodies.h"

#include "sip/message/CpimContents.h"
#include "sip/message/IsComposingContents.h"
#include "sip/message/MessageWaitingContents.h"
#include "sip/message/Pidf.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipFrag.h"

namespace sip {

void registerStackBodies() {
  PlainContents::init();
  SdpContents::init();
  SipFrag::init();
  MessageWaitingContents::init();
  Pidf::init();
  CpimContents::init();
  IsComposingContents::init();
}

}  // namespace sip
