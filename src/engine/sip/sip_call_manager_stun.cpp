// The STUN servers of the SIP call manager (sip_call_manager.h): ids, configuration, start
// and stop, the queries the C entries answer, the default server, and the SIP thread's STUN
// step that drives every server's discovery and its per-socket port entries. The operations
// run on the host's threads under m_Mutex; ProcessStunList runs on the SIP thread with it.
#include <netinet/in.h>

#include <chrono>
#include <vector>

#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

int64_t SteadyNowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The per-server operations: the initialisation check logs without the lock, the lookup and
// the action run under m_Mutex.

std::shared_ptr<StunServer> SipCallManager::FindStunServer(const char* operation, int64_t id) {
  auto it = m_StunServers.find(id);
  if (it == m_StunServers.end() || it->second == nullptr) {
    SCM_LOG(kError, operation << ": Invalid stunId= " << id);
    return nullptr;
  }
  return it->second;
}

int SipCallManager::AddStunServer(int64_t& id) {
  std::lock_guard lock(m_Mutex);
  // Discovery runs over the SIP UDP socket, so a server is useless without one.
  if (m_Initialized.load() == 0 || m_UdpTransport == nullptr) {
    SCM_LOG(kError, "AddStunServer: Not initialized!");
    return -7;
  }
  const auto newId = static_cast<int64_t>(utils::GetObjectIdCounter().NextId());
  m_StunServers[newId] =
      std::make_shared<StunServer>(static_cast<int>(newId), this, m_UdpTransport, m_UdpV6Transport);
  id = newId;
  // A sleeping SIP thread must start polling: servers are timed by its passes.
  m_Stack.interruptWait();
  return 0;
}

int SipCallManager::RemoveStunServer(int64_t id) {
  SCM_REQUIRE_INITIALIZED("RemoveStunServer", -7);
  std::lock_guard lock(m_Mutex);
  auto it = m_StunServers.find(id);
  if (id == -1 || it == m_StunServers.end() || it->second == nullptr) return -1;
  // An account that loses its server registers another contact.
  for (auto& [userId, user] : m_Users) {
    if (user->GetStunServer() == it->second && user->AssignStunServer(nullptr)) {
      ReplaceUserRegistrationInLock(user, false);
    }
  }
  // The default reference stays: a removed default lives on until SetDefaultStunServer.
  m_StunServers.erase(it);
  return 0;
}

int SipCallManager::SetDefaultStunServer(int64_t id) {
  std::lock_guard lock(m_Mutex);
  if (id == -1) {
    m_DefaultStunServer.reset();
    return 0;
  }
  auto it = m_StunServers.find(id);
  if (it == m_StunServers.end() || it->second == nullptr) return -1;
  m_DefaultStunServer = it->second;
  return 0;
}

std::shared_ptr<StunServer> SipCallManager::GetDefaultStunServer() {
  std::lock_guard lock(m_Mutex);
  return m_DefaultStunServer;
}

// A running server refuses a new address or port; that is not reported to the caller.
int SipCallManager::SetStunServerAddress(int64_t id, const char* host) {
  SCM_REQUIRE_INITIALIZED("SetStunServerAddress", -7);
  std::lock_guard lock(m_Mutex);
  if (host == nullptr) {
    SCM_LOG(kError, "SetStunServerAddress: Invalid stunId= " << id);
    return -1;
  }
  auto server = FindStunServer("SetStunServerAddress", id);
  if (server == nullptr) return -1;
  server->SetServer(sip::Data(host));
  return 0;
}

int SipCallManager::SetStunServerPort(int64_t id, uint16_t port) {
  SCM_REQUIRE_INITIALIZED("SetStunServerPort", -7);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("SetStunServerPort", id);
  if (server == nullptr) return -1;
  server->SetPort(port);
  return 0;
}

int SipCallManager::SetStunServerRefreshPeriod(int64_t id, int64_t periodMs) {
  SCM_REQUIRE_INITIALIZED("SetStunServerRefreshPeriod", -7);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("SetStunServerRefreshPeriod", id);
  if (server == nullptr) return -1;
  server->SetStunRefreshPeriod(periodMs);
  return 0;
}

// Starting resets the server and resolves its address anew; a disabled server stays idle and
// the start still counts as done.
int SipCallManager::StartStunServer(int64_t id) {
  SCM_REQUIRE_INITIALIZED("StartStunServer", -7);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("StartStunServer", id);
  if (server == nullptr) return -1;
  return server->StartUsingStun();
}

