// CRPCConnectionLimits: how many connections the JSON-RPC server holds at once: in all, per
// peer address, before authentication, and in their opening handshake. The listening thread
// admits each accepted connection and leaves new ones in the accept backlog while the server
// is full; the provider takes the upgraded connection's count over, moves it to the
// authenticated once its client authenticates, and releases it at its end. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

class CWebSocketCommunication;

class CRPCConnectionLimits {
 public:
  static constexpr size_t kMaxConnections = 512;         // handshakes included
  static constexpr size_t kMaxPerAddress = 64;           // of one peer address
  static constexpr size_t kMaxUnauthenticated = 128;     // handshakes included
  static constexpr size_t kMaxHandshakes = 16;           // in all
  static constexpr size_t kMaxHandshakesPerAddress = 4;  // a silent peer keeps others' slots free

  static CRPCConnectionLimits& Get();

  // Waits up to limit for room for one more handshake; true when there is.
  bool WaitForRoom(std::chrono::milliseconds limit);
  // Counts a connection from address in its handshake; false (nothing counted) when its
  // address or the unauthenticated connections are at their limit.
  bool AdmitHandshake(const std::string& address);
  // The handshake failed: the count goes.
  void HandshakeFailed(const std::string& address);
  // The handshake succeeded: the count stays, unauthenticated, until Adopt takes it over.
  void Upgraded(CWebSocketCommunication* connection, const std::string& address);
  // The upgraded connection's count for its new owner; false when it was never admitted (a
  // connection made elsewhere, as in tests), and its owner then releases nothing.
  bool Adopt(CWebSocketCommunication* connection);
  // An upgraded connection that never got an owner is dropped.
  void Discard(CWebSocketCommunication* connection);
  void Authenticated();
  // An adopted connection ended.
  void Release(const std::string& address, bool authenticated);

  struct Counts {
    size_t connections = 0;
    size_t unauthenticated = 0;
    size_t handshakes = 0;
  };
  Counts GetCounts();

 private:
  struct PerAddress {
    size_t connections = 0;  // handshakes included
    size_t handshakes = 0;
  };
  // Lock held.
  void Drop(const std::string& address, bool handshake, bool authenticated);

  std::mutex mutex_;
  std::condition_variable released_;  // a handshake or a connection ended
  std::unordered_map<std::string, PerAddress> addresses_;
  std::unordered_map<CWebSocketCommunication*, std::string> unowned_;  // upgraded, not yet adopted
  Counts counts_;
};
