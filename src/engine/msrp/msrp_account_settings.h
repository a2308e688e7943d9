// The MSRP settings of one SIP account: whether the account runs MSRP at all, whether chats
// must go by MSRP, TLS for new calls, the relay (RFC 4976) with its credentials, and the
// accept types its chat sessions offer. The MSRP manager owns one per account that has set
// any of them (the others read the defaults) and drops it when the account goes; the MSRP
// account entries write them and the calls read a copy when they start. Under the MSRP
// manager's lock.
#pragma once

#include "engine/msrp/msrp_accept_type_config.h"
#include "sip/base/Data.h"

namespace qtx {

struct MsrpAccountSettings {
  MsrpAccountSettings() { chatAcceptTypes.SetDefaults(); }

  bool enabled = false;          // MSRP offers of the account are taken and made
  bool forceForChat = false;     // contact messages always go by an MSRP call
  bool relay = false;            // sessions go through the relay below
  bool tls = false;              // new MSRP calls of the account use TLS
  sip::Data relayUri;
  sip::Data relayAuthUsername;   // empty: the account's own name
  sip::Data relayPassword;       // secret: never logged
  MsrpAcceptTypeConfig chatAcceptTypes;
};

}  // namespace qtx
