// RTSP calls through the engine's function table in the test process: dialling a stand-in
// server of the test (the request sequence, the replies that fail the call and their causes,
// a control URL that leaves the server, hanging up in each phase, the keep-alive on a
// scheduler of the test's own, the refused operations) and playing GStreamer's RTSP server
// (a Python script of the test on a free loopback port) until the hang-up's TEARDOWN.
#include "engine/rtsp/rtsp_call.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/codec/codec_entries.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/net/network_helper.h"
#include "engine/peer_engine_process.h"
#include "engine/rtsp/rtsp_causes.h"
#include "engine/rtsp/rtsp_held_tasks.h"
#include "engine/rtsp/rtsp_media.h"
#include "engine/rtsp/rtsp_stand_in_server.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_user_entries.h"
#include "peer/peer_port.h"
#include "utils/base/timer_queue_drain.h"

namespace {

using rtsptest::StandInServer;
using sipenginetest::PumpUntil;

// One call event the host received: slot and its values as text.
struct Event {
  int slot;
  std::string values;
  bool operator==(const Event& o) const { return slot == o.slot && values == o.values; }
};
std::ostream& operator<<(std::ostream& out, const Event& e) { return out << e.slot << ":" << e.values; }
std::mutex g_Mutex;
std::vector<Event> g_Events;
void Add(int slot, const std::string& values) {
  std::lock_guard lock(g_Mutex);
  g_Events.push_back({slot, values});
}
void OnCreate(qtx_id, qtx_id, const char* url) { Add(6, url); }
void OnAccepted(qtx_id, int32_t codec, int32_t answered) {
  Add(8, std::to_string(codec) + "," + std::to_string(answered));
}
void OnCodec(qtx_id, int32_t codec) { Add(10, std::to_string(codec)); }
void OnHangup(qtx_id, int32_t code) { Add(15, std::to_string(code)); }
void OnFailure(qtx_id, int32_t code) { Add(22, std::to_string(code)); }

std::vector<Event> Events() {
  std::lock_guard lock(g_Mutex);
  return g_Events;
}
bool HasSlot(int slot) {
  for (const Event& e : Events())
    if (e.slot == slot) return true;
  return false;
}
bool Ended() { return HasSlot(15) || HasSlot(22); }

using KeepAlives = rtsptest::HeldTasks;

// The stand-in's answers, by method: a session description with one PCMU medium whose
// control is relative, and a Session from SETUP on (libcurl sends nothing without one).
constexpr const char* kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=0\r\na=range:npt=0-\r\n";
struct Server {
  std::string describeStatus = "RTSP/1.0 200 OK";
  std::string describeHeaders = "Content-Type: application/sdp\r\n";
  std::string sdp = kSdp;
  bool silentDescribe = false;
  std::string optionsHeaders = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n";
  std::string Answer(const std::string& request) const {
    const std::string method = StandInServer::Method(request);
    const std::string session = "Session: 4711;timeout=60\r\n";
    if (method == "OPTIONS") return StandInServer::Reply(request, "RTSP/1.0 200 OK", optionsHeaders);
    if (method == "DESCRIBE") {
      if (silentDescribe) return "";
      return StandInServer::Reply(request, describeStatus, describeHeaders,
                                  describeStatus.find(" 200 ") != std::string::npos ? sdp : "");
    }
    if (method == "SETUP")
      return StandInServer::Reply(request, "RTSP/1.0 200 OK",
                                  session + "Transport: RTP/AVP;unicast;client_port=1-2\r\n");
    return StandInServer::Reply(request, "RTSP/1.0 200 OK", session);
  }
};

std::vector<std::string> Methods(StandInServer& server) {
  std::vector<std::string> out;
  for (const std::string& r : server.Requests()) out.push_back(StandInServer::Method(r));
  return out;
}

class RtspCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_Mutex);
      g_Events.clear();
    }
    qtx::ClearEngineComponents();
    qtx::api::RegisterBuiltInComponents();
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    callbacks_[6] = reinterpret_cast<qtx_slot>(&OnCreate);
    callbacks_[8] = reinterpret_cast<qtx_slot>(&OnAccepted);
    callbacks_[10] = reinterpret_cast<qtx_slot>(&OnCodec);
    callbacks_[15] = reinterpret_cast<qtx_slot>(&OnHangup);
    callbacks_[22] = reinterpret_cast<qtx_slot>(&OnFailure);
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    ASSERT_EQ(qtxAddCodec(0), 0);   // PCMU
    ASSERT_EQ(qtxAddCodec(31), 0);  // VP8
    ASSERT_EQ(qtxStartCallManager(qtx::PROTO_RTSP, 0), 0);
  }
  void TearDown() override {
    qtxClearCodecList();
    qtxDestroyCallManager();
    // A stream's mixer registration still queued must not run into the audio manager's end
    // at the process's exit.
    EXPECT_TRUE(qtx::utils::test::DrainTimerQueue());
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  static qtx_id Account(const std::string& realm) {
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_RTSP, "user", "pw", "srv", realm.c_str(), "", ""));
  }
  // A call of the account made as qtxCallCreate makes it, not yet dialled.
  static std::shared_ptr<qtx::RtspCall> NewCall(qtx_id user) {
    qtx_id id = 0;
    if (qtx::GetCallManager()->CallCreate(user, id) != 0) return nullptr;
    return std::dynamic_pointer_cast<qtx::RtspCall>(qtx::GetCallManager()->GetCall(id));
  }
  qtx_slot* callbacks_ = nullptr;
};

