// The MSRP call as an object: its defaults, the queries over its states, the refusals of a
// second start, the start of a session through the account's relay (the URL it builds, the
// credentials, the refusals), the MSRP INVITE test, Hangup and the clean-up that removes the
// call through the timer queue, the destructor's cancelling of the call's timer tasks, and
// the chat-session events as the host receives them from a started event queue.
#include "engine/msrp/msrp_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/call/user_default.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/msrp/msrp_call_events.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

using hooktest::LogCapture;
using msrptest::CountLogged;
using msrptest::Logged;
using msrptest::WaitFor;

sip::NameAddr Target(const char* uri) { return sip::NameAddr(sip::Uri(sip::Data(uri))); }

// What the host receives: every delivery of the recording table, as slot and arguments.

struct Delivery {
  int slot;
  std::string args;
};
std::vector<Delivery> g_deliveries;

template <typename T>
void Put(std::ostringstream& out, T value) {
  if constexpr (std::is_same_v<T, const char*>) {
    out << (value == nullptr ? "(null)" : value);
  } else if constexpr (std::is_same_v<T, const void*>) {
    out << (value == nullptr ? "(null)" : "ptr");
  } else {
    out << value;
  }
}
template <typename... A>
std::string Join(A... args) {
  std::ostringstream out;
  const char* separator = "";
  ((out << separator, Put(out, args), separator = "|"), ...);
  return out.str();
}

template <int Slot, typename... A>
void Record(A... args) {
  g_deliveries.push_back({Slot, Join(args...)});
}

// Slots 123 and 124 hand the body as size and pointer: recorded as its bytes.
void RecordSent(qtx_id user, qtx_id contact, qtx_id chat, uint64_t id, const char* type, int32_t size,
                const void* body) {
  g_deliveries.push_back({123, Join(user, contact, chat, id, type, size, std::string(static_cast<const char*>(body), size))});
}
void RecordFailed(qtx_id user, qtx_id contact, qtx_id chat, uint64_t id, const char* type, int32_t size,
                  const void* body, int32_t code) {
  g_deliveries.push_back({124, Join(user, contact, chat, id, type, size,
                                    std::string(static_cast<const char*>(body), size), code)});
}

// Installs a table that records the chat-session and file-transfer error slots for its life.
class RecordingTable {
 public:
  RecordingTable() : table_(kCallbackTableSlots, DefaultCallback()) {
    table_[113] = reinterpret_cast<qtx_slot>(&Record<113, qtx_id, qtx_id, int32_t>);
    table_[117] = reinterpret_cast<qtx_slot>(
        &Record<117, qtx_id, qtx_id, qtx_id, const char*, const char*, const char*, int32_t>);
    table_[118] = reinterpret_cast<qtx_slot>(&Record<118, qtx_id>);
    table_[119] = reinterpret_cast<qtx_slot>(&Record<119, qtx_id, int32_t>);
    table_[120] = reinterpret_cast<qtx_slot>(&Record<120, qtx_id, int32_t>);
    table_[123] = reinterpret_cast<qtx_slot>(&RecordSent);
    table_[124] = reinterpret_cast<qtx_slot>(&RecordFailed);
    table_[126] = reinterpret_cast<qtx_slot>(&Record<126, qtx_id>);
    Install();
  }
  ~RecordingTable() { ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }
  RecordingTable(const RecordingTable&) = delete;
  RecordingTable& operator=(const RecordingTable&) = delete;

  void Unset(int slot) {
    table_[slot] = DefaultCallback();
    Install();
  }
  // Delivers what is queued; the slots in delivery order.
  std::vector<int> Drain() {
    ApplEventQueue::GetInstance().Poll();
    std::vector<int> slots;
    for (const Delivery& d : g_deliveries) slots.push_back(d.slot);
    return slots;
  }

 private:
  void Install() {
    g_deliveries.clear();
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
  }

  std::vector<qtx_slot> table_;
};

