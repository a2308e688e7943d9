// The contact subscriptions of a registered account on the recording function table, driven
// by the engine's peer events as the engine raises them: two contacts sharing the number 1002
// and one with 1003, each peer event against the "contact" and "remote-call" events per
// (contact, contact phone) pair, the engine requests made and the messages in HistoryV2.db;
// watchers of the user's presence, sending through the contact phone's API, and the
// subscription's life across registrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../account/AccountEngineFixture.h"
#include "LogLines.h"
#include "WatchingContact.h"
#include "app/call/RemoteCall.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactService.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/ContactServicesPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactSubscriptions.h"
#include "app/contacts/TextMessage.h"
#include "peer/sqlite_cli.h"
#include "xservice/contact/InPlace.h"
#include "xservice/contact/XContact.h"

namespace contacttest {
namespace {

using accounttest::AccountEngineTest;
using gluetest::Recorder;
using gluetest::Script;

constexpr qtx_id kUser = 7;

bool Settled(LogLines& log);

class ContactSubscriptionTest : public AccountEngineTest {
 public:
  void SetUp() override {
    AccountEngineTest::SetUp();
    // Every new engine contact gets the next id from 300, every message from 500.
    Script<185>() = [this](qtx_id, const char* target, qtx_id* contact, int, int, int) {
      *contact = nextContact_++;
      contactIds_[target ? target : ""] = *contact;
      return qtx_result{0};
    };
    Script<152>() = [this](qtx_id, unsigned, const char*, qtx_id* message) {
      *message = lastMessage_ = nextMessage_++;
      return qtx_result{static_cast<int>(Recorder::Answer(152))};
    };
    Script<337>() = [this](qtx_id, const char* number, unsigned, const char*, int, qtx_id* message) {
      *message = lastMessage_ = nextMessage_++;
      smsNumber_ = number != nullptr ? number : "";
      return qtx_result{static_cast<int>(Recorder::Answer(337))};
    };
    account = AppliedAccount();
    account->subscribePresence = CPropertyBoolean(true);
    account->useBLF = CPropertyBoolean(true);
    account->subscriptionSendTypingNotification = CPropertyBoolean(true);
    Register();
  }
  void TearDown() override {
    contacts.clear();
    AccountEngineTest::TearDown();
  }
  void Register() {
    Raise<1>(kUser, "sip:alice@example.org", 0, 0);
    Clear();
  }
  // A contact watching number through the account, kept for the test.
  CContact* Add(const std::u16string& first, const std::u16string& number, CContactService* service = nullptr) {
    contacts.push_back(WatchingContact(phone, account, first, number, service));
    return contacts.back().Get();
  }
  // Ada and Bob share 1002, Cy has 1003; the log starts empty.
  void AddThree() {
    Add(u"Ada", u"1002");
    Add(u"Bob", u"1002");
    Add(u"Cy", u"1003");
    Clear();
  }
  qtx_id Peer(const std::string& number) { return contactIds_[number]; }
  // The id of the last message handed to the engine.
  qtx_id Message() const { return lastMessage_; }
  // The number the last SMS was handed to the engine for.
  const std::string& SmsNumber() const { return smsNumber_; }
  // text with "{1002}" and "{1003}" replaced by the engine contacts of those numbers.
  std::string Expand(std::string text) {
    for (const char* number : {"1002", "1003"}) {
      const std::string key = std::string("{") + number + "}";
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), std::to_string(Peer(number)));
    }
    return text;
  }
  CContactSubscriptions* Subscriptions() { return CContactSubscriptions::Of(account); }
  // A row of a sending table: the three contacts, the engine entry at slot answering answer;
  // Ada's phone. EndSendingRow undoes it all.
  CContactPhone* StartSendingRow(int slot, int64_t answer) {
    AddThree();
    Recorder::Answers()[slot] = answer;
    return contacts[0]->GetPhones()[0];
  }
  void EndSendingRow(int slot) {
    Recorder::Answers().erase(slot);
    for (const TRefCountPtr<CContact>& contact : contacts) contact->UnsubscribeAll();
    contacts.clear();
    Clear();
  }
  // Ann and Ben of the local store (ready first), both with the number 2010, saved; the log
  // and the request record start empty.
  void AddAnnAndBenSharing2010(LogLines& log, CContactService*& local, std::vector<TRefCountPtr<CContact>>& sharing) {
    local = GetContactServicesPhone(phone)->GetContactServiceList()->GetLocalService();
    ASSERT_TRUE(accounttest::RunCompletionsUntil([&] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; }));
    ASSERT_TRUE(Settled(log));
    for (const char16_t* name : {u"Ann", u"Ben"}) {
      TRefCountPtr<CContact> contact = local->CreateContact();
      ASSERT_TRUE(contact);
      contact->SetNameParts(name, u"", u"");
      ASSERT_TRUE(contact->GetPhones().AddPhone(ECONTACT_PHONE_TYPE_HOME, u"2010", ECONTACT_PHONE_ACCOUNT_DEFAULT,
                                                ECONTACT_PHONE_ACCOUNT_NONE, u"", u"", u"", 0, CVariant()));
      ASSERT_TRUE(contact->Commit());
      sharing.push_back(contact);
    }
    ASSERT_TRUE(Settled(log));
    Clear();
  }

  // "Ada presence_state 1002", "Bob brief_presence_state", "Ada remote-call created 1002" ...
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> out;
    auto name = [](const CVariant& v) {
      auto* contact = dynamic_cast<CContact*>(v.GetObject().Get());
      return contact ? U16ToUTF8(contact->GetNameFirst()) : std::string("-");
    };
    auto number = [](const CVariant& v) {
      auto* entry = dynamic_cast<CContactPhone*>(v.GetObject().Get());
      return entry ? " " + U16ToUTF8(entry->GetNumber()) : std::string();
    };
    // Taken as the user interface takes them: a message handed over is released once seen.
    std::vector<TRefCountPtr<CTextMessage>> messages;
    for (const auto& [kind, args] : provider.fired) {
      if (kind == eAPICallbackContact && args.size() >= 3)
        out.push_back(name(args[0]) + " " + U16ToUTF8(args[2].GetText()) + number(args[1]));
      if (kind == eAPICallbackContact && args.size() >= 4) {
        if (auto* message = dynamic_cast<CTextMessage*>(args[3].GetObject().Get()))
          messages.push_back(TRefCountPtr<CTextMessage>(message));
      }
      if (kind == eAPICallbackRemoteCall && args.size() >= 4)
        out.push_back(name(args[0]) + " remote-call " + U16ToUTF8(args[3].GetText()) + number(args[1]));
    }
    provider.fired.clear();
    // Each consumer that took a text holds it until its own "release".
    for (const TRefCountPtr<CTextMessage>& message : messages) {
      provider.Call(*message, u"release");
      events_.Call(*message, u"release");
    }
    return out;
  }
  // The engine requests of the subscriptions since the last clear (peers, messages, typing,
  // watchers).
  static std::string Requests() {
    std::string out;
    for (const gluetest::Recorded& r : Recorder::Log()) {
      if (r.slot != 185 && r.slot != 148 && r.slot != 149 && r.slot != 152 && r.slot != 153 && r.slot != 145 &&
          r.slot != 146)
        continue;
      out += (out.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    }
    return out;
  }
  // The rows a step queued are written by the store's worker: stored at once first.
  std::string HistoryFile() {
    phone->GetHistoryService()->CommitWrites();
    return U16ToUTF8(phone->GetApplicationPaths().HistoryServicePath());
  }
  // The highest row id so far ("0" for none).
  std::string HistoryMark() {
    std::string id = peertest::SqliteQuery(HistoryFile(), "SELECT ifnull(max(ID), 0) FROM HistoryView");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id.empty() ? "0" : id;
  }
  // The message rows of HistoryV2.db after mark: "<status>:<origin>:<body>:<events with an
  // error>" per row, in order.
  std::vector<std::string> MessageRows(const std::string& mark = "0") {
    const std::string text = peertest::SqliteQuery(
        HistoryFile(),
        "SELECT h.Status || ':' || ifnull((SELECT d.Integer FROM DetailView d WHERE d.History = h.ID AND "
        "d.Event = 536875008 ORDER BY d.ID DESC LIMIT 1), '') || ':' || ifnull((SELECT d.String FROM DetailView d "
        "WHERE d.History = h.ID AND d.Event = 536875776 ORDER BY d.ID DESC LIMIT 1), '') || ':' || "
        "(SELECT count(*) FROM DetailView d WHERE d.History = h.ID AND d.Error IS NOT NULL AND d.Error <> 0) "
        "FROM HistoryView h WHERE h.Type = 32 AND h.ID > " +
            mark + " ORDER BY h.ID");
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) rows.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return rows;
  }

  CAccount* account = nullptr;
  std::vector<TRefCountPtr<CContact>> contacts;

 private:
  qtx_id nextContact_ = 300;
  qtx_id nextMessage_ = 500;
  qtx_id lastMessage_ = 0;
  std::string smsNumber_;
  std::map<std::string, qtx_id> contactIds_;
};