int SipCallManager::StopStunServer(int64_t id) {
  SCM_REQUIRE_INITIALIZED("StopStunServer", -7);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("StopStunServer", id);
  if (server == nullptr) return -1;
  return server->StopUsingStun();
}

const char* SipCallManager::GetStunServerAddress(int64_t id) {
  SCM_REQUIRE_INITIALIZED("GetStunServerAddress", nullptr);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("GetStunServerAddress", id);
  if (server == nullptr) return nullptr;
  return server->GetStunServerAddressText();
}

int SipCallManager::GetStunServerPort(int64_t id) {
  SCM_REQUIRE_INITIALIZED("GetStunServerPort", 0);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("GetStunServerPort", id);
  if (server == nullptr) return 0;
  return server->GetStunServerPort();
}

// The host reads the IPv4 address as the socket address holds it (network byte order); an
// IPv6 mapping has no such value and answers 0.
int64_t SipCallManager::GetStunResolvedAddress(int64_t id) {
  SCM_REQUIRE_INITIALIZED("GetStunResolvedAddress", -1);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("GetStunResolvedAddress", id);
  if (server == nullptr) return -1;
  const sip::Tuple mapped = server->GetStunMappedAddress();
  const sockaddr& address = mapped.getSockaddr();
  if (address.sa_family != AF_INET) return 0;
  return static_cast<int64_t>(static_cast<uint32_t>(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
}

int SipCallManager::GetStunResolvedPort(int64_t id) {
  SCM_REQUIRE_INITIALIZED("GetStunResolvedPort", 0);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("GetStunResolvedPort", id);
  if (server == nullptr) return 0;
  return server->GetStunMappedAddress().getPort();
}

int SipCallManager::GetStunNetworkType(int64_t id) {
  SCM_REQUIRE_INITIALIZED("GetStunNetworkType", kNetworkTypeUnknown);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("GetStunNetworkType", id);
  if (server == nullptr) return kNetworkTypeUnknown;
  return server->GetStunNetworkType();
}

int SipCallManager::IsStunEnabled(int64_t id) {
  SCM_REQUIRE_INITIALIZED("IsStunEnabled", -1);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("IsStunEnabled", id);
  if (server == nullptr) return -1;
  return server->IsStunEnabled() ? 1 : 0;
}

int SipCallManager::IsStunResolved(int64_t id) {
  SCM_REQUIRE_INITIALIZED("IsStunResolved", -1);
  std::lock_guard lock(m_Mutex);
  auto server = FindStunServer("IsStunResolved", id);
  if (server == nullptr) return -1;
  return server->IsStunResolved() ? 1 : 0;
}

// Every server advances its discovery; then each finished port entry is handled by its
// action and removed, except keep-alive entries that resolved, which the server refreshes.
void SipCallManager::ProcessStunList() {
  if (m_Initialized.load() == 0) {
    SCM_LOG(kError, "ProcessStunList: Not initialized!");
    return;
  }
  const int64_t now = SteadyNowNs();
  std::vector<int> finished;
  for (const auto& entryOfMap : m_StunServers) {
    StunServer* server = entryOfMap.second.get();
    if (server == nullptr || server->PollStun(now) != 0) continue;
    finished.clear();
    server->ForEachStunPort([&](StunPort& entry) {
      const int result = server->PollStunPort(entry, now);
      // -1 is a socket error before the entry completed: such an entry goes like a failed
      // one, so that it does not stay with the server for ever.
      if (result != 0 && result != -1 && result != -2) return;
      const bool failed = result != 0;
      if (entry.handled || entry.action == KeepAlive || entry.action == Unknown) {
        if (failed) finished.push_back(entry.socket);
        return;
      }
      // Calls join the manager with the call parts of the engine; until then the call of
      // every waiting entry is gone, so the entry goes with its prepared event unposted.
      if (entry.action == IncomingCall) {
        SCM_LOG(kError, "ProcessStunList: STUNPORT_INCOMING: No prepared message/no CallHandle and no "
                        "notification sent");
      }
      finished.push_back(entry.socket);
    });
    for (int socket : finished) server->RemoveStunPort(socket);
  }
}

}  // namespace qtx
