// Presence, watcher information and instant messages between the engine and baresip through
// a real presence server: kamailio on loopback as registrar, relay and presence server
// (presence, presence_xml over db_text tables), baresip with its presence module registered
// there as bob. Two phones that see each other's presence and chat: our contact bob follows
// baresip's publications (53 open, then closed), MESSAGE goes both ways (60, and 59 from the
// matched contact), is-composing reaches baresip's side as a MESSAGE it answers; with
// watchers kept pending, baresip watching us shows up through watcher information as slot 51
// with subscription id -1; a server restarted with its tables emptied makes the contact's
// refresh fail (55) and the contact active again. Registration state through the server's
// "reg" documents: our own binding, removed at the registrar by another device (sipp), is a
// registration failure and a new REGISTER, and the same account watching its own address as
// a contact sees the binding go offline and come back (slot 103). Dialog state: a call
// through the server to baresip reaches a watcher of bob as its dialogs (43, 144, 45), and
// picking up the early one sends an INVITE that replaces the dialog as its caller knows it.
// Our publication: another account there watching alice sees it open, then closed; the
// stack refreshes it before it expires with the server's entity tag, and the cancel withdraws
// it with that tag. Message waiting: a mailbox summary published at the server for the account (as a voice-mail
// system does) reaches its subscription as slot 5, and so does one the server relays
// unasked from the registrar's address.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "baresip/baresip_process.h"
#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/msrp/msrp_component.h"
#include "engine/sip/contact_entries.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/message_waiting_entries.h"
#include "engine/sip/push_entries.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_engine_fixture.h"
#include "peer/kamailio.h"
#include "peer/loopback_capture.h"
#include "peer/sip_request.h"
#include "sip/dum/SippUas.h"