// One subscription per number on the account, fed to each pair; the first registration's
// flags reach the engine masked by what the account allows.
TEST_F(ContactSubscriptionTest, PairsSharingANumberShareOneSubscription) {
  AddThree();
  ASSERT_NE(Subscriptions(), nullptr);
  const auto& list = Subscriptions()->GetList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(U16ToUTF8(list[0]->GetNumber()), "1002");
  EXPECT_EQ(list[0]->GetPhoneEntries().size(), 2u);
  EXPECT_EQ(list[1]->GetPhoneEntries().size(), 1u);
  EXPECT_NE(Peer("1002"), 0u);
  // A second subscribe of a subscribed phone changes nothing.
  contacts[0]->GetPhones().SubscribeAll();
  EXPECT_EQ(list[0]->GetPhoneEntries().size(), 2u);
  EXPECT_EQ(Requests(), "");
}

struct PeerEventRow {
  const char* name;
  std::vector<const char16_t*> off;  // features switched off for the row
  std::function<void(ContactSubscriptionTest&)> raise;
  std::vector<std::string> events;
  int32_t adaPresence;  // the contact's combined presence afterwards
  std::vector<std::string> messageRows;
};

TEST_F(ContactSubscriptionTest, PeerEventsReachEveryPair) {
  using T = ContactSubscriptionTest;
  auto status = [](int32_t open, const char* note) {
    return [=](T& t) { t.Raise<53>(kUser, t.Peer("1002"), open, note); };
  };
  auto message = [](const char* type, const char* body) {
    return [=](T& t) {
      t.Raise<59>(kUser, t.Peer("1002"), "1002", "Robert", type,
                  static_cast<int32_t>(std::char_traits<char>::length(body)), reinterpret_cast<const uint8_t*>(body));
    };
  };
  auto dialog = [](qtx_id id, int32_t state) {
    return [=](T& t) {
      const qtx_peer_dialog_status s{state, 0, 1, "Ada", "1002", "Dave", "1009"};
      t.Raise<144>(t.Peer("1002"), id, &s);
    };
  };
  auto both = [](std::function<void(T&)> a, std::function<void(T&)> b) {
    return [=](T& t) {
      a(t);
      b(t);
    };
  };
  const std::vector<std::string> away = {"Ada brief_presence_state", "Ada presence_state 1002",
                                         "Bob brief_presence_state", "Bob presence_state 1002"};
  // One row and one event for the text, the first contact's, though Bob has the number too.
  const std::vector<std::string> incoming = {"Ada incoming_message 1002", "Ada updated_new_count"};
  const std::vector<std::string> two = {"1:2:hello:0"};
  const std::vector<PeerEventRow> rows = {
      {"open with Away", {}, status(1, "Away"), away, PRESENCE_AWAY, {}},
      {"closed with Away stays offline", {}, status(0, "Away"), {}, PRESENCE_OFFLINE, {}},
      {"open with a note in other letters is online", {}, status(1, "away"), away, PRESENCE_ONLINE, {}},
      {"open with an empty note is online", {}, status(1, ""), away, PRESENCE_ONLINE, {}},
      {"presence off: nothing", {u"presence"}, status(1, "Away"), {}, PRESENCE_OFFLINE, {}},
      {"terminated after Away is offline again",
       {},
       both(status(1, "Away"), [](T& t) { t.Raise<54>(kUser, t.Peer("1002"), 0, "timeout"); }),
       {"Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002",
        "Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002"},
       PRESENCE_OFFLINE,
       {}},
      {"retrying after Away is offline again",
       {},
       both(status(1, "Away"), [](T& t) { t.Raise<55>(kUser, t.Peer("1002")); }),
       {"Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002",
        "Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002"},
       PRESENCE_OFFLINE,
       {}},
      {"text/plain", {}, message("text/plain", "hello"), incoming, PRESENCE_OFFLINE, two},
      {"TEXT/Plain", {}, message("TEXT/Plain", "hello"), incoming, PRESENCE_OFFLINE, two},
      {"text/plain with the UTF-8 charset",
       {},
       message("text/plain;charset=UTF-8", "hello"),
       incoming,
       PRESENCE_OFFLINE,
       two},
      {"text/plain with a quoted charset and a blank",
       {},
       message("text/plain; charset=\"utf-8\"", "hello"),
       incoming,
       PRESENCE_OFFLINE,
       two},
      {"another charset is dropped", {}, message("text/plain;charset=ISO-8859-1", "hello"), {}, PRESENCE_OFFLINE, {}},
      {"is-composing body is dropped", {}, message("application/im-iscomposing+xml", "<x/>"), {}, PRESENCE_OFFLINE, {}},
      {"chat off: dropped", {u"chat"}, message("text/plain", "hello"), {}, PRESENCE_OFFLINE, {}},
      {"typing starts",
       {},
       [](T& t) { t.Raise<62>(kUser, t.Peer("1002"), "1002", "Robert", 1, "text/plain", ""); },
       {"Ada started_typing 1002", "Bob started_typing 1002"},
       PRESENCE_OFFLINE,
       {}},
      {"typing stops",
       {},
       [](T& t) { t.Raise<62>(kUser, t.Peer("1002"), "1002", "Robert", 0, "text/plain", ""); },
       {"Ada stopped_typing 1002", "Bob stopped_typing 1002"},
       PRESENCE_OFFLINE,
       {}},
      {"typing with chat off",
       {u"chat"},
       [](T& t) { t.Raise<62>(kUser, t.Peer("1002"), "1002", "Robert", 1, "text/plain", ""); },
       {},
       PRESENCE_OFFLINE,
       {}},
      {"accept types and a stray delivery result are only traced",
       {},
       both([](T& t) { t.Raise<116>(kUser, t.Peer("1002"), static_cast<const char* const*>(nullptr)); },
            [](T& t) { t.Raise<60>(kUser, t.Peer("1002"), qtx_id{999}, 0, static_cast<const uint8_t*>(nullptr)); }),
       {},
       PRESENCE_OFFLINE,
       {}},
      {"a confirmed dialog is a remote call of each pair",
       {},
       dialog(900, 3),
       {"Ada brief_remote_call_state", "Ada remote-call created 1002", "Bob brief_remote_call_state",
        "Bob remote-call created 1002"},
       PRESENCE_OFFLINE,
       {}},
      {"two dialogs, then the first ends",
       {},
       both(both(dialog(900, 2), dialog(901, 3)), dialog(900, 4)),
       // Early ranks above confirmed: the second dialog changes no contact's state, the end
       // of the first brings it down to the second's.
       {"Ada brief_remote_call_state", "Ada remote-call created 1002", "Bob brief_remote_call_state",
        "Bob remote-call created 1002", "Ada remote-call created 1002", "Bob remote-call created 1002",
        "Ada brief_remote_call_state", "Ada remote-call removed 1002", "Bob brief_remote_call_state",
        "Bob remote-call removed 1002"},
       PRESENCE_OFFLINE,
       {}},
      {"a dialog that ends unseen leaves nothing", {}, dialog(902, 4), {}, PRESENCE_OFFLINE, {}},
      {"blf off: nothing", {u"blf"}, dialog(900, 3), {}, PRESENCE_OFFLINE, {}},
      {"remote calls off: counted, not announced",
       {u"remote_calls"},
       dialog(900, 3),
       {"Ada brief_remote_call_state", "Bob brief_remote_call_state"},
       PRESENCE_OFFLINE,
       {}},
  };
  for (const PeerEventRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mark = HistoryMark();
    AddThree();
    for (const char16_t* feature : row.off) SetFeature(feature, false);
    row.raise(*this);
    EXPECT_EQ(TakeEvents(), row.events);
    EXPECT_EQ(contacts[0]->GetPresenceState(), row.adaPresence);
    // Cy's number heard nothing.
    EXPECT_EQ(contacts[2]->GetPresenceState(), PRESENCE_OFFLINE);
    EXPECT_EQ(MessageRows(mark), row.messageRows);
    for (const char16_t* feature : row.off) SetFeature(feature, true);
    for (const TRefCountPtr<CContact>& contact : contacts) contact->UnsubscribeAll();
    contacts.clear();
    ASSERT_TRUE(Subscriptions()->GetList().empty());
    Clear();
  }
}

