// What an outgoing call's answer tells the client, through the real headless program and
// sipp as the callee on 127.0.0.1 in a namespace of the test's own: a 200 that answers the
// offer without SDP is a failed call, with its reason in the events and the log.
#include <poll.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessTwoPhones.h"
#include "sip/dum/SippUas.h"

namespace {

using namespace headless;

// The error object the call's latest "hangup" event carried, or "".
std::string HangupError(const std::vector<std::string>& callbacks, const std::string& call) {
  const std::regex event(std::string(R"re(\{"type":"scriptObject","scriptObject":23\},)re") +
                         std::regex_replace(call, std::regex(R"([{}])"), R"(\$&)") +
                         R"re(,"hangup",(\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::string found;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) found = match[1].str();
  return found;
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
    const std::string target = "\"sip:nosdp@127.0.0.1:" + std::to_string(callee.port()) + "\"";
    CHILD_CHECK(alice.Execute(alice.client.root, "createCall", target + R"(,false,"",)" + kCreateCallback)
                        .find(R"("result":0)") != std::string::npos,
                20);
    const std::string call = ObjectOfCallback(alice.client.callbacks, 24);
    CHILD_CHECK(!call.empty(), 21);
    CHILD_CHECK(alice.client.AnswerUntil([&] { return HasEvent(alice.client.callbacks, call, "removed"); }), 22);
    const std::vector<std::string> events = EventNames(alice.client.callbacks, kCallCallback, call);
    for (const std::string& e : events) std::fprintf(stderr, "event %s\n", e.c_str());
    CHILD_CHECK(HasEvent(alice.client.callbacks, call, "ringing"), 23);
    CHILD_CHECK(!HasEvent(alice.client.callbacks, call, "accepted"), 24);
    const std::string error = HangupError(alice.client.callbacks, call);
    CHILD_CHECK(!error.empty(), 25);
    const std::string isError = alice.client.Get(error, "isError"), text = alice.client.Get(error, "text");
    std::fprintf(stderr, "hangup: %s %s\n", isError.c_str(), text.c_str());
    CHILD_CHECK(isError == "true" && text == R"("Unparsable SDP")", 26);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callee.poll() < 0 && std::chrono::steady_clock::now() < end) ::poll(nullptr, 0, 50);
    CHILD_CHECK(callee.poll() == 0, 27);  // the ACK and the BYE came
    const std::string log = AwaitLogLine(alice.program.sandbox, "the answer to our offer carries no SDP");
    for (const std::string& file : LogFiles(alice.program.sandbox))
      if (log.empty()) std::fprintf(stderr, "%s\n", ReadBytes(file).c_str());
    CHILD_CHECK(!log.empty(), 28);
    CHILD_CHECK(alice.Stop(), 29);
    return 0;
  }));
}

}  // namespace