constexpr MsrpCall::State kAllStates[] = {
    MsrpCall::idle,
    MsrpCall::outgoing_init,
    MsrpCall::outgoing_file_digest,
    MsrpCall::outgoing_session_create,
    MsrpCall::outgoing_file_session_create,
    MsrpCall::outgoing_invite,
    MsrpCall::outgoing_file_invite,
    MsrpCall::incoming_init,
    MsrpCall::incoming_chat_request,
    MsrpCall::incoming_session_create,
    MsrpCall::incoming_file_transfer,
    MsrpCall::incoming_file_session_create,
    MsrpCall::incoming_file_wait_connection,
    MsrpCall::established,
    MsrpCall::send_file,
    MsrpCall::receive_file,
    MsrpCall::send_report,
    MsrpCall::wait_report,
    MsrpCall::terminated,
};

// A running MSRP manager of a SIP call manager without transports or thread, and a SIP
// account "alice" of that manager.
class MsrpCallTest : public ::testing::Test {
 protected:
  MsrpCallTest() : scm_(nullptr, nullptr, -1, -1, -1, false), manager_(&scm_) {
    manager_.SetDum(&scm_.Dum());
    EXPECT_EQ(manager_.Init(), 0);
    const int64_t id = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
    account_ = scm_.GetSipUser(static_cast<uint64_t>(id));
    EXPECT_NE(account_, nullptr);
  }

  // Made by the manager, as every call is; registered when asked.
  std::shared_ptr<MsrpCall> Call(bool registered = false, int64_t contact = 7) {
    auto call = manager_.CreateCall(account_, contact, Target("sip:bob@example.test"));
    if (registered) { EXPECT_TRUE(manager_.RegisterCall(call)); }
    return call;
  }

  // Tasks the calls posted name the manager: they must have run before it goes.
  ~MsrpCallTest() override { EXPECT_TRUE(msrptest::DrainTimerQueue()); }

  SipCallManager scm_;
  MsrpManager manager_;
  std::shared_ptr<SipUser> account_;
};

TEST_F(MsrpCallTest, StartsIdleWithTheDefaults) {
  const auto call = Call();
  const auto other = Call();
  EXPECT_EQ(call->GetState(), MsrpCall::idle);
  EXPECT_EQ(call->GetSessionState(), MsrpCall::session_idle);
  // A call made by the manager talks in contact-message mode until its flags are set.
  EXPECT_EQ(call->GetFlags(), 3);
  EXPECT_EQ(call->GetRequiredFeatures(), 0);
  EXPECT_TRUE(call->GetSessionId().empty());
  EXPECT_NE(call->GetTimerOwnerId(), utils::kNoId);
  EXPECT_NE(call->GetTimerOwnerId(), other->GetTimerOwnerId());
  EXPECT_FALSE(call->IsLiveChat());

  struct Name {
    int state;
    const char* name;
  } names[] = {{0, "idle"},        {1, "relay_resolve"}, {2, "relay_create"}, {3, "established"},
               {4, "terminated"},  {5, "unknown"},       {-1, "unknown"}};
  for (const auto& n : names) EXPECT_STREQ(MsrpCall::SessionStateName(n.state), n.name) << n.state;
}

TEST_F(MsrpCallTest, FromIsTheAccountsAddressUnlessAnonymousOrGone) {
  const auto call = Call();
  ASSERT_TRUE(call->GetFrom().has_value());
  EXPECT_EQ(call->GetFrom()->uri().toString(), account_->GetAor().uri().toString());

  call->SetFlags(call->GetFlags() | eChatSessionAnonymous);
  EXPECT_FALSE(call->GetFrom().has_value());
  call->SetFlags(0);
  EXPECT_TRUE(call->GetFrom().has_value());

  auto gone = std::make_shared<UserDefault>();
  const auto orphan = manager_.CreateCall(gone, 7, Target("sip:bob@example.test"));
  gone.reset();
  LogCapture log;
  EXPECT_FALSE(orphan->GetFrom().has_value());
  EXPECT_TRUE(log.Has("GetFrom: Stale SipUser!"));
}

