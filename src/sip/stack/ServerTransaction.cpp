// Server transaction state machines (RFC 3261 §17.2.1 INVITE with RFC 6026, §17.2.2
// non-INVITE): responses of the transaction user, absorbed retransmissions and ACKs, and
// timers G, H, I, J, L. Timers that RFC 3261 sets to zero over streams (I, J) end the
// transaction at once there. Stack thread.
#include "sip/stack/ServerTransaction.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "sip/base/Log.h"

namespace sip {

const char* ServerTransaction::stateName(State state) {
  switch (state) {
    case Trying: return "Trying";
    case Proceeding: return "Proceeding";
    case Completed: return "Completed";
    case Confirmed: return "Confirmed";
    case Accepted: return "Accepted";
    case Terminated: return "Terminated";
  }
  return "?";
}

namespace {
void appendNumber(Data& out, unsigned long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, static_cast<Data::size_type>(end - digits));
}
}  // namespace

// Every request and response passes here; built by appending (no stream) as it runs per message.
Data ServerTransaction::keyOf(const SipMessage& message) {
  const Via& via = message.header(h_Vias).front();
  const MethodTypes method = message.method() == ACK ? INVITE : message.method();
  const Data& branch = via.param(p_branch);
  const Data& host = via.sentHost();
  const Data& methodName = getMethodName(method);
  Data key;
  if (branch.prefix(kBranchMagicCookie)) {
    key.reserve(branch.size() + host.size() + methodName.size() + 16);
    key += branch;
  } else {
    // RFC 2543 peers: the identifying fields of the request instead of the branch.
    const Data& callId = message.header(h_CallId).value();
    const Data& fromTag = message.header(h_From).param(p_tag);
    key.reserve(callId.size() + fromTag.size() + host.size() + methodName.size() + 32);
    key += callId;
    key += '|';
    key += fromTag;
    key += '|';
    appendNumber(key, message.header(h_CSeq).sequence());
  }
  key += '|';
  key += host;
  key += ':';
  const int port = via.sentPort();
  if (port < 0) key += '-';
  appendNumber(key, port < 0 ? 0UL - static_cast<unsigned long>(port) : static_cast<unsigned long>(port));
  key += '|';
  key += methodName;
  return key;
}

ServerTransaction::ServerTransaction(TransactionContext& context, Data key, Data branch, MethodTypes method,
                                     Transport& transport, const Tuple& destination)
    : Transaction(context, false, std::move(key), std::move(branch), method),
      kind_(method == INVITE ? Invite : NonInvite),
      state_(method == INVITE ? Proceeding : Trying),
      transport_(&transport),
      dest_(destination) {}

void ServerTransaction::setState(State to, const char* cause) {
  if (to == state_) return;
  logTransition(stateName(state_), stateName(to), cause);
  const bool was = isAbsorbing();
  if (was && !IsAbsorbing(kind_, to)) context_.absorbing(absorbingBytes(), false);
  state_ = to;
  if (!was && isAbsorbing()) context_.absorbing(absorbingBytes(), true);
}

void ServerTransaction::sendBytes(const Data& bytes) {
  // Tagged with the key, so that a failed send comes back to this transaction.
  if (transport_) transport_->send(dest_, bytes, key_);
}

void ServerTransaction::onTransportFailure(TransportFailure reason) {
  SIP_INFO_LOG(Subsystem::TRANSACTION, "transport failure " << toString(reason) << " for the response of " << key_
                                                            << " to " << dest_);
  terminate("transport failure");
}

void ServerTransaction::terminate(const char* cause) {
  if (state_ == Terminated) return;
  cancelTimers();
  setState(Terminated, cause);
  lastResponse_.clear();
  context_.finished(*this);
}

void ServerTransaction::onRetransmission() {
  if (!lastResponse_.empty()) sendBytes(lastResponse_);
}

bool ServerTransaction::onAck() {
  if (state_ == Confirmed) return true;
  if (state_ != Completed) return false;
  cancelTimers();
  setState(Confirmed, "ACK");
  if (transport_->isReliable()) {
    terminate("timer I");
  } else {
    startTimer(TransactionTimer::I, context_.t4());
  }
  return true;
}

void ServerTransaction::sendResponse(int code, const Data& bytes) {
  const bool reliable = transport_ && transport_->isReliable();
  if (kind_ == NonInvite) {
    if (state_ != Trying && state_ != Proceeding) return;
    lastResponse_ = bytes;
    sendBytes(bytes);
    if (state_ == Terminated) return;  // the send failed at once
    if (code < 200) {
      setState(Proceeding, "1xx");
      return;
    }
    setState(Completed, "final response");
    if (reliable) {
      terminate("timer J");
    } else {
      context_.retire(*this, TransactionTimer::J, 64 * context_.t1(), lastResponse_, transport_, dest_);
    }
    return;
  }
  if (state_ == Accepted) {
    if (code >= 200 && code < 300) sendBytes(bytes);  // the TU's 2xx retransmissions
    return;
  }
  if (state_ != Proceeding) return;
  lastResponse_ = bytes;
  sendBytes(bytes);
  if (code < 200) return;
  if (code < 300) {
    // RFC 6026 §8.7: the TU resends its 2xx until the ACK; the transaction only absorbs the
    // INVITE's retransmissions for timer L, and keeping the 2xx (its SDP too) for those 32 s
    // would be a third of what a finished call holds under load.
    lastResponse_.clear();
    setState(Accepted, "2xx");
    startTimer(TransactionTimer::L, 64 * context_.t1());
    return;
  }
  setState(Completed, "failure response");
  interval_ = context_.t1();
  if (!reliable) startTimer(TransactionTimer::G, interval_);
  startTimer(TransactionTimer::H, 64 * context_.t1());
}

void ServerTransaction::onTimer(TransactionTimer timer) {
  switch (timer) {
    case TransactionTimer::G:
      if (state_ != Completed) return;
      sendBytes(lastResponse_);
      interval_ = std::min(2 * interval_, context_.t2());
      startTimer(TransactionTimer::G, interval_);
      return;
    case TransactionTimer::H:
      SIP_INFO_LOG(Subsystem::TRANSACTION, "no ACK for the final response of " << key_);
      terminate("timer H");
      return;
    case TransactionTimer::I:
      terminate("timer I");
      return;
    case TransactionTimer::J:
      terminate("timer J");
      return;
    case TransactionTimer::L:
      terminate("timer L");
      return;
    default:
      return;
  }
}

}  // namespace sip
