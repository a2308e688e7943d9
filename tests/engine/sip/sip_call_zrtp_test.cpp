// ZRTP in SIP calls, end to end: two calls whose audio streams send to each other on
// loopback run a real exchange; the reports come back through the timer queue under the
// manager's mutex. First contact is unverified (level 1); a confirmed SAS is verified, also
// in the next call between the same two caches; a rejection drops to 0. Enabling twice,
// disabling, and SAS confirmation before a result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/sip/sip_call_fixture.h"
#include "utils/base/timer_queue.h"
#include "zrtp/zid_cache.h"

namespace qtx::sipcalltest {
namespace {

class SipCallZrtp : public SipCallTest {
 protected:
  void SetUp() override {
    SipCallTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      // Named per process: another run of this suite on the machine must not share them.
      const std::string path =
          ::testing::TempDir() + "zid" + std::to_string(::getpid()) + "_" + std::to_string(i) + ".cache";
      std::remove(path.c_str());
      caches_[i] = std::make_shared<zrtp::ZIDCache>(sip::Data(path));
      cachePaths_[i] = path;
    }
  }
  void TearDown() override {
    SipCallTest::TearDown();
    for (int i = 0; i < 2; ++i) {
      caches_[i].reset();
      std::remove(cachePaths_[i].c_str());
    }
  }

