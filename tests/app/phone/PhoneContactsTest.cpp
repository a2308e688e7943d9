// The phone as the place where contact changes become "contact" events: the arguments of
// each event, notify false, a save reported as an update, a received message before its new
// count, and the contact objects it makes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "PhoneTestHost.h"
#include "app/call/Call.h"
#include "app/contacts/Contact.h"
#include "app/contacts/TextMessage.h"
#include "app/glue/Controls.h"
#include "app/glue/RecordingEngine.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/HistoryListFilter.h"
#include "app/history/HistoryService.h"
#include "app/narvio/NarvioService.h"
#include "xservice/contact/InPlace.h"
#include "xservice/contact/LocalStore.h"

namespace phonetest {
namespace {

class PhoneContactsTest : public gluetest::RecordingEngineTest, public PhoneHostFixture {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    ASSERT_NE(StartPhone(), nullptr);
    provider.fired.clear();
  }
  void TearDown() override {
    StopPhone();
    RecordingEngineTest::TearDown();
  }
  // The "contact" events since the last call as "name second-argument-type [fourth]".
  std::vector<std::string> TakeContactEvents() {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackContact || args.size() < 3) continue;
      std::string line = U16ToUTF8(args[2].GetText()) + " " + std::to_string(args[1].GetType());
      if (args.size() > 3) line += " " + std::to_string(args[3].GetType());
      out.push_back(line);
    }
    provider.fired.clear();
    return out;
  }
  TRefCountPtr<CContact> Contact() {
    TRefCountPtr<CContact> contact = MakeCounted<CContact>(phone, false);
    contact->SetNameParts(u"Ada", u"", u"");
    contact->AddCallPhone(u"1002", u"");
    return contact;
  }
};

TEST_F(PhoneContactsTest, EachEventWithItsArguments) {
  TRefCountPtr<CContact> contact = Contact();
  CContactPhone* entry = contact->GetPhones()[0];
  const TRefCountPtr<CTextMessage> message = MakeCounted<CTextMessage>(phone, nullptr, u"text/plain", u"hello");
  IContactEventHandler& events = *phone;
  using Op = std::function<TRefCountPtr<CContact>()>;
  struct Row {
    Op op;
    std::string event;  // "" when nothing fires
  };
  const std::string onPhone = " " + std::to_string(CVariant::SCRIPTOBJECT);
  const std::string placeholder = " " + std::to_string(CVariant::BOOLEAN);
  const Row rows[] = {
      {[&] { return events.OnContactSaved(contact.Get(), false); }, ""},
      {[&] { return events.OnContactSaveFailed(contact.Get(), false); }, ""},
      {[&] { return events.OnContactSaved(contact.Get(), true); }, "saved" + placeholder},
      {[&] { return events.OnContactSaveFailed(contact.Get(), true); }, "save_failed" + placeholder},
      {[&] { return events.OnContactUpdated(contact.Get()); }, "updated" + placeholder},
      {[&] { return events.OnContactNewCountUpdated(contact.Get()); }, "updated_new_count" + placeholder},
      {[&] { return events.OnContactAddedToFilter(contact.Get()); }, "added_filter" + placeholder},
      {[&] { return events.OnContactRemovedFromFilter(contact.Get()); }, "removed_filter" + placeholder},
      {[&] { return events.OnContactPresenceState(contact.Get(), entry); }, "presence_state" + onPhone},
      {[&] { return events.OnContactBriefPresenceState(contact.Get()); }, "brief_presence_state" + placeholder},
      {[&] { return events.OnContactBriefRemoteCallState(contact.Get()); }, "brief_remote_call_state" + placeholder},
      {[&] { return events.OnContactStartedTyping(contact.Get(), entry); }, "started_typing" + onPhone},
      {[&] { return events.OnContactStoppedTyping(contact.Get(), entry); }, "stopped_typing" + onPhone},
      {[&] { return events.OnOutgoingMessage(contact.Get(), entry, message.Get()); },
       "outgoing_message" + onPhone + onPhone},
      {[&] { return events.OnContactRemoved(contact.Get()); }, "removed" + placeholder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    const TRefCountPtr<CContact> result = row.op();
    EXPECT_EQ(result.Get(), contact.Get());
    const std::vector<std::string> fired = TakeContactEvents();
    EXPECT_EQ(fired, row.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.event});
  }
  provider.Call(*message, u"release");
  // A null contact still fires, with an object-less first argument, and answers nothing.
  EXPECT_EQ(events.OnContactUpdated(nullptr).Get(), nullptr);
  EXPECT_EQ(TakeContactEvents(), std::vector<std::string>{"updated" + placeholder});
}