// A watcher of the user's presence: the subscription of its number takes the request and
// answers it with the user's presence (an invisible user as "Offline"), is told of the
// user's later presence and lets the control go when the watcher's subscription ends; a
// stranger is refused, and so is the contact's user at another domain.
TEST_F(ContactSubscriptionTest, WatchersOfTheUsersPresence) {
  using T = ContactSubscriptionTest;
  struct Row {
    const char* name;
    const char* watcher;
    const char* host;
    ePresenceState_tag profile;
    std::function<void(T&)> then;
    std::string requests;
  };
  auto ended = [](T& t) { t.Raise<52>(kUser, qtx_id{77}, "timeout"); };
  const std::vector<Row> rows = {
      {"a contact's number is accepted", "1002", "example.org", PRESENCE_ONLINE, nullptr,
       "146(77,1,\"Online\") 149({1002})"},
      {"an invisible user is offline to it", "1002", "example.org", PRESENCE_INVISIBLE, nullptr,
       "146(77,0,\"Offline\") 149({1002})"},
      {"a stranger is refused", "1009", "example.org", PRESENCE_ONLINE, nullptr, "145(77,1,0)"},
      {"a contact's user at another domain is refused", "1002", "other.example", PRESENCE_ONLINE, nullptr,
       "145(77,1,0)"},
      {"the user's next presence reaches it", "1003", "example.org", PRESENCE_ONLINE,
       [](T& t) { t.Subscriptions()->SendOwnPresence(PRESENCE_AWAY); },
       "146(77,1,\"Online\") 149({1003}) 146(77,1,\"Away\")"},
      // Letting the control go deletes it, which rejects what the engine still holds.
      {"its end releases the control", "1002", "example.org", PRESENCE_ONLINE, ended,
       "146(77,1,\"Online\") 149({1002}) 145(77,1,0)"},
      {"a stranger's end touches nothing", "1009", "example.org", PRESENCE_ONLINE, ended, "145(77,1,0)"},
      {"the last phone leaving rejects it", "1002", "example.org", PRESENCE_ONLINE,
       [](T& t) { t.account->UnsubscribeContacts(); },
       "146(77,1,\"Online\") 149({1002}) 145(77,1,0) 148({1002}) 148({1003})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AddThree();
    phone->GetOptions().profile.state.SetValue(row.profile);
    Raise<51>(kUser, qtx_id{77}, row.watcher, "Bob", row.host);
    if (row.then) row.then(*this);
    EXPECT_EQ(Requests(), Expand(row.requests));
    for (const TRefCountPtr<CContact>& contact : contacts) contact->UnsubscribeAll();
    contacts.clear();
    Clear();
  }
}

// A number only a hidden contact holds (the one the phone keeps of a stranger's calls and
// texts) is neither watched, its peer made with no flags to carry its texts alone, nor taken
// as a watcher of the user's presence; a contact the person saves with the number makes it
// both, the peer made anew with the account's flags, and once that contact goes it is
// neither again, the watcher it was serving refused. A peer with a text awaiting its answer
// is made anew only once the answer came: a peer made anew drops the texts queued on it.
TEST_F(ContactSubscriptionTest, AStrangersNumberIsWatchedAndWatchesOnlyOnceSavedAsAContact) {
  const auto hiddenWatching = [this](const std::u16string& first) {
    TRefCountPtr<CContact> contact = MakeCounted<CContact>(phone, false);
    contact->SetNameParts(first, u"", u"");
    contact->SetHidden(true);
    contact->AddCallPhone(u"1009", account->ident.GetValue());
    CContactPhone* entry = contact->GetPhones()[0];
    entry->SetPresenceAccountMappingType(ECONTACT_PHONE_ACCOUNT_CUSTOM);
    entry->SetPresenceAccountId(account->ident.GetValue());
    contact->GetPhones().SubscribeAll();
    return contact;
  };
  const auto peer = [this] { return std::to_string(Peer("1009")); };
  const auto watcher = [this](qtx_id id) { Raise<51>(kUser, id, "1009", "Zed", "example.org"); };
  const auto step = [this](const std::string& expected) {
    EXPECT_EQ(Requests(), expected);
    Clear();
  };

  TRefCountPtr<CContact> stranger = hiddenWatching(u"Zed");
  step("185(7,\"1009\",ptr,60,-1,0)");
  watcher(77);
  step("145(77,1,0)");
  // A second hidden contact of the number changes nothing.
  TRefCountPtr<CContact> again = hiddenWatching(u"Zed");
  step("");

  std::string first = peer();
  TRefCountPtr<CContact> saved = WatchingContact(phone, account, u"Zoe", u"1009");
  step("148(" + first + ") 185(7,\"1009\",ptr,60,-1,3)");
  watcher(78);
  step("146(78,1,\"Online\") 149(" + peer() + ")");

  first = peer();
  saved->UnsubscribeAll();
  step("145(78,1,0) 148(" + first + ") 185(7,\"1009\",ptr,60,-1,0)");
  watcher(79);
  step("145(79,1,0)");

  // A text to the stranger still awaiting its answer when the contact is saved.
  first = peer();
  CContactPhone* entry = stranger->GetPhones()[0];
  EXPECT_EQ(provider.Call(*entry, u"sendMessage", {CVariant(u"hi")}).GetLong(), 0);
  const qtx_id text = Message();
  Clear();
  saved = WatchingContact(phone, account, u"Zoe", u"1009");
  step("");
  Raise<60>(kUser, Peer("1009"), text, 2, reinterpret_cast<const uint8_t*>("hi"));
  // Taken before the step clears them: the event hands the client the text, which only its
  // "release" gives back; dropped unseen, it kept the text and its stranger's contact.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"Zed outgoing_message 1009"});
  step("148(" + first + ") 185(7,\"1009\",ptr,60,-1,3)");

  for (const TRefCountPtr<CContact>& contact : {stranger, again, saved}) contact->UnsubscribeAll();
  EXPECT_TRUE(Subscriptions()->GetList().empty());
}

// Sending through a contact phone's API: the message is recorded once, for the first pair of
// its number, and handed to the engine once, the stop-typing notice follows, and the delivery
// result reaches that row; a send the engine refuses answers 1, leaves the error in it and is
// told.
TEST_F(ContactSubscriptionTest, SendingThroughAContactPhone) {
  using T = ContactSubscriptionTest;
  struct Row {
    const char* name;
    int64_t answer;  // the engine's answer to the send
    std::function<void(T&)> then;
    int64_t result;
    std::string requests;
    std::vector<std::string> events;
    std::vector<std::string> rows;
    int32_t state;  // the message's delivery state
  };
  const std::vector<Row> rows = {
      {"sent, then delivered",
       0,
       [](T& t) { t.Raise<60>(kUser, t.Peer("1002"), t.Message(), 2, reinterpret_cast<const uint8_t*>("hi")); },
       0,
       "152({1002},2,\"hi\",ptr) 153({1002},0)",
       {"Ada outgoing_message 1002"},
       {"2:1:hi:0"},
       ETEXT_MESSAGE_DONE_OK},
      {"sent, then failed",
       0,
       [](T& t) {
         t.Raise<61>(kUser, t.Peer("1002"), t.Message(), 2, reinterpret_cast<const uint8_t*>("hi"),
                     accounttest::kForbiddenCode);
       },
       0,
       "152({1002},2,\"hi\",ptr) 153({1002},0)",
       {"Ada outgoing_message 1002"},
       {"2:1:hi:1"},
       ETEXT_MESSAGE_DONE_FAILED},
      // Told failed with its reason, as a text refused later is.
      {"refused by the engine answers 1",
       -7,
       nullptr,
       1,
       "152({1002},2,\"hi\",ptr) 153({1002},0)",
       {"Ada outgoing_message 1002"},
       {"2:1:hi:1"},
       ETEXT_MESSAGE_DONE_FAILED},
      {"pending until the result",
       0,
       nullptr,
       0,
       "152({1002},2,\"hi\",ptr) 153({1002},0)",
       {},
       {"2:1:hi:0"},
       ETEXT_MESSAGE_PENDING},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mark = HistoryMark();
    CContactPhone* entry = StartSendingRow(152, row.answer);
    const TRefCountPtr<CContactSubscription> subscription = entry->GetSubscription();
    ASSERT_TRUE(subscription);
    EXPECT_EQ(provider.Call(*entry, u"sendMessage", {CVariant(u"hi")}).GetLong(), row.result);
    const bool pending = subscription->GetPendingMessageCount() == 1;
    EXPECT_EQ(pending, row.answer == 0);
    if (row.then) row.then(*this);
    EXPECT_EQ(Requests(), Expand(row.requests));
    EXPECT_EQ(TakeEvents(), row.events);
    EXPECT_EQ(MessageRows(mark), row.rows);
    EXPECT_EQ(subscription->GetPendingMessageCount(), row.state == ETEXT_MESSAGE_PENDING ? 1u : 0u);
    EndSendingRow(152);
  }
}

// "sendSMSMessage" hands the text to the account's engine user for the phone's number; the
// network's acceptance makes the message sent, its refusal failed with the reason (the Q.850
// cause and its text); an engine that refuses at once answers 1, the text told failed.
TEST_F(ContactSubscriptionTest, SendingAnSmsThroughAContactPhone) {
  using T = ContactSubscriptionTest;
  struct Row {
    const char* name;
    int64_t answer;  // the engine's answer to the send
    std::function<void(T&)> then;
    int64_t result;
    int32_t state;      // the message's delivery state
    int cause;          // of its error record, 0 for none
    const char* reason;  // the start of its error text
  };
  const std::vector<Row> rows = {
      {"accepted", 0, [](T& t) { t.Raise<127>(t.Message()); }, 0, ETEXT_MESSAGE_DONE_OK, 0, ""},
      {"refused by the network", 0, [](T& t) { t.Raise<129>(kUser, t.Message(), 1, 21); }, 0,
       ETEXT_MESSAGE_DONE_FAILED, 21, "SMS refused by the network (cause 21): Rejected"},
      {"not answered in time", 0, [](T& t) { t.Raise<129>(kUser, t.Message(), 1, 102); }, 0,
       ETEXT_MESSAGE_DONE_FAILED, 102, "SMS refused by the network (cause 102): No answer in time"},
      {"refused by the engine answers 1", -7, nullptr, 1, ETEXT_MESSAGE_DONE_FAILED, 127, "Unable to send message"},
      {"pending until the result", 0, nullptr, 0, ETEXT_MESSAGE_PENDING, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CContactPhone* entry = StartSendingRow(337, row.answer);
    const TRefCountPtr<CContactSubscription> subscription = entry->GetSubscription();
    ASSERT_TRUE(subscription);
    EXPECT_EQ(provider.Call(*entry, u"sendSMSMessage", {CVariant(u"hi")}).GetLong(), row.result);
    EXPECT_EQ(SmsNumber(), "1002");
    if (row.then) row.then(*this);
    // The message as the events hand it over once it is done.
    TRefCountPtr<CTextMessage> message;
    for (const auto& [kind, args] : provider.fired) {
      if (kind == eAPICallbackContact && args.size() >= 4 && !message)
        message = TRefCountPtr<CTextMessage>(dynamic_cast<CTextMessage*>(args[3].GetObject().Get()));
    }
    const std::vector<std::string> events = TakeEvents();
    if (row.state != ETEXT_MESSAGE_PENDING) {
      EXPECT_EQ(events, (std::vector<std::string>{"Ada outgoing_message 1002"}));
    }
    EXPECT_EQ(subscription->GetPendingMessageCount(), row.state == ETEXT_MESSAGE_PENDING ? 1u : 0u);
    if (message) {
      EXPECT_EQ(message->GetState(), row.state);
      EXPECT_EQ(message->GetError()->cause.GetValue(), row.cause);
      EXPECT_EQ(U16ToUTF8(message->GetError()->text.GetValue()).rfind(row.reason, 0), 0u)
          << U16ToUTF8(message->GetError()->text.GetValue());
    } else {
      EXPECT_EQ(row.state, ETEXT_MESSAGE_PENDING) << "no message handed over";
    }
    EndSendingRow(337);
  }
}

// Typing notices answer whether the engine took one; the account's option off sends none; a
// phone that lost its subscription (its contacts made anew) texts through the number's watch,
// made again at once, while its account is registered; one whose account is not sends nothing
// at all, its text refused.
TEST_F(ContactSubscriptionTest, TypingAndPhonesWithoutASubscription) {
  AddThree();
  CContactPhone* entry = contacts[0]->GetPhones()[0];
  EXPECT_EQ(provider.Call(*entry, u"sendTypingNotification", {CVariant::FromBool(true)}).GetLong(), 0);
  Recorder::Answers()[153] = -2;
  EXPECT_EQ(provider.Call(*entry, u"sendTypingNotification", {CVariant::FromBool(false)}).GetLong(), 1);
  Recorder::Answers().erase(153);
  account->subscriptionSendTypingNotification = CPropertyBoolean(false);
  EXPECT_EQ(provider.Call(*entry, u"sendTypingNotification", {CVariant::FromBool(true)}).GetLong(), 1);
  EXPECT_EQ(Requests(), Expand("153({1002},1) 153({1002},0)"));
  Clear();

  entry->Unsubscribe();
  EXPECT_FALSE(entry->GetSubscription());
  EXPECT_EQ(provider.Call(*entry, u"sendMessage", {CVariant(u"hi")}).GetLong(), 0);
  EXPECT_NE(Requests().find("152(300,2,\"hi\",ptr)"), std::string::npos) << Requests();
  Clear();
  TakeEvents();

  account->SetState(EACCOUNT_STATE_NOT_REGISTERED);
  entry->Unsubscribe();
  Clear();
  EXPECT_EQ(provider.Call(*entry, u"sendMessage", {CVariant(u"hi")}).GetLong(), 1);
  EXPECT_EQ(provider.Call(*entry, u"sendTypingNotification", {CVariant::FromBool(true)}).GetLong(), 1);
  EXPECT_EQ(provider.Get(*entry, u"remoteCallCount").second.GetLong(), 0);
  EXPECT_EQ(Requests(), "");
  // The text that could not go is told failed, and released as a client does.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Ada outgoing_message 1002"}));
}

// The lifetimes across the engine boundary: a delivery result for a message whose
// subscription went with its last phone still reaches the message, once, and is told for the
// contact it was sent to (else a failure the engine reported just before read as sent);
// "release" called twice on a received message by one of the two consumers that took it gives
// back only that one's hold: the other still holds it until its own "release".
TEST_F(ContactSubscriptionTest, LateResultsAndADoubleRelease) {
  AddThree();
  CContactPhone* entry = contacts[0]->GetPhones()[0];
  const qtx_id peer = Peer("1002");
  EXPECT_EQ(provider.Call(*entry, u"sendMessage", {CVariant(u"hi")}).GetLong(), 0);
  for (const TRefCountPtr<CContact>& contact : contacts) contact->UnsubscribeAll();
  Clear();
  Raise<60>(kUser, peer, Message(), 2, reinterpret_cast<const uint8_t*>("hi"));
  Raise<61>(kUser, peer, Message(), 2, reinterpret_cast<const uint8_t*>("hi"), 0);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"Ada outgoing_message 1002"});
  contacts.clear();

  AddThree();
  const char* body = "hello";
  Raise<59>(kUser, Peer("1002"), "1002", "", "text/plain", 5, reinterpret_cast<const uint8_t*>(body));
  std::vector<CTextMessage*> handed;
  for (const auto& [kind, args] : provider.fired) {
    if (kind != eAPICallbackContact || args.size() < 4) continue;
    if (auto* message = dynamic_cast<CTextMessage*>(args[3].GetObject().Get())) handed.push_back(message);
  }
  ASSERT_EQ(handed.size(), 1u);
  const TRefCountPtr<CTextMessage> message(handed[0]);
  EXPECT_EQ(U16ToUTF8(message->GetText()), "hello");
  EXPECT_EQ(message->GetState(), ETEXT_MESSAGE_DONE_OK);
  provider.fired.clear();
  // Handed out once (for the first pair only), to both consumers: one's two releases give up
  // its hold, the other's its own, and the reference goes back.
  for (int i = 0; i < 2; ++i) provider.Call(*message, u"release");
  EXPECT_EQ(message->GetRefCount(), 2);
  events_.Call(*message, u"release");
  EXPECT_EQ(message->GetRefCount(), 1);
}

