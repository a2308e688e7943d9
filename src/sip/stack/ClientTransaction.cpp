// Client transaction state machines (RFC 3261 §17.1.1 INVITE with RFC 6026, §17.1.2
// non-INVITE): responses, timers A, B, D, E, F, K, M, and transport failures. Timers that
// RFC 3261 sets to zero over streams (D, K) end the transaction at once there. Stack thread.
#include "sip/stack/ClientTransaction.h"

#include <algorithm>

#include "sip/base/Log.h"
#include "sip/stack/ServerLocator.h"

namespace sip {

const char* ClientTransaction::stateName(State state) {
  switch (state) {
    case Locating: return "Locating";
    case Calling: return "Calling";
    case Trying: return "Trying";
    case Proceeding: return "Proceeding";
    case Completed: return "Completed";
    case Accepted: return "Accepted";
    case Terminated: return "Terminated";
  }
  return "?";
}

ClientTransaction::ClientTransaction(TransactionContext& context, Kind kind, Data key, Data branch,
                                     std::unique_ptr<SipMessage> request)
    : Transaction(context, true, std::move(key), std::move(branch), request->method()),
      kind_(kind),
      request_(std::move(request)) {}

void ClientTransaction::setState(State to, const char* cause) {
  if (to == state_) return;
  // A stateless ACK is no transaction: its send is logged, not its states.
  if (kind_ != Stateless) logTransition(stateName(state_), stateName(to), cause);
  state_ = to;
}

void ClientTransaction::transmit(Transport& via, const Tuple& destination) {
  transport = &via;
  dest = destination;
  encoded_ = request_->getEncoded();
  SIP_DEBUG_LOG(Subsystem::TRANSACTION, "sending " << request_->brief() << " to " << dest);
  transport->send(dest, encoded_, kind_ == Stateless ? Data::Empty : key_);
  if (kind_ == Stateless) {
    terminate("sent");
    return;
  }
  cancelTimers();
  setState(kind_ == Invite ? Calling : Trying, "sent");
  interval_ = context_.t1();
  // RFC 3261 §17.1.1.2, §17.1.2.2: retransmissions over datagrams only.
  if (!transport->isReliable()) startTimer(kind_ == Invite ? TransactionTimer::A : TransactionTimer::E, interval_);
  startTimer(kind_ == Invite ? TransactionTimer::B : TransactionTimer::F, timeoutMs);
}

void ClientTransaction::deliverLocalResponse(int code, const Data& reason) {
  if (kind_ == Stateless || !request_) return;
  SIP_INFO_LOG(Subsystem::TRANSACTION, "local " << code << " " << reason << " for " << request_->brief());
  if (!answersNobody) context_.deliver(makeStackResponse(*request_, code, reason));
}

void ClientTransaction::terminate(const char* cause) {
  if (state_ == Terminated) return;
  cancelTimers();
  setState(Terminated, cause);
  locator.reset();
  endHeldCancel("INVITE ended");
  context_.finished(*this);
}

void ClientTransaction::endHeldCancel(const char* cause) {
  // A CANCEL still waiting for this INVITE's provisional response has nothing to cancel.
  if (cancelKey.empty()) return;
  const Data cancel = cancelKey;
  cancelKey.clear();
  context_.terminateClient(cancel, cause);
}

void ClientTransaction::releaseRequestBytes() {
  request_.reset();
  // Moved out, not cleared: a cleared string keeps its buffer for as long as the transaction
  // waits out its timer.
  { const Data released(std::move(encoded_)); }
  targets.clear();
  targets.shrink_to_fit();
}

void ClientTransaction::relocate(Data newKey, Data newBranch) {
  cancelTimers();
  rekey(std::move(newKey), std::move(newBranch));
  provisional = false;
  lastFailure = TransportFailure::None;
  setState(Locating, "503");
}

void ClientTransaction::onTransportFailure(TransportFailure reason) {
  SIP_INFO_LOG(Subsystem::TRANSACTION, "transport failure " << toString(reason) << " for " << request_->brief()
                                                            << " to " << dest);
  lastFailure = reason;
  cancelTimers();
  if (state_ == Proceeding) {
    // A provisional response came: sending the request elsewhere would fork it. The callee
    // may be ringing, and no answer of its can reach us now.
    if (kind_ == Invite && reason == TransportFailure::ConnectionClosed) context_.cancelOverNewConnection(*this);
    deliverLocalResponse(503, "Service Unavailable");
    terminate("transport failure");
    return;
  }
  setState(Locating, "transport failure");
  context_.tryNextTarget(*this);
}

void ClientTransaction::sendAckFor(const SipMessage& failure) {
  // RFC 3261 §17.1.1.3: the ACK of a failure is part of the transaction.
  const SipMessage& req = *request_;
  SipMessage ack;
  ack.makeRequest(ACK, req.header(h_RequestLine).uri());
  ack.header(h_Vias).push_back(req.header(h_Vias).front());
  ack.header(h_From) = req.header(h_From);
  ack.header(h_To) = failure.header(h_To);
  ack.header(h_CallId) = req.header(h_CallId);
  ack.header(h_CSeq).sequence() = req.header(h_CSeq).sequence();
  ack.header(h_CSeq).method() = ACK;
  if (req.exists(h_Routes)) ack.header(h_Routes) = req.header(h_Routes);
  ack.header(h_MaxForwards).value() = 70;
  ackEncoded_ = ack.getEncoded();
  transport->send(dest, ackEncoded_, Data::Empty);
}

void ClientTransaction::onResponse(std::unique_ptr<SipMessage> response) {
  const int code = response->getResponseCode();
  const bool moreTargets = next < targets.size();
  if (kind_ == NonInvite) {
    if (!isWaiting()) return;  // retransmissions of the final response are absorbed
    if (code < 200) {
      setState(Proceeding, "1xx");
      if (!answersNobody) context_.deliver(std::move(response));
      return;
    }
    if (code == 503 && moreTargets) {
      context_.failoverOn503(*this);
      return;
    }
    cancelTimers();
    setState(Completed, "final response");
    releaseRequestBytes();
    if (!answersNobody) context_.deliver(std::move(response));
    if (transport->isReliable()) {
      terminate("timer K");
    } else {
      context_.retire(*this, TransactionTimer::K, context_.t4(), Data::Empty, nullptr, Tuple());
    }
    return;
  }
  if (state_ == Accepted) {
    if (code >= 200 && code < 300) context_.deliver(std::move(response));  // RFC 6026: 2xx retransmissions go up
    return;
  }
  if (state_ == Completed) {
    if (code >= 300) transport->send(dest, ackEncoded_, Data::Empty);
    return;
  }
  if (!isWaiting()) return;
  if (code < 200) {
    if (!provisional) cancelTimers();  // timers A and B end in Proceeding
    provisional = true;
    setState(Proceeding, "1xx");
    context_.deliver(std::move(response));
    if (!cancelKey.empty()) context_.sendPendingCancel(*this);
    return;
  }
  if (code < 300) {
    cancelTimers();
    setState(Accepted, "2xx");
    releaseRequestBytes();
    startTimer(TransactionTimer::M, 64 * context_.t1());
    endHeldCancel("INVITE answered");
    context_.deliver(std::move(response));
    return;
  }
  sendAckFor(*response);
  if (code == 503 && moreTargets) {
    context_.failoverOn503(*this);
    return;
  }
  cancelTimers();
  setState(Completed, "failure response");
  releaseRequestBytes();
  endHeldCancel("INVITE answered");
  context_.deliver(std::move(response));
  if (transport->isReliable()) {
    context_.answeredOverConnection(*this);
    terminate("timer D");
  } else {
    startTimer(TransactionTimer::D, 64 * context_.t1());
  }
}

void ClientTransaction::onTimer(TransactionTimer timer) {
  switch (timer) {
    case TransactionTimer::A:
      if (state_ != Calling) return;
      transport->send(dest, encoded_, key_);
      interval_ *= 2;
      startTimer(TransactionTimer::A, interval_);
      return;
    case TransactionTimer::E:
      if (state_ != Trying && state_ != Proceeding) return;
      transport->send(dest, encoded_, key_);
      interval_ = state_ == Trying ? std::min(2 * interval_, context_.t2()) : context_.t2();
      startTimer(TransactionTimer::E, interval_);
      return;
    case TransactionTimer::B:
    case TransactionTimer::F:
      if (!isWaiting()) return;
      // A server that took the connection but never finished the TLS handshake (a port that
      // holds a connection waiting for SIP): the time-out names the handshake, not the server.
      deliverLocalResponse(408, transport != nullptr && transport->tlsHandshakePending(dest)
                                    ? "Request Timeout (TLS handshake not completed)"
                                    : "Request Timeout");
      terminate(timer == TransactionTimer::B ? "timer B" : "timer F");
      // Unanswered over a stream: the connection may be one a middlebox lost, which the next
      // request would take again (RFC 5626 §4.4.1's keep-alive finds such flows too). Ended
      // first, so that the close fails only the others waiting on it.
      if (transport != nullptr && transport->isReliable()) transport->closeIfSilent(dest, timeoutMs);
      return;
    case TransactionTimer::D:
      terminate("timer D");
      return;
    case TransactionTimer::K:
      terminate("timer K");
      return;
    case TransactionTimer::M:
      terminate("timer M");
      return;
    default:
      return;
  }
}

}  // namespace sip