// A message event that no consumer took (no script watches contacts) leaves the message no
// reference for a "release" that can never come; one that was taken leaves the one.
TEST_F(PhoneContactsTest, AMessageKeepsAScriptReferenceOnlyWhenItsEventWasTaken) {
  TRefCountPtr<CContact> contact = Contact();
  CContactPhone* entry = contact->GetPhones()[0];
  IContactEventHandler& events = *phone;
  struct Row {
    const char* event;
    std::function<void(CTextMessage*)> op;
  };
  const Row rows[] = {
      {"outgoing_message", [&](CTextMessage* m) { events.OnOutgoingMessage(contact.Get(), entry, m); }},
      {"incoming_message", [&](CTextMessage* m) { events.OnIncomingMessage(contact.Get(), entry, m); }},
  };
  for (const Row& row : rows) {
    for (const bool taken : {false, true}) {
      SCOPED_TRACE(std::string(row.event) + (taken ? ", taken" : ", not taken"));
      const TRefCountPtr<CTextMessage> message = MakeCounted<CTextMessage>(phone, nullptr, u"text/plain", u"hi");
      const int64_t held = message->GetRefCount();
      provider.takes = taken;
      row.op(message.Get());
      provider.takes = true;
      const std::vector<std::string> fired = TakeContactEvents();
      ASSERT_FALSE(fired.empty());
      EXPECT_EQ(fired.front().rfind(row.event, 0), 0u) << fired.front();
      EXPECT_EQ(message->GetRefCount(), held + (taken ? 1 : 0));
      EXPECT_EQ(message->ReleaseScriptReference(), taken);
    }
  }
}

