// Dialog and dialog-set identities taken from messages. Values; any thread.
#include "sip/dum/DialogId.h"

#include <ostream>
#include <tuple>

#include "sip/message/SipMessage.h"

namespace sip {

namespace {
const Data& tagOf(const NameAddr& na) { return na.param(p_tag); }
}  // namespace

DialogSetId DialogSetId::fromMessage(const SipMessage& msg, bool weSentRequest) {
  const Data& callId = msg.header(h_CallId).value();
  return DialogSetId(callId, weSentRequest ? tagOf(msg.header(h_From)) : tagOf(msg.header(h_To)));
}

bool DialogSetId::operator<(const DialogSetId& o) const {
  return std::tie(callId_, localTag_) < std::tie(o.callId_, o.localTag_);
}

Data DialogSetId::toString() const { return callId_ + "-" + localTag_; }

DialogId DialogId::fromMessage(const SipMessage& msg, bool weSentRequest) {
  DialogSetId set = DialogSetId::fromMessage(msg, weSentRequest);
  return DialogId(set, weSentRequest ? tagOf(msg.header(h_To)) : tagOf(msg.header(h_From)));
}

bool DialogId::operator<(const DialogId& o) const {
  if (set_ != o.set_) return set_ < o.set_;
  return remoteTag_ < o.remoteTag_;
}

Data DialogId::toString() const { return set_.toString() + "-" + remoteTag_; }

std::ostream& operator<<(std::ostream& os, const DialogSetId& id) { return os << id.toString(); }
std::ostream& operator<<(std::ostream& os, const DialogId& id) { return os << id.toString(); }

}  // namespace sip