namespace {

using sipenginetest::PumpUntil;

std::vector<std::string> g_events;  // host thread only

void OnRegistered(qtx_id user, const char*, int32_t, int32_t) { g_events.push_back("1 " + std::to_string(user)); }
void OnStatus(qtx_id user, qtx_id contact, int32_t status, const char*) {
  g_events.push_back("53 " + std::to_string(user) + " " + std::to_string(contact) + " " + std::to_string(status));
}
void OnRetrying(qtx_id user, qtx_id contact) {
  g_events.push_back("55 " + std::to_string(user) + " " + std::to_string(contact));
}
void OnReceived(qtx_id user, qtx_id contact, const char*, const char*, const char* type, int32_t length,
                const uint8_t* body) {
  g_events.push_back("59 " + std::to_string(user) + " " + std::to_string(static_cast<int64_t>(contact)) + " " + type +
                     " " + std::string(reinterpret_cast<const char*>(body), length));
}
void OnSent(qtx_id user, qtx_id contact, qtx_id, int32_t length, const uint8_t* body) {
  g_events.push_back("60 " + std::to_string(user) + " " + std::to_string(contact) + " " +
                     std::string(reinterpret_cast<const char*>(body), length));
}
void OnRegistrationFailure(qtx_id user, int32_t registering, int32_t) {
  g_events.push_back("3 " + std::to_string(user) + " " + std::to_string(registering));
}
void OnRegStatus(qtx_id contact, int32_t active, qtx_id, const char* uri, int32_t online, int32_t, const char*,
                 const char*) {
  g_events.push_back("103 " + std::to_string(contact) + " " + std::to_string(active) + " " + std::to_string(online) +
                     " " + uri);
}
void OnWaiting(qtx_id user, int32_t waiting, int32_t newCount, int32_t oldCount, int32_t urgentNew, int32_t urgentOld,
               const char* account) {
  g_events.push_back("5 " + std::to_string(user) + " " + std::to_string(waiting) + " " + std::to_string(newCount) +
                     "/" + std::to_string(oldCount) + " (" + std::to_string(urgentNew) + "/" +
                     std::to_string(urgentOld) + ") " + (account != nullptr ? account : "(null)"));
}
void OnDialogAdded(qtx_id peer, qtx_id dialog, const char*, int32_t) {
  g_events.push_back("43 " + std::to_string(peer) + " " + std::to_string(dialog));
}
void OnDialogStatus(qtx_id peer, qtx_id dialog, const qtx_peer_dialog_status* s) {
  g_events.push_back("144 " + std::to_string(peer) + " " + std::to_string(dialog) + " " + std::to_string(s->state) +
                     " " + std::to_string(s->direction) + " " + std::to_string(s->takeOver) + " " + s->remoteName +
                     "/" + s->remoteNumber);
}
void OnDialogRemoved(qtx_id peer, qtx_id dialog, int32_t) {
  g_events.push_back("45 " + std::to_string(peer) + " " + std::to_string(dialog));
}
void OnSubscriptionRequest(qtx_id user, qtx_id subscription, const char* name, const char*, const char* text) {
  g_events.push_back("51 " + std::to_string(user) + " " + std::to_string(static_cast<int64_t>(subscription)) + " " +
                     name + " " + text);
}

const std::vector<std::string> kTables = {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"};

class PresenceKamailio : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_events.clear();
    SipEngineTest::SetUp();
    // Texts to contacts go through the MSRP component's contact operations.
    qtx::RegisterEngineComponent(qtx::kStageMsrp, "MsrpManager", &qtx::CreateMsrpComponent);
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks_[3] = reinterpret_cast<qtx_slot>(&OnRegistrationFailure);
    callbacks_[103] = reinterpret_cast<qtx_slot>(&OnRegStatus);
    callbacks_[5] = reinterpret_cast<qtx_slot>(&OnWaiting);
    callbacks_[43] = reinterpret_cast<qtx_slot>(&OnDialogAdded);
    callbacks_[144] = reinterpret_cast<qtx_slot>(&OnDialogStatus);
    callbacks_[45] = reinterpret_cast<qtx_slot>(&OnDialogRemoved);
    callbacks_[51] = reinterpret_cast<qtx_slot>(&OnSubscriptionRequest);
    callbacks_[53] = reinterpret_cast<qtx_slot>(&OnStatus);
    callbacks_[55] = reinterpret_cast<qtx_slot>(&OnRetrying);
    callbacks_[59] = reinterpret_cast<qtx_slot>(&OnReceived);
    callbacks_[60] = reinterpret_cast<qtx_slot>(&OnSent);
  }
  bool Saw(const std::string& event) {
    return PumpUntil([&] { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); }, 60);
  }
  std::string Realm(const peertest::Kamailio& k) const { return "127.0.0.1:" + std::to_string(k.port()); }
  // alice, registered at kamailio.
  qtx_id RegisteredAlice(const peertest::Kamailio& k) {
    const std::string realm = Realm(k);
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
    EXPECT_EQ(qtxRegisterUser(user), 0);
    EXPECT_TRUE(Saw("1 " + std::to_string(user)));
    return user;
  }
  // bob on baresip, registered and publishing at kamailio, watching alice's presence.
  bool StartBob(baresiptest::Process& bob, const peertest::Kamailio& k) {
    const std::string realm = Realm(k);
    std::ofstream(bob.Dir() + "/contacts") << "\"Alice\" <sip:alice@" << realm << ">;presence=p2p\n";
    bob.SetAccountLine("<sip:bob@" + realm + ">;auth_pass=secret;regint=600;pubint=600;outbound=\"sip:" + realm + "\"");
    return bob.Start(
        "sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
        "module_app account.so\nmodule_app contact.so\nmodule_app menu.so\nmodule_app presence.so\n",
        "");
  }
  static std::string Events() {
    std::string all;
    for (const std::string& e : g_events) all += e + "\n";
    return all;
  }
  // How many events began with prefix.
  size_t Count(const std::string& prefix) const {
    return std::count_if(g_events.begin(), g_events.end(),
                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
  // Whether kamailio logged piece at least n times within a minute.
  bool KamailioLogs(const peertest::Kamailio& k, const std::string& piece, size_t n = 1) {
    return PumpUntil(
        [&] {
          const std::string log = k.log();
          size_t seen = 0;
          for (size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + 1)) ++seen;
          return seen >= n;
        },
        60);
  }
  bool BobLogs(baresiptest::Process& bob, const std::string& text) {
    return PumpUntil([&] { return bob.Log().find(text) != std::string::npos; }, 60);
  }
  // baresip publishes from a timer at start and again once registered, both without
  // SIP-If-Match when the first is not answered yet: the server then keeps two documents
  // for bob, and baresip updates only the one whose tag it got last, so a stale one stays
  // in what watchers see. Once every publication of bob's is answered (answers: the
  // server's datagrams, captured since before bob started), the documents of the tags
  // before the last are withdrawn, and bob's next PUBLISH shows it holds the last one.
  void SettleBobsPublications(const peertest::Kamailio& k, peertest::LoopbackCapture& answers,
                              baresiptest::Process& bob) {
    // Not the answers to the server's own publications, nor to the withdrawals below.
    const std::string own = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(k.port()) + ";";
    std::vector<std::string> tags;  // of bob's answered publications, in the order they went out
    const auto answered = [&] {
      for (const std::string& d : answers.Drain()) {
        const size_t tag = d.find("\r\nSIP-ETag: ");
        if (d.rfind("SIP/2.0 200", 0) != 0 || d.find(" PUBLISH\r\n") == std::string::npos ||
            d.find("\r\nTo: <sip:bob@") == std::string::npos || d.find(own) != std::string::npos ||
            d.find("\r\nCall-ID: stale-") != std::string::npos || tag == std::string::npos)
          continue;
        // A retransmitted request is answered again with the same tag.
        const std::string value = d.substr(tag + 12, d.find("\r\n", tag + 12) - tag - 12);
        if (std::find(tags.begin(), tags.end(), value) == tags.end()) tags.push_back(value);
      }
      const std::string log = k.log();
      size_t sent = 0;
      const std::string bobs = "PUBLISH of bob for presence expires 600 ";
      for (size_t at = log.find(bobs); at != std::string::npos; at = log.find(bobs, at + 1)) ++sent;
      return sent > 0 && tags.size() == sent;
    };
    ASSERT_TRUE(PumpUntil(answered, 60)) << k.log();
    for (size_t i = 0; i + 1 < tags.size(); ++i) {
      // A tag the same document was refreshed under since is gone already (412).
      const int status = peertest::FinalStatusThroughProxy(k.port(), [&](const std::string& me) {
        const std::string n = std::to_string(i);
        return "PUBLISH sip:bob@" + Realm(k) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-stale" + n +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@" + Realm(k) + ">;tag=s" + n + "\r\nTo: <sip:bob@" + Realm(k) +
               ">\r\nCall-ID: stale-" + n + "@127.0.0.1\r\nCSeq: 1 PUBLISH\r\nEvent: presence\r\n" +
               "Expires: 0\r\nSIP-If-Match: " + tags[i] + "\r\nContent-Length: 0\r\n\r\n";
      });
      ASSERT_TRUE(status == 200 || status == 412) << status << "\n" << k.log();
    }
    // baresip publishes only a change: closed, then open again, each once the last is answered.
    const auto oneMoreAnswered = [&] {
      const size_t before = tags.size();
      return PumpUntil([&] { return answered() && tags.size() > before; }, 60);
    };
    ASSERT_TRUE(bob.Command("/presence_offline"));
    ASSERT_TRUE(KamailioLogs(k, "PUBLISH of bob for presence expires 600 if-match " + tags.back() + " "))
        << tags.back() << "\n"
        << k.log();
    ASSERT_TRUE(oneMoreAnswered()) << k.log();
    ASSERT_TRUE(bob.Command("/presence_online"));
    ASSERT_TRUE(oneMoreAnswered()) << k.log();
  }
};

