// What client and server transactions share: their key, branch and method, the timers they
// have running in the stack's timer queue, and the one log line of every state change
// ("transaction <branch> <method> client: Calling -> Proceeding (1xx)"). The stack that owns
// them is reached through TransactionContext. Stack thread only.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sip/base/Data.h"
#include "sip/base/Tuple.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/TransactionTimer.h"

namespace sip {

class ClientTransaction;
class Transaction;
class Transport;

// RFC 3261 §8.1.1.7: branches of RFC 3261 peers start with it.
constexpr const char* kBranchMagicCookie = "z9hG4bK";

// A response the stack makes itself to a request (Via, From, To, Call-ID and CSeq copied).
std::unique_ptr<SipMessage> makeStackResponse(const SipMessage& request, int code, const Data& reason);

// The stack as its transactions see it.
class TransactionContext {
 public:
  virtual ~TransactionContext() = default;
  virtual TransactionTimerQueue& timerQueue() = 0;
  virtual uint64_t t1() const = 0;
  virtual uint64_t t2() const = 0;
  virtual uint64_t t4() const = 0;
  // Hands a request or response to the transaction user.
  virtual void deliver(std::unique_ptr<SipMessage> message) = 0;
  // The transaction reached Terminated: it leaves the tables at the end of this pass.
  virtual void finished(Transaction& transaction) = 0;
  // A server transaction whose work is done now only absorbs retransmissions until its timer
  // ends it (entering, with the bytes it holds), or stops doing so (leaving).
  virtual void absorbing(size_t bytes, bool entering) = 0;
  // A finished non-INVITE transaction over datagrams that only absorbs retransmissions until
  // timer (J or K) ends it after delayMs: the stack keeps a compact record of it in its place,
  // with the response it sends again (server side, over transport to dest), and removes the
  // transaction at the end of the pass. The record logs the transaction's end.
  virtual void retire(Transaction& transaction, TransactionTimer timer, uint64_t delayMs, const Data& response,
                      Transport* transport, const Tuple& dest) = 0;
  // An INVITE answered with a failure over a connection ends at once (timer D is zero): the
  // stack keeps its key for as long as timer D runs over datagrams, so that a CANCEL the
  // transaction user sends after the answer is dropped as it is there.
  virtual void answeredOverConnection(ClientTransaction& invite) = 0;
  // Client side: send to the next located destination (or fail with a local response),
  // retry a 503 at the next destination as a new transaction, release the CANCEL held
  // for an INVITE's provisional response, and end another client transaction by key.
  virtual void tryNextTarget(ClientTransaction& transaction) = 0;
  virtual void failoverOn503(ClientTransaction& transaction) = 0;
  virtual void sendPendingCancel(ClientTransaction& invite) = 0;
  // An INVITE whose callee may be ringing lost its connection: a CANCEL with its Via goes to
  // its destination over a new one.
  virtual void cancelOverNewConnection(ClientTransaction& invite) = 0;
  virtual void terminateClient(const Data& key, const char* cause) = 0;
};

class Transaction {
 public:
  Transaction(TransactionContext& context, bool client, Data key, Data branch, MethodTypes method);
  virtual ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const Data& key() const { return key_; }
  const Data& branch() const { return branch_; }
  MethodTypes method() const { return method_; }
  bool isClient() const { return client_; }
  virtual const char* stateName() const = 0;
  virtual bool isTerminated() const = 0;

  // Called by the stack with a timer popped from the queue.
  void timerFired(TransactionTimer timer);

 protected:
  virtual void onTimer(TransactionTimer timer) = 0;
  void startTimer(TransactionTimer timer, uint64_t delayMs);
  void cancelTimers();
  bool hasTimer(TransactionTimer timer) const;
  // A 503 retried elsewhere goes on under a new branch.
  void rekey(Data key, Data branch) {
    key_ = std::move(key);
    branch_ = std::move(branch);
  }
  // The log line of a state change; cause names the timer or the message that caused it.
  void logTransition(const char* from, const char* to, const char* cause) const;

 public:
  // The same line for a transaction known only by its record.
  static void logTransition(std::string_view branch, MethodTypes method, bool client, const char* from, const char* to,
                            const char* cause);

 protected:
  TransactionContext& context_;
  Data key_;

 private:
  bool client_;
  Data branch_;
  MethodTypes method_;
  // Running timers, at most three (a retransmission, a time-out, a removal).
  std::vector<std::pair<TransactionTimer, TransactionTimerQueue::Handle>> timers_;
};

}  // namespace sip
