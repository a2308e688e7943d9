// The hub client classes against the hub stand-in: the requests each command sends, the reply
// members it reads, its recoveries and its time limits.
#include <gtest/gtest.h>

#include <chrono>

#include "plugins/OwnNetwork.h"
#include "plugins/headlink-rest/HubCall.h"
#include "plugins/headlink-rest/HubDevice.h"
#include "plugins/headlink-rest/HubStandIn.h"

using namespace hubtest;
using Lines = std::vector<std::string>;

namespace {

// Both halves of the client, as the device object holds them.
class Client : public CHubDevice, public CHubCall {};

// Decodes to {"Id":"1"}, the call id that the tests pass as "1".
const std::string kCall1 = "&callID=%7B%22Id%22%3A%221%22%7D";

class HubClient : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OWN_NETWORK();
    ASSERT_TRUE(hub_.Listening());
  }
  // Clients are locals of the test bodies and so are destroyed before this member; the release a
  // device sends from its destructor still reaches a listening hub.
  HubStandIn hub_;
};

TEST_F(HubClient, SendsToTheHubsBaseUrlOnLocalhost) {
  CCurlHelper transfer(nullptr);
  EXPECT_EQ(transfer.GetBaseUrl(), "http://localhost:32017/Spokes/");
  transfer.SetBaseUrl("https", "hub.example", 1);
  EXPECT_EQ(transfer.GetBaseUrl(), "https://hub.example:1/Spokes/");
  transfer.SetPortNumber(2);
  transfer.SetAddress("a");
  transfer.SetProtocol("p");
  EXPECT_EQ(transfer.GetBaseUrl(), "p://a:2/Spokes/");

  // The address changes above belong to that transfer alone: this client still sends to
  // localhost:32017. Constructing it sends nothing, so exactly three requests are recorded.
  CHubBasic basic;
  ASSERT_TRUE(basic.Info());
  ASSERT_TRUE(basic.DeviceRing(true));
  ASSERT_TRUE(basic.AudioState(3));
  const auto raw = hub_.Raw();
  ASSERT_EQ(raw.size(), 3u);
  for (const auto& request : raw) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.Header("Host"), "localhost:32017");
    EXPECT_EQ(request.body, "");
  }
  EXPECT_EQ(hub_.Requests(),
            (Lines{"DeviceServices/Info", "DeviceServices/Ring?enabled=true", "DeviceServices/AudioState?state=3"}));
}

TEST_F(HubClient, RepliesCountByTheirIsErrorMemberNotTheirStatus) {
  struct Row {
    int status;
    std::string body;
    bool ok;
  };
  // A missing isError counts as success, whatever the HTTP status, so 404 with {} passes. When
  // present it must be the boolean false: the number 0 fails, and so does a body that is not JSON
  // or is empty.
  const Row rows[] = {
      {500, "{\"isError\":false}", true},
      {200, "{\"Result\":true}", true},
      {404, "{}", true},
      {200, "{\"isError\":true}", false},
      {200, "{\"isError\":0}", false},
      {200, "not json", false},
      {200, "", false},
  };
  CHubBasic basic;
  for (const Row& row : rows) {
    hub_.Script("DeviceServices/Info", {{row.status, row.body}});
    EXPECT_EQ(basic.Info(), row.ok) << row.status << " " << row.body;
    EXPECT_EQ(basic.Failed(), !row.ok) << row.body;
  }
}

