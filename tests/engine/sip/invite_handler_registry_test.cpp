// The SIP call manager's registry of INVITE handlers: a component's test takes an INVITE with
// its own (made-up) medium, sent over loopback by a second stack and DUM of ours, and the
// component answers it; other INVITEs keep the manager's 488; a MESSAGE in a dialog the
// component's handler owns is handed to it and answered 200 (sipp), one outside any dialog
// whose dialog set the component claims is answered as any such MESSAGE; a second registration of
// one test is refused, and at engine start that refusal fails the start with a clear line.
#include "engine/sip/invite_handler_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/builtin_components.h"
#include "engine/api/host_table_fixture.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "sip/base/FdSet.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/InviteSessionHandlerBase.h"
#include "sip/dum/SippUas.h"
#include "sip/message/NameAddr.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace {

using qtx::hooktest::LogCapture;

constexpr const char* kMadeUpMedium = "x-vorlan-probe";
constexpr const char* kTestName = "made-up medium";

// Whether the INVITE's SDP offers the made-up medium.
bool OffersMadeUpMedium(const sip::SipMessage& request) {
  if (!request.isRequest() || request.method() != sip::INVITE || !request.hasBody()) return false;
  const auto* sdp = dynamic_cast<const sip::SdpContents*>(request.getContents());
  if (sdp == nullptr) return false;
  for (const auto& medium : sdp->session().media()) {
    if (medium.name() == kMadeUpMedium) return true;
  }
  return false;
}

// The test component's handler: declines every new session it is handed (603), so the
// caller can tell its answer from the manager's 488.
class ProbeHandler : public sip::InviteSessionHandlerBase {
 public:
  void onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType, const sip::SipMessage& msg) override {
    callIds.push_back(msg.header(sip::h_CallId).value().str());
    h->reject(603);
  }
  using sip::InviteSessionHandlerBase::onNewSession;
  std::vector<std::string> callIds;  // SIP thread, under the SIP call manager's lock
};

// A component's handler that takes the sessions it is handed, as a chat session does, and
// only takes note of the MESSAGEs in them.
class TakingHandler : public sip::InviteSessionHandlerBase {
 public:
  void onOffer(sip::InviteSessionHandle h, const sip::SipMessage&, const sip::SdpContents& sdp) override {
    h->provideAnswer(sdp);
    if (auto* server = dynamic_cast<sip::ServerInviteSession*>(h.get())) server->accept(200);
  }
  void onMessage(sip::InviteSessionHandle, const sip::SipMessage& msg) override {
    if (msg.hasBody()) texts.push_back(msg.getContents()->getBodyData().str());
  }
  std::vector<std::string> texts;  // SIP thread, under the SIP call manager's lock
};

// A second SIP stack and DUM of ours on 127.0.0.1 that sends INVITEs and keeps the final
// status of each, driven by a thread of its own.
class Caller : public sip::InviteSessionHandlerBase {
 public:
  Caller() : dum_(stack_) {
    transport_ = stack_.addTransport(sip::UDP, 0, sip::V4, sip::StunDisabled, "127.0.0.1");
    profile_ = std::make_shared<sip::UserProfile>(dum_.getMasterProfile());
    profile_->setDefaultFrom(sip::NameAddr(sip::Uri("sip:bob@127.0.0.1:" + std::to_string(transport_->port()))));
    dum_.setInviteSessionHandler(this);
    dum_.setClientAuthManager(std::make_unique<sip::ClientAuthManager>());
    thread_ = std::thread([this] { Run(); });
  }
  ~Caller() override {
    stop_ = true;
    thread_.join();
  }

