// CProfile: the user's presence state for the whole phone, and the switch between
// registered and unregistered accounts: leaving an online state unregisters every account,
// entering one registers them again, and each registration-state event brings the state back
// in line with the accounts. Persisted as the section "profile" (the last online state the
// user chose); a member of the options root. Application thread only.
#pragma once

#include "app/account/AccountEnums.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

class CAccounts;

class CProfile : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  CProfile(CPhone* phone, CAccounts* accounts);
  ~CProfile() override = default;
  CProfile(const CProfile&) = delete;
  CProfile& operator=(const CProfile&) = delete;

  using CPersistent::Persist;
  // last_online_manual_state only: the phone always starts offline.
  void Persist(PropertyBag& bag, bool save) override;
  // Offline, and online as the last manual state; no account is touched, nothing fires.
  void Reset() override;

  // The one entry for changing the state. automatic: a change the phone made (calls,
  // idle time), which neither moves the last manual online state nor saves the options.
  // False when nothing changed and no account may register.
  bool SetState(ePresenceState_tag value, bool automatic);
  // After every registration-state event of an account: offline once none is registered,
  // the last manual online state (or "phone" during a call) once one is.
  void UpdateFromAccounts();
  // An established call, a local call ringing or in early media, or a conference.
  bool IsPhoneBusy() const;

  ePresenceState_tag GetState() const { return state.GetValue(); }
  ePresenceState_tag GetLastManualOnlineState() const { return lastManualOnlineState.GetValue(); }

  TPropertyProfileState state;                  // not persisted
  TPropertyProfileState lastManualOnlineState;  // key last_online_manual_state

 private:
  void NotifyStateChanged(bool skipSave);

  CAccounts* accounts_;  // the options' account list; not owned
};

// The profile's API class: property "state" and the common methods.
CAPIClass* GetProfileClass(uint64_t typeKey);