// The whole sequence against the stand-in, audio only: OPTIONS, DESCRIBE, SETUP of the
// resolved control URL, PLAY, then hang-up with TEARDOWN; the events in order.
TEST_F(RtspCalls, PlaysAndTearsDown) {
  Server script;
  StandInServer server([&](const std::string& r) { return script.Answer(r); });
  const qtx_id user = Account(server.Url("/live"));
  auto call = NewCall(user);
  ASSERT_TRUE(call);
  KeepAlives keepAlives;
  call->SetKeepAliveScheduler(keepAlives.Schedule());
  ASSERT_EQ(call->Dial("stream1"), 0);
  ASSERT_TRUE(PumpUntil([&] { return call->GetState() == qtx::RtspCall::kPlaying; }));
  EXPECT_EQ(Methods(server), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}));
  const auto requests = server.Requests();
  EXPECT_NE(requests[0].find("OPTIONS " + server.Url("/live/stream1") + " RTSP/1.0"), std::string::npos);
  EXPECT_NE(requests[2].find("SETUP " + server.Url("/live/stream1/trackID=0") + " RTSP/1.0"), std::string::npos);
  const int port = qtx::NetworkHelper::GetPort(call->AudioMedia()->LocalAddress());
  EXPECT_NE(requests[2].find("Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                             std::to_string(port + 1)),
            std::string::npos)
      << requests[2];
  EXPECT_NE(requests[3].find("Range: npt=0-"), std::string::npos);
  EXPECT_EQ(keepAlives.delays, (std::vector<uint64_t>{30000}));

  // The keep-alive: an OPTIONS without the PLAY's Range, and the next one scheduled.
  keepAlives.RunLast();
  ASSERT_TRUE(server.WaitRequests(5));
  ASSERT_TRUE(PumpUntil([&] { return keepAlives.Count() == 2; }));
  EXPECT_EQ(StandInServer::Method(server.Requests()[4]), "OPTIONS");
  EXPECT_EQ(server.Requests()[4].find("Range:"), std::string::npos);

  EXPECT_EQ(qtxCallHangup(call->GetCallId()), 0);
  ASSERT_TRUE(PumpUntil(Ended));
  ASSERT_TRUE(server.WaitRequests(6));
  EXPECT_EQ(StandInServer::Method(server.Requests()[5]), "TEARDOWN");
  EXPECT_EQ(server.Requests()[5].find("Range:"), std::string::npos);
  EXPECT_EQ(Events(), (std::vector<Event>{{6, server.Url("/live/stream1")}, {10, "0"}, {8, "0,1"}, {15, "16"}}));
  EXPECT_EQ(call->GetState(), qtx::RtspCall::kClosed);
  // A keep-alive left over finds the call closed and sends nothing.
  keepAlives.RunLast();
  EXPECT_EQ(server.Requests().size(), 6u);
}

