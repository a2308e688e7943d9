// The call manager: protocols, users, calls and contacts by id, deferred removal on a poll
// that only a queued removal starts (released outside the mutexes, contacts then calls then
// users), shutdown with and without objects that ask for removal, destruction, and its two
// entries through a started engine.
// Network-change handling is tested in call_manager_network_test.cpp.
#include "engine/call/call_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "engine/call/call_manager_doubles.h"
#include "engine/api/entries.h"
#include "engine/api/host_table_fixture.h"
#include "engine/call/call_entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/user_default.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/sip_call_manager.h"
#include "peer/peer_port.h"
#include "utils/base/timer_queue.h"
#include "utils/base/timer_queue_drain.h"

namespace {

using qtx::CallManager;
using qtx::PROTO_IAX;
using qtx::PROTO_NA;
using qtx::PROTO_RTSP;
using qtx::PROTO_SIP;
using qtx::ProtoType_tag;
using qtx::calltest::Journal;
using qtx::calltest::TestCall;
using qtx::calltest::CompletesWithin;
using qtx::calltest::TestCallManager;
using qtx::calltest::TestConferenceManager;
using qtx::calltest::TestContact;
using qtx::calltest::TestUser;
using qtx::calltest::WaitFor;

std::string Hex(qtx_id id) {
  std::ostringstream out;
  out << reinterpret_cast<const void*>(static_cast<uintptr_t>(id));
  return out.str();
}

// Returns once every poll already started has run: a removal starts its poll due at once,
// and tasks due at the same time run in the order they were scheduled.
void AfterNextPoll() { ASSERT_TRUE(qtx::utils::test::DrainTimerQueue()); }

// Voluntary context switches of the timer queue's worker so far: each is one wake-up.
long TimerWorkerWakeUps() {
  std::promise<pid_t> tid;
  qtx::utils::TimerQueue::GetInstance().Schedule([&tid] { tid.set_value(gettid()); }, qtx::utils::kNoId, 0);
  std::ifstream status("/proc/self/task/" + std::to_string(tid.get_future().get()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  ADD_FAILURE() << "no voluntary_ctxt_switches in the worker's status";
  return 0;
}

int Count(const qtx::hooktest::LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.text == text ? 1 : 0;
  return n;
}

TEST(CallManager, ProtocolsItCannotCreateAnswerMinusTwo) {
  qtx::hooktest::LogCapture log;
  CallManager manager;
  for (int type : {int{PROTO_SIP}, int{PROTO_IAX}, int{PROTO_NA}, int{PROTO_RTSP}, 7}) {
    log.Clear();
    EXPECT_EQ(manager.AddProtocol(static_cast<ProtoType_tag>(type), 4569), -2) << type;
    qtx::hooktest::LoggedLine line;
    ASSERT_TRUE(log.Has("AddProtocol: unhandled protocol", &line)) << type;
    EXPECT_EQ(line.level, 2);
    EXPECT_EQ(line.category, "WRAPPER");
    std::shared_ptr<qtx::ProtocolManager> found;
    EXPECT_FALSE(manager.GetProtocolManager(static_cast<ProtoType_tag>(type), found)) << type;
  }
}

TEST(CallManager, EachProtocolIsCreatedOnceAndIaxInitialisedOnce) {
  Journal journal;
  TestCallManager manager(&journal);
  EXPECT_EQ(manager.AddProtocol(PROTO_RTSP, 0), 0);
  EXPECT_EQ(manager.AddProtocol(PROTO_RTSP, 0), 0);
  EXPECT_EQ(manager.created.load(), 1);
  EXPECT_EQ(manager.initialised.load(), 0);

  // A failed IAX2 start is the call's answer, and the manager stays registered.
  manager.initResult = 5;
  EXPECT_EQ(manager.AddProtocol(PROTO_IAX, 4570), 5);
  EXPECT_EQ(manager.AddProtocol(PROTO_IAX, 4570), 0);
  EXPECT_EQ(manager.created.load(), 2);
  EXPECT_EQ(manager.initialised.load(), 1);
  EXPECT_EQ(journal.Count("init 4570"), 1);
  std::shared_ptr<qtx::ProtocolManager> iax;
  ASSERT_TRUE(manager.GetProtocolManager(PROTO_IAX, iax));
  EXPECT_EQ(iax->GetPort(), 4569);
}

TEST(CallManager, AddUserNeedsItsProtocol) {
  qtx::hooktest::LogCapture log;
  Journal journal;
  TestCallManager manager(&journal);
  struct Case {
    int type;
    const char* line;
  } cases[] = {
      {PROTO_RTSP, "AddUser: protocol PROTO_RTSP not initialized!"},
      {PROTO_IAX, "AddUser: protocol PROTO_IAX not initialized!"},
      {PROTO_SIP, "AddUser: protocol PROTO_SIP not initialized!"},
      {7, "AddUser: protocol  not initialized!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manager.AddUser(static_cast<ProtoType_tag>(c.type), "bob", "", "proxy", "", "bob", "1"), -1);
    qtx::hooktest::LoggedLine line;
    ASSERT_TRUE(log.Has(c.line, &line)) << c.line;
    EXPECT_EQ(line.level, 2);
  }
  ASSERT_EQ(manager.AddProtocol(PROTO_RTSP, 0), 0);
  // The protocol manager creates no user for an empty name.
  EXPECT_EQ(manager.AddUser(PROTO_RTSP, "", "", "proxy", "", "", ""), -1);
  const int64_t id = manager.AddUser(PROTO_RTSP, "bob", "", "proxy", "", "bob", "1");
  ASSERT_GT(id, 0);
  std::shared_ptr<qtx::User> user = manager.GetUser(static_cast<qtx_id>(id));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->GetId(), static_cast<qtx_id>(id));
  EXPECT_EQ(user->GetName(), "bob");
  EXPECT_FALSE(manager.GetUser(static_cast<qtx_id>(id) + 1));
}

TEST(CallManager, CallCreateRegistersOnlyWhatTheUserMade) {
  Journal journal;
  TestCallManager manager(&journal);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);

  // A SIP user's id is not known here: the entries then ask the SIP call manager.
  qtx_id callId = 77;
  EXPECT_EQ(manager.CallCreate(user->GetId() + 1000, callId), -4);
  EXPECT_EQ(callId, 77u);
  EXPECT_EQ(journal.Count("create alice 1"), 0);

  user->createResult = 3;
  EXPECT_EQ(manager.CallCreate(user->GetId(), callId), 3);
  EXPECT_EQ(callId, 77u);
  EXPECT_EQ(journal.Count("create alice 1"), 1);

  user->createResult = 0;
  ASSERT_EQ(manager.CallCreate(user->GetId(), callId), 0);
  std::shared_ptr<qtx::Call> call = manager.GetCall(callId);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->GetCallId(), callId);
  EXPECT_EQ(call->GetDirection(), 1);

  // An insertion under an id that is present keeps the entry that was there.
  auto other = std::make_shared<TestCall>(user, &manager, &journal, "other");
  manager.AddCall(other);
  EXPECT_EQ(manager.GetCall(other->GetCallId()), other);

  EXPECT_EQ(manager.RemoveCall(callId), 0);
  EXPECT_EQ(manager.RemoveCall(callId), -4);
  EXPECT_FALSE(manager.GetCall(callId));
  // The reference taken earlier stays good.
  EXPECT_EQ(call->GetCallId(), callId);
  call.reset();
  EXPECT_EQ(journal.Count("~call alice-call"), 1);
  other.reset();
}

TEST(CallManager, RemoveUserShutsDownAndThePollRemoves) {
  qtx::hooktest::LogCapture log;
  Journal journal;
  TestCallManager manager(&journal);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);
  const qtx_id id = user->GetId();
  user.reset();

