// The "refer" client-subscription handler (sip_refer_handler.h).
#include "engine/sip/sip_refer_handler.h"

#include "engine/sip/sip_log.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"

namespace qtx {

void SipReferHandler::onUpdatePending(sip::ClientSubscriptionHandle, const sip::SipMessage& notify, bool) {
  SCM_LOG(kDebug, "onUpdatePending from " << notify.header(sip::h_From));
}

void SipReferHandler::onUpdateActive(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify, bool) {
  const sip::Data event = h.isValid() ? h->getEventType() : sip::Data();
  SCM_LOG(kDebug, "onUpdateActive: event type " << event);
  if (event.isEqualNoCase("refer") && m_Process) m_Process(h, notify);
}

void SipReferHandler::onUpdateExtension(sip::ClientSubscriptionHandle, const sip::SipMessage& notify, bool) {
  SCM_LOG(kDebug, "onUpdateExtension from " << notify.header(sip::h_From));
}

int SipReferHandler::onRequestRetry(sip::ClientSubscriptionHandle, int, const sip::SipMessage&) {
  return kRetrySeconds;
}

void SipReferHandler::onTerminated(sip::ClientSubscriptionHandle h, const sip::SipMessage* msg) {
  SCM_LOG(kDebug, "onTerminated subscription " << (h.isValid() ? h->getEventType() : sip::Data("refer")));
  if (msg != nullptr && m_Process) m_Process(h, *msg);
  if (m_Ended) m_Ended(h);
}

void SipReferHandler::onNewSubscription(sip::ClientSubscriptionHandle, const sip::SipMessage& notify) {
  SCM_LOG(kDebug, "onNewSubscription, notify: " << notify.brief());
}

}  // namespace qtx
