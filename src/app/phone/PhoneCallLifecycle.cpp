// The phone-wide part of every step of a call's life: the history rows, the "call" events to
// the API consumers, the active call, the call list, the ring sound and the on-the-phone
// presence, and the usage reports. Application thread.
#include <algorithm>

#include "app/call/Call.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/phone/Phone.h"

namespace {

const char kSource[] = "Phone.Call";

// Call event codes of the history.
constexpr uint32_t kProgress = 0x10001100;
constexpr uint32_t kTerminated = 0x10001200;
constexpr uint32_t kHold = 0x10001300;
constexpr uint32_t kUnhold = 0x10001400;
constexpr uint32_t kTransferStartedLocalSource = 0x10002500;
constexpr uint32_t kTransferStartedLocalTarget = 0x10002520;
constexpr uint32_t kTransferStartedRemoteSource = 0x10002540;
constexpr uint32_t kTransferStartedRemoteTarget = 0x10002580;
constexpr uint32_t kTransferFinishedLocal = 0x10002600;
constexpr uint32_t kTransferFinishedRemote = 0x10002680;

// How a call's party is named in the other call's transfer events.
std::u16string PartyOf(const CCall* call) { return call->name.empty() ? call->number : call->name; }
constexpr uint32_t kDuration = 0x10001500;
constexpr uint32_t kNarvioIdent = 0x10002250;
constexpr uint32_t kRecordingStarted = 0x10002300;
constexpr uint32_t kRecordingFinished = 0x10002400;
constexpr uint32_t kVideoStopped = 0x10003800;

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

}  // namespace

void CPhone::FireCallEvent(CCall* call, const std::u16string& name) {
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  if (call == nullptr) {
    manager.FireCallback(eAPICallbackCall, {CVariant::FromPointer(nullptr), CVariant(name), CVariant::FromPointer(nullptr)});
    return;
  }
  // A call rejected by presence stays silent, yet its error is cleared all the same; so does
  // one already told removed, whose client has let it go.
  if (!call->autoRejected && !call->removedTold) {
    // An event with an error hands the consumers a copy of their own: a remote client reads
    // it once it has answered the callback, when the call's record below is cleared already
    // (it read layer 0, code 0, ""). An event without one hands the call's own, clear record.
    const TRefCountPtr<CDetailedError> error =
        call->error && !call->error->IsClear() ? CDetailedError::EventCopy(*call->error) : call->error;
    manager.FireCallback(eAPICallbackCall, {CVariant(call), CVariant(name), CVariant(error.Get())});
    call->removedTold = name == u"removed";
  }
  // Every consumer has had the event: the error reaches them once, with this event.
  if (call->error) call->error->Clear();
}

void CPhone::SetActiveCall(CCall* call) {
  if (call == activeCall_.Get()) return;
  // An ended call has had its last event: made active it would stay so for good, and every
  // call answered later would be put on hold for it.
  if (call != nullptr && call->GetState() == ECALL_STATE_DISCONNECTED) return;
  if (activeCall_) activeCall_->Hold();
  // Any active conference, one without members too: a call and a conference are never both active.
  if (conferences_.GetActiveConference()) conferences_.SetActiveConference(nullptr);  // which holds it
  // A call whose hold is only asked is taken back as a held one is resumed: made active, it
  // would otherwise go on hold once the other party answers.
  if (call == nullptr || (!call->isHold && !call->holdAsked) || call->Unhold()) ChangeActiveCall(call);
  UpdateSound();
}

void CPhone::ChangeActiveCall(CCall* call) {
  if (call == activeCall_.Get()) return;
  activeCall_ = TRefCountPtr<CCall>(call);
  FireCallEvent(call, u"active_call");
}

void CPhone::AdmitCall(CCall* call) {
  if (IsCallInConference(call)) return;  // the conference decides for its members
  // Its hold asked while it rang out: it goes on hold now that it is answered, not made active.
  if (call->holdAsked) return;
  // An active call whose hold is asked (the person answering another, say) gives way: it goes
  // on hold once the other party takes the hold, and the new call is the one to talk on.
  if (activeCall_ && !activeCall_->holdAsked) {
    if (activeCall_.Get() != call) call->Hold();
    return;
  }
  if (HasActiveConference()) {
    call->Hold();
    return;
  }
  SetActiveCall(call);
}

