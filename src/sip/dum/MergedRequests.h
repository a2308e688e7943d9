// The requests outside a dialog the dialog usage manager has taken, kept for the time their
// transactions live, so that one arriving again by another path (a forking proxy's second
// branch) is told apart from a new request: RFC 3261 §8.2.2.2 answers it 482 (Loop
// Detected). SIP thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "sip/base/Data.h"

namespace sip {

class SipMessage;

class MergedRequests {
 public:
  // How long a request is kept: 64*T1, the life of a non-INVITE server transaction over UDP
  // (timer J). Kept as long over a connection, where the transaction ends at its answer: a
  // second branch reaches a phone over TCP as late as over UDP.
  static constexpr uint64_t kKeepMs = 64 * 500;
  // A flood of new requests must not grow the set without end: beyond this the oldest go.
  static constexpr size_t kMaxKept = 8192;

  // True when request (with no To tag) has the From tag, Call-ID, CSeq and Request-URI of one
  // taken before but another top Via (branch or sent-by): the same request by another path.
  // Otherwise it is taken, and false. Retransmissions on the same branch are the
  // transaction layer's; one reaching here is not taken for merged.
  bool merged(const SipMessage& request, uint64_t nowMs);
  size_t size() const { return kept_.size(); }

 private:
  struct Taken {
    Data via;  // branch and sent-by of the top Via
    uint64_t dueMs;
  };
  void expire(uint64_t nowMs);

  std::unordered_map<Data, Taken> kept_;         // by "Call-ID From-tag CSeq method Request-URI"
  std::deque<std::pair<uint64_t, Data>> order_;  // (due, key), oldest first
};

}  // namespace sip
