// A contact's subscription on the real engine against real peers: kamailio on 127.0.0.1 as
// registrar, relay and presence server, baresip registered and publishing there as bob. The
// phone's account alice watches the contact phone "bob": its presence follows baresip's
// publications, a message sent through the contact phone's API reaches baresip and is
// delivered, baresip's reply arrives as "incoming_message" and lands in HistoryV2.db, and
// unregistering lets the subscription go.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../phone/PhoneTestHost.h"
#include "WatchingContact.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactSubscription.h"
#include "app/contacts/TextMessage.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"
#include "peer/sqlite_cli.h"

namespace contacttest {
namespace {

const std::vector<std::string> kTables = {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"};

class ContactSubscriptionKamailioTest : public ::testing::Test, public phonetest::PhoneHostFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kamailio_.ok()) << kamailio_.log();
    ASSERT_NE(StartPhone(), nullptr);
    phone->ApplyOptions();
  }
  void TearDown() override {
    contact_ = TRefCountPtr<CContact>();
    provider.fired.clear();
    StopPhone();
  }
  std::string Realm() const { return "127.0.0.1:" + std::to_string(kamailio_.port()); }
  // Runs the application thread until done holds or a minute passed.
  static bool Await(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) phonetest::AppLoop().RunWithTimeout(10);
    return done();
  }
  CAccount* RegisteredAlice(const std::u16string& user = u"alice") {
    auto* account = new CAccount(phone);
    account->AddRef();
    TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
    account->name = CPropertyString(user);
    account->username = CPropertyString(user);
    account->password = CPropertyPassword(u"secret");
    account->context = CPropertyString(UTF8ToU16(Realm()));
    account->useOutboundProxy = CPropertyBoolean(true);
    account->host = CPropertyString(UTF8ToU16(Realm()));
    account->optionsSTUN.mode.SetValue(eSTUNModeDisabled);
    account->subscribePresence = CPropertyBoolean(true);
    account->publishPresence = CPropertyBoolean(true);
    phone->AddAccount(account);
    account->UpdateOptions(false);
    EXPECT_TRUE(Await([account] { return account->state.GetValue() == EACCOUNT_STATE_REGISTERED; }));
    return account;
  }
  bool StartBob() {
    std::ofstream(bob_.Dir() + "/contacts") << "\"Alice\" <sip:alice@" << Realm() << ">\n";
    bob_.SetAccountLine("<sip:bob@" + Realm() + ">;auth_pass=secret;regint=600;pubint=600;outbound=\"sip:" + Realm() +
                        "\"");
    return bob_.Start(
        "sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
        "module_app account.so\nmodule_app contact.so\nmodule_app menu.so\nmodule_app presence.so\n",
        "");
  }
  bool BobLogs(const std::string& text) {
    return Await([&] { return bob_.Log().find(text) != std::string::npos; });
  }
  // Whether a "contact" event of that name was fired since the last clear; the messages it
  // handed over are released as the user interface would.
  bool Fired(const std::u16string& name, std::u16string* text = nullptr) {
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackContact || args.size() < 3 || args[2].GetText() != name) continue;
      if (args.size() > 3) {
        if (auto* message = dynamic_cast<CTextMessage*>(args[3].GetObject().Get())) {
          if (text) *text = message->GetText();
          provider.Call(*message, u"release");
        }
      }
      return true;
    }
    return false;
  }

  TRefCountPtr<CContact> Watching(CAccount* account, const std::u16string& first, const std::u16string& number) {
    return WatchingContact(phone, account, first, number);
  }

  peertest::Kamailio kamailio_{"tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables};
  baresiptest::Process bob_;
  TRefCountPtr<CContact> contact_;
};

