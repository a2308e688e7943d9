// The INVITE-session callbacks of an MSRP call and its SDP offer and answer processing: which
// states each callback acts in, the failure events a refused INVITE posts (chat rejected,
// chat error, file rejected, file error, none in contact-message mode), the end of the call
// with its dialog set, answers that cannot be used and offers that are refused. The callbacks
// are driven directly, as the SIP call manager hands them on; the events are read through the
// application event queue.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "peer/msrp_peer.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/stack/SipStack.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

using hooktest::LogCapture;

using msrptest::Logged;
using msrptest::WaitFor;

sip::NameAddr Target(const char* uri) { return sip::NameAddr(sip::Uri(sip::Data(uri))); }

// ---- messages ----

const char kChatSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=message 2855 TCP/MSRP *\r\na=accept-types:text/plain\r\n"
    "a=path:msrp://127.0.0.1:2855/abc;tcp\r\n";

std::string Message(const std::string& firstLine, const std::string& contact, const std::string& sdp) {
  std::string text = firstLine +
                     "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                     "From: <sip:bob@example.test>;tag=b\r\nTo: <sip:alice@example.test>;tag=a\r\n"
                     "Call-ID: invite-test\r\nCSeq: 1 " +
                     (firstLine.rfind("SIP/", 0) == 0 ? std::string("INVITE") : firstLine.substr(0, firstLine.find(' '))) +
                     "\r\n";
  if (!contact.empty()) text += "Contact: " + contact + "\r\n";
  if (!sdp.empty()) text += "Content-Type: application/sdp\r\n";
  text += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  return text;
}

std::unique_ptr<sip::SipMessage> Parse(const std::string& text) {
  auto message = sip::SipMessage::make(sip::Data(text));
  EXPECT_NE(message, nullptr);
  return message;
}

const sip::SdpContents& SdpOf(const sip::SipMessage& message) {
  const auto* sdp = dynamic_cast<const sip::SdpContents*>(message.getContents());
  EXPECT_NE(sdp, nullptr);
  return *sdp;
}

// ---- what reaches the host ----

struct Delivery {
  int slot;
  uint64_t first;  // the event's first argument: the chat handle or the transfer's user data
  int32_t code;    // the error code, 0 for events without one
};
std::vector<Delivery> g_deliveries;

template <int Slot>
void Outcome(qtx_id first, int32_t code) {
  g_deliveries.push_back({Slot, static_cast<uint64_t>(first), code});
}
template <int Slot>
void Plain(qtx_id first) {
  g_deliveries.push_back({Slot, static_cast<uint64_t>(first), 0});
}
void FileOutcome(qtx_id userData, uint64_t) { g_deliveries.push_back({109, static_cast<uint64_t>(userData), 0}); }
void FileError(qtx_id userData, uint64_t, int32_t code) {
  g_deliveries.push_back({113, static_cast<uint64_t>(userData), code});
}
std::string g_requestUser;  // the caller's URI user part of the last chat request
void Request(qtx_id, qtx_id chat, qtx_id, const char* userPart, const char*, const char*, int32_t conference) {
  g_requestUser = userPart != nullptr ? userPart : "(null)";
  g_deliveries.push_back({117, static_cast<uint64_t>(chat), conference});
}

// A running MSRP manager of a SIP call manager without transports or thread, an account, and
// a host table that records the chat-session and file-transfer outcomes.
class MsrpCallInviteTest : public ::testing::Test {
 protected:
  MsrpCallInviteTest()
      : scm_(nullptr, nullptr, -1, -1, -1, false), manager_(&scm_), table_(kCallbackTableSlots, DefaultCallback()) {
    manager_.SetDum(&scm_.Dum());
    EXPECT_EQ(manager_.Init(), 0);
    const int64_t id = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
    account_ = scm_.GetSipUser(static_cast<uint64_t>(id));
    EXPECT_NE(account_, nullptr);
    table_[109] = reinterpret_cast<qtx_slot>(&FileOutcome);
    table_[117] = reinterpret_cast<qtx_slot>(&Request);
    table_[113] = reinterpret_cast<qtx_slot>(&FileError);
    table_[119] = reinterpret_cast<qtx_slot>(&Outcome<119>);
    table_[120] = reinterpret_cast<qtx_slot>(&Outcome<120>);
    table_[126] = reinterpret_cast<qtx_slot>(&Plain<126>);
    g_deliveries.clear();
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
  }