TEST_F(PresenceKamailio, ContactsSeeEachOtherAndChat) {
  if (const std::string missing = baresiptest::Missing({"presence", "contact", "menu", "account", "stdio"});
      !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables);
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio);
  peertest::LoopbackCapture answers(kamailio.port(), true);
  ASSERT_TRUE(answers.ok()) << "no packet socket on lo";
  baresiptest::Process bob;
  ASSERT_TRUE(StartBob(bob, kamailio)) << bob.Log();
  ASSERT_TRUE(BobLogs(bob, "200 OK")) << bob.Log();
  ASSERT_NO_FATAL_FAILURE(SettleBobsPublications(kamailio, answers, bob));

  qtx_id contact = 0;
  ASSERT_EQ(qtxAddContact(alice, "bob", &contact, 600), 0);
  const std::string prefix = "53 " + std::to_string(alice) + " " + std::to_string(contact) + " ";
  // bob is open; each change below is made only after we saw the last one, so no two of
  // its PUBLISHes overlap.
  ASSERT_TRUE(Saw(prefix + "1")) << bob.Log() << kamailio.log();
  ASSERT_TRUE(bob.Command("/presence_offline"));
  ASSERT_TRUE(Saw(prefix + "0")) << bob.Log() << Events() << kamailio.log();
  ASSERT_TRUE(bob.Command("/presence_online"));
  ASSERT_TRUE(PumpUntil([&] { return std::count(g_events.begin(), g_events.end(), prefix + "1") == 2; }, 60));

  // Chat: our text reaches baresip; baresip's reaches us from the contact bob.
  qtx_id message = 0;
  ASSERT_EQ(qtxSendPlainMessage(contact, 9, "hello bob", &message), 0);
  ASSERT_TRUE(Saw("60 " + std::to_string(alice) + " " + std::to_string(contact) + " hello bob"));
  ASSERT_TRUE(BobLogs(bob, "\"hello bob\"")) << bob.Log();
  ASSERT_TRUE(bob.Command("/contact_next"));
  ASSERT_TRUE(bob.Command("/message hello alice"));
  ASSERT_TRUE(Saw("59 " + std::to_string(alice) + " " + std::to_string(contact) + " text/plain hello alice"))
      << bob.Log();
  ASSERT_EQ(qtxSetMessageComposingState(contact, 1), 0);

  // The server forgets every subscription: the contact's refresh fails, and it comes back.
  ASSERT_TRUE(kamailio.Restart()) << kamailio.log();
  ASSERT_EQ(qtxRefreshContact(contact), 0);
  ASSERT_TRUE(Saw("55 " + std::to_string(alice) + " " + std::to_string(contact))) << kamailio.log();
  // The contact subscribes anew and sees bob's state as the emptied server has it now.
  ASSERT_TRUE(bob.Command("/presence_offline"));
  ASSERT_TRUE(PumpUntil([&] { return std::count(g_events.begin(), g_events.end(), prefix + "0") == 2; }, 60))
      << Events() << kamailio.log();
  EXPECT_EQ(qtxRemoveContact(contact), 0);
}

