// RTSP accounts through the engine's function table in the test process: the RTSP manager
// started and asked for its port, accounts refused and made, registration by one OPTIONS to
// the base URL of a stand-in server (success, failure answers, the events the callback table
// receives), the time-outs' growing retry intervals (on a scheduler of the test's own),
// unregistering, an account that goes while its retry is due; and registering at GStreamer's
// RTSP server (a Python script of the test on a free loopback port) and at a closed port.
#include "engine/rtsp/rtsp_user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/engine_call_manager.h"
#include "engine/api/entries.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/error_msg.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/rtsp/gst_rtsp_peer.h"
#include "engine/rtsp/rtsp_call.h"
#include "engine/rtsp/rtsp_causes.h"
#include "engine/rtsp/rtsp_held_tasks.h"
#include "engine/rtsp/rtsp_stand_in_server.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user_entries.h"
#include "peer/peer_port.h"

namespace {

using rtsptest::StandInServer;
using sipenginetest::PumpUntil;

// One event the host received: slot, account, and its values as text.
struct Event {
  int slot;
  qtx_id user;
  std::string values;
  bool operator==(const Event& o) const { return slot == o.slot && user == o.user && values == o.values; }
};
std::mutex g_Mutex;
std::vector<Event> g_Events;
void Add(int slot, qtx_id user, const std::string& values) {
  std::lock_guard lock(g_Mutex);
  g_Events.push_back({slot, user, values});
}
void OnSuccess(qtx_id u, const char* uri, int32_t a, int32_t b) {
  Add(1, u, std::string(uri) + "," + std::to_string(a) + "," + std::to_string(b));
}
void OnUnregistered(qtx_id u) { Add(2, u, ""); }
void OnFailure(qtx_id u, int32_t r, int32_t code) { Add(3, u, std::to_string(r) + "," + std::to_string(code)); }
void OnRetrying(qtx_id u, int32_t r, int32_t s) { Add(4, u, std::to_string(r) + "," + std::to_string(s)); }
void OnStarting(qtx_id u, int32_t r, int32_t c) { Add(131, u, std::to_string(r) + "," + std::to_string(c)); }

std::vector<Event> EventsOf(qtx_id user) {
  std::lock_guard lock(g_Mutex);
  std::vector<Event> out;
  for (const Event& e : g_Events)
    if (e.user == user) out.push_back(e);
  return out;
}

using Retries = rtsptest::HeldTasks;

class RtspAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_Mutex);
      g_Events.clear();
    }
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::api::CreateEngineCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnSuccess);
    callbacks_[2] = reinterpret_cast<qtx_slot>(&OnUnregistered);
    callbacks_[3] = reinterpret_cast<qtx_slot>(&OnFailure);
    callbacks_[4] = reinterpret_cast<qtx_slot>(&OnRetrying);
    callbacks_[131] = reinterpret_cast<qtx_slot>(&OnStarting);
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  }
  void TearDown() override {
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  static qtx_id Account(const std::string& realm, const char* name = "user", const char* proxy = "srv") {
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_RTSP, name, "pw", proxy, realm.c_str(), "", ""));
  }
  static std::shared_ptr<qtx::RtspUser> Of(qtx_id id) {
    return std::dynamic_pointer_cast<qtx::RtspUser>(qtx::GetCallManager()->GetUser(id));
  }
  qtx_slot* callbacks_ = nullptr;
};

TEST_F(RtspAccounts, ManagerStartsAndMakesAccounts) {
  int port = -1;
  EXPECT_NE(qtxIsCallManagerRunning(qtx::PROTO_RTSP, &port), 0) << "not before it is started";
  ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 1234), 0);
  EXPECT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 1234), 0) << "a second start leaves it";
  ASSERT_EQ(qtxIsCallManagerRunning(qtx::PROTO_RTSP, &port), 0);
  EXPECT_EQ(port, 0) << "RTSP has no port";
  struct Row {
    const char* name;
    const char* proxy;
    const char* realm;
    bool made;
    const char* logged;
  };
  const Row rows[] = {
      {"", "", "rtsp://h/", false, "CreateUser: No username!"},
      {"cam", "", "rtsp://h/", false, "CreateUser cam: no outboundProxy/server!"},
      {"cam", "h", "", true, nullptr},
      {"cam", "h", "rtsp://h/", true, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + "|" + r.proxy);
    qtx::hooktest::LogCapture log;
    const qtx_result id = qtxAddUser(qtx::PROTO_RTSP, r.name, "", r.proxy, r.realm, "", "");
    EXPECT_EQ(id != -1, r.made);
    if (r.logged != nullptr) {
      EXPECT_TRUE(log.Has(r.logged));
    }
    if (r.made) {
      auto user = Of(static_cast<qtx_id>(id));
      ASSERT_TRUE(user);
      std::shared_ptr<qtx::ProtocolManager> manager;
      ASSERT_TRUE(qtx::GetCallManager()->GetProtocolManager(qtx::PROTO_RTSP, manager));
      EXPECT_EQ(user->GetParent(), manager->GetMasterUser()) << "the master user is every account's parent";
    }
  }
}

