// qtx::AppDialogSetFactory (app_dialog_set_factory.h).
#include "engine/sip/app_dialog_set_factory.h"

#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_log.h"
#include "sip/message/SipMessage.h"

namespace qtx {

std::unique_ptr<sip::AppDialogSet> AppDialogSetFactory::createAppDialogSet(std::shared_ptr<sip::HandleRegistry>,
                                                                           const sip::SipMessage& request) {
  SCM_LOG(kDebug, "AppDialogSetFactory: new set for " << request.brief());
  if (m_Handler != nullptr) return m_Handler->onCreateAppDialogSet(m_Dum, request);
  SCM_LOG(kWarning, "AppDialogSetFactory: UASSelectHandler==nullptr!!!");
  return std::make_unique<AppDialogSet>(m_Dum, m_Dum.getMasterProfile());
}

}  // namespace qtx
