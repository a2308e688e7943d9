// The watcher information of the account's own presence ("presence.winfo") through the
// engine's function table, against a presence server scripted on loopback: a new publication
// subscribes to it (unless qtxSetUserPresenceWinfo turned it off), and each watcher that shows
// up pending or waiting, or turns pending, reaches the host as slot 51 with subscription id -1;
// documents out of sequence, for another resource, or of another type change nothing;
// cancelling the publication or removing the account un-subscribes; a rejected subscription
// is given up and a later publication subscribes afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/contact_entries.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_user_entries.h"

namespace {

using sipenginetest::PumpUntil;
using sipenginetest::ScriptedPeer;

constexpr char kWatcherInfo[] = "application/watcherinfo+xml";

std::vector<std::string> g_requests;  // slot 51, host thread only
void OnSubscriptionRequest(qtx_id user, qtx_id subscription, const char* name, const char* display, const char* text) {
  g_requests.push_back(std::to_string(user) + " " + std::to_string(static_cast<int64_t>(subscription)) + " " + name +
                       " [" + display + "] " + text);
}

struct Watcher {
  const char* id;
  const char* status;  // pending, active, waiting, terminated
  const char* uri;
};
std::string Document(int version, const char* state, const std::string& resource, const std::vector<Watcher>& list) {
  std::string xml = "<?xml version=\"1.0\"?>\n<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"" +
                    std::to_string(version) + "\" state=\"" + state + "\">\n  <watcher-list resource=\"" + resource +
                    "\" package=\"presence\">\n";
  for (const Watcher& w : list) {
    xml += std::string("    <watcher id=\"") + w.id + "\" status=\"" + w.status + "\" event=\"subscribe\">" + w.uri +
           "</watcher>\n";
  }
  return xml + "  </watcher-list>\n</watcherinfo>\n";
}

class PresenceWatcherEntries : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_requests.clear();
    SipEngineTest::SetUp();
    callbacks_[51] = reinterpret_cast<qtx_slot>(&OnSubscriptionRequest);
  }
  std::string Aor() const { return "sip:alice@127.0.0.1:" + std::to_string(peer_.port()); }
  qtx_id AddAccount() {
    const std::string realm = "127.0.0.1:" + std::to_string(peer_.port());
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
  }
  // Publishes, answers the PUBLISH and returns the next SUBSCRIBE.
  std::string Publish(qtx_id user) {
    EXPECT_EQ(qtxPublishStatus(user, 1, "here", 600), 0);
    const std::string publish = peer_.AwaitRequest("PUBLISH");
    EXPECT_FALSE(publish.empty());
    peer_.Reply(publish, 200, "SIP-ETag: e1\r\nExpires: 600\r\n");
    return peer_.AwaitRequest("SUBSCRIBE");
  }
  int Notify(const std::string& type, const std::string& body) {
    const int cseq =
        peer_.Request("NOTIFY", "Event: presence.winfo\r\nSubscription-State: active;expires=600\r\n", type, body);
    return ScriptedPeer::Status(peer_.AwaitFinal(cseq, "NOTIFY"));
  }
  std::string Request(qtx_id user, const char* name, const char* uri) {
    return std::to_string(user) + " -1 " + name + " [] " + uri;
  }

  ScriptedPeer peer_;
};