TEST_F(RtspAccounts, RegistrationAnswers) {
  ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 0), 0);
  struct Row {
    const char* name;
    const char* statusLine;
    std::vector<int> slots;
    std::string last;  // the values of the last event
  };
  const Row rows[] = {
      {"200", "RTSP/1.0 200 OK", {131, 1}, "BASE,-1,-1"},
      {"401", "RTSP/1.0 401 Unauthorized", {131, 3}, "1,57"},
      {"301 like a failure", "RTSP/1.0 301 Moved Permanently", {131, 3}, "1,41"},
      {"404", "RTSP/1.0 404 Not Found", {131, 3}, "1,3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StandInServer server([&](const std::string& request) { return StandInServer::Reply(request, r.statusLine); });
    const std::string base = server.Url("/");
    const qtx_id user = Account(base);
    ASSERT_EQ(qtxRegisterUser(user), 0);
    ASSERT_TRUE(PumpUntil([&] { return EventsOf(user).size() >= r.slots.size(); }));
    const auto events = EventsOf(user);
    std::vector<int> slots;
    for (const Event& e : events) slots.push_back(e.slot);
    EXPECT_EQ(slots, r.slots);
    EXPECT_EQ(events.front().values, "1,0");
    std::string last = r.last;
    if (last.rfind("BASE", 0) == 0) last.replace(0, 4, base);
    EXPECT_EQ(events.back().values, last);
    EXPECT_EQ(Of(user)->GetState(), qtx::RtspUser::kInit);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(StandInServer::Method(requests[0]), "OPTIONS");
    EXPECT_NE(requests[0].find(base), std::string::npos);
    if (r.slots.back() == 1) {
      // The first call takes the client the registration verified; the next makes its own.
      const std::shared_ptr<qtx::RtspClient> verified = Of(user)->Client();
      ASSERT_TRUE(verified);
      std::shared_ptr<qtx::Call> first, second;
      ASSERT_EQ(Of(user)->CreateCall(first, 0), 0);
      ASSERT_EQ(Of(user)->CreateCall(second, 0), 0);
      EXPECT_EQ(std::dynamic_pointer_cast<qtx::RtspCall>(first)->Client(), verified);
      EXPECT_FALSE(std::dynamic_pointer_cast<qtx::RtspCall>(second)->Client());
      EXPECT_FALSE(Of(user)->Client());
    }
    qtxRemoveUser(user);
  }
}

TEST_F(RtspAccounts, RefusedRegistrations) {
  ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 0), 0);
  struct Row {
    const char* realm;
    const char* logged;
  };
  const Row rows[] = {
      {"", "Register: Empty RTSP Base"},
      {"ftp://h/x", "Register: Invalid base URL: ftp://h/x. ParseException: Unkwnon scheme at 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.realm);
    qtx::hooktest::LogCapture log;
    const qtx_id user = Account(r.realm);
    EXPECT_EQ(qtxRegisterUser(user), -2);
    EXPECT_TRUE(log.Has(r.logged));
    qtxPollEvents();
    EXPECT_TRUE(EventsOf(user).empty());
  }
  // Twice in a row: the second answers 0 and posts nothing.
  StandInServer silent([](const std::string&) { return std::string(); });
  const qtx_id user = Account(silent.Url("/"));
  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxRegisterUser(user), 0);
  ASSERT_EQ(qtxRegisterUser(user), 0);
  EXPECT_TRUE(log.Has("Register: Already registering"));
  ASSERT_TRUE(silent.WaitRequests(1));
  PumpUntil([&] { return !EventsOf(user).empty(); });
  EXPECT_EQ(EventsOf(user), (std::vector<Event>{{131, user, "1,0"}}));
}

