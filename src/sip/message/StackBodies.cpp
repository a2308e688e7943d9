// Registration of the stack's own bodies; see StackBodies.h.
#include "sip/message/StackBodies.h"

#include "sip/message/CpimContents.h"
#include "sip/message/DialogContents.h"
#include "sip/message/DtmfRelayContents.h"
#include "sip/message/IsComposingContents.h"
#include "sip/message/KpmlRequestContents.h"
#include "sip/message/KpmlResponseContents.h"
#include "sip/message/MessageWaitingContents.h"
#include "sip/message/Pidf.h"
#include "sip/message/PlainContents.h"
#include "sip/message/RegInfoContents.h"
#include "sip/message/RemoteccRequestContents.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipFrag.h"
#include "sip/message/WatcherinfoContents.h"

namespace sip {

void registerStackBodies() {
  PlainContents::init();
  SdpContents::init();
  SipFrag::init();
  MessageWaitingContents::init();
  Pidf::init();
  CpimContents::init();
  IsComposingContents::init();
  DtmfRelayContents::init();
  RegInfoContents::init();
  DialogContents::init();
  KpmlRequestContents::init();
  KpmlResponseContents::init();
  RemoteccRequestContents::init();
  WatcherinfoContents::init();
}

}  // namespace sip
