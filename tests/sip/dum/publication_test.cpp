// Client publication: entity tag, refresh without body, update, removal, 412 fresh start,
// 423, challenge and retry, each as a table of answers to callbacks and requests.
#include <gtest/gtest.h>

#include "FakeDum.h"
#include "sip/dum/ClientPublication.h"
#include "sip/message/PlainContents.h"

namespace sip {
namespace {

using test::FakeDum;
using test::makeResponse;
using test::parseMessage;

std::unique_ptr<SipMessage> publishReq() {
  return parseMessage("PUBLISH sip:alice@example.org SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKp\r\n"
                      "To: <sip:alice@example.org>\r\n"
                      "From: <sip:alice@example.org>;tag=pt\r\nCall-ID: pub-1\r\nCSeq: 1 PUBLISH\r\n"
                      "Event: presence\r\nExpires: 120\r\nContent-Length: 0\r\n\r\n", false);
}

struct Recorder : ClientPublicationHandler {
  void onSuccess(ClientPublicationHandle, const SipMessage& m) override { calls += "success" + c(m) + ";"; }
  void onRemove(ClientPublicationHandle, const SipMessage& m) override { calls += "remove" + c(m) + ";"; }
  void onFailure(ClientPublicationHandle, const SipMessage& m) override { calls += "failure" + c(m) + ";"; }
  int onRequestRetry(ClientPublicationHandle, int s, const SipMessage& m) override {
    calls += "retry" + c(m) + ";";
    return retry;
  }
  static std::string c(const SipMessage& m) { return std::to_string(m.getResponseCode()); }
  std::string calls;
  int retry = -1;
};

// One sent PUBLISH as text: expires, entity tag sent, body or not.
std::string describe(const SipMessage& m) {
  std::string s = "E" + std::to_string(m.header(h_Expires).value());
  if (m.exists(h_SIPIfMatch)) s += "/if=" + m.header(h_SIPIfMatch).value().str();
  if (m.hasBody()) s += "/body";
  return s;
}

std::string sentList(const FakeDum& dum) {
  std::string s;
  for (const auto& m : dum.sent) s += describe(*m) + ",";
  return s;
}

struct Row {
  const char* name;
  std::vector<std::pair<int, std::string>> answers;
  int retry;
  const char* calls;
  const char* sent;
  ClientPublication::State state;
};

class PublicationFlow : public ::testing::TestWithParam<Row> {};

TEST_P(PublicationFlow, Table) {
  const auto& row = GetParam();
  FakeDum dum;
  Recorder h;
  h.retry = row.retry;
  auto profile = std::make_shared<UserProfile>();
  profile->setDigestCredential("", "alice", "pw");
  ClientPublication pub(dum, h, profile, publishReq(), std::make_unique<PlainContents>("open"));
  pub.start();
  for (const auto& [code, extra] : row.answers) pub.dispatch(*makeResponse(*dum.sent.back(), code, extra));
  EXPECT_EQ(h.calls, row.calls);
  EXPECT_EQ(sentList(dum), row.sent);
  EXPECT_EQ(pub.state(), row.state) << ClientPublication::stateName(pub.state());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PublicationFlow,
    ::testing::Values(
        Row{"ok", {{200, "SIP-ETag: e1\r\nExpires: 60\r\n"}}, -1, "success200;", "E120/body,", ClientPublication::Active},
        Row{"challenge", {{401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"}, {200, "SIP-ETag: e1\r\n"}}, -1,
            "success200;", "E120/body,E120/body,", ClientPublication::Active},
        Row{"minExpires", {{423, "Min-Expires: 600\r\n"}, {200, "SIP-ETag: e1\r\n"}}, -1, "success200;",
            "E120/body,E600/body,", ClientPublication::Active},
        Row{"timeoutRetry", {{408, ""}}, 5, "retry408;", "E120/body,", ClientPublication::RetryWaiting},
        Row{"timeoutGiveUp", {{408, ""}}, -1, "retry408;failure408;", "E120/body,", ClientPublication::Ended},
        Row{"refused", {{489, ""}}, 5, "failure489;", "E120/body,", ClientPublication::Ended}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PublicationLife, RefreshUpdateConditionalFailureAndRemoval) {
  FakeDum dum;
  Recorder h;
  ClientPublication pub(dum, h, std::make_shared<UserProfile>(), publishReq(), std::make_unique<PlainContents>("open"));
  pub.start();
  pub.dispatch(*makeResponse(dum.last(), 200, "SIP-ETag: e1\r\nExpires: 100\r\n"));
  EXPECT_EQ(pub.getEtag(), Data("e1"));
  ASSERT_EQ(dum.timers.size(), 1u);
  EXPECT_EQ(dum.timers[0].delayMs, 90000u);
  pub.onTimer(dum.timers[0].kind, dum.timers[0].seq);  // refresh: tag, no body
  pub.update(std::make_unique<PlainContents>("busy"));  // waits for the refresh
  EXPECT_EQ(dum.sent.size(), 2u);
  pub.dispatch(*makeResponse(dum.last(), 200, "SIP-ETag: e2\r\n"));
  ASSERT_EQ(dum.sent.size(), 3u);
  EXPECT_EQ(dum.last().getBodyData(), Data("busy"));
  // The server lost the state: one fresh publication without a tag.
  pub.dispatch(*makeResponse(dum.last(), 412));
  pub.dispatch(*makeResponse(dum.last(), 200, "SIP-ETag: e3\r\n"));
  pub.end();
  pub.dispatch(*makeResponse(dum.last(), 200));
  EXPECT_EQ(sentList(dum), "E120/body,E120/if=e1,E120/if=e2/body,E120/body,E0/if=e3,");
  EXPECT_EQ(h.calls, "success200;success200;success200;remove200;");
  EXPECT_EQ(pub.state(), ClientPublication::Ended);
  for (size_t i = 1; i < dum.sent.size(); ++i)
    EXPECT_GT(dum.sent[i]->header(h_CSeq).sequence(), dum.sent[i - 1]->header(h_CSeq).sequence());
}

// A server that gives each nonce one answer: every refresh carries the answer to the last
// challenge, and the 401 with a new nonce (no stale=true) is answered at once, the
// publication staying active.
// Granted a second, nothing or ten times the floor: the refresh waits the floor at least.
TEST(PublicationLife, ARefreshWaitsTheFloorWhateverWasGranted) {
  const std::pair<const char*, uint64_t> rows[] = {
      {"Expires: 1\r\n", 20000}, {"Expires: 0\r\n", 20000}, {"Expires: 10\r\n", 20000}, {"Expires: 200\r\n", 180000}};
  for (const auto& [extra, delay] : rows) {
    FakeDum dum;
    Recorder h;
    ClientPublication pub(dum, h, std::make_shared<UserProfile>(), publishReq(),
                          std::make_unique<PlainContents>("open"));
    pub.start();
    pub.dispatch(*makeResponse(dum.last(), 200, std::string("SIP-ETag: e1\r\n") + extra));
    ASSERT_EQ(dum.timers.size(), 1u) << extra;
    EXPECT_EQ(dum.timers[0].delayMs, delay) << extra;
  }
}

TEST(PublicationLife, ARefreshChallengedAnewIsAnswered) {
  FakeDum dum;
  Recorder h;
  auto profile = std::make_shared<UserProfile>();
  profile->setDigestCredential("", "alice", "pw");
  ClientPublication pub(dum, h, profile, publishReq(), std::make_unique<PlainContents>("open"));
  pub.start();
  pub.dispatch(*makeResponse(dum.last(), 401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"\r\n"));
  pub.dispatch(*makeResponse(dum.last(), 200, "SIP-ETag: e1\r\nExpires: 100\r\n"));
  for (const char* nonce : {"n2", "n3"}) {
    SCOPED_TRACE(nonce);
    pub.onTimer(dum.timers.back().kind, dum.timers.back().seq);
    ASSERT_TRUE(dum.last().exists(h_Authorizations));
    pub.dispatch(*makeResponse(dum.last(), 401,
                               std::string("WWW-Authenticate: Digest realm=\"r\", nonce=\"") + nonce + "\"\r\n"));
    EXPECT_EQ(dum.last().header(h_Authorizations).front().param("nonce"), Data(nonce));
    pub.dispatch(*makeResponse(dum.last(), 200, "SIP-ETag: e1\r\nExpires: 100\r\n"));
    EXPECT_EQ(pub.state(), ClientPublication::Active);
  }
  EXPECT_EQ(h.calls, "success200;success200;success200;");
}

TEST(PublicationLife, EndBeforeAnyTagEndsAtOnce) {
  FakeDum dum;
  Recorder h;
  ClientPublication pub(dum, h, std::make_shared<UserProfile>(), publishReq(), std::make_unique<PlainContents>("x"));
  pub.start();
  pub.end();  // waits for the answer in flight
  pub.dispatch(*makeResponse(dum.last(), 200, "SIP-ETag: e1\r\n"));
  EXPECT_EQ(describe(dum.last()), "E0/if=e1");
  pub.dispatch(*makeResponse(dum.last(), 200));
  EXPECT_EQ(h.calls, "success200;remove200;");
}

}  // namespace
}  // namespace sip
