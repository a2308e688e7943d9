// The STUN servers of the SIP call manager by id: configuration, start and stop, the queries
// the C entries answer, the default server, and the SIP thread's STUN step that drives every
// server's discovery and its per-socket port entries. Owned by the SIP call manager, whose
// m_Mutex every caller holds: the entries on the host's threads, the step on the SIP thread.
// Results: 0, -1 unknown id; the queries answer the neutral value of each operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/net/stun_server.h"

namespace qtx {

class StunServerTable {
 public:
  using Map = std::unordered_map<int64_t, std::shared_ptr<StunServer>>;

  void Insert(int64_t id, std::shared_ptr<StunServer> server) { m_Servers[id] = std::move(server); }
  // The server of an id, or null; Find also logs "<operation>: Invalid stunId= <id>".
  std::shared_ptr<StunServer> Get(int64_t id) const;
  std::shared_ptr<StunServer> Find(const char* operation, int64_t id) const;
  struct DuePort;
  // Drops the server of an id (none for -1), after its port entries went to `act` as
  // released: their calls go on without it. The default reference stays: a removed
  // default lives on until SetDefault.
  void Erase(int64_t id, const std::function<void(DuePort&)>& act);
  // -1 clears the default; -1 for an unknown id.
  int SetDefault(int64_t id);
  const std::shared_ptr<StunServer>& Default() const { return m_Default; }
  void Clear() { m_Servers.clear(); }
  Map::const_iterator begin() const { return m_Servers.begin(); }
  Map::const_iterator end() const { return m_Servers.end(); }

  // A running server refuses a new address or port: -2.
  int SetAddress(int64_t id, const char* host);
  int SetPort(int64_t id, uint16_t port);
  int SetRefreshPeriod(int64_t id, int64_t periodMs);
  // Starting resets the server and resolves its address anew; a disabled server stays idle
  // and the start still counts as done.
  int Start(int64_t id);
  int Stop(int64_t id);
  // A copy of the server's address text (the server's own buffer goes with its next
  // change); nothing for an unknown id.
  std::optional<std::string> Address(int64_t id) const;
  int Port(int64_t id) const;
  // The IPv4 address as the socket address holds it (network byte order); 0 for an IPv6
  // mapping, -1 for an unknown id.
  int64_t ResolvedAddress(int64_t id) const;
  int ResolvedPort(int64_t id) const;
  int NetworkType(int64_t id) const;
  int IsEnabled(int64_t id) const;
  int IsResolved(int64_t id) const;

  // A finished port entry of a waiting call, taken off its server (its prepared event with it).
  struct DuePort {
    std::shared_ptr<StunServer> server;
    StunPortAction action = Unknown;
    int64_t call = -1;
    int socket = -1;
    bool failed = false;
    bool released = false;  // the server gave up (failed is set too): go on without STUN
    SocketAddress mapped;
    std::unique_ptr<IEvent> event;
  };
  // The SIP thread's step: every server advances its discovery; then each finished port
  // entry of a call is removed and handed to `act`, one after the other after the server's
  // walk, so that the call's work sees its other entries still waiting, those due later in
  // the same pass too; finished keep-alive entries stay unless they failed.
  void Process(const std::function<void(DuePort&)>& act);
  // The earliest time (steady-clock ns) at which Process has work, StunServer::kNothingDue
  // when none: the SIP thread sleeps until then.
  int64_t NextDueNs(int64_t nowNs) const;

 private:
  // Process's step for one server, after its own poll.
  static void ProcessPorts(const std::shared_ptr<StunServer>& server, int64_t now,
                           const std::function<void(DuePort&)>& act);

  Map m_Servers;
  std::shared_ptr<StunServer> m_Default;
};

}  // namespace qtx
