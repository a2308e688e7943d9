// Finished non-INVITE transactions over datagrams that only absorb retransmissions until their
// timer ends them (RFC 3261 timer J on the server side, 64*T1; timer K on the client side, T4):
// one compact record each (key, branch, method, and on the server side the last response and
// where it goes), written one after another into blocks of their own. Their timers all run the
// same length, so they end in the order they came and a block is freed whole once its last
// record ends. Kept apart this way, a burst of them (the NOTIFYs and SUBSCRIBEs of hundreds of
// watched contacts) leaves no holes among the records that stay for hours, which would keep
// the pages under those records resident after the burst. SipStack's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "sip/base/Data.h"
#include "sip/base/Tuple.h"
#include "sip/message/MethodTypes.h"

namespace sip {

class Transport;

class AbsorbedTransactions {
 public:
  struct Record {
    uint64_t dueMs = 0;
    Transport* transport = nullptr;  // server side: where the response goes again; owned by the stack
    Tuple dest;
    MethodTypes method = UNKNOWN;
    bool live = true;  // false once ended early (its response could not be sent again)
    uint32_t keyLength = 0;
    uint32_t branchLength = 0;
    uint32_t responseLength = 0;

    std::string_view key() const { return {text(), keyLength}; }
    std::string_view branch() const { return {text() + keyLength, branchLength}; }
    std::string_view response() const { return {text() + keyLength + branchLength, responseLength}; }
    // What a record takes in its block.
    size_t footprint() const;

   private:
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
  };

  AbsorbedTransactions() = default;
  ~AbsorbedTransactions();
  AbsorbedTransactions(const AbsorbedTransactions&) = delete;
  AbsorbedTransactions& operator=(const AbsorbedTransactions&) = delete;

  // A copy of what the transaction needs while it absorbs, due at dueMs (after every record
  // added before it: the timers of one side run the same length).
  void add(uint64_t dueMs, const Data& key, const Data& branch, MethodTypes method, const Data& response,
           Transport* transport, const Tuple& dest);
  // The live record with that key, or null.
  Record* find(std::string_view key);
  // Ends a record before its time; its room goes with its block.
  void remove(Record& record);
  // Every record due at nowMs ends, in order, each handed to ended first.
  template <typename Ended>
  void expire(uint64_t nowMs, Ended&& ended) {
    while (Record* front = this->front()) {
      if (front->dueMs > nowMs) return;
      if (front->live) ended(*front);
      pop();
    }
  }
  // The due time of the earliest record; UINT64_MAX when none.
  uint64_t nextDueMs();
  // Live records and what they take.
  size_t size() const { return index_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    size_t size = 0;
    size_t used = 0;  // where the next record goes
    size_t read = 0;  // the oldest record not yet gone
  };
  static constexpr size_t kBlockSize = 32 * 1024;

  // The oldest record still in a block (live or not), or null.
  Record* front();
  void pop();
  void forget(Record& record);

  std::deque<Block> blocks_;
  std::unordered_map<std::string_view, Record*> index_;  // keys point into the records
  size_t bytes_ = 0;
};

}  // namespace sip