  EXPECT_EQ(manager.RemoveUser(id + 1000), -4);
  EXPECT_TRUE(log.Has("CallManager::RemoveUser: id= " + Hex(id + 1000)));
  EXPECT_EQ(manager.RemoveUser(id), 0);
  EXPECT_EQ(journal.Count("shutdown alice"), 1);
  // Until the user asks for its removal it stays.
  EXPECT_TRUE(manager.GetUser(id));

  // Twice before a poll: one removal, one log line.
  manager.RemoveUserLater(id);
  manager.RemoveUserLater(id);
  ASSERT_TRUE(WaitFor([&] { return !manager.GetUser(id); }));
  ASSERT_TRUE(WaitFor([&] { return journal.Count("~user alice") == 1; }));
  EXPECT_EQ(Count(log, "CallManager::Poll: removing user " + Hex(id)), 1);

  // Ids that are gone, or never were, are dropped silently.
  log.Clear();
  manager.RemoveUserLater(id);
  manager.RemoveCallLater(id);
  manager.RemoveContactLater(id);
  AfterNextPoll();
  for (const auto& line : log.Lines()) EXPECT_NE(line.text.rfind("CallManager::Poll", 0), 0u) << line.text;
}

// A call manager with nothing queued for removal leaves the timer thread asleep; a fixed
// 100 ms poll woke it ten times a second. Removals still go at once.
TEST(CallManager, IdleManagerDoesNotWakeTheTimerThread) {
  Journal journal;
  TestCallManager manager(&journal);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);
  auto call = std::make_shared<TestCall>(user, &manager, &journal, "c1");
  manager.AddCall(call);
  const qtx_id callId = call->GetCallId();
  call.reset();
  AfterNextPoll();
  const long before = TimerWorkerWakeUps();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the span observed, not a wait for an event
  // TimerWorkerWakeUps' own tasks account for up to three (the worker's sleep after each,
  // and a lock it may meet taken); the 100 ms poll made ten more.
  EXPECT_LE(TimerWorkerWakeUps() - before, 3);
  manager.RemoveCallLater(callId);
  ASSERT_TRUE(WaitFor([&] { return journal.Count("~call c1") == 1; }));
  EXPECT_FALSE(manager.GetCall(callId));
}