  // The tasks the calls posted name the manager: they must have run before it goes. A call
  // still open when the manager drops it would post its removal from its destructor, so each
  // is ended here first.
  ~MsrpCallInviteTest() override {
    {
      std::lock_guard lock(manager_.Mutex());
      for (const auto& call : calls_) call->Hangup();
    }
    calls_.clear();
    msrptest::DrainTimerQueue();
    ApplEventQueue::GetInstance().Poll();
    ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  }

  std::shared_ptr<MsrpCall> Call(MsrpCall::State state, int32_t flags, int64_t contact = 7) {
    auto call = manager_.CreateCall(account_, contact, Target("sip:bob@example.test"));
    EXPECT_TRUE(manager_.RegisterCall(call));
    call->SetFlags(flags);
    call->Transition(state);
    calls_.push_back(call);
    return call;
  }

  std::vector<Delivery> Delivered() {
    ApplEventQueue::GetInstance().Poll();
    std::vector<Delivery> out = std::move(g_deliveries);
    g_deliveries.clear();
    return out;
  }

  SipCallManager scm_;
  MsrpManager manager_;
  std::shared_ptr<SipUser> account_;
  std::vector<qtx_slot> table_;
  std::vector<std::shared_ptr<MsrpCall>> calls_;
};

constexpr int32_t kSessionMode = 0;
constexpr int32_t kContactMode = eChatSessionContactMessages | eChatSessionAutoAccepted;

// A failure response to the call's INVITE: the host learns of it by the call's kind and
// mode, and the call is terminated; in states where no INVITE of the call is pending the
// response is ignored.
TEST_F(MsrpCallInviteTest, FailureResponseReachesTheHostByStateAndMode) {
  struct Case {
    MsrpCall::State state;
    int32_t flags;
    int slot;  // 0: no event
    bool acts;
  } cases[] = {
      {MsrpCall::outgoing_invite, kSessionMode, 119, true},
      {MsrpCall::outgoing_invite, kContactMode, 0, true},
      {MsrpCall::outgoing_file_invite, kContactMode, 109, true},
      {MsrpCall::incoming_session_create, kSessionMode, 120, true},
      {MsrpCall::incoming_session_create, kContactMode, 0, true},
      {MsrpCall::established, kSessionMode, 120, true},
      {MsrpCall::incoming_file_session_create, kContactMode, 113, true},
      {MsrpCall::incoming_chat_request, kSessionMode, 0, false},
      {MsrpCall::send_file, kContactMode, 0, false},
      {MsrpCall::terminated, kSessionMode, 0, false},
  };
  const auto busy = Parse(Message("SIP/2.0 486 Busy Here", "", ""));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(MsrpCall::StateName(c.state)) + " flags " + std::to_string(c.flags));
    const auto call = Call(c.state, c.flags);
    LogCapture log;
    call->onFailure(sip::ClientInviteSessionHandle(), *busy);
    EXPECT_EQ(call->GetState(), c.acts ? MsrpCall::terminated : c.state);
    EXPECT_EQ(Logged(log, std::string("Ignoring state ") + MsrpCall::StateName(c.state)), !c.acts);
    const std::vector<Delivery> got = Delivered();
    if (c.slot == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, c.slot);
    if (c.slot == 119 || c.slot == 120) {
      EXPECT_EQ(got[0].first, call->GetId());
      EXPECT_NE(got[0].code, 0) << "the response's cause must reach the host";
    }
    if (c.slot == 113) {
      EXPECT_NE(got[0].code, 0);
    }
    // No removal yet: the onTerminated the DUM delivers next finishes the call.
    EXPECT_NE(manager_.GetCall(call->GetId()), nullptr);
  }
}

