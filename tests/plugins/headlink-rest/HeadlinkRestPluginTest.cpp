// headlink-rest.so opened with dlopen: its exports, and the device object mirroring the
// phone's call state to the hub stand-in and reporting the hub's call events.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plugins/OwnNetwork.h"
#include "plugins/PluginLibrary.h"
#include "plugins/headlink-rest/CurlHelper.h"
#include "plugins/headlink-rest/HubStandIn.h"

using namespace hubtest;
using namespace plugintest;
using Lines = std::vector<std::string>;

namespace {

const std::string kLibrary = VORLAN_HEADLINK_REST;
// The callID value is percent-encoded JSON: %7B, %22, %3A and %7D stand for the brace, quote,
// colon and closing brace, so it decodes to {"Id":"1"}.
const std::string kPieces = "?name=VorlanPlugin&callID=%7B%22Id%22%3A%221%22%7D";
const std::string kTerminate = "CallServices/TerminateCall" + kPieces;
const std::string kIncoming =
    "CallServices/IncomingCall" + kPieces + "&contact=%7B%22Name%22%3A%22Dummy%22%7D&tones=Unknown&route=ToHeadset";
const std::string kAnswer = "CallServices/AnswerCall" + kPieces;
const std::string kHold = "CallServices/HoldCall" + kPieces;
const std::string kMuteOn = "CallServices/MuteCall?name=VorlanPlugin&muted=true";
const std::string kMuteOff = "CallServices/MuteCall?name=VorlanPlugin&muted=false";
// Writable arrays, because OpenDevice takes the context as a plain void*. The recorder reads it
// back as a C string, which gives the "A:" or "B:" prefix of each recorded event.
char kContextA[] = "A";
char kContextB[] = "B";

TEST(HeadlinkRestExports, ExactlyTheInterfacesNamesAndTheirResultsWithoutDevice) { ExpectTheInterfaceAlone(kLibrary); }

class HeadlinkRest : public PluginCase {
 protected:
  HeadlinkRest() : PluginCase(kLibrary) {}
  // A device without callback (no polling), its start-up requests taken.
  void OpenQuiet() {
    ASSERT_TRUE(hub_->Listening());
    ASSERT_EQ(library_.Open(nullptr, nullptr), 0);
    // Checking with TakeCommands also empties the record, so a test that starts here compares only
    // the requests of its own steps.
    ASSERT_EQ(hub_->TakeCommands(), (Lines{"DeviceServices/Attach?uid=1", "SessionManager/UnRegister?name=VorlanPlugin",
                                           "SessionManager/Register?name=VorlanPlugin", kTerminate}));
  }