// The account list ends every account's subscriptions and starts them again with the flags
// it is given.
TEST_F(ContactSubscriptionTest, TheAccountListEndsAndStartsEveryAccountsSubscriptions) {
  AddThree();
  phone->GetAccounts()->UnsubscribeContactsAll();
  EXPECT_EQ(Requests(), Expand("148({1002}) 148({1003})"));
  EXPECT_TRUE(Subscriptions()->GetList().empty());
  EXPECT_FALSE(Subscriptions()->IsSubscribed());
  phone->GetAccounts()->SubscribeContactsAll(1);
  EXPECT_TRUE(Subscriptions()->IsSubscribed());
  EXPECT_EQ(Subscriptions()->GetSubscribeFlags(), 1u);
}

// The subscriptions across registrations: an engine subscription that ended leaves its peer,
// and the next registration makes a new one; an unregistration lets every peer go and the
// registration after it starts over with the phones that subscribe again.
TEST_F(ContactSubscriptionTest, AcrossRegistrations) {
  AddThree();
  const qtx_id first = Peer("1002");
  Raise<54>(kUser, first, 0, "deactivated");
  EXPECT_EQ(Requests(), Expand("148({1002})"));
  Clear();
  Raise<1>(kUser, "sip:alice@example.org", 0, 0);
  EXPECT_EQ(Requests(), "185(7,\"1002\",ptr,60,-1,3)");
  EXPECT_NE(Peer("1002"), first);
  Clear();

  Raise<2>(kUser);
  EXPECT_EQ(Requests(), Expand("148({1002}) 148({1003})"));
  EXPECT_TRUE(Subscriptions()->GetList().empty());
  EXPECT_FALSE(Subscriptions()->IsSubscribed());
  EXPECT_EQ(contacts[0]->GetPresenceState(), PRESENCE_NOT_AVAILABLE);
  Clear();
  // Not registered: refused, the flags kept.
  EXPECT_FALSE(Subscriptions()->SubscribeAll(1));
  EXPECT_EQ(Subscriptions()->GetSubscribeFlags(), 3u);
  Register();
  EXPECT_TRUE(Subscriptions()->IsSubscribed());
  contacts[0]->GetPhones().SubscribeAll();
  EXPECT_EQ(Requests(), "185(7,\"1002\",ptr,60,-1,3)");
}