// One subscription through a sequence of documents: what each raises, in order.
TEST_F(PresenceWatcherEntries, WatchersThatWaitForUsAreRequests) {
  Start();
  const qtx_id user = AddAccount();
  const std::string subscribe = Publish(user);
  ASSERT_FALSE(subscribe.empty());
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE " + Aor(), 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "presence.winfo");
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Expires"), "600");
  EXPECT_NE(ScriptedPeer::Header(subscribe, "Accept").find(kWatcherInfo), std::string::npos) << subscribe;
  peer_.Reply(subscribe, 200, "Expires: 600\r\n");
  // A second publication of the same account updates it and subscribes nothing new.
  EXPECT_EQ(qtxPublishStatus(user, 0, "away", 600), 0);
  const std::string update = peer_.AwaitRequest("PUBLISH");
  ASSERT_FALSE(update.empty());
  peer_.Reply(update, 200, "SIP-ETag: e2\r\nExpires: 600\r\n");

  const std::string bob = "sip:bob@example.com", carol = "sip:carol@example.com", dave = "sip:dave@example.com";
  const std::string erin = "sip:erin@example.com", frank = "sip:frank@example.com";
  struct Step {
    const char* what;
    std::string type;
    std::string body;
    std::vector<std::string> raised;
  };
  const std::vector<Step> steps = {
      {"a pending watcher",
       kWatcherInfo,
       Document(1, "full", Aor(), {{"w1", "pending", bob.c_str()}}),
       {Request(user, "bob", bob.c_str())}},
      {"the same watcher unchanged", kWatcherInfo, Document(2, "full", Aor(), {{"w1", "pending", bob.c_str()}}), {}},
      {"the same version again",
       kWatcherInfo,
       Document(2, "full", Aor(), {{"w1", "pending", bob.c_str()}, {"w2", "pending", erin.c_str()}}),
       {}},
      {"turned active", kWatcherInfo, Document(3, "partial", Aor(), {{"w1", "active", bob.c_str()}}), {}},
      {"turned pending again",
       kWatcherInfo,
       Document(4, "partial", Aor(), {{"w1", "pending", bob.c_str()}}),
       {Request(user, "bob", bob.c_str())}},
      {"a known watcher turned waiting",
       kWatcherInfo,
       Document(5, "partial", Aor(), {{"w1", "waiting", bob.c_str()}}),
       {}},
      {"new ones waiting and active",
       kWatcherInfo,
       Document(6, "partial", Aor(), {{"w3", "waiting", carol.c_str()}, {"w4", "active", dave.c_str()}}),
       {Request(user, "carol", carol.c_str())}},
      {"a full document forgets w1",
       kWatcherInfo,
       Document(7, "full", Aor(), {{"w3", "waiting", carol.c_str()}, {"w4", "active", dave.c_str()}}),
       {}},
      {"version 0 starts again; w1 is new",
       kWatcherInfo,
       Document(0, "full", Aor(),
                {{"w1", "pending", bob.c_str()}, {"w3", "waiting", carol.c_str()}, {"w4", "active", dave.c_str()}}),
       {Request(user, "bob", bob.c_str())}},
      {"another resource",
       kWatcherInfo,
       Document(1, "full", "sip:mallory@127.0.0.1:" + std::to_string(peer_.port()), {{"w5", "pending", erin.c_str()}}),
       {}},
      {"our user on another port",
       kWatcherInfo,
       Document(2, "full", "sip:alice@127.0.0.1:1", {{"w5", "pending", erin.c_str()}}),
       {}},
      {"our user and domain without its port, as a presence server names it",
       kWatcherInfo,
       Document(3, "full", "sip:alice@127.0.0.1",
                {{"w1", "pending", bob.c_str()},
                 {"w3", "waiting", carol.c_str()},
                 {"w4", "active", dave.c_str()},
                 {"w5", "pending", erin.c_str()}}),
       {Request(user, "erin", erin.c_str())}},
      {"our resource with parameters; a repeated id counts once",
       kWatcherInfo,
       Document(4, "full", Aor() + ";transport=udp",
                {{"w1", "pending", bob.c_str()},
                 {"w3", "waiting", carol.c_str()},
                 {"w4", "active", dave.c_str()},
                 {"w6", "pending", erin.c_str()},
                 {"w6", "pending", frank.c_str()}}),
       {Request(user, "erin", erin.c_str())}},
      {"another type", "text/plain", "w7 pending", {}},
      {"watcher information that does not parse", kWatcherInfo, "<watcherinfo version=\"9\"", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    g_requests.clear();
    ASSERT_EQ(Notify(step.type, step.body), 200);
    qtxPollEvents();
    EXPECT_EQ(g_requests, step.raised);
  }

  ASSERT_EQ(qtxCancelPublication(user), 0);
  EXPECT_FALSE(peer_.AwaitUnsubscribe(subscribe).empty());
  EXPECT_FALSE(peer_
                   .Await([](const std::string& m) {
                     return m.rfind("PUBLISH ", 0) == 0 && ScriptedPeer::Header(m, "Expires") == "0";
                   })
                   .empty());
}

// The account's flag off: publishing subscribes to nothing.
TEST_F(PresenceWatcherEntries, FlagOffSubscribesNothing) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserPresenceWinfo(user, 0), 0);
  ASSERT_EQ(qtxPublishStatus(user, 1, "here", 600), 0);
  const std::string publish = peer_.AwaitRequest("PUBLISH");
  ASSERT_FALSE(publish.empty());
  peer_.Reply(publish, 200, "SIP-ETag: e1\r\nExpires: 600\r\n");
  ASSERT_EQ(qtxCancelPublication(user), 0);
  // The removal comes after anything the publication sent, over the same socket.
  ASSERT_FALSE(peer_
                   .Await([](const std::string& m) {
                     return m.rfind("PUBLISH ", 0) == 0 && ScriptedPeer::Header(m, "Expires") == "0";
                   })
                   .empty());
  EXPECT_TRUE(peer_.AwaitRequest("SUBSCRIBE", 0).empty());
  EXPECT_FALSE(Manager().PresenceWatcher().IsWatched(user));
}

