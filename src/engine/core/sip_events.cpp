// Invoke and Print of the SIP layer's application events (sip_events.h). Invoke runs on the
// host's polling thread; Print on the posting thread (the queue's log line).
#include "engine/core/sip_events.h"

#include "engine/core/result_codes.h"

namespace qtx {
namespace {

// Delivers SIP events to the host by calling the slot of its function table that belongs to the
// event, and writes their log lines. RaiseSlot is used where the class fixes the slot;
// RaiseSlotLike is used where the slot is chosen at run time, its template argument naming a slot
// with the same parameters. Strings are passed as pointers into the event's own members, so they
// last no longer than the event. Results of asynchronous operations go through Mapped, which keeps
// -7 to 1 and turns a 5, for instance, into -2.
int64_t Mapped(int32_t result) { return ToApiResult(result); }

}  // namespace

void CCallCreate::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallCreate>(table, user_, call_, remoteName_.c_str());
}

void CCallCreate::Print(std::ostream& out) const {
  out << "onCallCreate(" << AsHandle(user_) << ", " << AsHandle(call_) << ", " << remoteName_ << ")";
}

void CCallCreated::Invoke(const qtx_slot* table) {
  // The two slots differ in shape: the one for an unknown account gets neither the user nor
  // answerAfter_, as there is no account to name.
  if (knownAccount_) {
    RaiseSlot<kSlotCallCreated>(table, user_, call_, remoteName_.c_str(), remoteUser_.c_str(),
        remoteHost_.c_str(), calledUser_.c_str(), answerAfter_);
  } else {
    RaiseSlot<kSlotUnknownCall>(table, call_, remoteName_.c_str(), remoteUser_.c_str(),
        remoteHost_.c_str(), calledUser_.c_str());
  }
}

void CCallCreated::Print(std::ostream& out) const {
  if (knownAccount_) {
    out << "onCallCreated(" << AsHandle(user_) << ", " << AsHandle(call_);
  } else {
    out << "onUnknownCall(" << AsHandle(call_);
  }
  // This tail serves both forms, so the log line shows answerAfter_ for an unknown call too,
  // although that slot does not receive it.
  out << ", " << remoteName_ << ", " << remoteUser_ << ", " << remoteHost_ << ", " << calledUser_
      << ", " << answerAfter_ << ")";
}

// The template argument stays kSlotCallRinging for every subclass while slot_ picks the real
// target, so a new subclass must name a slot that takes a single handle.
void CHandleEvent::Invoke(const qtx_slot* table) { RaiseSlotLike<kSlotCallRinging>(table, slot_, handle_); }
void CHandleEvent::Print(std::ostream& out) const {
  // Streaming a null char pointer is undefined, so the nameless subclasses have to leave before
  // the name is written.
  if (name_ == nullptr) {
    IEvent::Print(out);  // the default form, by the event's class name
    return;
  }
  out << name_ << "(" << AsHandle(handle_) << ")";
}

void CCallIntEvent::Invoke(const qtx_slot* table) {
  // Only the host's value is mapped; Print writes the raw number_. A result of 5 is therefore
  // logged as 5 where the event has a name, but arrives as -2.
  if (pass_ == Pass::kAsApiResult) {
    RaiseSlotLike<kSlotCallDtmfResult>(table, slot_, call_, Mapped(number_));
  } else {
    RaiseSlotLike<kSlotCallHangup>(table, slot_, call_, number_);
  }
}
void CCallIntEvent::Print(std::ostream& out) const {
  if (name_ == nullptr) {
    IEvent::Print(out);  // the default form, by the event's class name
    return;
  }
  out << name_ << "(" << AsHandle(call_) << ", " << number_ << ")";
}

// Both ints go out unmapped. CCallSecurityLevel with stream 1 and level 2, for example, tells the
// host that the video stream is ZRTP verified.
void CCallIntPairEvent::Invoke(const qtx_slot* table) {
  RaiseSlotLike<kSlotCallAccepted>(table, slot_, call_, first_, second_);
}
void CCallIntPairEvent::Print(std::ostream& out) const {
  if (name_ == nullptr) {
    IEvent::Print(out);  // the default form, by the event's class name
    return;
  }
  out << name_ << "(" << AsHandle(call_) << ", " << first_ << ", " << second_ << ")";
}

void CCallPeerInfo::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallPeerInfo>(table, call_, remoteName_.c_str(), remoteUser_.c_str(), remoteHost_.c_str());
}
void CCallPeerInfo::Print(std::ostream& out) const {
  out << "onCallPeerInfo(" << AsHandle(call_) << ", " << remoteName_ << ", " << remoteUser_ << ", "
      << remoteHost_ << ")";
}

