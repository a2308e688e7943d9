// qtx::AppDialog (app_dialog.h).
#include "engine/sip/app_dialog.h"

#include "engine/sip/sip_log.h"

namespace qtx {

AppDialog::AppDialog(sip::DialogUsageManager& dum, int64_t userId, int64_t callId)
    : sip::AppDialog(dum.getHandleRegistry()), m_UserId(userId), m_CallId(callId) {
  SCM_LOG(kDebug, *this);
}

AppDialog::~AppDialog() { SCM_LOG(kDebug, "~" << *this); }

std::ostream& operator<<(std::ostream& out, const AppDialog& dialog) {
  return out << "AppDialog " << static_cast<const void*>(&dialog) << " id=" << dialog.getId()
             << " userId=" << dialog.m_UserId << " callId=" << dialog.m_CallId;
}

}  // namespace qtx
