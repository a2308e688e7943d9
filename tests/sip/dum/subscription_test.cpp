// Subscriptions, both sides: NOTIFY states to callbacks and answers, refresh, retry after
// a terminating NOTIFY, un-subscribe, expiry, and the switch that suppresses the
// terminating NOTIFY.
#include <gtest/gtest.h>

#include "FakeDum.h"
#include "sip/dum/Subscription.h"
#include "sip/message/PlainContents.h"

namespace sip {
namespace {

using test::FakeDum;
using test::parseMessage;

// Builds the SUBSCRIBE a ClientSubscription starts from. The Call-ID sub-1 and From tag "at" must
// match those in notify(), or the two would not belong to one dialog. extra goes in ahead of
// Content-Length, so it must be whole header lines, each ending in CRLF.
std::unique_ptr<SipMessage> subscribeReq(const std::string& extra = "") {
  return parseMessage("SUBSCRIBE sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKs1\r\n"
                      "To: <sip:bob@127.0.0.1>\r\nFrom: <sip:alice@127.0.0.1>;tag=at\r\nCall-ID: sub-1\r\n"
                      "CSeq: 1 SUBSCRIBE\r\nContact: <sip:alice@127.0.0.1:5070>\r\nEvent: presence\r\n"
                      "Expires: 600\r\n" + extra + "Content-Length: 0\r\n\r\n", false);
}

// A NOTIFY from bob inside the dialog of subscribeReq(): its From tag "bt" is the tag answer()
// gives him, its To tag "at" is ours. cseq also goes into the Via branch, so two NOTIFYs never
// share a transaction. state is the raw header value; an empty one leaves Subscription-State
// without a value.
std::unique_ptr<SipMessage> notify(uint32_t cseq, const std::string& state) {
  return parseMessage("NOTIFY sip:alice@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKn" +
                      std::to_string(cseq) + "\r\nFrom: <sip:bob@127.0.0.1>;tag=bt\r\n"
                      "To: <sip:alice@127.0.0.1>;tag=at\r\nCall-ID: sub-1\r\nCSeq: " + std::to_string(cseq) +
                      " NOTIFY\r\nContact: <sip:bob@127.0.0.1:5080>\r\nEvent: presence\r\nSubscription-State: " +
                      state + "\r\nContent-Length: 0\r\n\r\n");
}

// Bob's answer: his tag and Contact, as a notifier's 2xx carries them.
std::unique_ptr<SipMessage> answer(const SipMessage& req, int code, const std::string& extra = "") {
  // Only codes below 300 get a Contact. Its port 5080 differs from the request's own target, so a
  // test can see whether later requests go to the notifier's Contact.
  auto r = test::makeResponse(req, code, extra + (code < 300 ? "Contact: <sip:bob@127.0.0.1:5080>\r\n" : ""));
  // Every answer has the same remote tag, which ties it to the NOTIFYs of notify(); with another
  // tag they would look like another fork's.
  r->header(h_To).setParam(p_tag, "bt");
  return r;
}

// Writes each callback as a token into one string, so a single comparison checks which callbacks
// came, how often and in what order.
struct ClientRecorder : ClientSubscriptionHandler {
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage&, bool) override { calls += "pending;"; }
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage&, bool) override { calls += "active;"; }
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override { calls += "extension;"; }
  // s is the notifier's hint in seconds, 0 when it gave none. The value returned decides: -1 ends
  // the subscription, 0 or more is the wait in seconds before a new SUBSCRIBE.
  int onRequestRetry(ClientSubscriptionHandle, int s, const SipMessage&) override {
    calls += "retry(" + std::to_string(s) + ");";
    return retry;
  }
  // m may be null, so the token tells an end caused by a message from one without.
  void onTerminated(ClientSubscriptionHandle, const SipMessage* m) override {
    calls += std::string("terminated(") + (m ? "msg" : "none") + ");";
  }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override { calls += "new;"; }
  std::string calls;
  int retry = -1;
};

// Lists what was sent from index from on, requests by method and responses by code, each followed
// by a comma. SUBSCRIBE answered by a NOTIFY's 200 reads "SUBSCRIBE,200,"; a from at or past the
// end gives "".
std::string codes(const FakeDum& dum, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < dum.sent.size(); ++i)
    s += (dum.sent[i]->isRequest() ? dum.sent[i]->methodStr().str() : std::to_string(dum.sent[i]->getResponseCode())) + ",";
  return s;
}

// One run of the client side: states are sent as NOTIFYs with CSeq 1, 2 and so on, retryAnswer is
// what the handler returns if asked, and sent includes the first SUBSCRIBE.
struct NotifyRow {
  // Becomes part of the test's name, where gtest takes only ASCII letters, digits and underscores,
  // and must be unique within the table.
  const char* name;
  std::vector<std::string> states;
  int retryAnswer;
  const char* calls;
  const char* sent;
  ClientSubscription::State final;
};

