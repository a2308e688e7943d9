// The out-of-dialog request helper's state table, on the SIP call manager's own stack and a
// fake timer queue the test fires: back-off 1 to 32 s, the handler's own delay, giving up,
// the refresh interval, a configuration override while a request is in flight, a stop while
// sending, the account gone when a timer fires, the transport parameter of the target, and
// the refresh entry by state. Answers come from a UDP peer on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/sip/loopback_uas.h"
#include "engine/sip/ood_request_helper.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"

namespace {

using qtx::OodRequestHelper;

using sipenginetest::LoopbackUas;

// Answers every request with one status (0: silent).
LoopbackUas::AnswerFn Always(int status) {
  return [status](const std::string&) { return LoopbackUas::Answer{status, ""}; };
}

// Timers the test fires by hand (with the manager's mutex held, as the SIP thread would).
class FakeTimers : public qtx::OodTimers {
 public:
  struct Timer {
    uint64_t delayMs;
    std::function<void()> task;
    bool cancelled = false;
  };
  uint64_t Schedule(uint64_t, std::function<void()> task, uint64_t delayMs) override {
    timers_[++last_] = Timer{delayMs, std::move(task)};
    return last_;
  }
  void Cancel(uint64_t id) override {
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second.cancelled = true;
  }
  // The delay of the one pending timer; 0 when none is.
  uint64_t Pending() const {
    for (const auto& [id, t] : timers_) {
      if (!t.cancelled) return t.delayMs;
    }
    return 0;
  }
  void FirePending() {
    for (auto& [id, t] : timers_) {
      if (t.cancelled) continue;
      t.cancelled = true;
      std::function<void()> task = t.task;
      task();
      return;
    }
  }

 private:
  std::map<uint64_t, Timer> timers_;
  uint64_t last_ = 0;
};

// The owner: answers as told and counts what it hears.
struct Owner : qtx::OodRequestHelperHandler {
  int created = 0;
  int successes = 0;
  int failures = 0;
  int createResult = 0;
  int64_t successAnswer = 0;
  int64_t retryAnswer = 0;
  std::vector<int64_t> backoffs;
  std::string lastRequestUri;
  std::string lastContact;
  int onRequestCreated(OodRequestHelper&, sip::SipMessage& request) override {
    ++created;
    std::ostringstream uri;
    uri << request.header(sip::h_RequestLine).uri();
    lastRequestUri = uri.str();
    std::ostringstream contact;
    if (request.exists(sip::h_Contacts) && !request.header(sip::h_Contacts).empty()) {
      contact << request.header(sip::h_Contacts).front();
    }
    lastContact = contact.str();
    return createResult;
  }
  int64_t onSuccess(OodRequestHelper&, const sip::SipMessage&, int64_t) override {
    ++successes;
    return successAnswer;
  }
  int64_t onRequestRetry(OodRequestHelper&, const sip::SipMessage*, int64_t backoff) override {
    ++failures;
    backoffs.push_back(backoff);
    return retryAnswer;
  }
};

class OodHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.IsRunning());
    userId_ = manager_.AddUser("alice", "secret", "", "127.0.0.1", "Alice", "100");
    ASSERT_NE(userId_, -1);
    std::lock_guard lock(manager_.Mutex());
    helper_ = std::make_unique<OodRequestHelper>(manager_.Dum(), &owner_, &manager_, timers_);
  }
  void TearDown() override {
    std::lock_guard lock(manager_.Mutex());
    helper_.reset();
  }
  sip::NameAddr Target(int port, const char* params = "") {
    return sip::NameAddr(sip::Uri("sip:svc@127.0.0.1:" + std::to_string(port) + params));
  }
  template <typename F>
  auto Locked(F f) {
    std::lock_guard lock(manager_.Mutex());
    return f();
  }
  // Bounded wait for the helper to reach a state (the answer arrives on the SIP thread).
  bool WaitFor(OodRequestHelper::State state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (Locked([&] { return helper_->GetState() == state; })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int Start(const sip::NameAddr& target, int64_t refresh = 0) {
    return Locked([&] { return helper_->Start(userId_, target, sip::NOTIFY, refresh); });
  }

  qtx::SipCallManager manager_{nullptr, nullptr, 0, -1, -1, true};
  int64_t userId_ = -1;
  FakeTimers timers_;
  Owner owner_;
  std::unique_ptr<OodRequestHelper> helper_;
};

TEST_F(OodHelper, FailuresBackOffFrom1To32Seconds) {
  LoopbackUas peer(Always(503));
  ASSERT_EQ(Start(Target(peer.port())), 0);
  const uint64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 32000};
  for (uint64_t delay : expected) {
    ASSERT_TRUE(WaitFor(OodRequestHelper::WaitRetry)) << delay;
    EXPECT_EQ(Locked([&] { return timers_.Pending(); }), delay);
    Locked([&] {
      timers_.FirePending();
      return 0;
    });
  }
  ASSERT_TRUE(WaitFor(OodRequestHelper::WaitRetry));
  EXPECT_EQ(Locked([&] { return owner_.failures; }), 8);
  EXPECT_EQ(Locked([&] { return owner_.backoffs; }), (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 32, 32}));
  EXPECT_EQ(peer.Count(), 8u);
  // A new Start begins the back-off again at 1 s.
  ASSERT_EQ(Start(Target(peer.port())), 0);
  ASSERT_TRUE(WaitFor(OodRequestHelper::WaitRetry));
  EXPECT_EQ(Locked([&] { return timers_.Pending(); }), 1000u);
}

