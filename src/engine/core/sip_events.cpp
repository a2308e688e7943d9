// Invoke and Print of the SIP layer's application events (sip_events.h). Invoke runs on the
// host's polling thread; Print on the posting thread (the queue's log line).
#include "engine/core/sip_events.h"

#include "engine/core/result_codes.h"

namespace qtx {
namespace {

using FnH = void(qtx_id);
using FnHI = void(qtx_id, int32_t);
using FnHR = void(qtx_id, int64_t);
using FnHII = void(qtx_id, int32_t, int32_t);
using FnHT = void(qtx_id, const char*);
using FnHTTT = void(qtx_id, const char*, const char*, const char*);
using FnHHT = void(qtx_id, qtx_id, const char*);
using FnHHTTT = void(qtx_id, qtx_id, const char*, const char*, const char*);

int64_t Mapped(int32_t result) { return ToApiResult(result); }

}  // namespace

void CCallCreate::Invoke(const qtx_slot* table) {
  CallSlot<FnHHT>(table, kSlotCallCreate, user_, call_, remoteName_.c_str());
}

void CCallCreate::Print(std::ostream& out) const {
  out << "onCallCreate(" << AsHandle(user_) << ", " << AsHandle(call_) << ", " << remoteName_ << ")";
}

void CCallCreated::Invoke(const qtx_slot* table) {
  if (knownAccount_) {
    CallSlot<void(qtx_id, qtx_id, const char*, const char*, const char*, const char*, int32_t)>(
        table, kSlotCallCreated, user_, call_, remoteName_.c_str(), remoteUser_.c_str(),
        remoteHost_.c_str(), calledUser_.c_str(), answerAfter_);
  } else {
    CallSlot<void(qtx_id, const char*, const char*, const char*, const char*)>(
        table, kSlotUnknownCall, call_, remoteName_.c_str(), remoteUser_.c_str(),
        remoteHost_.c_str(), calledUser_.c_str());
  }
}

void CCallCreated::Print(std::ostream& out) const {
  if (knownAccount_) {
    out << "onCallCreated(" << AsHandle(user_) << ", " << AsHandle(call_);
  } else {
    out << "onUnknownCall(" << AsHandle(call_);
  }
  out << ", " << remoteName_ << ", " << remoteUser_ << ", " << remoteHost_ << ", " << calledUser_
      << ", " << answerAfter_ << ")";
}

void CCallRinging::Invoke(const qtx_slot* table) { CallSlot<FnH>(table, kSlotCallRinging, call_); }
void CCallRinging::Print(std::ostream& out) const { out << "onCallRinging(" << AsHandle(call_) << ")"; }

void CCallHold::Invoke(const qtx_slot* table) { CallSlot<FnH>(table, kSlotCallHold, call_); }
void CCallHold::Print(std::ostream& out) const { out << "onCallHold(" << AsHandle(call_) << ")"; }

void CCallUnhold::Invoke(const qtx_slot* table) { CallSlot<FnH>(table, kSlotCallUnhold, call_); }
void CCallUnhold::Print(std::ostream& out) const { out << "onCallUnhold(" << AsHandle(call_) << ")"; }

void CCallTransferSucceeded::Invoke(const qtx_slot* table) {
  CallSlot<FnH>(table, kSlotCallTransferSucceeded, call_);
}

void CVideoOffered::Invoke(const qtx_slot* table) { CallSlot<FnH>(table, kSlotVideoOffered, call_); }

void CUserSipOutboundMissing::Invoke(const qtx_slot* table) {
  CallSlot<FnH>(table, kSlotUserSipOutboundMissing, user_);
}

void CCallHangup::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, kSlotCallHangup, call_, errorCode_);
}
void CCallHangup::Print(std::ostream& out) const {
  out << "onCallHangup(" << AsHandle(call_) << ", " << errorCode_ << ")";
}

void CCallRejected::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, kSlotCallRejected, call_, errorCode_);
}

void CCallFailure::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, kSlotCallFailure, call_, errorCode_);
}
void CCallFailure::Print(std::ostream& out) const {
  out << "onCallFailure(" << AsHandle(call_) << ", " << errorCode_ << ")";
}

void CCallTransferFailure::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, kSlotCallTransferFailure, call_, errorCode_);
}

void CCallDtmfReceived::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, kSlotCallDtmfReceived, call_, dtmfCode_);
}

