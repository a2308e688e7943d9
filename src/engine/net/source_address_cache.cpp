// Source addresses by destination; see source_address_cache.h. Any thread.
#include "engine/net/source_address_cache.h"

namespace qtx {

// Remembers which local address reached a destination, for as long as at least one watcher is
// registered. A caller reads the generation, probes, then stores with that number; a change in
// between raises the generation and the late answer is dropped. One mutex guards map, generation
// and watcher count.
SourceAddressCache& SourceAddressCache::GetInstance() {
  static SourceAddressCache instance;
  return instance;
}

// The raw bytes make the key: 5 for IPv4 (family and 4 address bytes), 21 for IPv6 (family, 16 and
// 4 of scope). The port is left out.
std::string SourceAddressCache::KeyOf(const SocketAddress& d) {
  std::string key(1, static_cast<char>(d.family()));
  if (d.isV4()) {
    key.append(reinterpret_cast<const char*>(&d.v4.sin_addr), sizeof(d.v4.sin_addr));
  } else if (d.isV6()) {
    key.append(reinterpret_cast<const char*>(&d.v6.sin6_addr), sizeof(d.v6.sin6_addr));
    key.append(reinterpret_cast<const char*>(&d.v6.sin6_scope_id), sizeof(d.v6.sin6_scope_id));
  }
  return key;
}

uint64_t SourceAddressCache::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

bool SourceAddressCache::Find(const SocketAddress& destination, SocketAddress& source) const {
  if (!destination.isV4() && !destination.isV6()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(KeyOf(destination));
  if (it == sources_.end()) return false;
  source = it->second;
  return true;
}

void SourceAddressCache::Store(const SocketAddress& destination, const SocketAddress& source, uint64_t generation) {
  if (!destination.isV4() && !destination.isV6()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (watchers_ == 0 || generation != generation_) return;
  if (sources_.size() >= kMaxEntries) sources_.clear();
  sources_[KeyOf(destination)] = source;
}

void SourceAddressCache::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  sources_.clear();
}

void SourceAddressCache::WatcherStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++watchers_;
  // What was learnt while nobody watched may be stale already.
  ++generation_;
  sources_.clear();
}

void SourceAddressCache::WatcherStopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (watchers_ > 0) --watchers_;
  // Raised even while other watchers remain, so a probe begun before this point cannot store its
  // answer.
  ++generation_;
  if (watchers_ == 0) sources_.clear();
}

size_t SourceAddressCache::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.size();
}

}  // namespace qtx