// A contact phone's remote calls through its API: counted and reached by index while
// "remote_calls" is on; an index past the end answers 12, the feature off 1.
TEST_F(ContactSubscriptionTest, RemoteCallsOfAContactPhone) {
  AddThree();
  const qtx_peer_dialog_status confirmed{3, 0, 1, "Ada", "1002", "Dave", "1009"};
  Raise<144>(Peer("1002"), qtx_id{900}, &confirmed);
  provider.fired.clear();
  CContactPhone* entry = contacts[1]->GetPhones()[0];
  const CVariant count = provider.Get(*entry, u"remoteCallCount").second;
  EXPECT_EQ(count.GetType(), CVariant::SIZE);
  EXPECT_EQ(count.GetNumber(), 1u);
  EXPECT_EQ(contacts[1]->GetRemoteCallsState(), EREMOTE_CALL_STATE_ESTABLISHED);
  const CVariant callback = CVariant::ScriptHandle(97);
  struct Row {
    const char* name;
    bool remoteCalls;
    int32_t index;
    int64_t result;
  };
  const Row rows[] = {{"the first", true, 0, 0}, {"past the end", true, 1, 12}, {"feature off", false, 0, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetFeature(u"remote_calls", row.remoteCalls);
    EXPECT_EQ(provider.Call(*entry, u"getRemoteCall", {CVariant(row.index), callback}).GetLong(), row.result);
    ASSERT_FALSE(provider.executed.empty());
    const std::vector<CVariant>& args = provider.executed.back().second;
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].GetLong(), row.result);
    EXPECT_EQ(dynamic_cast<CRemoteCall*>(args[1].GetObject().Get()) != nullptr, row.result == 0);
    provider.executed.clear();
  }
  SetFeature(u"remote_calls", true);
  // The phone's presence reads its subscription's.
  Raise<53>(kUser, Peer("1002"), 1, "Busy");
  EXPECT_EQ(provider.Get(*entry, u"state").second.GetLong(), PRESENCE_BUSY);
  EXPECT_EQ(provider.Get(*contacts[2]->GetPhones()[0], u"state").second.GetLong(), PRESENCE_OFFLINE);
}