class ClientNotifies : public ::testing::TestWithParam<NotifyRow> {};

TEST_P(ClientNotifies, Table) {
  const auto& row = GetParam();
  FakeDum dum;
  ClientRecorder h;
  h.retry = row.retryAnswer;
  ClientSubscription sub(dum, h, std::make_shared<UserProfile>(), subscribeReq());
  sub.start();
  // dum.last() is the SUBSCRIBE that start() sent. The 202 itself causes no callback: "new;"
  // appears only with the first NOTIFY that does not terminate.
  sub.dispatch(*answer(dum.last(), 202, "Expires: 600\r\n"));
  uint32_t cseq = 1;
  for (const auto& st : row.states) sub.dispatch(*notify(cseq++, st));
  EXPECT_EQ(h.calls, row.calls);
  EXPECT_EQ(codes(dum), row.sent);
  EXPECT_EQ(sub.state(), row.final) << ClientSubscription::stateName(sub.state());
}

// A "rejected" end never asks the handler, though it would answer 5. "deactivated" does ask, and
// the answer 10 leads to RetryWaiting. With retry-after=30 the handler sees 30 and its -1 ends the
// subscription. An unknown state such as "waiting" still gets a 200 but leaves the state at
// Initial, while an empty Subscription-State gets a 400 and no callback.
INSTANTIATE_TEST_SUITE_P(
    States, ClientNotifies,
    ::testing::Values(
        NotifyRow{"pendingThenActive", {"pending;expires=600", "active;expires=500"}, -1, "new;pending;active;",
                  "SUBSCRIBE,200,200,", ClientSubscription::Active},
        NotifyRow{"extension", {"waiting;expires=60"}, -1, "new;extension;", "SUBSCRIBE,200,", ClientSubscription::Initial},
        NotifyRow{"rejectedNoRetry", {"active", "terminated;reason=rejected"}, 5, "new;active;terminated(msg);",
                  "SUBSCRIBE,200,200,", ClientSubscription::Terminated},
        NotifyRow{"deactivatedRetry", {"active", "terminated;reason=deactivated"}, 10, "new;active;retry(0);",
                  "SUBSCRIBE,200,200,", ClientSubscription::RetryWaiting},
        NotifyRow{"retryAfterHint", {"terminated;reason=noresource;retry-after=30"}, -1, "retry(30);terminated(msg);",
                  "SUBSCRIBE,200,", ClientSubscription::Terminated},
        NotifyRow{"missingState", {""}, -1, "", "SUBSCRIBE,400,", ClientSubscription::Initial}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientSubscriptionFlow, RefreshRetryAndUnsubscribe) {
  FakeDum dum;
  ClientRecorder h;
  h.retry = 20;
  ClientSubscription sub(dum, h, std::make_shared<UserProfile>(), subscribeReq());
  sub.start();
  sub.dispatch(*answer(dum.last(), 200, "Expires: 600\r\n"));
  sub.dispatch(*notify(1, "active;expires=100"));
  ASSERT_FALSE(dum.timers.empty());
  // The NOTIFY's 100 seconds replace the 600 of the 200, and the refresh is due after nine tenths
  // of them: 100 s gives 90000 ms.
  auto refresh = dum.timers.back();
  EXPECT_EQ(refresh.kind, ClientSubscription::RefreshTimer);
  EXPECT_EQ(refresh.delayMs, 90000u);
  // Timers are only recorded, so the test fires one by handing its kind and seq back to the
  // subscription.
  sub.onTimer(refresh.kind, refresh.seq);
  SipMessage& re = dum.last();
  EXPECT_EQ(re.method(), SUBSCRIBE);
  // The refresh stays in the dialog: bob's tag from the 200, the next CSeq (1 becomes 2), and as
  // request URI the Contact he gave, port 5080, not the address first subscribed to.
  EXPECT_EQ(re.header(h_To).param(p_tag), Data("bt"));
  EXPECT_EQ(re.header(h_CSeq).sequence(), 2u);
  EXPECT_EQ(re.header(h_RequestLine).uri().port(), 5080);
  sub.dispatch(*answer(re, 200, "Expires: 600\r\n"));

  // end() sends a SUBSCRIBE with Expires 0 but does not finish the subscription. It waits in
  // Unsubscribing until the notifier's terminating NOTIFY arrives.
  sub.end();
  EXPECT_EQ(dum.last().header(h_Expires).value(), 0u);
  EXPECT_EQ(sub.state(), ClientSubscription::Unsubscribing);
  // h.retry is 20 here, so a retry would follow if the handler were asked.
  sub.dispatch(*notify(2, "terminated;reason=timeout"));
  EXPECT_EQ(h.calls, "new;active;terminated(msg);");  // no retry after our own un-subscribe
  EXPECT_EQ(sub.state(), ClientSubscription::Terminated);
  EXPECT_EQ(dum.ended.size(), 1u);
}

// Granted a second, nothing or ten times the floor, in the 2xx or a NOTIFY: the refresh
// waits the floor at least.
TEST(ClientSubscriptionFlow, ARefreshWaitsTheFloorWhateverWasGranted) {
  // Pairs of the grant and the expected delay in ms. Nine tenths of 10 s is 9 s, below the 20 s
  // floor, so 20000; nine tenths of 200 s is 180 s, above it, so 180000.
  const std::pair<const char*, uint64_t> rows[] = {{"Expires: 1\r\n", 20000},
                                                   {"Expires: 10\r\n", 20000},
                                                   {"Expires: 200\r\n", 180000},
                                                   {"notify:active;expires=1", 20000},
                                                   {"notify:active;expires=0", 20000}};
  for (const auto& [granted, delay] : rows) {
    FakeDum dum;
    ClientRecorder h;
    ClientSubscription sub(dum, h, std::make_shared<UserProfile>(), subscribeReq());
    sub.start();
    const std::string g = granted;
    // The prefix "notify:" is 7 characters long and the rest is the Subscription-State value. In
    // these rows no 2xx comes first, so the NOTIFY alone has to set the refresh timer.
    if (g.rfind("notify:", 0) == 0) sub.dispatch(*notify(1, g.substr(7)));
    else sub.dispatch(*answer(dum.last(), 200, g));
    ASSERT_FALSE(dum.timers.empty()) << granted;
    EXPECT_EQ(dum.timers.back().kind, ClientSubscription::RefreshTimer) << granted;
    EXPECT_EQ(dum.timers.back().delayMs, delay) << granted;
  }
}

// RFC 6665 §4.1.2.1: a 2xx with Expires 0 ends the subscription, first or refresh; it is
// made again on the handler's back-off, not refreshed at once.
TEST(ClientSubscriptionFlow, ATwoHundredWithExpiresZeroEndsItForTheBackOff) {
  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "refresh" : "first");
    FakeDum dum;
    ClientRecorder h;
    h.retry = 30;
    ClientSubscription sub(dum, h, std::make_shared<UserProfile>(), subscribeReq());
    sub.start();
    if (refresh) {
      sub.dispatch(*answer(dum.last(), 200, "Expires: 600\r\n"));
      sub.dispatch(*notify(1, "active;expires=600"));
      // Sends the refresh at once, without its timer, so that dum.last() below is the refresh and
      // not the first SUBSCRIBE.
      sub.requestRefresh();
    }
    sub.dispatch(*answer(dum.last(), 200, "Expires: 0\r\n"));
    // The first request has had no NOTIFY, hence no "new;" before the retry. The 0 is the missing
    // hint; the wait of 30 s comes from the handler's answer.
    EXPECT_EQ(h.calls, refresh ? "new;active;retry(0);" : "retry(0);");
    EXPECT_EQ(sub.state(), ClientSubscription::RetryWaiting);
    ASSERT_FALSE(dum.timers.empty());
    EXPECT_EQ(dum.timers.back().kind, ClientSubscription::RetryTimer);
    EXPECT_EQ(dum.timers.back().delayMs, 30000u);
  }
}

