// The SIP call manager's request router: which account a request from outside is for, the
// profile it is served with, and the dialog set DUM keeps it in (a request a registered
// component's test takes gets one handled by that component, invite_handler_registry.h).
// Called by DUM on the SIP thread (through the SIP call manager's dialog-set factory) and by the
// manager's own operations; every call takes the SIP call manager's m_Mutex, which also
// guards the account table and the registry it reads.
#pragma once

#include <memory>
#include <mutex>

#include "engine/sip/invite_handler_registry.h"
#include "engine/sip/sip_manager_mutex.h"
#include "sip/dum/AppDialogSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/MasterProfile.h"

namespace qtx {

class SipAccountTable;
class SipUser;

class SipRequestRouter {
 public:
  SipRequestRouter(SipManagerMutex& mutex, sip::DialogUsageManager& dum, const SipAccountTable& accounts,
                   std::shared_ptr<sip::MasterProfile> masterProfile)
      : m_Mutex(mutex), m_Dum(dum), m_Accounts(accounts), m_MasterProfile(std::move(masterProfile)) {}

  // The account a request from outside is for (the first of five rules that fits); empty
  // when none fits.
  std::shared_ptr<SipUser> MatchSipUser(const sip::SipMessage& request) const;
  // The matched account's profile (its contact brought up to date), else the master profile.
  std::shared_ptr<sip::UserProfile> SelectProfile(const sip::SipMessage& request) const;
  // A dialog set handled by the registered component whose test takes the request, else a
  // plain one; either carries the profile chosen for the request and names its account.
  std::unique_ptr<sip::AppDialogSet> CreateDialogSet(const sip::SipMessage& request);

  InviteHandlerRegistry& InviteHandlers() { return m_InviteHandlers; }

 private:
  SipManagerMutex& m_Mutex;           // the SIP call manager's
  sip::DialogUsageManager& m_Dum;     // the SIP call manager's
  const SipAccountTable& m_Accounts;  // the SIP call manager's
  std::shared_ptr<sip::MasterProfile> m_MasterProfile;
  InviteHandlerRegistry m_InviteHandlers;
};

}  // namespace qtx
