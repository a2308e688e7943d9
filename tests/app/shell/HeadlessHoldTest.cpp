// A call's hold and resume through the real headless program, against a kamailio that stands
// in for a peer whose own re-INVITE never ends (reinvite_pending.cfg.in: it answers alice's
// re-INVITEs 491 Request Pending) and baresip as bob behind it; alice added and registered
// through JSON-RPC, over UDP, TCP and TLS. What the client reads: the call's "isHold", its
// "call" events with their errors, and the audio it sends ("totalOutputPackets").
#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"

namespace {

using namespace headless;

constexpr char kConfig[] = "tests/app/shell/kamailio/reinvite_pending.cfg.in";

// alice's re-INVITEs as kamailio logged them: "inactive" (a hold) or "active", in order.
std::vector<std::string> Reinvites(const std::string& log) {
  static const std::regex line(R"(dialog: re-INVITE cseq [0-9]+ (\S+))");
  std::vector<std::string> found;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) found.push_back((*it)[1].str());
  return found;
}

// The call's events that tell its hold or make it active, in order.
std::vector<std::string> HoldEvents(const std::vector<std::string>& callbacks, const std::string& call) {
  std::vector<std::string> kept;
  for (const std::string& name : CallEvents(callbacks, call))
    if (name == "hold" || name == "unhold" || name == "active_call") kept.push_back(name);
  return kept;
}

int Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Whether the call's audio goes out: its output packets (counted once a second) rise within 5 s.
bool Sending(AccountClient& client, const std::string& call) {
  long before = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  client.AnswerUntil([&] {
    const long now = AudioCounter(client, call, "totalOutputPackets");
    if (before < 0) before = now;
    return (before >= 0 && now > before) || std::chrono::steady_clock::now() > end;
  });
  return before >= 0 && AudioCounter(client, call, "totalOutputPackets") > before;
}

// Whether it sends nothing: no packet over 3 s (three counts), once the count of the packets
// sent before has come in.
bool Silent(AccountClient& client, const std::string& call) {
  Settle(client, std::chrono::milliseconds(1500));
  const long before = AudioCounter(client, call, "totalOutputPackets");
  Settle(client, std::chrono::seconds(3));
  return before >= 0 && AudioCounter(client, call, "totalOutputPackets") == before;
}

bool Missing(std::string& why) {
  why = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  return !why.empty();
}

// A hold whose re-INVITE meets 491 for ever: "hold" answers 0, the call reads not held and
// sends its audio while the re-INVITE goes again after each wait, and after the fourth 491 it
// is told as "unhold" with why, never as "hold", the call still sending; nothing goes out
// after. A resume met so, once the hold was taken: told "unhold" at once, its audio flowing,
// then "hold" with why, the call held and silent again.
TEST(HeadlessHold, AHoldOrResumeMetBy491ForEverFailsWithWhyTheCallAsItWas) {
  std::string missing;
  if (Missing(missing)) GTEST_SKIP() << "not installed: " << missing;
  for (int transport : {0, 1, 2}) {
    SCOPED_TRACE(transport);
    ExpectPassed(peertest::InLoopbackNamespace([transport] {
      CallSetUp setUp("", "", false, transport, kConfig);
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;

      const std::string call = AcceptedCallTo(client, "pending");
      CHILD_CHECK(!call.empty(), 20);
      CHILD_CHECK(Sending(client, call), 21);
      const size_t held = client.callbacks.size();
      CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 22);
      // Asked, not taken: the call reads as it was and its audio goes on.
      CHILD_CHECK(client.Get(call, "isHold") == "false", 23);
      CHILD_CHECK(Sending(client, call), 24);
      CHILD_CHECK(client.Get(call, "isHold") == "false" && HoldEvents(CallbacksSince(client, held), call).empty(), 25);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, held), call), "unhold"); }),
                  26);
      const std::string why = ErrorOfEvent(CallbacksSince(client, held), call, "unhold");
      CHILD_CHECK(!why.empty() && client.Get(why, "text") == R"("The other party refused the hold")", 27);
      CHILD_CHECK(!Has(CallEvents(CallbacksSince(client, held), call), "hold"), 28);
      CHILD_CHECK(client.Get(call, "isHold") == "false" && client.Get(call, "state") == "4", 29);
      CHILD_CHECK(Count(Reinvites(setUp.kamailio.log()), "inactive") == 4, 30);
      CHILD_CHECK(Sending(client, call), 31);
      Settle(client, std::chrono::seconds(4));
      CHILD_CHECK(Reinvites(setUp.kamailio.log()).size() == 4, 32);
      CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 33);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 34);

      // The resume refused for ever.
      const std::string resumed = AcceptedCallTo(client, "resumepending");
      CHILD_CHECK(!resumed.empty(), 40);
      const size_t asked = client.callbacks.size();
      CHILD_CHECK(setUp.Execute(resumed, "hold").find(R"("result":0)") != std::string::npos, 41);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, asked), resumed), "hold"); }),
                  42);
      CHILD_CHECK(client.Get(resumed, "isHold") == "true" && Silent(client, resumed), 43);
      const size_t resuming = client.callbacks.size();
      CHILD_CHECK(setUp.Execute(resumed, "unhold").find(R"("result":0)") != std::string::npos, 44);
      CHILD_CHECK(client.Get(resumed, "isHold") == "false", 45);
      const std::vector<std::string> told = HoldEvents(CallbacksSince(client, resuming), resumed);
      CHILD_CHECK(!told.empty() && told.front() == "unhold" && !Has(told, "hold"), 46);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, resuming), resumed), "hold"); }),
                  47);
      const std::string refused = ErrorOfEvent(CallbacksSince(client, resuming), resumed, "hold");
      CHILD_CHECK(!refused.empty() && client.Get(refused, "text") == R"("The other party refused the resume")", 48);
      CHILD_CHECK(client.Get(resumed, "isHold") == "true" && Silent(client, resumed), 49);
      const std::vector<std::string> sent = Reinvites(setUp.kamailio.log());
      CHILD_CHECK(sent.size() == 4 + 1 + 4 && Count(sent, "active") == 4, 50);
      CHILD_CHECK(setUp.Execute(resumed, "hangup").find(R"("result":0)") != std::string::npos, 51);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, resumed), "removed"); }), 52);
      CHILD_CHECK(setUp.Stop(), 53);
      return 0;
    }));
  }
}

