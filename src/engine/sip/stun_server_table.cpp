// The STUN server table of the SIP call manager (stun_server_table.h).
#include "engine/sip/stun_server_table.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/sip/sip_log.h"

namespace qtx {
namespace {

int64_t SteadyNowNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<StunServer> StunServerTable::Get(int64_t id) const {
  const auto it = m_Servers.find(id);
  return it != m_Servers.end() ? it->second : nullptr;
}

std::shared_ptr<StunServer> StunServerTable::Find(const char* operation, int64_t id) const {
  std::shared_ptr<StunServer> server = Get(id);
  if (server == nullptr) SCM_LOG(kError, operation << ": Invalid stunId= " << id);
  return server;
}

int StunServerTable::SetDefault(int64_t id) {
  if (id == -1) {
    m_Default.reset();
    return 0;
  }
  std::shared_ptr<StunServer> server = Get(id);
  if (server == nullptr) return -1;
  m_Default = std::move(server);
  return 0;
}

int StunServerTable::SetAddress(int64_t id, const char* host) {
  if (host == nullptr) {
    SCM_LOG(kError, "SetStunServerAddress: Invalid stunId= " << id);
    return -1;
  }
  auto server = Find("SetStunServerAddress", id);
  if (server == nullptr) return -1;
  return server->SetServer(sip::Data(host));
}

int StunServerTable::SetPort(int64_t id, uint16_t port) {
  auto server = Find("SetStunServerPort", id);
  if (server == nullptr) return -1;
  return server->SetPort(port);
}

int StunServerTable::SetRefreshPeriod(int64_t id, int64_t periodMs) {
  auto server = Find("SetStunServerRefreshPeriod", id);
  if (server == nullptr) return -1;
  server->SetStunRefreshPeriod(periodMs);
  return 0;
}

int StunServerTable::Start(int64_t id) {
  auto server = Find("StartStunServer", id);
  return server != nullptr ? server->StartUsingStun() : -1;
}

int StunServerTable::Stop(int64_t id) {
  auto server = Find("StopStunServer", id);
  return server != nullptr ? server->StopUsingStun() : -1;
}

std::optional<std::string> StunServerTable::Address(int64_t id) const {
  auto server = Find("GetStunServerAddress", id);
  if (server == nullptr) return std::nullopt;
  return std::string(server->GetStunServerAddressText());
}

int StunServerTable::Port(int64_t id) const {
  auto server = Find("GetStunServerPort", id);
  return server != nullptr ? server->GetStunServerPort() : 0;
}

int64_t StunServerTable::ResolvedAddress(int64_t id) const {
  auto server = Find("GetStunResolvedAddress", id);
  if (server == nullptr) return -1;
  const sip::Tuple mapped = server->GetStunMappedAddress();
  const sockaddr& address = mapped.getSockaddr();
  if (address.sa_family != AF_INET) return 0;
  return static_cast<int64_t>(static_cast<uint32_t>(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
}

int StunServerTable::ResolvedPort(int64_t id) const {
  auto server = Find("GetStunResolvedPort", id);
  return server != nullptr ? server->GetStunMappedAddress().getPort() : 0;
}

int StunServerTable::NetworkType(int64_t id) const {
  auto server = Find("GetStunNetworkType", id);
  return server != nullptr ? server->GetStunNetworkType() : kNetworkTypeUnknown;
}

int StunServerTable::IsEnabled(int64_t id) const {
  auto server = Find("IsStunEnabled", id);
  if (server == nullptr) return -1;
  return server->IsStunEnabled() ? 1 : 0;
}

int StunServerTable::IsResolved(int64_t id) const {
  auto server = Find("IsStunResolved", id);
  if (server == nullptr) return -1;
  return server->IsStunResolved() ? 1 : 0;
}

int64_t StunServerTable::NextDueNs(int64_t nowNs) const {
  int64_t due = StunServer::kNothingDue;
  for (const auto& [id, server] : m_Servers) {
    if (server != nullptr) due = std::min(due, server->NextDueNs(nowNs));
  }
  return due;
}

void StunServerTable::Erase(int64_t id, const std::function<void(DuePort&)>& act) {
  const auto it = m_Servers.find(id);
  if (it == m_Servers.end()) return;
  const std::shared_ptr<StunServer> server = it->second;
  m_Servers.erase(it);
  if (server == nullptr) return;
  // Disabled, the server releases every entry at the next poll of its ports.
  server->Disable(true);
  ProcessPorts(server, SteadyNowNs(), act);
}

void StunServerTable::Process(const std::function<void(DuePort&)>& act) {
  const int64_t now = SteadyNowNs();
  for (const auto& entryOfMap : m_Servers) {
    const std::shared_ptr<StunServer>& server = entryOfMap.second;
    if (server == nullptr || server->PollStun(now) != 0) continue;
    ProcessPorts(server, now, act);
  }
}

void StunServerTable::ProcessPorts(const std::shared_ptr<StunServer>& server, int64_t now,
                                   const std::function<void(DuePort&)>& act) {
  std::vector<int> finished;
  std::vector<DuePort> due;
  server->ForEachStunPort([&](StunPort& entry) {
    const int result = server->PollStunPort(entry, now);
    // -1 is a socket error before the entry completed: such an entry goes like a failed
    // one, so that it does not stay with the server for ever, and its call fails with it.
    if (result != 0 && result != -1 && result != -2 && result != StunServer::kPortReleased) return;
    const bool failed = result != 0;
    if (entry.handled || entry.action == KeepAlive || entry.action == Unknown) {
      if (failed) finished.push_back(entry.socket);
      return;
    }
    DuePort port;
    port.server = server;
    port.action = entry.action;
    port.call = entry.call;
    port.socket = entry.socket;
    port.failed = failed;
    port.released = result == StunServer::kPortReleased;
    port.mapped = entry.publicAddress;
    port.event = std::move(entry.event);
    due.push_back(std::move(port));
  });
  for (int socket : finished) server->RemoveStunPort(socket);
  // Each due entry goes just before its call hears of it: the call's entries due after it in
  // this pass still wait at the server, so that the call goes on once, with its last entry.
  for (DuePort& port : due) {
    server->RemoveStunPort(port.socket);
    act(port);
  }
}

}  // namespace qtx
