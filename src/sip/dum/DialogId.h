// Identities of dialog sets (Call-ID and local tag: every dialog one request forks into)
// and dialogs (dialog set plus remote tag), RFC 3261 §12. Keys of the manager's tables and
// of the engine's lookups by dialog. Any thread (values).
#pragma once

#include <iosfwd>

#include "sip/base/Data.h"

namespace sip {

class SipMessage;

class DialogSetId {
 public:
  DialogSetId() = default;
  DialogSetId(const Data& callId, const Data& localTag) : callId_(callId), localTag_(localTag) {}
  // From a message seen from this side: a request we sent or a response to it has the local
  // tag in From; a request we received has it in To (empty before we answer).
  static DialogSetId fromMessage(const SipMessage& msg, bool weSentRequest);

  const Data& getCallId() const { return callId_; }
  const Data& getLocalTag() const { return localTag_; }
  bool operator==(const DialogSetId& o) const { return callId_ == o.callId_ && localTag_ == o.localTag_; }
  bool operator!=(const DialogSetId& o) const { return !(*this == o); }
  bool operator<(const DialogSetId& o) const;
  Data toString() const;

 private:
  Data callId_;
  Data localTag_;
};

class DialogId {
 public:
  DialogId() = default;
  DialogId(const DialogSetId& set, const Data& remoteTag) : set_(set), remoteTag_(remoteTag) {}
  DialogId(const Data& callId, const Data& localTag, const Data& remoteTag)
      : set_(callId, localTag), remoteTag_(remoteTag) {}
  static DialogId fromMessage(const SipMessage& msg, bool weSentRequest);

  const DialogSetId& getDialogSetId() const { return set_; }
  const Data& getCallId() const { return set_.getCallId(); }
  const Data& getLocalTag() const { return set_.getLocalTag(); }
  const Data& getRemoteTag() const { return remoteTag_; }
  bool operator==(const DialogId& o) const { return set_ == o.set_ && remoteTag_ == o.remoteTag_; }
  bool operator!=(const DialogId& o) const { return !(*this == o); }
  bool operator<(const DialogId& o) const;
  Data toString() const;

 private:
  DialogSetId set_;
  Data remoteTag_;
};

std::ostream& operator<<(std::ostream& os, const DialogSetId& id);
std::ostream& operator<<(std::ostream& os, const DialogId& id);

}  // namespace sip