TEST_F(MsrpCallTest, RequiredConferenceAddsCpimToTheLocalTypes) {
  MsrpAcceptTypeConfig plain;
  plain.Add("text/plain", MsrpAcceptTypeConfig::Direct, false);
  for (int32_t features : {0, 1, 3}) {
    SCOPED_TRACE(features);
    const auto call = Call();
    call->SetAcceptTypes(plain);
    call->SetRequiredFeatures(features);
    EXPECT_EQ(call->GetRequiredFeatures(), features);
    EXPECT_EQ(call->GetLocalAcceptTypes().IsCpimAccepted(), (features & 1) != 0);
    EXPECT_TRUE(call->GetLocalAcceptTypes().IsAccepted("text/plain", MsrpAcceptTypeConfig::Direct));
  }
}

TEST_F(MsrpCallTest, LiveChatAndEstablishedFollowTheState) {
  const auto call = Call();
  for (MsrpCall::State state : kAllStates) {
    SCOPED_TRACE(MsrpCall::StateName(state));
    LogCapture log;
    call->Transition(state);
    const bool live = state == MsrpCall::outgoing_session_create || state == MsrpCall::outgoing_invite ||
                      state == MsrpCall::incoming_chat_request || state == MsrpCall::incoming_session_create ||
                      state == MsrpCall::established;
    EXPECT_EQ(call->IsLiveChat(), live);
    EXPECT_EQ(call->IsEstablished(), state == MsrpCall::established);
    EXPECT_TRUE(Logged(log, std::string(" -> ") + MsrpCall::StateName(state)));
  }
}

TEST_F(MsrpCallTest, SecondStartIsRefusedAndChangesNothing) {
  for (MsrpCall::State state : kAllStates) {
    if (state == MsrpCall::idle) continue;
    SCOPED_TRACE(MsrpCall::StateName(state));
    const auto call = Call();
    call->Transition(state);
    LogCapture log;
    EXPECT_EQ(call->CreateOutgoing(), -2);
    EXPECT_EQ(call->CreateIncoming(nullptr, sip::ServerInviteSessionHandle()), -2);
    EXPECT_EQ(call->GetState(), state);
    EXPECT_EQ(CountLogged(log, std::string("Invalid state ") + MsrpCall::StateName(state)), 2);
    EXPECT_FALSE(Logged(log, "Transition "));
    EXPECT_FALSE(Logged(log, "CreateSession "));
  }
}

TEST_F(MsrpCallTest, IncomingCallAdoptsItsDialogSetAndLetsItGoOnHangup) {
  std::lock_guard lock(manager_.Mutex());
  HandledDialogSet<sip::InviteSessionHandler> dialogSet(scm_.Dum(), nullptr, nullptr);
  const auto call = Call(true);
  ASSERT_EQ(call->CreateIncoming(&dialogSet, sip::ServerInviteSessionHandle()), 0);
  EXPECT_EQ(call->GetState(), MsrpCall::incoming_init);
  // Every callback of the dialog now reaches the call.
  EXPECT_NE(dialogSet.GetHandler(), nullptr);

  LogCapture log;
  EXPECT_EQ(call->Hangup(), 0);
  EXPECT_EQ(call->GetState(), MsrpCall::terminated);
  EXPECT_EQ(call->GetSessionState(), MsrpCall::session_terminated);
  EXPECT_EQ(dialogSet.GetHandler(), nullptr);
  EXPECT_TRUE(Logged(log, "Unhandled clean-up for incoming_init"));
  // Nothing of the stack to delete: the call never had a session.
  EXPECT_FALSE(Logged(log, "Posting DeleteSession"));
}

TEST_F(MsrpCallTest, CleanUpRemovesTheCallThroughTheTimerQueue) {
  std::weak_ptr<MsrpCall> weak;
  uint64_t id = 0;
  {
    const auto call = Call(true);
    weak = call;
    id = call->GetId();
    std::lock_guard lock(manager_.Mutex());
    ASSERT_EQ(call->CreateIncoming(nullptr, sip::ServerInviteSessionHandle()), 0);
    EXPECT_EQ(call->Hangup(), 0);
    // The removal is posted, never done inside the call's own operation.
    EXPECT_EQ(manager_.GetCall(id), call);
  }
  EXPECT_TRUE(WaitFor([&] { return manager_.GetCall(id) == nullptr; }));
  // The manager held the last reference.
  EXPECT_TRUE(weak.expired());
}

