// The MSRP stack's connections and transports: every live connection filed under a key (a
// session's id for outgoing ones; the peer's "address:port" for accepted ones until their
// first message names the session), and the transports in the order added. Accepted
// connections are bounded: a cap on how many are kept, and a time within which each must
// name a live session. A member of the stack, used only under the stack's recursive mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "msrp/msrp_collector.h"
#include "msrp/msrp_connection.h"
#include "msrp/msrp_transport.h"
#include "sip/base/Data.h"
#include "sip/base/FdSet.h"

namespace msrp {

class ConnectionManager {
 public:
  ConnectionManager() = default;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // The stack's inbound list (not owned): every connection filed here delivers into it.
  void SetMessageQueue(MsrpMessageList* queue) { messageQueue_ = queue; }
  void AddTransport(const std::shared_ptr<CTcpTransport>& transport);

  // The connection filed under key, or empty.
  std::shared_ptr<CTcpConnection> Find(const sip::Data& key) const;
  // A connection to host:port over the first fitting transport named transportName, filed
  // under key (replacing any connection there); empty, and nothing filed, when none fits
  // or the connect fails at once.
  std::shared_ptr<CTcpConnection> CreateOutgoingConnection(const sip::Data& target, const sip::Data& host, int port,
                                                           const sip::Data& transportName, const sip::Data& key);
  // Drops the entry under key; the connection closes when its last holder lets go.
  void Remove(const sip::Data& key);

  // Whether a key is a live session's id; without it every keyed connection counts as named.
  void SetSessionCheck(std::function<bool(const sip::Data&)> isSession) { isSession_ = std::move(isSession); }
  // At most maxAccepted accepted connections (one more closes the oldest that names no live
  // session, or is refused when all do); one that names none for unnamedMs is closed.
  static constexpr size_t kDefaultMaxAccepted = 256;
  static constexpr uint64_t kDefaultUnnamedMs = 32000;
  void SetAcceptBounds(size_t maxAccepted, uint64_t unnamedMs) {
    maxAccepted_ = maxAccepted;
    unnamedMs_ = unnamedMs;
  }

  void BuildFdSet(sip::FdSet& fdset);
  // Accepts, drives every connection, re-files the ones whose session became known and
  // drops the failed ones; returns the keys of those that failed in this pass.
  std::vector<sip::Data> Process(sip::FdSet& fdset);

  // Steady-clock ms at which Process next has timed work (a rested listener listening
  // again, an accepted connection reaching its naming bound); UINT64_MAX for none. Sockets
  // wake the select by themselves.
  uint64_t NextDueMs(uint64_t nowMs) const;

  size_t ConnectionCount() const { return connections_.size(); }
  const std::vector<std::shared_ptr<CTcpTransport>>& Transports() const { return transports_; }

 private:
  // Declared before the transports so that the transports go first when the stack is
  // destroyed, then the connections.
  std::map<sip::Data, std::shared_ptr<CTcpConnection>> connections_;  // byte-wise key order
  std::vector<std::shared_ptr<CTcpTransport>> transports_;             // in the order added
  MsrpMessageList* messageQueue_ = nullptr;                            // not owned

  struct Accepted {
    std::weak_ptr<CTcpConnection> connection;
    uint64_t sinceMs = 0;  // accepted then (steady clock)
  };
  bool Named(const sip::Data& key, const CTcpConnection& connection) const;
  // Files a new accepted connection unless the cap refuses it.
  void FileAccepted(const std::shared_ptr<CTcpConnection>& accepted, uint64_t nowMs);
  // Drops the connection wherever it is filed.
  void Drop(const CTcpConnection& connection);
  // Closes the accepted connections that named no live session in time.
  void DropUnnamed(uint64_t nowMs);
  std::deque<Accepted> accepted_;  // oldest first
  std::function<bool(const sip::Data&)> isSession_;
  size_t maxAccepted_ = kDefaultMaxAccepted;
  uint64_t unnamedMs_ = kDefaultUnnamedMs;
};

}  // namespace msrp
