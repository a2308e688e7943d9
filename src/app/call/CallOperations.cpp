// The call's operations over its engine call control: hold and resume, mute, answer, ring,
// ignore, hang up, forward, the transfers and a peer's transfer request, tones and video.
#include <string>

#include "app/account/Account.h"
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/framework/TextConvert.h"
#include "app/media/Sound.h"

namespace {

constexpr int32_t kDtmfModeDisabled = 3;  // EACCOUNT_DTMF_MODE_MEDIA_DISABLED
constexpr int kCauseNormalUnspecified = 31;  // Q.850
constexpr char16_t kBeingTransferred[] =
    u"The call is being transferred: its transfer request has gone out, so the call cannot be taken back until "
    u"the transfer succeeds or fails";
constexpr char16_t kHoldAsked[] = u"The call's hold is asked already: it waits for the other party's answer";

// Splits at blanks, tabs, carriage returns and line feeds: the first word, the second, and
// the rest of the text after the second word's separator.
void SplitDisplayName(const std::u16string& text, std::u16string& first, std::u16string& middle,
                      std::u16string& last) {
  const std::u16string separators = u" \t\r\n";
  size_t start = text.find_first_not_of(separators);
  size_t end = text.find_first_of(separators, start);
  if (start == std::u16string::npos) return;
  first = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  if (end == std::u16string::npos) return;
  start = text.find_first_not_of(separators, end);
  if (start == std::u16string::npos) return;
  end = text.find_first_of(separators, start);
  middle = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  if (end == std::u16string::npos) return;
  start = text.find_first_not_of(separators, end);
  if (start != std::u16string::npos) last = text.substr(start);
}

}  // namespace

bool CCall::Hold(std::u16string* why) {
  // An ended call has nothing left to hold: "hold" must not read as done.
  if (!callControl || state == ECALL_STATE_DISCONNECTED) return false;
  // Asked again, the hold would fire "hold" a second time for a call that did not change.
  if (isTransferSource || isHold || holdAsked) {
    if (why != nullptr) *why = isTransferSource ? kBeingTransferred : isHold ? u"The call is already on hold" : kHoldAsked;
    return false;
  }
  if (callControl->Hold() != 0) {
    if (why != nullptr)
      *why = state == ECALL_STATE_RINGING && origin == EORIGIN_REMOTE
                 ? u"The call is not answered yet: it can be held once it is"
                 : u"The call cannot be held in its present state";
    return false;
  }
  // Held, and told so, once the other party takes the hold (OnHoldCompleted): until then the
  // call and its media are as they were. A call not yet answered sends its hold once it is.
  holdAsked = true;
  unholdAsked = false;
  return true;
}

void CCall::TakeHold() {
  isHold = true;
  if (ICallPhone* phone = Phone()) phone->OnCallHold(this);
  if (callSound) {
    callSound->Stop();
    callSound.Reset();
  }
  PauseRecordingForHold();
}

bool CCall::Unhold(std::u16string* why) {
  if (!callControl || state == ECALL_STATE_DISCONNECTED) return false;
  if (isTransferSource) {
    // The engine resumes the call only before the transfer's REFER has gone out: after that
    // the peer may be calling the target, and the transfer's outcome decides.
    if (!TakeBackFromTransfer()) {
      if (why != nullptr) *why = kBeingTransferred;
      return false;
    }
  } else if (holdAsked && !isHold) {
    // Taken back before the other party took the hold: the engine drops a hold not yet sent,
    // or resumes the call once the hold's answer is in. Never told held, the call is told
    // nothing now either.
    callControl->Unhold();
    holdAsked = false;
    unholdAsked = true;
    return true;
  } else if (!isHold) {
    // Nothing to resume: answered 0 it fired "unhold" for a call that never changed.
    if (why != nullptr)
      *why = isRemoteHold ? u"The call is held by the other party, which alone can resume it" : u"The call is not on hold";
    return false;
  } else {
    callControl->Unhold();
  }
  isHold = false;
  unholdAsked = true;  // reported now, as the hold
  holdAsked = false;
  if (ICallPhone* phone = Phone()) phone->OnCallUnhold(this);
  ResumeRecordingAfterHold();
  return true;
}

