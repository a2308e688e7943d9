// The feature-key synchronisation of an account ("as-feature-event") through the engine's
// function table, against a server scripted on loopback: turning it on subscribes to the
// account's own address; each NOTIFY's feature body reaches the host as slot 146; a change
// made here goes out as a new SUBSCRIBE carrying its CSTA request; turning it off
// un-subscribes. The refusals: not started, unknown account, no record, no synchronisation.
#include "engine/sip/feature_key_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_engine_fixture.h"

namespace {

using sipenginetest::PumpUntil;
using sipenginetest::ScriptedPeer;

constexpr char kFeatureEvent[] = "application/x-as-feature-event+xml";
constexpr char kCsta[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

// Slot 146, host thread only: one text per event, "user: feature enabled type to; ...".
std::vector<std::string> g_states;
void OnFeatureKeys(qtx_id user, const void* keys, int32_t count) {
  std::string text = std::to_string(user) + ":";
  const auto* records = static_cast<const qtx_feature_key*>(keys);
  for (int32_t i = 0; i < count; ++i) {
    text += " " + std::to_string(records[i].feature) + " " + std::to_string(records[i].enabled) + " " +
            std::to_string(records[i].forwardingType) + " " + records[i].forwardTo + ";";
  }
  g_states.push_back(text);
}

std::string DoNotDisturb(bool on) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoNotDisturbEvent xmlns=\"") + kCsta +
         "\"><device>1000</device><doNotDisturbOn>" + (on ? "true" : "false") + "</doNotDisturbOn></DoNotDisturbEvent>";
}
std::string Forwarding(const char* type, bool on, const std::string& to) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ForwardingEvent xmlns=\"") + kCsta +
         "\"><device>1000</device><forwardingType>" + type + "</forwardingType><forwardStatus>" +
         (on ? "true" : "false") + "</forwardStatus><forwardTo>" + to + "</forwardTo></ForwardingEvent>";
}

class FeatureKeyEntries : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_states.clear();
    SipEngineTest::SetUp();
    callbacks_[146] = reinterpret_cast<qtx_slot>(&OnFeatureKeys);
  }
  std::string Aor() const { return "sip:alice@127.0.0.1:" + std::to_string(peer_.port()); }
  qtx_id AddAccount() {
    const std::string realm = "127.0.0.1:" + std::to_string(peer_.port());
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "1000"));
  }
  int Notify(const std::string& type, const std::string& body) {
    const int cseq =
        peer_.Request("NOTIFY", "Event: as-feature-event\r\nSubscription-State: active;expires=600\r\n", type, body);
    return ScriptedPeer::Status(peer_.AwaitFinal(cseq, "NOTIFY"));
  }

  ScriptedPeer peer_;
};

TEST_F(FeatureKeyEntries, Refusals) {
  const qtx_feature_key dnd{0, 1, 0, nullptr};
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeySynchronization(1, 1), -7);
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeyValue(1, &dnd), -7);
  Start();
  const qtx_id user = AddAccount();
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeySynchronization(user + 1000, 1), -1);
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeySynchronization(user, 0), -2);  // not on
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeyValue(user, nullptr), -1);
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeyValue(user, &dnd), -4);  // synchronisation not on
  const qtx_feature_key unknown{7, 1, 0, nullptr};
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeyValue(user, &unknown), -1);
}