TEST_F(MsrpCallTest, HangupByState) {
  struct Case {
    MsrpCall::State from;
    MsrpCall::State to;
    bool cleanedUp;  // NormalCleanup ran (a Transition to terminated and a removal posted)
  } cases[] = {
      {MsrpCall::idle, MsrpCall::idle, false},
      {MsrpCall::terminated, MsrpCall::terminated, false},
      {MsrpCall::send_file, MsrpCall::terminated, true},
      {MsrpCall::receive_file, MsrpCall::terminated, true},
      {MsrpCall::incoming_chat_request, MsrpCall::terminated, true},
      {MsrpCall::established, MsrpCall::terminated, true},
      {MsrpCall::wait_report, MsrpCall::terminated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MsrpCall::StateName(c.from));
    const auto call = Call(true);
    const uint64_t id = call->GetId();
    {
      std::lock_guard lock(manager_.Mutex());
      call->Transition(c.from);
      LogCapture log;
      EXPECT_EQ(call->Hangup(), 0);
      EXPECT_EQ(call->GetState(), c.to);
      EXPECT_EQ(Logged(log, "Transition "), c.cleanedUp);
      EXPECT_EQ(CountLogged(log, "Hangup "), 1);
      // The session handles are invalid here, so no SIP usage is ended for these states.
      EXPECT_EQ(Logged(log, "Unhandled clean-up for "), c.cleanedUp && c.from == MsrpCall::incoming_chat_request);
    }
    if (c.cleanedUp) {
      EXPECT_TRUE(WaitFor([&] { return manager_.GetCall(id) == nullptr; }));
    } else {
      EXPECT_EQ(manager_.GetCall(id), call);
      manager_.RemoveCall(id);
    }
  }
}

TEST_F(MsrpCallTest, HangupTellsTheHostWhatEnded) {
  struct Case {
    const char* name;
    MsrpCall::State state;
    int32_t flags;
    bool queueMessage;  // one message (its own flags 0) waits in the output queue
    std::vector<int> slots;
  } cases[] = {
      // The queued message fails before the session reports its end.
      {"outgoing chat with a queued message", MsrpCall::outgoing_invite, 0, true, {124, 126}},
      {"established chat", MsrpCall::established, 0, false, {126}},
      // Contact-message mode: no session event, but the message follows its own flags.
      {"contact-message mode", MsrpCall::outgoing_invite, 3, true, {124}},
      {"contact-message mode, established", MsrpCall::established, 3, false, {}},
      // A running transfer is only ended: no file-transfer error for a hang-up.
      {"file being sent", MsrpCall::send_file, 0, false, {}},
      {"file being received", MsrpCall::receive_file, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTable table;
    const auto call = Call(true);
    std::lock_guard lock(manager_.Mutex());
    call->SetFlags(c.flags);
    call->Transition(c.state);
    if (c.queueMessage) {
      uint64_t message = 0;
      ASSERT_EQ(call->SendCustomMessage("text/plain", 2, "hi", &message, 0), 0);
    }
    EXPECT_EQ(call->Hangup(), 0);
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
    EXPECT_EQ(table.Drain(), c.slots);
  }
}

TEST_F(MsrpCallTest, DestructionCancelsTheCallsPendingTimerTasks) {
  std::atomic<bool> callTaskRan{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool markerRan = false;
  utils::TimerQueue& timers = utils::TimerQueue::GetInstance();
  {
    const auto call = Call();
    timers.Schedule([&] { callTaskRan = true; }, call->GetTimerOwnerId(), 200);
  }
  // Due after the call's task: had that task survived the call, it would have run first.
  timers.Schedule(
      [&] {
        std::lock_guard lock(mutex);
        markerRan = true;
        changed.notify_all();
      },
      utils::kNoId, 400);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return markerRan; }));
  EXPECT_FALSE(callTaskRan.load());
}

