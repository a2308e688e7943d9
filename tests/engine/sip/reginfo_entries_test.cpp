// The "reg" event package through the engine's function table, against a registrar scripted
// on loopback: the account's own subscription (qtxSetUserRegEvent) at 110 % of the
// registration expiry, a partial document out of sequence answered by a refresh, and the
// registrar's removal of our own binding reported as a registration failure and registered
// again; a contact's subscription (qtxAddContact2 flag 4) reporting each binding online and
// offline as slot 103, with registration ids that last as long as the binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/contact_entries.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/push_entries.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_user_entries.h"

namespace {

using sipenginetest::PumpUntil;
using sipenginetest::ScriptedPeer;

constexpr char kRegInfo[] = "application/reginfo+xml";

struct RegStatus {
  qtx_id contact;
  int32_t active;
  qtx_id registration;
  std::string uri;
  int32_t online;
  std::string host;
};
std::vector<RegStatus> g_status;    // host thread only
std::vector<std::string> g_events;  // host thread only

void OnRegStatus(qtx_id contact, int32_t active, qtx_id registration, const char* uri, int32_t online, int32_t reserved,
                 const char* host, const char* extra) {
  EXPECT_EQ(reserved, 0);
  EXPECT_STREQ(extra, "");
  g_status.push_back({contact, active, registration, uri, online, host});
}
void OnRegistered(qtx_id user, const char*, int32_t, int32_t) {
  g_events.push_back("registered " + std::to_string(user));
}
void OnRegistrationFailure(qtx_id user, int32_t registering, int32_t) {
  g_events.push_back("failure " + std::to_string(user) + " " + std::to_string(registering));
}

// A reginfo document: (id, state, uri) bindings of one registration.
struct Binding {
  const char* id;
  const char* state;  // "active" or "terminated"
  std::string uri;
};
std::string Document(int version, const char* state, const std::string& aor, const char* registrationState,
                     const std::vector<Binding>& bindings) {
  std::string xml = "<?xml version=\"1.0\"?>\n<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"" +
                    std::to_string(version) + "\" state=\"" + state + "\">\n  <registration aor=\"" + aor +
                    "\" id=\"r1\" state=\"" + registrationState + "\">\n";
  for (const Binding& b : bindings) {
    xml += std::string("    <contact id=\"") + b.id + "\" state=\"" + b.state + "\" event=\"" +
           (std::string(b.state) == "active" ? "registered" : "unregistered") + "\"><uri>" + b.uri +
           "</uri></contact>\n";
  }
  return xml + "  </registration>\n</reginfo>\n";
}

class RegInfoEntries : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_status.clear();
    g_events.clear();
    SipEngineTest::SetUp();
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks_[3] = reinterpret_cast<qtx_slot>(&OnRegistrationFailure);
    callbacks_[103] = reinterpret_cast<qtx_slot>(&OnRegStatus);
  }
  std::string Port() const { return std::to_string(peer_.port()); }
  // An account whose domain and registrar is the scripted peer, registered there; contact
  // is the Contact URI it registered.
  qtx_id AddRegisteredAccount(std::string& contact) {
    const std::string realm = "127.0.0.1:" + Port();
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
    EXPECT_EQ(qtxRegisterUser(user), 0);
    const std::string reg = peer_.AwaitRequest("REGISTER");
    EXPECT_FALSE(reg.empty());
    const std::string header = ScriptedPeer::Header(reg, "Contact");
    const size_t open = header.find('<'), close = header.find('>');
    contact = header.substr(open + 1, close - open - 1);
    peer_.Reply(reg, 200, "Contact: " + header + ";expires=70\r\nExpires: 70\r\n");
    EXPECT_TRUE(Saw("registered " + std::to_string(user)));
    return user;
  }
  bool Saw(const std::string& event) {
    return PumpUntil([&] { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); });
  }
  // A NOTIFY in the subscription's dialog; its final status.
  int Notify(const std::string& document) {
    const int cseq =
        peer_.Request("NOTIFY", "Event: reg\r\nSubscription-State: active;expires=600\r\n", kRegInfo, document);
    return ScriptedPeer::Status(peer_.AwaitFinal(cseq, "NOTIFY"));
  }
  bool StatusCount(size_t n) {
    return PumpUntil([&] { return g_status.size() >= n; });
  }

  ScriptedPeer peer_;
};

