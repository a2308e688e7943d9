// The STUN entries of the SIP call manager (sip_call_manager.h): the initialisation check,
// then the operation on the STUN server table (stun_server_table.h) under m_Mutex. Host
// threads; ProcessStunList runs on the SIP thread with m_Mutex held.
#include <optional>
#include <string>

#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "utils/base/object_id_counter.h"

namespace qtx {

int SipCallManager::AddStunServer(int64_t& id) {
  std::lock_guard lock(m_Mutex);
  // Discovery runs over the SIP UDP socket, so a server is useless without one.
  if (m_Initialized.load() == 0 || m_UdpTransport == nullptr) {
    SCM_LOG(kError, "AddStunServer: Not initialized!");
    return -7;
  }
  const auto newId = static_cast<int64_t>(utils::GetObjectIdCounter().NextId());
  auto server = std::make_shared<StunServer>(static_cast<int>(newId), this, m_UdpTransport, m_UdpV6Transport);
  // The server's timers are served by the SIP thread's passes: it wakes the thread whenever
  // its work falls due sooner.
  server->SetWakeUp(ThreadWakeUp());
  m_StunServers.Insert(newId, std::move(server));
  id = newId;
  return 0;
}

int SipCallManager::RemoveStunServer(int64_t id) {
  SCM_REQUIRE_INITIALIZED("RemoveStunServer", -7);
  std::lock_guard lock(m_Mutex);
  const std::shared_ptr<StunServer> server = id != -1 ? m_StunServers.Get(id) : nullptr;
  if (server == nullptr) return -1;
  // An account that loses its server registers another contact.
  for (auto& [userId, user] : m_Users) {
    if (user->GetStunServer() == server && user->AssignStunServer(nullptr)) {
      ReplaceUserRegistrationInLock(user, false);
    }
  }
  // Its waiting calls go on without it.
  m_StunServers.Erase(id, [this](StunServerTable::DuePort& port) { ResumeStunCall(port); });
  return 0;
}

int SipCallManager::SetDefaultStunServer(int64_t id) {
  std::lock_guard lock(m_Mutex);
  return m_StunServers.SetDefault(id);
}

std::shared_ptr<StunServer> SipCallManager::GetDefaultStunServer() {
  std::lock_guard lock(m_Mutex);
  return m_StunServers.Default();
}

#define SCM_STUN_FORWARD(name, value, call)  \
  SCM_REQUIRE_INITIALIZED(name, value);     \
  std::lock_guard lock(m_Mutex);            \
  return m_StunServers.call

int SipCallManager::SetStunServerAddress(int64_t id, const char* host) {
  SCM_STUN_FORWARD("SetStunServerAddress", -7, SetAddress(id, host));
}
int SipCallManager::SetStunServerPort(int64_t id, uint16_t port) {
  SCM_STUN_FORWARD("SetStunServerPort", -7, SetPort(id, port));
}
int SipCallManager::SetStunServerRefreshPeriod(int64_t id, int64_t periodMs) {
  SCM_STUN_FORWARD("SetStunServerRefreshPeriod", -7, SetRefreshPeriod(id, periodMs));
}
int SipCallManager::StartStunServer(int64_t id) { SCM_STUN_FORWARD("StartStunServer", -7, Start(id)); }
int SipCallManager::StopStunServer(int64_t id) { SCM_STUN_FORWARD("StopStunServer", -7, Stop(id)); }
const char* SipCallManager::GetStunServerAddress(int64_t id) {
  SCM_REQUIRE_INITIALIZED("GetStunServerAddress", nullptr);
  // The host reads the text after m_Mutex is released, while the SIP thread or another host
  // thread may change or remove the server: hand out a per-thread copy, valid until this
  // thread asks again.
  thread_local std::string text;
  std::lock_guard lock(m_Mutex);
  std::optional<std::string> address = m_StunServers.Address(id);
  if (!address) return nullptr;
  text = std::move(*address);
  return text.c_str();
}
int SipCallManager::GetStunServerPort(int64_t id) { SCM_STUN_FORWARD("GetStunServerPort", 0, Port(id)); }
int64_t SipCallManager::GetStunResolvedAddress(int64_t id) {
  SCM_STUN_FORWARD("GetStunResolvedAddress", -1, ResolvedAddress(id));
}
int SipCallManager::GetStunResolvedPort(int64_t id) { SCM_STUN_FORWARD("GetStunResolvedPort", 0, ResolvedPort(id)); }
int SipCallManager::GetStunNetworkType(int64_t id) {
  SCM_STUN_FORWARD("GetStunNetworkType", kNetworkTypeUnknown, NetworkType(id));
}
int SipCallManager::IsStunEnabled(int64_t id) { SCM_STUN_FORWARD("IsStunEnabled", -1, IsEnabled(id)); }
int SipCallManager::IsStunResolved(int64_t id) { SCM_STUN_FORWARD("IsStunResolved", -1, IsResolved(id)); }

#undef SCM_STUN_FORWARD

void SipCallManager::ProcessStunList() {
  if (m_Initialized.load() == 0) {
    SCM_LOG(kError, "ProcessStunList: Not initialized!");
    return;
  }
  m_StunServers.Process([this](StunServerTable::DuePort& port) { ResumeStunCall(port); });
}

}  // namespace qtx
