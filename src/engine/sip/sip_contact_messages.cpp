// The messaging half of the contact handler (sip_contact_handler.h): MESSAGE requests to and
// from a watched contact (RFC 3428) and is-composing notices (RFC 3994), one pager per
// contact whose answers are matched in order to what was sent. Texts are logged by length
// only: they carry one-time codes and private content.
#include <utility>
#include <vector>

#include "engine/core/contact_chat_events.h"
#include "engine/core/engine_events.h"
#include "engine/core/error_msg.h"
#include "engine/sip/sip_contact_handler.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_text_charset.h"
#include "engine/sip/sip_user.h"
#include "sip/message/GenericContents.h"
#include "sip/message/IsComposingContents.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

constexpr int kMessageCancelled = 45;  // the engine's local error "Message cancelled"

std::string UserPartOf(const sip::NameAddr& address) { return address.uri().user().c_str(); }
// The sender of a text no contact claims, as "scheme:user@host[:port]" without parameters:
// the host finds its contact, since its user alone cannot tell the account's own user from
// one of the same name at another domain. Empty when the address has no user, as the user
// part was.
std::string SenderAddressOf(const sip::NameAddr& address) {
  const sip::Uri& uri = address.uri();
  if (uri.user().empty()) return "";
  return std::string(uri.scheme().c_str()) + ":" + (uri.port() > 0 ? uri.getAor() : uri.getAorNoPort()).c_str();
}
std::string DisplayNameOf(const sip::NameAddr& address) { return address.displayName().c_str(); }

}  // namespace

std::shared_ptr<const sip::Contents> SipContactHandler::BodyOf(const SipContact::Pending& entry) {
  // "type/subtype" as the body's media type; without a "/" a text/plain body.
  const sip::Data text(entry.body.data(), entry.body.size());
  const size_t slash = entry.mediaType.find("/");
  if (slash == sip::Data::npos) return std::make_shared<sip::PlainContents>(text);
  const sip::Mime type(entry.mediaType.substr(0, slash), entry.mediaType.substr(slash + 1));
  if (type == sip::PlainContents::getStaticType()) return std::make_shared<sip::PlainContents>(text);
  return std::make_shared<sip::GenericContents>(text, type);
}

int SipContactHandler::PagerSend(SipContact& c, std::shared_ptr<const sip::Contents> body,
                                 const sip::SipMessage* sameRequestAs) {
  if (m_Dum == nullptr) return -2;
  if (c.pagerState != 1) {
    sip::ClientPagerMessageHandle pager;
    if (!m_Dum->OpenPager(c, pager, sameRequestAs)) {
      SCM_LOG(kDebug, "PagerSend: invalid userId= " << c.userId << " associated with the contact= " << c.contactId);
      return -2;
    }
    c.pagerState = 1;
    c.pager = pager;
    m_Pagers.emplace(pager.getId(), c.contactId);
  }
  if (m_Dum->Page(c.pager, std::move(body))) return 0;
  SCM_LOG(kDebug, "PagerSend: invalid ClientPagerMessageHandle associated with contact= " << c.contactId);
  RemovePager(c);
  return -2;
}

void SipContactHandler::RemovePager(SipContact& c) {
  SCM_LOG(kDebug, "RemovePager: contact=" << c.contactId);
  if (c.pagerState != 1) return;
  m_Pagers.erase(c.pager.getId());
  if (m_Dum != nullptr) m_Dum->EndPager(c.pager);
  c.pagerState = 2;
  c.pager = sip::ClientPagerMessageHandle();
}

int SipContactHandler::SendPlainMessage(uint64_t contactId, const char* mediaType, size_t length, const void* data,
                                        uint64_t& messageId) {
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  if (it == m_Contacts.end()) return -2;
  SipContact& c = *it->second;
  SCM_LOG(kDebug, "SendPlainMessage: ContactId=" << contactId << " body length=" << length);
  // Its MESSAGE would wait behind the ones the unreachable server leaves unanswered, one
  // transaction time-out each: refused at once instead, as over a connection it fails.
  if (m_DownAccounts.count(c.userId) != 0) {
    SCM_LOG(kDebug, "SendPlainMessage: the account " << c.userId << " is not registered");
    return -2;
  }
  c.localComposing = false;
  SipContact::Pending entry;
  if (data != nullptr && length > 0) entry.body.assign(static_cast<const char*>(data), length);
  entry.mediaType = mediaType != nullptr ? mediaType : "text/plain";
  // Behind the texts that wait for the account's connection, in its order.
  const int result = c.textsWait ? 0 : PagerSend(c, BodyOf(entry));
  if (result != 0) return result;
  entry.messageId = utils::GetObjectIdCounter().NextId();
  messageId = entry.messageId;
  c.pending.push_back(std::move(entry));
  return 0;
}