TEST(CallManager, PollReleasesContactsThenCallsThenUsersOutsideTheMutex) {
  qtx::hooktest::LogCapture log;
  Journal journal;
  TestCallManager manager(&journal);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);
  auto call = std::make_shared<TestCall>(user, &manager, &journal, "c1");
  manager.AddCall(call);
  const qtx_id userId = user->GetId();
  const qtx_id callId = call->GetCallId();
  const qtx_id contactId = 0x5150;
  manager.AddContact(std::make_shared<TestContact>(contactId, &journal, "k1"));
  // Same id again: the first stays.
  manager.AddContact(std::make_shared<TestContact>(contactId, &journal, "k2"));
  EXPECT_EQ(journal.Count("~contact k2"), 1);
  std::shared_ptr<qtx::ContactObject> contact;
  ASSERT_TRUE(manager.GetContact(contactId, contact));
  contact.reset();
  EXPECT_FALSE(manager.GetContact(contactId + 1, contact));
  user.reset();
  call.reset();

  // Asked for on the poll's own thread, so that one poll takes all three, in the reverse of
  // the order they are released in.
  std::promise<void> asked;
  qtx::utils::TimerQueue::GetInstance().Schedule(
      [&] {
        manager.RemoveUserLater(userId);
        manager.RemoveCallLater(callId);
        manager.RemoveContactLater(contactId);
        asked.set_value();
      },
      qtx::utils::kNoId, 0);
  asked.get_future().wait();
  ASSERT_TRUE(WaitFor([&] { return journal.Count("~user alice") == 1; }));
  std::vector<std::string> released;
  for (const auto& e : journal.Entries()) {
    if (e[0] == '~') released.push_back(e);
  }
  EXPECT_EQ(released, (std::vector<std::string>{"~contact k2", "~contact k1", "~call c1", "~user alice"}));
  EXPECT_TRUE(log.Has("CallManager::Poll: removing user " + Hex(userId)));
  EXPECT_TRUE(log.Has("CallManager::Poll: removing call " + Hex(callId)));
  EXPECT_TRUE(log.Has("CallManager::Poll: removing contact " + Hex(contactId)));
}

