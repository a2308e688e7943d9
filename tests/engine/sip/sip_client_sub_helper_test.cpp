// SipClientSubHelper: the state table of a client subscription (state × DUM callback → new
// state, the subclass call, the answer to the stack and the local retry), the back-off, the
// stop paths and the pacing through the request queue, on a fake DUM and a recorded timer.
#include "engine/sip/sip_client_sub_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/sip/one_account.h"
#include "engine/sip/sip_request_queue.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/Handle.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

using sipenginetest::OneAccount;

using Sub = SipClientSubHelper::ClientSub;

// Records what the helper asks of the DUM; the test decides which handle names which record.
class FakeDum : public SipClientSubHelper::Dum {
 public:
  void Subscribe(SipClientSubHelper&, const std::shared_ptr<Sub>& sub, std::unique_ptr<sip::Contents> body) override {
    subscribes.push_back(sub);
    bodies.push_back(body != nullptr);
  }
  bool FindRecord(const SipClientSubHelper&, const sip::ClientSubscriptionHandle& h,
                  std::shared_ptr<Sub>& record) override {
    auto it = records.find(h.getId());
    if (it == records.end()) return false;
    record = it->second;
    return true;
  }
  void End(const sip::ClientSubscriptionHandle& h) override { ends.push_back(h.getId()); }
  void Refresh(const sip::ClientSubscriptionHandle& h) override { refreshes.push_back(h.getId()); }
  void Post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  sip::Data FromOf(const sip::ClientSubscriptionHandle&) override { return "<sip:alice@example.com>"; }

  // Runs what was posted to the SIP thread.
  void RunPosted() {
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& t : tasks) t();
  }

  std::map<uint64_t, std::shared_ptr<Sub>> records;  // handle id → record; null: lost record
  std::vector<std::shared_ptr<Sub>> subscribes;
  std::vector<bool> bodies;
  std::vector<uint64_t> ends;
  std::vector<uint64_t> refreshes;
  std::vector<std::function<void()>> posted;
};

class ProbeHelper : public SipClientSubHelper {
 public:
  ProbeHelper(bool acceptTermination, SipInversionInterfaces* owner = nullptr)
      : SipClientSubHelper(owner, acceptTermination) {
    SetScheduler([this](uint64_t delayMs, std::function<void()> task) {
      delays.push_back(static_cast<int64_t>(delayMs / 1000));
      timers.push_back(std::move(task));
    });
  }
  const sip::Data& GetEventType() const override {
    static const sip::Data kEvent("probe");
    return kEvent;
  }
  void SetBody() { m_OneShotBody = std::make_unique<sip::PlainContents>(sip::Data("body")); }
  // Fires the timers due so far (the timer thread's part).
  void FireTimers() {
    auto tasks = std::move(timers);
    timers.clear();
    for (auto& t : tasks) t();
  }

  std::vector<std::string> calls;  // "update", "retry", "terminated 1", "terminated 0"
  std::vector<int64_t> delays;     // seconds of each local retry scheduled
  std::vector<std::function<void()>> timers;

 protected:
  void OnRealUpdate(const std::shared_ptr<ClientSub>&, const sip::SipMessage&, bool) override {
    calls.push_back("update");
  }
  void OnRealRetry(const std::shared_ptr<ClientSub>&) override { calls.push_back("retry"); }
  void OnRealTerminated(const std::shared_ptr<ClientSub>&, bool normal) override {
    calls.push_back(normal ? "terminated 1" : "terminated 0");
  }
};

std::unique_ptr<sip::SipMessage> Message(const std::string& text) {
  auto m = sip::SipMessage::make(sip::Data(text));
  EXPECT_NE(m, nullptr) << text;
  return m;
}

std::unique_ptr<sip::SipMessage> Response(int code) {
  return Message("SIP/2.0 " + std::to_string(code) +
                 " X\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>;tag=2\r\n"
                 "Call-ID: c1\r\nCSeq: 1 SUBSCRIBE\r\nContent-Length: 0\r\n\r\n");
}

