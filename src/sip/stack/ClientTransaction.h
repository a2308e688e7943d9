// A client transaction of the stack (RFC 3261 §17.1, RFC 6026 Accepted state): the request,
// where it goes (the located destinations and the one in use), its retransmission and
// time-out timers, and what it does with each response, timer and transport failure. An
// ACK for a 2xx is sent through a Stateless one that ends when it is sent. Created, driven
// and removed by SipStack on its thread.
#pragma once

#include <memory>
#include <vector>

#include "sip/base/Tuple.h"
#include "sip/stack/Transaction.h"
#include "sip/stack/Transport.h"

namespace sip {

class ServerLocator;

class ClientTransaction : public Transaction {
 public:
  enum Kind { Invite, NonInvite, Stateless };
  enum State {
    Locating,    // waiting for its destinations (RFC 3263), or a CANCEL for its INVITE's 1xx
    Calling,     // INVITE sent: timers A (datagrams only) and B run
    Trying,      // non-INVITE sent: timers E (datagrams only) and F run
    Proceeding,  // a provisional response came (INVITE: A and B stop; non-INVITE: E at T2)
    Completed,   // a final response came (INVITE: a failure, ACKed; timer D. Else timer K)
    Accepted,    // INVITE answered with a 2xx: its retransmissions go up until timer M
    Terminated,  // done; leaves the stack's table at the end of the pass
  };
  static const char* stateName(State state);

  ClientTransaction(TransactionContext& context, Kind kind, Data key, Data branch, std::unique_ptr<SipMessage> request);

  Kind kind() const { return kind_; }
  State state() const { return state_; }
  const char* stateName() const override { return stateName(state_); }
  bool isTerminated() const override { return state_ == Terminated; }
  // Calling, Trying or Proceeding: a response or failure on the wire still matters.
  bool isWaiting() const { return state_ == Calling || state_ == Trying || state_ == Proceeding; }

  SipMessage& request() { return *request_; }

  // Transmits the request to dest over transport and starts its timers (a Stateless one
  // terminates). The stack has written the top Via for that transport when it fills it.
  void transmit(Transport& transport, const Tuple& destination);
  void onResponse(std::unique_ptr<SipMessage> response);
  // A send of this transaction failed (or its connection closed) with reason.
  void onTransportFailure(TransportFailure reason);
  // A 503 with destinations left: back to Locating as a new transaction (key and branch).
  void relocate(Data newKey, Data newBranch);
  // A local response (408, 503, 513, 923, 924) to the transaction user; never for Stateless.
  void deliverLocalResponse(int code, const Data& reason);
  void terminate(const char* cause);

  // Where it goes: the located destinations, the next one to try, the one in use.
  std::vector<Tuple> targets;
  size_t next = 0;
  Tuple dest;
  Transport* transport = nullptr;  // owned by the stack
  uint64_t timeoutMs = 0;          // timer B or F
  TransportFailure lastFailure = TransportFailure::None;
  bool stackFillsVia = false;      // the stack writes the top Via's sent-by per transport
  bool answersNobody = false;      // the stack's own request: its outcome goes to no one
  bool provisional = false;        // a 1xx came (a held CANCEL may go)
  Data cancelKey;                  // INVITE: a CANCEL waiting for the first provisional response
  Data tlsDomain;                  // TLS identity the request is sent with (empty: the default's)
  bool tlsDomainMissing = false;   // logged once that no transport has tlsDomain
  std::shared_ptr<ServerLocator> locator;

 protected:
  void onTimer(TransactionTimer timer) override;

 private:
  void setState(State to, const char* cause);
  void sendAckFor(const SipMessage& failure);
  void endHeldCancel(const char* cause);
  // Completed or Accepted: the request's text is not needed for retransmissions any more.
  void releaseRequestBytes();

  Kind kind_;
  State state_ = Locating;
  std::unique_ptr<SipMessage> request_;
  Data encoded_;     // the request as sent (retransmissions)
  Data ackEncoded_;  // INVITE: the ACK of a failure (resent for its retransmissions)
  uint64_t interval_ = 0;  // current timer A or E interval
};

}  // namespace sip
