// headlink-ws.so opened with dlopen against the service stand-in: its exports, the login, the
// requests each call state sends and the headset's call events reaching the host's callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plugins/OwnNetwork.h"
#include "plugins/PluginLibrary.h"
#include "plugins/headlink-ws/RawServicePeer.h"
#include "plugins/headlink-ws/ServiceStandIn.h"

using namespace plugintest;
using namespace wstest;
using Lines = std::vector<std::string>;

namespace {

const std::string kLibrary = VORLAN_HEADLINK_WS;
const std::string kEstablish =
    "{\"Event\":\"EstablishConnection\",\"EventType\":\"Request\",\"SPName\":\"V\",\"RedialSupport\":\"No\","
    "\"OffHookSupport\":\"Yes\",\"MuteSupport\":\"Yes\",\"AudioDeviceChangesSupport\":\"Yes\",\"DNDOption\":\"No\"}";
const std::string kLoggedIn = "{\"Event\":\"SPLoggedIn\",\"EventType\":\"Request\"}";
const std::string kLoggedOut = "{\"Event\":\"SPLoggedOut\",\"EventType\":\"Request\"}";
const std::string kTerminate = "{\"Event\":\"TerminateConnection\",\"EventType\":\"Request\"}";
char kContextA[] = "A";
char kContextB[] = "B";

// Call requests as "Event#n", n the CallID less the first one of the list; others unchanged.
Lines Describe(const Lines& texts) {
  Lines out;
  bool based = false;
  json_int_t base = 0;
  for (const std::string& text : texts) {
    json_error_t error;
    json_t* message = json_loads(text.c_str(), 0, &error);
    json_t* id = json_object_get(message, "CallID");
    if (json_is_integer(id)) {
      if (!based) base = json_integer_value(id);
      based = true;
      out.push_back(std::string(json_string_value(json_object_get(message, "Event"))) + "#" +
                    std::to_string(json_integer_value(id) - base));
    } else {
      out.push_back(text);
    }
    json_decref(message);
  }
  return out;
}

TEST(HeadlinkWsExports, ExactlyTheInterfacesNamesAndTheirResultsWithoutDevice) { ExpectTheInterfaceAlone(kLibrary); }

class HeadlinkWs : public PluginCase {
 protected:
  HeadlinkWs() : PluginCase(kLibrary) {}
  // Opens a device and waits until connection index has logged in.
  void OpenLoggedIn(size_t index, void* context = kContextA) {
    ASSERT_TRUE(service_->Listening());
    ASSERT_EQ(library_.Open(&EventRecorder::Callback, context), 0);
    ASSERT_EQ(service_->WaitFor(index, 2), (Lines{kEstablish, kLoggedIn}));
  }

  std::unique_ptr<ServiceStandIn> service_ = std::make_unique<ServiceStandIn>();
};

TEST_F(HeadlinkWs, LogsInOnlyOnAConnectedSocketAndOutOnClose) {
  service_->Greeting(std::nullopt);
  ASSERT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 0);
  ASSERT_TRUE(service_->WaitFor(0, 0).empty());
  // Commands before the login fail and send nothing.
  EXPECT_EQ(library_.SetOnHook(0), 1);
  for (const char* greeting : {"{\"Event\":\"SocketConnected\"}", "{\"Event\":\"SocketConnected\",\"ReturnCode\":1}",
                               "{\"Event\":\"SocketConnected\",\"ReturnCode\":0}"})
    ASSERT_TRUE(service_->Send(0, greeting));
  EXPECT_EQ(service_->WaitFor(0, 2), (Lines{kEstablish, kLoggedIn}));
  // Not supported here, logged in or not: nothing is sent.
  EXPECT_EQ(library_.SetMute(1), 1);
  EXPECT_EQ(library_.CallPickup(), 1);
  EXPECT_EQ(library_.CloseDevice(), 0);
  EXPECT_TRUE(service_->WaitForEnd(0));
  EXPECT_EQ(service_->WaitFor(0, 4), (Lines{kEstablish, kLoggedIn, kLoggedOut, kTerminate}));
}

TEST_F(HeadlinkWs, NoLoginWhereTheHandshakeIsNoUpgrade) {
  service_.reset();
  const RawServicePeer::Handshake kinds[] = {RawServicePeer::Proper, RawServicePeer::Status200,
                                             RawServicePeer::NoUpgrade, RawServicePeer::WrongAccept};
  for (const RawServicePeer::Handshake kind : kinds) {
    // Whatever its handshake, the peer then says the socket is connected.
    RawServicePeer peer(kind, kServicePort, "{\"Event\":\"SocketConnected\",\"ReturnCode\":0}");
    ASSERT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 0);
    if (kind == RawServicePeer::Proper) {
      EXPECT_EQ(peer.WaitFor(1), Lines{kEstablish});
    } else {
      // Refused at once: the plug-in closed the connection without a word.
      EXPECT_FALSE(peer.Connected()) << kind;
      EXPECT_TRUE(peer.WaitForEnd().empty()) << kind;
    }
    EXPECT_EQ(library_.CloseDevice(), 0);
  }
}

