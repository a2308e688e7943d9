// The SIP call manager's handlers for the "refer" client subscriptions of our REFERs, the
// served "presence" subscriptions and pager messages (sip_call_manager.h), and the host's
// answers to a presence subscription. The host's operations take m_Mutex.
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"

namespace qtx {

void SipCallManager::ConfigureExtensionHandlers() {
  m_ReferHandler.SetProcess(
      [this](sip::ClientSubscriptionHandle h, const sip::SipMessage& notify) { ProcessTransferNotify(h, notify); });
  m_Dum.addClientSubscriptionHandler("refer", &m_ReferHandler);
  m_PresenceSubscribers.Configure(&m_Dum, [this](const sip::SipMessage& request) { return MatchSipUser(request); });
  m_Dum.addServerSubscriptionHandler("presence", &m_PresenceSubscribers);
  m_ContactDum = std::make_unique<DumContactSubscriptions>(m_Dum, this, &m_ContactHandler);
  m_ContactHandler.SetDialogUsageManager(m_ContactDum.get());
  m_ContactHandler.SetRequestQueue(&m_RequestQueue);
  m_Dum.addClientSubscriptionHandler("presence", &m_ContactHandler);
  m_PublisherDum = std::make_unique<DumPublications>(m_Dum, this);
  m_Publisher.SetDialogUsageManager(m_PublisherDum.get());
  m_Dum.addClientPublicationHandler("presence", &m_Publisher);
  m_Dum.setServerPagerMessageHandler(&m_PagerHandler);
  m_Dum.setClientPagerMessageHandler(&m_PagerHandler);
  m_Dum.setDialogSetHandler(this);
}

int SipCallManager::SubscriptionAccept(int64_t subscriberId, int status, const char* note) {
  SCM_REQUIRE_INITIALIZED("SubscriptionAccept", -7);
  std::lock_guard lock(m_Mutex);
  return m_PresenceSubscribers.Accept(subscriberId, status, note);
}

int SipCallManager::SubscriptionReject(int64_t subscriberId, int deactivate) {
  SCM_REQUIRE_INITIALIZED("SubscriptionReject", -7);
  std::lock_guard lock(m_Mutex);
  return m_PresenceSubscribers.Reject(subscriberId, deactivate);
}

}  // namespace qtx
