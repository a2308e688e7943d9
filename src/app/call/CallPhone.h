// ICallPhone: what a call asks of the phone that owns it: the phone's handling of each call
// event (history, the "call" event to the clients, the active call, the sounds), the new-call
// registrations and the phone members a call reads. The call library sits below the phone,
// so it reaches the phone through this face, which the phone implements beside
// IAccountPhone. Every notification defaults to nothing until the phone overrides it.
// Application thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/call/CallContact.h"
#include "app/framework/RefCount.h"

class CAccount;
class CCall;
class CCodecs;
class CConference;
class CDetailedErrorNoAPI;
class CVideoServer;
class CVideoOptions;
class CGeneralOptions;
class CDetailedErrorNoAPI;
class CPhone;
class CRemoteCall;
class CVariant;
class ICallContacts;

class ICallPhone {
 public:
  // The "call" event with the call and its detailed error, which is cleared afterwards.
  virtual void FireCallEvent(CCall* /*call*/, const std::u16string& /*name*/) {}

  // A call object has been constructed (creation history).
  virtual void OnOutgoingCallCreated(CCall* /*call*/) {}
  // One event of the call into its history row (a codec chosen, a video stream started).
  virtual void AddCallHistory(CCall* /*call*/, uint32_t /*code*/, const CVariant& /*value*/,
                              const CDetailedErrorNoAPI* /*error*/ = nullptr, bool /*markNew*/ = false) {}
  virtual void OnIncomingCallCreated(CCall* /*call*/) {}
  virtual void OnTransferCallCreated(CCall* /*call*/) {}
  // The phone's steps after a call object was created: its lists, the "on the phone" state
  // and the delayed call actions; delay is the server's auto-answer delay (-1 none).
  virtual void CallCreateAll(CCall* /*call*/, int32_t /*serverAutoAnswerDelay*/) {}

  virtual void OnCallRinging(CCall* /*call*/) {}
  virtual void OnCallEarlyMedia(CCall* /*call*/) {}
  virtual void OnCallAccepted(CCall* /*call*/) {}
  virtual void OnCallIgnored(CCall* /*call*/) {}
  virtual void OnCallMuted(CCall* /*call*/) {}
  virtual void OnCallHold(CCall* /*call*/) {}
  virtual void OnCallUnhold(CCall* /*call*/) {}
  // Our hold of the call, told done, was refused by the other party: told undone ("unhold"), as
  // a resume is unless the phone says otherwise.
  virtual void OnCallHoldRefused(CCall* call) { OnCallUnhold(call); }
  virtual void OnCallRemoteHold(CCall* /*call*/) {}
  virtual void OnCallRemoteUnhold(CCall* /*call*/) {}
  virtual void OnCallAttendedTransferStarted(CCall* /*call*/, CCall* /*other*/) {}
  virtual void OnCallBlindTransferStarted(CCall* /*call*/, const std::u16string& /*target*/) {}
  virtual void OnCallTransferSucceeded(CCall* /*call*/) {}
  virtual void OnCallTransferFailed(CCall* /*call*/) {}
  virtual void OnCallRemoteTransferResult(CCall* /*call*/, bool /*accepted*/, CCall* /*newCall*/) {}
  virtual void OnCallRemoteTransferSucceeded(CCall* /*newCall*/, CCall* /*transferredCall*/) {}
  virtual void OnCallRemoteTransferFailed(CCall* /*transferredCall*/, CCall* /*failedCall*/) {}
  virtual void OnCallReplaced(CCall* /*call*/) {}
  virtual void OnCallContactReplaced(CCall* /*call*/) {}
  virtual void OnCallContactChanged(CCall* /*call*/) {}
  virtual void OnCallRecordingStarted(CCall* /*call*/) {}
  virtual void OnCallRecordingStopped(CCall* /*call*/) {}
  virtual void OnCallRecordingPaused(CCall* /*call*/) {}
  virtual void OnCallRecordingUnpaused(CCall* /*call*/) {}
  // reason: why the file could not be made or written to its end.
  virtual void OnCallRecordingFailed(CCall* /*call*/, const CDetailedErrorNoAPI& /*reason*/) {}
  virtual void OnCallTerminated(CCall* /*call*/) {}
  // The end of an ended call told again by the engine (call), with the engine's error code.
  virtual void OnEndedCallHangup(uint64_t /*call*/, int32_t /*code*/) {}
  // A conference's member calls and state: "conference_added" / "conference_removed" with the
  // call list and the active call, and the conference's own events with the active one.
  virtual void OnCallAddedToConference(CCall* /*call*/, CConference* /*conference*/) {}
  // The engine took the member call into the conference's mix.
  virtual void OnCallJoinedConference(CCall* /*call*/, CConference* /*conference*/) {}
  virtual void OnCallRemovedFromConference(CCall* /*call*/, CConference* /*conference*/) {}
  virtual void OnConferenceHold(CConference* /*conference*/) {}
  virtual void OnConferenceUnhold(CConference* /*conference*/) {}
  virtual void OnConferenceMuted(CConference* /*conference*/) {}
  virtual void OnConferenceUnmuted(CConference* /*conference*/) {}
  // True when call is a member of one of the phone's conferences.
  virtual bool IsCallInConference(const CCall* /*call*/) const { return false; }
  // The transcription service's steps of a call: the call's contact, sent once the service
  // knows the call, and the upload of a stopped recording. Nothing while the service is off.
  virtual void SendCallContactToNarvio(CCall* /*call*/, const std::u16string& /*narvioCallId*/) {}
  virtual void UploadRecordingToNarvio(CCall* /*call*/, const std::u16string& /*narvioFileId*/,
                                       const std::u16string& /*path*/) {}
  // The phone's URL actions for the call (trigger "call").
  virtual void RunCallUrlActions(CCall* /*call*/) {}
  // The 440 Hz tone of the audio options, stopped and played again on the ring device.
  virtual void PlayAutoAnswerTone() {}
  // A new contact of the phone (in no contact service), with a reference.
  virtual CCallContactRef CreateContact() { return {}; }
  // A stored copy of contact in the phone's local contact service; none when it refuses.
  virtual CCallContactRef StoreContactCopy(ICallContactObject* /*contact*/) { return {}; }
  // The contact library's face for calls and remote calls; none until the phone has one.
  virtual ICallContacts* GetCallContacts() { return nullptr; }

