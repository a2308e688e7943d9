// CAccount: one telephony account of the phone. Declared here with what the option groups
// and the options root use; the account issue completes it.
#pragma once

#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/media/Sound.h"

namespace XWrapperImp {
class ISTUNControl;
}

class CAccount : public TRefCount {
 public:
  ~CAccount() override = default;
  // Gives the account's engine user the server of stun, or no server when null; true only
  // when the account has an engine user and the engine accepted.
  virtual bool AssignSTUNServer(XWrapperImp::ISTUNControl* stun) = 0;
  // True when the account's own STUN mode is "default" and it has an engine user: only such
  // accounts follow the global STUN server.
  virtual bool TakesDefaultSTUNServer() const = 0;

  CPropertyIdent ident;  // the account's lasting identifier ("ident")
  CPropertyString name;  // the name the user gave the account ("name")
  // What the phone's ring control reads: "do_not_play_ringback_tones", "use_custom_ringtone"
  // and the ringtone loaded from "custom_ringtone_location" (empty while none is loaded).
  CPropertyBoolean doNotPlayRingbackTones{false};
  CPropertyBoolean useCustomRingtone{false};
  TRefCountPtr<CSound> ringtoneSound;
};