TEST_F(ContactSubscriptionKamailioTest, AContactsPresenceAndChatWithBaresip) {
  if (!baresiptest::Missing({"presence", "contact", "menu", "account", "stdio"}).empty()) GTEST_SKIP() << "no baresip";
  CAccount* alice = RegisteredAlice();
  ASSERT_EQ(alice->state.GetValue(), EACCOUNT_STATE_REGISTERED);
  ASSERT_TRUE(StartBob()) << bob_.Log();
  ASSERT_TRUE(BobLogs("200 OK")) << bob_.Log();

  contact_ = Watching(alice, u"Bob", u"bob");
  CContactPhone* entry = contact_->GetPhones()[0];
  ASSERT_TRUE(entry->GetSubscription());

  // baresip publishes itself open once registered; each change waits for the last one.
  ASSERT_TRUE(Await([&] { return contact_->GetPresenceState() == PRESENCE_ONLINE; })) << kamailio_.log();
  EXPECT_TRUE(Fired(u"presence_state"));
  ASSERT_TRUE(bob_.Command("/presence_offline"));
  ASSERT_TRUE(Await([&] { return contact_->GetPresenceState() == PRESENCE_OFFLINE; })) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/presence_online"));
  ASSERT_TRUE(Await([&] { return contact_->GetPresenceState() == PRESENCE_ONLINE; })) << bob_.Log();
  provider.fired.clear();

  // Our text through the contact phone's API reaches baresip and is reported delivered.
  EXPECT_EQ(provider.Call(*entry, u"sendMessage", {CVariant(u"hello bob")}).GetLong(), 0);
  ASSERT_TRUE(BobLogs("\"hello bob\"")) << bob_.Log();
  ASSERT_TRUE(Await([&] { return Fired(u"outgoing_message"); }));
  provider.fired.clear();

  // baresip's reply arrives from the contact, recorded as a new message row.
  ASSERT_TRUE(bob_.Command("/contact_next"));
  ASSERT_TRUE(bob_.Command("/message hello alice"));
  std::u16string text;
  ASSERT_TRUE(Await([&] { return Fired(u"incoming_message", &text); })) << bob_.Log();
  EXPECT_EQ(U16ToUTF8(text), "hello alice");
  const std::string file = U16ToUTF8(phone->GetApplicationPaths().HistoryServicePath());
  EXPECT_EQ(peertest::SqliteQuery(file,
                                  "SELECT group_concat(Status || ':' || Phone, ' ') FROM (SELECT * FROM "
                                  "HistoryView WHERE Type = 32 ORDER BY ID)"),
            "2:bob 1:bob");
  provider.fired.clear();

  // Unregistered, the account lets its subscriptions go: no presence any more.
  ASSERT_TRUE(alice->Unregister());
  ASSERT_TRUE(Await([alice] { return alice->state.GetValue() == EACCOUNT_STATE_NOT_REGISTERED; }));
  EXPECT_FALSE(entry->GetSubscription());
  EXPECT_EQ(contact_->GetPresenceState(), PRESENCE_NOT_AVAILABLE);
}

// Two accounts of the phone at the same server, each with a contact watching the other: each
// sees the other's published presence (and its change), and a message one sends reaches the
// other's contact as an incoming message.
TEST_F(ContactSubscriptionKamailioTest, TwoAccountsSeeEachOtherAndChat) {
  CAccount* alice = RegisteredAlice();
  CAccount* carol = RegisteredAlice(u"carol");
  ASSERT_EQ(alice->state.GetValue(), EACCOUNT_STATE_REGISTERED);
  ASSERT_EQ(carol->state.GetValue(), EACCOUNT_STATE_REGISTERED);
  const TRefCountPtr<CContact> carolAtAlice = Watching(alice, u"Carol", u"carol");
  const TRefCountPtr<CContact> aliceAtCarol = Watching(carol, u"Alice", u"alice");
  ASSERT_TRUE(carolAtAlice->GetPhones()[0]->GetSubscription());
  ASSERT_TRUE(aliceAtCarol->GetPhones()[0]->GetSubscription());
  // Each publishes a state of its own; the watcher of each sees it.
  alice->PublishPresence(PRESENCE_ONLINE);
  carol->PublishPresence(PRESENCE_BUSY);
  ASSERT_TRUE(Await([&] {
    return carolAtAlice->GetPresenceState() == PRESENCE_BUSY && aliceAtCarol->GetPresenceState() == PRESENCE_ONLINE;
  })) << carolAtAlice->GetPresenceState()
      << " " << aliceAtCarol->GetPresenceState() << kamailio_.log();
  alice->PublishPresence(PRESENCE_AWAY);
  ASSERT_TRUE(Await([&] { return aliceAtCarol->GetPresenceState() == PRESENCE_AWAY; })) << kamailio_.log();
  EXPECT_EQ(carolAtAlice->GetPresenceState(), PRESENCE_BUSY);
  provider.fired.clear();

  EXPECT_EQ(provider.Call(*carolAtAlice->GetPhones()[0], u"sendMessage", {CVariant(u"hi carol")}).GetLong(), 0);
  std::u16string text;
  ASSERT_TRUE(Await([&] { return Fired(u"incoming_message", &text); })) << kamailio_.log();
  EXPECT_EQ(U16ToUTF8(text), "hi carol");
  ASSERT_TRUE(Await([&] { return Fired(u"outgoing_message"); }));
  provider.fired.clear();
}

}  // namespace
}  // namespace contacttest