TEST_F(MsrpCallTest, RelaySessionStartsResolvingTheRelay) {
  struct Case {
    const char* name;
    const char* relayUri;
    bool tls;
    const char* authUser;
    const char* url;     // m_RelayUrl as text
    const char* scheme;  // of the SRV lookup
    const char* userName;
  } cases[] = {
      {"bare host with TLS", "127.0.0.1", true, "", "msrps://127.0.0.1:2855;tcp", "msrps", "alice"},
      {"scheme, port and transport kept, scheme of the call", "msrp://127.0.0.1:3000;tcp", true, "relayuser",
       "msrps://127.0.0.1:3000;tcp", "msrps", "relayuser"},
      {"transport given once only", "msrp://127.0.0.1;tcp", false, "", "msrp://127.0.0.1:2855;tcp", "msrp", "alice"},
      {"session id dropped, plain scheme", "msrps://127.0.0.1:2900/abc;tcp", false, "", "msrp://127.0.0.1:2900;tcp",
       "msrp", "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.tls = c.tls; });
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relay = true; });
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayUri = c.relayUri; });
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayAuthUsername = c.authUser; });
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayPassword = "secret"; });
    const auto call = Call();
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    ASSERT_EQ(call->CreateOutgoing(), 0);
    // The session waits for the relay.
    EXPECT_EQ(call->GetState(), MsrpCall::outgoing_session_create);
    EXPECT_EQ(call->GetSessionState(), MsrpCall::session_relay_resolve);
    EXPECT_EQ(call->GetRelayUrl().ToData(), c.url);
    EXPECT_EQ(call->GetRelayUrl().scheme(), c.scheme);
    EXPECT_EQ(call->GetSessionInfo().userName, c.userName);
    EXPECT_EQ(call->GetSessionInfo().password, "secret");
    EXPECT_TRUE(log.Has(std::string("MSRP Relay URI: ") + c.url));
    EXPECT_TRUE(log.Has("Resolving 127.0.0.1"));
    EXPECT_FALSE(Logged(log, "secret"));
    // Hanging up drops the lookup before its answer.
    EXPECT_EQ(call->Hangup(), 0);
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
  }
}

TEST_F(MsrpCallTest, DirectChatSendsItsInviteAtOnceAndCleanUpDeletesItsSession) {
  const auto call = Call(true);
  const uint64_t id = call->GetId();
  sip::Data session;
  {
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    ASSERT_EQ(call->CreateOutgoing(), 0);
    // Without a relay the session exists at once and the INVITE goes within CreateOutgoing.
    EXPECT_EQ(call->GetState(), MsrpCall::outgoing_invite);
    EXPECT_TRUE(Logged(log, "outgoing_init -> outgoing_invite"));
    EXPECT_FALSE(Logged(log, "-> outgoing_session_create"));
    session = call->GetSessionId();
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(call->Hangup(), 0);
    EXPECT_TRUE(call->GetSessionId().empty());
    EXPECT_TRUE(log.Has("Posting DeleteSession for " + std::string(session.c_str())));
  }
  // The removal was posted after the deletion, so once it ran the deletion has run too, with
  // the id the call had when it posted it.
  EXPECT_TRUE(WaitFor([&] { return manager_.GetCall(id) == nullptr; }));
  EXPECT_EQ(manager_.Stack().DeleteSession(session), -1);
}

TEST_F(MsrpCallTest, SessionStartRefusals) {
  struct Case {
    const char* name;
    bool dropAccount;
    const char* relayUri;
    const char* log;
  } cases[] = {
      {"account gone", true, "127.0.0.1", "CreateSession: Stale SipUser!"},
      {"relay URI that does not parse", false, "msrp://127.0.0.1:port;tcp", "Parse failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relay = true; });
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayUri = c.relayUri; });
    auto gone = std::make_shared<UserDefault>();
    const auto call = c.dropAccount ? manager_.CreateCall(gone, 7, Target("sip:bob@example.test")) : Call();
    gone.reset();
    std::lock_guard lock(manager_.Mutex());
    LogCapture log;
    EXPECT_EQ(call->CreateSession(), -2);
    EXPECT_TRUE(Logged(log, c.log));
    // No lookup was started.
    EXPECT_EQ(call->GetSessionState(), MsrpCall::session_idle);
    EXPECT_FALSE(Logged(log, "Resolving "));
  }
}