int SipContactHandler::SetMessageComposingState(uint64_t contactId, bool active) {
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  if (it == m_Contacts.end()) return -2;
  SipContact& c = *it->second;
  if (c.localComposing == active) {
    SCM_LOG(kDebug, "SetMessageComposingState: skipping redundant notification for state " << (active ? 1 : 0));
    return -2;
  }
  // A notice would pass the texts that wait for the connection; stale by the time they go.
  if (c.textsWait) return -2;
  c.localComposing = active;
  auto body = std::make_shared<sip::IsComposingContents>(
      active ? sip::IsComposingContents::kActive : sip::IsComposingContents::kIdle, 120, sip::Data(), sip::Data());
  const int result = PagerSend(c, std::move(body));
  if (result == 0) {
    SipContact::Pending notice;
    notice.notice = true;
    c.pending.push_back(std::move(notice));
  }
  return result;
}

void SipContactHandler::ResendPendingMessages(uint64_t userId) {
  std::lock_guard lock(m_Lock);
  if (userId == kNoId) {
    m_DownAccounts.clear();
    m_LostRegistrations.clear();
  } else {
    m_DownAccounts.erase(userId);
    m_LostRegistrations.erase(userId);
    ++m_Registrations[userId];
  }
  for (auto& [id, record] : m_Contacts) {
    SipContact& c = *record;
    if (userId != kNoId && c.userId != userId) continue;
    TakeSetAside(c);
    // Texts on an open pager are in its queue already, the first one on the wire: a second
    // copy reached the peer after the first one's 200, and took that answer's place.
    if (c.pagerState == 1 && !c.textsWait) continue;
    SendWaiting(c);
  }
}

void SipContactHandler::AccountDown(uint64_t userId, const sip::SipMessage* failure) {
  std::lock_guard lock(m_Lock);
  // A REGISTER the server's dropped connection took with it is sent again at once: the
  // account is starting over, not down, unless that attempt loses its connection too.
  if (failure != nullptr && LostConnection(*failure) && m_LostRegistrations.insert(userId).second) {
    SCM_LOG(kDebug, "AccountDown: the account " << userId << " lost its connection; its texts wait");
    return;
  }
  m_DownAccounts.insert(userId);
  for (auto& [id, record] : m_Contacts) {
    SipContact& c = *record;
    if (c.userId != userId) continue;
    // With nothing queued behind the one on the wire, the pager stays for its answer.
    const bool onTheWire = c.pagerState == 1 && !c.pending.empty() && m_Dum != nullptr && m_Dum->PageInFlight(c.pager);
    if (c.pending.size() > (onTheWire ? 1u : 0u)) FailQueued(c, "AccountDown", kAccountDownText);
  }
  FailSetAside(userId, "AccountDown", kAccountDownText);
}

void SipContactHandler::FailText(uint64_t userId, uint64_t contactId, const SipContact::Pending& entry,
                                 const char* function, const char* text) {
  // One record per text: the host resolves a code once. One outage, one reason: a text that
  // fails for a reason (the account's loss) reads it whether its first send lost its
  // connection or it never left, as over UDP, where the one on the wire read "Service
  // Unavailable" and those behind it that reason. Only a text cancelled without a reason is
  // told its connection's loss, since it may have arrived.
  const int code = entry.lostConnection && text == nullptr && m_Dum != nullptr
                       ? m_Dum->FailureCode(*entry.lostConnection, entry.messageId)
                       : ErrorMsg::Report(kMessageCancelled, kOwnerMessage, static_cast<std::intptr_t>(entry.messageId),
                                          __FILE__, __LINE__, function, text);
  Post(new CMessageFailed(userId, contactId, entry.messageId,
                          std::vector<uint8_t>(entry.body.begin(), entry.body.end()), code));
}

void SipContactHandler::FailQueued(SipContact& c, const char* function, const char* text) {
  KeepTextOnTheWire(c);
  for (const SipContact::Pending& entry : c.pending)
    if (!entry.notice) FailText(c.userId, c.contactId, entry, function, text);
  c.pending.clear();
  c.textsWait = false;
  // The pages not sent yet leave with the pager (the next text opens a new one); the one on
  // the wire is still answered on it.
  RemovePager(c);
}