  // Sends an INVITE offering one medium of this name; answers its final status (0: none in 10 s).
  int Invite(const std::string& target, const char* medium) {
    sip::SdpContents sdp;
    auto& session = sdp.session();
    session.origin() = sip::SdpContents::Session::Origin("bob", 1, 1, sip::SdpContents::IP4, "127.0.0.1");
    session.name() = "-";
    session.connection() = sip::SdpContents::Session::Connection(sip::SdpContents::IP4, "127.0.0.1");
    session.addTime(sip::SdpContents::Session::Time(0, 0));
    session.addMedium(sip::SdpContents::Session::Medium(medium, 9, 0, "RTP/AVP"));
    std::unique_lock lock(mutex_);
    status_ = 0;
    dum_.send(dum_.makeInviteSession(sip::NameAddr(sip::Uri(target)), profile_, &sdp));
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return status_ != 0; });
    return status_;
  }

  void onFailure(sip::ClientInviteSessionHandle, const sip::SipMessage& msg) override {
    status_ = msg.getResponseCode();
    changed_.notify_all();
  }
  void onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) override {
    status_ = msg.getResponseCode();
    h->end();
    changed_.notify_all();
  }
  using sip::InviteSessionHandlerBase::onConnected;

 private:
  void Run() {
    while (!stop_) {
      sip::FdSet fds;
      unsigned wait;
      {
        std::lock_guard lock(mutex_);
        stack_.buildFdSet(fds);
        wait = std::min({stack_.getTimeTillNextProcessMS(), dum_.getTimeTillNextProcessMS(5), 5u});
      }
      fds.selectMilliSeconds(wait);
      std::lock_guard lock(mutex_);
      stack_.process(fds);
      while (dum_.process()) {
      }
    }
  }

  std::mutex mutex_;  // serialises the stack and DUM with the test thread
  std::condition_variable changed_;
  int status_ = 0;
  sip::SipStack stack_;
  sip::Transport* transport_ = nullptr;
  sip::DialogUsageManager dum_;
  std::shared_ptr<sip::UserProfile> profile_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class InviteHandlerRegistryTest : public ::testing::Test {
 protected:
  InviteHandlerRegistryTest() : scm_(nullptr, nullptr, 0, -1, -1, true) {}
  ~InviteHandlerRegistryTest() override {
    std::lock_guard lock(scm_.Mutex());
    scm_.InviteHandlers().Unregister(kTestName);
  }
  int Register(const char* owner, sip::InviteSessionHandler* handler) {
    std::lock_guard lock(scm_.Mutex());
    return scm_.InviteHandlers().Register(kTestName, owner, &OffersMadeUpMedium, handler);
  }
  std::string Target() { return "sip:alice@127.0.0.1:" + std::to_string(scm_.GetUdpPort()); }

  qtx::SipCallManager scm_;
  ProbeHandler probe_;
};

TEST_F(InviteHandlerRegistryTest, TheRegisteredComponentGetsItsInviteAndTheManagerKeepsItsOwn488) {
  ASSERT_TRUE(scm_.IsRunning());
  ASSERT_EQ(Register("ProbeComponent", &probe_), 0);
  Caller caller;
  struct Case {
    const char* medium;
    int status;
    bool handed;
  } cases[] = {
      {kMadeUpMedium, 603, true},
      {"audio", 488, false},
      {"x-vorlan-other", 488, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.medium);
    size_t before;
    {
      std::lock_guard lock(scm_.Mutex());
      before = probe_.callIds.size();
    }
    EXPECT_EQ(caller.Invite(Target(), c.medium), c.status);
    std::lock_guard lock(scm_.Mutex());
    EXPECT_EQ(probe_.callIds.size() - before, c.handed ? 1u : 0u);
  }
}

TEST_F(InviteHandlerRegistryTest, MessageInADialogTheComponentOwnsIsHandedToItAndAnswered) {
  TakingHandler taking;
  ASSERT_EQ(Register("ProbeComponent", &taking), 0);
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_handled_session_message.xml",
                          {"127.0.0.1:" + std::to_string(scm_.GetUdpPort())});
  ASSERT_TRUE(sipp.started());
  int status = -1;
  for (int i = 0; i < 1000 && (status = sipp.poll()) < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(status, 0) << "the MESSAGE answered 200, the session ended by BYE";
  std::lock_guard lock(scm_.Mutex());
  EXPECT_EQ(taking.texts, std::vector<std::string>{"hello over the chat session\r\n"}) << "handed to the handler once";
}

// An out-of-dialog MESSAGE whose dialog set a component's test claims (as a chat component
// would claim its chat's requests) still takes the out-of-dialog road: the pager handler
// answers it (200 for an account's text, which the contact handler takes, 404 for none) and the
// component's INVITE-session handler never sees it.
TEST_F(InviteHandlerRegistryTest, MessageOutsideDialogsIsAnsweredWhoeverHoldsItsDialogSet) {
  TakingHandler taking;
  {
    std::lock_guard lock(scm_.Mutex());
    ASSERT_EQ(scm_.InviteHandlers().Register(
                  kTestName, "ChatComponent",
                  [](const sip::SipMessage& r) { return r.isRequest() && r.method() == sip::MESSAGE; }, &taking),
              0);
  }
  ASSERT_GE(scm_.AddUser("alice", "secret", "", "127.0.0.1", "Alice", "100"), 0);
  for (const auto& [callee, scenario] : {std::pair<const char*, const char*>{"alice", "uac_message_ood_200.xml"},
                                         {"nobody", "uac_message_ood_404.xml"}}) {
    LogCapture log;
    sip::test::SippUas sipp(std::string("../../../engine/sip/sipp/") + scenario,
                            {"-key", "callee", callee, "127.0.0.1:" + std::to_string(scm_.GetUdpPort())});
    ASSERT_TRUE(sipp.started());
    int result = -1;
    for (int i = 0; i < 1000 && (result = sipp.poll()) < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, 0) << callee << ": the answer of " << scenario;
    EXPECT_TRUE(log.Has("onCreateAppDialogSet: made-up medium detected")) << callee << ": the component's set";
  }
  std::lock_guard lock(scm_.Mutex());
  EXPECT_TRUE(taking.texts.empty()) << "never handed to the component";
}