std::string Invite(const std::string& contentType, const std::string& body) {
  std::string text =
      "INVITE sip:bob@example.test SIP/2.0\r\n"
      "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-1\r\n"
      "Max-Forwards: 70\r\n"
      "To: <sip:bob@example.test>\r\n"
      "From: <sip:alice@example.test>;tag=1\r\n"
      "Call-ID: call-1\r\n"
      "CSeq: 1 INVITE\r\n"
      "Contact: <sip:alice@127.0.0.1:5060;transport=tcp>\r\n";
  if (!contentType.empty()) text += "Content-Type: " + contentType + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

std::string Sdp(const std::string& media) {
  return "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

const char* const kChat =
    "m=message 2855 TCP/MSRP *\r\n"
    "a=path:msrp://127.0.0.1:2855/abc;tcp\r\n"
    "a=accept-types:text/plain\r\n";

TEST(MsrpCallInvite, MsrpInvitesAreTold) {
  struct Case {
    const char* name;
    std::string message;
    bool msrp;
  } cases[] = {
      {"one MSRP medium", Invite("application/sdp", Sdp(kChat)), true},
      {"over TLS", Invite("application/sdp", Sdp("m=message 2856 TCP/TLS/MSRP *\r\na=path:msrps://h:2856/x;tcp\r\n")),
       true},
      {"two MSRP media", Invite("application/sdp", Sdp(std::string(kChat) + kChat)), true},
      {"no media line at all", Invite("application/sdp", Sdp("")), true},
      {"next to an audio medium", Invite("application/sdp", Sdp(std::string(kChat) + "m=audio 4000 RTP/AVP 0\r\n")),
       false},
      {"without a path", Invite("application/sdp", Sdp("m=message 2855 TCP/MSRP *\r\na=accept-types:*\r\n")), false},
      {"a format other than *", Invite("application/sdp", Sdp("m=message 2855 TCP/MSRP 0\r\na=path:msrp://h:1/x;tcp\r\n")),
       false},
      {"two formats", Invite("application/sdp", Sdp("m=message 2855 TCP/MSRP * 0\r\na=path:msrp://h:1/x;tcp\r\n")),
       false},
      {"another protocol", Invite("application/sdp", Sdp("m=message 2855 TCP/WS/MSRP *\r\na=path:msrp://h:1/x;tcp\r\n")),
       false},
      {"protocol case differs", Invite("application/sdp", Sdp("m=message 2855 tcp/msrp *\r\na=path:msrp://h:1/x;tcp\r\n")),
       false},
      {"no body", Invite("", ""), false},
      {"a body that is not SDP", Invite("text/plain", "hello"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<sip::SipMessage> message = sip::SipMessage::make(c.message);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(MsrpCall::IsMsrpInvite(*message), c.msrp);
  }

  // A response carrying the same SDP is not an offer to take.
  std::string response = Invite("application/sdp", Sdp(kChat));
  response.replace(0, response.find("\r\n"), "SIP/2.0 200 OK");
  const std::unique_ptr<sip::SipMessage> ok = sip::SipMessage::make(response);
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(MsrpCall::IsMsrpInvite(*ok));
}

class ChatSessionEventsTest : public ::testing::Test {
 protected:
  RecordingTable table_;
};

TEST_F(ChatSessionEventsTest, EachEventCallsItsSlotWithItsFields) {
  struct Case {
    std::function<IEvent*()> make;
    int slot;
    std::string args;
    const char* print;
  };
  const sip::Data withNul("a\0b", 3);
  const std::vector<Case> cases = {
      {[] { return new CChatSessionRequest(0x11, 0x22, 0x33, "bob", "Bob B", "sip:bob@example.test", 1); }, 117,
       "17|34|51|bob|Bob B|sip:bob@example.test|1", "[qtx::CChatSessionRequest]"},
      // A caller without a display name: an empty text, never a null pointer.
      {[] { return new CChatSessionRequest(1, 2, ~qtx_id{0}, "bob", "", "sip:bob@example.test", 0); }, 117,
       "1|2|18446744073709551615|bob||sip:bob@example.test|0", "[qtx::CChatSessionRequest]"},
      {[] { return new CChatSessionAccepted(0x44); }, 118, "68", "[qtx::CChatSessionAccepted]"},
      {[] { return new CChatSessionRejected(0x45, 17); }, 119, "69|17", "[qtx::CChatSessionRejected]"},
      {[] { return new CChatSessionError(0x46, (5 << 8) | 3); }, 120, "70|1283", "[qtx::CChatSessionError]"},
      {[] { return new CChatSessionMessageSent(1, 2, 3, 4, "text/plain", "hello"); }, 123,
       "1|2|3|4|text/plain|5|hello", "[qtx::CChatSessionMessageSent]"},
      // A 0-byte body passes size 0.
      {[] { return new CChatSessionMessageSent(1, 2, 3, 5, "text/plain", ""); }, 123, "1|2|3|5|text/plain|0|",
       "[qtx::CChatSessionMessageSent]"},
      {[&] { return new CChatSessionMessageFailed(1, 2, 3, 6, "application/octet-stream", withNul, 127); }, 124,
       std::string("1|2|3|6|application/octet-stream|3|a\0b|127", 42), "[qtx::CChatSessionMessageFailed]"},
      {[] { return new CChatSessionEnded(0x47); }, 126, "71", "[qtx::CChatSessionEnded]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.print);
    g_deliveries.clear();
    IEvent* event = c.make();
    EXPECT_EQ(ToString(*event), c.print);
    EXPECT_EQ(event->Kind(), kEventOther);
    ASSERT_EQ(ApplEventQueue::GetInstance().Notify(event), 0);
    EXPECT_EQ(ApplEventQueue::GetInstance().Poll(), 1u);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].slot, c.slot);
    EXPECT_EQ(g_deliveries[0].args, c.args);
  }
}

TEST_F(ChatSessionEventsTest, EventsOfOneChatArriveInPostingOrderAndUnsetSlotsLoseThemSilently) {
  table_.Unset(120);
  ApplEventQueue& queue = ApplEventQueue::GetInstance();
  ASSERT_EQ(queue.Notify(new CChatSessionMessageFailed(1, 2, 9, 10, "text/plain", "x", 45)), 0);
  ASSERT_EQ(queue.Notify(new CChatSessionError(9, 29)), 0);
  ASSERT_EQ(queue.Notify(new CChatSessionEnded(9)), 0);
  EXPECT_EQ(queue.Poll(), 3u);
  ASSERT_EQ(g_deliveries.size(), 2u);
  EXPECT_EQ(g_deliveries[0].slot, 124);
  EXPECT_EQ(g_deliveries[1].slot, 126);
  EXPECT_EQ(queue.Size(), 0u);
}


// A call's clean-up is posted for its manager; the manager may be destroyed (with its calls)
// before the timer worker gets to it. Such work must find the manager gone, not run on it.
TEST(MsrpManagerWork, RunsUnderTheLockWhileTheManagerLivesAndNotAfter) {
  SipCallManager scm(nullptr, nullptr, -1, -1, -1, false);
  auto manager = std::make_unique<MsrpManager>(&scm);

  std::atomic<bool> heldLock{false};
  MsrpManager* seen = nullptr;
  manager->PostWork(utils::kNoId, 0, [&](MsrpManager& m) {
    seen = &m;
    heldLock = m.Mutex().try_lock();  // recursive: only the holder gets it again at once
    if (heldLock) m.Mutex().unlock();
  });
  ASSERT_TRUE(msrptest::DrainTimerQueue());
  EXPECT_EQ(seen, manager.get());

  // The worker is held while work is posted and the manager goes.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  utils::TimerQueue::GetInstance().Schedule([&entered, released] {
    entered.set_value();
    released.wait();
  }, utils::kNoId, 0);
  entered.get_future().wait();
  std::atomic<bool> ranLate{false};
  manager->PostWork(utils::kNoId, 0, [&](MsrpManager&) { ranLate = true; });
  manager.reset();
  release.set_value();
  ASSERT_TRUE(msrptest::DrainTimerQueue());
  EXPECT_FALSE(ranLate);
}

}  // namespace
}  // namespace qtx
