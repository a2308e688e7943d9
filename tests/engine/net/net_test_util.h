// Shared helpers of the network tests: a recording DNS handler, a callback table that
// records the network events, and waiting with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "engine/core/api_types.h"
#include "engine/core/appl_event_queue.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"

namespace nettest {

inline std::string AddressText(const qtx::SocketAddress& a) {
  std::string host = qtx::NetworkHelper::AddressToString(a).c_str();
  if (a.isV6()) host = "[" + host + "]";
  return host + ":" + std::to_string(qtx::NetworkHelper::GetPort(a));
}

class RecordingHandler : public qtx::dns::DnsHandler {
 public:
  struct Outcome {
    bool success;
    std::string query;
    std::vector<std::string> addresses;  // "host:port"
    std::vector<int> priorities;
  };

  void onDnsResult(qtx::dns::Result& r) override { Record(true, r); }
  void onDnsFailed(qtx::dns::Result& r) override { Record(false, r); }

  // Waits for `count` outcomes; false on time-out.
  bool Wait(size_t count = 1, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return outcomes_.size() >= count; });
  }
  std::vector<Outcome> Outcomes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
  }
  Outcome First() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_.empty() ? Outcome{false, "<none>", {}, {}} : outcomes_.front();
  }

 private:
  void Record(bool success, qtx::dns::Result& r) {
    Outcome o{success, r.GetQuery().c_str(), {}, {}};
    for (const auto& h : r.GetHostIdentifiers()) {
      o.addresses.push_back(AddressText(h.address));
      o.priorities.push_back(h.priority);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_.push_back(o);
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Outcome> outcomes_;
};

// Installs a callback table whose network slots record into global lists.
class EventRecorder {
 public:
  struct DnsEvent {
    bool success;
    uint64_t id;
    std::string query;
    std::string address;
  };
  struct StunEvent {
    int stunId;
    int type;
  };

  EventRecorder() {
    table_.assign(qtx::kCallbackTableSlots, reinterpret_cast<qtx_slot>(&Ignore));
    int32_t version = qtx::kCallbackTableVersion;
    std::memcpy(&table_[0], &version, sizeof(version));
    table_[qtx::kSlotStunNetworkDiscovered] = reinterpret_cast<qtx_slot>(&OnStun);
    table_[qtx::kSlotDnsResult] = reinterpret_cast<qtx_slot>(&OnDnsResult);
    table_[qtx::kSlotDnsFailed] = reinterpret_cast<qtx_slot>(&OnDnsFailed);
    Get() = this;
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
  }
  ~EventRecorder() {
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    Get() = nullptr;
  }

  void Poll() { qtx::ApplEventQueue::GetInstance().Poll(); }
  // Polls until the predicate holds or the bound passes.
  template <class Pred>
  bool PollUntil(Pred pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Poll();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Poll();
    return pred();
  }

  std::vector<DnsEvent> dns;
  std::vector<StunEvent> stun;

 private:
  static EventRecorder*& Get() {
    static EventRecorder* current = nullptr;
    return current;
  }
  static void Ignore() {}
  static void OnStun(int id, int type, void*) {
    if (Get()) Get()->stun.push_back({id, type});
  }
  static void OnDnsResult(uint64_t id, const char* query, const char* address) {
    if (Get()) Get()->dns.push_back({true, id, query, address});
  }
  static void OnDnsFailed(uint64_t id, const char* query) {
    if (Get()) Get()->dns.push_back({false, id, query, ""});
  }

  std::vector<qtx_slot> table_;
};

}  // namespace nettest
