// The SIP call manager's account table (sip_account_table.h).
#include "engine/sip/sip_account_table.h"

#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

std::shared_ptr<SipUser> SipAccountTable::Find(uint64_t id) const {
  const auto it = m_Users.find(id);
  return it != m_Users.end() ? it->second : nullptr;
}

std::shared_ptr<SipUser> SipAccountTable::Get(uint64_t id) const {
  std::shared_ptr<SipUser> user = Find(id);
  if (user == nullptr) SCM_LOG(kError, "User " << id << " does not exist");
  return user;
}

void SipAccountTable::Insert(std::shared_ptr<SipUser> user) {
  const uint64_t id = user->GetId();
  m_Users.emplace(id, std::move(user));
}

void SipAccountTable::Erase(uint64_t id) {
  const auto it = m_Users.find(id);
  if (it == m_Users.end()) return;
  const std::shared_ptr<SipUser> user = it->second;
  m_Users.erase(it);
  ForgetRegistration(*user);
}

void SipAccountTable::Clear() {
  m_ByRegistration.clear();
  m_Users.clear();
}

std::shared_ptr<SipUser> SipAccountTable::FindByRegistration(const sip::ClientRegistrationHandle& h) const {
  const auto it = m_ByRegistration.find(h.getId());
  if (it == m_ByRegistration.end()) return nullptr;
  return Get(it->second);
}

std::shared_ptr<SipUser> SipAccountTable::FindByCallId(const sip::Data& callId) const {
  for (const auto& [id, user] : m_Users) {
    if (user->m_CallId == callId) return user;
  }
  return nullptr;
}

void SipAccountTable::RecordRegistration(SipUser& user, const sip::ClientRegistrationHandle& h) {
  if (user.m_Registration.getId() != h.getId()) ForgetRegistration(user);
  user.m_Registration = h;
  m_ByRegistration.emplace(h.getId(), user.GetId());
}

void SipAccountTable::ForgetRegistration(SipUser& user) {
  if (user.m_Registration.getId() != 0) m_ByRegistration.erase(user.m_Registration.getId());
  user.m_Registration = sip::ClientRegistrationHandle();
}

}  // namespace qtx