void SipContactHandler::KeepTextOnTheWire(SipContact& c) {
  if (c.pagerState != 1 || c.pending.empty() || m_Dum == nullptr || !m_Dum->PageInFlight(c.pager)) return;
  if (!c.pending.front().notice)
    m_LetGo[c.pager.getId()] = LetGoText{c.userId, c.contactId, c.address, c.pending.front()};
  c.pending.pop_front();
}

bool SipContactHandler::MessageOnTheWire(uint64_t messageId) {
  std::lock_guard lock(m_Lock);
  for (const auto& [pager, text] : m_LetGo)
    if (text.entry.messageId == messageId) return true;
  for (const auto& [id, record] : m_Contacts) {
    const SipContact& c = *record;
    if (c.pagerState != 1 || c.pending.empty() || c.pending.front().messageId != messageId) continue;
    return m_Dum != nullptr && m_Dum->PageInFlight(c.pager);
  }
  return false;
}

bool SipContactHandler::OnPagerResult(const sip::ClientPagerMessageHandle& pager, const sip::SipMessage& status,
                                      bool success) {
  std::lock_guard lock(m_Lock);
  auto letGo = m_LetGo.find(pager.getId());
  if (letGo != m_LetGo.end()) {
    LetGoText text = std::move(letGo->second);
    m_LetGo.erase(letGo);
    success = success || TakenBefore(text.entry, status);
    if (!success && !text.entry.lostConnection && LostConnection(status)) {
      // Its contact was let go of while it was on the wire: it goes again through the
      // contact of its address once there is one and the account has registered.
      text.entry.lostConnection = std::make_shared<const sip::SipMessage>(status);
      WaitForContact(SetAsideText{text.userId, text.contactId, text.address, std::move(text.entry)});
      return true;
    }
    std::vector<uint8_t> bytes(text.entry.body.begin(), text.entry.body.end());
    if (success) {
      Post(new CMessageSent(text.userId, text.contactId, text.entry.messageId, std::move(bytes)));
    } else {
      const int code = m_Dum != nullptr ? m_Dum->FailureCode(status, text.entry.messageId) : 0;
      Post(new CMessageFailed(text.userId, text.contactId, text.entry.messageId, std::move(bytes), code));
    }
    return true;
  }
  auto known = m_Pagers.find(pager.getId());
  if (known == m_Pagers.end()) return false;
  auto it = m_Contacts.find(known->second);
  if (it == m_Contacts.end()) {
    m_Pagers.erase(known);
    return true;
  }
  SipContact& c = *it->second;
  if (!c.pending.empty()) {
    SipContact::Pending entry = std::move(c.pending.front());
    c.pending.pop_front();
    success = success || TakenBefore(entry, status);
    // RFC 3261 §17.1.4 leaves a request whose transport failed to its user agent: a text
    // goes once more over the account's new connection, and waits for it as for a
    // registration; a second loss is told.
    if (!success && !entry.notice && !entry.lostConnection && LostConnection(status)) {
      entry.lostConnection = std::make_shared<const sip::SipMessage>(status);
      AwaitConnection(c, std::move(entry));
      return true;
    }
    if (!entry.notice) {
      std::vector<uint8_t> bytes(entry.body.begin(), entry.body.end());
      if (success) {
        Post(new CMessageSent(c.userId, c.contactId, entry.messageId, std::move(bytes)));
      } else {
        const int code = m_Dum != nullptr ? m_Dum->FailureCode(status, entry.messageId) : 0;
        Post(new CMessageFailed(c.userId, c.contactId, entry.messageId, std::move(bytes), code));
      }
    }
  }
  // The next message to the contact opens a new pager; while texts queued behind the failed
  // one still wait on this one, it stays: their answers come on it, and a new pager's first
  // answer would be matched to them.
  if (!success && c.pending.empty()) RemovePager(c);
  return true;
}

void SipContactHandler::CancelPending(SipContact& c) { FailQueued(c, "CancelPending", nullptr); }

void SipContactHandler::onIsComposingRecvTimeout(uint64_t contactId, uint64_t generation) {
  std::lock_guard lock(m_Lock);
  auto it = m_Contacts.find(contactId);
  if (it == m_Contacts.end()) return;
  SipContact& c = *it->second;
  if (c.idleTimer != generation || !c.remoteComposing) return;
  SCM_LOG(kDebug, "onIsComposingRecvTimeout: idle timeout id= " << contactId << " aor= " << c.address);
  c.remoteComposing = false;
  c.idleTimer = 0;
  const sip::NameAddr address = c.Address();
  Post(new CContactIsComposing(c.userId, c.contactId, UserPartOf(address).c_str(), DisplayNameOf(address).c_str(), 0,
                               "", ""));
}