bool CCall::MuteInput() {
  if (!callControl || callControl->MuteLocal() != 0) return false;
  isMutedInput = true;
  if (ICallPhone* phone = Phone()) phone->OnCallMuted(this);
  return true;
}

bool CCall::UnmuteInput() {
  if (!callControl || callControl->UnmuteLocal() != 0) return false;
  isMutedInput = false;
  if (ICallPhone* phone = Phone()) phone->OnCallMuted(this);
  return true;
}

bool CCall::MuteOutput() {
  if (!callControl || callControl->MuteRemote() != 0) return false;
  isMutedOutput = true;
  return true;
}

bool CCall::UnmuteOutput() {
  if (!callControl || callControl->UnmuteRemote() != 0) return false;
  isMutedOutput = false;
  return true;
}

bool CCall::MuteConference() {
  isMutedConference = true;
  return true;
}

bool CCall::UnmuteConference() {
  isMutedConference = false;
  return true;
}

bool CCall::Hangup() {
  if (!callControl) return false;
  // An incoming call not yet answered is declined; every other call is ended.
  const bool unanswered = state == ECALL_STATE_RINGING && origin == EORIGIN_REMOTE;
  const int64_t result = unanswered ? callControl->Hangup() : callControl->Terminate();
  if (result != 0) return false;
  terminationOrigin = EORIGIN_LOCAL;
  error->Set(200, u"Local hangup", EERROR_LAYER_SIP, 0, 0);
  return true;
}

void CCall::EndAtStop() {
  if (state == ECALL_STATE_DISCONNECTED) return;
  // Its file closed whole while the engine call still writes it.
  EndRecording();
  // A call still ringing in was never the person's to decline: it is filed as missed, as
  // one the caller gave up on is, and counted with them.
  const bool missed = state == ECALL_STATE_RINGING && origin == EORIGIN_REMOTE;
  // The BYE (or CANCEL, or the refusal) goes out now, while the account is still registered.
  Hangup();
  terminationOrigin = missed ? EORIGIN_REMOTE : EORIGIN_LOCAL;
  Terminate(0);
}

bool CCall::Answer() {
  if (!callControl || callControl->Accept(incomingVideoRequest || outgoingVideoRequest) != 0) return false;
  answerAsked = true;
  return true;
}

bool CCall::Accept(const std::u16string& event) {
  if (state != ECALL_STATE_RINGING && state != ECALL_STATE_EARLY_MEDIA) return false;
  if (ICallPhone* phone = Phone()) {
    phone->FireCallEvent(this, event);
    if (phone->GetPlaySoundOnAutoAnswer()) phone->PlayAutoAnswerTone();
    if (phone->GetAutoAnswerWithVideo()) incomingVideoRequest = outgoingVideoRequest = true;
  }
  return Answer();
}

bool CCall::Ignore() {
  if (!callControl) return false;
  isIgnored = true;
  if (ICallPhone* phone = Phone()) phone->OnCallIgnored(this);
  return true;
}

bool CCall::Ringing() {
  if (!callControl || callControl->Ringing() != 0) return false;
  if (ICallPhone* phone = Phone()) phone->OnCallRinging(this);
  return true;
}

// The person takes the call back while its transfer waits for the hold it asked for: the
// engine resumes the call and sends no REFER, and "transfer_failed" says why the transfer
// ends. False when the engine cannot resume it: its REFER has gone out.
bool CCall::TakeBackFromTransfer() {
  if (!callControl || callControl->Unhold() != 0) return false;
  isTransferSource = false;
  attendedTransfer = false;
  transferExtension.clear();
  if (transferCall) {
    transferCall->SetTransferCall(nullptr, false);
    transferCall->transferExtension.clear();
    transferCall = TRefCountPtr<CCall>();
  }
  error->Set(kCauseNormalUnspecified, u"Transfer cancelled: the call was taken back", EERROR_LAYER_APPLICATION, 0, 0);
  if (ICallPhone* phone = Phone()) phone->OnCallTransferFailed(this);
  return true;
}