// The end of the INVITE session ends the call in every state: the dialog set lets the call go,
// the state decides what is cancelled and whether the contact is held back, and the call is
// removed from the manager.
TEST_F(MsrpCallInviteTest, TerminationEndsTheCallAndCancelsWhatTheStateHasOpen) {
  struct Case {
    MsrpCall::State state;
    int32_t flags;
    int slot;  // 0: no event
    bool graylisted;
  } cases[] = {
      {MsrpCall::incoming_session_create, kContactMode, 0, true},
      {MsrpCall::incoming_file_transfer, kContactMode, 113, true},
      {MsrpCall::incoming_file_wait_connection, kContactMode, 113, true},
      {MsrpCall::established, kSessionMode, 126, false},
      {MsrpCall::established, kContactMode, 0, false},
      {MsrpCall::receive_file, kContactMode, 113, false},
      {MsrpCall::send_report, kContactMode, 0, false},
      {MsrpCall::incoming_chat_request, kSessionMode, 0, false},
      {MsrpCall::terminated, kSessionMode, 0, false},
  };
  int64_t contact = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(MsrpCall::StateName(c.state)) + " flags " + std::to_string(c.flags));
    HandledDialogSet<sip::InviteSessionHandler> dialogSet(scm_.Dum(), nullptr, nullptr);
    const auto call = Call(MsrpCall::idle, c.flags, ++contact);
    call->AttachDialogSet(&dialogSet);
    call->Transition(c.state);
    ASSERT_NE(dialogSet.GetHandler(), nullptr);

    const auto bye = Parse(Message("BYE sip:alice@127.0.0.1 SIP/2.0", "", ""));
    call->onTerminated(sip::InviteSessionHandle(), sip::InviteSessionHandler::RemoteBye, bye.get());
    EXPECT_EQ(dialogSet.GetHandler(), nullptr) << "late callbacks of the dialog set must not reach the call";
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
    EXPECT_EQ(manager_.IsGraylisted(contact), c.graylisted);
    const std::vector<Delivery> got = Delivered();
    if (c.slot == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].slot, c.slot);
    }
    const uint64_t id = call->GetId();
    EXPECT_TRUE(WaitFor([&] { return manager_.GetCall(id) == nullptr; }));
  }
}

// An answer the call cannot use ends it with local error 29 and holds the contact back;
// answers that come in a state that expects none change nothing.
TEST_F(MsrpCallInviteTest, UnusableAnswerEndsTheCallAndGraylistsTheContact) {
  const std::string audioFirst = std::string(kChatSdp).replace(std::string(kChatSdp).find("m=message"), 0,
                                                              "m=audio 4000 RTP/AVP 0\r\n");
  struct Case {
    const char* name;
    std::string sdp;
    const char* cause;
  } cases[] = {
      {"no media", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n", "No media in SDP"},
      // A valid MSRP line later in the answer does not count.
      {"audio first", audioFirst, "Invalid medium name: audio"},
  };
  int64_t contact = 200;
  for (const Case& c : cases) {
    for (bool early : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (early ? " in a 183" : " in a 200"));
      const auto call = Call(MsrpCall::outgoing_invite, kSessionMode, ++contact);
      const auto response = Parse(Message(early ? "SIP/2.0 183 Session Progress" : "SIP/2.0 200 OK", "", c.sdp));
      LogCapture log;
      if (early) {
        call->onEarlyMedia(sip::ClientInviteSessionHandle(), *response, SdpOf(*response));
      } else {
        call->onAnswer(sip::InviteSessionHandle(), *response, SdpOf(*response));
      }
      EXPECT_TRUE(Logged(log, c.cause));
      EXPECT_TRUE(Logged(log, early ? "Failed to process early media answer" : "Failed to process answer"));
      EXPECT_EQ(call->GetState(), MsrpCall::terminated);
      EXPECT_TRUE(manager_.IsGraylisted(contact));
      const std::vector<Delivery> got = Delivered();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].slot, 120);
      EXPECT_EQ(got[0].first, call->GetId());
      EXPECT_NE(got[0].code, 0);
    }
  }

  // The same answer repeated in the 200 after the 183 set the chat up finds it established.
  for (MsrpCall::State state : {MsrpCall::established, MsrpCall::incoming_init, MsrpCall::send_file}) {
    SCOPED_TRACE(MsrpCall::StateName(state));
    const auto call = Call(state, kSessionMode, ++contact);
    const auto ok = Parse(Message("SIP/2.0 200 OK", "", kChatSdp));
    LogCapture log;
    call->onAnswer(sip::InviteSessionHandle(), *ok, SdpOf(*ok));
    call->onEarlyMedia(sip::ClientInviteSessionHandle(), *ok, SdpOf(*ok));
    EXPECT_TRUE(Logged(log, std::string("Invalid state ") + MsrpCall::StateName(state)));
    EXPECT_EQ(call->GetState(), state);
    EXPECT_FALSE(manager_.IsGraylisted(contact));
    EXPECT_TRUE(Delivered().empty());
  }
}