TEST_F(InviteHandlerRegistryTest, ARemovedRegistrationLeavesItsInvitesToThe488) {
  ASSERT_EQ(Register("ProbeComponent", &probe_), 0);
  {
    std::lock_guard lock(scm_.Mutex());
    scm_.InviteHandlers().Unregister(kTestName);
  }
  Caller caller;
  EXPECT_EQ(caller.Invite(Target(), kMadeUpMedium), 488);
  std::lock_guard lock(scm_.Mutex());
  EXPECT_TRUE(probe_.callIds.empty());
}

TEST_F(InviteHandlerRegistryTest, ASecondRegistrationOfOneTestIsRefusedWithALine) {
  ProbeHandler other;
  ASSERT_EQ(Register("ProbeComponent", &probe_), 0);
  LogCapture log;
  EXPECT_EQ(Register("OtherComponent", &other), -1);
  EXPECT_TRUE(log.Has("InviteHandlerRegistry: refused OtherComponent for test \"made-up medium\": already "
                      "registered by ProbeComponent"));
  std::lock_guard lock(scm_.Mutex());
  EXPECT_EQ(scm_.InviteHandlers().Size(), 1u);  // the first probe only
}

TEST(InviteHandlerRegistry, IncompleteRegistrationsAreRefused) {
  qtx::InviteHandlerRegistry registry;
  ProbeHandler handler;
  EXPECT_EQ(registry.Register("", "C", &OffersMadeUpMedium, &handler), -1);
  EXPECT_EQ(registry.Register("t", "C", nullptr, &handler), -1);
  EXPECT_EQ(registry.Register("t", "C", &OffersMadeUpMedium, nullptr), -1);
  EXPECT_EQ(registry.Size(), 0u);
  EXPECT_TRUE(registry.TokenOf("t").expired());
  ASSERT_EQ(registry.Register("t", "C", &OffersMadeUpMedium, &handler), 0);
  const auto token = registry.TokenOf("t");
  EXPECT_FALSE(token.expired());
  registry.Unregister("t");
  EXPECT_TRUE(token.expired());
}

// ---- at engine start ----

ProbeHandler g_startHandler;

// A component that registers the made-up test at start and fails its start when refused.
class ProbeComponent : public qtx::EngineComponent {
 public:
  explicit ProbeComponent(const char* name) : name_(name) {}
  int Start(const qtx::EngineStartParams&) override {
    qtx::SipCallManager* scm = qtx::GetSipCallManager();
    if (scm == nullptr) return -2;
    std::lock_guard lock(scm->Mutex());
    return scm->InviteHandlers().Register(kTestName, name_, &OffersMadeUpMedium, &g_startHandler) == 0 ? 0 : -2;
  }
  void Stop() override {}

 private:
  const char* name_;
};

class InviteHandlerStartTest : public enginetest::HostTableTest {
 protected:
  void TearDown() override {
    HostTableTest::TearDown();
    qtx::ClearEngineComponents();
    qtx::api::RegisterBuiltInComponents();
  }
};

TEST_F(InviteHandlerStartTest, TwoComponentsClaimingOneTestFailTheStartWithALine) {
  qtx::RegisterEngineComponent(qtx::kStageSipCallManager + 7, "FirstProbe", [] {
    return std::unique_ptr<qtx::EngineComponent>(std::make_unique<ProbeComponent>("FirstProbe"));
  });
  qtx::RegisterEngineComponent(qtx::kStageSipCallManager + 8, "SecondProbe", [] {
    return std::unique_ptr<qtx::EngineComponent>(std::make_unique<ProbeComponent>("SecondProbe"));
  });
  LogCapture log;
  EXPECT_NE(qtxInitCallManager(callbacks_, 0, 0), 0);
  EXPECT_TRUE(log.Has("InviteHandlerRegistry: refused SecondProbe for test \"made-up medium\": already "
                      "registered by FirstProbe"));
  EXPECT_EQ(qtx::GetSipCallManager(), nullptr);
}

}  // namespace