// Argument order is the slot's, not that of Values: sasB256 goes before the SAS text it describes.
void CCallZrtpSuccess::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallZrtpSuccess>(table, call_, v_.peerZid.c_str(), v_.knownPeer, v_.cacheMismatch,
      v_.peerKnowsUs, v_.sasB256, v_.sas.c_str(), v_.hash, v_.cipher, v_.authTag, v_.keyAgreement);
}

void CCallRedirected::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallRedirected>(table, call_, displayName_.c_str(), user_.c_str(), uri_.c_str());
}

void CCallReplace::Invoke(const qtx_slot* table) {
  // value_ is the result the constructor gave to IEvent. The host gets it mapped, while Print
  // shows it raw.
  RaiseSlot<kSlotCallReplace>(table, Mapped(value_), replaced_, replacing_, remoteName_.c_str(),
      remoteUser_.c_str(), remoteHost_.c_str());
}
void CCallReplace::Print(std::ostream& out) const {
  out << "onCallReplace(" << value_ << ", " << AsHandle(replaced_) << ", " << AsHandle(replacing_)
      << ", " << remoteName_ << ", " << remoteUser_ << ", " << remoteHost_ << ")";
}

void CCallCodecInfo::Invoke(const qtx_slot* table) {
  // Both slots take a call and a codec, so one template argument serves either. Print makes the
  // same choice by changed_, and the two must stay in step.
  RaiseSlotLike<kSlotCallCodecNegotiated>(table, changed_ ? kSlotCallCodecChanged : kSlotCallCodecNegotiated, call_, codec_);
}
void CCallCodecInfo::Print(std::ostream& out) const {
  out << (changed_ ? "onCallCodecChanged(" : "onCallCodecNegotiated(") << AsHandle(call_) << ", "
      << codec_ << ")";
}

void CCallTransferStarted::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallTransferStarted>(table, call_, displayName_.c_str(), user_.c_str(),
                   address_.c_str());
}

void CCallReceiveText::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallReceiveText>(table, call_, text_.c_str());
}

void CCallRecvURL::Invoke(const qtx_slot* table) { RaiseSlot<kSlotCallRecvUrl>(table, call_, url_.c_str()); }

// An empty forwardAddress_, meaning forwarding is off, reaches the host as an empty string, not as
// a null pointer.
void CCiscoServerFwd::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCiscoServerFwd>(table, user_, lineNumber_,
                                                       forwardAddress_.c_str(), toVoicemail_);
}

void CUserRegistrationSuccess::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotUserRegistrationSuccess>(table, user_, uri_.c_str(),
                                                        value1_, value2_);
}
void CUserRegistrationSuccess::Print(std::ostream& out) const {
  out << "onUserRegistered(" << AsHandle(user_) << ", " << uri_ << ", " << value1_ << ", " << value2_ << ")";
}

void CRegistrationStarting::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotRegistrationStarting>(table, user_, registering_, reason_);
}

void CUserRegistrationFailure::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotUserRegistrationFailure>(table, user_, registering_, errorCode_);
}

void CRegistrationRetrying::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotRegistrationRetrying>(table, user_, registering_, retryDelay_);
}

// A subscriber_ of kNoId is passed on unchanged; the host tells a mere watcher report from a real
// request by it.
void CSubscriptionRequest::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotSubscriptionRequest>(table, user_, subscriber_, subscriberUser_.c_str(),
                    displayName_.c_str(), hostOrAddress_.c_str());
}

void CSubscriptionTerminated::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotSubscriptionTerminated>(table, user_, subscriber_, reason_.c_str());
}

void CGeneralFailure::Invoke(const qtx_slot* table) {
  // value_ is held by IEvent and is 0 unless the poster gave another; it goes first here although
  // it is the constructor's last parameter.
  RaiseSlot<kSlotGeneralFailure>(table, value_, text_.c_str(), errorCode_);
}

void CProbeEvent::Invoke(const qtx_slot* table) {
  // two_ selects the parameter list, so it must agree with slot_: CProbeError passes state and
  // error code, while the other probe events drop second_, which they set to 0.
  if (two_) {
    RaiseSlotLike<kSlotProbeError>(table, slot_, probe_, first_, second_);
  } else {
    RaiseSlotLike<kSlotProbeState>(table, slot_, probe_, first_);
  }
}

void CProbeEvent::Print(std::ostream& out) const {
  // There is no null test on name_ here, so a new probe event must supply a name, as the present
  // four do.
  out << name_ << "(" << AsHandle(probe_) << ", " << first_;
  if (two_) out << ", " << second_;
  out << ")";
}

}  // namespace qtx