// A contact service's change of settings drops only the phones of its own contacts; the
// subscription stays for the phones of the others.
TEST_F(ContactSubscriptionTest, AServiceDropsOnlyItsOwnPhones) {
  const TRefCountPtr<CContactService> first = MakeCounted<CContactService>(u"S1", u"First");
  const TRefCountPtr<CContactService> second = MakeCounted<CContactService>(u"S2", u"Second");
  Add(u"Ada", u"1002", first.Get());
  Add(u"Bob", u"1002", second.Get());
  Add(u"Cy", u"1003", first.Get());
  Clear();
  Subscriptions()->RefreshServicePhones(first.Get());
  ASSERT_EQ(Subscriptions()->GetList().size(), 1u);
  EXPECT_EQ(Subscriptions()->GetList()[0]->GetPhoneEntries().size(), 1u);
  EXPECT_FALSE(contacts[0]->GetPhones()[0]->GetSubscription());
  EXPECT_TRUE(contacts[1]->GetPhones()[0]->GetSubscription());
  EXPECT_EQ(Requests(), Expand("148({1003})"));
}

// Removing the account from the phone lets its contact phones go at once.
TEST_F(ContactSubscriptionTest, RemovingTheAccountLetsItsPhonesGo) {
  AddThree();
  const std::string expected = Expand("148({1002}) 148({1003})");
  const TRefCountPtr<CAccount> held = phone->RemoveAccount(account);
  EXPECT_EQ(Requests(), expected);
  EXPECT_FALSE(contacts[0]->GetPhones()[0]->GetSubscription());
  EXPECT_EQ(contacts[2]->GetPresenceState(), PRESENCE_NOT_AVAILABLE);
}

// A phone that cannot dial (a mail address, a number not yet saved) refuses "createCall" with
// 1 and the callback (1, empty), and makes no call: the registered default account would make
// one for a phone that can dial.
TEST_F(ContactSubscriptionTest, APhoneThatCannotDialRefusesCreateCallAndPlacesNone) {
  LogLines log;
  CContactService* local = GetContactServicesPhone(phone)->GetContactServiceList()->GetLocalService();
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(accounttest::RunCompletionsUntil([&] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  TRefCountPtr<CContact> contact = local->CreateContact();
  ASSERT_TRUE(contact);
  contact->SetNameParts(u"Mail", u"Only", u"");
  contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_MAIL)->SetNumber(u"ann@example.org");
  contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_CELL)->SetNumber(u"6001");
  ASSERT_TRUE(contact->Commit());
  ASSERT_TRUE(Settled(log));
  CContactPhone& mail = *contact->GetPhones()[0];
  CContactPhone& saved = *contact->GetPhones()[1];
  CContactPhone& unsaved = *contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_CELL);
  unsaved.SetNumber(u"6002");
  phone->GetDefaultAccountSetting() = CPropertyString(account->ident.GetValue());
  const CVariant callback = CVariant::ScriptHandle(97);
  auto callsMade = [] {
    std::string out;
    for (const gluetest::Recorded& r : Recorder::Log())
      if (r.slot == 19 || r.slot == 138) out += (out.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    return out;
  };
  for (CContactPhone* entry : {&mail, &unsaved}) {
    SCOPED_TRACE(U16ToUTF8(entry->GetNumber()));
    ASSERT_FALSE(entry->CanDial());
    Clear();
    provider.executed.clear();
    EXPECT_EQ(provider.Call(*entry, u"createCall", {CVariant::FromBool(false), CVariant(), callback}).GetLong(), 1);
    ASSERT_EQ(provider.executed.size(), 1u);
    EXPECT_EQ(provider.executed[0].second.at(0).GetLong(), 1);
    EXPECT_EQ(provider.executed[0].second.at(1).GetType(), 0);
    EXPECT_EQ(callsMade(), "");
  }
  // The saved number beside them is dialled through the default account.
  ASSERT_TRUE(saved.CanDial());
  Clear();
  provider.Call(saved, u"createCall", {CVariant::FromBool(false), CVariant(), callback});
  EXPECT_EQ(callsMade(), "19(7,\"6001\",ptr)");
  phone->GetCalls().Clear();
}

// The local store's contact Ann (2001), whose presence follows the local service's presence
// account (which the test sets), saved; the log and the request record start empty.
void AddAnnFollowingTheService(LogLines& log, CContactService* local, std::vector<TRefCountPtr<CContact>>& kept) {
  TRefCountPtr<CContact> contact = local->CreateContact();
  ASSERT_TRUE(contact);
  contact->SetNameParts(u"Ann", u"", u"");
  ASSERT_TRUE(contact->GetPhones().AddPhone(ECONTACT_PHONE_TYPE_HOME, u"2001", ECONTACT_PHONE_ACCOUNT_DEFAULT,
                                            ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE, u"", u"", u"", 0, CVariant()));
  ASSERT_TRUE(contact->Commit());
  kept.push_back(contact);
  ASSERT_TRUE(Settled(log));
}

// The local service, ready, its presence account set to account's ident.
CContactService* LocalPresenceOf(CPhone* phone, CAccount* account, LogLines& log) {
  CContactService* local = GetContactServicesPhone(phone)->GetContactServiceList()->GetLocalService();
  if (local == nullptr ||
      !accounttest::RunCompletionsUntil([&] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; }))
    return nullptr;
  local->presenceAccountMappingType = CPropertyContactServiceMapping(XContact::kMappingCustom);
  local->presenceAccountID = CPropertyString(account->ident.GetValue());
  local->Apply(false);
  return Settled(log) ? local : nullptr;
}

// An account added while it is registered (here: removed from the list and added again)
// subscribes the stored contacts whose presence it carries, as a registration would.
TEST_F(ContactSubscriptionTest, AnAccountAddedWhileRegisteredSubscribesItsStoredContacts) {
  LogLines log;
  CContactService* local = LocalPresenceOf(phone, account, log);
  ASSERT_NE(local, nullptr);
  std::vector<TRefCountPtr<CContact>> kept;
  AddAnnFollowingTheService(log, local, kept);
  const TRefCountPtr<CAccount> held = phone->RemoveAccount(account);
  ASSERT_EQ(account->state.GetValue(), EACCOUNT_STATE_REGISTERED);
  Clear();
  phone->AddAccount(account);
  ASSERT_TRUE(Settled(log));
  EXPECT_EQ(Requests(), "185(7,\"2001\",ptr,60,-1,3)");
  EXPECT_TRUE(Subscriptions()->IsSubscribed());
}