  // Built with the fixture, so the hub is up before a test body opens the device. TearDown closes
  // the device while this member still exists, so the closing requests find a listener unless the
  // test stopped it.
  std::unique_ptr<HubStandIn> hub_ = std::make_unique<HubStandIn>();
};

TEST_F(HeadlinkRest, MirrorsTheCallStateAsOneCall) {
  using Step = std::pair<std::string, int>;  // export, argument
  struct Row {
    std::vector<Step> steps;
    Lines requests;
  };
  // A fresh device counts as on hook, so SetOnHook 1 sends nothing, yet SetRing 0 sends a
  // terminate though nothing rang. A repeated value sends nothing. Each change of call state first
  // ends the mirror call and then rebuilds it: releasing hold sends terminate, incoming and answer
  // again. Mute is kept apart from the call, so the second SetMute 1 stays silent after the
  // terminate in between.
  const Row rows[] = {
      {{{"SetOnHook", 1}, {"SetOnHook", 1}}, {}},
      {{{"SetRing", 1}, {"SetRing", 1}}, {kTerminate, kIncoming}},
      {{{"SetRing", 1}, {"SetOnHook", 0}}, {kTerminate, kIncoming, kTerminate, kIncoming, kAnswer}},
      {{{"SetRing", 1}, {"SetRing", 0}}, {kTerminate, kIncoming, kTerminate}},
      {{{"CallPickup", 0}, {"Hangup", 0}}, {kTerminate, kIncoming, kAnswer, kTerminate}},
      {{{"SetHold", 1}, {"SetHold", 0}}, {kTerminate, kIncoming, kAnswer, kHold, kTerminate, kIncoming, kAnswer}},
      {{{"SetMute", 1}, {"SetRing", 0}, {"SetMute", 1}}, {kMuteOn, kTerminate}},
      {{{"SetMute", 1}, {"SetMute", 0}, {"SetMute", 0}}, {kMuteOn, kMuteOff}},
  };
  for (const Row& row : rows) {
    // Every row opens and closes its own device, so hook, ring, hold and mute states do not carry
    // over from the row before.
    OpenQuiet();
    for (const auto& [name, argument] : row.steps) {
      // No export returns -1 here, so a step whose name matches none of the comparisons below
      // fails instead of passing unnoticed.
      int result = -1;
      if (name == "SetOnHook") result = library_.SetOnHook(argument);
      if (name == "SetRing") result = library_.SetRing(argument);
      if (name == "SetHold") result = library_.SetHold(argument);
      if (name == "SetMute") result = library_.SetMute(argument);
      if (name == "Hangup") result = library_.Hangup();
      if (name == "CallPickup") result = library_.CallPickup();
      EXPECT_EQ(result, 0) << name << " " << argument;
    }
    EXPECT_EQ(hub_->TakeCommands(), row.requests) << ::testing::PrintToString(row.steps);
    EXPECT_EQ(library_.CloseDevice(), 0);
    // Closing unregisters and releases; it ends no mirror call.
    EXPECT_EQ(hub_->TakeCommands(), (Lines{"SessionManager/UnRegister?name=VorlanPlugin",
                                           "DeviceServices/Release?sess=" + std::string(kSessionA)}));
  }
}

TEST_F(HeadlinkRest, RefusedRequestsAnswerOneAndAreNotRepeated) {
  OpenQuiet();
  const std::string refused = ErrorReply("{\"Error_Code\":2}");
  // A scripted reply answers one request and is then used up; the terminate sent before the
  // incoming call still gets the default success.
  hub_->Script("CallServices/IncomingCall", refused);
  EXPECT_EQ(library_.SetRing(1), 1);
  EXPECT_EQ(library_.SetRing(1), 0);  // the state is stored before sending
  // The first refusal was consumed by the first SetRing, so another is queued for the incoming
  // call that going off hook sends.
  hub_->Script("CallServices/IncomingCall", refused);
  EXPECT_EQ(library_.SetOnHook(0), 1);  // no answer without the incoming call
  hub_->Script("CallServices/MuteCall", refused);
  EXPECT_EQ(library_.SetMute(1), 1);
  // The first pair comes from the first SetRing, nothing from its repeat, the second pair from
  // SetOnHook, and the last from SetMute.
  EXPECT_EQ(hub_->TakeCommands(), (Lines{kTerminate, kIncoming, kTerminate, kIncoming, kMuteOn}));
}

TEST_F(HeadlinkRest, DeliversTheHubsCallEventsInOrder) {
  struct Row {
    std::string result;
    Lines events;
  };
  // Action 1 gives event 2, 2 gives 3, 3 and 4 give 10 with 1 and 0, 11 and 12 give 8 with 1 and
  // 0, and 7 is passed over. The number 5, an Action that is a string, or an object without Action
  // ends the walk, so later entries are lost. An object as Result is walked by its members, which
  // is why a bare {"Action":1} yields nothing: its one member is a number.
  const Row rows[] = {
      {"[{\"Action\":1},5,{\"Action\":2}]", {"A:2:0:0"}},
      {"[{\"Action\":7},{\"Action\":3},{\"Action\":4},\"\",{\"Action\":11},{\"Action\":12},{\"Action\":2}]",
       {"A:10:1:0", "A:10:0:0", "A:8:1:0", "A:8:0:0", "A:3:0:0"}},
      {"[{\"Action\":2},{\"Action\":\"1\"},{\"Action\":1}]", {"A:3:0:0"}},
      {"[{\"Action\":2},{\"Other\":1},{\"Action\":1}]", {"A:3:0:0"}},
      {"{\"first\":{\"Action\":1}}", {"A:2:0:0"}},
      {"{\"Action\":1}", {}},
  };
  ASSERT_TRUE(hub_->Listening());
  ASSERT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 0);
  for (const Row& row : rows) {
    EventRecorder::Instance().Clear();
    ASSERT_TRUE(hub_->WaitFor("CallServices/CallEvents", 1));
    // WaitFor counts what is in the record, so old polls must go before the count of three below
    // means anything.
    hub_->TakeCommands();
    hub_->Script("CallServices/CallEvents", EventsReply(row.result));
    // Two polls after the scripted one: its walk, callbacks included, has ended.
    ASSERT_TRUE(hub_->WaitFor("CallServices/CallEvents", 3)) << row.result;
    EXPECT_EQ(EventRecorder::Instance().Events(), row.events) << row.result;
  }
  // The events change no state: going off hook still sends the whole sequence.
  EXPECT_EQ(library_.SetOnHook(0), 0);
  EXPECT_EQ(hub_->Commands(), (Lines{kTerminate, kIncoming, kAnswer}));
}