TEST_F(OodHelper, HandlersDelayAndGivingUp) {
  LoopbackUas peer(Always(500));
  owner_.retryAnswer = 100;
  ASSERT_EQ(Start(Target(peer.port())), 0);
  ASSERT_TRUE(WaitFor(OodRequestHelper::WaitRetry));
  EXPECT_EQ(Locked([&] { return timers_.Pending(); }), 100000u);
  EXPECT_EQ(Locked([&] { return helper_->GetBackoff(); }), 32);

  owner_.retryAnswer = -1;
  qtx::hooktest::LogCapture log;
  Locked([&] {
    timers_.FirePending();
    return 0;
  });
  ASSERT_TRUE(WaitFor(OodRequestHelper::Init));
  EXPECT_TRUE(log.Has("Giving up on request"));
  EXPECT_FALSE(Locked([&] { return helper_->HasTimer(); }));
  EXPECT_EQ(Locked([&] { return timers_.Pending(); }), 0u);
}

TEST_F(OodHelper, SuccessRefreshesAfterTheOwnersInterval) {
  LoopbackUas peer(Always(200));
  owner_.successAnswer = 3600;
  ASSERT_EQ(Start(Target(peer.port()), 100), 0);
  ASSERT_TRUE(WaitFor(OodRequestHelper::WaitRefresh));
  EXPECT_EQ(Locked([&] { return timers_.Pending(); }), 3600000u);
  EXPECT_EQ(Locked([&] { return helper_->GetRefresh(); }), 3600);

  // Refresh while waiting: sent at once, the interval given is not kept.
  owner_.successAnswer = 0;
  ASSERT_EQ(Locked([&] { return helper_->Refresh(5); }), 0);
  EXPECT_EQ(Locked([&] { return timers_.Pending(); }), 0u);
  ASSERT_TRUE(WaitFor(OodRequestHelper::Done));
  EXPECT_EQ(Locked([&] { return helper_->GetRefresh(); }), 3600);
  EXPECT_EQ(peer.Count(), 2u);
  EXPECT_EQ(Locked([&] { return timers_.Pending(); }), 0u);
}

TEST_F(OodHelper, StartWhileSendingOverridesOnceTheAnswerComes) {
  LoopbackUas slow(Always(0));  // never answers: the first request stays in flight
  LoopbackUas second(Always(200));
  ASSERT_EQ(Start(Target(slow.port())), 0);
  ASSERT_EQ(Locked([&] { return helper_->GetState(); }), OodRequestHelper::Sending);
  // Refresh while sending only stores the interval.
  ASSERT_EQ(Locked([&] { return helper_->Refresh(9); }), 0);
  EXPECT_EQ(Locked([&] { return helper_->GetRefresh(); }), 9);
  ASSERT_EQ(Start(Target(second.port()), 50), 0);
  EXPECT_EQ(Locked([&] { return helper_->GetState(); }), OodRequestHelper::SendingOverride);
  EXPECT_EQ(Locked([&] { return owner_.created; }), 1);
  // The first request's answer (to a retransmission) sends the override.
  slow.SetAnswer(Always(200));
  ASSERT_TRUE(WaitFor(OodRequestHelper::Done));
  EXPECT_EQ(second.Count(), 1u);
  EXPECT_EQ(Locked([&] { return owner_.failures; }), 0);  // the owner heard nothing of the first
  EXPECT_EQ(Locked([&] { return owner_.successes; }), 1);
}

TEST_F(OodHelper, StopWhileSendingDropsTheLateAnswer) {
  // Silent until the stop: an answer before it would reach the owner as a plain success.
  LoopbackUas peer(Always(0));
  qtx::hooktest::LogCapture log;
  ASSERT_EQ(Start(Target(peer.port())), 0);
  ASSERT_EQ(Locked([&] { return helper_->Stop(); }), 0);
  peer.SetAnswer(Always(200));  // answers the next retransmission
  // The answer reaches the manager and goes no further than the detached dialog set.
  const auto answered = [&] {
    for (const auto& line : log.Lines()) {
      if (line.text.rfind("OOD Success: ", 0) == 0) return true;
    }
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(answered());
  EXPECT_EQ(Locked([&] { return helper_->GetState(); }), OodRequestHelper::Init);
  EXPECT_EQ(Locked([&] { return owner_.successes + owner_.failures; }), 0);
}

TEST_F(OodHelper, TimerThatFindsTheAccountGoneEndsInInit) {
  LoopbackUas peer(Always(503));
  ASSERT_EQ(Start(Target(peer.port())), 0);
  ASSERT_TRUE(WaitFor(OodRequestHelper::WaitRetry));
  ASSERT_EQ(manager_.RemoveUser(userId_), 0);
  qtx::hooktest::LogCapture log;
  Locked([&] {
    timers_.FirePending();
    return 0;
  });
  EXPECT_EQ(Locked([&] { return helper_->GetState(); }), OodRequestHelper::Init);
  EXPECT_TRUE(log.Has("Failed - stale userId= " + std::to_string(userId_)));
  EXPECT_EQ(Locked([&] { return timers_.Pending(); }), 0u);
  EXPECT_EQ(Start(Target(peer.port())), -2);
  EXPECT_TRUE(log.Has("Start: Failed - stale userId= " + std::to_string(userId_)));
}

TEST_F(OodHelper, TargetTransportReachesRequestUriAndContact) {
  owner_.createResult = 1;  // refused: nothing is sent
  EXPECT_EQ(Start(sip::NameAddr(sip::Uri("sip:svc@127.0.0.1:5999;transport=tcp"))), 1);
  EXPECT_EQ(Locked([&] { return helper_->GetState(); }), OodRequestHelper::Init);
  EXPECT_NE(owner_.lastRequestUri.find("transport=tcp"), std::string::npos) << owner_.lastRequestUri;
  EXPECT_NE(owner_.lastContact.find("transport=tcp"), std::string::npos) << owner_.lastContact;
}

}  // namespace