void SipContactHandler::OnMessageArrived(uint64_t userId, const sip::SipMessage& message) {
  sip::NameAddr from;
  try {
    from = message.header(sip::h_From);
    from.uri();
  } catch (const std::exception& e) {
    SCM_LOG(kError, "onMessageArrived: unreadable From: " << e.what());
    return;
  }
  const std::string userPart = UserPartOf(from);
  const std::string displayName = DisplayNameOf(from);
  const sip::Contents* body = nullptr;
  try {
    body = message.getContents();
  } catch (const std::exception& e) {
    SCM_LOG(kDebug, "onMessageArrived: unreadable body: " << e.what());
  }
  const sip::IsComposingContents* notice = nullptr;
  if (body != nullptr && body->getType() == sip::IsComposingContents::getStaticType()) {
    notice = dynamic_cast<const sip::IsComposingContents*>(body);
    try {
      if (notice != nullptr) notice->state();
    } catch (const std::exception&) {
      notice = nullptr;
    }
    if (notice == nullptr) {
      SCM_LOG(kDebug, "onMessageArrived: invalid im-iscomposing+xml");
      body = nullptr;
    }
  }
  uint64_t contactId = kNoId;
  bool consumed = false;
  if (userId == kNoId) {
    SCM_LOG(kDebug, "onMessageArrived: can't match a local user");
  } else {
    std::lock_guard lock(m_Lock);
    if (SipContact* c = MatchSender(userId, from.uri())) {
      contactId = c->contactId;
      SCM_LOG(kDebug, "onMessageArrived: matched contact= " << contactId << " aor= " << c->address);
      c->idleTimer = 0;  // a running idle timer finds its generation gone
      if (notice != nullptr) {
        const bool active = notice->state() == sip::IsComposingContents::kActive;
        // A repeated active notice starts the idle time again: without it the running timer,
        // cancelled above, would leave the peer shown typing for good.
        if (active) {
          const uint64_t generation = ++m_NextIdleTimer;
          c->idleTimer = generation;
          std::weak_ptr<SipContactHandler*> alive = m_Alive;
          m_Scheduler(kComposingIdleMs, [alive, contactId, generation] {
            if (auto h = alive.lock()) (*h)->onIsComposingRecvTimeout(contactId, generation);
          });
        }
        if (active != c->remoteComposing) {
          c->remoteComposing = active;
          Post(new CContactIsComposing(c->userId, contactId, userPart.c_str(), displayName.c_str(), active ? 1 : 0,
                                       notice->contentType().c_str(), notice->lastActive().c_str()));
          consumed = true;
        }
      } else if (c->remoteComposing) {
        // A message ends the peer's typing.
        c->remoteComposing = false;
        Post(new CContactIsComposing(c->userId, contactId, UserPartOf(c->Address()).c_str(),
                                     DisplayNameOf(c->Address()).c_str(), 0, "", ""));
      }
    }
  }
  if (notice != nullptr) {
    if (!consumed) {
      Post(new CContactIsComposing(userId, contactId, userPart.c_str(), displayName.c_str(),
                                   notice->state() == sip::IsComposingContents::kActive ? 1 : 0,
                                   notice->contentType().c_str(), notice->lastActive().c_str()));
    }
    return;
  }
  if (body == nullptr) {
    SCM_LOG(kDebug, "onMessageArrived: can't handle message");
    return;
  }
  const sip::Mime& type = body->getType();
  const std::string mediaType = std::string(type.type().c_str()) + "/" + type.subType().c_str();
  const sip::Data& raw = body->getBodyData();
  // The host reads every text as UTF-8: one in another charset it names arrives converted.
  std::string utf8;
  const bool converted = TextBodyAsUtf8(type, raw, utf8);
  SCM_LOG(kDebug, "onMessageArrived: " << mediaType << " length= " << raw.size() << (converted ? " (to UTF-8)" : ""));
  // A claimed sender is named as its contact's address names it, by its user.
  const std::string sender = contactId != kNoId ? userPart : SenderAddressOf(from);
  Post(new CMessageReceived(userId, contactId, sender, displayName, mediaType,
                            static_cast<int32_t>(converted ? utf8.size() : raw.size()),
                            converted ? utf8.data() : raw.data()));
}

}  // namespace qtx