// The reference an event hands over is the consumers' that took it, each holding it toward its
// bound: a "release" of one of them gives up that one's hold only (a second gives up nothing),
// and the reference goes back once each that took it has released it or ended (a client whose
// connection closed). A consumer that did not take it, or took it at its bound, holds nothing.
TEST_F(PhoneContactsTest, AMessageHandedOverGoesBackWithTheLastConsumerThatTookIt) {
  TRefCountPtr<CContact> contact = Contact();
  CContactPhone* entry = contact->GetPhones()[0];
  struct Row {
    const char* name;
    std::vector<bool> takes;     // the consumers, each whether it takes the events
    std::vector<size_t> bounds;  // each one's bound, already reached by something else it keeps (0: none)
    int events;                  // the events that hand the message over
    std::vector<int> releasedBy;  // the consumers that call "release", in order, before any ends
    std::vector<size_t> held;    // what each holds toward its bound after the events
    int64_t released;            // the references handed over still held after the releases
    std::vector<int64_t> after;  // and after each end, in order
  };
  const Row rows[] = {
      {"one that took it ends", {true}, {0}, 1, {}, {1}, 1, {0}},
      {"the first of two ends, then the second", {true, true}, {0, 0}, 1, {}, {1, 1}, 1, {1, 0}},
      {"one that took two released one, then ends", {true}, {0}, 2, {0}, {2}, 1, {0}},
      {"one that did not take it ends first", {false, true}, {0, 0}, 1, {}, {0, 1}, 1, {1, 0}},
      {"the first of two releases it, the second still holds it", {true, true}, {0, 0}, 1, {0}, {1, 1}, 1, {1, 0}},
      {"the first of two releases it twice", {true, true}, {0, 0}, 1, {0, 0}, {1, 1}, 1, {1, 0}},
      {"both release it", {true, true}, {0, 0}, 1, {1, 0}, {1, 1}, 0, {0, 0}},
      {"one that did not take it releases it", {false, true}, {0, 0}, 1, {0}, {0, 1}, 1, {1, 0}},
      {"one at its bound holds it for its callback only", {true, true}, {1, 0}, 1, {0}, {1, 1}, 1, {1, 0}},
      {"the only one, at its bound", {true}, {2}, 1, {}, {2}, 0, {0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TRefCountPtr<CTextMessage> message = MakeCounted<CTextMessage>(phone, nullptr, u"text/plain", u"hi");
    const int64_t own = message->GetRefCount();
    std::vector<std::unique_ptr<RecordingProvider>> consumers;
    for (size_t i = 0; i < row.takes.size(); ++i) {
      consumers.push_back(std::make_unique<RecordingProvider>());
      consumers.back()->takes = row.takes[i];
      consumers.back()->keeps = false;  // a kept event would hold the message itself
      consumers.back()->holdLimit = row.bounds[i];
      for (size_t k = 0; k < row.bounds[i]; ++k) consumers.back()->KeepUntilEnd(k + 1, [] {});
      CAPIProviderManager::GetInstance().AddProvider(consumers.back().get());
    }
    provider.takes = false;
    for (int i = 0; i < row.events; ++i) phone->OnIncomingMessage(contact.Get(), entry, message.Get());
    provider.takes = true;
    TakeContactEvents();
    for (size_t i = 0; i < consumers.size(); ++i)
      EXPECT_EQ(consumers[i]->HeldCount(), row.held[i]) << "consumer " << i;
    for (const int releasing : row.releasedBy) consumers[static_cast<size_t>(releasing)]->Call(*message, u"release");
    EXPECT_EQ(message->GetRefCount() - own, row.released);
    for (size_t i = 0; i < consumers.size(); ++i) {
      CAPIProviderManager::GetInstance().RemoveProvider(consumers[i].get());
      consumers[i].reset();
      EXPECT_EQ(message->GetRefCount() - own, row.after[i]) << "after the end of consumer " << i;
    }
  }
}

// A history list that lists the rows of the given common details.
class ListedRows : public TRefCount, public IHistoryListFilter {
 public:
  TRefCount& GetListCount() override { return *this; }
  int32_t GetListGroupMode() const override { return 0; }
  bool Refresh() override { return false; }
  void CollectDetailCommons(const std::function<bool(CHistoryDetailCommon&)>& select,
                            HistoryCommonSet& commons) override {
    for (const TRefCountPtr<CHistoryDetailCommon>& common : rows)
      if (common->GetContact() && select(*common)) commons.emplace(common.Get(), common);
  }
  void ForgetService() override {}
  std::vector<TRefCountPtr<CHistoryDetailCommon>> rows;
};

// The rows that showed a removed contact fall back to the contacts of their numbers; the
// rows of another contact keep theirs.
TEST_F(PhoneContactsTest, ARemovedContactLeavesTheHistoryRowsThatShowedIt) {
  CHistoryService* history = phone->GetHistoryService();
  ASSERT_NE(history, nullptr);
  const TRefCountPtr<CContact> removed = Contact(), kept = Contact();
  const TRefCountPtr<ListedRows> list = MakeCounted<ListedRows>();
  for (CContact* contact : {removed.Get(), removed.Get(), kept.Get()}) {
    list->rows.push_back(MakeCounted<CHistoryDetailCommon>(phone, u"1002"));
    list->rows.back()->SetContact(contact);
  }
  history->AddListFilter(list.Get());
  IContactEventHandler& events = *phone;
  events.OnContactRemoved(removed.Get());
  EXPECT_EQ(list->rows[0]->GetContact(), nullptr);
  EXPECT_EQ(list->rows[1]->GetContact(), nullptr);
  EXPECT_EQ(list->rows[2]->GetContact(), static_cast<IHistoryContact*>(kept.Get()));
  history->RemoveListFilter(list.Get());
}

TEST_F(PhoneContactsTest, SavesAsUpdatesAndRefreshRequests) {
  // A contact of a local store: the phone's own contacts live in memory and are not saved.
  TempDir folder;
  const std::u16string path = UTF8ToU16(folder.path + "/ContactsV2.db");
  XContact::Service* store = nullptr;
  ASSERT_EQ(XContact::CreateLocal(path.data(), static_cast<uint32_t>(path.size()), 0, &store), 0);
  XContact::Contact* record = nullptr;
  ASSERT_EQ(store->CreateContact(&record), 0);
  TRefCountPtr<CContact> contact = phone->CreateContactObject(record, nullptr, false);
  record->Release();
  contact->SetNameParts(u"Ada", u"", u"");
  LogCapture log;
  ASSERT_TRUE(provider.Set(*contact, u"hidden", CVariant::FromBool(false)));
  EXPECT_EQ(provider.Call(*contact, u"applyImmediately", {CVariant::FromBool(false), CVariant::FromBool(true)}),
            CVariant(0));
  const std::string placeholder = " " + std::to_string(CVariant::BOOLEAN);
  EXPECT_EQ(TakeContactEvents(), (std::vector<std::string>{"saved" + placeholder, "updated" + placeholder}));
  EXPECT_TRUE(log.Contains("History filter refresh request because of a contact save grouped by (2)."));
  EXPECT_TRUE(log.Contains("History filter refresh request because of a contact update grouped by (2)."));
  // notify false: the save fires nothing and asks for no refresh.
  LogCapture quiet;
  EXPECT_EQ(provider.Call(*contact, u"applyImmediately", {CVariant::FromBool(false), CVariant::FromBool(false)}),
            CVariant(0));
  EXPECT_TRUE(TakeContactEvents().empty());
  EXPECT_FALSE(quiet.Contains("History filter refresh request because of a contact save"));
  contact.Reset();
  store->Release();
}

TEST_F(PhoneContactsTest, AReceivedMessageBeforeItsCount) {
  struct Row {
    bool silent;
    std::vector<std::string> events;
  };
  const std::string onPhone = " " + std::to_string(CVariant::SCRIPTOBJECT);
  const Row rows[] = {
      {false, {"incoming_message" + onPhone + onPhone, "updated_new_count " + std::to_string(CVariant::BOOLEAN)}},
      {true, {"incoming_message" + onPhone + onPhone}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.silent ? "silent" : "not silent");
    TRefCountPtr<CContact> contact = MakeCounted<CContact>(phone, row.silent);
    contact->AddCallPhone(u"1002", u"");
    const TRefCountPtr<CTextMessage> message = MakeCounted<CTextMessage>(phone, nullptr, u"text/plain", u"hello");
    phone->OnIncomingMessage(contact.Get(), contact->GetPhones()[0], message.Get());
    EXPECT_EQ(TakeContactEvents(), row.events);
    EXPECT_EQ(contact->GetHistoryNewCount(), 1);
    // The script side was handed the message once: "release" gives that back once only.
    EXPECT_EQ(message->GetRefCount(), 2);
    provider.Call(*message, u"release");
    provider.Call(*message, u"release");
    EXPECT_EQ(message->GetRefCount(), 1);
  }
}

TEST_F(PhoneContactsTest, ContactObjectsAndCallContacts) {
  XContact::Contact* record = nullptr;
  ASSERT_EQ(XContact::CreateContact(&record), 0);
  TRefCountPtr<CContact> made = phone->CreateContactObject(record, nullptr, false);
  record->Release();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetRefCount(), 1);
  EXPECT_FALSE(made->IsSilent());
  EXPECT_EQ(made->GetStoreContact(), record);
  // A call's contact is silent and of no service.
  CCallContactRef forCall = phone->CreateContact();
  ASSERT_TRUE(forCall);
  CContact* contact = dynamic_cast<CContact*>(forCall.Get());
  ASSERT_NE(contact, nullptr);
  EXPECT_TRUE(contact->IsSilent());
  EXPECT_EQ(contact->GetService(), nullptr);
}

// The contact library's face for remote calls: an interim contact of the far party with its
// one phone entry on the watching account, and its API value.
TEST_F(PhoneContactsTest, InterimContactsOfRemoteCalls) {
  ICallContacts* contacts = phone->GetCallContacts();
  ASSERT_NE(contacts, nullptr);
  const CCallContactRef interim = contacts->CreateInterimContact({u"Bob", u"1002", u"acc-7"});
  CContact* contact = dynamic_cast<CContact*>(interim.Get());
  ASSERT_NE(contact, nullptr);
  EXPECT_TRUE(contact->IsSilent());
  EXPECT_FALSE(contact->IsHidden());
  EXPECT_EQ(contact->GetNameFirst(), u"Bob");
  ASSERT_EQ(contact->GetPhones().GetCount(), 1u);
  CContactPhone* entry = contact->GetPhones()[0];
  EXPECT_EQ(entry->GetNumber(), u"1002");
  EXPECT_EQ(entry->GetType(), ECONTACT_PHONE_TYPE_PHONE);
  EXPECT_EQ(entry->GetHeldAccountMappingType(), ECONTACT_PHONE_ACCOUNT_CUSTOM);
  EXPECT_EQ(entry->GetAccountId(), u"acc-7");
  const CVariant value = contacts->GetContactValue(contact);
  EXPECT_EQ(value.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_EQ(value.GetNumber(), contact->GetIdentity());
  EXPECT_EQ(contacts->GetContactValue(nullptr).GetNumber(), 0u);
  // No lookups and no hidden contacts without the contact services.
  EXPECT_FALSE(contacts->CreateContactSearch(nullptr));
  EXPECT_FALSE(contacts->CreateHiddenContact({u"Bob", u"1002", u"acc-7"}));
}

// A call's contact as the transcription service gets it: the phone's contact gives its names
// and numbers (an e-mail entry as an address) to entry 422 with the service's call id.
TEST_F(PhoneContactsTest, CallContactToTheTranscriptionService) {
  ASSERT_TRUE(CNarvioService::SetBaseAddressOverride("https://narvio.test/"));
  CNarvioService& narvio = phone->GetOptions().narvio;
  narvio.enabled = true;
  BindAndStart(phone);  // the service control lives in the glue's registry
  narvio.Apply(true);
  ASSERT_NE(narvio.GetEngineClient(), nullptr);
  std::vector<std::string> sent;
  gluetest::Script<422>() = [&](const char* id, const NarvioContactInfo* c) {
    std::string line =
        std::string(id) + " " + (c->firstName ? c->firstName : "-") + " " + (c->company ? c->company : "-");
    for (uint64_t i = 0; i < c->phoneCount; ++i) {
      line += " " + std::to_string(c->phones[i].type) + ":" + c->phones[i].number;
    }
    for (uint64_t i = 0; i < c->emailCount; ++i) line += " mail:" + std::string(c->emails[i]);
    sent.push_back(line);
    return qtx_result{0};
  };
  TRefCountPtr<CContact> contact = Contact();
  contact->GetPhones().AddPhone(4, u"ada@x", 0, 0, u"", u"", u"", 0, CVariant());
  auto* control = new XWrapperImp::CCallControl(1, 55, "sip:1002@x", nullptr);
  auto* raw = new CCall(phone, nullptr, contact.Get(), control, u"1002", u"Ada", u"x", u"alice");
  raw->AddRef();
  TRefCountPtr<CCall> call = TRefCountPtr<CCall>::Adopt(raw);
  call->SetNarvioCallId(u"svc-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("svc-1 Ada - ", 0), 0u) << sent[0];
  EXPECT_NE(sent[0].find("mail:ada@x"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(":1002"), std::string::npos) << sent[0];
  call->SetNarvioCallId(u"");  // no id: nothing
  EXPECT_EQ(sent.size(), 1u);
  narvio.enabled = false;
  narvio.Apply(true);
  call->SetNarvioCallId(u"svc-2");  // the service is off: nothing reaches the engine
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace phonetest