// Removing the account that carries the local contacts' presence hands it to the last SIP
// account left, whose subscriptions then take those contacts at once.
TEST_F(ContactSubscriptionTest, RemovingThePresenceAccountSubscribesTheContactsThroughTheLastSipAccount) {
  Script<11>() = [](int, const char*, const char*, const char*, const char*, const char*, const char*) {
    return qtx_result{8};  // the second account's engine user
  };
  CAccount* second = AppliedAccount(u"home", u"bob");
  second->subscribePresence = CPropertyBoolean(true);
  Raise<1>(qtx_id{8}, "sip:bob@example.org", 0, 0);
  LogLines log;
  CContactService* local = LocalPresenceOf(phone, second, log);
  ASSERT_NE(local, nullptr);
  std::vector<TRefCountPtr<CContact>> kept;
  AddAnnFollowingTheService(log, local, kept);
  Clear();
  const TRefCountPtr<CAccount> held = phone->RemoveAccount(second);
  ASSERT_TRUE(Settled(log));
  EXPECT_EQ(U16ToUTF8(local->presenceAccountID.GetValue()), U16ToUTF8(account->ident.GetValue()));
  const std::string requests = Requests();
  EXPECT_NE(requests.find("185(7,\"2001\",ptr,60,-1,3)"), std::string::npos) << requests;
  EXPECT_EQ(requests.find("185(8,"), std::string::npos) << requests;
}

// The account's ident with the case of its letters swapped.
std::u16string OtherCase(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    } else if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  return out;
}

// Runs the application thread until every contact search made so far has gone.
bool Settled(LogLines& log) {
  return accounttest::RunCompletionsUntil([&] {
    return log.Contains("Contact search (", ") destroyed.") == log.Contains("Contact search (", ") created.");
  });
}