TEST_F(HubClient, AttachKeepsOnlyA32CharacterSession) {
  struct Row {
    std::string reply;
    std::string session;
  };
  // The cases are 32 characters, then 30, then 33, then the right length under another Type_Name,
  // then a number in place of the string. Only the first leaves a session.
  const Row rows[] = {
      {SessionReply(kSessionA), kSessionA},
      {SessionReply(std::string(kSessionA).substr(0, 30)), ""},
      {SessionReply(std::string(kSessionA) + "0"), ""},
      {"{\"isError\":false,\"Type_Name\":\"Other\",\"Result\":\"" + std::string(kSessionA) + "\"}", ""},
      {"{\"isError\":false,\"Type_Name\":\"SessionHash\",\"Result\":12}", ""},
  };
  for (const Row& row : rows) {
    // Scripted before the device exists, because the constructor sends the attach.
    hub_.Script("DeviceServices/Attach", row.reply);
    {
      CHubDevice device;
      EXPECT_EQ(device.Session(), row.session) << row.reply;
      hub_.TakeCommands();
      // Session commands need the session; without one nothing is sent.
      EXPECT_EQ(device.HeadsetEvents(), !row.session.empty());
      // A value of -1 is refused before anything is sent, even when there is a session: the list
      // below holds HeadsetEvents at most.
      EXPECT_EQ(device.GlobalTTL(-1), false);
      EXPECT_EQ(hub_.TakeCommands(),
                row.session.empty() ? Lines{} : Lines{"DeviceServices/HeadsetEvents?sess=" + row.session});
    }
    // Destruction releases a session it has.
    EXPECT_EQ(hub_.TakeCommands(), row.session.empty() ? Lines{} : Lines{"DeviceServices/Release?sess=" + row.session});
  }
}

TEST_F(HubClient, AnUnknownSessionIsReplacedOnceAndTheCommandRepeated) {
  const std::string invalid = ErrorReply("{\"Description\":\"Invalid session id\",\"Error_Code\":1}");
  // The first reply serves the constructor, the second the attach made during recovery, so the two
  // session ids show which one each request carried.
  hub_.Script("DeviceServices/Attach", {{200, SessionReply(kSessionA)}, {200, SessionReply(kSessionB)}});
  CHubDevice device;
  hub_.TakeCommands();
  // Only one refusal is queued. The repeated TTL gets the default success, which is what makes the
  // call return true.
  hub_.Script("EventManager/TTL", invalid);
  EXPECT_TRUE(device.TTL(7, 30));
  EXPECT_EQ(hub_.TakeCommands(),
            (Lines{"EventManager/TTL?sess=" + std::string(kSessionA) + "&queue=7&ttl=30",
                   "DeviceServices/Release?sess=" + std::string(kSessionA), "DeviceServices/Attach?uid=1",
                   "EventManager/TTL?sess=" + std::string(kSessionB) + "&queue=7&ttl=30"}));
  // Another description, or a second refusal after the new session: no further recovery.
  hub_.Script("DeviceServices/BaseEvents", ErrorReply("{\"Description\":\"Busy\"}"));
  EXPECT_FALSE(device.BaseEvents());
  EXPECT_EQ(hub_.TakeCommands().size(), 1u);
  hub_.Script("DeviceServices/BaseEvents", {{200, invalid}, {200, invalid}});
  EXPECT_FALSE(device.BaseEvents());
  // The four are the refused command, the release, the attach and the repeated command. The second
  // refusal is final, so a hub that keeps refusing cannot cause an endless loop.
  EXPECT_EQ(hub_.TakeCommands().size(), 4u);
}

TEST_F(HubClient, ARefusedPluginCommandRegistersOnlyForAnUnknownName) {
  // Base classes are constructed in the order they are declared, so the device half attaches
  // before the call half renews the plug-in's registration.
  Client client;
  EXPECT_EQ(hub_.TakeCommands(), (Lines{"DeviceServices/Attach?uid=1", "SessionManager/UnRegister?name=VorlanPlugin",
                                        "SessionManager/Register?name=VorlanPlugin"}));
  struct Row {
    std::string err;
    bool ok;
    Lines requests;
  };
  const std::string terminate = "CallServices/TerminateCall?name=VorlanPlugin" + kCall1;
  const std::string registering = "SessionManager/Register?name=VorlanPlugin";
  // Registration follows only when Error_Code is the number 0 and Type is not 4; a missing Type or
  // a 5 qualifies. The string "0" does not count as the number. In the other rows the refusal is
  // returned after a single request.
  const Row rows[] = {
      {"{\"Error_Code\":0}", true, {terminate, registering, terminate}},
      {"{\"Error_Code\":0,\"Type\":5}", true, {terminate, registering, terminate}},
      {"{\"Error_Code\":0,\"Type\":4}", false, {terminate}},
      {"{\"Error_Code\":1}", false, {terminate}},
      {"{\"Error_Code\":\"0\"}", false, {terminate}},
  };
  for (const Row& row : rows) {
    // One refusal per row: where the command is repeated after registering, the default reply lets
    // it succeed.
    hub_.Script("CallServices/TerminateCall", ErrorReply(row.err));
    EXPECT_EQ(client.TerminateCall("1"), row.ok) << row.err;
    EXPECT_EQ(hub_.TakeCommands(), row.requests) << row.err;
  }
}

