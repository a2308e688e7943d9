// The answers of the source-address probe (NetworkHelper::determineSourceAddress) by
// destination address, so that a call to a destination the engine has reached before opens no
// socket to learn its local address. The answers hold only while a network-change detector
// watches: it forgets them on every change of addresses, links or routes, and with none
// watching nothing is kept. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/net/socket_address.h"

namespace qtx {

class SourceAddressCache {
 public:
  static SourceAddressCache& GetInstance();

  // Taken before a probe and handed to Store with its answer: an answer probed across a
  // change of the network is never kept as current.
  uint64_t Generation() const;
  // The source address stored for the destination's address (its port does not count).
  bool Find(const SocketAddress& destination, SocketAddress& source) const;
  void Store(const SocketAddress& destination, const SocketAddress& source, uint64_t generation);
  // The network changed (or the probe's settings did): every answer goes.
  void Forget();
  // A network-change detector starts or stops watching; answers are kept only while one does.
  void WatcherStarted();
  void WatcherStopped();
  size_t Size() const;

 private:
  // More destinations than a phone talks to; past it the answers start over.
  static constexpr size_t kMaxEntries = 1024;
  // Family, address and (IPv6) scope of a destination.
  static std::string KeyOf(const SocketAddress& destination);

  mutable std::mutex mutex_;  // guards everything below
  uint64_t generation_ = 0;
  int watchers_ = 0;
  std::map<std::string, SocketAddress> sources_;
};

}  // namespace qtx