TEST_F(FeatureKeyEntries, ServerStateInChangesOut) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserBroadSoftFeatureKeySynchronization(user, 1), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE " + Aor(), 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "as-feature-event");
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Expires"), "600");
  EXPECT_NE(ScriptedPeer::Header(subscribe, "Accept").find(kFeatureEvent), std::string::npos) << subscribe;
  EXPECT_TRUE(ScriptedPeer::Body(subscribe).empty());
  // On twice keeps the first subscription.
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeySynchronization(user, 1), -2);
  peer_.Reply(subscribe, 200, "Expires: 600\r\n");

  const std::string u = std::to_string(user) + ":";
  const std::string longNumber(300, '7');
  struct Row {
    const char* what;
    std::string type;
    std::string body;
    std::vector<std::string> states;
  };
  const std::vector<Row> rows = {
      {"do not disturb on", kFeatureEvent, DoNotDisturb(true), {u + " 0 1 0 ;"}},
      {"do not disturb off", kFeatureEvent, DoNotDisturb(false), {u + " 0 0 0 ;"}},
      {"forwarding when busy", kFeatureEvent, Forwarding("forwardBusy", true, "2000"), {u + " 1 1 1 2000;"}},
      {"forwarding on no answer, off", kFeatureEvent, Forwarding("forwardNoAns", false, "2001"), {u + " 1 0 2 2001;"}},
      {"a long number",
       kFeatureEvent,
       Forwarding("forwardImmediate", true, longNumber),
       {u + " 1 1 0 " + longNumber + ";"}},
      {"no body", "", "", {}},
      {"another type", "text/plain", "dnd on", {}},
      {"a feature body that does not parse", kFeatureEvent, "<DoNotDisturbEvent><doNotDisturbOn>maybe", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_states.clear();
    ASSERT_EQ(Notify(row.type, row.body), 200);
    qtxPollEvents();
    EXPECT_EQ(g_states, row.states);
  }

  // Two changes before any answer: two new SUBSCRIBEs, each with its own request; the
  // do-not-disturb record's forwarding fields are not sent.
  const qtx_feature_key dnd{0, 1, 2, "9999"};
  const qtx_feature_key forward{1, 1, 2, "+1555&0100"};
  ASSERT_EQ(qtxSetUserBroadSoftFeatureKeyValue(user, &dnd), 0);
  ASSERT_EQ(qtxSetUserBroadSoftFeatureKeyValue(user, &forward), 0);
  const std::string first = peer_.AwaitRequest("SUBSCRIBE");
  const std::string second = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  for (const std::string* update : {&first, &second}) {
    EXPECT_EQ(update->rfind("SUBSCRIBE " + Aor(), 0), 0u) << *update;
    EXPECT_EQ(ScriptedPeer::Header(*update, "Event"), "as-feature-event");
    EXPECT_EQ(ScriptedPeer::Header(*update, "Content-Type"), kFeatureEvent);
    EXPECT_NE(ScriptedPeer::Header(*update, "Call-ID"), ScriptedPeer::Header(subscribe, "Call-ID"));
  }
  EXPECT_NE(ScriptedPeer::Header(first, "Call-ID"), ScriptedPeer::Header(second, "Call-ID"));
  const std::string dndBody = ScriptedPeer::Body(first);
  EXPECT_NE(dndBody.find(std::string("<SetDoNotDisturb xmlns=\"") + kCsta + "\">"), std::string::npos) << dndBody;
  EXPECT_NE(dndBody.find("<doNotDisturbOn>true</doNotDisturbOn>"), std::string::npos) << dndBody;
  EXPECT_EQ(dndBody.find("9999"), std::string::npos) << dndBody;
  const std::string forwardBody = ScriptedPeer::Body(second);
  EXPECT_NE(forwardBody.find("<SetForwarding xmlns="), std::string::npos) << forwardBody;
  EXPECT_NE(forwardBody.find("<activateForward>true</activateForward><forwardingType>forwardNoAns</forwardingType>"
                             "<forwardDN>+1555&amp;0100</forwardDN>"),
            std::string::npos)
      << forwardBody;

  // The server confirms in the newest subscription, which then is the one ended.
  peer_.Reply(first, 200, "Expires: 600\r\n");
  peer_.ForgetDialog();
  peer_.Reply(second, 200, "Expires: 600\r\n");
  g_states.clear();
  ASSERT_EQ(Notify(kFeatureEvent, Forwarding("forwardNoAns", true, "+1555&amp;0100")), 200);
  ASSERT_TRUE(PumpUntil([] { return !g_states.empty(); }));
  EXPECT_EQ(g_states.front(), u + " 1 1 2 +1555&0100;");
  ASSERT_EQ(qtxSetUserBroadSoftFeatureKeySynchronization(user, 0), 0);
  EXPECT_FALSE(peer_.AwaitUnsubscribe(second).empty());
  const qtx_feature_key off{0, 0, 0, nullptr};
  EXPECT_EQ(qtxSetUserBroadSoftFeatureKeyValue(user, &off), -4);
}

}  // namespace