TEST_F(HeadlinkWs, AnUnacknowledgedOpeningLeavesItLoggedOut) {
  service_->Script("EstablishConnection", {Ack("EstablishConnection", 1)});
  ASSERT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 0);
  EXPECT_EQ(service_->WaitFor(0, 1), Lines{kEstablish});
  // No SPLoggedIn follows, and commands fail: the next text the service sees is the next login.
  EXPECT_EQ(library_.SetRing(1), 1);
  ASSERT_TRUE(service_->Send(0, "{\"Event\":\"SocketConnected\",\"ReturnCode\":0}"));
  EXPECT_EQ(service_->WaitFor(0, 3), (Lines{kEstablish, kEstablish, kLoggedIn}));
  EXPECT_EQ(library_.CloseDevice(), 0);
  EXPECT_EQ(service_->WaitFor(0, 5), (Lines{kEstablish, kEstablish, kLoggedIn, kLoggedOut, kTerminate}));
}

TEST_F(HeadlinkWs, MirrorsTheCallStateWithAcknowledgedRequests) {
  using Step = std::pair<std::string, int>;  // export and argument → its result
  struct Row {
    std::vector<std::pair<Step, int>> steps;
    Lines requests;
  };
  const Row rows[] = {
      {{{{"SetRing", 1}, 0}, {{"SetOnHook", 0}, 0}}, {"IncomingCall#0", "InCallAccepted#0"}},
      {{{{"SetOnHook", 0}, 0}, {{"SetOnHook", 1}, 0}, {{"SetOnHook", 0}, 0}},
       {"OutgoingCall#0", "OutCallAccepted#0", "CallEnded#0", "OutgoingCall#1", "OutCallAccepted#1"}},
      {{{{"SetOnHook", 0}, 0}, {{"SetRing", 1}, 0}},
       {"OutgoingCall#0", "OutCallAccepted#0", "CallEnded#0", "IncomingCall#1"}},
      {{{{"SetRing", 1}, 0}, {{"SetRing", 1}, 1}}, {"IncomingCall#0"}},
      {{{{"SetRing", 0}, 1}, {{"SetHold", 0}, 1}, {{"SetOnHook", 1}, 1}, {{"Hangup", 0}, 1}}, {}},
      {{{{"SetHold", 1}, 0}, {{"SetHold", 1}, 1}, {{"SetHold", 0}, 0}},
       {"OutgoingCall#0", "OutCallAccepted#0", "CallHold#0", "HeldCallResumed#0"}},
      {{{{"SetRing", 1}, 0}, {{"SetHold", 1}, 0}, {{"Hangup", 0}, 0}},
       {"IncomingCall#0", "InCallAccepted#0", "CallHold#0", "CallEnded#0"}},
      {{{{"SetRing", 1}, 0}, {{"SetRing", 0}, 0}, {{"SetOnHook", 1}, 1}}, {"IncomingCall#0", "InCallRejected#0"}},
  };
  size_t connection = 0;
  for (const Row& row : rows) {
    OpenLoggedIn(connection);
    for (const auto& [step, result] : row.steps) {
      const auto& [name, argument] = step;
      int got = -1;
      if (name == "SetOnHook") got = library_.SetOnHook(argument);
      if (name == "SetRing") got = library_.SetRing(argument);
      if (name == "SetHold") got = library_.SetHold(argument);
      if (name == "Hangup") got = library_.Hangup();
      EXPECT_EQ(got, result) << name << " " << argument;
    }
    EXPECT_EQ(library_.CloseDevice(), 0);
    ASSERT_TRUE(service_->WaitForEnd(connection));
    Lines sent = service_->WaitFor(connection, 0);
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(Lines(sent.end() - 2, sent.end()), (Lines{kLoggedOut, kTerminate}));
    EXPECT_EQ(Describe(Lines(sent.begin() + 2, sent.end() - 2)), row.requests) << ::testing::PrintToString(row.steps);
    ++connection;
  }
}