// The answer processing checks its own state too, for callers other than the callbacks.
TEST_F(MsrpCallInviteTest, AnswerProcessingRefusesOtherStates) {
  const auto ok = Parse(Message("SIP/2.0 200 OK", "", kChatSdp));
  const auto call = Call(MsrpCall::incoming_chat_request, kSessionMode);
  LogCapture log;
  EXPECT_EQ(call->OutgoingProcessInitialAnswer(*ok, SdpOf(*ok)), -2);
  EXPECT_TRUE(Logged(log, "Invalid state incoming_chat_request"));
  EXPECT_EQ(call->GetState(), MsrpCall::incoming_chat_request);
}

// An initial offer that cannot be processed is refused and ends the call, without a throw
// escaping into the DUM even when the session has already gone; offers in states that take
// none change nothing.
TEST_F(MsrpCallInviteTest, InitialOfferOfAGoneSessionEndsTheCall) {
  const auto invite = Parse(Message("INVITE sip:alice@127.0.0.1 SIP/2.0", "<sip:bob@127.0.0.1>;isfocus", kChatSdp));
  {
    const auto call = Call(MsrpCall::idle, kContactMode, 300);
    ASSERT_EQ(call->CreateIncoming(nullptr, sip::ServerInviteSessionHandle()), 0);
    LogCapture log;
    EXPECT_NO_THROW(call->onOffer(sip::InviteSessionHandle(), *invite, SdpOf(*invite)));
    EXPECT_TRUE(Logged(log, "ServerInviteSessionHandle is invalid"));
    EXPECT_TRUE(Logged(log, "Failed to process offer"));
    EXPECT_EQ(call->GetState(), MsrpCall::terminated);
    EXPECT_TRUE(manager_.IsGraylisted(300));
    // An incoming call is in contact-message mode while its offer is processed.
    EXPECT_TRUE(Delivered().empty());
  }
  {
    const auto call = Call(MsrpCall::idle, kContactMode, 301);
    ASSERT_EQ(call->CreateIncoming(nullptr, sip::ServerInviteSessionHandle()), 0);
    LogCapture log;
    EXPECT_EQ(call->IncomingProcessInitialOffer(), -2);
    EXPECT_TRUE(Logged(log, "Offer not yet provided"));
    EXPECT_EQ(call->GetState(), MsrpCall::incoming_init);
  }
  for (MsrpCall::State state : {MsrpCall::outgoing_invite, MsrpCall::incoming_chat_request, MsrpCall::receive_file}) {
    SCOPED_TRACE(MsrpCall::StateName(state));
    const auto call = Call(state, kSessionMode, 302);
    LogCapture log;
    call->onOffer(sip::InviteSessionHandle(), *invite, SdpOf(*invite));
    EXPECT_TRUE(Logged(log, std::string("Invalid state ") + MsrpCall::StateName(state)));
    EXPECT_EQ(call->GetState(), state);
    EXPECT_FALSE(manager_.IsGraylisted(302));
  }
}

// ---- over the wire: our DUM on 127.0.0.1 with the call as its dialog set's handler ----