bool CCall::TransferBlind(const std::u16string& target) {
  ICallPhone* phone = Phone();
  const std::u16string destination = phone ? phone->PrepareCallNumber(target, account.Get()) : target;
  // A target of blanks alone names nobody: nothing is held for it.
  const auto blank = [](const std::u16string& text) { return text.find_first_not_of(u" \t\r\n") == std::u16string::npos; };
  if (blank(target) || blank(destination)) return false;
  if (!callControl || state == ECALL_STATE_DISCONNECTED ||
      callControl->UnattendedTransfer(U16ToUTF8(destination).c_str()) != 0)
    return false;
  isTransferSource = true;
  transferExtension = destination;
  isHold = true;
  if (phone) {
    phone->OnCallHold(this);
    phone->OnCallBlindTransferStarted(this, destination);
  }
  return true;
}

bool CCall::Forward(const std::u16string& target) {
  if (account && account->protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) {
    // The transfer to the stored target follows the answer.
    forwardTarget = target;
    return Answer();
  }
  return TransferBlind(target);
}

bool CCall::TransferAttended(CCall* other) {
  // Transferred to itself, the call would ask its peer to replace the dialog the REFER comes
  // on, and hold a reference to itself.
  if (!callControl || other == nullptr || other == this || !other->callControl ||
      callControl->AttendedTransfer(other->callControl.get()) != 0)
    return false;
  other->isTransferTarget = true;
  other->attendedTransfer = true;
  other->transferCall = TRefCountPtr<CCall>(this);
  isTransferSource = true;
  attendedTransfer = true;
  transferCall = TRefCountPtr<CCall>(other);
  if (ICallPhone* phone = Phone()) phone->OnCallAttendedTransferStarted(this, other);
  transferExtension = other->number;
  return true;
}

bool CCall::AcceptTransferRequest(const std::u16string& target, const std::u16string& displayName) {
  // The texts of an incoming call.
  const std::u16string anonymous = u"<anonymous>";
  const std::u16string newNumber = target.empty() ? displayName : target;
  const std::u16string shown = !displayName.empty() ? displayName : !target.empty() ? target : anonymous;

  ICallPhone* phone = Phone();
  CCallContactRef newContact = phone ? phone->CreateContact() : CCallContactRef();
  if (newContact && !displayName.empty()) {
    std::u16string first;
    std::u16string middle;
    std::u16string last;
    SplitDisplayName(displayName, first, middle, last);
    newContact->SetNameParts(first, middle, last);
  }
  // The contact's phone entry and the contact search join with the contact services.

  auto* created = new CCall(GetPhone(), account.Get(), newContact.Get(), this, newNumber, shown);
  created->AddRef();
  const TRefCountPtr<CCall> newCall = TRefCountPtr<CCall>::Adopt(created);
  XWrapperImp::ICallControl* control = nullptr;
  if (!callControl || callControl->TransferAcceptNew(created, &control) != 0 || control == nullptr) {
    if (control != nullptr) control->Release();
    created->Hangup();
    return false;
  }
  created->callControl.reset(control);
  isRecording = false;
  isRecordingPaused = false;
  recordingActive = false;
  if (phone) phone->CallCreateAll(created, -1);
  transferCall = newCall;
  transferExtension = newNumber;
  created->SetTransferCall(this, false);
  if (phone) phone->OnCallRemoteTransferResult(this, true, created);
  return true;
}

bool CCall::RejectTransferRequest() {
  if (!callControl || callControl->TransferReject(0) != 0) return false;
  if (ICallPhone* phone = Phone()) phone->OnCallRemoteTransferResult(this, false, nullptr);
  return true;
}

bool CCall::SendTone(int32_t tone) {
  if (!callControl) return false;
  if (account && static_cast<int32_t>(account->DTMFMode.GetValue()) == kDtmfModeDisabled) return true;
  return callControl->SendDtmf(tone) == 0;
}

bool CCall::EnableVideo(bool on) { return callControl && callControl->EnableVideo(on) == 0; }

void CCall::SetTransferCall(CCall* call, bool attended) {
  isTransferTarget = call != nullptr;
  attendedTransfer = attended;
  transferCall = TRefCountPtr<CCall>(call);
}
