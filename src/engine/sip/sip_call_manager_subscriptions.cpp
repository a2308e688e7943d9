// The SIP call manager's handlers for the "refer" client subscriptions of our REFERs, the
// served "presence" subscriptions, the account's "message-summary", "reg", "dialog" and
// "presence.winfo" and "as-feature-event" subscriptions and pager
// messages (sip_call_manager.h), the host's answers to a presence subscription and its
// message-waiting requests. The host's operations take m_Mutex.
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

// Wires each event package to its handler in m_Dum, the dialog usage manager. Most client handlers
// get an adapter over m_Dum first and are registered after that, so a handler has its way to send
// before m_Dum can call it. Everything is passed by address or raw pointer: the handlers and
// adapters are members and have to stay in place for as long as m_Dum may dispatch to them.
void SipCallManager::ConfigureExtensionHandlers() {
  // The REFER handler gets no adapter, only two callbacks into this manager: one for each NOTIFY,
  // one for the end of the subscription.
  m_ReferHandler.SetProcess(
      [this](sip::ClientSubscriptionHandle h, const sip::SipMessage& notify) { ProcessTransferNotify(h, notify); });
  m_ReferHandler.SetEnded([this](sip::ClientSubscriptionHandle h) { TransferSubscriptionEnded(h); });
  m_Dum.addClientSubscriptionHandler("refer", &m_ReferHandler);
  // The callback lets the subscriber table find the account an incoming request is meant for.
  m_PresenceSubscribers.Configure(&m_Dum, [this](const sip::SipMessage& request) { return MatchSipUser(request); });
  m_Dum.addServerSubscriptionHandler("presence", &m_PresenceSubscribers);
  // "presence" is registered three times, once per role: serving others' subscriptions above,
  // subscribing to contacts here, and publishing our own state below. The registrations are
  // separate, so none replaces another.
  m_ContactDum = std::make_unique<DumContactSubscriptions>(m_Dum, this, &m_ContactHandler);
  m_ContactHandler.SetDialogUsageManager(m_ContactDum.get());
  m_ContactHandler.SetRequestQueue(&m_RequestQueue);
  m_Dum.addClientSubscriptionHandler("presence", &m_ContactHandler);
  m_PublisherDum = std::make_unique<DumPublications>(m_Dum, this);
  m_Publisher.SetDialogUsageManager(m_PublisherDum.get());
  m_Dum.addClientPublicationHandler("presence", &m_Publisher);
  m_MwiDum = std::make_unique<DumClientSubscriptions>(m_Dum);
  m_MwiHandler.SetDialogUsageManager(m_MwiDum.get());
  m_Dum.addClientSubscriptionHandler("message-summary", &m_MwiHandler);
  m_RegInfoDum = std::make_unique<DumClientSubscriptions>(m_Dum);
  m_RegInfoHandler.SetDialogUsageManager(m_RegInfoDum.get());
  m_RegInfoHandler.SetErrorHandler([this](const std::shared_ptr<SipUser>& user) { OnRegInfoError(user); });
  m_Dum.addClientSubscriptionHandler("reg", &m_RegInfoHandler);
  m_DialogDum = std::make_unique<DumClientSubscriptions>(m_Dum);
  m_DialogHandler.SetDialogUsageManager(m_DialogDum.get());
  m_DialogHandler.SetRequestQueue(&m_RequestQueue);
  m_Dum.addClientSubscriptionHandler("dialog", &m_DialogHandler);
  m_WatcherDum = std::make_unique<DumClientSubscriptions>(m_Dum);
  m_PresenceWatcher.SetDialogUsageManager(m_WatcherDum.get());
  m_Dum.addClientSubscriptionHandler("presence.winfo", &m_PresenceWatcher);
  m_FeatureSyncDum = std::make_unique<DumClientSubscriptions>(m_Dum);
  m_FeatureSync.SetDialogUsageManager(m_FeatureSyncDum.get());
  m_Dum.addClientSubscriptionHandler("as-feature-event", &m_FeatureSync);
  // One object takes both directions of pager messages, those received and the outcome of those
  // sent.
  m_Dum.setServerPagerMessageHandler(&m_PagerHandler);
  m_Dum.setClientPagerMessageHandler(&m_PagerHandler);
  m_Dum.setDialogSetHandler(this);
}