// Time-outs, reported by the account's client, retried after 2, 4, 8, 16, 32, 32 s; the
// results come from the test here (the client is detached so that its own time-out does not
// interleave).
TEST_F(RtspAccounts, TimeoutsRetryWithGrowingIntervals) {
  ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 0), 0);
  StandInServer silent([](const std::string&) { return std::string(); });
  const qtx_id id = Account(silent.Url("/"));
  auto user = Of(id);
  ASSERT_TRUE(user);
  Retries retries;
  user->SetRetryScheduler(retries.Schedule());
  ASSERT_EQ(qtxRegisterUser(id), 0);
  user->Client()->SetHandler(nullptr);
  const std::shared_ptr<qtx::RtspClient> client = user->Client();
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(user->GetState(), qtx::RtspUser::kRegister);
    user->OnTimeout(client.get());
    EXPECT_EQ(user->GetState(), qtx::RtspUser::kRetry);
    if (i == 0) {
      EXPECT_EQ(qtxUnregisterUser(id), -2) << "not while waiting to retry";
    }
    retries.RunLast();
    EXPECT_EQ(user->Client(), client) << "the retry reuses the client";
  }
  EXPECT_EQ(retries.delays, (std::vector<uint64_t>{2000, 4000, 8000, 16000, 32000, 32000}));
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id).size() >= 19; }));
  const auto events = EventsOf(id);
  const std::vector<Event> first = {{131, id, "1,0"}, {3, id, "1,102"}, {4, id, "1,2"}, {131, id, "1,4"}};
  EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 4), first);
  EXPECT_EQ(events[events.size() - 2], (Event{4, id, "1,32"}));
  // A success resets the interval.
  user->OnSuccess(client.get(), qtx::RtspMessage(false));
  EXPECT_EQ(user->GetState(), qtx::RtspUser::kInit);
  EXPECT_EQ(user->GetRetryInterval(), 2);
}

// The account goes while its retry is due: the task finds nothing to run on.
TEST_F(RtspAccounts, AccountGoneBeforeItsRetry) {
  ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 0), 0);
  StandInServer silent([](const std::string&) { return std::string(); });
  const qtx_id id = Account(silent.Url("/"));
  Retries retries;
  {
    auto user = Of(id);
    user->SetRetryScheduler(retries.Schedule());
    ASSERT_EQ(qtxRegisterUser(id), 0);
    user->Client()->SetHandler(nullptr);
    user->OnTimeout(nullptr);
  }
  ASSERT_EQ(qtxRemoveUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return qtx::GetCallManager()->GetUser(id) == nullptr; }));
  retries.RunLast();
  qtxPollEvents();
  // A retry would announce its start at once (131 with 1,4); the removal's own events may
  // still be on their way, so they are not counted.
  for (const Event& e : EventsOf(id)) EXPECT_NE(e, (Event{131, id, "1,4"})) << "no retry of a gone account";
}

TEST_F(RtspAccounts, UnregisterAnswers) {
  ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 0), 0);
  StandInServer silent([](const std::string&) { return std::string(); });
  const qtx_id never = Account(silent.Url("/"));
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxUnregisterUser(never), 0);
  EXPECT_TRUE(log.Has("Unregister: Not registered"));
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(never).size() >= 2; }));
  EXPECT_EQ(EventsOf(never), (std::vector<Event>{{131, never, "0,0"}, {2, never, ""}}));
  // While the OPTIONS is outstanding: the client is cancelled; a late answer reaches nobody.
  const qtx_id pending = Account(silent.Url("/"));
  ASSERT_EQ(qtxRegisterUser(pending), 0);
  ASSERT_TRUE(silent.WaitRequests(1));
  EXPECT_EQ(qtxUnregisterUser(pending), 0);
  EXPECT_TRUE(log.Has("Unregister: Cancelling client"));
  EXPECT_EQ(Of(pending)->GetState(), qtx::RtspUser::kInit);
  EXPECT_FALSE(Of(pending)->Client());
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(pending).size() >= 3; }));
  EXPECT_EQ(EventsOf(pending), (std::vector<Event>{{131, pending, "1,0"}, {131, pending, "0,0"}, {2, pending, ""}}));
  // ReplaceRegistration of an idle account does nothing.
  EXPECT_EQ(Of(pending)->ReplaceRegistration(), 0);
  EXPECT_EQ(Of(pending)->GetState(), qtx::RtspUser::kInit);
}

TEST_F(RtspAccounts, RegistersAtGStreamersServer) {
  ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 0), 0);
  rtsptest::GstRtspServer server;
  ASSERT_TRUE(server.Ready()) << "the RTSP server did not start";
  const std::string base = server.Base();
  const qtx_id user = Account(base);
  ASSERT_EQ(qtxRegisterUser(user), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(user).size() >= 2; }));
  EXPECT_EQ(EventsOf(user), (std::vector<Event>{{131, user, "1,0"}, {1, user, base + ",-1,-1"}}));
  // The script's lines come through a pipe, maybe after the reply.
  EXPECT_TRUE(PumpUntil([&] { return !server.Requests("OPTIONS").empty(); })) << "the server saw the OPTIONS";

  // Nobody listening: libcurl's connection failure, as its Q.850 cause (the error map off).
  const std::string closed = "rtsp://127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort()) + "/";
  const qtx_id refused = Account(closed);
  ASSERT_EQ(qtxRegisterUser(refused), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(refused).size() >= 2; }));
  EXPECT_EQ(EventsOf(refused),
            (std::vector<Event>{{131, refused, "1,0"}, {3, refused, "1," + std::to_string(qtx::CurlCodeToCause(7))}}));
}

}  // namespace
