// The mailbox entries through the engine's function table, against a registrar scripted on
// loopback: the message-summary SUBSCRIBE to the account's own address, its NOTIFYs and the
// registrar's unsolicited ones as slot 5 (a table of bodies: counts, urgent counts, Message-
// Account, other classes, bodies that do not parse), the un-SUBSCRIBE of a cancellation and
// of the account's removal, a stranger's NOTIFY refused, and the entries' refusals.
#include "engine/sip/message_waiting_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_account_entries.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/MessageDecorator.h"
#include "sip/dum/UserProfile.h"
#include "sip/message/SipMessage.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_user_entries.h"

namespace {

using sipenginetest::PumpUntil;
using sipenginetest::ScriptedPeer;

std::vector<std::string> g_events;  // host thread only

void OnWaiting(qtx_id user, int32_t waiting, int32_t newCount, int32_t oldCount, int32_t urgentNew, int32_t urgentOld,
               const char* account) {
  g_events.push_back(std::to_string(user) + " " + std::to_string(waiting) + " " + std::to_string(newCount) + " " +
                     std::to_string(oldCount) + " " + std::to_string(urgentNew) + " " + std::to_string(urgentOld) +
                     " " + (account != nullptr ? account : "(null)"));
}
void OnRegistered(qtx_id user, const char*, int32_t, int32_t) {
  g_events.push_back("registered " + std::to_string(user));
}

constexpr char kSummary[] = "application/simple-message-summary";

// Notes the thread each request is handed to the stack on (the DUM decorates it there), then
// lets the account's own decorator do its part.
class SendingThreads : public sip::MessageDecorator {
 public:
  explicit SendingThreads(std::shared_ptr<sip::MessageDecorator> own) : own_(std::move(own)) {}
  void decorateMessage(sip::SipMessage& msg, const sip::Tuple& source, const sip::Tuple& destination,
                       const sip::Data& sigcompId) override {
    if (msg.isRequest() && msg.method() == sip::SUBSCRIBE) {
      std::lock_guard lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
    }
    if (own_) own_->decorateMessage(msg, source, destination, sigcompId);
  }
  void rollbackMessage(sip::SipMessage& msg) override {
    if (own_) own_->rollbackMessage(msg);
  }
  std::unique_ptr<sip::MessageDecorator> clone() const override { return nullptr; }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::shared_ptr<sip::MessageDecorator> own_;
  std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

class MessageWaitingEntries : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_events.clear();
    SipEngineTest::SetUp();
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks_[5] = reinterpret_cast<qtx_slot>(&OnWaiting);
  }
  // An account whose domain and registrar is the scripted peer, registered there.
  qtx_id AddRegisteredAccount() {
    const std::string realm = "127.0.0.1:" + std::to_string(peer_.port());
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
    EXPECT_EQ(qtxRegisterUser(user), 0);
    const std::string reg = peer_.AwaitRequest("REGISTER");
    EXPECT_FALSE(reg.empty());
    peer_.Reply(reg, 200, "Contact: " + ScriptedPeer::Header(reg, "Contact") + ";expires=3600\r\nExpires: 3600\r\n");
    EXPECT_TRUE(Saw("registered " + std::to_string(user)));
    return user;
  }
  bool Saw(const std::string& event) {
    return PumpUntil([&] { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); });
  }
  // An unsolicited NOTIFY to the account from `from`; its final status.
  int Unsolicited(ScriptedPeer& from, const std::string& body, const std::string& type = kSummary) {
    const std::string port = std::to_string(peer_.port());
    const std::string callId = "mwi-" + std::to_string(++unsolicited_);
    const std::string request =
        "NOTIFY sip:alice@127.0.0.1:" + port + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(from.port()) +
        ";branch=z9hG4bK-" + callId + "\r\nMax-Forwards: 70\r\nFrom: <sip:voicemail@127.0.0.1:" + port +
        ">;tag=v1\r\n" + "To: <sip:alice@127.0.0.1:" + port + ">\r\nCall-ID: " + callId +
        "\r\nCSeq: 1 NOTIFY\r\nEvent: message-summary\r\nSubscription-State: active\r\n" +
        "Contact: <sip:voicemail@127.0.0.1:" + std::to_string(from.port()) + ">\r\n";
    from.SendRequest(request, type, body);
    return ScriptedPeer::Status(
        from.Await([&](const std::string& m) { return ScriptedPeer::Header(m, "Call-ID") == callId; }));
  }

  ScriptedPeer peer_;
  int unsolicited_ = 0;
};

