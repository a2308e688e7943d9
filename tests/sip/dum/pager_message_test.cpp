// Client pager: one page in flight at a time, each answer to its handler in the order sent,
// and its end, which lets the page in flight be answered and drops those not sent yet.
#include <gtest/gtest.h>

#include "FakeDum.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/message/PlainContents.h"

namespace sip {
namespace {

using test::FakeDum;
using test::makeResponse;
using test::parseMessage;

std::unique_ptr<SipMessage> messageTemplate() {
  return parseMessage("MESSAGE sip:bob@example.org SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKm\r\n"
                      "To: <sip:bob@example.org>\r\nFrom: <sip:alice@example.org>;tag=mt\r\nCall-ID: page-1\r\n"
                      "CSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n",
                      false);
}

struct Recorder : ClientPagerMessageHandler {
  void onSuccess(ClientPagerMessageHandle, const SipMessage& m) override {
    calls += "success" + std::to_string(m.getResponseCode()) + ";";
  }
  void onFailure(ClientPagerMessageHandle, const SipMessage& m, std::unique_ptr<Contents>) override {
    calls += "failure" + std::to_string(m.getResponseCode()) + ";";
  }
  std::string calls;
};

// The text of each page sent, in order.
std::string bodies(const FakeDum& dum) {
  std::string s;
  for (const auto& m : dum.sent) s += m->getBodyData().str() + ";";
  return s;
}

// A pager over the fake DUM, its answers to the recorder.
class ClientPager : public ::testing::Test {
 protected:
  void page(const char* text) { pager.page(std::make_unique<PlainContents>(Data(text))); }

  FakeDum dum;
  Recorder handler;
  ClientPagerMessage pager{dum, handler, std::make_shared<UserProfile>(), messageTemplate()};
};

// Three pages queued, the pager ended while the first is out: that one is answered and the
// usage ends then, the other two are never sent (their sender tells them as cancelled).
TEST_F(ClientPager, EndLetsThePageInFlightBeAnsweredAndDropsTheRest) {
  page("one");
  page("two");
  page("three");
  EXPECT_EQ(bodies(dum), "one;");
  pager.end();
  EXPECT_TRUE(dum.ended.empty()) << "the page in flight is still answered";
  pager.dispatch(*makeResponse(*dum.sent.back(), 200));
  EXPECT_EQ(handler.calls, "success200;");
  EXPECT_EQ(bodies(dum), "one;");
  ASSERT_EQ(dum.ended.size(), 1u);
}

// Without an end the pages go one after another, each answer to the page it answers.
TEST_F(ClientPager, PagesGoOneAtATime) {
  page("one");
  page("two");
  pager.dispatch(*makeResponse(*dum.sent.back(), 503));
  EXPECT_EQ(bodies(dum), "one;two;");
  pager.dispatch(*makeResponse(*dum.sent.back(), 200));
  EXPECT_EQ(handler.calls, "failure503;success200;");
  EXPECT_TRUE(dum.ended.empty());
}

}  // namespace
}  // namespace sip