TEST(CallManager, LockUsersHoldsTheObjectsMutex) {
  Journal journal;
  TestCallManager manager(&journal);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);
  auto locked = manager.LockUsers();
  ASSERT_EQ(locked->Users().size(), 1u);
  EXPECT_EQ(locked->Users().begin()->second, user);
  auto lookup = std::async(std::launch::async, [&] { return manager.GetUser(user->GetId()); });
  EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  locked.reset();
  EXPECT_EQ(lookup.get(), user);
}

TEST(CallManager, DefaultsGoToTheDefaultUser) {
  CallManager manager;
  auto defaults = manager.GetDefaultUser();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->GetName(), "default");
  EXPECT_EQ(defaults->GetProxy(), "localhost");
  const bool before = defaults->GetMusicService();
  EXPECT_EQ(manager.SetMusicService(!before), 0);
  EXPECT_EQ(defaults->GetMusicService(), !before);
  manager.SetMusicService(before);
  const qtx_slot callback = reinterpret_cast<qtx_slot>(&Hex);
  EXPECT_EQ(manager.SetVideoCallback(callback), 0);
  EXPECT_EQ(manager.GetVideoCallback(), callback);
}

// Shutdown cases: how many objects there are, whether they ask for removal from inside their
// hang-up or shutdown, the grace time, and what must be left afterwards.
TEST(CallManager, ShutdownWaitsOnlyForObjectsThatDoNotAskForRemoval) {
  struct Case {
    const char* name;
    bool objects;
    bool ask;
    int timeoutMs;
    int minWaitMs;
    int maxWaitMs;
    const char* left;
  } cases[] = {
      {"empty", false, false, 2000, 0, 1000, "CallManager: left users= 0 calls= 0"},
      {"asking", true, true, 2000, 0, 1500, "CallManager: left users= 0 calls= 0"},
      {"silent", true, false, 2000, 2000, 20000, "CallManager: left users= 1 calls= 1"},
      {"no wait", true, false, 0, 0, 1000, "CallManager: left users= 1 calls= 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qtx::hooktest::LogCapture log;
    Journal journal;
    {
      TestCallManager manager(&journal);
      if (c.objects) {
        auto user = manager.NewUser("alice");
        ASSERT_TRUE(user);
        user->removeOnShutdown = c.ask;
        auto call = std::make_shared<TestCall>(user, &manager, &journal, "c1");
        call->removeOnHangup = c.ask;
        manager.AddCall(call);
      }
      const auto start = std::chrono::steady_clock::now();
      manager.Shutdown(c.timeoutMs);
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_GE(waited, c.minWaitMs);
      EXPECT_LE(waited, c.maxWaitMs);
      EXPECT_TRUE(log.Has("CallManager::Shutdown: graceful shutdown on objects"));
      EXPECT_TRUE(log.Has(c.left));
      if (c.objects) {
        // Calls are hung up as the host's plain hang-up does, before users shut down.
        auto entries = journal.Entries();
        auto hangup = std::find(entries.begin(), entries.end(), "hangup c1 -1 1");
        auto shutdown = std::find(entries.begin(), entries.end(), "shutdown alice");
        ASSERT_NE(hangup, entries.end());
        ASSERT_NE(shutdown, entries.end());
        EXPECT_LT(hangup, shutdown);
        EXPECT_EQ(journal.Count("~call c1"), c.ask ? 1 : 0);
      }
    }
    // What was left goes with the call manager, and a user still there gets Destroy.
    if (c.objects) {
      EXPECT_EQ(journal.Count("~call c1"), 1);
      EXPECT_EQ(journal.Count("~user alice"), 1);
      EXPECT_EQ(journal.Count("destroy alice"), c.ask ? 0 : 1);
    }
    EXPECT_TRUE(log.Has("~CallManager: done"));
  }
}

// Hang-ups, user shutdowns and the network-change questions to users run with no objects
// mutex held: each of these doubles looks itself up in the call manager from inside.
TEST(CallManager, CallOutsLookingObjectsUpDoNotDeadlock) {
  Journal journal;
  TestCallManager manager(&journal);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);
  user->lookUp = true;
  auto call = std::make_shared<TestCall>(user, &manager, &journal, "c1");
  call->lookUpOnHangup = true;
  manager.AddCall(call);
  EXPECT_TRUE(CompletesWithin([&] { manager.HaveConnectivity(); }));
  EXPECT_TRUE(CompletesWithin([&] { manager.ResolveDestinations(true); }));
  EXPECT_EQ(journal.Count("resolve alice 1"), 1);
  EXPECT_TRUE(CompletesWithin([&] { manager.Shutdown(0); }));
  EXPECT_EQ(journal.Count("hangup c1 -1 1"), 1);
  EXPECT_EQ(journal.Count("shutdown alice"), 1);
}

