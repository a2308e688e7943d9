// CAccounts: the phone's ordered account list, a member of the options root. Declared here
// with what the option groups and the options root use; the account issue completes it
// (persistence of the section "accounts", the API class, the list-wide operations).
// Application thread only.
#pragma once

#include "app/accounts/Account.h"
#include "app/framework/AppLog.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"

class CSTUNOptions;

class CAccounts : public CPhoneAwareClass, public TRefCountPtrVector<CAccount>, public IResettable {
 public:
  // globalSTUN is the options root's global STUN options, which the root constructs after
  // this list; null outside an options root.
  explicit CAccounts(CPhone* phone = nullptr, CSTUNOptions* globalSTUN = nullptr)
      : CPhoneAwareClass(phone), globalSTUN_(globalSTUN) {}
  ~CAccounts() override = default;
  CAccounts(const CAccounts&) = delete;
  CAccounts& operator=(const CAccounts&) = delete;

  // Assigns stun (null: no server) to every account that takes the default STUN server.
  virtual void AssignDefaultSTUNServer(XWrapperImp::ISTUNControl* stun) {
    for (const TRefCountPtr<CAccount>& account : *this) {
      if (!account->TakesDefaultSTUNServer()) continue;
      LogApp("Accounts", __LINE__, eLogLevelDebug,
             Concat(stun ? u"Assigning default STUN server to account " : u"Removing default STUN server from account ",
                    account->name.GetValue()));
      account->AssignSTUNServer(stun);
    }
  }
  // The global STUN options of the options root.
  virtual CSTUNOptions* GetGlobalSTUNOptions() { return globalSTUN_; }
  // Releases every account, the last first.
  void Reset() override { Clear(); }

 private:
  CSTUNOptions* globalSTUN_;  // not owned
};
