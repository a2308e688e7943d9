// The texts of the contact handler (sip_contact_handler.h) that wait instead of failing: for
// the account's connection, when the server dropped the one a text was on (RFC 3261 §17.1.4
// leaves that request to its user agent), and for their contact, when the application lets
// the account's contacts go and makes them anew around a new registration. Each text goes
// once more at most after a lost connection; "Message cancelled" stays for the texts whose
// contact the person changed, and for those no contact takes within kSetAsideMs. The handler's
// lock held, on the SIP thread or a host thread; a bound's timer takes it on the timer queue.
#include <utility>
#include <vector>

#include "engine/core/engine_events.h"
#include "engine/sip/sip_contact_handler.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"

namespace qtx {

bool SipContactHandler::AccountSettled(uint64_t userId) {
  if (m_DownAccounts.count(userId) != 0) return false;
  std::shared_ptr<SipUser> user = m_Owner != nullptr ? m_Owner->GetSipUser(userId) : nullptr;
  return !user || user->GetState() == USER_REGISTERED;
}

bool SipContactHandler::TakenBefore(const SipContact::Pending& entry, const sip::SipMessage& status) {
  return entry.lostConnection && status.isExternal() && status.isResponse() && status.getResponseCode() == 482;
}

bool SipContactHandler::LostConnection(const sip::SipMessage& status) {
  // The stack answers 503 itself when a transport fails with no answer come (RFC 3261
  // §8.1.3.1); a 503 from the server is its own refusal and is told as it is.
  return !status.isExternal() && status.isResponse() && status.getResponseCode() == 503;
}

void SipContactHandler::SendWaiting(SipContact& c) {
  c.textsWait = false;
  std::list<SipContact::Pending> waiting = std::move(c.pending);
  c.pending.clear();
  // The texts whose first send lost its connection were on the wire before those queued
  // behind them: they go first, so that one opens the new pager as its own request again.
  waiting.sort([](const SipContact::Pending& a, const SipContact::Pending& b) {
    return a.lostConnection && !b.lostConnection;
  });
  for (SipContact::Pending& entry : waiting) {
    // A notice is stale by now; only the texts go again, each as the type it came as. One
    // whose first send lost its connection goes as that request again, on a new branch (RFC
    // 3263 §4.3): a peer that took it tells the copy (it showed the text twice), and its 482
    // says so. Only the first on a new pager can: the pager's later pages follow its CSeq.
    if (entry.notice) continue;
    const sip::SipMessage* same = c.pagerState != 1 ? entry.lostConnection.get() : nullptr;
    if (PagerSend(c, BodyOf(entry), same) != 0) {
      Post(new CMessageFailed(c.userId, c.contactId, entry.messageId,
                              std::vector<uint8_t>(entry.body.begin(), entry.body.end()), kResendFailure));
      continue;
    }
    c.pending.push_back(std::move(entry));
  }
}

void SipContactHandler::AwaitConnection(SipContact& c, SipContact::Pending entry) {
  SCM_LOG(kDebug, "AwaitConnection: contact= " << c.contactId << " text " << entry.messageId << " goes again");
  // The pages queued behind it leave with the pager: they wait with it, in their order.
  RemovePager(c);
  c.pending.push_front(std::move(entry));
  c.textsWait = true;
  if (m_DownAccounts.count(c.userId) != 0) {
    FailQueued(c, "AwaitConnection", kAccountDownText);
  } else if (AccountSettled(c.userId)) {
    SendWaiting(c);
  }
}

bool SipContactHandler::SetsTextsAside(const SipContact& c) {
  if (m_DownAccounts.count(c.userId) != 0) return false;
  bool texts = false;
  for (const SipContact::Pending& entry : c.pending) texts = texts || !entry.notice;
  if (!texts) return false;
  auto registrations = m_Registrations.find(c.userId);
  const uint64_t now = registrations == m_Registrations.end() ? 0 : registrations->second;
  return now != c.registration || !AccountSettled(c.userId);
}

void SipContactHandler::SetTextsAside(SipContact& c) {
  SCM_LOG(kDebug, "SetTextsAside: contact= " << c.contactId << " aor= " << c.address);
  // The one on the wire is told its own answer (or waits again should its connection drop).
  KeepTextOnTheWire(c);
  for (SipContact::Pending& entry : c.pending)
    if (!entry.notice) SetAside(SetAsideText{c.userId, c.contactId, c.address, std::move(entry)});
  c.pending.clear();
  c.textsWait = false;
}

void SipContactHandler::SetAside(SetAsideText text) {
  // A contact the person deleted or renumbered meanwhile is never made again: without a bound
  // its texts were never told, and the application's watch of the number waited on them.
  // Each setting aside has its bound: a text taken and set aside again is not failed by the
  // first one's timer, before its own time.
  const uint64_t wait = text.wait = ++m_NextKey;
  m_SetAside.push_back(std::move(text));
  std::weak_ptr<SipContactHandler*> alive = m_Alive;
  m_Scheduler(kSetAsideMs, [alive, wait] {
    if (auto h = alive.lock()) (*h)->ExpireSetAside(wait);
  });
}

void SipContactHandler::ExpireSetAside(uint64_t wait) {
  std::lock_guard lock(m_Lock);
  for (auto it = m_SetAside.begin(); it != m_SetAside.end(); ++it) {
    if (it->wait != wait) continue;
    SCM_LOG(kDebug, "ExpireSetAside: no contact of " << it->address << " took text " << it->entry.messageId);
    // Told as a text whose contact the person changed is ("Message cancelled", or its
    // connection's loss should it have been on the wire).
    FailText(it->userId, it->contactId, it->entry, "ExpireSetAside", nullptr);
    m_SetAside.erase(it);
    return;
  }
}

void SipContactHandler::TakeSetAside(SipContact& c) {
  std::list<SipContact::Pending> taken;
  for (auto it = m_SetAside.begin(); it != m_SetAside.end();) {
    if (it->userId != c.userId || it->address != c.address) {
      ++it;
      continue;
    }
    taken.push_back(std::move(it->entry));
    it = m_SetAside.erase(it);
  }
  if (taken.empty()) return;
  SCM_LOG(kDebug, "TakeSetAside: contact= " << c.contactId << " takes " << taken.size() << " texts");
  // Ahead of its own, sent before them: its pager goes (the one on its wire told its own
  // answer) and they all go again together, as after a dropped connection.
  KeepTextOnTheWire(c);
  RemovePager(c);
  c.pending.splice(c.pending.begin(), taken);
  c.textsWait = true;
}

void SipContactHandler::WaitForContact(SetAsideText text) {
  if (m_DownAccounts.count(text.userId) != 0) {
    FailText(text.userId, text.contactId, text.entry, "WaitForContact", kAccountDownText);
    return;
  }
  const uint64_t userId = text.userId;
  const sip::Data address = text.address;
  SetAside(std::move(text));
  for (auto& [id, record] : m_Contacts) {
    SipContact& c = *record;
    if (c.userId != userId || c.address != address || c.state == SipContact::kTerminating) continue;
    TakeSetAside(c);
    if (AccountSettled(userId)) SendWaiting(c);
    return;
  }
}

void SipContactHandler::FailSetAside(uint64_t userId, const char* function, const char* text) {
  for (auto it = m_SetAside.begin(); it != m_SetAside.end();) {
    if (userId != kNoId && it->userId != userId) {
      ++it;
      continue;
    }
    FailText(it->userId, it->contactId, it->entry, function, text);
    it = m_SetAside.erase(it);
  }
}

}  // namespace qtx