void CPhone::EnterOnThePhoneState() {
  if (!IsPresenceStateOnline(options_.profile.GetState(), true)) return;
  options_.profile.SetState(PRESENCE_ON_THE_PHONE, true);
  Debug(__LINE__, u"Went into On the phone State.");
}

// The creation steps write the call's first history rows only.
void CPhone::OnOutgoingCallCreated(CCall* call) {
  AddCreationHistory(call, false, ECALL_STATE_DIALING);
  ReportUsage(u"Call", u"Dial");
}
void CPhone::OnIncomingCallCreated(CCall* call) {
  AddCreationHistory(call, true, ECALL_STATE_RINGING);
  if (!call->autoRejected) ReportUsage(u"Call", u"Receive");
}
void CPhone::OnTransferCallCreated(CCall* call) { AddCreationHistory(call, true, ECALL_STATE_ESTABLISHED); }

void CPhone::OnCallRinging(CCall* call) { FireCallEvent(call, u"ringing"); }

void CPhone::OnCallEarlyMedia(CCall* call) {
  AddCallHistory(call, kProgress, CVariant::FromLong(ECALL_STATE_EARLY_MEDIA));
  FireCallEvent(call, u"early_media");
  ReportUsage(u"Call", u"Early media");
  if (!IsCallInConference(call)) {
    AdmitCall(call);
    // The engine mutes only the call the user hears; another call only carries the flag.
    if (permissionsManager_.IsFeatureEnabled(u"mute_on_early_media") && options_.audio.mute_on_early_media.GetValue()) {
      if (activeCall_.Get() == call) {
        call->MuteOutput();
      } else {
        call->isMutedOutput = true;
      }
    }
  }
  UpdateSound();
}

void CPhone::OnCallAccepted(CCall* call) {
  {
    const CHistoryService::Step step(historyService_);
    AddCallHistory(call, kProgress, CVariant::FromLong(ECALL_STATE_ESTABLISHED));
    StartTalkRecord(call);
  }
  FireCallEvent(call, u"accepted");
  ReportUsage(u"Call", u"Accept");
  AdmitCall(call);
  UpdateSound();
  // Whatever early media muted is heard once the call is answered (no feature check: the
  // feature switched off meanwhile must not leave a call silent).
  if (options_.audio.mute_on_early_media.GetValue()) {
    if (activeCall_.Get() == call) {
      call->UnmuteOutput();
    } else {
      call->isMutedOutput = false;
    }
  }
  EnterOnThePhoneState();
}

void CPhone::OnCallIgnored(CCall* call) {
  FireCallEvent(call, u"ignored");
  UpdateSound();  // the ignored call stops ringing
}

void CPhone::OnCallMuted(CCall* call) { FireCallEvent(call, u"muted"); }
void CPhone::OnCallReplaced(CCall* call) { FireCallEvent(call, u"replaced"); }
void CPhone::OnCallRemoteHold(CCall* call) {
  FireCallEvent(call, u"remote_hold");
  ReportUsage(u"Call", u"Remote hold");
}
void CPhone::OnCallRemoteUnhold(CCall* call) {
  FireCallEvent(call, u"remote_unhold");
  ReportUsage(u"Call", u"Remote unhold");
}

void CPhone::OnCallHold(CCall* call) {
  AddCallHistory(call, kHold, CVariant::FromLong(1));
  FireCallEvent(call, u"hold");
  ReportUsage(u"Call", u"Hold");
  if (call == activeCall_.Get()) ChangeActiveCall(nullptr);
  UpdateSound();
}

void CPhone::OnCallUnhold(CCall* call) {
  AddCallHistory(call, kUnhold, CVariant::FromLong(1));
  FireCallEvent(call, u"unhold");
  ReportUsage(u"Call", u"Unhold");
  if (!IsCallInConference(call)) SetActiveCall(call);
  UpdateSound();
}