TEST(ClientSubscriptionFlow, NotifyFromAnotherForkIsRefused) {
  FakeDum dum;
  ClientRecorder h;
  ClientSubscription sub(dum, h, std::make_shared<UserProfile>(), subscribeReq());
  sub.start();
  sub.dispatch(*answer(dum.last(), 202));
  // The 202 has fixed bob's tag as "bt". A NOTIFY with the same Call-ID but the tag "fork2"
  // belongs to another dialog, so it gets a 481 and the handler hears nothing of it.
  auto other = notify(1, "active");
  other->header(h_From).setParam(p_tag, "fork2");
  sub.dispatch(*other);
  EXPECT_EQ(codes(dum), "SUBSCRIBE,481,");
  EXPECT_EQ(h.calls, "");
}

TEST(ClientSubscriptionFlow, FailureAndRetryTimerStartsAnew) {
  FakeDum dum;
  ClientRecorder h;
  h.retry = 60;
  ClientSubscription sub(dum, h, std::make_shared<UserProfile>(), subscribeReq());
  sub.start();
  // The Retry-After of 15 is only a hint passed to the handler. Its answer of 60 sets the timer,
  // 60000 ms.
  sub.dispatch(*answer(dum.last(), 503, "Retry-After: 15\r\n"));
  EXPECT_EQ(h.calls, "retry(15);");
  ASSERT_EQ(sub.state(), ClientSubscription::RetryWaiting);
  auto t = dum.timers.back();
  EXPECT_EQ(t.delayMs, 60000u);
  sub.onTimer(t.kind, t.seq);
  EXPECT_EQ(codes(dum), "SUBSCRIBE,SUBSCRIBE,");
  // The new attempt goes on counting from the first request's CSeq, 1 to 2, and does not start at
  // 1 again.
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 2u);
  // A 489 ends the subscription without asking the handler, though h.retry is still 60.
  sub.dispatch(*answer(dum.last(), 489));
  EXPECT_EQ(h.calls, "retry(15);terminated(msg);");
}

