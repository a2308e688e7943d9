// CAccounts: the phone's account list. Declared here with what the STUN options use; the
// account issue completes it.
#pragma once

namespace XWrapperImp {
class ISTUNControl;
}
class CSTUNOptions;

class CAccounts {
 public:
  virtual ~CAccounts() = default;
  // Assigns stun (null: no server) to every account in STUN mode "default" that has an
  // engine user.
  virtual void AssignDefaultSTUNServer(XWrapperImp::ISTUNControl* stun) = 0;
  // The global STUN options of the options root.
  virtual CSTUNOptions* GetGlobalSTUNOptions() = 0;
};