// The server ends the subscription as rejected: given up without an event; the next
// publication subscribes afresh and remembers no watcher; removing the account ends it.
TEST_F(PresenceWatcherEntries, RejectedThenSubscribedAfresh) {
  Start();
  const qtx_id user = AddAccount();
  const std::string first = Publish(user);
  ASSERT_FALSE(first.empty());
  peer_.Reply(first, 200, "Expires: 600\r\n");
  const std::string bob = "sip:bob@example.com";
  const std::string doc = Document(1, "full", Aor(), {{"w1", "pending", bob.c_str()}});
  ASSERT_EQ(Notify(kWatcherInfo, doc), 200);
  ASSERT_TRUE(PumpUntil([&] { return g_requests.size() == 1; }));
  const int cseq =
      peer_.Request("NOTIFY", "Event: presence.winfo\r\nSubscription-State: terminated;reason=rejected\r\n");
  ASSERT_EQ(ScriptedPeer::Status(peer_.AwaitFinal(cseq, "NOTIFY")), 200);
  ASSERT_TRUE(PumpUntil([&] { return !Manager().PresenceWatcher().IsWatched(user); }));
  EXPECT_EQ(g_requests.size(), 1u);
  ASSERT_EQ(qtxCancelPublication(user), 0);
  const std::string removal = peer_.Await(
      [](const std::string& m) { return m.rfind("PUBLISH ", 0) == 0 && ScriptedPeer::Header(m, "Expires") == "0"; });
  ASSERT_FALSE(removal.empty());
  peer_.Reply(removal, 200, "Expires: 0\r\n");

  peer_.ForgetDialog();
  const std::string second = Publish(user);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(ScriptedPeer::Header(second, "Call-ID"), ScriptedPeer::Header(first, "Call-ID"));
  peer_.Reply(second, 200, "Expires: 600\r\n");
  // The same document, version 1 again: new to the new subscription.
  ASSERT_EQ(Notify(kWatcherInfo, doc), 200);
  ASSERT_TRUE(PumpUntil([&] { return g_requests.size() == 2; }));
  EXPECT_EQ(g_requests.back(), Request(user, "bob", bob.c_str()));
  ASSERT_EQ(qtxRemoveUser(user), 0);
  EXPECT_FALSE(peer_.AwaitUnsubscribe(second).empty());
}

}  // namespace