// The request a subscription keeps (packed between uses) is re-sent whole: with the
// credentials of a challenge, its body, extra headers and forced target, and with the
// changes a 423 asks for.
class ClientSubscriptionKeptRequest : public ::testing::Test {
 protected:
  // Gives the request one of each thing that could get lost while it is kept: an Event id, a known
  // and an unknown extra header, a body and a forced target. The credential's realm must equal the
  // one in challenge(), or no request could answer it.
  void SetUp() override {
    profile_->setDigestCredential("example.org", "alice", "secret");
    auto req = subscribeReq("Accept: application/pidf+xml\r\nX-Kept: yes\r\n");
    req->remove(h_Vias);  // the stack adds it when it sends
    req->header(h_Event).setParam(p_id, "4");
    req->setContents(std::make_unique<PlainContents>("filter"));
    req->setForceTarget(Uri("sip:198.51.100.7:5090"));
    sub_ = std::make_unique<ClientSubscription>(dum_, h_, profile_, std::move(req));
    sub_->start();
  }
  // What every send of the kept request carries, whatever else changed.
  void expectKept(const SipMessage& m) {
    EXPECT_EQ(m.method(), SUBSCRIBE);
    EXPECT_EQ(m.header(h_CallId).value(), Data("sub-1"));
    EXPECT_EQ(m.header(h_From).param(p_tag), Data("at"));
    EXPECT_EQ(m.header(h_Event).param(p_id), Data("4"));
    EXPECT_EQ(m.getBodyData(), Data("filter"));
    // In a void helper a failed ASSERT returns from the helper alone. It keeps the next line from
    // reading a target that is not there, but the calling test goes on.
    ASSERT_TRUE(m.hasForceTarget());
    EXPECT_EQ(m.getForceTarget().port(), 5090);
    EXPECT_EQ(m.getRawValues(Headers::Accept), std::vector<Data>{"application/pidf+xml"});
    EXPECT_TRUE(m.exists(ExtensionHeader("X-Kept")));
    EXPECT_FALSE(m.exists(h_Vias));
  }
  // A 401 asks through WWW-Authenticate and is answered in Authorization; any other code is
  // treated as a 407, which uses the proxy pair of headers. The nonce is "n1" each time.
  static std::unique_ptr<SipMessage> challenge(const SipMessage& req, int code) {
    const std::string header = code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    return test::makeResponse(req, code, header + ": Digest realm=\"example.org\", nonce=\"n1\"\r\n");
  }

  FakeDum dum_;
  ClientRecorder h_;
  std::shared_ptr<UserProfile> profile_ = std::make_shared<UserProfile>();
  // Declared after dum_, h_ and profile_, so it is destroyed before them; the subscription works
  // on the very dum_ and h_ declared above.
  std::unique_ptr<ClientSubscription> sub_;
};

TEST_F(ClientSubscriptionKeptRequest, ChallengedFirstRequestIsRetriedLaterWithItsCredentials) {
  expectKept(dum_.last());
  sub_->dispatch(*challenge(dum_.last(), 401));
  ASSERT_EQ(dum_.sent.size(), 2u);
  expectKept(dum_.last());
  EXPECT_EQ(dum_.last().header(h_CSeq).sequence(), 2u);
  EXPECT_TRUE(dum_.last().exists(h_Authorizations));
  sub_->dispatch(*answer(dum_.last(), 202, "Expires: 600\r\n"));
  // 0 is a wait of no time, not a refusal: the subscription still goes through RetryWaiting, and
  // the SUBSCRIBE leaves when the timer fires.
  h_.retry = 0;
  sub_->dispatch(*notify(1, "active;expires=600"));
  sub_->dispatch(*notify(2, "terminated;reason=deactivated"));
  ASSERT_EQ(sub_->state(), ClientSubscription::RetryWaiting);
  const auto t = dum_.timers.back();
  sub_->onTimer(t.kind, t.seq);
  SipMessage& retry = dum_.last();
  expectKept(retry);
  EXPECT_EQ(retry.header(h_CSeq).sequence(), 3u);
  // A retry begins a new dialog, so the old remote tag must be gone, while the CSeq (now 3) and
  // the credentials carry over.
  EXPECT_FALSE(retry.header(h_To).exists(p_tag));
  ASSERT_TRUE(retry.exists(h_Authorizations));
  EXPECT_EQ(retry.header(h_Authorizations).front().param("username"), Data("alice"));
}