  // A pair of calls keyed against each other; each side's events in got_[0], got_[1].
  void Pair(std::shared_ptr<SipCall>& a, std::shared_ptr<SipCall>& b) {
    std::lock_guard<std::recursive_mutex> lock(manager_.Mutex());
    a = NewCall(1);
    b = NewCall(0);
    b->SetRemoteName("alice");
    zrtp::Config config;
    a->SetupZrtp(config, caches_[0]);
    b->SetupZrtp(config, caches_[1]);
    for (auto [self, peer] : {std::pair{a, b}, std::pair{b, a}}) {
      self->SetRemoteAddr(peer->GetLocalAudioAddr());
      self->SelectAudioCodec(Codec(*self, kCodecPcmu), 0, 101);
    }
    ASSERT_EQ(a->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
    ASSERT_EQ(b->CreateRtpStream(SipCall::kStreamForce | SipCall::kStreamOutput), 0);
  }

  // Events of the call with that id so far, delivered; waits (bounded) until `done`.
  bool WaitEvents(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      for (std::string& e : TakeEvents()) got_.push_back(std::move(e));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  bool Got(const std::string& prefix) const {
    for (const std::string& e : got_)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : got_) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  std::shared_ptr<zrtp::ZIDCache> caches_[2];
  std::string cachePaths_[2];
  std::vector<std::string> got_;
};

TEST_F(SipCallZrtp, FirstContactUnverifiedThenConfirmedAndRejected) {
  std::shared_ptr<SipCall> a, b;
  Pair(a, b);
  ASSERT_TRUE(WaitEvents([&] { return Count("84|") == 2 && Count("85|0|") == 2; })) << ::testing::PrintToString(got_);
  EXPECT_EQ(Count("85|0|1"), 2);  // neither user has confirmed this peer
  {
    std::lock_guard<std::recursive_mutex> lock(manager_.Mutex());
    ASSERT_NE(a->GetZrtpResult(false), nullptr);
    EXPECT_EQ(a->GetZrtpResult(false)->sas, b->GetZrtpResult(false)->sas);
    got_.clear();
    EXPECT_EQ(a->ConfirmZrtpSas(true), 0);
    EXPECT_EQ(a->ConfirmZrtpSas(false), 0);
  }
  ASSERT_TRUE(WaitEvents([&] { return got_.size() >= 2; }));
  EXPECT_EQ(got_, (std::vector<std::string>{"85|0|2", "85|0|0"}));
  std::lock_guard<std::recursive_mutex> lock(manager_.Mutex());
  a->Hangup(-1, 1);
  b->Hangup(-1, 1);
}

// The caches remember a peer whose SAS both users confirmed: the next call between them is
// verified at once.
TEST_F(SipCallZrtp, ConfirmedPeerIsVerifiedInTheNextCall) {
  std::shared_ptr<SipCall> a, b;
  Pair(a, b);
  ASSERT_TRUE(WaitEvents([&] { return Count("85|0|") == 2; }));
  {
    std::lock_guard<std::recursive_mutex> lock(manager_.Mutex());
    ASSERT_EQ(a->ConfirmZrtpSas(true), 0);
    ASSERT_EQ(b->ConfirmZrtpSas(true), 0);
    a->Hangup(-1, 1);
    b->Hangup(-1, 1);
  }
  // The confirmation's own event first, then only the second call's.
  ASSERT_TRUE(WaitEvents([&] { return Count("85|0|2") == 2; }));
  got_.clear();
  std::shared_ptr<SipCall> c, d;
  Pair(c, d);
  ASSERT_TRUE(WaitEvents([&] { return Count("85|0|") == 2; })) << ::testing::PrintToString(got_);
  EXPECT_EQ(Count("85|0|2"), 2);
  std::lock_guard<std::recursive_mutex> lock(manager_.Mutex());
  EXPECT_TRUE(c->GetZrtpResult(false)->sasVerified);
  EXPECT_TRUE(d->GetZrtpResult(false)->sasVerified);
  c->Hangup(-1, 1);
  d->Hangup(-1, 1);
}

TEST_F(SipCallZrtp, EnableOnceNeverDisableNoSasBeforeAResult) {
  std::lock_guard<std::recursive_mutex> lock(manager_.Mutex());
  auto call = NewCall(1);
  zrtp::Config config;
  EXPECT_EQ(call->EnableZrtp(false, config, caches_[0]), 0);
  EXPECT_FALSE(call->IsZrtpEnabled());
  EXPECT_EQ(call->ConfirmZrtpSas(true), -2);
  EXPECT_EQ(call->EnableZrtp(true, config, caches_[0]), 0);  // no stream yet: set up only
  EXPECT_EQ(call->GetZrtpEndpoint(false), nullptr);
  ASSERT_EQ(call->StartOutgoing("bob"), 0);
  const zrtp::ZRTP* endpoint = call->GetZrtpEndpoint(false).get();
  EXPECT_NE(endpoint, nullptr);
  EXPECT_EQ(call->EnableZrtp(true, config, caches_[0]), 0);
  EXPECT_EQ(call->GetZrtpEndpoint(false).get(), endpoint);  // no second endpoint
  EXPECT_EQ(call->EnableZrtp(false, config, caches_[0]), -2);
  EXPECT_EQ(call->ConfirmZrtpSas(false), -2);  // no result yet
}

// The endpoints finish while the manager's mutex is held and the calls are then hung up
// and dropped: the reports, queued on the timer thread behind the mutex, find no call.
TEST_F(SipCallZrtp, ReportsOfCallsHungUpMeanwhileAreSkipped) {
  std::shared_ptr<SipCall> a, b;
  Pair(a, b);
  {
    std::lock_guard<std::recursive_mutex> lock(manager_.Mutex());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((a->GetZrtpEndpoint(false)->state() || b->GetZrtpEndpoint(false)->state()) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(a->GetZrtpEndpoint(false)->state());
    a->Hangup(-1, 1);
    b->Hangup(-1, 1);
    a.reset();
    b.reset();
  }
  // Everything queued so far has run once a task queued now has.
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;
  utils::TimerQueue::GetInstance().Schedule(
      [&] {
        std::lock_guard<std::mutex> l(m);
        ran = true;
        cv.notify_all();
      },
      utils::kNoId, 0);
  std::unique_lock<std::mutex> l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return ran; }));
  for (std::string& e : TakeEvents()) got_.push_back(std::move(e));
  EXPECT_EQ(Count("84|"), 0);
  EXPECT_EQ(Count("85|0|1"), 0);
}

}  // namespace
}  // namespace qtx::sipcalltest
