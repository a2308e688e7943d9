// qtx::BaseDialogSet (base_dialog_set.h).
#include "engine/sip/base_dialog_set.h"

#include "engine/sip/sip_log.h"
#include "sip/message/SipMessage.h"

namespace qtx {

BaseDialogSet::BaseDialogSet(sip::DialogUsageManager& dum, UASSelectHandler* handler)
    : sip::AppDialogSet(dum.getHandleRegistry()), m_Dum(dum), m_Handler(handler) {
  SCM_LOG(kDebug, "BaseDialogSet " << static_cast<const void*>(this) << " uasHandler "
                                   << static_cast<const void*>(handler));
}

BaseDialogSet::~BaseDialogSet() { SCM_LOG(kDebug, "~BaseDialogSet " << static_cast<const void*>(this)); }

std::shared_ptr<sip::UserProfile> BaseDialogSet::selectUASUserProfile(const sip::SipMessage& request) {
  SCM_LOG(kDebug, "BaseDialogSet: selecting profile for " << request.brief());
  if (m_Handler != nullptr) return m_Handler->onSelectUASUserProfile(request);
  return m_Dum.getMasterProfile();
}

}  // namespace qtx