std::unique_ptr<sip::SipMessage> Notify(const std::string& subscriptionState) {
  return Message(
      "NOTIFY sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK2\r\nFrom: <sip:b@h>;tag=2\r\n"
      "To: <sip:a@h>;tag=1\r\nCall-ID: c1\r\nCSeq: 2 NOTIFY\r\nEvent: probe\r\nSubscription-State: " +
      subscriptionState + "\r\nContent-Length: 0\r\n\r\n");
}

enum class Cb { kPending, kActive, kExtension, kRetry, kTerminated, kNew };

struct Fixture {
  explicit Fixture(bool accept, SipInversionInterfaces* owner = nullptr) : helper(accept, owner) {
    helper.SetDialogUsageManager(&dum);
    sub = std::make_shared<Sub>(7, sip::NameAddr("<sip:bob@example.com>"), 600, nullptr);
    dum.records[kHandle] = sub;
  }
  sip::ClientSubscriptionHandle Handle(uint64_t id = kHandle) { return sip::ClientSubscriptionHandle(registry, id); }

  static constexpr uint64_t kHandle = 11;
  std::shared_ptr<sip::HandleRegistry> registry = std::make_shared<sip::HandleRegistry>();
  FakeDum dum;
  ProbeHelper helper;
  std::shared_ptr<Sub> sub;
};

struct Row {
  int32_t state;
  Cb callback;
  int retrySeconds;     // onRequestRetry's proposal
  const char* message;  // onTerminated: "" none, "NNN" a response, else a NOTIFY's Subscription-State
  bool accept;          // the helper accepts final terminations
  int32_t newState;
  const char* call;    // the subclass call, "" none
  int answer;          // onRequestRetry's result
  int64_t localRetry;  // seconds of the local retry scheduled, -1 none
  bool ended;          // the helper ended the subscription
};

std::string Describe(const Row& r) {
  return "state " + std::to_string(r.state) + " callback " + std::to_string(static_cast<int>(r.callback)) +
         " message '" + r.message + "' accept " + std::to_string(r.accept);
}

