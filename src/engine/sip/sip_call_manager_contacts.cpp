// The SIP call manager's watched contacts and presence publication (sip_call_manager.h):
// contacts added at the account's address of record with the application's target as the
// user part, removed and refreshed, and looked up by id or by a sender's address for the chat
// and message paths; the account's own presence published and withdrawn. Host threads and the
// SIP thread, m_Mutex taken.
#include <algorithm>
#include <string>

#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_user_part.h"
#include "sip/base/ParseException.h"
#include "utils/base/address_password.h"

namespace qtx {
namespace {
constexpr int64_t kMinContactExpiry = 20;  // seconds
constexpr uint32_t kContactPresence = 1;
constexpr uint32_t kContactDialogs = 2;
constexpr uint32_t kContactRegistrations = 4;

// A target that is itself a sip: or sips: address with a user and a host is watched and
// texted there (a contact of another domain); taken as a user part at the account's domain
// it named nobody. Headers written into it are left out: they never belong in a request's
// address (RFC 3261 §19.1.5).
bool WatchedAddress(const sip::Data& text, sip::NameAddr& address) {
  const sip::Data lower = text.lowercased();
  if (!lower.prefix("sip:") && !lower.prefix("sips:")) return false;
  try {
    sip::Uri uri(text);
    if (uri.user().empty() || uri.host().empty()) return false;
    uri.setEmbedded(sip::Data());
    address = sip::NameAddr(uri);
    return true;
  } catch (const sip::ParseException&) {
    return false;
  }
}
}  // namespace

int SipCallManager::AddContact(uint64_t userId, const char* target, uint64_t& contactId, int64_t expiry,
                               uint32_t flags) {
  SCM_REQUIRE_INITIALIZED("AddContact", -7);
  // A password, however the target writes it, is no part of the watch: every SUBSCRIBE and
  // text to the address, and this log, would carry it in clear.
  const sip::Data text(qtx::utils::AddressWithoutPassword(target != nullptr ? target : ""));
  SCM_LOG(kInfo, "AddContact: userid= " << userId << " target= " << text << " subscribe= " << flags);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!user) {
    SCM_LOG(kError, "AddContact: Invalid userId= " << userId);
    return -1;
  }
  if (text.empty()) {
    SCM_LOG(kError, "AddContact: empty target");
    return -1;
  }
  sip::NameAddr address = user->GetAor();
  if (!WatchedAddress(text, address)) {
    // Escaped whole: a target cannot add a host, parameters or headers to the address.
    address.uri().user() = EscapeUserPart(text);
  }
  const int64_t expires = (flags & kContactPresence) != 0 ? std::max(expiry, kMinContactExpiry) : -1;
  const int result = m_ContactHandler.AddContact(userId, address, contactId, expires);
  if (result != 0) return result;
  if ((flags & kContactDialogs) != 0) {
    uint64_t peerId = 0;
    m_DialogHandler.Add(userId, static_cast<int64_t>(contactId), address, std::max(expiry, kMinContactExpiry), peerId);
  }
  if ((flags & kContactRegistrations) != 0) {
    m_RegInfoHandler.Add(user, static_cast<int64_t>(contactId), address, std::max(expiry, kMinContactExpiry));
  }
  return 0;
}

bool SipCallManager::MessageOnTheWire(uint64_t messageId) {
  std::lock_guard lock(m_Mutex);
  return m_ContactHandler.MessageOnTheWire(messageId);
}

int SipCallManager::RemoveContact(uint64_t contactId) {
  SCM_REQUIRE_INITIALIZED("RemoveContact", -7);
  SCM_LOG(kInfo, "RemoveContact: id= " << contactId);
  std::lock_guard lock(m_Mutex);
  const int result = m_ContactHandler.RemoveContact(contactId);
  if (m_DialogHandler.HasContact(static_cast<int64_t>(contactId))) {
    m_DialogHandler.RemoveByContact(static_cast<int64_t>(contactId));
  }
  if (m_RegInfoHandler.Has(static_cast<int64_t>(contactId))) m_RegInfoHandler.Remove(static_cast<int64_t>(contactId));
  return result;
}

int SipCallManager::RefreshContact(uint64_t contactId) {
  SCM_REQUIRE_INITIALIZED("RefreshContact", -7);
  SCM_LOG(kInfo, "RefreshContact: id= " << contactId);
  std::lock_guard lock(m_Mutex);
  return m_ContactHandler.RefreshContact(contactId);
}

int SipCallManager::ObtainContactInfo(int64_t contactId, std::shared_ptr<SipUser>& user, sip::NameAddr* address) {
  std::lock_guard lock(m_Mutex);
  user.reset();
  // An unknown contact names no account (kNoId); a known one may name an account gone since.
  const uint64_t userId = m_ContactHandler.GetContactUserId(static_cast<uint64_t>(contactId));
  if (userId != kNoId) user = m_Users.Find(userId);
  if (!user) {
    SCM_LOG(kError, "ObtainContactInfo: Stale userId= 0x" << std::hex << userId << " associated with contactId= 0x"
                                                          << static_cast<uint64_t>(contactId) << std::dec);
    return userId == kNoId ? -1 : -4;
  }
  if (address != nullptr && m_ContactHandler.GetContactAor(static_cast<uint64_t>(contactId), *address) != 0) {
    return -2;
  }
  return 0;
}

int SipCallManager::GetUserContact(int64_t userId, const sip::Uri& sender, int64_t& contactId, sip::NameAddr& address) {
  SCM_REQUIRE_INITIALIZED("GetUserContact", -7);
  std::lock_guard lock(m_Mutex);
  uint64_t id = 0;
  const int result = m_ContactHandler.FindContactByAor(static_cast<uint64_t>(userId), sender, id, address);
  if (result == 0) contactId = static_cast<int64_t>(id);
  return result;
}

int SipCallManager::PublishStatus(uint64_t userId, int status, const char* note, int64_t expiry) {
  SCM_REQUIRE_INITIALIZED("PublishStatus", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = m_Users.Find(userId);
  if (!user) {
    SCM_LOG(kError, "PublishStatus: Invalid userId= " << userId);
    return -1;
  }
  const int result =
      m_Publisher.Add(userId, status, sip::Data(note != nullptr ? note : ""), std::max(expiry, kMinContactExpiry));
  if (result == 1) {
    SCM_LOG(kDebug, "PublishStatus: updating userId= " << userId);
    return 0;
  }
  if (result == 0 && user->m_PresenceWinfo) {
    SCM_LOG(kDebug, "PublishStatus: adding presence watcher");
    m_PresenceWatcher.AddPresence(userId);
  }
  return result;
}

int SipCallManager::CancelPublication(uint64_t userId) {
  SCM_REQUIRE_INITIALIZED("CancelPublication", -7);
  std::lock_guard lock(m_Mutex);
  if (!m_Users.Find(userId)) {
    SCM_LOG(kError, "CancelPublication: Invalid userId= " << userId);
    return -1;
  }
  if (m_PresenceWatcher.IsWatched(userId)) m_PresenceWatcher.RemovePresence(userId);
  return m_Publisher.Remove(userId);
}

}  // namespace qtx