// The local SIP side: a SIP stack and DUM on 127.0.0.1 driven by a thread of its own. Its
// INVITE handler hands every callback of a dialog set that names a handler on to it, as the
// SIP call manager does; an incoming INVITE gets an MSRP call made by the manager first.
class LocalSip : public sip::InviteSessionHandler {
 public:
  LocalSip(MsrpManager& manager, std::shared_ptr<SipUser> account)
      : manager_(manager), account_(std::move(account)), dum_(stack_) {
    transport_ = stack_.addTransport(sip::UDP, 0, sip::V4, sip::StunDisabled, "127.0.0.1");
    profile_ = std::make_shared<sip::UserProfile>(dum_.getMasterProfile());
    profile_->setDefaultFrom(
        sip::NameAddr(sip::Uri("sip:alice@127.0.0.1:" + std::to_string(transport_->port()))));
    dum_.setInviteSessionHandler(this);
    dum_.setAppDialogSetFactory(std::make_unique<Factory>(*this));
    thread_ = std::thread([this] { Run(); });
  }
  ~LocalSip() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }

  std::string Aor() const { return profile_->getDefaultFrom().uri().toString().str(); }

  // Runs f on the DUM's side (under the lock the thread processes under).
  template <class F>
  void OnSip(F&& f) {
    std::lock_guard lock(mutex_);
    f(dum_, profile_);
  }

  std::shared_ptr<MsrpCall> Incoming() {
    std::lock_guard lock(mutex_);
    return incoming_;
  }
  int64_t incomingContact = 7;

  // Every incoming request gets a dialog set that can name its own handler.
  struct Factory : sip::AppDialogSetFactory {
    explicit Factory(LocalSip& local) : local(local) {}
    std::unique_ptr<sip::AppDialogSet> createAppDialogSet(std::shared_ptr<sip::HandleRegistry>,
                                                          const sip::SipMessage&) override {
      return std::make_unique<HandledDialogSet<sip::InviteSessionHandler>>(local.dum_, local.profile_, nullptr);
    }
    LocalSip& local;
  };

  void onNewSession(sip::ClientInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onNewSession(h, oat, msg);
  }
  void onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType oat, const sip::SipMessage& msg) override {
    auto* set = SetOf(h->getDialogId().getDialogSetId());
    if (set == nullptr) return;
    if (set->GetHandler() == nullptr) {
      std::lock_guard lock(manager_.Mutex());
      incoming_ = manager_.CreateCall(account_, incomingContact, msg.header(sip::h_From));
      manager_.RegisterCall(incoming_);
      incoming_->CreateIncoming(set, h);
    }
    if (auto* to = set->GetHandler()) to->onNewSession(h, oat, msg);
  }
  void onFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onFailure(h, msg);
  }
  void onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg,
                    const sip::SdpContents& sdp) override {
    if (auto* to = HandlerOf(h, &msg)) to->onEarlyMedia(h, msg, sdp);
  }
  void onProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onProvisional(h, msg);
  }
  void onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onConnected(h, msg);
  }
  void onConnected(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onConnected(h, msg);
  }
  void onTerminated(sip::InviteSessionHandle h, TerminatedReason reason, const sip::SipMessage* related) override {
    ++terminations_;
    if (auto* to = HandlerOf(h, related)) to->onTerminated(h, reason, related);
  }
  void onRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onRedirected(h, msg);
  }
  void onAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) override {
    if (auto* to = HandlerOf(h, &msg)) to->onAnswer(h, msg, sdp);
  }
  void onOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) override {
    if (auto* to = HandlerOf(h, &msg)) to->onOffer(h, msg, sdp);
  }
  void onOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onOfferRequired(h, msg);
  }
  void onOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg) override {
    if (auto* to = HandlerOf(h, msg)) to->onOfferRejected(h, msg);
  }
  void onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onInfo(h, msg);
  }
  void onInfoSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onInfoSuccess(h, msg);
  }
  void onInfoFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onInfoFailure(h, msg);
  }
  void onRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h)) to->onRefer(h, sub, msg);
  }
  void onReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub,
                       const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h)) to->onReferAccepted(h, sub, msg);
  }
  void onReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg) override {
    if (auto* to = HandlerOf(h, &msg)) to->onReferRejected(h, msg);
  }

  int Terminations() {
    std::lock_guard lock(mutex_);
    return terminations_;
  }

 private:
  HandledDialogSet<sip::InviteSessionHandler>* SetOf(const sip::DialogSetId& id) {
    const sip::AppDialogSetHandle handle = dum_.findAppDialogSet(id);
    if (!handle.isValid()) return nullptr;
    return dynamic_cast<HandledDialogSet<sip::InviteSessionHandler>*>(handle.get());
  }
  // A session whose INVITE never made a dialog (a failure without provisional) names no
  // dialog set id; our own INVITE's set is then found by its Call-ID and our From tag, and
  // remembered for the session's later callbacks.
  template <class H>
  sip::InviteSessionHandler* HandlerOf(const H& h, const sip::SipMessage* msg = nullptr) {
    if (!h.isValid()) return nullptr;
    auto known = sets_.find(h.getId());
    HandledDialogSet<sip::InviteSessionHandler>* set = nullptr;
    if (known != sets_.end()) {
      set = SetOf(known->second);
    } else {
      sip::DialogSetId id = h->getDialogId().getDialogSetId();
      set = SetOf(id);
      if (set == nullptr && msg != nullptr && msg->isResponse()) {
        id = sip::DialogSetId(msg->header(sip::h_CallId).value(), msg->header(sip::h_From).param(sip::p_tag));
        set = SetOf(id);
      }
      if (set != nullptr) sets_[h.getId()] = id;
    }
    return set != nullptr ? set->GetHandler() : nullptr;
  }

  void Run() {
    for (;;) {
      sip::FdSet fdset;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        stack_.buildFdSet(fdset);
      }
      fdset.selectMilliSeconds(5);
      std::lock_guard lock(mutex_);
      stack_.process(fdset);
      while (dum_.process()) {
      }
    }
  }

  MsrpManager& manager_;
  std::shared_ptr<SipUser> account_;
  std::recursive_mutex mutex_;  // the "SIP call manager's" lock: every DUM pass and OnSip
  sip::SipStack stack_;
  sip::Transport* transport_ = nullptr;
  sip::DialogUsageManager dum_;
  std::shared_ptr<sip::UserProfile> profile_;
  std::shared_ptr<MsrpCall> incoming_;
  std::map<uint64_t, sip::DialogSetId> sets_;  // session handle id -> its dialog set
  int terminations_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