// carol, another account at the server that need not register to watch, follows alice's
// publication; kamailio logs each PUBLISH with its expiry, its SIP-If-Match and its length.
TEST_F(PresenceKamailio, OurPublicationIsSeenRefreshedAndWithdrawn) {
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables);
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio);
  const std::string realm = Realm(kamailio);
  const auto carol =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "carol", "secret", "", realm.c_str(), "Carol", "101"));
  qtx_id contact = 0;
  ASSERT_EQ(qtxAddContact2(carol, "alice", &contact, 600, -1, 1), 0);
  ASSERT_TRUE(KamailioLogs(kamailio, "watcher carol of alice for presence in place")) << kamailio.log();
  const std::string seen = "53 " + std::to_string(carol) + " " + std::to_string(contact) + " ";

  ASSERT_EQ(qtxPublishStatus(alice, 1, "here", 20), 0);
  ASSERT_TRUE(Saw(seen + "1")) << Events() << kamailio.log();
  ASSERT_EQ(qtxPublishStatus(alice, 0, "gone", 20), 0);
  ASSERT_TRUE(Saw(seen + "0")) << Events() << kamailio.log();
  // The refresh before the 20 s run out: no body, the tag of the last answer; the withdrawal
  // carries the newer tag the refresh's answer gave.
  const std::regex refresh("PUBLISH of alice for presence expires [0-9]+ if-match ([^< ]+) length 0\n");
  std::smatch refreshed;
  const std::string log = [&] {
    std::string text;
    PumpUntil([&] { return std::regex_search(text = kamailio.log(), refresh); }, 60);
    return text;
  }();
  ASSERT_TRUE(std::regex_search(log, refreshed, refresh)) << log;
  ASSERT_EQ(qtxCancelPublication(alice), 0);
  const std::regex withdrawn("PUBLISH of alice for presence expires 0 if-match ([^< ]+) length 0\n");
  std::string after;
  std::smatch withdrawal;
  ASSERT_TRUE(PumpUntil([&] { return std::regex_search(after = kamailio.log(), withdrawal, withdrawn); }, 60)) << after;
  EXPECT_NE(withdrawal[1].str(), refreshed[1].str());
  EXPECT_EQ(qtxCancelPublication(alice), -2);  // none left
  EXPECT_EQ(qtxRemoveContact(contact), 0);
}