TEST_F(HubClient, RegistrationAlreadyAsWantedIsSuccess) {
  struct Row {
    std::string command;
    std::string reply;
    bool ok;
  };
  // Each description excuses only its own command: "Plugin exists" is success for registering but
  // a failure for unregistering, and "Invalid plugin name" the reverse.
  const Row rows[] = {
      {"SessionManager/Register", ErrorReply("{\"Description\":\"Plugin exists\"}"), true},
      {"SessionManager/Register", ErrorReply("{\"Description\":\"Invalid plugin name\"}"), false},
      {"SessionManager/Register", "{\"isError\":false,\"Result\":false}", false},
      {"SessionManager/UnRegister", ErrorReply("{\"Description\":\"Invalid plugin name\"}"), true},
      {"SessionManager/UnRegister", ErrorReply("{\"Description\":\"Plugin exists\"}"), false},
  };
  CHubCall call;
  for (const Row& row : rows) {
    hub_.Script(row.command, row.reply);
    const bool ok = row.command == "SessionManager/Register" ? call.Register() : call.Unregister();
    EXPECT_EQ(ok, row.ok) << row.command << " " << row.reply;
    // Only an error that says the registration is as wanted leaves the failed flag clear.
    EXPECT_EQ(call.Failed(), row.reply.find("isError\":true") != std::string::npos && !row.ok) << row.reply;
  }
}

TEST_F(HubClient, CallPiecesArePercentEncodedNotJsonEscaped) {
  CHubCall call;
  // Drops the requests the constructor sent, so the list below starts with the incoming call.
  hub_.TakeCommands();
  // The quote inside the id becomes a bare %22 with no encoded backslash before it. A space
  // becomes %20 and not a plus sign, the accented letter its two UTF-8 bytes %C3%A9, and the tilde
  // stays as it is.
  EXPECT_TRUE(call.IncomingCall("a\"b c", "D\u00e9 ~x", HubEnum::ToSpeaker));
  // The route value 3 has no text, so the parameter is still sent but ends at "route=".
  EXPECT_TRUE(call.OutgoingCall("1", "Dummy", static_cast<HubEnum::eAudioRoute_t>(3)));
  EXPECT_TRUE(call.MuteCall(false));
  EXPECT_TRUE(call.MakeCall("Dummy"));
  EXPECT_EQ(
      hub_.TakeCommands(),
      (Lines{"CallServices/IncomingCall?name=VorlanPlugin&callID=%7B%22Id%22%3A%22a%22b%20c%22%7D"
             "&contact=%7B%22Name%22%3A%22D%C3%A9%20~x%22%7D&tones=Unknown&route=ToSpeaker",
             "CallServices/OutgoingCall?name=VorlanPlugin" + kCall1 + "&contact=%7B%22Name%22%3A%22Dummy%22%7D&route=",
             "CallServices/MuteCall?name=VorlanPlugin&muted=false",
             "CallServices/InsertCall?name=VorlanPlugin&contact=%7B%22Name%22%3A%22Dummy%22%7D"}));
}

TEST_F(HubClient, EventCommandsNeedIsErrorFalse) {
  CHubCall call;
  // The first reply has no isError. DeviceServices/Info accepts such a reply, but CallEvents does
  // not. The second shows that an empty event list is still a success.
  hub_.Script("CallServices/CallEvents", {{200, "{\"Result\":[]}"}, {200, EventsReply("[]")}});
  EXPECT_FALSE(call.CallEvents());
  EXPECT_TRUE(call.CallEvents());
}

TEST_F(HubClient, AHubThatNeverAnswersEndsEachRequestWithinItsLimit) {
  hub_.Silent();
  // The basic client sends nothing when constructed, so the measured time covers the one request
  // alone.
  CHubBasic basic;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(basic.Info());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(basic.Failed());
  EXPECT_LT(took, std::chrono::milliseconds(CCurlHelper::kRequestLimitMs + 3000));
  // A request that ran into its limit is not sent again.
  EXPECT_EQ(hub_.Requests(), Lines{"DeviceServices/Info"});
}

}  // namespace
