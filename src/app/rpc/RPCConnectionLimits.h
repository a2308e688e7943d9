// CRPCConnectionLimits: how many connections the JSON-RPC server holds at once, in all and
// before authentication. Every client of this server may share one address (a page and the
// owner's own program both come from 127.0.0.1), so nothing is capped per address: a
// stranger's connections could then keep the owner's out. At a cap the oldest
// unauthenticated connection is shut to make room for the newcomer instead, so a flood of
// idle strangers only hurries each other out; an authenticated connection counts in all but
// in no unauthenticated cap. The listening thread admits each accepted connection; the
// provider takes the upgraded connection's count over, moves it to the authenticated once
// its client authenticates, and releases it before the connection goes. Any thread.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

class CWebSocketCommunication;

class CRPCConnectionLimits {
 public:
  static constexpr size_t kMaxConnections = 512;      // handshakes included
  static constexpr size_t kMaxUnauthenticated = 128;  // handshakes included

  static CRPCConnectionLimits& Get();

  // Counts the connection, in its handshake and unauthenticated; when a cap is reached the
  // oldest unauthenticated connection is shut first (its owner then ends it and releases its
  // count). False (nothing counted) only when every connection held is authenticated.
  bool Admit(CWebSocketCommunication* connection);
  // The handshake failed: the count goes (before the connection is deleted).
  void HandshakeFailed(CWebSocketCommunication* connection);
  // The handshake succeeded: the count stays, unauthenticated, until Adopt takes it over.
  void Upgraded(CWebSocketCommunication* connection);
  // The upgraded connection's count for its new owner; false when it was never admitted (a
  // connection made elsewhere, as in tests), and its owner then releases nothing.
  bool Adopt(CWebSocketCommunication* connection);
  // An upgraded connection that never got an owner is dropped (before it is deleted).
  void Discard(CWebSocketCommunication* connection);
  // Its client authenticated: it leaves the unauthenticated and can no longer be shut here.
  void Authenticated(CWebSocketCommunication* connection);
  // An adopted connection ends (called before the connection is deleted).
  void Release(CWebSocketCommunication* connection);

  struct Counts {
    size_t connections = 0;
    size_t unauthenticated = 0;  // not shut yet
    size_t handshakes = 0;
    size_t shut = 0;  // unauthenticated connections shut at a cap, since the start
  };
  Counts GetCounts();

 private:
  struct Entry {
    bool handshake = true;
    bool adopted = false;
    bool queued = true;  // in oldest_: unauthenticated, not shut
    std::list<CWebSocketCommunication*>::iterator place;
  };
  // Lock held: shuts the oldest unauthenticated connection; false when there is none.
  bool ShutOldest();
  // Lock held: takes the connection out of oldest_.
  void Unqueue(Entry& entry);
  // Lock held: forgets the connection.
  void Drop(CWebSocketCommunication* connection);

  std::mutex mutex_;
  std::unordered_map<CWebSocketCommunication*, Entry> entries_;
  std::list<CWebSocketCommunication*> oldest_;  // unauthenticated, not shut, oldest first
  Counts counts_;
};