class MsrpCallOverSipTest : public MsrpCallInviteTest {
 protected:
  // Waits until the host has been handed at least one event.
  std::vector<Delivery> DeliveredWithin(int seconds = 30) {
    std::vector<Delivery> got;
    WaitFor([&] {
      for (const Delivery& d : Delivered()) got.push_back(d);
      return !got.empty();
    }, seconds);
    return got;
  }
};

// The peer refuses the call's chat INVITE: the call keeps the INVITE's handles, reports the
// refusal with the response's code, and the termination that follows removes it and lets
// its dialog set go.
TEST_F(MsrpCallOverSipTest, RefusedChatInviteReachesTheHostAndEndsTheCall) {
  ::msrptest::MsrpPeer peer("bob");
  peer.SetAnswerStatus(486);
  LocalSip local(manager_, account_);
  const auto call = Call(MsrpCall::idle, kSessionMode);
  const uint64_t id = call->GetId();
  local.OnSip([&](sip::DialogUsageManager& dum, const std::shared_ptr<sip::UserProfile>& profile) {
    std::lock_guard lock(manager_.Mutex());
    auto set = std::make_unique<HandledDialogSet<sip::InviteSessionHandler>>(dum, profile, nullptr);
    call->AttachDialogSet(set.get());
    call->Transition(MsrpCall::outgoing_invite);
    const auto offer = Parse(Message("SIP/2.0 200 OK", "", kChatSdp));
    dum.send(dum.makeInviteSession(sip::NameAddr(sip::Uri(sip::Data(peer.Aor()))), profile, &SdpOf(*offer),
                                   std::move(set)));
  });
  ASSERT_TRUE(peer.WaitFor([](const ::msrptest::PeerState& s) { return s.Saw("rejected 486"); }));
  const std::vector<Delivery> got = DeliveredWithin();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].slot, 119);
  EXPECT_EQ(got[0].first, id);
  EXPECT_NE(got[0].code, 0);
  EXPECT_TRUE(WaitFor([&] { return manager_.GetCall(id) == nullptr; }));
  EXPECT_EQ(call->GetState(), MsrpCall::terminated);
}