// Every call the poll or Shutdown takes out is reported once to the conference manager, with
// no mutex held (the double looks the call up inside its report); users and contacts are not.
TEST(CallManager, RemovedCallsAreReportedToTheConferenceManager) {
  Journal journal;
  TestCallManager manager(&journal);
  auto conferences = std::make_shared<TestConferenceManager>(&manager);
  manager.SetConferenceManager(conferences);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);
  auto polled = std::make_shared<TestCall>(user, &manager, &journal, "c1");
  auto shut = std::make_shared<TestCall>(user, &manager, &journal, "c2");
  shut->removeOnHangup = true;
  const qtx_id polledId = polled->GetCallId();
  const qtx_id shutId = shut->GetCallId();
  manager.AddCall(polled);
  manager.AddCall(shut);
  polled.reset();
  shut.reset();
  manager.RemoveCallLater(polledId);
  manager.RemoveContactLater(0x77);
  ASSERT_TRUE(WaitFor([&] { return journal.Count("~call c1") == 1; }));
  AfterNextPoll();
  EXPECT_EQ(conferences->Removed(), std::vector<qtx_id>{polledId});
  // The poll may take c2 before Shutdown does; either way it is reported once.
  EXPECT_TRUE(CompletesWithin([&] { manager.Shutdown(2000); }));
  EXPECT_EQ(conferences->Removed(), (std::vector<qtx_id>{polledId, shutId}));
}

TEST(CallManager, NoReportWithoutALiveConferenceManager) {
  for (bool set : {false, true}) {
    SCOPED_TRACE(set ? "expired" : "never set");
    Journal journal;
    TestCallManager manager(&journal);
    if (set) {
      auto conferences = std::make_shared<TestConferenceManager>(&manager);
      manager.SetConferenceManager(conferences);
    }  // gone here: only the weak reference is left
    auto user = manager.NewUser("alice");
    ASSERT_TRUE(user);
    auto call = std::make_shared<TestCall>(user, &manager, &journal, "c1");
    manager.AddCall(call);
    manager.RemoveCallLater(call->GetCallId());
    call.reset();
    ASSERT_TRUE(WaitFor([&] { return journal.Count("~call c1") == 1; }));
  }
}

TEST(CallManager, NothingIsPolledAfterShutdown) {
  Journal journal;
  TestCallManager manager(&journal);
  auto user = manager.NewUser("alice");
  ASSERT_TRUE(user);
  auto call = std::make_shared<TestCall>(user, &manager, &journal, "c1");
  manager.AddCall(call);
  manager.Shutdown(0);
  manager.RemoveCallLater(call->GetCallId());
  call.reset();
  user.reset();
  AfterNextPoll();
  AfterNextPoll();
  EXPECT_EQ(journal.Count("~call c1"), 0);
}

TEST(CallManager, DestructionCancelsTasksOfItsTimerOwner) {
  std::atomic<bool> ran{false};
  {
    CallManager manager;
    qtx::utils::TimerQueue::GetInstance().Schedule([&ran] { ran = true; }, manager.GetTimerOwnerId(), 100);
  }
  AfterNextPoll();
  EXPECT_FALSE(ran.load());
}

