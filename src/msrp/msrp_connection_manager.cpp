// The MSRP stack's connection manager: files connections by key, accepts on the transports,
// drives every connection once per select pass, re-files accepted ones under the session
// their first message names and drops the failed ones. Under the stack's mutex.
#include "msrp/msrp_connection_manager.h"

#include <algorithm>

#include <chrono>

#include "msrp/msrp_log.h"

namespace msrp {

namespace {

uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void ConnectionManager::AddTransport(const std::shared_ptr<CTcpTransport>& transport) {
  if (transport) transports_.push_back(transport);
}

std::shared_ptr<CTcpConnection> ConnectionManager::Find(const sip::Data& key) const {
  const auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : it->second;
}

std::shared_ptr<CTcpConnection> ConnectionManager::CreateOutgoingConnection(const sip::Data& target,
                                                                            const sip::Data& host, int port,
                                                                            const sip::Data& transportName,
                                                                            const sip::Data& key) {
  MSRP_DEBUG_LOG("CreateOutgoingConnection to target " << target << " at " << host << ":" << port << "/" << key
                                                       << ";" << transportName);
  const bool v4Host = host.find('.') != sip::Data::npos;
  std::shared_ptr<CTcpConnection> connection;
  for (const auto& transport : transports_) {
    if (transport->GetName() != transportName) continue;
    if (transport->IsV6() == v4Host) continue;
    connection = transport->CreateOutgoingConnection(target, host, port);
    if (connection) break;
  }
  if (!connection) return nullptr;
  connection->SetMessageQueue(messageQueue_);
  connections_[key] = connection;
  return connection;
}

void ConnectionManager::Remove(const sip::Data& key) { connections_.erase(key); }

void ConnectionManager::BuildFdSet(sip::FdSet& fdset) {
  for (const auto& transport : transports_) transport->BuildFdSet(fdset);
  for (const auto& [key, connection] : connections_) connection->BuildFdSet(fdset);
}

std::vector<sip::Data> ConnectionManager::Process(sip::FdSet& fdset) {
  const uint64_t now = SteadyMs();
  for (const auto& transport : transports_) {
    std::shared_ptr<CTcpConnection> accepted = transport->ProcessListen(fdset);
    if (accepted) FileAccepted(accepted, now);
  }

  std::vector<sip::Data> failed;
  // The walk goes over the entries of this moment: a re-filed connection is driven once, and
  // one replaced by a re-filing earlier in the pass is not driven any more.
  const std::vector<std::pair<sip::Data, std::shared_ptr<CTcpConnection>>> walk(connections_.begin(),
                                                                                  connections_.end());
  for (const auto& [key, connection] : walk) {
    const auto it = connections_.find(key);
    if (it == connections_.end() || it->second != connection) continue;
    if (!connection->Process(fdset)) {
      MSRP_DEBUG_LOG("Connection to " << connection->GetPeerAddress() << ":" << connection->GetPeerPort()
                                      << " failed");
      failed.push_back(key);
      // Nothing later in this pass may act on a descriptor that is about to close.
      connection->RemoveFromFdSet(fdset);
      connections_.erase(it);
      continue;
    }
    if (connection->GetKeyState() == CTcpConnection::KeyStateLearned) {
      const sip::Data newKey = connection->GetConnectionKey();
      if (newKey.empty()) {
        // A To-Path without a session id names no session: filed under "" the connection
        // would be replaced by the next such one. It waits for a message that names one.
        connection->SetKeyState(CTcpConnection::KeyStateWaiting);
        continue;
      }
      MSRP_DEBUG_LOG("Connection to " << connection->GetPeerAddress() << ":" << connection->GetPeerPort()
                                      << " key changed from " << key << " to " << newKey);
      connection->SetKeyState(CTcpConnection::KeyStateKeyed);
      connections_.erase(it);
      connections_[newKey] = connection;  // replaces whatever was filed under the session
    }
  }
  DropUnnamed(now);
  if (!failed.empty()) MSRP_DEBUG_LOG(failed.size() << " failed");
  return failed;
}

bool ConnectionManager::Named(const sip::Data& key, const CTcpConnection& connection) const {
  if (connection.GetKeyState() != CTcpConnection::KeyStateKeyed) return false;
  return !isSession_ || isSession_(key);
}

void ConnectionManager::Drop(const CTcpConnection& connection) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second.get() == &connection) {
      connections_.erase(it);
      return;
    }
  }
}

void ConnectionManager::FileAccepted(const std::shared_ptr<CTcpConnection>& accepted, uint64_t now) {
  const sip::Data key = accepted->GetPeerAddress() + ":" + sip::Data(accepted->GetPeerPort());
  MSRP_DEBUG_LOG("New Connection from " << key);
  std::erase_if(accepted_, [](const Accepted& a) { return a.connection.expired(); });
  if (accepted_.size() >= maxAccepted_) {
    // Room is made by the oldest that names no live session; a session's own stays.
    bool evicted = false;
    for (auto it = accepted_.begin(); it != accepted_.end() && !evicted; ++it) {
      const auto connection = it->connection.lock();
      if (!connection) continue;
      for (const auto& [filedKey, filed] : connections_) {
        if (filed != connection) continue;
        if (!Named(filedKey, *connection)) {
          MSRP_DEBUG_LOG(accepted_.size() << " accepted connections: closing the oldest without a session, "
                                          << filedKey);
          connections_.erase(filedKey);
          evicted = true;
        }
        break;
      }
      if (evicted) accepted_.erase(it);
    }
    if (!evicted) {
      MSRP_DEBUG_LOG(accepted_.size() << " accepted connections, all in sessions: refusing " << key);
      return;
    }
  }
  accepted->SetKeyState(CTcpConnection::KeyStateWaiting);
  accepted->SetMessageQueue(messageQueue_);
  connections_[key] = accepted;
  accepted_.push_back(Accepted{accepted, now});
}

uint64_t ConnectionManager::NextDueMs(uint64_t now) const {
  uint64_t due = UINT64_MAX;
  for (const auto& transport : transports_) {
    const uint64_t until = transport->AcceptPausedUntilMs(now);
    if (until != 0) due = std::min(due, until);
  }
  if (unnamedMs_ == 0) return due;
  // Oldest first; those past the bound were looked at in the last pass (named ones stay).
  for (const Accepted& a : accepted_) {
    if (a.sinceMs + unnamedMs_ > now) return std::min(due, a.sinceMs + unnamedMs_);
  }
  return due;
}

void ConnectionManager::DropUnnamed(uint64_t now) {
  if (unnamedMs_ == 0) return;
  for (auto it = accepted_.begin(); it != accepted_.end() && now >= it->sinceMs + unnamedMs_;) {
    const auto connection = it->connection.lock();
    bool named = false;
    if (connection) {
      for (const auto& [key, filed] : connections_) {
        if (filed == connection) {
          named = Named(key, *connection);
          break;
        }
      }
      if (!named) {
        MSRP_DEBUG_LOG("Connection from " << connection->GetPeerAddress() << ":" << connection->GetPeerPort()
                                          << " named no session within " << unnamedMs_ << " ms: closing");
        Drop(*connection);
      }
    }
    // A named one stays listed: it still counts against the cap.
    if (named) ++it;
    else it = accepted_.erase(it);
  }
}

}  // namespace msrp
