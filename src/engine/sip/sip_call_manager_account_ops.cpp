// The account operations of the SIP call manager that the host reaches by user id
// (sip_call_manager.h): the lookup of the protocol-independent entries, the transport, forced
// media security, the SIP instance, and replacing a registration or closing its connection.
// Host's threads; each takes m_Mutex.
#include "engine/core/api_types.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

std::shared_ptr<User> SipCallManager::GetUser(uint64_t userId) {
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) SCM_LOG(kError, "GetUser: User " << userId << " does not exist!");
  return user;
}

int SipCallManager::SetUserTransport(uint64_t userId, uint32_t transport) {
  if (m_Initialized.load() == 0) {
    SCM_LOG(kError, "SetUserTransport: Not initialized! userId= " << userId << ", proto= " << transport);
    return -7;
  }
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kError, "SetUserTransport: Invalid userId= " << userId);
    return -1;
  }
  // The host numbers them 0 UDP, 1 TCP, 2 TLS; the account keeps the stack's types.
  static constexpr sip::TransportType kTypes[] = {sip::UDP, sip::TCP, sip::TLS};
  if (transport > 2) {
    SCM_LOG(kError, "SetUserTransport: Invalid proto= " << transport);
    return -1;
  }
  user->SetTransport(kTypes[transport]);
  return 0;
}

int SipCallManager::SetUserForceMediasec(uint64_t userId, bool force) {
  if (m_Initialized.load() == 0) {
    SCM_LOG(kError, "SetUserForceMediasec: Not initialized! userId = " << userId);
    return -7;
  }
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kError, "SetUserForceMediasec: Invalid userId= " << userId);
    return -1;
  }
  // The agreement names SDES-SRTP; without it the account would promise what it never does.
  if (force && user->m_Srtp != 1) {
    SCM_LOG(kError, "SetUserForceMediasec: refusing to force mediasec due to SRTP not being configured");
    return -2;
  }
  SCM_LOG(kError, "SetUserForceMediasec: userId= " << userId << ", enable= " << (force ? 1 : 0));
  user->SetForceMediasec(force);
  return 0;
}

int SipCallManager::SetUserSipInstance(uint64_t userId, const sip::Data& text) {
  SCM_LOG(kInfo, "SetUserSipInstance: userId= " << userId << " urn= " << text);
  // The value goes into the Contact's "+sip.instance" parameter, quoted: a byte that ends a
  // line or the quoted string would let the host's text rewrite the REGISTER.
  for (char c : text.view()) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '"' || c == '\\') {
      SCM_LOG(kError, "SetUserSipInstance: Invalid character in URN");
      return -1;
    }
  }
  sip::Data urn = text;
  if (text.prefix("urn:")) {
    urn = "<" + text + ">";
    SCM_LOG(kDebug, "Adding <> to URN: " << urn);
  } else if (!text.prefix("<urn:")) {
    SCM_LOG(kWarning, "Warning: potentially broken URN: " << text);
  }
  std::lock_guard lock(m_Mutex);
  if (userId == kNoId) {
    m_SipInstanceUrn = urn;
    for (auto& [id, user] : m_Users) user->SetSipInstance(urn);
    SCM_LOG(kDebug, "Set URN globally to " << urn);
    return 0;
  }
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kError, "SetUserSipInstance: Invalid userId= " << userId);
    return -1;
  }
  user->SetSipInstance(urn);
  return 0;
}

int SipCallManager::ReplaceUserRegistration(uint64_t userId) {
  SCM_LOG(kInfo, "ReplaceUserRegistration user= " << userId);
  SCM_REQUIRE_INITIALIZED("ReplaceUserRegistration", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kError, "ReplaceUserRegistration: Invalid userId= " << userId);
    return -1;
  }
  return ReplaceUserRegistrationInLock(user, false);
}

int SipCallManager::TerminateUserConnection(uint64_t userId) {
  SCM_REQUIRE_INITIALIZED("TerminateUserConnection", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kWarning, "TerminateUserConnection: Invalid userId= " << userId);
    return -1;
  }
  return TerminateUserConnection(std::shared_ptr<User>(user));
}

}  // namespace qtx
