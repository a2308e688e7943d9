// The transaction timers of RFC 3261 §17 (A to K) and RFC 6026 (L, M), and the queue that
// holds every running one keyed by its due time. A transaction cancels its timers when it
// changes state, so the queue holds only timers that can still fire: a pass of the stack
// pops what is due and never walks what merely exists. Stack thread only.
#pragma once

#include <cstdint>
#include <map>

namespace sip {

class Transaction;

enum class TransactionTimer : uint8_t {
  A,  // INVITE client: retransmit the request (datagrams), doubling from T1
  B,  // INVITE client: give up waiting for any response (64*T1, or the INVITE time-out)
  D,  // INVITE client: wait for retransmitted failure responses (32 s datagrams, 0 streams)
  E,  // non-INVITE client: retransmit the request (datagrams), doubling up to T2
  F,  // non-INVITE client: give up waiting for a final response (64*T1)
  G,  // INVITE server: retransmit the failure response (datagrams), doubling up to T2
  H,  // INVITE server: give up waiting for the ACK (64*T1)
  I,  // INVITE server: absorb ACK retransmissions (T4 datagrams, 0 streams)
  J,  // non-INVITE server: absorb request retransmissions (64*T1 datagrams, 0 streams)
  K,  // non-INVITE client: absorb response retransmissions (T4 datagrams, 0 streams)
  L,  // INVITE server: absorb INVITE retransmissions after a 2xx (64*T1)
  M,  // INVITE client: pass 2xx retransmissions up after the first (64*T1)
};

// "A" ... "M"
const char* timerName(TransactionTimer timer);

// When a timer started at nowMs for delayMs falls due: exactly then, except the timers that
// only absorb retransmissions (D, I, J, K, L, M), which end on a shared boundary up to an
// eighth of delayMs (at most 256 ms) later.
uint64_t timerDueMs(TransactionTimer timer, uint64_t nowMs, uint64_t delayMs);

class TransactionTimerQueue {
 public:
  struct Entry {
    Transaction* transaction;  // owned by the stack's transaction tables
    TransactionTimer timer;
  };
  using Handle = std::multimap<uint64_t, Entry>::iterator;

  Handle add(uint64_t dueMs, Transaction* transaction, TransactionTimer timer) {
    return due_.emplace(dueMs, Entry{transaction, timer});
  }
  void cancel(Handle handle) { due_.erase(handle); }
  // The earliest timer due at nowMs, removed from the queue; false when none is due.
  bool popDue(uint64_t nowMs, Entry& out) {
    if (due_.empty() || due_.begin()->first > nowMs) return false;
    out = due_.begin()->second;
    due_.erase(due_.begin());
    return true;
  }
  // Due time of the earliest timer; UINT64_MAX when none runs.
  uint64_t nextDueMs() const { return due_.empty() ? UINT64_MAX : due_.begin()->first; }
  size_t size() const { return due_.size(); }

 private:
  std::multimap<uint64_t, Entry> due_;
};

}  // namespace sip