  // Remote calls. The notifications a subscription runs for each of its watching contact
  // phones (RemoteCallNotifier): "created", "state", "removed" and "replaced_contact" on
  // "remote-call" while the feature "remote_calls" is enabled.
  virtual void OnRemoteCallCreated(const CVariant& /*contact*/, const CVariant& /*contactPhone*/,
                                   CRemoteCall* /*remoteCall*/) {}
  virtual void OnRemoteCallStateChanged(const CVariant& /*contact*/, const CVariant& /*contactPhone*/,
                                        CRemoteCall* /*remoteCall*/) {}
  virtual void OnRemoteCallRemoved(const CVariant& /*contact*/, const CVariant& /*contactPhone*/,
                                   CRemoteCall* /*remoteCall*/) {}
  virtual void OnRemoteCallContactReplaced(const CVariant& /*contact*/, const CVariant& /*contactPhone*/,
                                           CRemoteCall* /*remoteCall*/) {}
  // Picks remoteCall up by its account's pickup mode: the new call with userData, or none.
  virtual TRefCountPtr<CCall> TakeRemoteCall(CRemoteCall* /*remoteCall*/, const CVariant& /*userData*/);

  // The phone members a call reads. The forwarding and auto-answer options that the answer
  // reads: "play_sound_on_auto_answer" and "auto_answer_with_video".
  virtual bool GetPlaySoundOnAutoAnswer() { return false; }
  virtual bool GetAutoAnswerWithVideo() { return false; }
  virtual CGeneralOptions& GetGeneralOptions() = 0;
  // The codec list of the options root.
  virtual CCodecs& GetGlobalCodecs() = 0;
  // The per-user data folder, without a final "/".
  virtual std::u16string GetUserDataFolder() = 0;
  // True when the account is in the phone's account list.
  virtual bool HasAccount(const CAccount* account) const = 0;
  // The text prepared for dialling from account (dial characters stripped, number rewritten).
  virtual std::u16string PrepareCallNumber(const std::u16string& number, const CAccount* account) = 0;

  // What the call's engine events read of the phone.
  virtual void UpdateSound() {}
  virtual bool HasActiveCall() const { return false; }
  // An active conference with a member: one whose calls have all ended does not count.
  virtual bool HasActiveConference() const { return false; }
  // The forwarding and auto-answer option "accept_server_auto_answer".
  virtual bool GetAcceptServerAutoAnswer() { return false; }
  // The local video server and the video options; none without a phone that has them.
  virtual CVideoServer* GetVideoServer() { return nullptr; }
  virtual const CVideoOptions* GetVideoOptions() { return nullptr; }

 protected:
  ~ICallPhone() = default;
};

// Null for a null phone, or a phone without this face.
ICallPhone* GetCallPhone(CPhone* phone);
