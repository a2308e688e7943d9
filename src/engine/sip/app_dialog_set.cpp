// qtx::AppDialogSet (app_dialog_set.h).
#include "engine/sip/app_dialog_set.h"

#include <sstream>

#include "engine/core/event.h"
#include "engine/sip/app_dialog.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"

namespace qtx {

AppDialogSet::AppDialogSet(sip::DialogUsageManager& dum, std::shared_ptr<sip::UserProfile> profile)
    : sip::AppDialogSet(dum.getHandleRegistry()), m_Dum(dum) {
  SCM_LOG(kDebug, "AppDialogSet " << static_cast<const void*>(this));
  if (auto account = std::dynamic_pointer_cast<SipUser::Profile>(profile)) {
    m_UserId = static_cast<int64_t>(account->GetUserId());
    SCM_LOG(kDebug, "User id= " << m_UserId);
  }
  setUserProfile(std::move(profile));
}

AppDialogSet::~AppDialogSet() {
  SCM_LOG(kDebug, "~AppDialogSet " << static_cast<const void*>(this) << " user= " << AsHandle(static_cast<qtx_id>(m_UserId))
                                   << " call= " << AsHandle(static_cast<qtx_id>(m_CallId)));
}

std::unique_ptr<sip::AppDialog> AppDialogSet::createAppDialog(const sip::SipMessage&) {
  return std::make_unique<AppDialog>(m_Dum, m_UserId, m_CallId);
}

std::shared_ptr<sip::UserProfile> AppDialogSet::selectUASUserProfile(const sip::SipMessage& request) {
  SCM_LOG(kDebug, "AppDialogSet: fixed profile for " << request.brief());
  return getUserProfile();
}

sip::Data AppDialogSet::toText() const {
  std::ostringstream out;
  out << *this;
  return sip::Data(out.str());
}

std::ostream& operator<<(std::ostream& out, const AppDialogSet& set) {
  out << "AppDialogSet " << static_cast<const void*>(&set) << " id=" << set.getId() << " userId=" << set.m_UserId
      << " callId=" << set.m_CallId;
  if (const auto& profile = set.getUserProfile()) out << " aor=" << profile->getDefaultFrom();
  return out;
}

}  // namespace qtx
