// What an outgoing call's answer tells the client, through the real headless program and
// sipp as the callee on 127.0.0.1 in a namespace of the test's own: a 200 that answers the
// offer without SDP is a failed call, with its reason in the events and the log, and a hold
// answered so is a failed hold; a callee that needs session timers is called with its minimum,
// and a session refresh refused for good ends the call before it lapses.
#include <poll.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessTwoPhones.h"
#include "sip/dum/SippUas.h"

namespace {

using namespace headless;

// The error object the call's latest event of name carried, or "".
std::string EventError(const std::vector<std::string>& callbacks, const std::string& call, const std::string& name) {
  const std::regex event(std::string(R"re(\{"type":"scriptObject","scriptObject":23\},)re") +
                         std::regex_replace(call, std::regex(R"([{}])"), R"(\$&)") +
                         ",\"" + name + R"re(",(\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::string found;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) found = match[1].str();
  return found;
}

// alice's call to user at sipp's port: the call object, "" when it was not placed.
std::string CallSipp(Phone& alice, const std::string& user, int port) {
  const std::string target = "\"sip:" + user + "@127.0.0.1:" + std::to_string(port) + "\"";
  if (alice.Execute(alice.client.root, "createCall", target + R"(,false,"",)" + kCreateCallback)
          .find(R"("result":0)") == std::string::npos)
    return "";
  return ObjectOfCallback(alice.client.callbacks, 24);
}

// True once sipp's scenario has ended as it expected, within 30 s.
bool ScenarioPassed(sip::test::SippUas& callee) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (callee.poll() < 0 && std::chrono::steady_clock::now() < end) ::poll(nullptr, 0, 50);
  return callee.poll() == 0;
}

// sipp answers the call's offer with a 200 without SDP: no media can be agreed, so the call
// is never "accepted" and its "hangup" is an error that says why ("Unparsable SDP"), as the
// debug log does; sipp still gets its ACK and the BYE that ends the dialog.
TEST(HeadlessCallAnswer, AnAnswerWithoutSdpIsAFailedCall) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    sip::test::SippUas callee("../../../app/shell/sipp/uas_answer_without_sdp.xml");
    CHILD_CHECK(callee.started(), 1);
    Phone alice;
    int step = 0;
    CHILD_CHECK(alice.Up("alice", 0, [](Phone&) { return true; }, step), 10 + step);
    const std::string call = CallSipp(alice, "nosdp", callee.port());
    CHILD_CHECK(!call.empty(), 21);
    CHILD_CHECK(alice.client.AnswerUntil([&] { return HasEvent(alice.client.callbacks, call, "removed"); }), 22);
    const std::vector<std::string> events = EventNames(alice.client.callbacks, kCallCallback, call);
    for (const std::string& e : events) std::fprintf(stderr, "event %s\n", e.c_str());
    CHILD_CHECK(HasEvent(alice.client.callbacks, call, "ringing"), 23);
    CHILD_CHECK(!HasEvent(alice.client.callbacks, call, "accepted"), 24);
    const std::string error = EventError(alice.client.callbacks, call, "hangup");
    CHILD_CHECK(!error.empty(), 25);
    const std::string isError = alice.client.Get(error, "isError"), text = alice.client.Get(error, "text");
    std::fprintf(stderr, "hangup: %s %s\n", isError.c_str(), text.c_str());
    CHILD_CHECK(isError == "true" && text == R"("Unparsable SDP")", 26);
    CHILD_CHECK(ScenarioPassed(callee), 27);  // the ACK and the BYE came
    const std::string log = AwaitLogLine(alice.program.sandbox, "the answer to our offer carries no SDP");
    for (const std::string& file : LogFiles(alice.program.sandbox))
      if (log.empty()) std::fprintf(stderr, "%s\n", ReadBytes(file).c_str());
    CHILD_CHECK(!log.empty(), 28);
    CHILD_CHECK(alice.Stop(), 29);
    return 0;
  }));
}

// RFC 3261 §14.2: a re-INVITE's offer is answered in its 2xx. sipp answers the call's hold
// 200 without SDP: "hold" answers 0, the hold is told failed ("unhold" with an error, never
// "hold") and the call reads not held; sipp gets its ACK. The next "hold" goes out and, answered,
// is told "hold"; the hang-up's BYE ends the scenario. Before, the hold stayed pending for
// ever, never told, and every later "hold" was refused as asked already.
TEST(HeadlessCallAnswer, AHoldAnsweredWithoutSdpFailsToldAndTheNextHoldIsTaken) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    sip::test::SippUas callee("../../../app/shell/sipp/uas_hold_answered_without_sdp.xml");
    CHILD_CHECK(callee.started(), 1);
    Phone alice;
    int step = 0;
    CHILD_CHECK(alice.Up("alice", 0, [](Phone&) { return true; }, step), 10 + step);
    AccountClient& client = alice.client;
    const std::string target = "\"sip:bob@127.0.0.1:" + std::to_string(callee.port()) + "\"";
    CHILD_CHECK(alice.Execute(client.root, "createCall", target + R"(,false,"",)" + kCreateCallback)
                        .find(R"("result":0)") != std::string::npos,
                20);
    const std::string call = ObjectOfCallback(client.callbacks, 24);
    CHILD_CHECK(!call.empty(), 21);
    CHILD_CHECK(client.AnswerUntil([&] { return HasEvent(client.callbacks, call, "accepted"); }), 22);

    size_t before = client.callbacks.size();
    CHILD_CHECK(alice.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 30);
    const auto since = [&] { return std::vector<std::string>(client.callbacks.begin() + before, client.callbacks.end()); };
    CHILD_CHECK(client.AnswerUntil([&] { return HasEvent(since(), call, "unhold"); }), 31);
    CHILD_CHECK(!HasEvent(since(), call, "hold"), 32);
    const std::string why = EventError(since(), call, "unhold");
    std::fprintf(stderr, "the hold failed: %s\n", client.Get(why, "text").c_str());
    CHILD_CHECK(!why.empty() && client.Get(why, "isError") == "true", 33);
    CHILD_CHECK(client.Get(call, "isHold") == "false" && client.Get(call, "state") == "4", 34);

    before = client.callbacks.size();
    CHILD_CHECK(alice.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 40);
    CHILD_CHECK(client.AnswerUntil([&] { return HasEvent(since(), call, "hold"); }), 41);
    CHILD_CHECK(client.Get(call, "isHold") == "true", 42);
    CHILD_CHECK(alice.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 43);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callee.poll() < 0 && std::chrono::steady_clock::now() < end) ::poll(nullptr, 0, 50);
    CHILD_CHECK(callee.poll() == 0, 44);  // every ACK and the BYE came
    CHILD_CHECK(alice.Stop(), 45);
    return 0;
  }));
}