// The engine stopped while alice watches carol: the SUBSCRIBE that ends the watch goes to the
// server before the REGISTER that ends alice's binding (a server may refuse the account's
// requests once it is unregistered).
TEST_F(PresenceKamailio, AStopEndsTheWatchedContactsSubscriptionsBeforeTheUnregister) {
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables);
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio);
  qtx_id contact = 0;
  ASSERT_EQ(qtxAddContact2(alice, "carol", &contact, 600, -1, 1), 0);
  ASSERT_TRUE(KamailioLogs(kamailio, "watcher alice of carol for presence in place")) << kamailio.log();
  peertest::LoopbackCapture wire(kamailio.port());
  ASSERT_TRUE(wire.ok());
  qtxDestroyCallManager();
  auto ends = [](const std::string& r) {
    return r.find("\r\nExpires: 0\r\n") != std::string::npos || r.find(";expires=0") != std::string::npos;
  };
  size_t unsubscribe = std::string::npos, unregister = std::string::npos;
  const std::vector<std::string> requests = wire.Drain();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (!ends(requests[i])) continue;
    if (requests[i].rfind("SUBSCRIBE ", 0) == 0 && unsubscribe == std::string::npos) unsubscribe = i;
    if (requests[i].rfind("REGISTER ", 0) == 0 && unregister == std::string::npos) unregister = i;
  }
  ASSERT_NE(unsubscribe, std::string::npos) << "no un-SUBSCRIBE";
  ASSERT_NE(unregister, std::string::npos) << "no un-REGISTER";
  EXPECT_LT(unsubscribe, unregister);
}

// Watchers wait for authorisation here: baresip subscribing to our presence is told to us
// through watcher information.
TEST_F(PresenceKamailio, AWatcherOfOursIsASubscriptionRequest) {
  if (const std::string missing = baresiptest::Missing({"presence", "contact", "menu", "account", "stdio"});
      !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "0"}}, kTables);
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio);
  ASSERT_EQ(qtxPublishStatus(alice, 1, "I am here!", 600), 0);
  baresiptest::Process bob;
  ASSERT_TRUE(StartBob(bob, kamailio)) << bob.Log();
  const std::string request = "51 " + std::to_string(alice) + " -1 bob sip:bob@127.0.0.1";
  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::any_of(g_events.begin(), g_events.end(),
                           [&](const std::string& e) { return e.rfind(request, 0) == 0; });
      },
      60))
      << kamailio.log();
  ASSERT_EQ(qtxCancelPublication(alice), 0);
}

// The registrar ending our binding: the account's own "reg" subscription reports it as a
// registration failure and registers again; the account watching its own address sees the
// binding offline, then online again.
TEST_F(PresenceKamailio, OurBindingEndedAtTheRegistrarRegistersAgain) {
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables);
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio);
  ASSERT_EQ(qtxSetUserRegEvent(alice, 1), 0);
  qtx_id self = 0;
  ASSERT_EQ(qtxAddContact2(alice, "alice", &self, 600, -1, 4), 0);
  const std::string online = "103 " + std::to_string(self) + " 1 1 ";
  ASSERT_TRUE(PumpUntil([&] { return Count(online) == 1; }, 60)) << kamailio.log();
  // Both watchers are in place before the binding goes, or a NOTIFY could come before one.
  ASSERT_TRUE(KamailioLogs(kamailio, "watcher alice of alice for reg in place", 2)) << kamailio.log();
  const std::string before = g_events.back().substr(online.size());
  EXPECT_NE(before.find("rinstance="), std::string::npos) << before;

  sip::test::SippUas other("uac_unregister_all.xml", {"127.0.0.1:" + std::to_string(kamailio.port())});
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(PumpUntil([&] { return other.poll() >= 0; }, 60));
  ASSERT_EQ(other.poll(), 0);
  ASSERT_TRUE(Saw("3 " + std::to_string(alice) + " 1")) << kamailio.log();
  ASSERT_TRUE(PumpUntil([&] { return Count("1 " + std::to_string(alice)) == 2; }, 60));
  // The registration ended with its one binding, then a new binding (another rinstance).
  const std::string offline = "103 " + std::to_string(self) + " 0 0 " + before;
  ASSERT_TRUE(PumpUntil([&] { return Count(offline) == 1 && Count(online) == 2; }, 60)) << Events() << kamailio.log();
  EXPECT_EQ(Count(online + before), 1u) << Events();
  EXPECT_EQ(Count("3 "), 1u);
  EXPECT_EQ(qtxRemoveContact(self), 0);
}