TEST_F(HeadlinkWs, ARefusedRequestLeavesTheStateAsItsResult) {
  OpenLoggedIn(0);
  service_->Script("IncomingCall", {Ack("IncomingCall", 2)});
  EXPECT_EQ(library_.SetRing(1), 1);
  EXPECT_EQ(library_.SetRing(1), 0);       // not ringing after the refusal: a new call
  service_->Script("InCallAccepted", {});  // never answered
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(library_.SetOnHook(0), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  const Lines sent = service_->WaitFor(0, 5);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(Describe(Lines(sent.begin() + 2, sent.end())),
            (Lines{"IncomingCall#0", "IncomingCall#1", "InCallAccepted#1"}));
}

TEST_F(HeadlinkWs, TheHeadsetsCallEventsReachTheCallbackOnce) {
  OpenLoggedIn(0);
  auto& events = EventRecorder::Instance();
  // Neither of these changes anything: nothing rings, a refusal code, no "EventType".
  ASSERT_TRUE(service_->Send(0, HeadsetEvent("InCallRejected")));
  ASSERT_TRUE(service_->Send(0, "{\"Event\":\"CallEnded\",\"EventType\":\"Request\",\"ReturnCode\":2}"));
  ASSERT_TRUE(service_->Send(0, "{\"Event\":\"CallHold\"}"));
  ASSERT_TRUE(service_->Send(0, "{\"Event\":\"Unknown\",\"EventType\":\"Request\"}"));
  ASSERT_TRUE(service_->Send(0, "not json"));
  // Each message has a thread of its own: the next waits for the last one's effect.
  const char* const steps[] = {
      "{\"Event\":\"CallEnded\",\"EventType\":\"Request\"}",  // nothing active: still reported
      "{\"Event\":\"OutCallRejected\",\"EventType\":\"Notification\",\"ReturnCode\":0}",
      "{\"Event\":\"OutCallAccepted\",\"EventType\":\"Request\"}",
      "{\"Event\":\"CallHold\",\"EventType\":\"Request\"}",
      "{\"Event\":\"HeldCallResumed\",\"EventType\":\"Request\"}",
      "{\"Event\":\"CallHold\",\"EventType\":\"Request\"}",
  };
  size_t count = 0;
  for (const char* step : steps) {
    ASSERT_TRUE(service_->Send(0, step));
    ASSERT_EQ(events.WaitFor(++count).size(), count) << step;
  }
  // Held and in a call: these repeat the state and raise nothing.
  for (const char* again : {"CallHold", "InCallAccepted", "OutCallAccepted"})
    ASSERT_TRUE(service_->Send(0, HeadsetEvent(again)));
  // Closing joins every event thread: what came is all that comes.
  EXPECT_EQ(library_.CloseDevice(), 0);
  EXPECT_EQ(events.Events(), (Lines{"A:3:0:0", "A:3:0:0", "A:2:0:0", "A:10:1:0", "A:10:0:0", "A:10:1:0"}));
}

TEST_F(HeadlinkWs, ASecondOpenSendsEventsOnlyToTheNewCallback) {
  OpenLoggedIn(0, kContextA);
  OpenLoggedIn(1, kContextB);
  // The replaced device logged out on its own connection.
  EXPECT_TRUE(service_->WaitForEnd(0));
  EXPECT_EQ(service_->WaitFor(0, 4), (Lines{kEstablish, kLoggedIn, kLoggedOut, kTerminate}));
  ASSERT_TRUE(service_->Send(1, HeadsetEvent("CallHold")));
  EXPECT_EQ(EventRecorder::Instance().WaitFor(1), Lines{"B:10:1:0"});
}

std::atomic<int> gSlowCallbacks{0};
std::atomic<bool> gSlowDone{false};
void SlowCallback(int32_t, uint32_t, uint32_t, void*) {
  ++gSlowCallbacks;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a host slow to take the event
  gSlowDone = true;
}

TEST_F(HeadlinkWs, CloseWhileAnEventIsDeliveredWaitsForItAndUnloadsClean) {
  ASSERT_TRUE(service_->Listening());
  ASSERT_EQ(library_.Open(&SlowCallback, nullptr), 0);
  ASSERT_EQ(service_->WaitFor(0, 2).size(), 2u);
  ASSERT_TRUE(service_->Send(0, HeadsetEvent("CallHold")));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gSlowCallbacks == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(gSlowCallbacks, 1);
  EXPECT_EQ(library_.CloseDevice(), 0);
  EXPECT_TRUE(gSlowDone);  // the callback had returned before CloseDevice did
  library_.Close();        // no code of the library runs any more
  EXPECT_EQ(gSlowCallbacks, 1);
}

TEST_F(HeadlinkWs, WithoutAServiceTheDeviceStaysLoggedOut) {
  service_.reset();
  EXPECT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 0);
  EXPECT_EQ(library_.SetOnHook(0), 1);
  EXPECT_EQ(library_.SetRing(1), 1);
  EXPECT_EQ(library_.CloseDevice(), 0);
}

}  // namespace