TEST_F(ClientSubscriptionKeptRequest, ChallengedRefreshIsSentAgainWithCredentialsInTheDialog) {
  sub_->dispatch(*answer(dum_.last(), 200, "Expires: 600\r\n"));
  sub_->dispatch(*notify(1, "active;expires=100"));
  const auto refresh = dum_.timers.back();
  ASSERT_EQ(refresh.kind, ClientSubscription::RefreshTimer);
  sub_->onTimer(refresh.kind, refresh.seq);
  EXPECT_EQ(dum_.last().header(h_CSeq).sequence(), 2u);
  sub_->dispatch(*challenge(dum_.last(), 407));
  SipMessage& again = dum_.last();
  EXPECT_EQ(again.header(h_CSeq).sequence(), 3u);
  EXPECT_EQ(again.header(h_To).param(p_tag), Data("bt"));
  EXPECT_EQ(again.header(h_Event).param(p_id), Data("4"));
  // The refresh asks for the 600 seconds first requested, not the 100 the notifier last granted.
  EXPECT_EQ(again.header(h_Expires).value(), 600u);
  EXPECT_TRUE(again.exists(h_ProxyAuthorizations));
  sub_->dispatch(*answer(again, 200, "Expires: 600\r\n"));
  EXPECT_EQ(sub_->state(), ClientSubscription::Active);
  sub_->end();
  // After the CSeq the credentials took, not the one the challenge answered.
  EXPECT_EQ(dum_.last().header(h_CSeq).sequence(), 4u);
  EXPECT_EQ(dum_.last().header(h_Expires).value(), 0u);
  EXPECT_EQ(dum_.last().header(h_Event).value(), Data("presence"));
  EXPECT_EQ(dum_.last().header(h_Event).param(p_id), Data("4"));
}

// A notifier that gives each nonce one answer: every refresh carries the answer to the last
// challenge, and its 401 with a new nonce and no stale=true is answered in the dialog (the
// next CSeq, the new nonce), so the subscription stays active refresh after refresh.
TEST_F(ClientSubscriptionKeptRequest, ARefreshChallengedAnewIsAnsweredInTheDialog) {
  sub_->dispatch(*challenge(dum_.last(), 401));
  sub_->dispatch(*answer(dum_.last(), 200, "Expires: 600\r\n"));
  sub_->dispatch(*notify(1, "active;expires=100"));
  for (const char* nonce : {"n2", "n3", "n4"}) {
    SCOPED_TRACE(nonce);
    // In the first round this timer comes from the NOTIFY, in later rounds from the 200 with
    // Expires 100 at the loop's end. CSeqs 1 and 2 are used up before the loop, so the rounds send
    // 3 and 4, 5 and 6, 7 and 8.
    const auto refresh = dum_.timers.back();
    ASSERT_EQ(refresh.kind, ClientSubscription::RefreshTimer);
    sub_->onTimer(refresh.kind, refresh.seq);
    // A copy of the refresh as sent, to compare with the request that follows the challenge.
    const SipMessage carried = dum_.last();
    ASSERT_TRUE(carried.exists(h_Authorizations));
    sub_->dispatch(*test::makeResponse(
        carried, 401, std::string("WWW-Authenticate: Digest realm=\"example.org\", nonce=\"") + nonce + "\"\r\n"));
    const SipMessage& again = dum_.last();
    EXPECT_EQ(again.header(h_CSeq).sequence(), carried.header(h_CSeq).sequence() + 1);
    EXPECT_EQ(again.header(h_To).param(p_tag), Data("bt"));
    EXPECT_EQ(again.header(h_Authorizations).front().param("nonce"), Data(nonce));
    sub_->dispatch(*answer(again, 200, "Expires: 100\r\n"));
    EXPECT_EQ(sub_->state(), ClientSubscription::Active);
  }
}