// Told undone as a resume, but the call keeps or takes the phone only while nothing else has
// it: the hold was asked to answer, place or resume another call, and active the refused call
// put that one on hold (with a re-INVITE of its own) once it connected, taking the person back
// to the call they left. It stays up beside it, not held, as its peer wants.
void CPhone::OnCallHoldRefused(CCall* call) {
  AddCallHistory(call, kUnhold, CVariant::FromLong(1));
  FireCallEvent(call, u"unhold");
  ReportUsage(u"Call", u"Unhold");
  // A call answered here and not connected yet, or one placed here still ringing out.
  const auto answering = [](const TRefCountPtr<CCall>& c) {
    const int state = c->GetState();
    if (c->GetOrigin() == EORIGIN_LOCAL) return state >= ECALL_STATE_DIALING && state <= ECALL_STATE_EARLY_MEDIA;
    return c->answerAsked && (state == ECALL_STATE_RINGING || state == ECALL_STATE_EARLY_MEDIA);
  };
  const bool beingAnswered = std::any_of(calls_.begin(), calls_.end(), answering);
  if (call == activeCall_.Get()) {
    // Still the active call while its hold was only asked: a call answered meanwhile that has
    // not connected yet would find it so and be held beside it.
    if (beingAnswered) ChangeActiveCall(nullptr);
  } else if (!activeCall_ && !HasActiveConference() && !beingAnswered && !IsCallInConference(call)) {
    SetActiveCall(call);
  }
  UpdateSound();
}

void CPhone::AddTransferStartedHistory(CCall* call, CCall* other, const std::u16string& text) {
  if (call) AddCallHistory(call, kTransferStartedLocalSource, CVariant(text.empty() && other ? PartyOf(other) : text));
  if (other) AddCallHistory(other, kTransferStartedLocalTarget, CVariant(text.empty() && call ? PartyOf(call) : text));
}

void CPhone::AddTransferFinishedHistory(CCall* call) {
  CCall* partner = call->transferCall.Get();
  const std::u16string target = partner ? partner->number : call->transferExtension;
  AddCallHistory(call, kTransferFinishedLocal, CVariant(target), call->error.Get());
  if (partner) AddCallHistory(partner, kTransferFinishedLocal, CVariant(call->number), call->error.Get());
}

void CPhone::OnCallAttendedTransferStarted(CCall* call, CCall* other) {
  AddTransferStartedHistory(call, other, u"");
  FireCallEvent(call, u"transfer_started");
}
void CPhone::OnCallBlindTransferStarted(CCall* call, const std::u16string& target) {
  AddTransferStartedHistory(call, nullptr, target);
  FireCallEvent(call, u"transfer_started");
}
void CPhone::OnCallTransferSucceeded(CCall* call) {
  AddTransferFinishedHistory(call);
  FireCallEvent(call, u"transfer_success");
}
void CPhone::OnCallTransferFailed(CCall* call) {
  AddTransferFinishedHistory(call);
  FireCallEvent(call, u"transfer_failed");
}

void CPhone::OnCallRemoteTransferResult(CCall* call, bool accepted, CCall* newCall) {
  if (accepted && newCall) {
    AddCallHistory(call, kTransferStartedRemoteSource, CVariant(newCall->number));
    AddCallHistory(newCall, kTransferStartedRemoteTarget, CVariant(call->number));
  }
  FireCallEvent(call, accepted ? u"remote_transfer_accepted" : u"remote_transfer_rejected");
}

void CPhone::OnCallRemoteTransferSucceeded(CCall* newCall, CCall* transferredCall) {
  if (transferredCall) {
    AddCallHistory(newCall, kTransferFinishedRemote, CVariant(transferredCall->number), newCall->error.Get());
    AddCallHistory(transferredCall, kTransferFinishedRemote, CVariant(newCall->number), transferredCall->error.Get());
  }
  FireCallEvent(newCall, u"remote_transfer_success");
  SetActiveCall(newCall);
}