// Replies and descriptions that fail the call, with the failure's cause (the error map off).
TEST_F(RtspCalls, FailuresAndTheirCauses) {
  struct Row {
    const char* name;
    std::function<void(Server&)> change;
    int cause;
    std::vector<std::string> methods;
    const char* logged;
  };
  const Row rows[] = {
      {"404",
       [](Server& s) { s.describeStatus = "RTSP/1.0 404 Not Found"; },
       qtx::RtspStatusToCause(404),
       {"OPTIONS", "DESCRIBE"},
       nullptr},
      {"401", [](Server& s) { s.describeStatus = "RTSP/1.0 401 Unauthorized"; }, 57, {"OPTIONS", "DESCRIBE"}, nullptr},
      {"302 as failure",
       [](Server& s) { s.describeStatus = "RTSP/1.0 302 Found"; },
       qtx::RtspStatusToCause(302),
       {"OPTIONS", "DESCRIBE"},
       nullptr},
      {"text/plain",
       [](Server& s) { s.describeHeaders = "Content-Type: text/plain\r\n"; },
       28,
       {"OPTIONS", "DESCRIBE"},
       "No SDP in response"},
      {"Content-Length 0",
       [](Server& s) {
         s.describeHeaders = "Content-Type: application/sdp\r\nContent-Length: 0\r\n";
         s.sdp = "";
       },
       28,
       {"OPTIONS", "DESCRIBE"},
       "No SDP in response"},
      {"no matching codec",
       [](Server& s) { s.sdp = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=t\r\nt=0 0\r\nm=audio 0 RTP/AVP 8\r\n"; },
       79,
       {"OPTIONS", "DESCRIBE"},
       "Could not select media"},
      // The account's credentials would follow a control URL to any host the reply names.
      {"control URL on another port",
       [](Server& s) {
         s.sdp =
             "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=t\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n"
             "a=control:rtsp://127.0.0.1:1/elsewhere\r\n";
       },
       41,
       {"OPTIONS", "DESCRIBE"},
       "Control URL leaves the server: rtsp://127.0.0.1:1/elsewhere"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::lock_guard lock(g_Mutex);
      g_Events.clear();
    }
    Server script;
    r.change(script);
    StandInServer server([&](const std::string& q) { return script.Answer(q); });
    qtx::hooktest::LogCapture log;
    const qtx_id user = Account(server.Url("/"));
    qtx_id call = 0;
    ASSERT_EQ(qtxCallCreate(user, "s", &call), 0);
    ASSERT_TRUE(PumpUntil(Ended));
    const auto events = Events();
    EXPECT_EQ(events.back(), (Event{22, std::to_string(r.cause)}));
    EXPECT_FALSE(HasSlot(15));
    EXPECT_EQ(Methods(server), r.methods);
    if (r.logged != nullptr) {
      EXPECT_TRUE(log.Has(r.logged));
    }
    ASSERT_TRUE(PumpUntil([&] { return qtx::GetCallManager()->GetCall(call) == nullptr; })) << "the call is removed";
    qtxRemoveUser(user);
  }
}

// Dialling rows: destinations, a second dial, hanging up before any SETUP, the refused
// operations.
TEST_F(RtspCalls, DialAndRefusedOperations) {
  Server script;
  script.silentDescribe = true;
  StandInServer server([&](const std::string& r) { return script.Answer(r); });
  const qtx_id user = Account(server.Url("/live"));
  // A destination that does not parse: no call, no event.
  qtx_id bad = 0;
  EXPECT_NE(qtxCallCreate(user, "rtsp://host:70000/x", &bad), 0);
  qtxPollEvents();
  EXPECT_TRUE(Events().empty());

  auto call = NewCall(user);
  ASSERT_TRUE(call);
  const std::string absolute = server.Url("/other/cam");
  ASSERT_EQ(call->Dial(absolute.c_str()), 0);
  EXPECT_EQ(call->Url().ToString(), absolute) << "an absolute destination stands on its own";
  {
    qtx::hooktest::LogCapture log;
    EXPECT_EQ(call->Dial("again"), -2);
    EXPECT_TRUE(log.Has("Invalid state 2"));
  }
  EXPECT_EQ(call->Ring(), -2);
  EXPECT_EQ(call->Hold(), -2);
  EXPECT_EQ(call->Unhold(), -2);
  EXPECT_EQ(call->SendDTMF(1), -2);
  EXPECT_EQ(call->UnattendedTransfer("x"), -2);
  ASSERT_TRUE(server.WaitRequests(2));
  ASSERT_TRUE(PumpUntil([&] { return call->GetState() == qtx::RtspCall::kDescribe; }));
  EXPECT_EQ(call->StartRecording(), -2) << "nothing to record before the audio stream";
  // Hang-up while the DESCRIBE is outstanding: ended at once, no TEARDOWN.
  EXPECT_EQ(call->Hangup(0, 0), 0);
  ASSERT_TRUE(PumpUntil(Ended));
  EXPECT_EQ(Events().back(), (Event{15, "16"}));
  EXPECT_EQ(Methods(server), (std::vector<std::string>{"OPTIONS", "DESCRIBE"}));
  EXPECT_EQ(call->Hangup(0, 0), 0) << "a closed call ignores another hang-up";
  // The default port leaves the URL text.
  auto other = NewCall(Account("rtsp://127.0.0.1/live"));
  ASSERT_TRUE(other);
  qtx::hooktest::LogCapture log;
  other->Dial("stream1");
  EXPECT_EQ(other->Url().ToString(), "rtsp://127.0.0.1/live/stream1");
  other->Hangup(0, 0);
}

// GStreamer's RTSP server playing "/av" (a 1 kHz PCMU tone beside VP8 pictures; the account
// offers PCMU alone): the call reaches Playing through the aggregate PLAY the server insists
// on, RTP reaches the audio stream, and the hang-up sends TEARDOWN.
TEST_F(RtspCalls, PlaysGStreamersServer) {
  ASSERT_EQ(qtxClearCodecList(), 0);
  ASSERT_EQ(qtxAddCodec(0), 0);
  const int port = peertest::FreeLoopbackPort();
  enginetest::PeerEngineProcess server(
      {"/usr/bin/python3", GST_RTSP_SERVER_SCRIPT, std::to_string(port), "user", "pw"});
  ASSERT_TRUE(server.started());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.Lines("ready").empty() && server.Lines("failed").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(server.Lines("ready").empty()) << "the RTSP server did not start";
  const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/";
  const qtx_id user = Account(base);
  qtx::hooktest::LogCapture log;
  qtx_id id = 0;
  ASSERT_EQ(qtxCallCreate(user, "av", &id), 0);
  auto call = std::dynamic_pointer_cast<qtx::RtspCall>(qtx::GetCallManager()->GetCall(id));
  ASSERT_TRUE(call);
  ASSERT_TRUE(PumpUntil([&] { return call->GetState() == qtx::RtspCall::kPlaying || Ended(); }, 60));
  if (call->GetState() != qtx::RtspCall::kPlaying) {
    for (const auto& l : log.Lines()) std::cerr << "log: " << l.text << "\n";
  }
  ASSERT_EQ(call->GetState(), qtx::RtspCall::kPlaying) << ::testing::PrintToString(Events());
  EXPECT_EQ(Events(), (std::vector<Event>{{6, base + "av"}, {10, "0"}, {8, "0,1"}}));
  // The script's lines come through a pipe, maybe after the reply.
  EXPECT_TRUE(
      PumpUntil([&] { return !server.Lines("request SETUP").empty() && !server.Lines("request PLAY").empty(); }));
  auto audio = call->AudioMedia();
  ASSERT_TRUE(audio && audio->Stream());
  EXPECT_TRUE(PumpUntil([&] { return audio->Stream()->RawBytes() > 0; }, 30)) << "RTP reached the audio stream";

  ASSERT_EQ(qtxCallHangup(id), 0);
  ASSERT_TRUE(PumpUntil(Ended, 30));
  EXPECT_EQ(Events().back(), (Event{15, "16"}));
  const auto teardownSeen = [&] { return !server.Lines("request TEARDOWN").empty(); };
  EXPECT_TRUE(PumpUntil(teardownSeen, 10));
}

}  // namespace