// A hold met by 491 once goes again after its wait (2.1 to 4 s: alice owns the Call-ID) and is
// taken: told as "hold" then, once, the call reading held and its audio stopping only then.
TEST(HeadlessHold, AHoldMetBy491OnceIsToldOnceTaken) {
  std::string missing;
  if (Missing(missing)) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("", "", false, 0, kConfig);
    int step = 0;
    CHILD_CHECK(setUp.Up("auto", step), step);
    AccountClient& client = setUp.client;
    const std::string call = AcceptedCallTo(client, "pendingonce");
    CHILD_CHECK(!call.empty(), 20);
    const size_t held = client.callbacks.size();
    const auto asked = std::chrono::steady_clock::now();
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 21);
    CHILD_CHECK(client.Get(call, "isHold") == "false", 22);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, held), call), "hold"); }), 23);
    CHILD_CHECK(std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(2100), 24);
    CHILD_CHECK(client.Get(call, "isHold") == "true", 25);
    CHILD_CHECK(Reinvites(setUp.kamailio.log()) == (std::vector<std::string>{"inactive", "inactive"}), 26);
    CHILD_CHECK(Silent(client, call), 27);
    const std::vector<std::string> told = HoldEvents(CallbacksSince(client, held), call);
    CHILD_CHECK(Count(told, "hold") == 1 && Count(told, "unhold") == 0, 28);
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 29);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 30);
    CHILD_CHECK(setUp.Stop(), 31);
    return 0;
  }));
}

// A hold asked while the call still rings out sends nothing and tells nothing: "unhold" then
// takes it back, again with nothing told or sent. Asked again, it goes out once bob answers,
// and is told as "hold" once he took it.
TEST(HeadlessHold, AHoldAskedWhileTheCallRingsOutWaitsForTheAnswer) {
  std::string missing;
  if (Missing(missing)) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp("", "", false, 0, kConfig);
    int step = 0;
    CHILD_CHECK(setUp.Up("manual", step), step);
    AccountClient& client = setUp.client;
    const size_t before = client.callbacks.size();
    const std::string call = CreateCallTo(client, "bob", before);
    CHILD_CHECK(!call.empty(), 20);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "ringing"); }),
                21);
    const size_t ringing = client.callbacks.size();
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 22);
    CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 23);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(HoldEvents(CallbacksSince(client, ringing), call).empty(), 24);
    CHILD_CHECK(client.Get(call, "isHold") == "false", 25);
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 26);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(HoldEvents(CallbacksSince(client, ringing), call).empty() && client.Get(call, "isHold") == "false", 27);
    CHILD_CHECK(Reinvites(setUp.kamailio.log()).empty(), 28);
    CHILD_CHECK(setUp.bob.Command("/accept"), 29);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, ringing), call), "hold"); }), 30);
    const std::vector<std::string> events = CallEvents(CallbacksSince(client, ringing), call);
    const auto accepted = std::find(events.begin(), events.end(), "accepted");
    CHILD_CHECK(accepted != events.end() && std::find(accepted, events.end(), "hold") != events.end(), 31);
    CHILD_CHECK(Count(events, "unhold") == 0 && Count(events, "hold") == 1, 32);
    CHILD_CHECK(client.Get(call, "isHold") == "true", 33);
    CHILD_CHECK(Reinvites(setUp.kamailio.log()) == std::vector<std::string>{"inactive"}, 34);
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 35);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 36);
    CHILD_CHECK(setUp.Stop(), 37);
    return 0;
  }));
}

}  // namespace