void CVideoNegotiationFailure::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, kSlotVideoNegotiationFailure, call_, errorCode_);
}
void CVideoNegotiationFailure::Print(std::ostream& out) const {
  out << "onVideoNegotiationFailure(" << AsHandle(call_) << ", " << errorCode_ << ")";
}

void CCallAutoAnswer::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, kSlotCallAutoAnswer, call_, delay_);
}
void CCallAutoAnswer::Print(std::ostream& out) const {
  out << "onCallAutoAnswer(" << AsHandle(call_) << ", " << delay_ << ")";
}

void CCallDTMFResult::Invoke(const qtx_slot* table) {
  CallSlot<FnHR>(table, kSlotCallDtmfResult, call_, Mapped(result_));
}

void CCallHoldCompleted::Invoke(const qtx_slot* table) {
  CallSlot<FnHR>(table, kSlotCallHoldCompleted, call_, Mapped(result_));
}

void CCallUnholdCompleted::Invoke(const qtx_slot* table) {
  CallSlot<FnHR>(table, kSlotCallUnholdCompleted, call_, Mapped(result_));
}

void CCallRedirected::Invoke(const qtx_slot* table) {
  CallSlot<FnHTTT>(table, kSlotCallRedirected, call_, displayName_.c_str(), user_.c_str(), uri_.c_str());
}

void CCallReplace::Invoke(const qtx_slot* table) {
  CallSlot<void(int64_t, qtx_id, qtx_id, const char*, const char*, const char*)>(
      table, kSlotCallReplace, Mapped(value_), replaced_, replacing_, remoteName_.c_str(),
      remoteUser_.c_str(), remoteHost_.c_str());
}
void CCallReplace::Print(std::ostream& out) const {
  out << "onCallReplace(" << value_ << ", " << AsHandle(replaced_) << ", " << AsHandle(replacing_)
      << ", " << remoteName_ << ", " << remoteUser_ << ", " << remoteHost_ << ")";
}

void CCallCodecInfo::Invoke(const qtx_slot* table) {
  CallSlot<FnHI>(table, changed_ ? kSlotCallCodecChanged : kSlotCallCodecNegotiated, call_, codec_);
}
void CCallCodecInfo::Print(std::ostream& out) const {
  out << (changed_ ? "onCallCodecChanged(" : "onCallCodecNegotiated(") << AsHandle(call_) << ", "
      << codec_ << ")";
}

void CCallTransferStarted::Invoke(const qtx_slot* table) {
  CallSlot<FnHTTT>(table, kSlotCallTransferStarted, call_, displayName_.c_str(), user_.c_str(),
                   address_.c_str());
}

void CCallReceiveText::Invoke(const qtx_slot* table) {
  CallSlot<FnHT>(table, kSlotCallReceiveText, call_, text_.c_str());
}

void CCiscoServerFwd::Invoke(const qtx_slot* table) {
  CallSlot<void(qtx_id, int32_t, const char*, int32_t)>(table, kSlotCiscoServerFwd, user_, lineNumber_,
                                                       forwardAddress_.c_str(), toVoicemail_);
}

void CRegistrationStarting::Invoke(const qtx_slot* table) {
  CallSlot<FnHII>(table, kSlotRegistrationStarting, user_, registering_, reason_);
}

void CUserRegistrationFailure::Invoke(const qtx_slot* table) {
  CallSlot<FnHII>(table, kSlotUserRegistrationFailure, user_, registering_, errorCode_);
}

void CRegistrationRetrying::Invoke(const qtx_slot* table) {
  CallSlot<FnHII>(table, kSlotRegistrationRetrying, user_, registering_, retryDelay_);
}

void CSubscriptionRequest::Invoke(const qtx_slot* table) {
  CallSlot<FnHHTTT>(table, kSlotSubscriptionRequest, user_, subscriber_, subscriberUser_.c_str(),
                    displayName_.c_str(), hostOrAddress_.c_str());
}

void CSubscriptionTerminated::Invoke(const qtx_slot* table) {
  CallSlot<FnHHT>(table, kSlotSubscriptionTerminated, user_, subscriber_, reason_.c_str());
}

void CGeneralFailure::Invoke(const qtx_slot* table) {
  CallSlot<void(int32_t, const char*, int32_t)>(table, kSlotGeneralFailure, value_, text_.c_str(), errorCode_);
}

}  // namespace qtx
