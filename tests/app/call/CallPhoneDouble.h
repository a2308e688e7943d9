// The phone a call sees in the call tables: it records every notification the call sends
// it, by the event text the phone fires for it, in order, and holds the options, features,
// active call and video server the call reads. Installed as the phone services of a token
// phone pointer. Test thread only.
#pragma once

#include <string>
#include <vector>

#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/features/PhoneServices.h"
#include "app/options/Codecs.h"
#include "app/options/ForwardingAndAutoAnswerOptions.h"
#include "app/options/GeneralOptions.h"

namespace calltest {

// One instance at a time: the lookup reaches the double through a single static pointer, so a
// second one would take over the first one's calls, and the end of either would leave both without
// services.
class CallPhoneDouble : public IPhoneServices, public ICallPhone {
 public:
  // Token() runs here before token_ is initialised, which is fine because only its address is
  // taken. The lookup ignores the phone it is given and reads Current() on each call, so the
  // pointer is set before the lookup is installed.
  CallPhoneDouble() : general(Token()), codecs(Token()) {
    Current() = this;
    SetPhoneServicesLookup([](CPhone*) -> IPhoneServices* { return Current(); });
  }
  // The lookup goes first, so it is never installed while Current() is null. The members,
  // activeCall among them, are destroyed after this body, when the lookup is already gone.
  ~CallPhoneDouble() {
    SetPhoneServicesLookup(nullptr);
    Current() = nullptr;
  }
  // The phone pointer calls are made with; only its services are ever reached.
  CPhone* Token() { return reinterpret_cast<CPhone*>(&token_); }

  // "a b c": the events since the last Take.
  std::string Take() {
    std::string out;
    // The space is added only once there is text before it: "hold" then "unhold" gives "hold
    // unhold", and no events give "".
    for (const std::string& e : events) out += (out.empty() ? "" : " ") + e;
    // Emptying the list makes each Take cover just its own step; a second Take straight after
    // returns "".
    events.clear();
    return out;
  }

  // The call itself is dropped here and in the notifications below, so events of two calls share
  // one list with nothing to tell them apart.
  void FireCallEvent(CCall*, const std::u16string& name) override { Note(U16ToUTF8(name)); }
  void OnTransferCallCreated(CCall*) override { Note("transfer_call_created"); }
  // The delay is part of the text: 0 is noted as "create_all(0)".
  void CallCreateAll(CCall*, int32_t delay) override { Note("create_all(" + std::to_string(delay) + ")"); }
  void OnCallRinging(CCall*) override { Note("ringing"); }
  void OnCallEarlyMedia(CCall*) override { Note("early_media"); }
  void OnCallAccepted(CCall*) override { Note("accepted"); }
  void OnCallHold(CCall*) override { Note("hold"); }
  void OnCallUnhold(CCall*) override { Note("unhold"); }
  void OnCallRemoteHold(CCall*) override { Note("remote_hold"); }
  void OnCallRemoteUnhold(CCall*) override { Note("remote_unhold"); }
  void OnCallBlindTransferStarted(CCall*, const std::u16string& target) override {
    Note("transfer_started(" + U16ToUTF8(target) + ")");
  }
  void OnCallTransferSucceeded(CCall*) override { Note("transfer_success"); }
  void OnCallTransferFailed(CCall*) override { Note("transfer_failed"); }
  void OnCallRemoteTransferResult(CCall*, bool accepted, CCall*) override {
    Note(accepted ? "remote_transfer_accepted" : "remote_transfer_rejected");
  }
  void OnCallRemoteTransferSucceeded(CCall*, CCall*) override { Note("remote_transfer_success"); }
  void OnCallRemoteTransferFailed(CCall*, CCall*) override { Note("remote_transfer_failed"); }
  void OnCallReplaced(CCall*) override { Note("replaced"); }
  void OnCallRecordingStarted(CCall*) override { Note("recording_started"); }
  void OnCallRecordingStopped(CCall*) override { Note("recording_stopped"); }
  void OnCallRecordingPaused(CCall*) override { Note("recording_paused"); }
  void OnCallRecordingUnpaused(CCall*) override { Note("recording_unpaused"); }
  void OnCallRecordingFailed(CCall*) override { Note("recording_failed"); }
  void OnCallTerminated(CCall*) override { Note("terminated"); }
  // Sound updates share the list with the call events, so an expected text has to include "sound"
  // wherever the call asks for one.
  void UpdateSound() override { Note("sound"); }

  CGeneralOptions& GetGeneralOptions() override { return general; }
  CCodecs& GetGlobalCodecs() override { return codecs; }
  std::u16string GetUserDataFolder() override { return dataFolder; }
  bool HasAccount(const CAccount*) const override { return false; }
  // The number comes back unchanged, so no account or dialling rule alters what a test passes in.
  std::u16string PrepareCallNumber(const std::u16string& number, const CAccount*) override { return number; }
  const TRefCountPtr<CCall>& GetActiveCall() const override { return activeCall; }
  bool HasActiveConference() const override { return activeConference; }
  CForwardingAndAutoAnswerOptions& GetForwardingOptions() override { return forwarding; }
  CVideoServer* GetVideoServer() override { return videoServer; }
  const CVideoOptions* GetVideoOptions() override { return &video; }

  CFeaturePermissionsManager& GetPermissionsManager() override { return features; }
  // Refuses without a Note, so messages to the application leave no trace in Take.
  bool SendMessageToApplication(const std::u16string&, const std::vector<CVariant>&) override { return false; }
  CAccounts* GetAccounts() override { return nullptr; }

  std::vector<std::string> events;
  CGeneralOptions general;
  CCodecs codecs;
  CForwardingAndAutoAnswerOptions forwarding;
  CFeaturePermissionsManager features;
  CVideoOptions video;
  // Not owned: a test that sets it keeps the server alive and deletes it.
  CVideoServer* videoServer = nullptr;
  TRefCountPtr<CCall> activeCall;
  bool activeConference = false;
  std::u16string dataFolder;

 private:
  // Returns the pointer by reference so that the constructor and destructor can assign it.
  static CallPhoneDouble*& Current() {
    static CallPhoneDouble* current = nullptr;
    return current;
  }
  void Note(const std::string& e) { events.push_back(e); }
  int token_ = 0;
};

}  // namespace calltest
