// A hold the other party refuses for a call put on hold to answer another, through the real
// headless program and a JSON-RPC client, kamailio (whose dialogs to "stubborn" answer alice's
// re-INVITEs 488) and baresip as bob and carol, on 127.0.0.1 in a namespace of the test's own.
#include <chrono>
#include <string>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/loopback_capture.h"

namespace {

using namespace headless;

// The re-INVITEs that reached port holding the call there ("sendonly" or "inactive").
size_t Holds(peertest::LoopbackCapture& toPeer, size_t& counted) {
  for (const std::string& d : toPeer.Drain())
    if (d.rfind("INVITE ", 0) == 0 && (d.find("a=sendonly") != std::string::npos || d.find("a=inactive") != std::string::npos))
      ++counted;
  return counted;
}

// alice's call to "stubborn" (bob) in talk when carol calls, or when the client calls carol:
// the client holds it and accepts carol's call, as a client that answers beside a call does, or
// holds it while carol's rings out, as the window's "Call" does. The hold is refused ("unhold"
// with "The other party refused the hold", the call not held), and carol's call stays or becomes
// the active one once it connects, never held, at carol or in the API, whether the refusal comes
// before her call connects or after (the call placed rings on until the refusal is in). Made
// active again, or left active as its hold was only asked, the refused call held carol's with a
// re-INVITE of its own.
TEST(HeadlessRefusedHold, AHoldRefusedWhileAnsweringOrPlacingACallLeavesTheNewCallActive) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "carol's call placed" : "carol's call answered");
    ExpectPassed(peertest::InLoopbackNamespace([placed] {
      CallSetUp setUp("", "", false, 0, "tests/app/shell/kamailio/refusing_dialogs.cfg.in");
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;
      baresiptest::Process carol;
      CHILD_CHECK(StartBaresip(carol, "carol", setUp.kamailio.port(), "manual", 700.0), 10);
      CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("200 OK") != std::string::npos; }), 11);
      peertest::LoopbackCapture toCarol(carol.Port());
      size_t carolHolds = 0;

      const std::string stubborn = AcceptedCallTo(client, "stubborn");
      CHILD_CHECK(!stubborn.empty(), 20);
      const size_t before = client.callbacks.size();
      std::string toCarolCall;
      if (placed) {
        toCarolCall = CreateCallTo(client, "carol", before);
        CHILD_CHECK(!toCarolCall.empty(), 21);
        CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("Incoming call") != std::string::npos; }), 22);
        CHILD_CHECK(setUp.Execute(stubborn, "hold").find(R"("result":0)") != std::string::npos, 23);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), stubborn), "unhold"); }),
                    24);
        CHILD_CHECK(carol.Command("/accept"), 25);
      } else {
        CHILD_CHECK(carol.Command("/dial alice"), 21);
        CHILD_CHECK(
            client.AnswerUntil([&] { return !CallOfEvent(CallbacksSince(client, before), "incoming").empty(); }), 22);
        toCarolCall = CallOfEvent(CallbacksSince(client, before), "incoming");
        CHILD_CHECK(setUp.Execute(stubborn, "hold").find(R"("result":0)") != std::string::npos, 23);
        CHILD_CHECK(setUp.Execute(toCarolCall, "accept", "false").find(R"("result":0)") != std::string::npos, 24);
      }
      CHILD_CHECK(client.AnswerUntil([&] {
        return Has(CallEvents(CallbacksSince(client, before), stubborn), "unhold") &&
               Has(CallEvents(CallbacksSince(client, before), toCarolCall), "accepted");
      }),
                  26);
      const std::string why = ErrorOfEvent(CallbacksSince(client, before), stubborn, "unhold");
      CHILD_CHECK(!why.empty() && client.Get(why, "text") == R"("The other party refused the hold")", 27);
      // Long enough for a hold of carol's call to have reached her.
      Settle(client, std::chrono::seconds(2));
      CHILD_CHECK(client.Get(stubborn, "isHold") == "false" && client.Get(toCarolCall, "isHold") == "false", 28);
      CHILD_CHECK(client.Get(toCarolCall, "state") == "4", 29);
      CHILD_CHECK(client.Get(client.root, "activeCall") == toCarolCall, 30);
      CHILD_CHECK(Holds(toCarol, carolHolds) == 0, 31);
      CHILD_CHECK(setUp.Stop(), 40);
      return 0;
    }));
  }
}

}  // namespace