TEST(SipClientSubHelper, StateTable) {
  const Row rows[] = {
      // NOTIFY pending and extension: subscribed, no subclass call; terminating ends it.
      {0, Cb::kPending, 0, "", true, 3, "", 0, -1, false},
      {2, Cb::kPending, 0, "", true, 3, "", 0, -1, false},
      {5, Cb::kPending, 0, "", true, 3, "", 0, -1, false},
      {6, Cb::kPending, 0, "", true, 6, "", 0, -1, true},
      {2, Cb::kExtension, 0, "", true, 3, "", 0, -1, false},
      {6, Cb::kExtension, 0, "", true, 6, "", 0, -1, true},
      // Active: every state but terminating reaches the subclass.
      {0, Cb::kActive, 0, "", true, 3, "update", 0, -1, false},
      {2, Cb::kActive, 0, "", true, 3, "update", 0, -1, false},
      {4, Cb::kActive, 0, "", true, 3, "update", 0, -1, false},
      {5, Cb::kActive, 0, "", true, 3, "update", 0, -1, false},
      {6, Cb::kActive, 0, "", true, 6, "", 0, -1, true},
      // Retry: the stack retries (the larger of the delay and its proposal), or locally.
      {2, Cb::kRetry, 5, "", true, 4, "retry", 10, -1, false},
      {3, Cb::kRetry, 120, "", true, 4, "retry", 120, -1, false},
      {4, Cb::kRetry, -1, "", true, 4, "retry", 10, -1, false},
      {0, Cb::kRetry, 30, "", true, 5, "retry", -1, 10, false},
      {1, Cb::kRetry, 30, "", true, 1, "", -1, -1, false},
      {5, Cb::kRetry, 30, "", true, 5, "", -1, -1, false},
      {6, Cb::kRetry, 30, "", true, 6, "", -1, -1, false},
      // Terminated with nothing (local time-out), an unclear failure, a rejection.
      {2, Cb::kTerminated, 0, "", true, 5, "retry", 0, 10, false},
      {3, Cb::kTerminated, 0, "500", true, 5, "retry", 0, 10, false},
      {3, Cb::kTerminated, 0, "500", false, 5, "retry", 0, 10, false},
      {3, Cb::kTerminated, 0, "408", true, 5, "retry", 0, 10, false},
      {3, Cb::kTerminated, 0, "403", true, 0, "terminated 0", 0, -1, false},
      {3, Cb::kTerminated, 0, "403", false, 5, "retry", 0, 10, false},
      {3, Cb::kTerminated, 0, "404", true, 0, "terminated 1", 0, -1, false},
      {2, Cb::kTerminated, 0, "489", true, 0, "terminated 1", 0, -1, false},
      {3, Cb::kTerminated, 0, "489", false, 5, "retry", 0, 10, false},
      {3, Cb::kTerminated, 0, "200", true, 0, "terminated 1", 0, -1, false},
      {3, Cb::kTerminated, 0, "terminated;reason=noresource", true, 0, "terminated 1", 0, -1, false},
      {3, Cb::kTerminated, 0, "terminated;reason=REJECTED", true, 0, "terminated 0", 0, -1, false},
      {4, Cb::kTerminated, 0, "terminated;reason=rejected", false, 5, "retry", 0, 10, false},
      {1, Cb::kTerminated, 0, "500", true, 1, "", 0, -1, false},
      {5, Cb::kTerminated, 0, "", true, 5, "", 0, -1, false},
      {6, Cb::kTerminated, 0, "404", true, 6, "terminated 1", 0, -1, false},
      {6, Cb::kTerminated, 0, "", false, 6, "terminated 1", 0, -1, false},
      // A new subscription: subscribing, also over an older one; terminating stays.
      {0, Cb::kNew, 0, "", true, 2, "", 0, -1, false},
      {3, Cb::kNew, 0, "", true, 2, "", 0, -1, false},
      {5, Cb::kNew, 0, "", true, 2, "", 0, -1, false},
      {6, Cb::kNew, 0, "", true, 6, "", 0, -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Describe(r));
    Fixture f(r.accept);
    f.sub->SetState(r.state);
    int answer = 0;
    auto notify = Notify("active;expires=600");
    switch (r.callback) {
      case Cb::kPending: f.helper.onUpdatePending(f.Handle(), *notify, false); break;
      case Cb::kActive: f.helper.onUpdateActive(f.Handle(), *notify, false); break;
      case Cb::kExtension: f.helper.onUpdateExtension(f.Handle(), *notify, false); break;
      case Cb::kRetry: answer = f.helper.onRequestRetry(f.Handle(), r.retrySeconds, *Response(500)); break;
      case Cb::kNew: f.helper.onNewSubscription(f.Handle(), *notify); break;
      case Cb::kTerminated: {
        const std::string m = r.message;
        std::unique_ptr<sip::SipMessage> msg;
        if (!m.empty()) msg = std::isdigit(static_cast<unsigned char>(m[0])) ? Response(std::stoi(m)) : Notify(m);
        f.helper.onTerminated(f.Handle(), msg.get());
        break;
      }
    }
    EXPECT_EQ(f.sub->GetState(), r.newState);
    EXPECT_EQ(f.helper.calls,
              std::string(r.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{r.call});
    if (r.callback == Cb::kRetry) {
      EXPECT_EQ(answer, r.answer);
    }
    EXPECT_EQ(f.helper.delays, r.localRetry < 0 ? std::vector<int64_t>{} : std::vector<int64_t>{r.localRetry});
    EXPECT_EQ(f.dum.ends.size(), r.ended ? 1u : 0u);
    EXPECT_TRUE(f.dum.subscribes.empty());
  }
}

// A NOTIFY of a dialog set that is not the helper's is ended; one whose set lost its record too.
TEST(SipClientSubHelper, UnknownAndLostSubscriptions) {
  Fixture f(true);
  auto notify = Notify("active");
  f.helper.onUpdateActive(f.Handle(99), *notify, false);
  f.dum.records[12] = nullptr;
  f.helper.onUpdatePending(f.Handle(12), *notify, false);
  EXPECT_EQ(f.dum.ends, (std::vector<uint64_t>{99, 12}));
  EXPECT_EQ(f.helper.onRequestRetry(f.Handle(99), 30, *Response(500)), -1);
  EXPECT_EQ(f.helper.onRequestRetry(f.Handle(12), 30, *Response(500)), -1);
  f.helper.onTerminated(f.Handle(99), nullptr);
  f.helper.onNewSubscription(f.Handle(12), *notify);
  EXPECT_TRUE(f.helper.calls.empty());
  EXPECT_TRUE(f.helper.delays.empty());
}

// Failures in a row back off 10, 20, 40, 60, 60 s; a subscription ended after its first active
// NOTIFY (a server that accepts each and ends it at once) goes on at 60, one that held past it
// starts again at 10. Each timer posts the restart to the SIP thread, where a new SUBSCRIBE
// leaves.
TEST(SipClientSubHelper, LocalRetryBacksOffAndRestartsOnTheSipThread) {
  Fixture f(false);
  f.helper.StartSubscription(f.sub);
  ASSERT_EQ(f.dum.subscribes.size(), 1u);
  for (int i = 0; i < 5; ++i) {
    f.helper.onTerminated(f.Handle(), Response(500).get());
    EXPECT_EQ(f.sub->GetState(), Sub::kLocalRetry);
    f.helper.FireTimers();
    // The timer thread only posts: nothing is sent from there.
    EXPECT_EQ(f.dum.subscribes.size(), static_cast<size_t>(i + 1));
    f.dum.RunPosted();
    EXPECT_EQ(f.dum.subscribes.size(), static_cast<size_t>(i + 2));
    EXPECT_EQ(f.sub->GetState(), Sub::kSubscribing);
  }
  EXPECT_EQ(f.helper.delays, (std::vector<int64_t>{10, 20, 40, 60, 60}));
  f.helper.onUpdateActive(f.Handle(), *Notify("active"), false);
  f.helper.onTerminated(f.Handle(), nullptr);
  EXPECT_EQ(f.helper.delays.back(), 60);
  f.helper.FireTimers();
  f.dum.RunPosted();
  f.helper.onUpdateActive(f.Handle(), *Notify("active"), false);
  f.helper.onUpdateActive(f.Handle(), *Notify("active"), false);
  f.helper.onTerminated(f.Handle(), nullptr);
  EXPECT_EQ(f.helper.delays.back(), 10);
}

// A stop overtakes the pending retry: the timer finds the record terminating and sends nothing.
TEST(SipClientSubHelper, StopPaths) {
  {
    Fixture f(true);
    f.helper.StartSubscription(f.sub);
    f.helper.onTerminated(f.Handle(), nullptr);
    f.helper.StopSubscription(f.sub);
    EXPECT_EQ(f.sub->GetState(), Sub::kTerminating);
    f.helper.FireTimers();
    f.dum.RunPosted();
    EXPECT_EQ(f.dum.subscribes.size(), 1u);
  }
  {
    // Subscribed: an un-SUBSCRIBE; its termination reports a normal end once.
    Fixture f(true);
    f.helper.StartSubscription(f.sub);
    f.helper.onUpdateActive(f.Handle(), *Notify("active"), false);
    f.helper.StopSubscription(f.sub);
    EXPECT_EQ(f.dum.ends, (std::vector<uint64_t>{Fixture::kHandle}));
    f.helper.StopSubscription(f.sub);  // already terminating: nothing more
    EXPECT_EQ(f.dum.ends.size(), 1u);
    f.helper.onTerminated(f.Handle(), Notify("terminated").get());
    EXPECT_EQ(f.helper.calls, (std::vector<std::string>{"update", "terminated 1"}));
  }
  {
    // Subscribing: no un-SUBSCRIBE yet, the first NOTIFY ends it.
    Fixture f(true);
    f.helper.StartSubscription(f.sub);
    f.helper.StopSubscription(f.sub);
    EXPECT_TRUE(f.dum.ends.empty());
    f.helper.onUpdateActive(f.Handle(), *Notify("active"), false);
    EXPECT_EQ(f.dum.ends.size(), 1u);
    EXPECT_TRUE(f.helper.calls.empty());
  }
  {
    // Without a DUM nothing happens.
    ProbeHelper helper(true);
    auto sub = std::make_shared<Sub>(7, sip::NameAddr("<sip:bob@example.com>"), 600, nullptr);
    helper.StartSubscription(sub);
    helper.StopSubscription(sub);
    EXPECT_EQ(sub->GetState(), Sub::kIdle);
  }
}

TEST(SipClientSubHelper, OneShotBodyGoesOnTheNextSubscribeOnly) {
  Fixture f(true);
  f.helper.SetBody();
  f.helper.StartSubscription(f.sub);
  f.helper.StartSubscription(f.sub);
  EXPECT_EQ(f.dum.bodies, (std::vector<bool>{true, false}));
}

// Knows no account at all.
class NoAccounts : public SipInversionInterfaces {
 public:
  std::shared_ptr<SipUser> GetSipUser(uint64_t) override { return nullptr; }
  int SetNAT64MappedForceTarget(sip::SipMessage&) override { return 0; }
  void NetworkChanged(bool) override {}
  bool HaveIPv6Interface() override { return false; }
  int TerminateUserConnection(const std::shared_ptr<User>&) override { return -1; }
  qtx::SipManagerMutex& Mutex() override { return m_Mutex; }

 private:
  qtx::SipManagerMutex m_Mutex;
};

// While the server refuses the account's credentials, a subscription's retry (and a new
// start) sends no SUBSCRIBE: the record waits, with no timer, until the account registers
// again, when it starts at once with the back-off from its beginning. Another account's
// records, and one stopped meanwhile, are left as they are.
TEST(SipClientSubHelper, SubscriptionsWaitWhileTheAccountsCredentialsAreRefused) {
  OneAccount account;
  const uint64_t id = account.user->GetId();
  Fixture f(false, &account);
  auto sub = std::make_shared<Sub>(id, sip::NameAddr("<sip:alice@example.test>"), 600, &account);
  auto stopped = std::make_shared<Sub>(id, sip::NameAddr("<sip:alice@example.test>"), 600, &account);
  f.dum.records[Fixture::kHandle] = sub;
  f.helper.StartSubscription(sub);
  ASSERT_EQ(f.dum.subscribes.size(), 1u);
  // Its first SUBSCRIBE refused: a local retry after 10 s.
  f.helper.onTerminated(f.Handle(), Response(401).get());
  ASSERT_EQ(sub->GetState(), Sub::kLocalRetry);
  ASSERT_EQ(f.helper.delays, (std::vector<int64_t>{10}));

  account.user->WithholdCredentials();
  f.helper.FireTimers();
  f.dum.RunPosted();
  f.helper.StartSubscription(stopped);
  EXPECT_EQ(f.dum.subscribes.size(), 1u) << "a SUBSCRIBE while the credentials are refused";
  EXPECT_EQ(sub->GetState(), Sub::kLocalRetry);
  EXPECT_TRUE(f.helper.timers.empty());
  f.helper.StopSubscription(stopped);
  f.helper.ResumeHeld(id + 1);
  EXPECT_EQ(f.dum.subscribes.size(), 1u);

  account.user->Register(0);  // the person asks: the credentials go again
  f.helper.ResumeHeld(id);
  ASSERT_EQ(f.dum.subscribes.size(), 2u);
  EXPECT_EQ(f.dum.subscribes.back(), sub);
  EXPECT_EQ(sub->GetState(), Sub::kSubscribing);
  EXPECT_EQ(sub->PeekRetryDelay(), SipClientSubHelper::kInitialRetryDelay);
  EXPECT_EQ(stopped->GetState(), Sub::kTerminating);
}

// The account's registration refused after it had held: its subscribed record is
// un-subscribed, one still waiting for its first answer is ended when that comes, one in a
// local retry sends nothing when its timer fires; none is told to the subclass. At the
// account's next registration all three start again.
TEST(SipClientSubHelper, AnAccountsSubscriptionsEndWhenItsRegistrationIsRefused) {
  OneAccount account;
  const uint64_t id = account.user->GetId();
  Fixture f(false, &account);
  std::vector<std::shared_ptr<Sub>> subs;
  for (uint64_t h = 11; h <= 13; ++h) {
    subs.push_back(std::make_shared<Sub>(id, sip::NameAddr("<sip:alice@example.test>"), 600, &account));
    f.dum.records[h] = subs.back();
    f.helper.StartSubscription(subs.back());
  }
  const auto& answering = subs[1];
  f.helper.onUpdateActive(f.Handle(11), *Notify("active"), false);
  f.helper.onTerminated(f.Handle(13), Response(500).get());
  ASSERT_EQ(subs[2]->GetState(), Sub::kLocalRetry);
  f.helper.calls.clear();

  f.helper.HoldAccount(id);
  EXPECT_EQ(f.dum.ends, (std::vector<uint64_t>{11}));
  for (const auto& sub : subs) EXPECT_EQ(sub->GetState(), Sub::kLocalRetry);
  f.helper.FireTimers();
  f.dum.RunPosted();
  EXPECT_EQ(f.dum.subscribes.size(), 3u) << "a retry's SUBSCRIBE for a refused registration";
  f.helper.onNewSubscription(f.Handle(12), *Notify("active"));
  f.helper.onUpdateActive(f.Handle(12), *Notify("active"), false);
  EXPECT_EQ(f.dum.ends, (std::vector<uint64_t>{11, 12}));
  EXPECT_EQ(answering->GetState(), Sub::kLocalRetry);
  EXPECT_TRUE(f.helper.calls.empty());

  f.helper.ResumeHeld(id);
  EXPECT_EQ(f.dum.subscribes.size(), 6u);
  for (const auto& sub : subs) EXPECT_EQ(sub->GetState(), Sub::kSubscribing);
}

// Five subscriptions of one account through the queue: never more than two in flight, each
// first answer lets the next go, a stopped one never starts, and a start that finds no account
// frees its slot instead of stalling the account's queue.
TEST(SipClientSubHelper, PacedThroughTheRequestQueue) {
  Fixture f(true);
  SipRequestQueue queue(2);
  f.helper.SetRequestQueue(&queue);
  std::vector<std::shared_ptr<Sub>> subs;
  for (uint64_t i = 0; i < 5; ++i) {
    subs.push_back(std::make_shared<Sub>(7, sip::NameAddr("<sip:bob@example.com>"), 600, nullptr));
    f.dum.records[100 + i] = subs.back();
    f.helper.DelayedStart(subs.back());
    EXPECT_EQ(subs.back()->GetState(), Sub::kQueued);
  }
  f.helper.StopSubscription(subs[3]);
  EXPECT_EQ(subs[3]->GetState(), Sub::kQueued);
  queue.Poll();
  ASSERT_EQ(f.dum.subscribes.size(), 2u);
  EXPECT_EQ(queue.InFlightCount(), 2u);
  queue.Poll();
  EXPECT_EQ(f.dum.subscribes.size(), 2u);
  // The first answers: an active NOTIFY, then a failure the stack would retry, which goes
  // back through the queue as a local retry.
  f.helper.onUpdateActive(f.Handle(100), *Notify("active"), false);
  EXPECT_EQ(f.helper.onRequestRetry(f.Handle(101), 30, *Response(500)), -1);
  EXPECT_EQ(subs[1]->GetState(), Sub::kLocalRetry);
  queue.Poll();
  // The two slots go to the third and the fifth: the stopped fourth never starts.
  ASSERT_EQ(f.dum.subscribes.size(), 4u);
  EXPECT_EQ(f.dum.subscribes[2], subs[2]);
  EXPECT_EQ(f.dum.subscribes[3], subs[4]);
  EXPECT_EQ(queue.InFlightCount(), 2u);
  EXPECT_EQ(subs[3]->GetState(), Sub::kQueued);

  // The retry's timer queues the start again.
  f.helper.FireTimers();
  f.dum.RunPosted();
  EXPECT_EQ(subs[1]->GetState(), Sub::kQueued);

  NoAccounts none;
  Fixture g(true, &none);
  SipRequestQueue paced(2);
  g.helper.SetRequestQueue(&paced);
  std::vector<std::shared_ptr<Sub>> orphans;
  for (int i = 0; i < 3; ++i) {
    orphans.push_back(std::make_shared<Sub>(8, sip::NameAddr("<sip:carol@example.com>"), 600, &none));
    g.helper.DelayedStart(orphans.back());
  }
  paced.Poll();
  paced.Poll();
  EXPECT_TRUE(g.dum.subscribes.empty());
  EXPECT_EQ(paced.PendingCount(), 0u);
  EXPECT_EQ(paced.InFlightCount(), 0u);
  for (auto& o : orphans) EXPECT_EQ(o->GetState(), Sub::kIdle);
}

// The warnings of the helper's subscriptions as the log got them.
std::vector<std::string> Warnings(const hooktest::LogCapture& log) {
  std::vector<std::string> found;
  for (const auto& l : log.Lines())
    if (l.level == utils::logger::kWarning && l.text.find("subscription of user") != std::string::npos)
      found.push_back(l.text);
  return found;
}

// No client holds a subscription of the account's own (the mailbox, "reg", "dialog", the
// watcher list, the feature events): one that keeps failing is warned of in the log once, with
// the server's answer, however often it is tried again on the back-off; once the subscription
// holds again, its next failure is warned of anew. For each answer a server can repeat.
TEST(SipClientSubHelper, AFailingSubscriptionIsWarnedOfOnceWithTheServersAnswer) {
  const struct {
    const char* name;
    std::function<void(Fixture&)> fail;
    const char* answer;
  } cases[] = {
      {"serverError", [](Fixture& f) { f.helper.onTerminated(f.Handle(), Response(500).get()); }, "500 X"},
      {"refused", [](Fixture& f) { f.helper.onTerminated(f.Handle(), Response(403).get()); }, "403 X"},
      {"noResource",
       [](Fixture& f) { f.helper.onTerminated(f.Handle(), Notify("terminated;reason=noresource").get()); },
       "a NOTIFY \"terminated;reason=noresource\""},
      {"retriedByTheStack", [](Fixture& f) { f.helper.onRequestRetry(f.Handle(), 0, *Response(503)); }, "503 X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(false);
    hooktest::LogCapture log;
    f.helper.StartSubscription(f.sub);
    for (int attempt = 0; attempt < 4; ++attempt) {
      c.fail(f);
      f.helper.FireTimers();
      f.dum.RunPosted();
    }
    EXPECT_EQ(Warnings(log), (std::vector<std::string>{std::string("the \"probe\" subscription of user 7 to "
                                                                   "<sip:bob@example.com> failed: ") +
                                                       c.answer + "; tried again on the back-off"}));
    // It holds (two NOTIFYs), then fails again: told once more.
    f.helper.StartSubscription(f.sub);
    f.helper.onUpdateActive(f.Handle(), *Notify("active"), false);
    f.helper.onUpdateActive(f.Handle(), *Notify("active"), false);
    c.fail(f);
    EXPECT_EQ(Warnings(log).size(), 2u);
  }
}

}  // namespace
}  // namespace qtx