TEST_F(MessageWaitingEntries, Refusals) {
  EXPECT_EQ(qtxRequestMessagesWaiting(1, 600), -7);
  EXPECT_EQ(qtxCancelMessagesWaiting(1), -7);
  Start();
  EXPECT_EQ(qtxRequestMessagesWaiting(424242, 600), -1);
  EXPECT_EQ(qtxCancelMessagesWaiting(424242), -2);
  const std::string realm = "127.0.0.1:" + std::to_string(peer_.port());
  const auto user =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
  EXPECT_EQ(qtxCancelMessagesWaiting(user), -2);  // never asked for
}

// The subscription from the request to its cancellation; between them the table of bodies,
// in the subscription's NOTIFYs and in the registrar's own, reaches the host as slot 5.
TEST_F(MessageWaitingEntries, MailboxFromSubscribeToCancel) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  const std::string id = std::to_string(user);
  // Not watched yet: the registrar's indication is taken and dropped.
  EXPECT_EQ(Unsolicited(peer_, "Messages-Waiting: yes\r\nVoice-Message: 9/9\r\n"), 200);

  ASSERT_EQ(qtxRequestMessagesWaiting(user, 600), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  const std::string port = std::to_string(peer_.port());
  // To the account's own address of record.
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE sip:alice@127.0.0.1:" + port, 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "message-summary");
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Expires"), "600");
  EXPECT_NE(ScriptedPeer::Header(subscribe, "Accept").find(kSummary), std::string::npos);
  peer_.Reply(subscribe, 200, "Expires: 600\r\n");
  peer_.Request("NOTIFY", "Event: message-summary\r\nSubscription-State: active;expires=600\r\n", kSummary,
                "Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n");
  EXPECT_TRUE(Saw(id + " 1 2 8 -1 -1 (null)"));

  const struct {
    const char* body;
    const char* event;  // "" none
  } rows[] = {
      {"Messages-Waiting: yes\r\nVoice-Message: 2/8 (1/0)\r\n", "1 2 8 1 0 (null)"},
      {"Messages-Waiting: no\r\n", "0 -1 -1 -1 -1 (null)"},
      {"Messages-Waiting: yes\r\nMessage-Account: sip:vm-4711@127.0.0.1\r\nVoice-Message: 3/0\r\n",
       "1 3 0 -1 -1 vm-4711"},
      // Other classes are not read.
      {"Messages-Waiting: yes\r\nFax-Message: 5/1\r\nText-Message: 2/2 (1/1)\r\n", "1 -1 -1 -1 -1 (null)"},
      {"messages-waiting: YES\r\nvoice-message: 1/4\r\n", "1 1 4 -1 -1 (null)"},
      // Bodies that do not parse reach nobody.
      {"Messages-Waiting: maybe\r\n", ""},
      {"Voice-Message: 2/8\r\n", ""},
  };
  // A row's event must come before the next row's body is sent, so each row ends on a
  // marker of its own.
  int marker = 100;
  for (const auto& row : rows) {
    for (bool unsolicited : {false, true}) {
      SCOPED_TRACE(std::string(row.body) + (unsolicited ? " unsolicited" : " in the subscription"));
      g_events.clear();
      if (unsolicited) {
        EXPECT_EQ(Unsolicited(peer_, row.body), 200);
      } else {
        const int cseq = peer_.Request("NOTIFY", "Event: message-summary\r\nSubscription-State: active;expires=600\r\n",
                                       kSummary, row.body);
        EXPECT_FALSE(peer_.AwaitFinal(cseq, "NOTIFY").empty());
      }
      const std::string mark = "Messages-Waiting: yes\r\nVoice-Message: " + std::to_string(++marker) + "/0\r\n";
      EXPECT_EQ(Unsolicited(peer_, mark), 200);
      ASSERT_TRUE(Saw(id + " 1 " + std::to_string(marker) + " 0 -1 -1 (null)"));
      std::vector<std::string> want;
      if (*row.event != '\0') want.push_back(id + " " + row.event);
      want.push_back(id + " 1 " + std::to_string(marker) + " 0 -1 -1 (null)");
      EXPECT_EQ(g_events, want);
    }
  }

  // Another sort of body in an unsolicited NOTIFY is refused; one from another port is
  // refused as a stranger's and reaches nobody.
  g_events.clear();
  EXPECT_EQ(Unsolicited(peer_, "2 new", "text/plain"), 415);
  ScriptedPeer stranger;
  stranger.AimAt(peer_);
  EXPECT_EQ(Unsolicited(stranger, "Messages-Waiting: yes\r\nVoice-Message: 7/7\r\n"), 403);
  qtxPollEvents();
  EXPECT_TRUE(g_events.empty());

  // The cancellation un-subscribes; after it the registrar's indication is dropped.
  ASSERT_EQ(qtxCancelMessagesWaiting(user), 0);
  const std::string unsubscribe = peer_.Await(
      [&](const std::string& m) { return m.rfind("SUBSCRIBE ", 0) == 0 && ScriptedPeer::Header(m, "Expires") == "0"; });
  ASSERT_FALSE(unsubscribe.empty());
  EXPECT_EQ(ScriptedPeer::Header(unsubscribe, "Call-ID"), ScriptedPeer::Header(subscribe, "Call-ID"));
  EXPECT_EQ(qtxCancelMessagesWaiting(user), -2);
  g_events.clear();
  EXPECT_EQ(Unsolicited(peer_, "Messages-Waiting: yes\r\nVoice-Message: 6/6\r\n"), 200);
  qtxPollEvents();
  EXPECT_TRUE(g_events.empty());

  // A new request starts a new subscription.
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 300), 0);
  const std::string renewed = peer_.Await([](const std::string& m) {
    return m.rfind("SUBSCRIBE ", 0) == 0 && ScriptedPeer::Header(m, "Expires") == "300";
  });
  ASSERT_FALSE(renewed.empty());
  EXPECT_NE(ScriptedPeer::Header(renewed, "Call-ID"), ScriptedPeer::Header(subscribe, "Call-ID"));
}