// Incoming offers the account's rules or settings refuse are answered 488 on the wire, the
// contact is held back and the call is removed; an offer left to the application reaches it
// as a chat request with the caller's user part, and no final response goes out.
TEST_F(MsrpCallOverSipTest, IncomingOfferIsRefusedOrOfferedByTheAccountsRules) {
  struct Case {
    const char* name;
    int32_t behaviour;
    int64_t contact;
    bool file;
    bool refused;
  } cases[] = {
      {"unknown contact, known only", 1, -1, false, true},
      {"unknown behaviour", 9, 41, false, true},
      {"file transfers off", 3, 42, true, true},
      {"always ask", 3, 43, false, false},
      {"legacy, unknown contact", 2, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account_->m_ChatSessionBehavior = c.behaviour;
    account_->m_FileTransfer = false;
    ::msrptest::MsrpPeer peer("bob");
    LocalSip local(manager_, account_);
    local.incomingContact = c.contact;
    if (c.file) {
      ::msrptest::FileOffer offer;
      offer.name = "a.txt";
      offer.size = 3;
      offer.transferId = "t1";
      peer.InviteFile(local.Aor(), offer, "abc");
    } else {
      peer.InviteChat(local.Aor());
    }
    if (c.refused) {
      ASSERT_TRUE(peer.WaitFor([](const ::msrptest::PeerState& s) { return s.finalStatus != 0; }));
      EXPECT_EQ(peer.With([](const ::msrptest::PeerState& s) { return s.finalStatus; }), 488);
      ASSERT_NE(local.Incoming(), nullptr);
      const uint64_t id = local.Incoming()->GetId();
      EXPECT_TRUE(WaitFor([&] { return manager_.GetCall(id) == nullptr; }));
      if (c.contact != -1) {
        EXPECT_TRUE(manager_.IsGraylisted(c.contact));
      }
      // Still in contact-message mode while the offer was read: nothing reaches the host.
      EXPECT_TRUE(Delivered().empty());
      calls_.push_back(local.Incoming());
      continue;
    }
    const std::vector<Delivery> got = DeliveredWithin();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, 117);
    EXPECT_EQ(g_requestUser, "bob");
    ASSERT_NE(local.Incoming(), nullptr);
    EXPECT_EQ(got[0].first, local.Incoming()->GetId());
    EXPECT_EQ(local.Incoming()->GetState(), MsrpCall::incoming_chat_request);
    EXPECT_EQ(peer.With([](const ::msrptest::PeerState& s) { return s.finalStatus; }), 0);
    calls_.push_back(local.Incoming());
  }
}

TEST(MsrpCallFocusContact, IsfocusOnTheFirstContactOnly) {
  struct Case {
    const char* contact;
    bool focus;
  } cases[] = {
      {"<sip:conf@127.0.0.1>;isfocus", true},
      {"<sip:conf@127.0.0.1;isfocus>", false},  // a URI parameter, not the Contact's
      {"<sip:bob@127.0.0.1>", false},
      {"<sip:bob@127.0.0.1>, <sip:conf@127.0.0.1>;isfocus", false},
      {"", false},
      {"<sip:bob@127.0.0.1", false},  // does not parse: no focus, no throw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contact);
    const auto message = Parse(Message("SIP/2.0 200 OK", c.contact, ""));
    EXPECT_EQ(MsrpCall::HasFocusContact(*message), c.focus);
  }
}

}  // namespace
}  // namespace qtx