// A registration asks the ready contact services for the account's contacts: of the local
// store's contacts, only phones whose presence resolves to the account (custom to it, or
// following the service whose presence account it is) are subscribed; a phone dialled
// through the account without that presence, or naming the account in other letter case, is
// found and left alone; a phone whose presence names another account is not found at all.
TEST_F(ContactSubscriptionTest, ARegistrationSubscribesTheStoredContactsOfTheAccount) {
  LogLines log;
  CContactServices* services = GetContactServicesPhone(phone)->GetContactServiceList();
  ASSERT_NE(services, nullptr);
  CContactService* local = services->GetLocalService();
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(accounttest::RunCompletionsUntil([&] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  const std::u16string id = account->ident.GetValue();
  ASSERT_NE(OtherCase(id), id);
  local->presenceAccountMappingType = CPropertyContactServiceMapping(XContact::kMappingCustom);
  local->presenceAccountID = CPropertyString(id);
  local->Apply(false);
  ASSERT_TRUE(Settled(log));

  struct Row {
    const char* name;
    const char16_t* number;
    int32_t type;
    int32_t dialMapping;
    std::u16string dialId;
    int32_t presenceMapping;
    std::u16string presenceId;
  };
  const Row rows[] = {
      {"Ann", u"2001", ECONTACT_PHONE_TYPE_HOME, ECONTACT_PHONE_ACCOUNT_DEFAULT, u"", ECONTACT_PHONE_ACCOUNT_CUSTOM,
       id},
      {"Ben", u"2002", ECONTACT_PHONE_TYPE_HOME, ECONTACT_PHONE_ACCOUNT_DEFAULT, u"", ECONTACT_PHONE_ACCOUNT_CUSTOM,
       u"{another}"},
      {"Cat", u"2003", ECONTACT_PHONE_TYPE_IPPHONE, ECONTACT_PHONE_ACCOUNT_DEFAULT, u"",
       ECONTACT_PHONE_ACCOUNT_CONTACT_SERVICE, u""},
      {"Dan", u"2004", ECONTACT_PHONE_TYPE_HOME, ECONTACT_PHONE_ACCOUNT_CUSTOM, id, ECONTACT_PHONE_ACCOUNT_NONE, u""},
      {"Eve", u"2005", ECONTACT_PHONE_TYPE_HOME, ECONTACT_PHONE_ACCOUNT_CUSTOM, id, ECONTACT_PHONE_ACCOUNT_CUSTOM,
       OtherCase(id)},
  };
  for (const Row& row : rows) {
    TRefCountPtr<CContact> contact = local->CreateContact();
    ASSERT_TRUE(contact) << row.name;
    contact->SetNameParts(UTF8ToU16(row.name), u"", u"");
    ASSERT_TRUE(contact->GetPhones().AddPhone(row.type, row.number, row.dialMapping, row.presenceMapping, row.dialId,
                                              row.presenceId, u"", 0, CVariant()))
        << row.name;
    ASSERT_TRUE(contact->Commit()) << row.name;
  }

  Raise<2>(kUser);
  Clear();
  log.Clear();
  Raise<1>(kUser, "sip:alice@example.org", 0, 0);
  ASSERT_TRUE(Settled(log));
  EXPECT_EQ(Requests(), "185(7,\"2001\",ptr,60,-1,3) 185(7,\"2003\",ptr,60,-1,3)");
  EXPECT_EQ(log.Contains("Contact subscribe search (", ") found contact ("), 4);
  for (const char* found : {"(Ann).", "(Cat).", "(Dan).", "(Eve)."})
    EXPECT_EQ(log.Contains("Contact subscribe search (", found), 1) << found;
  ASSERT_EQ(Subscriptions()->GetList().size(), 2u);

  // A second registration renews nothing it already has; a service that is not ready starts
  // no search.
  Clear();
  EXPECT_TRUE(local->SubscribeAccountContacts(account));
  ASSERT_TRUE(Settled(log));
  EXPECT_EQ(Requests(), "");
  EXPECT_EQ(Subscriptions()->GetList().size(), 2u);
  local->SetState(ECONTACT_SERVICE_STATE_INITIALIZED);
  EXPECT_FALSE(local->SubscribeAccountContacts(account));
  local->SetState(ECONTACT_SERVICE_STATE_READY);
}

// The searches of a registration start after its step (the account is subscribed at once, the
// store is asked a moment later), and not at all when the account was unregistered first.
TEST_F(ContactSubscriptionTest, TheSearchesOfARegistrationStartAfterItsStepAndNotOnceItEnded) {
  LogLines log;
  CContactService* local = GetContactServicesPhone(phone)->GetContactServiceList()->GetLocalService();
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(accounttest::RunCompletionsUntil([&] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  ASSERT_TRUE(Settled(log));
  const std::string made = ") created.";
  const std::string started = ") started (account ident";

  Raise<2>(kUser);
  log.Clear();
  Raise<1>(kUser, "sip:alice@example.org", 0, 0);
  EXPECT_TRUE(Subscriptions()->IsSubscribed());
  EXPECT_EQ(log.Contains("Contact subscribe search (", made), 0);
  ASSERT_TRUE(Settled(log));
  EXPECT_GE(log.Contains("Contact subscribe search (", started), 1);

  Raise<2>(kUser);
  log.Clear();
  Raise<1>(kUser, "sip:alice@example.org", 0, 0);
  Raise<2>(kUser);
  ASSERT_TRUE(Settled(log));
  EXPECT_EQ(log.Contains("Contact subscribe search (", made), 0);
  EXPECT_FALSE(Subscriptions()->IsSubscribed());
}

// An SMS to the account (the engine's received text) reaches the first contact with the
// sender's number as an incoming SMS (one row), or a new hidden contact when none has it; no
// sender, no message.
TEST_F(ContactSubscriptionTest, AnSmsToTheAccountReachesTheContactsOfItsSender) {
  LogLines log;
  CContactService* local = nullptr;
  std::vector<TRefCountPtr<CContact>> sharing;
  ASSERT_NO_FATAL_FAILURE(AddAnnAndBenSharing2010(log, local, sharing));
  const std::string mark = HistoryMark();
  // The kinds of the messages the events hand over, then the events.
  auto take = [&](std::vector<int32_t>& kinds) {
    for (const auto& [kind, args] : provider.fired)
      if (kind == eAPICallbackContact && args.size() >= 4)
        if (auto* message = dynamic_cast<CTextMessage*>(args[3].GetObject().Get())) kinds.push_back(message->GetKind());
    return TakeEvents();
  };
  Raise<130>(kUser, 0, "", "nobody");
  ASSERT_TRUE(Settled(log));
  std::vector<int32_t> kinds;
  EXPECT_EQ(take(kinds), std::vector<std::string>{});

  Raise<130>(kUser, 0, "2010", "reply by SMS");
  ASSERT_TRUE(Settled(log));
  EXPECT_EQ(take(kinds), (std::vector<std::string>{"Ann incoming_message 2010", "Ann updated_new_count"}));
  EXPECT_EQ(kinds, (std::vector<int32_t>{ETEXT_MESSAGE_KIND_SMS}));
  EXPECT_EQ(MessageRows(mark), (std::vector<std::string>{"1:2:reply by SMS:0"}));

  kinds.clear();
  Raise<130>(kUser, 0, "2012", "from a stranger");
  ASSERT_TRUE(Settled(log));
  const std::vector<std::string> events = take(kinds);
  // The new contact has no name but its number's.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.find(" incoming_message 2012") != std::string::npos; }),
            1);
  EXPECT_EQ(kinds, std::vector<int32_t>{ETEXT_MESSAGE_KIND_SMS});
}

// A chat message of a sender no subscription claims reaches the first contact of its number,
// one row however many contacts have it; a sender no contact has gets a hidden contact of the local store,
// named from the display name, with an IP phone custom to the account, which a second
// message reaches again. An empty sender or another type than chat text starts nothing; a
// body stops at its first zero byte.
TEST_F(ContactSubscriptionTest, AMessageOfAnUnknownSenderFindsItsContactOrMakesOne) {
  LogLines log;
  CContactService* local = nullptr;
  std::vector<TRefCountPtr<CContact>> sharing;
  ASSERT_NO_FATAL_FAILURE(AddAnnAndBenSharing2010(log, local, sharing));
  const std::string mark = HistoryMark();
  auto send = [&](const char* number, const char* name, const char* type, const std::string& body) {
    Raise<59>(kUser, qtx_id{0}, number, name, type, static_cast<int32_t>(body.size()),
              reinterpret_cast<const uint8_t*>(body.data()));
    return Settled(log);
  };

  struct Ignored {
    const char* what;
    const char* number;
    const char* type;
  };
  for (const Ignored& row :
       {Ignored{"no sender number", "", "text/plain"},
        Ignored{"is-composing", "2011", "application/im-iscomposing+xml"}, Ignored{"html", "2011", "text/html"}}) {
    ASSERT_TRUE(send(row.number, "Stranger", row.type, "hello")) << row.what;
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{}) << row.what;
    EXPECT_EQ(log.Contains("Contact text message search (", "started"), 0) << row.what;
  }
  EXPECT_EQ(log.Contains("Contact text message search (", ") refused: the message has no sender number."), 1);
  EXPECT_EQ(MessageRows(mark), std::vector<std::string>{});

  ASSERT_TRUE(send("2010", "", "text/plain", std::string("to both\0and more", 16)));
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Ann incoming_message 2010", "Ann updated_new_count"}));
  EXPECT_EQ(MessageRows(mark), (std::vector<std::string>{"1:2:to both:0"}));
  EXPECT_EQ(Requests(), "");

  const std::string second = HistoryMark();
  ASSERT_TRUE(send("2009", "Zed  Quinn Junior", "text/plain;charset=UTF-8", "first"));
  const TRefCountPtr<CContactSubscription> subscription = Subscriptions()->FindSubscription(u"2009");
  ASSERT_TRUE(subscription);
  ASSERT_EQ(subscription->GetPhoneEntries().size(), 1u);
  CContact* made = subscription->GetPhoneEntries()[0]->GetContact();
  CContactPhone* entry = subscription->GetPhoneEntries()[0]->GetContactPhone();
  EXPECT_TRUE(made->IsHidden());
  EXPECT_EQ(made->GetService(), local);
  EXPECT_EQ(U16ToUTF8(made->GetNameFirst() + u"|" + made->GetNameMiddle() + u"|" + made->GetNameLast()),
            "Zed||Quinn Junior");
  EXPECT_EQ(entry->GetType(), ECONTACT_PHONE_TYPE_IPPHONE);
  EXPECT_EQ(entry->GetNumber(), u"2009");
  EXPECT_EQ(entry->GetHeldAccountMappingType(), ECONTACT_PHONE_ACCOUNT_CUSTOM);
  EXPECT_EQ(entry->GetAccountId(), account->ident.GetValue());
  EXPECT_EQ(entry->GetHeldPresenceMappingType(), ECONTACT_PHONE_ACCOUNT_CUSTOM);
  EXPECT_EQ(entry->GetPresenceAccountId(), account->ident.GetValue());
  // Its peer carries its texts but watches nothing: the person never saved the sender.
  EXPECT_EQ(Requests().rfind("185(7,\"2009\",ptr,60,-1,0)", 0), 0u) << Requests();
  // Saved, subscribed, then renamed again (saved) by the message it receives.
  EXPECT_EQ(TakeEvents(),
            (std::vector<std::string>{"Zed saved", "Zed presence_state 2009", "Zed brief_presence_state", "Zed updated",
                                      "Zed saved", "Zed incoming_message 2009", "Zed updated_new_count"}));
  // Zed's first count of new rows answers before the next message comes: a count still out
  // then answers with the store as it was when it ran, and the row's events would follow
  // that timing.
  ASSERT_TRUE(accounttest::RunCompletionsUntil(
      [&] { return log.Contains("Count filter (", "Junior) search finished.") >= 1; }));
  ASSERT_TRUE(send("2009", "Zed  Quinn Junior", "text/plain", "again"));
  EXPECT_EQ(Subscriptions()->FindSubscription(u"2009").Get(), subscription.Get());
  EXPECT_EQ(subscription->GetPhoneEntries().size(), 1u);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Zed updated", "Zed saved", "Zed incoming_message 2009",
                                                    "Zed updated_new_count"}));
  EXPECT_EQ(MessageRows(second), (std::vector<std::string>{"1:2:first:0", "1:2:again:0"}));
  const std::string hidden = peertest::SqliteQuery(
      DataFolder() + "/ContactsV2.db",
      "SELECT count(*) FROM PhoneView p JOIN InfoView i ON i.Contact = p.Contact WHERE p.Phone = '2009' AND "
      "i.Hidden = 1");
  EXPECT_EQ(hidden.substr(0, hidden.find('\n')), "1");
}

}  // namespace
}  // namespace contacttest
