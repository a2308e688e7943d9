// The dialog event package through the engine's function table, against a peer scripted on
// loopback: a contact added with flag 2 of qtxAddContact2 subscribes to "dialog" (no presence),
// and its dialog-info NOTIFYs reach the host as slots 43, 144 and 45: new dialogs, changes,
// dialogs a full document leaves out or that terminate, partial documents that leave the rest
// alone; qtxTakeCall on an early dialog sends an INVITE with Replaces to its caller;
// removing the contact un-subscribes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/account_value_entries.h"
#include "engine/sip/contact_entries.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_user_entries.h"

namespace {

using sipenginetest::PumpUntil;
using sipenginetest::ScriptedPeer;

constexpr char kDialogInfo[] = "application/dialog-info+xml";

// "added <peer> <text> <count>", "status <peer> <state> <direction> <pick-up> <local name>/<local
// user> <remote name>/<remote user>", "removed <peer> <count>"; dialog numbers kept apart.
std::vector<std::string> g_events;  // host thread only
std::vector<qtx_id> g_dialogs;      // the dialog number of each event

void OnAdded(qtx_id peer, qtx_id dialog, const char* text, int32_t count) {
  g_events.push_back("added " + std::to_string(peer) + " " + text + " " + std::to_string(count));
  g_dialogs.push_back(dialog);
}
void OnRemoved(qtx_id peer, qtx_id dialog, int32_t count) {
  g_events.push_back("removed " + std::to_string(peer) + " " + std::to_string(count));
  g_dialogs.push_back(dialog);
}
void OnStatus(qtx_id peer, qtx_id dialog, const qtx_peer_dialog_status* s) {
  g_events.push_back("status " + std::to_string(peer) + " " + std::to_string(s->state) + " " +
                     std::to_string(s->direction) + " " + std::to_string(s->takeOver) + " " + s->localName + "/" +
                     s->localNumber + " " + s->remoteName + "/" + s->remoteNumber);
  g_dialogs.push_back(dialog);
}
int g_registered = 0;  // host thread only
void OnRegistered(qtx_id, const char*, int32_t, int32_t) { ++g_registered; }

struct DialogRow {
  const char* id;
  const char* state;
  const char* direction;  // "" none
  bool tags;
  const char* remote;  // "" no remote participant
};
std::string Document(int version, const char* state, const std::string& entity, const std::vector<DialogRow>& rows) {
  std::string xml = "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"" +
                    std::to_string(version) + "\" state=\"" + state + "\" entity=\"" + entity + "\">\n";
  for (const DialogRow& r : rows) {
    xml += std::string("  <dialog id=\"") + r.id + "\" call-id=\"call-" + r.id + "@192.0.2.4\"";
    if (r.tags) xml += std::string(" local-tag=\"lt-") + r.id + "\" remote-tag=\"rt-" + r.id + "\"";
    if (*r.direction != '\0') xml += std::string(" direction=\"") + r.direction + "\"";
    xml += std::string(">\n    <state>") + r.state + "</state>\n";
    xml += "    <local><identity display=\"Bob\">sip:bob@127.0.0.1</identity></local>\n";
    if (*r.remote != '\0') xml += std::string("    <remote><identity>") + r.remote + "</identity></remote>\n";
    xml += "  </dialog>\n";
  }
  return xml + "</dialog-info>\n";
}

class DialogEntries : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_events.clear();
    g_dialogs.clear();
    g_registered = 0;
    SipEngineTest::SetUp();
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks_[43] = reinterpret_cast<qtx_slot>(&OnAdded);
    callbacks_[45] = reinterpret_cast<qtx_slot>(&OnRemoved);
    callbacks_[144] = reinterpret_cast<qtx_slot>(&OnStatus);
  }
  std::string Port() const { return std::to_string(peer_.port()); }
  qtx_id AddRegisteredAccount() {
    const std::string realm = "127.0.0.1:" + Port();
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
    qtxAddUserCodec(user, 0);  // PCMU, for the pick-up's call
    EXPECT_EQ(qtxRegisterUser(user), 0);
    const std::string reg = peer_.AwaitRequest("REGISTER");
    EXPECT_FALSE(reg.empty());
    peer_.Reply(reg, 200, "Contact: " + ScriptedPeer::Header(reg, "Contact") + ";expires=3600\r\nExpires: 3600\r\n");
    EXPECT_TRUE(PumpUntil([&] { return g_registered > 0; }));
    return user;
  }
  // A NOTIFY in the subscription's dialog, answered; then the events it gave (at least n).
  std::vector<std::string> Notify(const std::string& document, size_t n) {
    g_events.clear();
    g_dialogs.clear();
    const int cseq =
        peer_.Request("NOTIFY", "Event: dialog\r\nSubscription-State: active;expires=600\r\n", kDialogInfo, document);
    EXPECT_EQ(ScriptedPeer::Status(peer_.AwaitFinal(cseq, "NOTIFY")), 200);
    EXPECT_TRUE(PumpUntil([&] { return g_events.size() >= n; }));
    qtxPollEvents();
    return g_events;
  }

  ScriptedPeer peer_;
};

