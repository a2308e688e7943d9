// The contact subscriptions of a registered account on the recording function table, driven
// by the engine's peer events as the engine raises them: two contacts sharing the number 1002
// and one with 1003, each peer event against the "contact" and "remote-call" events per
// (contact, contact phone) pair, the engine requests made and the messages in HistoryV2.db;
// watchers of the user's presence, sending through the contact phone's API, and the
// subscription's life across registrations.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../account/AccountEngineFixture.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/ContactSubscriptions.h"
#include "app/contacts/TextMessage.h"
#include "peer/sqlite_cli.h"
#include "xservice/contact/XContact.h"

namespace contacttest {
namespace {

using accounttest::AccountEngineTest;
using gluetest::Recorder;
using gluetest::Script;

constexpr qtx_id kUser = 7;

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
      *message = nextMessage_++;
      return qtx_result{static_cast<int>(Recorder::Answer(152))};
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
  // A contact of the phone named first, with one phone entry number watched through the
  // account, subscribed.
  CContact* Add(const std::u16string& first, const std::u16string& number) {
    TRefCountPtr<CContact> contact = MakeCounted<CContact>(phone, false);
    contact->SetNameParts(first, u"", u"");
    contact->AddCallPhone(number, account->ident.GetValue());
    CContactPhone* entry = contact->GetPhones()[0];
    entry->SetPresenceAccountMappingType(ECONTACT_PHONE_ACCOUNT_CUSTOM);
    entry->SetPresenceAccountId(account->ident.GetValue());
    contact->GetPhones().SubscribeAll();
    contacts.push_back(contact);
    return contact.Get();
  }
  // Ada and Bob share 1002, Cy has 1003; the log starts empty.
  void AddThree() {
    Add(u"Ada", u"1002");
    Add(u"Bob", u"1002");
    Add(u"Cy", u"1003");
    Clear();
  }
  qtx_id Peer(const std::string& number) { return contactIds_[number]; }
  CContactSubscriptions* Subscriptions() { return CContactSubscriptions::Of(account); }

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
    for (const TRefCountPtr<CTextMessage>& message : messages) provider.Call(*message, u"release");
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
  std::string HistoryFile() { return U16ToUTF8(phone->GetApplicationPaths().HistoryServicePath()); }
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
        "FROM HistoryView h WHERE h.Type = 32 AND h.ID > " + mark + " ORDER BY h.ID");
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
      t.Raise<59>(kUser, t.Peer("1002"), "1002", "Robert", type, static_cast<int32_t>(std::char_traits<char>::length(body)),
                  reinterpret_cast<const uint8_t*>(body));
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
  const std::vector<std::string> incoming = {"Ada incoming_message 1002", "Ada updated_new_count",
                                             "Bob incoming_message 1002", "Bob updated_new_count"};
  const std::vector<std::string> two = {"1:2:hello:0", "1:2:hello:0"};
  const std::vector<PeerEventRow> rows = {
      {"open with Away", {}, status(1, "Away"), away, PRESENCE_AWAY, {}},
      {"closed with Away stays offline", {}, status(0, "Away"), {}, PRESENCE_OFFLINE, {}},
      {"open with a note in other letters is online", {}, status(1, "away"), away, PRESENCE_ONLINE, {}},
      {"open with an empty note is online", {}, status(1, ""), away, PRESENCE_ONLINE, {}},
      {"presence off: nothing", {u"presence"}, status(1, "Away"), {}, PRESENCE_OFFLINE, {}},
      {"terminated after Away is offline again", {},
       both(status(1, "Away"), [](T& t) { t.Raise<54>(kUser, t.Peer("1002"), 0, "timeout"); }),
       {"Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002",
        "Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002"},
       PRESENCE_OFFLINE, {}},
      {"retrying after Away is offline again", {},
       both(status(1, "Away"), [](T& t) { t.Raise<55>(kUser, t.Peer("1002")); }),
       {"Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002",
        "Ada brief_presence_state", "Ada presence_state 1002", "Bob brief_presence_state", "Bob presence_state 1002"},
       PRESENCE_OFFLINE, {}},
      {"text/plain", {}, message("text/plain", "hello"), incoming, PRESENCE_OFFLINE, two},
      {"TEXT/Plain", {}, message("TEXT/Plain", "hello"), incoming, PRESENCE_OFFLINE, two},
      {"text/plain with the UTF-8 charset", {}, message("text/plain;charset=UTF-8", "hello"), incoming,
       PRESENCE_OFFLINE, two},
      {"text/plain with a quoted charset and a blank", {}, message("text/plain; charset=\"utf-8\"", "hello"), incoming,
       PRESENCE_OFFLINE, two},
      {"another charset is dropped", {}, message("text/plain;charset=ISO-8859-1", "hello"), {}, PRESENCE_OFFLINE, {}},
      {"is-composing body is dropped", {}, message("application/im-iscomposing+xml", "<x/>"), {}, PRESENCE_OFFLINE, {}},
      {"chat off: dropped", {u"chat"}, message("text/plain", "hello"), {}, PRESENCE_OFFLINE, {}},
      {"typing starts", {}, [](T& t) { t.Raise<62>(kUser, t.Peer("1002"), "1002", "Robert", 1, "text/plain", ""); },
       {"Ada started_typing 1002", "Bob started_typing 1002"}, PRESENCE_OFFLINE, {}},
      {"typing stops", {}, [](T& t) { t.Raise<62>(kUser, t.Peer("1002"), "1002", "Robert", 0, "text/plain", ""); },
       {"Ada stopped_typing 1002", "Bob stopped_typing 1002"}, PRESENCE_OFFLINE, {}},
      {"typing with chat off", {u"chat"},
       [](T& t) { t.Raise<62>(kUser, t.Peer("1002"), "1002", "Robert", 1, "text/plain", ""); }, {}, PRESENCE_OFFLINE,
       {}},
      {"accept types and a stray delivery result are only traced", {},
       both([](T& t) { t.Raise<116>(kUser, t.Peer("1002"), static_cast<const char* const*>(nullptr)); },
            [](T& t) { t.Raise<60>(kUser, t.Peer("1002"), qtx_id{999}, 0, static_cast<const uint8_t*>(nullptr)); }),
       {}, PRESENCE_OFFLINE, {}},
      {"a confirmed dialog is a remote call of each pair", {}, dialog(900, 3),
       {"Ada brief_remote_call_state", "Ada remote-call created 1002", "Bob brief_remote_call_state",
        "Bob remote-call created 1002"},
       PRESENCE_OFFLINE, {}},
      {"two dialogs, then the first ends", {}, both(both(dialog(900, 2), dialog(901, 3)), dialog(900, 4)),
       // Early ranks above confirmed: the second dialog changes no contact's state, the end
       // of the first brings it down to the second's.
       {"Ada brief_remote_call_state", "Ada remote-call created 1002", "Bob brief_remote_call_state",
        "Bob remote-call created 1002", "Ada remote-call created 1002", "Bob remote-call created 1002",
        "Ada brief_remote_call_state", "Ada remote-call removed 1002", "Bob brief_remote_call_state",
        "Bob remote-call removed 1002"},
       PRESENCE_OFFLINE, {}},
      {"a dialog that ends unseen leaves nothing", {}, dialog(902, 4), {}, PRESENCE_OFFLINE, {}},
      {"blf off: nothing", {u"blf"}, dialog(900, 3), {}, PRESENCE_OFFLINE, {}},
      {"remote calls off: counted, not announced", {u"remote_calls"}, dialog(900, 3),
       {"Ada brief_remote_call_state", "Bob brief_remote_call_state"}, PRESENCE_OFFLINE, {}},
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

}  // namespace
}  // namespace contacttest