TEST_F(ClientSubscriptionKeptRequest, IntervalTooBriefRaisesTheKeptExpires) {
  // The request asked for 600 seconds and the notifier takes no less than 1800. It is sent again
  // at once while h_.retry is still -1, so this does not depend on the handler's answer.
  sub_->dispatch(*test::makeResponse(dum_.last(), 423, "Min-Expires: 1800\r\n"));
  expectKept(dum_.last());
  EXPECT_EQ(dum_.last().header(h_Expires).value(), 1800u);
  EXPECT_EQ(dum_.last().header(h_CSeq).sequence(), 2u);
  h_.retry = 5;
  sub_->dispatch(*answer(dum_.last(), 503, "Retry-After: 5\r\n"));
  ASSERT_EQ(sub_->state(), ClientSubscription::RetryWaiting);
  const auto t = dum_.timers.back();
  sub_->onTimer(t.kind, t.seq);
  expectKept(dum_.last());
  // The raised value went into the kept request too: after the wait the new attempt asks for 1800,
  // not for 600 again.
  EXPECT_EQ(dum_.last().header(h_Expires).value(), 1800u);
  EXPECT_EQ(dum_.last().header(h_CSeq).sequence(), 3u);
}

// --- server ----------------------------------------------------------------------------

struct ServerRecorder : ServerSubscriptionHandler {
  void onNewSubscription(ServerSubscriptionHandle, const SipMessage&) override { calls += "new;"; }
  void onTerminated(ServerSubscriptionHandle) override { calls += "terminated;"; }
  void onRefresh(ServerSubscriptionHandle, const SipMessage&) override { calls += "refresh;"; }
  // A SUBSCRIBE with Expires 0 leads here, the expiry timer to onExpired. In both cases
  // onTerminated follows, so the string shows the cause first: "byClient;terminated;".
  void onExpiredByClient(ServerSubscriptionHandle, const SipMessage&, SipMessage&) override { calls += "byClient;"; }
  void onExpired(ServerSubscriptionHandle, SipMessage&) override { calls += "expired;"; }
  void onNotifyAccepted(ServerSubscriptionHandle, const SipMessage&) override { calls += "notifyAccepted;"; }
  void onNotifyRejected(ServerSubscriptionHandle, const SipMessage&) override { calls += "notifyRejected;"; }
  std::string calls;
};

// The reverse direction: bob subscribes to alice. withTag is false for the request that creates
// the subscription and true for a refresh or un-subscribe (expires 0). The Event carries id=7,
// which our NOTIFYs have to repeat.
std::unique_ptr<SipMessage> incomingSubscribe(uint32_t cseq, uint32_t expires, bool withTag) {
  return parseMessage("SUBSCRIBE sip:alice@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKi" +
                      std::to_string(cseq) + "\r\nFrom: <sip:bob@127.0.0.1>;tag=bt\r\nTo: <sip:alice@127.0.0.1>" +
                      (withTag ? ";tag=r1" : "") + "\r\nCall-ID: in-1\r\nCSeq: " + std::to_string(cseq) +
                      " SUBSCRIBE\r\nContact: <sip:bob@127.0.0.1:5080>\r\nEvent: kpml;id=7\r\nExpires: " +
                      std::to_string(expires) + "\r\nContent-Length: 0\r\n\r\n");
}

class ServerSub : public ::testing::Test {
 protected:
  // start() reports the subscription to the handler and accept() sends the 202, so a test begins
  // with "new;" recorded and one message sent. s is gone once make() returns, so the subscription
  // cannot rely on it later.
  ServerSubscription& make() {
    auto s = incomingSubscribe(1, 300, false);
    sub = std::make_unique<ServerSubscription>(dum, h, std::make_shared<UserProfile>(), *s,
                                               NameAddr(Uri("sip:alice@127.0.0.1:5070")));
    sub->start();
    sub->accept();
    return *sub;
  }
  FakeDum dum;
  ServerRecorder h;
  std::unique_ptr<ServerSubscription> sub;
};

TEST_F(ServerSub, AcceptNotifyRefreshAndUnsubscribe) {
  make();
  EXPECT_EQ(codes(dum), "202,");
  const Data tag = dum.last().header(h_To).param(p_tag);
  EXPECT_EQ(dum.last().header(h_Expires).value(), 300u);
  // The 202 creates the dialog: it names our target.
  ASSERT_TRUE(dum.last().exists(h_Contacts));
  EXPECT_EQ(dum.last().header(h_Contacts).front().uri().port(), 5070);
  PlainContents body("x");
  // The clock is in milliseconds. 100 s of the 300 granted have passed, so the NOTIFY must state
  // the remaining 200.
  dum.now += 100000;
  sub->send(&body);
  SipMessage& n = dum.last();
  EXPECT_EQ(n.method(), NOTIFY);
  EXPECT_EQ(n.header(h_SubscriptionState).value(), Data("active"));
  EXPECT_EQ(n.header(h_SubscriptionState).param(p_expires), Data("200"));
  EXPECT_EQ(n.header(h_Event).param(p_id), Data("7"));
  EXPECT_EQ(n.header(h_From).param(p_tag), tag);
  EXPECT_EQ(n.header(h_RequestLine).uri().port(), 5080);
  sub->dispatch(*incomingSubscribe(2, 600, true));
  EXPECT_EQ(sub->expires(), 600u);
  sub->dispatch(*incomingSubscribe(3, 0, true));
  // The first 200 answers the refresh, which sends no NOTIFY by itself. The second answers the
  // un-subscribe, and the terminating NOTIFY comes after it.
  EXPECT_EQ(codes(dum), "202,NOTIFY,200,200,NOTIFY,");
  EXPECT_EQ(dum.last().header(h_SubscriptionState).value(), Data("terminated"));
  EXPECT_EQ(h.calls, "new;refresh;byClient;terminated;");
}