void CPhone::OnCallRemoteTransferFailed(CCall* transferredCall, CCall* failedCall) {
  if (transferredCall->GetState() == ECALL_STATE_ESTABLISHED && transferredCall != activeCall_.Get()) {
    // Held here while its peer handed it over, the call's media resume with it (the engine
    // sent nothing for that hold); its completion tells nothing more.
    XWrapperImp::ICallControl* control = transferredCall->GetControl();
    if (transferredCall->isHold && control != nullptr && control->Unhold() == 0) transferredCall->unholdAsked = true;
    transferredCall->isHold = false;
    OnCallUnhold(transferredCall);
    AddCallHistory(transferredCall, kUnhold, CVariant::FromLong(1));
    if (failedCall) {
      AddCallHistory(transferredCall, kTransferFinishedRemote, CVariant(failedCall->number), failedCall->error.Get());
      AddCallHistory(failedCall, kTransferFinishedRemote, CVariant(transferredCall->number),
                     transferredCall->error.Get());
    }
    SetActiveCall(transferredCall);
  }
  FireCallEvent(transferredCall, u"remote_transfer_failed");
}


// The recording events reach the consumers also for a silent call; only a failure carries an error.
void CPhone::FireRecordingEvent(CCall* call, const char16_t* name, CDetailedError* error) {
  CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
  if (error == nullptr) {
    manager.FireCallback(eAPICallbackCall, {CVariant(call), CVariant(name)});
    return;
  }
  manager.FireCallback(eAPICallbackCall, {CVariant(call), CVariant(name), CVariant(error)});
}
// One history entry per part written: its start once its file is open, its end once, when it
// closes (a recording that ends between parts has listed its last part's end already).
void CPhone::ListRecordingPart(CCall* call, bool open) {
  if (call->recordingPartListed == open) return;
  call->recordingPartListed = open;
  AddCallHistory(call, open ? kRecordingStarted : kRecordingFinished, CVariant(call->recordingFilename));
}
void CPhone::OnCallRecordingStarted(CCall* call) {
  ListRecordingPart(call, true);
  FireRecordingEvent(call, u"recording_started");
}
void CPhone::OnCallRecordingStopped(CCall* call) {
  ListRecordingPart(call, false);
  FireRecordingEvent(call, u"recording_stopped");
  call->CreateNarvioRequest();  // the finished recording goes to the transcription service
}
// A pause ends a recording part only when every part gets a file of its own.
void CPhone::OnCallRecordingPaused(CCall* call) {
  if (call->recordNewFileAfterUnhold) ListRecordingPart(call, false);
  FireRecordingEvent(call, u"recording_paused");
}
void CPhone::OnCallRecordingUnpaused(CCall* call) {
  if (call->recordNewFileAfterUnhold) ListRecordingPart(call, true);
  FireRecordingEvent(call, u"recording_unpaused");
}
// The one recording event with an error: why the file could not be made or written, in a
// copy of its own that a remote client reads after its callback.
void CPhone::OnCallRecordingFailed(CCall* call, const CDetailedErrorNoAPI& reason) {
  const TRefCountPtr<CDetailedError> error = CDetailedError::EventCopy(reason);
  FireRecordingEvent(call, u"recording_failed", error.Get());
}

void CPhone::OnCallTerminated(CCall* call) {
  const TRefCountPtr<CCall> keep(call);  // the list may hold the last reference
  const CHistoryService::Step step(historyService_);
  // Video stopped both ways, whether or not the call had video.
  AddCallHistory(call, kVideoStopped, CVariant::FromLong(2));
  AddCallHistory(call, kVideoStopped, CVariant::FromLong(1));
  // A recording still on ends with the call, between parts too.
  call->EndRecording();
  const int32_t origin = call->terminationOrigin;
  AddCallEndHistory(call, kTerminated, CVariant::FromLong(origin >= 1 && origin <= 3 ? origin : 0));
  // A call never answered lasted nothing: its ringing is in the row's times, not its duration.
  const bool answered = call->wasEstablished && !call->startTime.is_special();
  const int64_t seconds = answered ? SecondsSince(call->startTime) : 0;
  if (!EndTalkRecord(call, seconds)) AddCallHistory(call, kDuration, CVariant::FromLong(seconds));
  AddCallHistory(call, kNarvioIdent, CVariant(call->GetNarvioCallId()));
  if (call == activeCall_.Get()) ChangeActiveCall(nullptr);  // no other call becomes active
  FireCallEvent(call, u"hangup");  // with the termination error, which it clears
  const int64_t lasted = call->startTime.is_special() ? 0 : call->GetDurationMilliseconds();
  const bool video = call->isVideoOffered || call->HasVideoOutgoing() || call->HasVideoIncoming();
  options_.analytics.SendTiming(u"Call", u"Duration", video ? u"A video call" : u"An audio call",
                                static_cast<uint64_t>(lasted < 0 ? 0 : lasted));
  ReportUsage(u"Call", u"Hangup");
  FireCallEvent(call, u"removed");
  conferences_.RemoveCallFromAll(call);
  calls_.Remove(call);
  UpdateSound();
  const ePresenceState_tag state = options_.profile.GetState();
  // A conference whose members have all ended stays listed until it is removed: its calls
  // count, not the conference itself, or the presence stayed "On the phone" with no call up.
  if (calls_.IsEmpty() && GetConferenceMemberCount() == 0 && IsPresenceStateOnline(state, true) && !autoAway_) {
    options_.profile.SetState(options_.profile.GetLastManualOnlineState(), true);
    Debug(__LINE__, u"Switched back from the \"On the phone\" state to the last manually-assigned online state.");
  }
}