TEST_F(RegInfoEntries, Refusals) {
  EXPECT_EQ(qtxSetUserRegEvent(1, 1), -7);
  Start();
  EXPECT_EQ(qtxSetUserRegEvent(424242, 1), -1);
  // Not registered yet: postponed until the registration completes.
  const std::string realm = "127.0.0.1:" + Port();
  const auto user =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
  EXPECT_EQ(qtxSetUserRegEvent(user, 1), 0);
  EXPECT_EQ(qtxSetUserRegEvent(user, 0), 0);
}

// The account's own registration: subscribed at 77 s for a 70 s registration; documents
// that list our binding post nothing; a partial document out of sequence asks for a refresh;
// the registrar ending our binding is a registration failure and a new REGISTER.
TEST_F(RegInfoEntries, OwnRegistrationEndedByTheRegistrar) {
  Start();
  std::string contact;
  const qtx_id user = AddRegisteredAccount(contact);
  ASSERT_NE(contact.find("rinstance="), std::string::npos) << contact;
  ASSERT_EQ(qtxSetUserRegEvent(user, 1), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  const std::string aor = "sip:alice@127.0.0.1:" + Port();
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE " + aor, 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "reg");
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Expires"), "77");
  EXPECT_NE(ScriptedPeer::Header(subscribe, "Accept").find(kRegInfo), std::string::npos);
  peer_.Reply(subscribe, 200, "Expires: 77\r\n");
  // Asking again while it runs keeps the subscription.
  EXPECT_EQ(qtxSetUserRegEvent(user, 1), 0);

  EXPECT_EQ(Notify(Document(0, "full", aor, "active", {{"c1", "active", contact}})), 200);
  // Version 5 after 0: not applied; the refresh asks for the whole state.
  EXPECT_EQ(Notify(Document(5, "partial", aor, "active", {{"c1", "terminated", contact}})), 200);
  const std::string refresh = peer_.Await([&](const std::string& m) {
    return m.rfind("SUBSCRIBE ", 0) == 0 &&
           ScriptedPeer::Header(m, "Call-ID") == ScriptedPeer::Header(subscribe, "Call-ID") &&
           ScriptedPeer::Header(m, "CSeq") != ScriptedPeer::Header(subscribe, "CSeq");
  });
  ASSERT_FALSE(refresh.empty());
  EXPECT_NE(ScriptedPeer::Header(refresh, "Expires"), "0");
  peer_.Reply(refresh, 200, "Expires: 77\r\n");
  qtxPollEvents();
  EXPECT_TRUE(g_events.size() == 1 && g_status.empty());  // only the registration

  // Another device of ours ending posts nothing; our own binding ending is a failure.
  EXPECT_EQ(Notify(Document(1, "full", aor, "active",
                            {{"c1", "active", contact}, {"c2", "terminated", "sip:alice@192.0.2.8;rinstance=other"}})),
            200);
  EXPECT_EQ(Notify(Document(2, "partial", aor, "active", {{"c1", "terminated", contact}})), 200);
  EXPECT_TRUE(Saw("failure " + std::to_string(user) + " 1"));
  EXPECT_FALSE(peer_.AwaitRequest("REGISTER").empty());
  EXPECT_EQ(
      std::count_if(g_events.begin(), g_events.end(), [](const std::string& e) { return e.rfind("failure", 0) == 0; }),
      1);
  EXPECT_TRUE(g_status.empty());
}

// A contact's bindings as slot 103: online for every listing, offline when terminated or
// left out of a full document (the URI then from the last listing), a new registration id
// for a binding that comes back, registration active 0 once the registration terminated;
// removing the contact un-subscribes.
TEST_F(RegInfoEntries, ContactBindingsOnlineAndOffline) {
  Start();
  std::string contact;
  const qtx_id user = AddRegisteredAccount(contact);
  qtx_id bob = 0;
  ASSERT_EQ(qtxAddContact2(user, "bob", &bob, 5, -1, 4), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  const std::string aor = "sip:bob@127.0.0.1:" + Port();
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE " + aor, 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "reg");
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Expires"), "20");  // 5 raised to 20
  peer_.Reply(subscribe, 200, "Expires: 20\r\n");

  const std::string desk = "sip:bob@192.0.2.5:5070;transport=tcp", phone = "sip:bob@198.51.100.7";
  const std::string tablet = "sip:bob@[2001:db8::9]";
  ASSERT_EQ(Notify(Document(0, "full", aor, "active", {{"b1", "active", desk}, {"b2", "active", phone}})), 200);
  ASSERT_TRUE(StatusCount(2));
  const qtx_id deskId = g_status[0].registration, phoneId = g_status[1].registration;
  EXPECT_NE(deskId, phoneId);
  ASSERT_EQ(Notify(Document(1, "partial", aor, "active", {{"b2", "terminated", phone}})), 200);
  ASSERT_TRUE(StatusCount(3));
  // b1 left out of a full document; b3 new.
  ASSERT_EQ(Notify(Document(7, "full", aor, "active", {{"b3", "active", tablet}})), 200);
  ASSERT_TRUE(StatusCount(5));
  const qtx_id tabletId = g_status[4].registration;
  // b2 comes back: a new registration.
  ASSERT_EQ(Notify(Document(8, "partial", aor, "active", {{"b2", "active", phone}})), 200);
  ASSERT_TRUE(StatusCount(6));
  const qtx_id phoneAgain = g_status[5].registration;
  EXPECT_NE(phoneAgain, phoneId);
  ASSERT_EQ(Notify(Document(9, "full", aor, "terminated", {{"b2", "terminated", phone}, {"b3", "terminated", tablet}})),
            200);
  ASSERT_TRUE(StatusCount(8));

  const struct {
    int32_t active;
    qtx_id registration;
    std::string uri;
    int32_t online;
    std::string host;
  } want[] = {
      {1, deskId, desk, 1, "192.0.2.5"},         {1, phoneId, phone, 1, "198.51.100.7"},
      {1, phoneId, phone, 0, "198.51.100.7"},    {1, deskId, desk, 0, "192.0.2.5"},
      {1, tabletId, tablet, 1, "2001:db8::9"},   {1, phoneAgain, phone, 1, "198.51.100.7"},
      {0, phoneAgain, phone, 0, "198.51.100.7"}, {0, tabletId, tablet, 0, "2001:db8::9"},
  };
  ASSERT_EQ(g_status.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_status[i].contact, bob);
    EXPECT_EQ(g_status[i].active, want[i].active);
    EXPECT_EQ(g_status[i].registration, want[i].registration);
    EXPECT_EQ(g_status[i].uri, want[i].uri);
    EXPECT_EQ(g_status[i].online, want[i].online);
    EXPECT_EQ(g_status[i].host, want[i].host);
  }

  ASSERT_EQ(qtxRemoveContact(bob), 0);
  const std::string unsubscribe = peer_.AwaitUnsubscribe(subscribe);
  EXPECT_FALSE(unsubscribe.empty());
}

// The account's removal ends its subscriptions, its own and its contacts'.
TEST_F(RegInfoEntries, RemovingTheAccountEndsTheSubscription) {
  Start();
  std::string contact;
  const qtx_id user = AddRegisteredAccount(contact);
  ASSERT_EQ(qtxSetUserRegEvent(user, 1), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  peer_.Reply(subscribe, 200, "Expires: 77\r\n");
  ASSERT_EQ(Notify(Document(0, "full", "sip:alice@127.0.0.1:" + Port(), "active", {{"c1", "active", contact}})), 200);
  ASSERT_EQ(qtxRemoveUser(user), 0);
  const std::string unsubscribe = peer_.AwaitUnsubscribe(subscribe);
  EXPECT_FALSE(unsubscribe.empty());
}

}  // namespace