TEST_F(HeadlinkRest, ASecondOpenSendsEventsOnlyToTheNewCallback) {
  ASSERT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 0);
  ASSERT_EQ(library_.Open(&EventRecorder::Callback, kContextB), 0);
  // There is one such reply for whichever poll comes next. If the first opening's poller were
  // still asking, it could take the reply and record an "A:" event.
  hub_->Script("CallServices/CallEvents", EventsReply("[{\"Action\":1}]"));
  EXPECT_EQ(EventRecorder::Instance().WaitFor(1), Lines{"B:2:0:0"});
  ASSERT_TRUE(hub_->WaitFor("CallServices/CallEvents", 3));
  EXPECT_EQ(EventRecorder::Instance().Events(), Lines{"B:2:0:0"});
}

TEST_F(HeadlinkRest, WithoutCallbackNothingPolls) {
  OpenQuiet();
  EXPECT_EQ(library_.SetRing(1), 0);
  // Longer than two poll periods: a poller would have asked for events by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // Requests and not Commands, which would filter out the very polls this test must not find.
  EXPECT_EQ(hub_->Requests(), (Lines{kTerminate, kIncoming}));
}

TEST_F(HeadlinkRest, AnAbsentHubFailsTheOpenAndPollingGoesOn) {
  hub_.reset();
  EXPECT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 1);
  EXPECT_EQ(library_.SetRing(1), 1);
  hub_ = std::make_unique<HubStandIn>();
  ASSERT_TRUE(hub_->Listening());
  hub_->Script("CallServices/CallEvents", EventsReply("[{\"Action\":3}]"));
  EXPECT_EQ(EventRecorder::Instance().WaitFor(1), Lines{"A:10:1:0"});
  // The device is in place: a later request reaches the hub.
  EXPECT_EQ(library_.SetRing(0), 0);
  // The device does not attach or register again when the hub comes back; the terminate is the
  // only command beside the polls.
  EXPECT_EQ(hub_->Commands(), Lines{kTerminate});
}

TEST_F(HeadlinkRest, AHubThatNeverAnswersHoldsNeitherOpenNorClose) {
  hub_->Silent();
  // The extra 5000 ms is slack for each request, so a slow machine does not fail the bounds below.
  const auto limit = std::chrono::milliseconds(CCurlHelper::kRequestLimitMs + 5000);
  auto start = std::chrono::steady_clock::now();
  // Attach, unregister, register, terminate: each ends at its limit.
  EXPECT_EQ(library_.Open(&EventRecorder::Callback, kContextA), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4 * limit);
  EXPECT_EQ(hub_->Requests().size(), 4u);
  // Polling starts although the open failed. Waiting for a poll makes sure one is hanging when the
  // device is closed, the slowest case for closing.
  ASSERT_TRUE(hub_->WaitFor("CallServices/CallEvents", 1));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(library_.CloseDevice(), 0);  // the poll under way, then the unregistration
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * limit);
  // Stopped only after the timing is taken, since stopping wakes the unanswered requests and would
  // cut the waits short.
  hub_->Stop();
  EXPECT_TRUE(EventRecorder::Instance().Events().empty());
}

}  // namespace