// sentAfterAccept leaves out the 202 from make(); the test skips it by listing from index 1.
struct EndRow {
  const char* name;
  bool terminatingNotify;
  int how;  // 0 end(), 1 expiry timer, 2 un-subscribe
  const char* sentAfterAccept;
  const char* calls;
};

// ServerSub is already a gtest Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class ServerEnds : public ServerSub, public ::testing::WithParamInterface<EndRow> {};

TEST_P(ServerEnds, TerminatingNotifySwitch) {
  const auto& row = GetParam();
  make();
  // The switch affects the NOTIFY alone: the callbacks are the same with and without it, and an
  // un-subscribe still gets its 200.
  sub->setTerminatingNotifyEnabled(row.terminatingNotify);
  if (row.how == 0) sub->end(SubscriptionEndReason::Deactivated);
  if (row.how == 1) sub->onTimer(dum.timers.back().kind, dum.timers.back().seq);
  if (row.how == 2) sub->dispatch(*incomingSubscribe(2, 0, true));
  EXPECT_EQ(codes(dum, 1), row.sentAfterAccept);
  EXPECT_EQ(h.calls, row.calls);
  EXPECT_EQ(sub->state(), ServerSubscription::Terminated);
}

INSTANTIATE_TEST_SUITE_P(
    Switch, ServerEnds,
    ::testing::Values(EndRow{"endWithNotify", true, 0, "NOTIFY,", "new;terminated;"},
                      EndRow{"endSilent", false, 0, "", "new;terminated;"},
                      EndRow{"expiryWithNotify", true, 1, "NOTIFY,", "new;expired;terminated;"},
                      EndRow{"expirySilent", false, 1, "", "new;expired;terminated;"},
                      EndRow{"unsubscribeSilent", false, 2, "200,", "new;byClient;terminated;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerSub, EndReasonIsWrittenAndRefusedNotifyEnds) {
  make();
  PlainContents body("final");
  sub->end(SubscriptionEndReason::Deactivated, &body);
  EXPECT_EQ(dum.last().header(h_SubscriptionState).param(p_reason), Data("deactivated"));
  EXPECT_EQ(dum.last().getBodyData(), Data("final"));
  // A second subscription on the same fixture. The recorded calls are cleared so that they begin
  // with "new;" again; dum.sent keeps the old messages, and only its last one is used below.
  sub.reset();
  h.calls.clear();
  make();
  sub->send(nullptr);
  // A 481 to our NOTIFY means the subscriber no longer knows the dialog: the handler hears of the
  // refusal first, then of the end.
  sub->dispatch(*test::makeResponse(dum.last(), 481));
  EXPECT_EQ(h.calls, "new;notifyRejected;terminated;");
}

// A handler that answers at once still reads the SUBSCRIBE afterwards.
TEST_F(ServerSub, SubscribeOutlivesAnAnswerFromTheCallback) {
  struct Answering : ServerRecorder {
    void onNewSubscription(ServerSubscriptionHandle h, const SipMessage& subscribe) override {
      // Sends the 202 while start() is still inside this callback; the header read on the next
      // line must still find the SUBSCRIBE intact.
      h->accept(202);
      event = subscribe.header(h_Event).value();
    }
    Data event;
  } answering;
  auto s = incomingSubscribe(1, 300, false);
  sub = std::make_unique<ServerSubscription>(dum, answering, std::make_shared<UserProfile>(), *s,
                                             NameAddr(Uri("sip:alice@127.0.0.1:5070")));
  sub->start();
  EXPECT_EQ(answering.event, Data("kpml"));
  EXPECT_EQ(codes(dum), "202,");
}

// The notifier paces its reports on the answers to its NOTIFYs, and finds the subscription's
// dialog as this side sees it.
TEST_F(ServerSub, AcceptedNotifyIsReportedAndTheDialogIsOurs) {
  make();
  const Data tag = dum.last().header(h_To).param(p_tag);
  // Our tag, chosen in the 202, comes before the subscriber's "bt", since here we are the side
  // that was called.
  EXPECT_EQ(sub->getDialogId(), DialogId("in-1", tag, "bt"));
  sub->send(nullptr);
  sub->dispatch(*test::makeResponse(dum.last(), 200));
  EXPECT_EQ(h.calls, "new;notifyAccepted;");
  EXPECT_EQ(sub->state(), ServerSubscription::Active);
}

// The phone is reached at another address from some time in the subscription on (a new
// network): each request of ours after it names that address as its Contact (RFC 6665 and
// RFC 3261 §12.2: SUBSCRIBE and NOTIFY are target refreshes), so that the notifier's NOTIFYs
// reach the phone and the subscriber's refreshes reach the notifier we are. Before, every one
// kept the Contact the subscription began with.
enum class SubMove { Refresh, Unsubscribe, RetryAfterWait, OurNotify, OurAnswerToARefresh };
struct SubMoveRow {
  const char* name;
  SubMove step;
};

class SubscriptionMoves : public ::testing::TestWithParam<SubMoveRow> {};

TEST_P(SubscriptionMoves, TheNextRequestNamesTheNewAddress) {
  FakeDum dum;
  const SubMove step = GetParam().step;
  ClientRecorder client;
  // Needed by RetryAfterWait: the default -1 would end the subscription instead of leaving it in
  // RetryWaiting.
  client.retry = 5;
  ServerRecorder server;
  std::unique_ptr<ClientSubscription> ours;
  std::unique_ptr<ServerSubscription> theirs;
  // These steps need the notifier side, the others the subscriber side; just one of the two
  // pointers is set. A new server-side step must be added to this condition, or the switch below
  // would use a null theirs.
  if (step == SubMove::OurNotify || step == SubMove::OurAnswerToARefresh) {
    // The SUBSCRIBE is a temporary that is gone before start() runs, so what start() shows the
    // handler has to be the subscription's own copy.
    theirs = std::make_unique<ServerSubscription>(dum, server, std::make_shared<UserProfile>(),
                                                  *incomingSubscribe(1, 300, false),
                                                  NameAddr(Uri("sip:alice@127.0.0.1:5070")));
    theirs->start();
    theirs->accept();
  } else {
    ours = std::make_unique<ClientSubscription>(dum, client, std::make_shared<UserProfile>(), subscribeReq());
    ours->start();
    ours->dispatch(*answer(dum.last(), 200, "Expires: 600\r\n"));
    ours->dispatch(*notify(1, "active;expires=600"));
  }
  // Changed only once the subscription stands, so its first messages carried the old address and
  // the next one has to pick up the new.
  dum.contactHost = "10.0.0.9";
  switch (step) {
    // The latest timer is the refresh timer that the NOTIFY set.
    case SubMove::Refresh: ours->onTimer(dum.timers.back().kind, dum.timers.back().seq); break;
    case SubMove::Unsubscribe: ours->end(); break;
    case SubMove::RetryAfterWait:
      ours->dispatch(*notify(2, "terminated;reason=deactivated"));
      ASSERT_EQ(ours->state(), ClientSubscription::RetryWaiting);
      ours->onTimer(dum.timers.back().kind, dum.timers.back().seq);
      break;
    case SubMove::OurNotify: theirs->send(nullptr); break;
    case SubMove::OurAnswerToARefresh: theirs->dispatch(*incomingSubscribe(2, 600, true)); break;
  }
  SipMessage& sent = dum.last();
  EXPECT_EQ(sent.isRequest() ? sent.methodStr() : Data(std::to_string(sent.getResponseCode())),
            Data(step == SubMove::OurNotify ? "NOTIFY" : step == SubMove::OurAnswerToARefresh ? "200" : "SUBSCRIBE"));
  ASSERT_TRUE(sent.exists(h_Contacts) && !sent.header(h_Contacts).empty()) << codes(dum);
  // Only the host moves; the user and port stay those the subscription began with.
  EXPECT_EQ(sent.header(h_Contacts).front().uri().host(), Data("10.0.0.9"));
  EXPECT_EQ(sent.header(h_Contacts).front().uri().user(), Data("alice"));
  EXPECT_EQ(sent.header(h_Contacts).front().uri().port(), 5070);
}

INSTANTIATE_TEST_SUITE_P(Rows, SubscriptionMoves,
                         ::testing::Values(SubMoveRow{"refresh", SubMove::Refresh},
                                           SubMoveRow{"unsubscribe", SubMove::Unsubscribe},
                                           SubMoveRow{"retryAfterWait", SubMove::RetryAfterWait},
                                           SubMoveRow{"ourNotify", SubMove::OurNotify},
                                           SubMoveRow{"ourAnswerToARefresh", SubMove::OurAnswerToARefresh}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sip
