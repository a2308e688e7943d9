// A server transaction of the stack (RFC 3261 §17.2, RFC 6026 Accepted state): where its
// responses go (the request's flow), the last response for retransmitted requests, and its
// timers. Requests that match it (retransmissions, the ACK of a failure) are absorbed here.
// Created, driven and removed by SipStack on its thread.
#pragma once

#include "sip/base/Tuple.h"
#include "sip/stack/Transaction.h"
#include "sip/stack/Transport.h"

namespace sip {

class ServerTransaction : public Transaction {
 public:
  enum Kind { Invite, NonInvite };
  enum State {
    Trying,      // non-INVITE received, nothing sent yet
    Proceeding,  // INVITE received (100 Trying sent), or a provisional response sent
    Completed,   // final response sent (INVITE: a failure, timers G and H run. Else timer J)
    Confirmed,   // INVITE: the ACK of the failure came; timer I absorbs its retransmissions
    Accepted,    // INVITE answered with a 2xx: INVITE retransmissions absorbed until timer L
    Terminated,  // done; leaves the stack's table at the end of the pass
  };
  static const char* stateName(State state);

  // The identity of a request's transaction (RFC 3261 §17.2.3; RFC 2543 peers without a
  // magic-cookie branch by Call-ID, From tag, CSeq and sent-by); ACK and CANCEL map to
  // INVITE for their own method's lookup by the caller.
  static Data keyOf(const SipMessage& message);

  ServerTransaction(TransactionContext& context, Data key, Data branch, MethodTypes method, Transport& transport,
                    const Tuple& destination);

  Kind kind() const { return kind_; }
  State state() const { return state_; }
  const char* stateName() const override { return stateName(state_); }
  bool isTerminated() const override { return state_ == Terminated; }
  bool hasResponse() const { return !lastResponse_.empty(); }
  // Done and only absorbing retransmissions until its timer ends it: a non-INVITE that sent
  // its final response, an INVITE answered with a 2xx, or one whose failure was acknowledged.
  bool isAbsorbing() const { return IsAbsorbing(kind_, state_); }
  // What it holds while absorbing: its last response and the record around it.
  size_t absorbingBytes() const { return lastResponse_.size() + kAbsorbingOverhead; }
  bool sendsOver(const Transport& transport) const { return transport_ == &transport; }

  // A retransmitted request: the last response again, if any.
  void onRetransmission();
  // An ACK for this INVITE transaction; true when the transaction absorbed it (the ACK of
  // its failure response), false for the dialog's (a 2xx's).
  bool onAck();
  // Sends a response of the transaction user (or the stack's 100 Trying).
  void sendResponse(int code, const Data& bytes);
  // A response could not be sent (RFC 3261 §17.2.4): the transaction ends.
  void onTransportFailure(TransportFailure reason);
  void terminate(const char* cause);

 protected:
  void onTimer(TransactionTimer timer) override;

 private:
  // What the record holds beside its last response, as measured on the heap: this object with
  // its destination, its key twice (its own and the table's) and its branch, the table's node,
  // its timers and their entry in the queue. Counted low, the bound on what finished
  // transactions hold let them take more than twice the memory it was set to.
  static constexpr size_t kAbsorbingOverhead = 1280;
  static bool IsAbsorbing(Kind kind, State state) {
    return state == Accepted || state == Confirmed || (kind == NonInvite && state == Completed);
  }
  void setState(State to, const char* cause);
  void sendBytes(const Data& bytes);

  Kind kind_;
  State state_;
  Transport* transport_;  // owned by the stack
  Tuple dest_;            // where responses go (the request's flow)
  Data lastResponse_;
  uint64_t interval_ = 0;  // current timer G interval
};

}  // namespace sip