// Returns -7 before initialisation, -1 for an unknown account, 0 when a running subscription is
// kept, and otherwise the result of Add.
int SipCallManager::RequestMessagesWaiting(uint64_t userId, int64_t expiry) {
  SCM_REQUIRE_INITIALIZED("RequestMessagesWaiting", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!user) {
    SCM_LOG(kError, "RequestMessagesWaiting: Invalid userId= " << userId);
    return -1;
  }
  // Comes before the Keep check, so the contact is updated even when no new subscription follows.
  user->UpdateContact();
  // Asked again as it runs (before the registration and after it, say): one subscription,
  // where a second went out beside the first and a failing server had both tried again.
  if (m_MwiHandler.Keep(userId, expiry)) return 0;
  // Another expiry restarts the subscription.
  if (m_MwiHandler.IsMonitored(userId)) m_MwiHandler.Remove(userId);
  // Reached for a first request or after the removal above. With 3600 running and 600 asked, Keep
  // declines, the old subscription is removed and one with 600 is added.
  return m_MwiHandler.Add(userId, expiry);
}

// Makes no account lookup: the handler's own result for the id goes back to the host.
int SipCallManager::CancelMessagesWaiting(uint64_t userId) {
  SCM_REQUIRE_INITIALIZED("CancelMessagesWaiting", -7);
  std::lock_guard lock(m_Mutex);
  return m_MwiHandler.Remove(userId);
}

int SipCallManager::SetUserBroadSoftFeatureKeySynchronization(uint64_t userId, bool enable) {
  SCM_REQUIRE_INITIALIZED("SetUserBroadSoftFeatureKeySynchronization", -7);
  std::lock_guard lock(m_Mutex);
  // Checked for disabling too: switching off for an unknown account gives -1 and never reaches
  // RemoveUser.
  if (!m_Users.Find(userId)) {
    SCM_LOG(kError, "SetUserBroadSoftFeatureKeySynchronization: Invalid userId= " << userId);
    return -1;
  }
  SCM_LOG(kDebug, "SetUserBroadSoftFeatureKeySynchronization userId= " << userId << " enable= " << (enable ? 1 : 0));
  return enable ? m_FeatureSync.Add(userId, SipFeatureStatusSynchronization::kExpires) : m_FeatureSync.RemoveUser(userId);
}

// The feature is checked before anything is built, so an unknown one leaves m_FeatureSync
// untouched. The account isn't looked up here; the id goes straight to UpdateStatus.
int SipCallManager::SetUserBroadSoftFeatureKeyValue(uint64_t userId, const qtx_feature_key& key) {
  SCM_REQUIRE_INITIALIZED("SetUserBroadSoftFeatureKeyValue", -7);
  std::lock_guard lock(m_Mutex);
  if (key.feature != FeatureEventContents::kDoNotDisturb && key.feature != FeatureEventContents::kForwarding) {
    SCM_LOG(kError, "SetUserBroadSoftFeatureKeyValue: unknown feature " << key.feature);
    return -1;
  }
  FeatureEventContents::Record record;
  record.kind = key.feature;
  // Any non-zero value counts as on: 5 is stored as 1.
  record.enabled = key.enabled != 0 ? 1 : 0;
  // For do-not-disturb the forwarding fields keep their defaults, whatever the host left in the
  // key.
  if (key.feature == FeatureEventContents::kForwarding) {
    record.forwardingType = key.forwardingType;
    // A null target becomes an empty text, so no null pointer reaches the record.
    record.destination = key.forwardTo != nullptr ? key.forwardTo : "";
  }
  return m_FeatureSync.UpdateStatus(userId, record);
}

// Keyed by the subscriber's id, not an account's, so m_Users is not consulted.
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