// The SIP call manager's part: a changed public STUN address is a forced notice, and a
// re-resolution restarts every STUN server.
TEST(CallManager, SipCallManagerTakesPartInNetworkChanges) {
  qtx::hooktest::LogCapture log;
  CallManager manager;
  {
    qtx::SipCallManager sip(&manager, manager.GetDefaultUser(), 0, -1, -1, false);
    manager.SetSipCallManager(&sip);
    sip.OnStunNetworkChanged();
    EXPECT_TRUE(log.Has("NetworkChanged: force= 1, external= 0"));
    EXPECT_TRUE(log.Has("NetworkChangeHelper::Start: Postponing force= 1 attempt= 0, with 500ms"));

    int64_t stun = 0;
    ASSERT_EQ(sip.AddStunServer(stun), 0);
    ASSERT_EQ(sip.SetStunServerAddress(stun, "127.0.0.1"), 0);
    ASSERT_EQ(sip.SetStunServerPort(stun, 3478), 0);
    EXPECT_EQ(sip.IsStunEnabled(stun), 0);
    sip.ResolveDestinations(false);
    EXPECT_TRUE(log.Has("ResolveDestinations: initial= 0"));
    EXPECT_EQ(sip.IsStunEnabled(stun), 1);
    // Detached before it goes, as the engine's stop does.
    manager.SetSipCallManager(nullptr);
  }
}

// The entries through the engine's start-up, which creates the call manager.
using CallEntries = enginetest::HostTableTest;

TEST_F(CallEntries, BeforeStartBothAnswerNotInitialised) {
  qtx::hooktest::LogCapture log;
  int port = 12345;
  EXPECT_EQ(qtxNetworkChanged(), -7);
  EXPECT_EQ(qtxGetIaxPort(&port), -7);
  EXPECT_EQ(port, 12345);
  EXPECT_TRUE(log.Has("NetworkChanged: Not initialized!"));
  EXPECT_TRUE(log.Has("GetIaxPort: Not initialized!"));
}

TEST_F(CallEntries, StartedEngineRunsIaxOnItsPort) {
  // On the heap: a capture on the stack may lie where an earlier test's call manager held its
  // mutexes, which ThreadSanitizer then takes for one mutex taken in both orders.
  auto capture = std::make_unique<qtx::hooktest::LogCapture>();
  qtx::hooktest::LogCapture& log = *capture;
  const int iaxPort = peertest::FreeLoopbackPort();
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, iaxPort), 0);
  qtx::CallManager* manager = qtx::GetCallManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_FALSE(log.Has("AddProtocol: unhandled protocol"));

  int port = 12345;
  EXPECT_EQ(qtxGetIaxPort(nullptr), -1);
  EXPECT_EQ(qtxGetIaxPort(&port), 0);
  EXPECT_EQ(port, iaxPort);
  int running = 12345;
  EXPECT_EQ(qtxIsCallManagerRunning(PROTO_IAX, &running), 0);
  EXPECT_EQ(running, iaxPort);
  EXPECT_EQ(qtxStartCallManager(PROTO_IAX, iaxPort), 0) << "already running";
  // RTSP's manager runs once started; it has no port of its own.
  running = 12345;
  EXPECT_EQ(qtxIsCallManagerRunning(PROTO_RTSP, &running), -2);
  EXPECT_EQ(running, 12345);
  EXPECT_EQ(qtxStartCallManager(PROTO_RTSP, 0), 0);
  EXPECT_EQ(qtxIsCallManagerRunning(PROTO_RTSP, &running), 0);

  log.Clear();
  EXPECT_EQ(qtxNetworkChanged(), 0);
  EXPECT_TRUE(log.Has("NetworkChanged: force= 0, external= 1"));
  EXPECT_TRUE(log.Has("NetworkChangeHelper::Start: Postponing force= 0 attempt= 0, with 500ms"));

  // The step due in 500 ms is stopped by the shutdown and never runs.
  log.Clear();
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(qtx::GetCallManager(), nullptr);
  EXPECT_TRUE(log.Has("CallManager::Shutdown: graceful shutdown on objects"));
  EXPECT_TRUE(log.Has("CallManager: left users= 0 calls= 0"));
  EXPECT_TRUE(log.Has("~CallManager: done"));
  std::promise<void> later;
  qtx::utils::TimerQueue::GetInstance().Schedule([&later] { later.set_value(); }, qtx::utils::kNoId, 700);
  later.get_future().wait();
  for (const auto& line : log.Lines()) EXPECT_NE(line.text.rfind("HaveConnectivity", 0), 0u) << line.text;
  EXPECT_EQ(qtxNetworkChanged(), -7);
}

}  // namespace