// The mailbox asked for again with its expiry (as the application does before the account
// registers and after): one subscription. Unanswered, no second SUBSCRIBE goes; held, it is
// refreshed in its dialog, not ended and made anew; another expiry starts a new one.
TEST_F(MessageWaitingEntries, AskedAgainItKeepsOneSubscription) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 600), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  const std::string callId = ScriptedPeer::Header(subscribe, "Call-ID");
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 600), 0);
  EXPECT_TRUE(peer_.AwaitRequest("SUBSCRIBE", 2).empty()) << "a second subscription while the first is unanswered";
  peer_.Reply(subscribe, 200, "Expires: 600\r\n");
  peer_.Request("NOTIFY", "Event: message-summary\r\nSubscription-State: active;expires=600\r\n", kSummary,
                "Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n");
  ASSERT_TRUE(Saw(std::to_string(user) + " 1 2 8 -1 -1 (null)"));
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 600), 0);
  const std::string refresh = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(refresh.empty());
  EXPECT_EQ(ScriptedPeer::Header(refresh, "Call-ID"), callId);
  EXPECT_EQ(ScriptedPeer::Header(refresh, "Expires"), "600");
  peer_.Reply(refresh, 200, "Expires: 600\r\n");
  EXPECT_TRUE(peer_.AwaitRequest("SUBSCRIBE", 2).empty());
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 300), 0);
  EXPECT_FALSE(peer_.AwaitUnsubscribe(subscribe).empty());
  const std::string renewed = peer_.Await([](const std::string& m) {
    return m.rfind("SUBSCRIBE ", 0) == 0 && ScriptedPeer::Header(m, "Expires") == "300";
  });
  ASSERT_FALSE(renewed.empty());
  EXPECT_NE(ScriptedPeer::Header(renewed, "Call-ID"), callId);
}

