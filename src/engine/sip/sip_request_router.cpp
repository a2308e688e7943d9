// The SIP call manager's request router (sip_request_router.h).
#include "engine/sip/sip_request_router.h"

#include "engine/sip/app_dialog_set.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/sip_account_table.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"

namespace qtx {

std::shared_ptr<SipUser> SipRequestRouter::MatchSipUser(const sip::SipMessage& request) const {
  std::lock_guard lock(m_Mutex);
  const sip::Uri& ruri = request.header(sip::h_RequestLine).uri();
  if (ruri.exists(sip::p_rinstance) && !ruri.param(sip::p_rinstance).empty()) {
    const sip::Data& rinstance = ruri.param(sip::p_rinstance);
    for (const auto& [id, user] : m_Accounts) {
      if (user->m_Rinstance.size() == rinstance.size() && user->m_Rinstance.isEqualNoCase(rinstance)) {
        SCM_LOG(kDebug, "User matched by RURI rinstance " << ruri << ", user " << user->GetAor());
        return user;
      }
    }
  }
  const bool hasTo = request.exists(sip::h_To);
  if (hasTo) {
    const sip::Uri& to = request.header(sip::h_To).uri();
    for (const auto& [id, user] : m_Accounts) {
      if (!user->IsRemovalPending() && user->GetAor().uri() == to) {
        SCM_LOG(kDebug, "User matched by To: uri " << to << " = " << user->GetAor());
        return user;
      }
    }
    for (const auto& [id, user] : m_Accounts) {
      if (user->IsRemovalPending()) continue;
      const sip::Uri& aor = user->GetAor().uri();
      if (!aor.host().isEqualNoCase(to.host())) continue;
      if (aor.user().isEqualNoCase(ruri.user()) || aor.user().isEqualNoCase(to.user())) {
        SCM_LOG(kDebug, "User matched by RURI/to user w/ To host: RURI= " << ruri << " To: " << to
                                                                          << " User: " << user->GetAor());
        return user;
      }
    }
  }
  if (request.exists(sip::h_Vias) && !request.header(sip::h_Vias).empty()) {
    const sip::Data& host = request.header(sip::h_Vias).front().sentHost();
    for (const auto& [id, user] : m_Accounts) {
      if (user->IsRemovalPending()) continue;
      const sip::Uri& aor = user->GetAor().uri();
      if (aor.user().isEqualNoCase(ruri.user()) && aor.host().isEqualNoCase(host)) {
        SCM_LOG(kDebug, "User matched by RURI and host " << host << " : " << user->GetAor());
        return user;
      }
    }
  }
  for (const auto& [id, user] : m_Accounts) {
    if (!user->IsRemovalPending() && user->GetName().isEqualNoCase(ruri.user())) {
      SCM_LOG(kDebug, "User matched by id: " << user->GetName());
      return user;
    }
  }
  return nullptr;
}

std::shared_ptr<sip::UserProfile> SipRequestRouter::SelectProfile(const sip::SipMessage& request) const {
  const std::shared_ptr<SipUser> user = MatchSipUser(request);
  if (user != nullptr) {
    user->UpdateContact();
    return user->GetProfile();
  }
  SCM_LOG(kWarning, "onSelectUASUserProfile: User not found; returning master profile");
  return m_MasterProfile;
}

std::unique_ptr<sip::AppDialogSet> SipRequestRouter::CreateDialogSet(const sip::SipMessage& request) {
  // The profile is chosen here for every kind: the dialog set carries it, and a component's
  // dialog reads its account back from it when the session is reported.
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<sip::UserProfile> profile = SelectProfile(request);
  std::unique_ptr<AppDialogSet> set;
  const InviteHandlerRegistry::Match match = m_InviteHandlers.Find(request);
  if (match.handler != nullptr) {
    SCM_LOG(kDebug, "onCreateAppDialogSet: " << *match.test << " detected");
    set = std::make_unique<HandledDialogSet<sip::InviteSessionHandler>>(m_Dum, profile, match.handler, match.token);
  } else {
    SCM_LOG(kDebug, "onCreateAppDialogSet: Plain old call detected");
    set = std::make_unique<AppDialogSet>(m_Dum, profile);
  }
  // An account's profile has given the set its user id.
  return set;
}

}  // namespace qtx