TEST_F(DialogEntries, DialogsOfAContact) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  qtx_id bob = 0;
  ASSERT_EQ(qtxAddContact2(user, "bob", &bob, 5, -1, 2), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  const std::string entity = "sip:bob@127.0.0.1:" + Port();
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE " + entity, 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "dialog");
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Expires"), "20");
  EXPECT_NE(ScriptedPeer::Header(subscribe, "Accept").find(kDialogInfo), std::string::npos);
  peer_.Reply(subscribe, 200, "Expires: 20\r\n");
  const std::string b = std::to_string(bob);
  const std::string carol = "sip:carol@127.0.0.1:" + Port();  // the caller: this peer again

  // An early incoming dialog that can be picked up, and one without tags that cannot.
  EXPECT_EQ(Notify(Document(0, "full", entity,
                            {{"d1", "early", "recipient", true, carol.c_str()},
                             {"d2", "confirmed", "initiator", false, "sip:dave@192.0.2.5"}}),
                   4),
            (std::vector<std::string>{"added " + b + " d1 1", "status " + b + " 2 1 1 Bob/bob carol/carol",
                                      "added " + b + " d2 2", "status " + b + " 3 0 0 Bob/bob dave/dave"}));
  ASSERT_EQ(g_dialogs.size(), 4u);
  const qtx_id d1 = g_dialogs[0], d2 = g_dialogs[2];
  EXPECT_NE(d1, d2);

  // Pick-up: only the early dialog of a call to bob; our INVITE goes to its caller and
  // replaces that dialog as the caller knows it.
  qtx_id call = 0;
  EXPECT_EQ(qtxTakeCall(user, d2, &call), -2);  // confirmed, outgoing
  EXPECT_EQ(qtxTakeCall(user, d1 + d2 + 1000, &call), -4);
  ASSERT_EQ(qtxTakeCall(user, d1, &call), 0);
  EXPECT_NE(call, 0u);
  const std::string invite = peer_.AwaitRequest("INVITE");
  ASSERT_FALSE(invite.empty());
  EXPECT_EQ(invite.rfind("INVITE " + carol, 0), 0u) << invite;
  EXPECT_EQ(ScriptedPeer::Header(invite, "Replaces"), "call-d1@192.0.2.4;to-tag=rt-d1;from-tag=lt-d1");
  peer_.Reply(invite, 486);

  // The same again: d1 and d2 have remote parties, so each is reported once more.
  EXPECT_EQ(Notify(Document(1, "full", entity,
                            {{"d1", "early", "recipient", true, carol.c_str()},
                             {"d2", "confirmed", "initiator", false, "sip:dave@192.0.2.5"}}),
                   2)
                .size(),
            2u);
  // Partial: d2 terminates (status 4 and removed), d1 is left alone; a new dialog already
  // terminated gives nothing; one without a remote party repeated in its state gives nothing.
  EXPECT_EQ(Notify(Document(2, "partial", entity,
                            {{"d2", "terminated", "initiator", false, "sip:dave@192.0.2.5"},
                             {"d3", "terminated", "recipient", true, "sip:erin@192.0.2.6"},
                             {"d4", "trying", "", false, ""}}),
                   4),
            (std::vector<std::string>{"status " + b + " 4 0 0 Bob/bob dave/dave", "removed " + b + " 1",
                                      "added " + b + " d4 2", "status " + b + " 0 2 0 Bob/bob /"}));
  ASSERT_FALSE(g_dialogs.empty());
  EXPECT_EQ(g_dialogs[0], d2);
  EXPECT_EQ(Notify(Document(3, "partial", entity, {{"d4", "trying", "", false, ""}}), 0), std::vector<std::string>{});
  // A full document without dialogs: each stored one goes, status 4 then removed.
  EXPECT_EQ(Notify(Document(4, "full", entity, {}), 4),
            (std::vector<std::string>{"status " + b + " 4 1 1 Bob/bob carol/carol", "removed " + b + " 1",
                                      "status " + b + " 4 2 0 Bob/bob /", "removed " + b + " 0"}));
  ASSERT_FALSE(g_dialogs.empty());
  EXPECT_EQ(g_dialogs[0], d1);
  EXPECT_EQ(qtxTakeCall(user, d1, &call), -2);  // known still, but terminated

  ASSERT_EQ(qtxRemoveContact(bob), 0);
  const std::string unsubscribe = peer_.AwaitUnsubscribe(subscribe);
  EXPECT_FALSE(unsubscribe.empty());
}

}  // namespace