// An account behind an outbound proxy asks for its mailbox before it registers (as the
// application does): the SUBSCRIBE waits until the registration has chosen the proxy and
// then goes through it, never around it straight to the account's domain.
TEST_F(MessageWaitingEntries, BeforeRegisteringItWaitsForTheOutboundProxy) {
  ScriptedPeer domain;
  Start();
  const std::string realm = "127.0.0.1:" + std::to_string(domain.port());
  const auto user =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
  const std::string proxy = "127.0.0.1:" + std::to_string(peer_.port());
  ASSERT_EQ(qtxAddUserOutboundProxyUrl(user, proxy.c_str()), 0);
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 600), 0);
  ASSERT_EQ(qtxRegisterUser(user), 0);
  const std::string reg = peer_.AwaitRequest("REGISTER");
  ASSERT_FALSE(reg.empty());
  peer_.Reply(reg, 200, "Contact: " + ScriptedPeer::Header(reg, "Contact") + ";expires=3600\r\nExpires: 3600\r\n");
  ASSERT_TRUE(Saw("registered " + std::to_string(user)));
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE sip:alice@" + realm, 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "message-summary");
  // Whatever the engine sent the domain came before the proxy's SUBSCRIBE.
  EXPECT_TRUE(domain.AwaitRequest("SUBSCRIBE", 1).empty());
  peer_.Reply(subscribe, 200, "Expires: 600\r\n");
  peer_.Request("NOTIFY", "Event: message-summary\r\nSubscription-State: active;expires=600\r\n", kSummary,
                "Messages-Waiting: yes\r\nVoice-Message: 1/0\r\n");
  EXPECT_TRUE(Saw(std::to_string(user) + " 1 1 0 -1 -1 (null)"));
}

// The account's removal ends its subscription.
TEST_F(MessageWaitingEntries, RemovingTheAccountEndsTheSubscription) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 600), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  peer_.Reply(subscribe, 200, "Expires: 600\r\n");
  peer_.Request("NOTIFY", "Event: message-summary\r\nSubscription-State: active;expires=600\r\n", kSummary,
                "Messages-Waiting: no\r\n");
  ASSERT_TRUE(Saw(std::to_string(user) + " 0 -1 -1 -1 -1 (null)"));
  ASSERT_EQ(qtxRemoveUser(user), 0);
  const std::string unsubscribe = peer_.AwaitUnsubscribe(subscribe);
  EXPECT_FALSE(unsubscribe.empty());
  EXPECT_EQ(qtxCancelMessagesWaiting(user), -2);
}

// The entry returns without building the SUBSCRIBE: the SIP thread builds and sends it, so
// that the host's thread (the application's, right after a registration) goes on at once.
TEST_F(MessageWaitingEntries, TheSubscribeIsBuiltOnTheSipThread) {
  Start();
  const qtx_id user = AddRegisteredAccount();
  auto threads = std::make_shared<SendingThreads>(nullptr);
  {
    qtx::SipCallManager* manager = qtx::GetSipCallManager();
    ASSERT_NE(manager, nullptr);
    std::lock_guard lock(manager->Mutex());
    const std::shared_ptr<qtx::SipUser> sipUser = manager->GetSipUser(user);
    ASSERT_TRUE(sipUser && sipUser->GetProfile());
    threads = std::make_shared<SendingThreads>(sipUser->GetProfile()->getOutboundDecorator());
    sipUser->GetProfile()->setOutboundDecorator(threads);
  }
  ASSERT_EQ(qtxRequestMessagesWaiting(user, 600), 0);
  const std::string subscribe = peer_.AwaitRequest("SUBSCRIBE");
  ASSERT_FALSE(subscribe.empty());
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "message-summary");
  EXPECT_NE(ScriptedPeer::Header(subscribe, "Accept").find(kSummary), std::string::npos);
  const std::vector<std::thread::id> seen = threads->Threads();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen.front(), std::this_thread::get_id());
}

}  // namespace
