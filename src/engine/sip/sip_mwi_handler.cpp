// The account's message-summary subscription (sip_mwi_handler.h).
#include "engine/sip/sip_mwi_handler.h"

#include <exception>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/message_waiting_event.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"

namespace qtx {

SipMwiHandler::SipMwiHandler(SipInversionInterfaces* owner) : SipClientSubHelper(owner, true) {
  m_AcceptedTypes.push_back(sip::MessageWaitingContents::getStaticType());
  m_Events = [](IEvent* event) { ApplEventQueue::GetInstance().Notify(event); };
}

SipMwiHandler::~SipMwiHandler() = default;

const sip::Data& SipMwiHandler::GetEventType() const {
  static const sip::Data kEvent("message-summary");
  return kEvent;
}

int SipMwiHandler::Add(uint64_t userId, int64_t expires) {
  if (GetDialogUsageManager() == nullptr) {
    SCM_LOG(kError, "Add: no DUM");
    return -2;
  }
  std::shared_ptr<SipUser> user = GetOwner() != nullptr ? GetOwner()->GetSipUser(userId) : nullptr;
  if (!user) {
    SCM_LOG(kError, "Add: Failed - stale userId= " << userId);
    return -2;
  }
  SCM_LOG(kDebug, "Add: user " << userId << " aor= " << user->GetAor());
  std::lock_guard lock(m_MapLock);
  if (m_Mailboxes.count(userId) != 0) {
    SCM_LOG(kError, "Add: user already has a subscription (remove first)");
    return -2;
  }
  auto mailbox = std::make_shared<Mailbox>(userId, static_cast<uint64_t>(expires > 0 ? expires : 0), GetOwner());
  SCM_LOG(kDebug, "Add: sub= " << *mailbox);
  m_Mailboxes[userId] = mailbox;
  // An account with an outbound proxy that is not chosen yet (it is, as the account
  // registers) would send this SUBSCRIBE around the proxy, straight to its domain.
  OutboundProxyManager& proxies = user->GetProxyManager();
  if (proxies.HasConfigured() && proxies.GetProxyState() != OutboundProxyManager::kReady) {
    SCM_LOG(kDebug, "Add: waiting for the account's outbound proxy");
    return 0;
  }
  StartSubscription(mailbox);
  return 0;
}

bool SipMwiHandler::Keep(uint64_t userId, int64_t expires) {
  std::lock_guard lock(m_MapLock);
  auto it = m_Mailboxes.find(userId);
  if (it == m_Mailboxes.end() || it->second->GetSubscriptionTime() != static_cast<uint64_t>(expires > 0 ? expires : 0))
    return false;
  const std::shared_ptr<Mailbox>& mailbox = it->second;
  switch (mailbox->GetState()) {
    case ClientSub::kIdle:
    case ClientSub::kTerminating: return false;
    case ClientSub::kSubscribed:
      SCM_LOG(kDebug, "Keep: refreshing " << *mailbox);
      if (GetDialogUsageManager() != nullptr) GetDialogUsageManager()->Refresh(mailbox->GetHandle());
      return true;
    default:
      SCM_LOG(kDebug, "Keep: already on its way " << *mailbox);
      return true;
  }
}

void SipMwiHandler::StartWaiting(uint64_t userId) {
  std::lock_guard lock(m_MapLock);
  auto it = m_Mailboxes.find(userId);
  if (it == m_Mailboxes.end() || it->second->GetState() != ClientSub::kIdle || it->second->GetHandle().isValid())
    return;
  SCM_LOG(kDebug, "StartWaiting: user " << userId << " registered, subscribing");
  StartSubscription(it->second);
}

int SipMwiHandler::Remove(uint64_t userId) {
  SCM_LOG(kDebug, "Remove: user= " << userId);
  std::lock_guard lock(m_MapLock);
  auto it = m_Mailboxes.find(userId);
  if (it == m_Mailboxes.end()) {
    SCM_LOG(kError, "Remove: user " << userId << "'s mailbox not monitored");
    return -2;
  }
  std::shared_ptr<Mailbox> mailbox = it->second;
  m_Mailboxes.erase(it);
  SCM_LOG(kDebug, "Remove: removing mailbox subscription for user id= " << userId << " aor= " << mailbox->GetTarget());
  StopSubscription(mailbox);
  return 0;
}

void SipMwiHandler::RemoveAll() {
  SCM_LOG(kDebug, "RemoveAll: removing all mailbox subscriptions");
  std::lock_guard lock(m_MapLock);
  SCM_LOG(kDebug, "RemoveAll: size= " << m_Mailboxes.size());
  for (const auto& [id, mailbox] : m_Mailboxes) StopSubscription(mailbox);
  m_Mailboxes.clear();
}

bool SipMwiHandler::IsMonitored(uint64_t userId) {
  std::lock_guard lock(m_MapLock);
  return m_Mailboxes.count(userId) != 0;
}

void SipMwiHandler::ParseMwiSendEvent(uint64_t userId, const sip::MessageWaitingContents& body) {
  try {
    const int32_t waiting = body.hasMessages() ? 1 : 0;
    int32_t counts[4] = {-1, -1, -1, -1};
    using Summary = sip::MessageWaitingContents;
    if (body.exists(Summary::Voice)) {
      const Summary::Header& voice = body.header(Summary::Voice);
      counts[0] = static_cast<int32_t>(voice.newCount());
      counts[1] = static_cast<int32_t>(voice.oldCount());
      if (voice.urgent()) {
        counts[2] = static_cast<int32_t>(voice.urgentNewCount());
        counts[3] = static_cast<int32_t>(voice.urgentOldCount());
      }
    }
    const sip::Data account = body.exists(Summary::mw_account) ? body.header(Summary::mw_account).user() : sip::Data();
    SCM_LOG(kDebug, "ParseMwiSendEvent: has= " << waiting << " new= " << counts[0] << " old= " << counts[1]
                                               << " urgent new= " << counts[2] << " urgent old= " << counts[3]
                                               << " acc= " << account);
    std::lock_guard lock(m_MapLock);
    // An indication for an account that never asked is dropped, an unsolicited one included.
    if (m_Mailboxes.count(userId) == 0) return;
    m_Events(new CMessagesWaiting(userId, waiting, counts[0], counts[1], counts[2], counts[3], account.c_str()));
  } catch (const std::exception&) {
    SCM_LOG(kError, "ParseMwiSendEvent: parse error");
  }
}

void SipMwiHandler::OnRealUpdate(const std::shared_ptr<ClientSub>& sub, const sip::SipMessage& notify, bool) {
  auto mailbox = std::dynamic_pointer_cast<Mailbox>(sub);
  if (!mailbox) {
    SCM_LOG(kError, "OnRealUpdate: incompatible subscription");
    StopSubscription(sub);
    return;
  }
  const sip::Contents* body = nullptr;
  try {
    body = notify.getContents();
  } catch (const std::exception&) {
    SCM_LOG(kError, "ParseMwiSendEvent: parse error");
    return;
  }
  if (body == nullptr) {
    SCM_LOG(kError, "OnRealUpdate: empty update");
    return;
  }
  const auto* summary = dynamic_cast<const sip::MessageWaitingContents*>(body);
  if (summary == nullptr) {
    SCM_LOG(kError, "OnRealUpdate: incompatible contents");
    return;
  }
  ParseMwiSendEvent(mailbox->GetUserId(), *summary);
}

void SipMwiHandler::OnRealRetry(const std::shared_ptr<ClientSub>& sub) {
  SCM_LOG(kDebug, "OnRealRetry: mailbox subscription for user " << sub->GetUserId());
  std::lock_guard lock(m_MapLock);
  if (m_Mailboxes.count(sub->GetUserId()) == 0) {
    SCM_LOG(kError, "OnRealRetry: unhandled subscription, giving up");
    StopSubscription(sub);
  }
}

void SipMwiHandler::OnRealTerminated(const std::shared_ptr<ClientSub>& sub, bool) {
  SCM_LOG(kDebug, "OnRealTerminated: subscription terminated for user " << sub->GetUserId());
  std::lock_guard lock(m_MapLock);
  auto it = m_Mailboxes.find(sub->GetUserId());
  if (it == m_Mailboxes.end()) {
    SCM_LOG(kDebug, "OnRealTerminated: already given up on " << sub->GetTarget());
    return;
  }
  // A newer mailbox of the same account is left alone.
  if (it->second == sub) m_Mailboxes.erase(it);
  SCM_LOG(kDebug, "OnRealTerminated: completed termination");
}

}  // namespace qtx
