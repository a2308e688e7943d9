// The phone the contacts of these tests belong to: a stand-in of the phone's contact faces
// that records every contact event it is told of (as "saved", "presence_state 1002", ...),
// with feature switches, a history service, a region and an account list of its own. It is
// reached through the phone-services lookup under its own address. Test thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/account/Account.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactEventHandler.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactsPhone.h"
#include "app/contacts/TextMessage.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/features/PhoneServices.h"
#include "app/framework/TextConvert.h"
#include "app/history/HistoryService.h"

namespace contacttest {

// Every feature on but those switched off.
class FeatureSwitch : public CFeaturePermissionsManager {
 public:
  bool IsFeatureEnabled(const std::u16string& name) override { return off.count(name) == 0; }
  std::set<std::u16string> off;
};

class ContactTestPhone : public IPhoneServices, public IContactsPhone, public IContactEventHandler {
 public:
  ContactTestPhone() {
    Current() = this;
    SetPhoneServicesLookup(&Lookup);
  }
  ~ContactTestPhone() {
    SetPhoneServicesLookup(nullptr);
    Current() = nullptr;
  }
  CPhone* Key() { return reinterpret_cast<CPhone*>(this); }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
  // An account of the phone under ident.
  void AddAccount(const std::u16string& ident) {
    TRefCountPtr<CAccount> account = MakeCounted<CAccount>(Key());
    account->ident = CPropertyString(ident);
    accounts[ident] = account;
  }

  CFeaturePermissionsManager& GetPermissionsManager() override { return features; }
  bool SendMessageToApplication(const std::u16string&, const std::vector<CVariant>&) override { return false; }
  CAccounts* GetAccounts() override { return nullptr; }
  std::u16string GetZrtpCachePath() override { return u"/nonexistent/zidcache.txt"; }

  CHistoryService* GetContactHistoryService() override { return &history; }
  std::u16string GetContactRegion() override { return u"GB"; }
  TRefCountPtr<CAccount> FindContactAccount(const std::u16string& ident) override {
    auto it = accounts.find(ident);
    return it == accounts.end() ? TRefCountPtr<CAccount>() : it->second;
  }
  std::vector<TRefCountPtr<CAccount>> GetContactAccounts() override {
    std::vector<TRefCountPtr<CAccount>> all;
    for (const auto& [ident, account] : accounts) all.push_back(account);
    return all;
  }
  std::u16string GetDefaultAccountIdent() override { return defaultAccount; }
  void OnContactMessageArrived() override { events.push_back("attract_user"); }
  void KeepTextUntilAnswered(CTextMessage* message) override { awaited.push_back(TRefCountPtr<CTextMessage>(message)); }
  void ReleaseAnsweredText(CTextMessage* message) override { TakeOutEvery(awaited, message); }

  TRefCountPtr<CContact> OnContactSaved(CContact* c, bool notify) override { return Note(c, "saved", notify); }
  TRefCountPtr<CContact> OnContactSaveFailed(CContact* c, bool notify) override {
    return Note(c, "save_failed", notify);
  }
  TRefCountPtr<CContact> OnContactRemoved(CContact* c) override { return Note(c, "removed"); }
  TRefCountPtr<CContact> OnContactUpdated(CContact* c) override { return Note(c, "updated"); }
  TRefCountPtr<CContact> OnContactNewCountUpdated(CContact* c) override { return Note(c, "updated_new_count"); }
  TRefCountPtr<CContact> OnContactAddedToFilter(CContact* c) override { return Note(c, "added_filter"); }
  TRefCountPtr<CContact> OnContactRemovedFromFilter(CContact* c) override { return Note(c, "removed_filter"); }
  TRefCountPtr<CContact> OnContactPresenceState(CContact* c, CContactPhone* p) override {
    return Note(c, "presence_state " + U16ToUTF8(p->GetNumber()));
  }
  TRefCountPtr<CContact> OnContactBriefPresenceState(CContact* c) override { return Note(c, "brief_presence_state"); }
  TRefCountPtr<CContact> OnContactBriefRemoteCallState(CContact* c) override {
    return Note(c, "brief_remote_call_state");
  }
  TRefCountPtr<CContact> OnContactStartedTyping(CContact* c, CContactPhone* p) override {
    return Note(c, "started_typing " + U16ToUTF8(p->GetNumber()));
  }
  TRefCountPtr<CContact> OnContactStoppedTyping(CContact* c, CContactPhone* p) override {
    return Note(c, "stopped_typing " + U16ToUTF8(p->GetNumber()));
  }
  TRefCountPtr<CContact> OnIncomingMessage(CContact* c, CContactPhone* p, CTextMessage*) override {
    return Note(c, "incoming_message " + U16ToUTF8(p->GetNumber()));
  }
  TRefCountPtr<CContact> OnOutgoingMessage(CContact* c, CContactPhone* p, CTextMessage*) override {
    return Note(c, "outgoing_message " + U16ToUTF8(p->GetNumber()));
  }
  TRefCountPtr<CContact> CreateContactObject(XContact::Contact* record, CContactService* service,
                                             bool silent) override {
    return MakeCounted<CContact>(Key(), record, service, silent);
  }

  FeatureSwitch features;
  CHistoryService history{Key()};  // owned by this phone, as the real one is
  std::map<std::u16string, TRefCountPtr<CAccount>> accounts;
  std::u16string defaultAccount = u"default-account";
  std::vector<std::string> events;
  std::vector<TRefCountPtr<CTextMessage>> awaited;  // what KeepTextUntilAnswered holds

 private:
  TRefCountPtr<CContact> Note(CContact* c, const std::string& name, bool notify = true) {
    // Like the phone: a report with notify false fires nothing.
    if (notify) events.push_back(name);
    return TRefCountPtr<CContact>(c);
  }
  static ContactTestPhone*& Current() {
    static ContactTestPhone* current = nullptr;
    return current;
  }
  static IPhoneServices* Lookup(CPhone* phone) {
    ContactTestPhone* current = Current();
    return current && phone == current->Key() ? current : nullptr;
  }
};

}  // namespace contacttest
