// The phone a call of these tests belongs to: a stand-in of the phone's call face that
// records each notification the call sends (as "hold", "recording_paused", ...), with the
// general options, a codec list and a data folder of its own. It is reached through the
// phone-services lookup under its own address. Test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../framework/TestSupport.h"
#include "TestCallContact.h"
#include "app/call/Call.h"
#include "app/call/CallPhone.h"
#include "app/features/PhoneServices.h"
#include "app/options/Codecs.h"
#include "app/options/GeneralOptions.h"

namespace calltest {

// Construction stores the object in one class-wide slot and installs the lookup, so code that
// holds only a CPhone* finds its way back here; destruction undoes both. Notifications append a
// string to one shared list, which a test drains, and the two failure notifications also keep
// their text. The other answers are fixed or come from public members that a test sets beforehand.
// As the slot is shared, only one phone can be live at a time: a second takes over the lookup, and
// destroying either clears it for both.
class CallTestPhone : public IPhoneServices, public ICallPhone {
 public:
  CallTestPhone() {
    // The slot and the lookup are set before the options and codecs are built, so a lookup by
    // Key() already succeeds in their constructors, while general and codecs are still null.
    Current() = this;
    SetPhoneServicesLookup(&Lookup);
    general = std::make_unique<CGeneralOptions>(Key());
    codecs = std::make_unique<CCodecs>(Key());
  }
  ~CallTestPhone() {
    // This body runs before the members are destroyed, so codecs and general go when the lookup no
    // longer leads here.
    SetPhoneServicesLookup(nullptr);
    Current() = nullptr;
  }
  // Only an identity to hand over and compare: no CPhone lives at this address, so it must not be
  // dereferenced.
  CPhone* Key() { return reinterpret_cast<CPhone*>(this); }
  // The notifications since the last call, in order.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    // The swap empties the list, so a second call in a row returns nothing; failureText stays.
    out.swap(events);
    return out;
  }

  CFeaturePermissionsManager& GetPermissionsManager() override { return permissions; }
  bool SendMessageToApplication(const std::u16string&, const std::vector<CVariant>&) override { return false; }
  CAccounts* GetAccounts() override { return nullptr; }
  std::u16string GetZrtpCachePath() override { return u"/nonexistent/zidcache.txt"; }

  // The prefix keeps a fired event apart from a direct notification: "event hold" against "hold".
  void FireCallEvent(CCall*, const std::u16string& name) override { events.push_back("event " + U16ToUTF8(name)); }
  void OnOutgoingCallCreated(CCall*) override { events.push_back("outgoing_created"); }
  void OnIncomingCallCreated(CCall*) override { events.push_back("incoming_created"); }
  void OnTransferCallCreated(CCall*) override { events.push_back("transfer_created"); }
  void CallCreateAll(CCall*, int32_t delay) override { events.push_back("create_all " + std::to_string(delay)); }
  void OnCallRinging(CCall*) override { events.push_back("ringing"); }
  void SendCallContactToNarvio(CCall*, const std::u16string& id) override {
    events.push_back("narvio_contact " + U16ToUTF8(id));
  }
  void UploadRecordingToNarvio(CCall*, const std::u16string& id, const std::u16string& path) override {
    events.push_back("narvio_upload " + U16ToUTF8(id) + " " + U16ToUTF8(path));
  }
  void OnCallEarlyMedia(CCall*) override { events.push_back("early_media"); }
  void OnCallIgnored(CCall*) override { events.push_back("ignored"); }
  void OnCallMuted(CCall*) override { events.push_back("muted"); }
  void OnCallHold(CCall*) override { events.push_back("hold"); }
  void OnCallUnhold(CCall*) override { events.push_back("unhold"); }
  void OnCallAttendedTransferStarted(CCall*, CCall*) override { events.push_back("attended_transfer_started"); }
  void OnCallTransferFailed(CCall* call) override {
    events.push_back("transfer_failed");
    // Read from the call at this moment, so its error must be filled in before it notifies.
    failureText = U16ToUTF8(call->error->text.GetValue());
  }
  void OnCallBlindTransferStarted(CCall*, const std::u16string& target) override {
    events.push_back("blind_transfer_started " + U16ToUTF8(target));
  }
  void OnCallRemoteTransferResult(CCall*, bool accepted, CCall* newCall) override {
    // For example "remote_transfer accepted new", or "remote_transfer rejected" without a new
    // call.
    events.push_back(std::string("remote_transfer ") + (accepted ? "accepted" : "rejected") + (newCall ? " new" : ""));
  }
  void OnCallContactReplaced(CCall*) override { events.push_back("contact_replaced"); }
  void OnCallContactChanged(CCall*) override { events.push_back("contact_changed"); }
  void OnCallRecordingStarted(CCall*) override { events.push_back("recording_started"); }
  void OnCallRecordingStopped(CCall*) override { events.push_back("recording_stopped"); }
  void OnCallRecordingPaused(CCall*) override { events.push_back("recording_paused"); }
  void OnCallRecordingUnpaused(CCall*) override { events.push_back("recording_unpaused"); }
  void OnCallRecordingFailed(CCall*, const CDetailedErrorNoAPI& reason) override {
    events.push_back("recording_failed");
    failureText = U16ToUTF8(reason.text.GetValue());
  }
  void RunCallUrlActions(CCall*) override { events.push_back("url_actions"); }
  void PlayAutoAnswerTone() override { events.push_back("tone"); }
  // The temporary lives to the end of the full expression, so the contact still exists when the
  // returned reference is built from its raw pointer.
  CCallContactRef CreateContact() override { return CCallContactRef(MakeTestCallContact().Get()); }
  bool GetPlaySoundOnAutoAnswer() override { return playSoundOnAutoAnswer; }
  bool GetAutoAnswerWithVideo() override { return autoAnswerWithVideo; }

  CGeneralOptions& GetGeneralOptions() override { return *general; }
  CCodecs& GetGlobalCodecs() override { return *codecs; }
  std::u16string GetUserDataFolder() override { return UTF8ToU16(dataFolder.path); }
  // The null test matters because listed starts as null, and a null account would otherwise count
  // as listed.
  bool HasAccount(const CAccount* account) const override { return account != nullptr && account == listed; }
  // The prefix shows that a number went through here, and how often: "100" becomes "p100", twice
  // "pp100".
  std::u16string PrepareCallNumber(const std::u16string& number, const CAccount*) override { return u"p" + number; }

  CFeaturePermissionsManager permissions;
  // Held by pointer so that the constructor body can build it after the lookup is installed.
  std::unique_ptr<CGeneralOptions> general;
  std::unique_ptr<CCodecs> codecs;
  TempDir dataFolder;
  const CAccount* listed = nullptr;  // the one account the phone lists
  bool playSoundOnAutoAnswer = false;
  bool autoAnswerWithVideo = false;
  std::vector<std::string> events;
  std::string failureText;  // the reason of the last "recording_failed" or "transfer_failed"

 private:
  static CallTestPhone*& Current() {
    static CallTestPhone* current = nullptr;
    return current;
  }
  static IPhoneServices* Lookup(CPhone* phone) {
    CallTestPhone* current = Current();
    // Matched by address alone; a different phone, or none alive, gives null.
    return current && phone == current->Key() ? current : nullptr;
  }
};

}  // namespace calltest