// bob's dialogs as alice watches them: carol's call ringing at baresip is an early incoming
// dialog that can be picked up; our INVITE replaces it as carol knows it (her Call-ID, her
// tag as the to-tag); her cancel ends the dialog.
TEST_F(PresenceKamailio, AnEarlyDialogOfAContactIsPickedUp) {
  if (const std::string missing = baresiptest::Missing({"presence", "contact", "menu", "account", "stdio"});
      !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables);
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio);
  qtxAddUserCodec(alice, 0);  // PCMU, for the pick-up's call
  baresiptest::Process bob;
  ASSERT_TRUE(StartBob(bob, kamailio)) << bob.Log();
  ASSERT_TRUE(BobLogs(bob, "200 OK")) << bob.Log();
  qtx_id contact = 0;
  ASSERT_EQ(qtxAddContact2(alice, "bob", &contact, 600, -1, 2), 0);
  ASSERT_TRUE(KamailioLogs(kamailio, "watcher alice of bob for dialog in place")) << kamailio.log();

  sip::test::SippUas carol("uac_call_bob_then_cancel.xml",
                           {"127.0.0.1:" + std::to_string(kamailio.port()), "-cid_str", "take-%u@127.0.0.1"});
  ASSERT_TRUE(carol.started());
  const std::string peer = std::to_string(contact);
  // An early incoming dialog (state 2, direction 1) that can be taken over, from carol.
  const std::string early = "144 " + peer + " ";
  qtx_id dialog = 0;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const std::string& e : g_events)
          if (e.rfind(early, 0) == 0 && e.find(" 2 1 1 ") != std::string::npos) {
            dialog = std::stoull(e.substr(early.size()));
            return true;
          }
        return false;
      },
      60))
      << Events() << kamailio.log() << bob.Log();
  EXPECT_EQ(Count("43 " + peer + " " + std::to_string(dialog)), 1u) << Events();
  qtx_id call = 0;
  ASSERT_EQ(qtxTakeCall(alice, dialog, &call), 0);
  EXPECT_NE(call, 0u);
  ASSERT_TRUE(KamailioLogs(kamailio, "INVITE to carol replacing take-1@127.0.0.1;to-tag=carol-tag;from-tag="))
      << kamailio.log();

  ASSERT_TRUE(PumpUntil([&] { return carol.poll() >= 0; }, 60));
  // (bob's "486 Busy Here" to carol is his quit ending her ringing call: his log says why.)
  EXPECT_EQ(carol.poll(), 0) << bob.Log();
  ASSERT_TRUE(PumpUntil([&] { return Count("45 " + peer + " " + std::to_string(dialog)) == 1; }, 60)) << Events();
  EXPECT_EQ(qtxRemoveContact(contact), 0);
}

// A message-summary request for alice sent to kamailio as the voice-mail system would: a
// PUBLISH to the presence server, or a NOTIFY outside any dialog that kamailio relays to her
// binding. Its final status (0: none within a second).
int MailboxRequest(int port, const std::string& method, int attempt, const std::string& summary) {
  return peertest::FinalStatusThroughProxy(port, [&](const std::string& me) {
    const std::string n = std::to_string(attempt);
    const std::string expiry = method == "PUBLISH" ? "Expires: 600\r\n" : "Subscription-State: terminated\r\n";
    return method + " sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-mwi" + n +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:voicemail@127.0.0.1>;tag=v" + n +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: mwi-" + n + "@127.0.0.1\r\nCSeq: 1 " + method +
           "\r\nEvent: message-summary\r\n" + expiry + "Content-Type: application/simple-message-summary\r\n" +
           "Content-Length: " + std::to_string(summary.size()) + "\r\n\r\n" + summary;
  });
}

// The mailbox through the server: the summary published there reaches alice's subscription
// with its counts and account; one relayed unasked from the registrar's address too; the
// cancellation ends the subscription at the server.
TEST_F(PresenceKamailio, TheServersMailboxSummaryIsMessageWaiting) {
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables);
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio);
  ASSERT_EQ(qtxRequestMessagesWaiting(alice, 600), 0);
  ASSERT_TRUE(KamailioLogs(kamailio, "watcher alice of alice for message-summary in place")) << kamailio.log();
  const std::string waiting = "5 " + std::to_string(alice) + " 1 ";
  ASSERT_EQ(MailboxRequest(kamailio.port(), "PUBLISH", 1,
                           "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\n"
                           "Voice-Message: 2/8 (1/0)\r\n"),
            200);
  ASSERT_TRUE(Saw(waiting + "2/8 (1/0) alice")) << Events() << kamailio.log();
  ASSERT_EQ(MailboxRequest(kamailio.port(), "NOTIFY", 2, "Messages-Waiting: yes\r\nVoice-Message: 3/8\r\n"), 200);
  ASSERT_TRUE(Saw(waiting + "3/8 (-1/-1) (null)")) << Events() << kamailio.log();
  ASSERT_EQ(qtxCancelMessagesWaiting(alice), 0);
  ASSERT_TRUE(KamailioLogs(kamailio, "watcher alice of alice for message-summary in place", 2)) << kamailio.log();
  EXPECT_EQ(qtxCancelMessagesWaiting(alice), -2);
}

}  // namespace