// A callee behind a server that needs session timers (RFC 4028 §7.4): its 422 names a Min-SE,
// and one new INVITE asking for it connects the call, which the hang-up ends; a server that
// answers 422 for ever ends the call after that one new INVITE, its "hangup" telling the 422.
TEST(HeadlessCallAnswer, AServerThatNeedsSessionTimersIsCalledWithItsMinimum) {
  for (const bool forEver : {false, true}) {
    SCOPED_TRACE(forEver ? "422 for ever" : "422 once");
    ExpectPassed(peertest::InLoopbackNamespace([forEver] {
      sip::test::SippUas callee(forEver ? "../../../app/shell/sipp/uas_session_interval_too_small_for_ever.xml"
                                        : "../../../app/shell/sipp/uas_session_interval_too_small.xml");
      CHILD_CHECK(callee.started(), 1);
      Phone alice;
      int step = 0;
      CHILD_CHECK(alice.Up("alice", 0, [](Phone&) { return true; }, step), 10 + step);
      const std::string call = CallSipp(alice, "timers", callee.port());
      CHILD_CHECK(!call.empty(), 21);
      if (!forEver) {
        CHILD_CHECK(alice.client.AnswerUntil([&] { return HasEvent(alice.client.callbacks, call, "accepted"); }), 22);
        CHILD_CHECK(alice.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 23);
      }
      CHILD_CHECK(alice.client.AnswerUntil([&] { return HasEvent(alice.client.callbacks, call, "removed"); }), 24);
      for (const std::string& e : EventNames(alice.client.callbacks, kCallCallback, call))
        std::fprintf(stderr, "event %s\n", e.c_str());
      if (forEver) {
        CHILD_CHECK(!HasEvent(alice.client.callbacks, call, "accepted"), 25);
        const std::string error = EventError(alice.client.callbacks, call, "hangup");
        CHILD_CHECK(!error.empty(), 26);
        const std::string code = alice.client.Get(error, "layerCode");
        std::fprintf(stderr, "hangup: %s %s\n", code.c_str(), alice.client.Get(error, "text").c_str());
        CHILD_CHECK(code == "422", 27);
      }
      // sipp saw what it expected (the second INVITE asking for 1800 s) and, for ever, no third.
      CHILD_CHECK(ScenarioPassed(callee), 28);
      CHILD_CHECK(alice.Stop(), 29);
      return 0;
    }));
  }
}

// A callee that grants a 90 s session the phone refreshes, and refuses each re-INVITE of the
// refresh 491: after the fourth the call is ended with a BYE before the session lapses (within
// 90 s of the answer), its "hangup" telling the refusal, where it stayed up past its expiry.
TEST(HeadlessCallAnswer, ARefusedSessionRefreshEndsTheCallBeforeItLapses) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    sip::test::SippUas callee("../../../app/shell/sipp/uas_session_refresh_refused.xml", {"-timeout", "120s"});
    CHILD_CHECK(callee.started(), 1);
    Phone alice;
    int step = 0;
    CHILD_CHECK(alice.Up("alice", 0, [](Phone&) { return true; }, step), 10 + step);
    const std::string call = CallSipp(alice, "refresh", callee.port());
    CHILD_CHECK(!call.empty(), 21);
    CHILD_CHECK(alice.client.AnswerUntil([&] { return HasEvent(alice.client.callbacks, call, "accepted"); }), 22);
    const auto accepted = std::chrono::steady_clock::now();
    const auto lapse = accepted + std::chrono::seconds(90);
    while (!HasEvent(alice.client.callbacks, call, "removed") && std::chrono::steady_clock::now() < lapse + std::chrono::seconds(10))
      alice.client.AnswerUntil([&] { return HasEvent(alice.client.callbacks, call, "removed"); });
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - accepted).count();
    std::fprintf(stderr, "the call ended %.3f s after the answer\n", after);
    CHILD_CHECK(HasEvent(alice.client.callbacks, call, "removed"), 23);
    CHILD_CHECK(after < 90, 24);
    const std::string error = EventError(alice.client.callbacks, call, "hangup");
    CHILD_CHECK(!error.empty(), 25);
    const std::string code = alice.client.Get(error, "layerCode"), text = alice.client.Get(error, "text");
    std::fprintf(stderr, "hangup: %s %s\n", code.c_str(), text.c_str());
    CHILD_CHECK(code == "491" && text == R"x("Request Pending (the session refresh was refused)")x", 26);
    CHILD_CHECK(ScenarioPassed(callee), 27);  // four refusals, then the BYE
    CHILD_CHECK(alice.Stop(), 28);
    return 0;
  }));
}

}  // namespace