void CPhone::RunCallUrlActions(CCall* call) {
  if (closing_) return;  // the calls a stop ends open nothing in a program that is going
  if (!permissionsManager_.IsFeatureEnabled(u"open_url_on_event")) return;
  options_.openURLOnEvent.Execute(COpenURLOnEvent::kTriggerCall, call);
}

void CPhone::RunPresenceUrlActions() {
  if (!permissionsManager_.IsFeatureEnabled(u"open_url_on_event")) return;
  // The call is held while the actions run: one of them may end it.
  const TRefCountPtr<CCall> active = activeCall_;
  options_.openURLOnEvent.Execute(COpenURLOnEvent::kTriggerPresence, active.Get());
}

void CPhone::OnCallAddedToConference(CCall* call, CConference* /*conference*/) {
  const TRefCountPtr<CCall> keep(call);
  FireCallEvent(call, u"conference_added");
  if (call == activeCall_.Get()) ChangeActiveCall(nullptr);
  calls_.Remove(call);
  if (call->GetState() == ECALL_STATE_RINGING && call->GetOrigin() == EORIGIN_REMOTE) call->Answer();
  if (call->isHold || call->holdAsked) call->Unhold();  // reports back through OnCallUnhold, which finds it a member
}

// A conference in talk that a call joins is the one the person talks on: made by
// "addConference" and "addCall" (the window's "Merge") it was never the active one, so a call a
// client or auto-answer answered beside it was not held for it and talked at once with it.
void CPhone::OnCallJoinedConference(CCall* /*call*/, CConference* conference) {
  if (!conference->IsHold() && conferences_.GetActiveConference().Get() != conference) TalkOnConference(conference);
}

void CPhone::TalkOnConference(CConference* conference) {
  if (activeCall_) {
    activeCall_->Hold();
    ChangeActiveCall(nullptr);
  }
  if (conferences_.GetActiveConference().Get() != conference) conferences_.SetActiveConference(conference);
  UpdateSound();
}

void CPhone::OnCallRemovedFromConference(CCall* call, CConference* /*conference*/) {
  calls_.Append(TRefCountPtr<CCall>(call));
  FireCallEvent(call, u"conference_removed");
}

namespace {
void FireConferenceEvent(CConference* conference, const char16_t* name) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackConference, {CVariant(conference), CVariant(name)});
}
}  // namespace

void CPhone::OnConferenceHold(CConference* conference) {
  FireConferenceEvent(conference, u"hold");
  if (conferences_.GetActiveConference().Get() == conference) conferences_.SetActiveConference(nullptr);
  UpdateSound();
}

void CPhone::OnConferenceUnhold(CConference* conference) {
  FireConferenceEvent(conference, u"unhold");
  TalkOnConference(conference);
}

void CPhone::OnConferenceMuted(CConference* conference) { FireConferenceEvent(conference, u"muted"); }
void CPhone::OnConferenceUnmuted(CConference* conference) { FireConferenceEvent(conference, u"unmuted"); }
