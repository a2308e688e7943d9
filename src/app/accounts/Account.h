// CAccount: one telephony account of the phone. Declared here with what the STUN options
// use; the account issue completes it.
#pragma once

#include "app/framework/RefCount.h"

namespace XWrapperImp {
class ISTUNControl;
}

class CAccount : public TRefCount {
 public:
  ~CAccount() override = default;
  // Gives the account's engine user the server of stun, or no server when null; true only
  // when the account has an engine user and the engine accepted.
  virtual bool AssignSTUNServer(XWrapperImp::ISTUNControl* stun) = 0;
};
