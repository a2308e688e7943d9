// CSTUNOptions: the STUN settings, global (held by the options root, section "stun" of
// Config.xml) or of one account (its child "stun"), and the engine STUN server made from
// them. The global one in mode "default" makes the shared server that every account in mode
// "default" uses; an account's own either takes that server, uses none, or makes its own
// ("custom"). Application thread.
#pragma once

#include <memory>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/options/STUN.h"

class CAccounts;

// The account as its STUN options see it: counted, and taking the engine STUN server for its
// engine user. The account (above the option groups, holding its STUN options by value)
// derives from it.
class CSTUNServerUser : public TRefCount {
 public:
  // Gives the account's engine user the server of stun, or no server when null; true only
  // when the account has an engine user and the engine accepted.
  virtual bool AssignSTUNServer(XWrapperImp::ISTUNControl* stun) = 0;
  // True when the account's own STUN mode is "default" and it has an engine user: only such
  // accounts follow the global STUN server.
  virtual bool TakesDefaultSTUNServer() const = 0;
};

enum eAccountSTUNMode_tag : int { eSTUNModeDisabled = 0, eSTUNModeDefault = 1, eSTUNModeCustom = 2 };

struct CPropertyAccountSTUNModeStrings {
  static const TEnumTuples& ENUMTuples();
};

using TPropertySTUNMode = TPropertyTextEnum<CPropertyAccountSTUNModeStrings, eAccountSTUNMode_tag, (eAccountSTUNMode_tag)0>;

class CSTUNOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  // account: the owner, null for the global instance. An owner that nobody counts yet is
  // refused by the weak pointer: it attaches itself again once counted (AttachAccount).
  CSTUNOptions(CAccounts* accounts, CSTUNServerUser* account);
  ~CSTUNOptions() override;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // Makes, shares or drops the engine STUN server as the mode says (an empty host makes none);
  // false when nothing was to do, the mode is unknown, the account refused the server or
  // creation failed.
  bool Apply(bool force);
  void APIApply(TAPIMethodContext& context);
  // Points the weak pointer at the owner; the owner must be counted by now.
  void AttachAccount(CSTUNServerUser* account) { account_ = account; }
  // The server this object made and holds; null when none.
  XWrapperImp::ISTUNControl* GetSTUNControl() const { return control_.get(); }

  TPropertySTUNMode mode;
  CPropertyString host;
  CPropertyIntegerBase<int> port;
  CPropertyIntegerBase<int> refresh_period;  // seconds

 private:
  struct ControlRelease {
    void operator()(XWrapperImp::ISTUNControl* control) const { control->Release(); }
  };
  // Releases the held server (stopping its discovery) and logs it.
  void DropControl();
  // To the live account, else to every account in mode "default".
  void AssignServer(CSTUNServerUser* live, XWrapperImp::ISTUNControl* stun);
  bool CreateServer();
  // For an empty host: hands no server to the live account, else to the accounts in mode
  // "default", and drops the held one.
  bool NoServer(CSTUNServerUser* live);

  CAccounts* accounts_;       // not owned
  const bool ofAccount_;      // an account's own options, never the global ones
  TWeakPtr<CSTUNServerUser> account_;  // empty for the global instance
  std::unique_ptr<CSTUN> handler_;  // of the last creation attempt
  std::unique_ptr<XWrapperImp::ISTUNControl, ControlRelease> control_;
};

CAPIClass* GetSTUNOptionsClass(uint64_t typeKey);
