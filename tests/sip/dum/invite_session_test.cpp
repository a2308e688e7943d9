// INVITE session state machine tables: for each starting state and input (response,
// request, application call or timer), the messages sent, the callbacks made and the
// state reached. Both roles, with plain SipMessage objects through a recording seam.
#include <gtest/gtest.h>

#include <functional>

#include "FakeDum.h"
#include "QuietInviteHandler.h"
#include "sip/dum/DumException.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/Subscription.h"
#include "sip/message/PlainContents.h"

namespace sip {
namespace {

using test::FakeDum;
using test::kTestSdp;
using test::parseMessage;
using IS = InviteSession;

std::unique_ptr<SdpContents> sdp(int port = 4000) {
  std::string text = kTestSdp;
  text.replace(text.find("4000"), 4, std::to_string(port));
  auto msg = parseMessage("ACK sip:x@y SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKs\r\nTo: <sip:x@y>\r\n"
                          "From: <sip:a@b>;tag=1\r\nCall-ID: s\r\nCSeq: 1 ACK\r\nContent-Type: application/sdp\r\n"
                          "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
  return std::make_unique<SdpContents>(*dynamic_cast<SdpContents*>(msg->getContents()));
}

std::string body(bool withSdp) {
  if (!withSdp) return "Content-Length: 0\r\n\r\n";
  return "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(kTestSdp.size()) + "\r\n\r\n" + kTestSdp;
}

std::string names(const std::vector<std::unique_ptr<SipMessage>>& sent, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < sent.size(); ++i) {
    const SipMessage& m = *sent[i];
    s += m.isRequest() ? m.methodStr().str() : std::to_string(m.getResponseCode());
    s += ",";
  }
  return s;
}

struct RecordingInviteHandler : InviteSessionHandler {
  void add(const std::string& s) { calls += s + ";"; }
  void onNewSession(ClientInviteSessionHandle, OfferAnswerType o, const SipMessage&) override {
    add("onNewSession(uac," + std::to_string(o) + ")");
  }
  void onNewSession(ServerInviteSessionHandle, OfferAnswerType o, const SipMessage&) override {
    add("onNewSession(uas," + std::to_string(o) + ")");
  }
  void onFailure(ClientInviteSessionHandle h, const SipMessage& m) override {
    add("onFailure(" + std::to_string(m.getResponseCode()) + ")");
    if (endOnFinal) h->end();
  }
  void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override { add("onEarlyMedia"); }
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override {
    add("onProvisional(" + std::to_string(m.getResponseCode()) + ")");
  }
  void onConnected(ClientInviteSessionHandle, const SipMessage&) override { add("onConnected(uac)"); }
  void onConnected(InviteSessionHandle, const SipMessage&) override { add("onConnected"); }
  void onConnectedConfirmed(InviteSessionHandle, const SipMessage&) override { add("onConnectedConfirmed"); }
  void onStaleCallTimeout(ClientInviteSessionHandle) override { add("onStaleCallTimeout"); }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage* m) override {
    add("onTerminated(" + std::to_string(r) + ")");
    endedWith = m != nullptr && m->isResponse()
                    ? std::to_string(m->getResponseCode()) + " " + m->header(h_StatusLine).reason().str()
                    : "";
  }
  void onRedirected(ClientInviteSessionHandle h, const SipMessage&) override {
    add("onRedirected");
    if (endOnFinal) h->end();
  }
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override { add("onAnswer"); }
  void onOffer(InviteSessionHandle, const SipMessage&, const SdpContents&) override { add("onOffer"); }
  void onOfferRequired(InviteSessionHandle, const SipMessage&) override { add("onOfferRequired"); }
  void onOfferRejected(InviteSessionHandle, const SipMessage*) override { add("onOfferRejected"); }
  void onInfo(InviteSessionHandle, const SipMessage&) override { add("onInfo"); }
  void onInfoSuccess(InviteSessionHandle, const SipMessage&) override { add("onInfoSuccess"); }
  void onInfoFailure(InviteSessionHandle, const SipMessage&) override { add("onInfoFailure"); }
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle, const SipMessage&) override { add("onRefer"); }
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle sub, const SipMessage&) override {
    add(std::string("onReferAccepted(") + (sub.isValid() ? "sub" : "nosub") + ")");
  }
  void onReferRejected(InviteSessionHandle, const SipMessage& m) override {
    add("onReferRejected(" + std::to_string(m.getResponseCode()) + ")");
  }
  void onReferNoSub(InviteSessionHandle, const SipMessage&) override { add("onReferNoSub"); }
  void onSingleNotify(InviteSessionHandle, const SipMessage&) override { add("onSingleNotify"); }
  void onAckReceived(InviteSessionHandle, const SipMessage&) override { add("onAckReceived"); }
  void onReinviteEnded(InviteSessionHandle) override { add("onReinviteEnded"); }
  void onMessage(InviteSessionHandle, const SipMessage&) override { add("onMessage"); }
  void onMessageSuccess(InviteSessionHandle, const SipMessage&) override { add("onMessageSuccess"); }
  void onForkDestroyed(ClientInviteSessionHandle) override { add("onForkDestroyed"); }
  std::string calls;
  std::string endedWith;  // the answer the last onTerminated named: code and reason
  bool endOnFinal = false;  // hangs up from the callback of a refusal or redirect, as the engine does
};

// --- UAC -------------------------------------------------------------------------------

std::unique_ptr<SipMessage> makeInvite(bool withSdp) {
  return parseMessage("INVITE sip:bob@127.0.0.1:5080 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinv\r\n"
                      "To: <sip:bob@127.0.0.1>\r\nFrom: <sip:alice@127.0.0.1>;tag=atag\r\n"
                      "Call-ID: call-1\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.1:5070>\r\n" +
                      body(withSdp), false);
}

// A response from bob to a request of ours.
std::unique_ptr<SipMessage> answerTo(const SipMessage& req, int code, bool withSdp = false,
                                     const std::string& extra = "", const char* tag = "btag") {
  std::string t = "SIP/2.0 " + std::to_string(code) + " X\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinv\r\n"
                  "To: <sip:bob@127.0.0.1>";
  if (code > 100 && tag) t += std::string(";tag=") + tag;
  t += "\r\nFrom: <sip:alice@127.0.0.1>;tag=atag\r\nCall-ID: call-1\r\nCSeq: " +
       std::to_string(req.header(h_CSeq).sequence()) + " " + req.methodStr().str() + "\r\n";
  if (code < 300 && code > 100) t += "Contact: <sip:bob@127.0.0.1:5080>\r\n";
  t += extra + body(withSdp);
  return parseMessage(t);
}

// A request from bob inside the dialog of call-1 (bob is the callee).
std::unique_ptr<SipMessage> fromBob(const char* method, uint32_t cseq, bool withSdp = false,
                                    const std::string& extra = "", bool bobIsCaller = false) {
  std::string t = std::string(method) + " sip:alice@127.0.0.1:5070 SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKb" + std::to_string(cseq) + method + "\r\n";
  if (bobIsCaller) {
    t += "From: <sip:bob@127.0.0.1>;tag=btag\r\nTo: <sip:alice@127.0.0.1>;tag=r1\r\n";
  } else {
    t += "From: <sip:bob@127.0.0.1>;tag=btag\r\nTo: <sip:alice@127.0.0.1>;tag=atag\r\n";
  }
  t += "Call-ID: call-1\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContact: <sip:bob@127.0.0.1:5080>\r\n" +
       extra + body(withSdp);
  return parseMessage(t);
}

class UacTest : public ::testing::Test {
 protected:
  ClientInviteSession& start(bool withSdp = true) {
    profile->setDigestCredential("", "alice", "pw");
    session = std::make_unique<ClientInviteSession>(dum, handler, profile, makeInvite(withSdp));
    session->start();
    return *session;
  }
  void in(std::unique_ptr<SipMessage> m) { session->dispatch(*m); }
  // Fires the newest timer of a kind.
  bool fire(int kind) {
    for (auto it = dum.timers.rbegin(); it != dum.timers.rend(); ++it)
      if (it->kind == kind) {
        session->onTimer(it->kind, it->seq);
        return true;
      }
    return false;
  }
  const FakeDum::TimerRec* newest(int kind) const {
    for (auto it = dum.timers.rbegin(); it != dum.timers.rend(); ++it)
      if (it->kind == kind) return &*it;
    return nullptr;
  }
  void connect(const std::string& extra = "") {
    start();
    in(answerTo(session->invite(), 200, true, extra));
    ASSERT_EQ(session->state(), IS::Connected);
  }
  FakeDum dum;
  RecordingInviteHandler handler;
  std::shared_ptr<UserProfile> profile = std::make_shared<UserProfile>();
  std::unique_ptr<ClientInviteSession> session;
};

struct UacRow {
  const char* name;
  bool offerInInvite;
  // code, with SDP, extra header lines
  std::vector<std::tuple<int, bool, std::string>> responses;
  const char* callbacks;
  const char* sent;
  IS::State state;
};

class UacTable : public UacTest, public ::testing::WithParamInterface<UacRow> {};

TEST_P(UacTable, Responses) {
  const auto& row = GetParam();
  start(row.offerInInvite);
  for (const auto& [code, withSdp, extra] : row.responses) {
    // Answer the newest INVITE (a challenged one is sent again).
    const SipMessage* inv = nullptr;
    for (const auto& m : dum.sent)
      if (m->isRequest() && m->method() == INVITE) inv = m.get();
    in(answerTo(*inv, code, withSdp, extra));
  }
  EXPECT_EQ(handler.calls, row.callbacks);
  EXPECT_EQ(names(dum.sent), row.sent);
  EXPECT_EQ(session->state(), row.state) << IS::stateName(session->state());
}

INSTANTIATE_TEST_SUITE_P(
    Invite, UacTable,
    ::testing::Values(
        UacRow{"ringThenAnswer", true, {{100, false, ""}, {180, false, ""}, {200, true, ""}},
               "onNewSession(uac,0);onProvisional(180);onConnected(uac);onAnswer;", "INVITE,ACK,", IS::Connected},
        UacRow{"earlyMedia", true, {{183, true, ""}, {200, false, ""}},
               "onNewSession(uac,2);onProvisional(183);onEarlyMedia;onConnected(uac);onAnswer;", "INVITE,ACK,",
               IS::Connected},
        UacRow{"reliableProvisional", true, {{183, true, "Require: 100rel\r\nRSeq: 7\r\n"}},
               "onNewSession(uac,2);onProvisional(183);onEarlyMedia;", "INVITE,PRACK,", IS::UAC_Early},
        UacRow{"reliableAnswerStands", true,
               {{183, true, "Require: 100rel\r\nRSeq: 7\r\n"}, {183, true, "Require: 100rel\r\nRSeq: 7\r\n"},
                {200, false, ""}},
               "onNewSession(uac,2);onProvisional(183);onEarlyMedia;onConnected(uac);onAnswer;",
               "INVITE,PRACK,ACK,", IS::Connected},
        UacRow{"busy", true, {{486, false, ""}}, "onFailure(486);onTerminated(0);", "INVITE,", IS::Terminated},
        UacRow{"redirect", true, {{302, false, "Contact: <sip:carol@127.0.0.1>\r\n"}},
               "onRedirected;onTerminated(0);", "INVITE,", IS::Terminated},
        UacRow{"challenge", true,
               {{407, false, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"}, {200, true, ""}},
               "onNewSession(uac,2);onConnected(uac);onAnswer;", "INVITE,INVITE,ACK,", IS::Connected},
        UacRow{"offerless", false, {{200, true, ""}}, "onNewSession(uac,1);onConnected(uac);onOffer;", "INVITE,",
               IS::UAC_AnswerForAck},
        // RFC 4028 §7.4: a 422 is followed once with the Min-SE it names; a second ends the call.
        UacRow{"intervalTooSmall", true,
               {{422, false, "Min-SE: 1800\r\n"}, {200, true, "Session-Expires: 1800;refresher=uac\r\n"}},
               "onNewSession(uac,2);onConnected(uac);onAnswer;", "INVITE,INVITE,ACK,", IS::Connected},
        UacRow{"intervalTooSmallForEver", true, {{422, false, "Min-SE: 1800\r\n"}, {422, false, "Min-SE: 3600\r\n"}},
               "onFailure(422);onTerminated(0);", "INVITE,INVITE,", IS::Terminated},
        UacRow{"intervalTooSmallWithoutMinSE", true, {{422, false, ""}}, "onFailure(422);onTerminated(0);", "INVITE,",
               IS::Terminated},
        // No answer to our offer: confirmed and ended, never connected.
        UacRow{"answerMissing", true, {{200, false, ""}}, "onNewSession(uac,0);onTerminated(9);", "INVITE,ACK,BYE,",
               IS::Terminated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UacTest, ChallengedInviteCarriesCredentialsAndANewCSeq) {
  start();
  in(answerTo(session->invite(), 401, false, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
  ASSERT_EQ(dum.sent.size(), 2u);
  EXPECT_EQ(dum.sent[1]->header(h_CSeq).sequence(), 2u);
  EXPECT_TRUE(dum.sent[1]->exists(h_Authorizations));
  EXPECT_EQ(dum.sent[1]->getContents() != nullptr, true);  // the offer goes again
}

// A request of the dialog re-sent with credentials takes a new CSeq; the next request
// follows it, or the peer sees that CSeq twice and answers 500 (RFC 3261 §12.2.2).
struct ChallengedRow {
  const char* name;
  const char* method;
  std::function<void(ClientInviteSession&)> send;
};

void PrintTo(const ChallengedRow& row, std::ostream* os) { *os << row.name; }

class ChallengedInDialog : public UacTest, public ::testing::WithParamInterface<ChallengedRow> {};

TEST_P(ChallengedInDialog, TheNextRequestFollowsTheCredentialsCSeq) {
  const ChallengedRow& row = GetParam();
  connect();
  row.send(*session);
  ASSERT_EQ(dum.last().methodStr(), Data(row.method));
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 2u);
  in(answerTo(dum.last(), 407, false, "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"));
  ASSERT_EQ(dum.last().methodStr(), Data(row.method));
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 3u);
  EXPECT_TRUE(dum.last().exists(h_ProxyAuthorizations));
  session->end();
  ASSERT_EQ(dum.last().methodStr(), Data("BYE"));
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ChallengedInDialog,
    ::testing::Values(ChallengedRow{"reinvite", "INVITE", [](ClientInviteSession& s) { s.provideOffer(*sdp(6004)); }},
                      ChallengedRow{"refer", "REFER",
                                    [](ClientInviteSession& s) { s.refer(NameAddr(Uri("sip:carol@127.0.0.1")), false); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UacTest, OfferlessInviteAnswersInTheAck) {
  start(false);
  in(answerTo(session->invite(), 200, true));
  session->provideAnswer(*sdp(5000));
  EXPECT_EQ(names(dum.sent), "INVITE,ACK,");
  EXPECT_NE(dum.last().getBodyData().find("m=audio 5000"), Data::npos);
  EXPECT_EQ(session->state(), IS::Connected);
}

TEST_F(UacTest, CancelWhileEarlyThen487) {
  start();
  in(answerTo(session->invite(), 180));
  session->end();
  EXPECT_EQ(names(dum.sent), "INVITE,CANCEL,");
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 1u);
  // The transaction layer matches the CANCEL to the INVITE by its branch.
  EXPECT_FALSE(dum.sent[0]->getTransactionId().empty());
  EXPECT_EQ(dum.last().getTransactionId(), dum.sent[0]->getTransactionId());
  EXPECT_EQ(session->state(), IS::UAC_Cancelled);
  in(answerTo(session->invite(), 487));
  EXPECT_EQ(handler.calls, "onNewSession(uac,0);onProvisional(180);onTerminated(5);");
  EXPECT_EQ(dum.ended.size(), 1u);
}

// An application that hangs up from the callback of a refusal or a redirect it does not
// follow (as the engine does) finds the INVITE answered: nothing is cancelled, ringing or
// not (over TCP the CANCEL would otherwise follow the ACK onto the wire, its transaction
// gone with the answer).
TEST_F(UacTest, HangUpFromTheRefusalsCallbackCancelsNothing) {
  handler.endOnFinal = true;
  for (const int code : {302, 486, 503, 603}) {
    for (const bool ringing : {false, true}) {
      SCOPED_TRACE(std::to_string(code) + (ringing ? " after a 180" : ""));
      dum.sent.clear();
      handler.calls.clear();
      start();
      if (ringing) in(answerTo(session->invite(), 180));
      in(answerTo(session->invite(), code, false, code == 302 ? "Contact: <sip:carol@127.0.0.1>\r\n" : ""));
      EXPECT_EQ(names(dum.sent), "INVITE,");
      EXPECT_EQ(session->state(), IS::Terminated) << IS::stateName(session->state());
    }
  }
}

TEST_F(UacTest, AnswerCrossingTheCancelIsAckedAndHungUp) {
  start();
  session->end();
  in(answerTo(session->invite(), 200, true));
  EXPECT_EQ(names(dum.sent), "INVITE,CANCEL,ACK,BYE,");
  EXPECT_EQ(handler.calls, "onTerminated(5);");
}

TEST_F(UacTest, StaleCallTimeout) {
  profile->setDefaultStaleCallTime(30);
  start();
  ASSERT_NE(newest(IS::StaleCallTimer), nullptr);
  EXPECT_EQ(newest(IS::StaleCallTimer)->delayMs, 30000u);
  fire(IS::StaleCallTimer);
  EXPECT_EQ(handler.calls, "onStaleCallTimeout;onTerminated(1);");
  EXPECT_EQ(names(dum.sent), "INVITE,CANCEL,");
}

TEST_F(UacTest, StaleTimerAfterTheAnswerDoesNothing) {
  connect();
  fire(IS::StaleCallTimer);
  EXPECT_EQ(session->state(), IS::Connected);
}

TEST_F(UacTest, RepeatedTwoHundredIsAckedAgain) {
  connect();
  in(answerTo(session->invite(), 200, true));
  EXPECT_EQ(names(dum.sent), "INVITE,ACK,ACK,");
  EXPECT_EQ(handler.calls, "onNewSession(uac,2);onConnected(uac);onAnswer;");
}

TEST_F(UacTest, SecondForkIsAckedAndHungUp) {
  start();
  in(answerTo(session->invite(), 180, false, "", "fork1"));
  in(answerTo(session->invite(), 180, false, "", "fork2"));
  in(answerTo(session->invite(), 200, true, "", "fork2"));
  ASSERT_EQ(session->state(), IS::Connected);
  EXPECT_EQ(session->getDialogId().getRemoteTag(), Data("fork2"));
  in(answerTo(session->invite(), 200, true, "", "fork1"));
  EXPECT_EQ(names(dum.sent), "INVITE,ACK,ACK,BYE,");
  EXPECT_EQ(dum.sent[2]->header(h_To).param(p_tag), Data("fork1"));
  EXPECT_EQ(dum.sent[3]->header(h_To).param(p_tag), Data("fork1"));
  EXPECT_EQ(session->state(), IS::Connected);
  EXPECT_NE(handler.calls.find("onForkDestroyed"), std::string::npos);
  EXPECT_EQ(handler.calls.find("onTerminated"), std::string::npos);
}

// A proxy challenges the BYE that hangs up an extra fork's answer: it goes again with the
// account's credentials (the fork's next CSeq, the kept dialog's own untouched), and once
// answered nothing more goes; a fork whose BYE is challenged for ever stops at the challenge bound.
// Before, the challenge went unanswered and the proxy kept that branch up.
TEST_F(UacTest, SecondForksByeAnswersItsChallenge) {
  start();
  in(answerTo(session->invite(), 200, true, "", "fork2"));
  in(answerTo(session->invite(), 200, true, "", "fork1"));
  ASSERT_EQ(names(dum.sent), "INVITE,ACK,ACK,BYE,");
  const SipMessage bye = dum.last();
  const auto challenge = [](int n) {
    return "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n" + std::to_string(n) + "\", stale=true\r\n";
  };
  in(answerTo(bye, 407, false, challenge(0), "fork1"));
  ASSERT_EQ(names(dum.sent, 4), "BYE,");
  EXPECT_TRUE(dum.last().exists(h_ProxyAuthorizations));
  EXPECT_EQ(dum.last().header(h_To).param(p_tag), Data("fork1"));
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), bye.header(h_CSeq).sequence() + 1);
  in(answerTo(dum.last(), 200, false, "", "fork1"));
  session->provideOffer(*sdp(6000));
  EXPECT_EQ(names(dum.sent, 5), "INVITE,");
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 2u);

  in(answerTo(session->invite(), 200, true, "", "fork3"));
  ASSERT_EQ(dum.last().method(), BYE);
  for (int n = 1; n <= 10; ++n) {
    const SipMessage last = dum.last();
    if (last.method() != BYE) break;
    in(answerTo(last, 407, false, challenge(n), "fork3"));
  }
  size_t byes = 0;
  for (const auto& m : dum.sent) byes += m->isRequest() && m->method() == BYE && m->header(h_To).param(p_tag) == "fork3";
  EXPECT_EQ(byes, 3u) << names(dum.sent);  // stale for ever ends at the challenge bound
  EXPECT_EQ(session->state(), IS::SentReinvite);
}

TEST_F(UacTest, RingingForksEndOnceWhenOneAnswers) {
  start();
  in(answerTo(session->invite(), 180, false, "", "fork1"));
  in(answerTo(session->invite(), 180, false, "", "fork2"));
  in(answerTo(session->invite(), 180, false, "", "fork1"));  // repeated: still one early dialog
  in(answerTo(session->invite(), 180, false, "", "fork3"));
  in(answerTo(session->invite(), 200, true, "", "fork2"));
  ASSERT_EQ(session->state(), IS::Connected);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = 0; (p = handler.calls.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("onForkDestroyed"), 2u) << handler.calls;
  // A late 2xx of an ended fork (and its retransmission) is confirmed and hung up, not
  // reported again.
  in(answerTo(session->invite(), 200, true, "", "fork1"));
  in(answerTo(session->invite(), 200, true, "", "fork1"));
  EXPECT_EQ(names(dum.sent), "INVITE,ACK,ACK,BYE,ACK,BYE,");
  EXPECT_EQ(count("onForkDestroyed"), 2u) << handler.calls;
  EXPECT_EQ(session->getDialogId().getRemoteTag(), Data("fork2"));
  EXPECT_EQ(count("onTerminated"), 0u);
}

TEST_F(UacTest, ByeEitherWay) {
  connect();
  in(fromBob("BYE", 5));
  EXPECT_EQ(names(dum.sent), "INVITE,ACK,200,");
  EXPECT_NE(handler.calls.find("onTerminated(4)"), std::string::npos);
  session.reset();
  dum.sent.clear();
  handler.calls.clear();
  connect();
  session->end();
  EXPECT_EQ(names(dum.sent, 2), "BYE,");
  EXPECT_EQ(dum.last().header(h_RequestLine).uri().port(), 5080);  // the remote target
  EXPECT_EQ(dum.last().header(h_To).param(p_tag), Data("btag"));
  EXPECT_NE(handler.calls.find("onTerminated(3)"), std::string::npos);
}

TEST_F(UacTest, ReinviteAnsweredAndGlareRetried) {
  connect();
  session->provideOffer(*sdp(6000));
  EXPECT_EQ(session->state(), IS::SentReinvite);
  SipMessage reinvite = dum.last();
  EXPECT_EQ(reinvite.header(h_CSeq).sequence(), 2u);
  // Bob offers at the same time: glare, both get 491.
  in(fromBob("INVITE", 3, true));
  EXPECT_EQ(names(dum.sent, 3), "491,");
  in(answerTo(reinvite, 491));
  EXPECT_EQ(session->state(), IS::SentReinviteGlare);
  const auto* glare = newest(IS::GlareTimer);
  ASSERT_NE(glare, nullptr);
  EXPECT_GE(glare->delayMs, 2100u);  // we own the Call-ID
  EXPECT_LE(glare->delayMs, 4000u);
  fire(IS::GlareTimer);
  EXPECT_EQ(names(dum.sent, 4), "INVITE,");
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), 3u);
  in(answerTo(dum.last(), 200, true));
  EXPECT_EQ(names(dum.sent, 5), "ACK,");
  EXPECT_EQ(session->state(), IS::Connected);
  // Offers are taken again once the retried re-INVITE is answered, not at its 491.
  EXPECT_EQ(handler.calls, "onNewSession(uac,2);onConnected(uac);onAnswer;onAnswer;onReinviteEnded;");
  EXPECT_NE(session->getLocalSdp()->getBodyData().find("6000"), Data::npos);
}

// A peer that answers every re-INVITE 491 is asked again after each wait three times, and
// the fourth 491 fails the offer as any refusal does (the session kept, its old description
// standing); a session refresh failing so reports nothing. A later offer has its own retries.
TEST_F(UacTest, ReinviteMetBy491ForEverFailsAfterItsRetries) {
  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "session refresh" : "offer of the user's");
    connect();
    const size_t from = dum.sent.size();
    if (refresh) {
      ASSERT_TRUE(session->refreshNow());
    } else {
      session->provideOffer(*sdp(6000));
    }
    for (int sent = 1; sent <= 4; ++sent) {
      SCOPED_TRACE(sent);
      ASSERT_EQ(session->state(), IS::SentReinvite);
      const size_t glares = dum.timers.size();
      in(answerTo(dum.last(), 491));
      if (sent == 4) break;
      ASSERT_EQ(session->state(), IS::SentReinviteGlare);
      ASSERT_EQ(dum.timers.size(), glares + 1);
      ASSERT_EQ(dum.timers.back().kind, IS::GlareTimer);
      fire(IS::GlareTimer);
    }
    EXPECT_EQ(session->state(), IS::Connected);
    EXPECT_EQ(names(dum.sent, from), "INVITE,INVITE,INVITE,INVITE,") << "no fifth re-INVITE";
    fire(IS::GlareTimer);  // the last wait's timer, late: nothing more
    EXPECT_EQ(names(dum.sent, from), "INVITE,INVITE,INVITE,INVITE,");
    EXPECT_EQ(handler.calls.find("onOfferRejected") != std::string::npos, !refresh) << handler.calls;
    EXPECT_NE(handler.calls.find("onReinviteEnded"), std::string::npos) << handler.calls;
    EXPECT_EQ(session->getLocalSdp()->getBodyData().find("6000"), Data::npos) << "the old description stands";
    // The next offer is retried as often again.
    session->provideOffer(*sdp(6002));
    in(answerTo(dum.last(), 491));
    EXPECT_EQ(session->state(), IS::SentReinviteGlare);
    fire(IS::GlareTimer);
    in(answerTo(dum.last(), 200, true));
    EXPECT_EQ(session->state(), IS::Connected);
    EXPECT_NE(session->getLocalSdp()->getBodyData().find("6002"), Data::npos);
    session.reset();
    dum.sent.clear();
    dum.timers.clear();
    handler.calls.clear();
  }
}

// A request of ours answered 481 sends a BYE, but the session is told ended by the peer's own
// BYE when it comes before our BYE's answer: the peer hung up as our request crossed its BYE.
// Without it, our BYE's answer (or the wait for one) ends the session with the 481. For the
// re-INVITE, INFO and REFER alike.
TEST_F(UacTest, A481CrossingThePeersByeEndsAsItsHangUp) {
  struct Row {
    const char* name;
    std::function<void(ClientInviteSession&)> send;
  };
  const Row rows[] = {
      {"re-INVITE", [](ClientInviteSession& s) { s.provideOffer(*sdp(6000)); }},
      {"INFO", [](ClientInviteSession& s) { s.info(PlainContents("x")); }},
      {"REFER", [](ClientInviteSession& s) { s.refer(NameAddr(Uri("sip:carol@127.0.0.1"))); }},
  };
  enum class End { PeersBye, ByeAnswered, NoAnswer, LocalHangUp };
  for (const Row& row : rows) {
    for (const End end : {End::PeersBye, End::ByeAnswered, End::NoAnswer, End::LocalHangUp}) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(static_cast<int>(end)));
      connect();
      row.send(*session);
      const size_t from = dum.sent.size();
      in(answerTo(dum.last(), 481));
      ASSERT_EQ(names(dum.sent, from), "BYE,");
      const SipMessage bye = dum.last();
      EXPECT_EQ(session->state(), IS::Terminated);
      EXPECT_EQ(handler.calls.find("onTerminated"), std::string::npos) << handler.calls;
      switch (end) {
        case End::PeersBye:
          in(fromBob("BYE", 5));
          EXPECT_EQ(names(dum.sent, from), "BYE,200,");
          EXPECT_NE(handler.calls.find("onTerminated(4)"), std::string::npos) << handler.calls;
          in(answerTo(bye, 481));
          break;
        case End::ByeAnswered:
          in(answerTo(bye, 481));
          EXPECT_NE(handler.calls.find("onTerminated(0)"), std::string::npos) << handler.calls;
          in(fromBob("BYE", 5));  // late: answered, told nothing more
          break;
        case End::NoAnswer:
          ASSERT_TRUE(fire(IS::ByeAnswerTimer));
          EXPECT_NE(handler.calls.find("onTerminated(0)"), std::string::npos) << handler.calls;
          break;
        case End::LocalHangUp:
          session->end();
          EXPECT_NE(handler.calls.find("onTerminated(3)"), std::string::npos) << handler.calls;
          in(answerTo(bye, 481));  // the BYE still out waits for its answer, told nothing more
          break;
      }
      const size_t first = handler.calls.find("onTerminated");
      EXPECT_EQ(handler.calls.find("onTerminated", first + 1), std::string::npos) << "told once: " << handler.calls;
      EXPECT_EQ(std::count(dum.ended.begin(), dum.ended.end(), session->getId()) > 0, true);
      session.reset();
      dum.sent.clear();
      dum.timers.clear();
      dum.ended.clear();
      handler.calls.clear();
    }
  }
}

TEST_F(UacTest, ReinviteRefusedKeepsTheSession) {
  connect();
  session->provideOffer(*sdp(6000));
  in(answerTo(dum.last(), 488));
  EXPECT_EQ(session->state(), IS::Connected);
  EXPECT_NE(handler.calls.find("onOfferRejected;onReinviteEnded;"), std::string::npos) << handler.calls;
  session->provideOffer(*sdp(6002));
  in(answerTo(dum.last(), 481));
  EXPECT_EQ(session->state(), IS::Terminated);
  EXPECT_EQ(names(dum.sent, 3), "INVITE,BYE,");
  // A dialog gone at the peer takes no further offer.
  EXPECT_EQ(handler.calls.find("onReinviteEnded;", handler.calls.find("onOfferRejected;onReinviteEnded;") + 30),
            std::string::npos)
      << handler.calls;
}

// RFC 3261 §14.2: the offer of a re-INVITE is answered in its 2xx. A 2xx without an answer is
// acknowledged and fails the offer, the session and its description kept, and the next offer
// goes out; a session refresh answered so reports nothing. Before, the failed offer was taken
// as our description and never reported, and a hold waited for its answer for ever.
TEST_F(UacTest, ReinviteAnsweredWithoutAnAnswerFailsTheOffer) {
  connect();
  const Data before = session->getLocalSdp()->getBodyData();
  handler.calls.clear();
  session->provideOffer(*sdp(6000));
  in(answerTo(dum.last(), 200));
  EXPECT_EQ(names(dum.sent, 2), "INVITE,ACK,");
  EXPECT_EQ(session->state(), IS::Connected);
  EXPECT_EQ(handler.calls, "onOfferRejected;onReinviteEnded;");
  EXPECT_EQ(session->getLocalSdp()->getBodyData(), before);
  session->provideOffer(*sdp(6002));
  in(answerTo(dum.last(), 200, true));
  EXPECT_EQ(names(dum.sent, 4), "INVITE,ACK,");
  EXPECT_EQ(handler.calls, "onOfferRejected;onReinviteEnded;onAnswer;onReinviteEnded;");
  EXPECT_NE(session->getLocalSdp()->getBodyData().find("6002"), Data::npos);
  handler.calls.clear();
  ASSERT_TRUE(session->refreshNow());
  in(answerTo(dum.last(), 200));
  EXPECT_EQ(names(dum.sent, 6), "INVITE,ACK,");
  EXPECT_EQ(handler.calls, "onReinviteEnded;");
  EXPECT_NE(session->getLocalSdp()->getBodyData().find("6002"), Data::npos);
}

// A session refresh asked now offers the last description again and reports nothing when
// answered. One the stack answers itself with 503 (no destination of the peer took it: its
// connection refused) ends the session with a BYE, as a 408 does; an offer of the user's
// failing so only tells of the rejected offer, the session kept.
TEST_F(UacTest, RefreshNowThatReachesNoOneEndsTheSession) {
  connect();
  ASSERT_TRUE(session->refreshNow());
  ASSERT_EQ(dum.last().methodStr(), Data("INVITE"));
  EXPECT_FALSE(session->refreshNow()) << "one re-INVITE at a time";
  in(answerTo(dum.last(), 200, true));
  EXPECT_EQ(session->state(), IS::Connected);
  EXPECT_EQ(handler.calls.find("onOfferRejected"), std::string::npos) << handler.calls;

  session->provideOffer(*sdp(6000));
  in(answerTo(dum.last(), 503));  // the peer's own 503: the session stands
  EXPECT_EQ(session->state(), IS::Connected);
  session->provideOffer(*sdp(6002));
  auto local = answerTo(dum.last(), 503);
  local->setFromExternal(false);
  in(std::move(local));
  EXPECT_EQ(session->state(), IS::Connected) << "the user's offer failing locally keeps the call";
  EXPECT_NE(handler.calls.find("onOfferRejected"), std::string::npos) << handler.calls;

  ASSERT_TRUE(session->refreshNow());
  auto unreachable = answerTo(dum.last(), 503);
  unreachable->setFromExternal(false);
  in(std::move(unreachable));
  EXPECT_EQ(session->state(), IS::Terminated);
  EXPECT_EQ(names(dum.sent, dum.sent.size() - 2), "INVITE,BYE,");
}

TEST_F(UacTest, ReceivedReinviteAnsweredThenAcked) {
  connect();
  in(fromBob("INVITE", 4, true));
  EXPECT_EQ(session->state(), IS::ReceivedReinvite);
  // A second offer before we answer the first: 500 with Retry-After.
  in(fromBob("INVITE", 5, true));
  EXPECT_EQ(names(dum.sent, 2), "500,");
  EXPECT_TRUE(dum.last().exists(h_RetryAfter));
  session->provideAnswer(*sdp(7000));
  EXPECT_EQ(names(dum.sent, 3), "200,");
  EXPECT_TRUE(fire(IS::Retransmit2xxTimer));
  EXPECT_EQ(names(dum.sent, 4), "200,");
  EXPECT_EQ(newest(IS::Retransmit2xxTimer)->delayMs, 1000u);
  in(fromBob("ACK", 4));
  EXPECT_EQ(session->state(), IS::Connected);
  EXPECT_FALSE(fire(IS::Retransmit2xxTimer) && dum.sent.size() > 5);
  EXPECT_EQ(handler.calls, "onNewSession(uac,2);onConnected(uac);onAnswer;onOffer;onAckReceived;onReinviteEnded;");
}

TEST_F(UacTest, ReceivedReinviteOfferRejected) {
  connect();
  in(fromBob("INVITE", 4, true));
  session->reject(488);
  EXPECT_EQ(names(dum.sent, 2), "488,");
  EXPECT_EQ(session->state(), IS::Connected);
}

TEST_F(UacTest, UpdateOfferAnsweredInIts200) {
  connect();
  in(fromBob("UPDATE", 4, true));
  EXPECT_EQ(session->state(), IS::ReceivedUpdate);
  session->provideAnswer(*sdp(7100));
  EXPECT_EQ(names(dum.sent, 2), "200,");
  EXPECT_TRUE(dum.last().hasBody());
  EXPECT_EQ(session->state(), IS::Connected);
}

// The phone is reached at another address from some time in the call on (a new network): the
// dialog's next target refresh names it as the Contact (RFC 3261 §12.2), whether we send it or
// answer it, and so do the requests after it. Before, our re-INVITE kept the address the call
// began with, and the 2xx of theirs carried no Contact at all.
enum class Refresh { OurReinvite, TheirReinvite, TheirUpdate };
struct MovedRow {
  const char* name;
  Refresh refresh;
};

class MovedContact : public UacTest, public ::testing::WithParamInterface<MovedRow> {};

TEST_P(MovedContact, TheNextTargetRefreshNamesTheNewAddress) {
  connect();
  dum.contactHost = "10.0.0.9";
  switch (GetParam().refresh) {
    case Refresh::OurReinvite: session->provideOffer(*sdp(6000)); break;
    case Refresh::TheirReinvite:
      in(fromBob("INVITE", 4, true));
      session->provideAnswer(*sdp(7000));
      break;
    case Refresh::TheirUpdate:
      in(fromBob("UPDATE", 4, true));
      session->provideAnswer(*sdp(7100));
      break;
  }
  ASSERT_TRUE(dum.last().exists(h_Contacts)) << names(dum.sent);
  EXPECT_EQ(dum.last().header(h_Contacts).front().uri().host(), Data("10.0.0.9"));
  EXPECT_EQ(dum.last().header(h_Contacts).front().uri().user(), Data("alice"));
  session->end();
  ASSERT_EQ(dum.last().method(), BYE);
  EXPECT_EQ(dum.last().header(h_Contacts).front().uri().host(), Data("10.0.0.9"));
}

INSTANTIATE_TEST_SUITE_P(Rows, MovedContact,
                         ::testing::Values(MovedRow{"ourReinvite", Refresh::OurReinvite},
                                           MovedRow{"theirReinvite", Refresh::TheirReinvite},
                                           MovedRow{"theirUpdate", Refresh::TheirUpdate}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UacTest, InfoMessageAndNotifyInTheDialog) {
  connect();
  in(fromBob("INFO", 4));
  session->acceptNIT();
  in(fromBob("MESSAGE", 5));
  session->rejectNIT(415);
  in(fromBob("NOTIFY", 6, false, "Event: talk\r\n"));
  EXPECT_EQ(names(dum.sent, 2), "200,415,200,");
  EXPECT_EQ(handler.calls, "onNewSession(uac,2);onConnected(uac);onAnswer;onInfo;onMessage;onSingleNotify;");
  PlainContents text("hello");
  session->info(text);
  EXPECT_THROW(session->message(text), UsageUseException);  // one at a time
  in(answerTo(dum.last(), 200));
  session->message(text);
  in(answerTo(dum.last(), 404));
  EXPECT_NE(handler.calls.find("onInfoSuccess;"), std::string::npos);
  EXPECT_EQ(session->state(), IS::Connected);
}

TEST_F(UacTest, OutOfOrderCSeqIsRefused) {
  connect();
  in(fromBob("INFO", 9));
  session->acceptNIT();
  in(fromBob("INFO", 8));
  EXPECT_EQ(names(dum.sent, 2), "200,500,");
}

TEST_F(UacTest, SessionTimerWeRefresh) {
  connect("Session-Expires: 1800;refresher=uac\r\nRequire: timer\r\n");
  EXPECT_EQ(session->sessionInterval(), 1800u);
  EXPECT_TRUE(session->weRefresh());
  ASSERT_NE(newest(IS::SessionRefreshTimer), nullptr);
  EXPECT_EQ(newest(IS::SessionRefreshTimer)->delayMs, 900000u);
  fire(IS::SessionRefreshTimer);
  EXPECT_EQ(names(dum.sent, 2), "INVITE,");
  EXPECT_EQ(dum.last().header(h_SessionExpires).param(p_refresher), Data("uac"));
  in(answerTo(dum.last(), 200, true, "Session-Expires: 1800;refresher=uac\r\n"));
  // A refresh is not a new answer for the application; the offers kept during it may go now.
  EXPECT_EQ(handler.calls, "onNewSession(uac,2);onConnected(uac);onAnswer;onReinviteEnded;");
  EXPECT_EQ(newest(IS::SessionRefreshTimer)->delayMs, 900000u);
}

// The INVITE after a 422 asks for the Min-SE named (Session-Expires and Min-SE, RFC 4028
// §7.4) with the next CSeq; the session then runs the interval granted.
TEST_F(UacTest, AnIntervalTooSmallIsAskedAgainWithTheMinimumNamed) {
  profile->setDefaultSessionTime(90);
  start();
  in(answerTo(session->invite(), 422, false, "Min-SE: 1800\r\n"));
  ASSERT_EQ(names(dum.sent), "INVITE,INVITE,");
  const SipMessage& again = dum.last();
  EXPECT_EQ(again.header(h_SessionExpires).value(), 1800u);
  EXPECT_EQ(again.header(h_MinSE).value(), 1800u);
  EXPECT_EQ(again.header(h_CSeq).sequence(), 2u);
  EXPECT_NE(again.header(h_Vias).front().param(p_branch), dum.sent[0]->header(h_Vias).front().param(p_branch));
  in(answerTo(again, 200, true, "Session-Expires: 1800;refresher=uac\r\n"));
  EXPECT_EQ(session->state(), IS::Connected);
  EXPECT_EQ(session->sessionInterval(), 1800u);
  // A minimum no higher than asked would be refused again: the call ends.
  session.reset();
  dum.sent.clear();
  handler.calls.clear();
  start();
  in(answerTo(session->invite(), 422, false, "Min-SE: 90\r\n"));
  EXPECT_EQ(names(dum.sent), "INVITE,");
  EXPECT_EQ(session->state(), IS::Terminated);
}

// Our session refresh refused 491 four times (or once with another code): the session is not
// refreshed, and a BYE goes before it lapses (its interval less a third, at most 32 s, after
// the last refresh), the call told ended with the refusal. A refresh of the peer's meanwhile
// keeps it.
TEST_F(UacTest, ARefusedSessionRefreshEndsTheCallBeforeItLapses) {
  for (const int refusal : {491, 500}) {
    for (const bool peerRefreshes : {false, true}) {
      SCOPED_TRACE(std::to_string(refusal) + (peerRefreshes ? " then the peer refreshes" : ""));
      dum.now = 1000;
      connect("Session-Expires: 90;refresher=uac\r\n");
      ASSERT_TRUE(session->weRefresh());
      dum.now += 45000;
      fire(IS::SessionRefreshTimer);
      const size_t from = dum.sent.size();
      for (int sent = 1; sent <= (refusal == 491 ? 4 : 1); ++sent) {
        ASSERT_EQ(session->state(), IS::SentReinvite);
        in(answerTo(dum.last(), refusal));
        if (session->state() != IS::SentReinviteGlare) break;
        dum.now += 3000;
        fire(IS::GlareTimer);
      }
      ASSERT_EQ(session->state(), IS::Connected);
      const auto* bye = newest(IS::SessionExpiredTimer);
      ASSERT_NE(bye, nullptr);
      // Lapses at 91 s; the BYE 30 s before it.
      EXPECT_EQ(bye->delayMs, 61000u - dum.now) << "now " << dum.now;
      if (peerRefreshes) {
        in(fromBob("INVITE", 7, true, "Session-Expires: 90;refresher=uas\r\n"));
        session->provideAnswer(*sdp(4000));
        in(fromBob("ACK", 7));
        fire(IS::SessionExpiredTimer);  // the old one: nothing
        EXPECT_EQ(session->state(), IS::Connected);
      } else {
        fire(IS::SessionExpiredTimer);
        EXPECT_EQ(names(dum.sent, from).substr(names(dum.sent, from).size() - 4), "BYE,");
        EXPECT_EQ(session->state(), IS::Terminated);
        EXPECT_NE(handler.calls.find("onTerminated(0)"), std::string::npos) << handler.calls;
        EXPECT_EQ(handler.endedWith, std::to_string(refusal) + " X (the session refresh was refused)");
      }
      session.reset();
      dum.sent.clear();
      dum.timers.clear();
      handler.calls.clear();
    }
  }
}

TEST_F(UacTest, SessionTimerPeerSilentEndsTheCall) {
  connect("Session-Expires: 90;refresher=uas\r\n");
  EXPECT_FALSE(session->weRefresh());
  ASSERT_NE(newest(IS::SessionExpiredTimer), nullptr);
  EXPECT_EQ(newest(IS::SessionExpiredTimer)->delayMs, 60000u);
  fire(IS::SessionExpiredTimer);
  EXPECT_EQ(names(dum.sent, 2), "BYE,");
  EXPECT_NE(handler.calls.find("onTerminated(1)"), std::string::npos);
}

TEST_F(UacTest, RefresherNamesTheRolesOfEachTransaction) {
  // We called; bob refreshes. In bob's re-INVITE bob is the UAC, so he writes "uac" and
  // our 200 must repeat "uac" although we are the caller of the dialog.
  connect("Session-Expires: 90;refresher=uas\r\n");
  EXPECT_FALSE(session->weRefresh());
  in(fromBob("INVITE", 4, true, "Session-Expires: 90;refresher=uac\r\n"));
  EXPECT_FALSE(session->weRefresh());
  session->provideAnswer(*sdp());
  ASSERT_TRUE(dum.last().exists(h_SessionExpires));
  EXPECT_EQ(dum.last().header(h_SessionExpires).param(p_refresher), Data("uac"));
  in(fromBob("ACK", 4));
  EXPECT_NE(newest(IS::SessionExpiredTimer), nullptr);
  // Now bob asks us to refresh: as UAS of his request we are "uas".
  in(fromBob("INVITE", 5, true, "Session-Expires: 90;refresher=uas\r\n"));
  EXPECT_TRUE(session->weRefresh());
  session->provideAnswer(*sdp());
  EXPECT_EQ(dum.last().header(h_SessionExpires).param(p_refresher), Data("uas"));
}

TEST_F(UacTest, OperationsOutOfStateAreRefused) {
  start();
  EXPECT_THROW(session->provideOffer(*sdp()), UsageUseException);
  EXPECT_THROW(session->info(PlainContents("x")), UsageUseException);
  EXPECT_THROW(session->acceptNIT(), UsageUseException);
}

// --- UAS -------------------------------------------------------------------------------

std::unique_ptr<SipMessage> bobInvites(bool withSdp, const std::string& extra = "") {
  return parseMessage("INVITE sip:alice@127.0.0.1:5070 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKbi\r\n"
                      "From: <sip:bob@127.0.0.1>;tag=btag\r\nTo: <sip:alice@127.0.0.1>\r\n"
                      "Call-ID: call-1\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:5080>\r\n" + extra +
                      body(withSdp));
}

class UasTest : public UacTest {
 protected:
  ServerInviteSession& receive(bool withSdp = true, const std::string& extra = "") {
    invite = bobInvites(withSdp, extra);
    server = std::make_unique<ServerInviteSession>(dum, handler, profile, std::make_shared<SipMessage>(*invite),
                                                   NameAddr(Uri("sip:alice@127.0.0.1:5070")));
    server->start();
    return *server;
  }
  void inS(std::unique_ptr<SipMessage> m) { server->dispatch(*m); }
  bool fireS(int kind) {
    for (auto it = dum.timers.rbegin(); it != dum.timers.rend(); ++it)
      if (it->kind == kind) {
        server->onTimer(it->kind, it->seq);
        return true;
      }
    return false;
  }
  std::unique_ptr<SipMessage> invite;
  std::unique_ptr<ServerInviteSession> server;
};

TEST_F(UasTest, OfferAnsweredRingingAcceptedAcked) {
  receive();
  EXPECT_EQ(handler.calls, "onNewSession(uas,1);onOffer;");
  server->provisional(180);
  ASSERT_EQ(names(dum.sent), "180,");
  const Data tag = dum.last().header(h_To).param(p_tag);
  EXPECT_FALSE(tag.empty());
  EXPECT_TRUE(dum.last().exists(h_Contacts));
  EXPECT_THROW(server->accept(), UsageUseException);  // no answer yet
  server->provideAnswer(*sdp(8000));
  server->accept();
  EXPECT_EQ(names(dum.sent), "180,200,");
  EXPECT_EQ(dum.last().header(h_To).param(p_tag), tag);
  EXPECT_TRUE(dum.last().hasBody());
  EXPECT_EQ(server->state(), IS::UAS_Accepted);
  fireS(IS::Retransmit2xxTimer);
  EXPECT_EQ(names(dum.sent), "180,200,200,");
  inS(fromBob("ACK", 1, false, "", true));
  EXPECT_EQ(server->state(), IS::Connected);
  EXPECT_EQ(handler.calls, "onNewSession(uas,1);onOffer;onConnected;onConnectedConfirmed;");
  // Our BYE goes to bob's Contact with our tag in From.
  server->end();
  EXPECT_EQ(dum.last().method(), BYE);
  EXPECT_EQ(dum.last().header(h_From).param(p_tag), tag);
  EXPECT_EQ(dum.last().header(h_To).param(p_tag), Data("btag"));
}

// The pending-offer query the engine asks before it answers: their INVITE's offer until an
// answer went out reliably or in the 2xx, then only a re-INVITE or UPDATE that carries one.
TEST_F(UasTest, PendingRemoteOfferFollowsTheOfferAnswerExchange) {
  receive(false);
  EXPECT_FALSE(server->hasPendingRemoteOffer());  // offerless: we must offer
  server.reset();
  dum.sent.clear();
  receive(true, "Require: 100rel\r\n");
  EXPECT_TRUE(server->hasPendingRemoteOffer());
  server->provideAnswer(*sdp(8000));
  EXPECT_TRUE(server->hasPendingRemoteOffer());  // not sent yet
  server->provisional(183, true);
  EXPECT_FALSE(server->hasPendingRemoteOffer());  // answered in a reliable 183
}

TEST_F(UacTest, PendingRemoteOfferInTheirReinviteAndUpdate) {
  connect();
  EXPECT_FALSE(session->hasPendingRemoteOffer());
  in(fromBob("INVITE", 4, true));
  EXPECT_TRUE(session->hasPendingRemoteOffer());
  session->provideAnswer(*sdp(7000));
  EXPECT_FALSE(session->hasPendingRemoteOffer());  // answered in the 2xx
  in(fromBob("ACK", 4));
  in(fromBob("UPDATE", 5, true));
  EXPECT_TRUE(session->hasPendingRemoteOffer());
  session->provideAnswer(*sdp(7100));
  EXPECT_FALSE(session->hasPendingRemoteOffer());
}

TEST_F(UasTest, EarlyMediaCarriesTheAnswer) {
  receive();
  server->provideAnswer(*sdp(8000));
  server->provisional(183, true);
  EXPECT_TRUE(dum.last().hasBody());
}

struct UasEndRow {
  const char* name;
  int action;  // 0 reject 486, 1 redirect, 2 CANCEL from bob, 3 end before answer, 4 ACK never comes
  const char* sent;
  const char* lastCallback;
};

class UasEnds : public UasTest, public ::testing::WithParamInterface<UasEndRow> {};

TEST_P(UasEnds, Table) {
  const auto& row = GetParam();
  receive();
  server->provisional(180);
  switch (row.action) {
    case 0: server->reject(486); break;
    case 1: server->redirect({NameAddr(Uri("sip:carol@127.0.0.1"))}); break;
    case 2: inS(fromBob("CANCEL", 1, false, "", true)); break;
    case 3: server->end(); break;
    case 4:
      server->provideAnswer(*sdp());
      server->accept();
      fireS(IS::AckTimeoutTimer);
      break;
  }
  EXPECT_EQ(names(dum.sent), row.sent);
  EXPECT_NE(handler.calls.find(row.lastCallback), std::string::npos) << handler.calls;
  EXPECT_EQ(server->state(), IS::Terminated);
}

INSTANTIATE_TEST_SUITE_P(
    Early, UasEnds,
    ::testing::Values(UasEndRow{"reject", 0, "180,486,", "onTerminated(7)"},
                      UasEndRow{"redirect", 1, "180,302,", "onTerminated(7)"},
                      UasEndRow{"remoteCancel", 2, "180,487,", "onTerminated(6)"},
                      UasEndRow{"localEnd", 3, "180,480,", "onTerminated(7)"},
                      UasEndRow{"ackTimeout", 4, "180,200,BYE,", "onTerminated(1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UasTest, OfferlessInviteTakesTheAnswerFromTheAck) {
  receive(false);
  EXPECT_EQ(handler.calls, "onNewSession(uas,0);onOfferRequired;");
  EXPECT_THROW(server->provideAnswer(*sdp()), UsageUseException);
  server->provideOffer(*sdp(9000));
  server->accept();
  EXPECT_NE(dum.last().getBodyData().find("9000"), Data::npos);
  auto ack = fromBob("ACK", 1, true, "", true);
  inS(std::move(ack));
  EXPECT_EQ(handler.calls, "onNewSession(uas,0);onOfferRequired;onConnected;onConnectedConfirmed;onAnswer;");
}

TEST_F(UasTest, OfferlessInviteWithoutAnswerInAckIsHungUp) {
  receive(false);
  server->provideOffer(*sdp(9000));
  server->accept();
  inS(fromBob("ACK", 1, false, "", true));
  EXPECT_EQ(names(dum.sent), "200,BYE,");
  EXPECT_NE(handler.calls.find("onTerminated(0)"), std::string::npos);
}

TEST_F(UasTest, SessionTimerAskedByTheCaller) {
  receive(true, "Supported: timer\r\nSession-Expires: 1800\r\n");
  server->provideAnswer(*sdp());
  server->accept();
  const SipMessage& ok = dum.last();
  ASSERT_TRUE(ok.exists(h_SessionExpires));
  EXPECT_EQ(ok.header(h_SessionExpires).value(), 1800u);
  // Without a refresher named, the callee refreshes by default.
  EXPECT_EQ(ok.header(h_SessionExpires).param(p_refresher), Data("uas"));
  inS(fromBob("ACK", 1, false, "", true));
  ASSERT_NE(newest(IS::SessionRefreshTimer), nullptr);
}

TEST_F(UasTest, RequestsAfterTheEndAreAnswered) {
  receive();
  server->reject(603);
  inS(fromBob("BYE", 2, false, "", true));
  EXPECT_EQ(names(dum.sent), "603,200,");
}

// --- REFER ------------------------------------------------------------------------------

struct QuietSubs : ClientSubscriptionHandler, ServerSubscriptionHandler {
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage&, bool) override { calls += "pending;"; }
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage&, bool) override { calls += "active;"; }
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage*) override { calls += "ended;"; }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override { calls += "new;"; }
  void onNewSubscription(ServerSubscriptionHandle, const SipMessage&) override {}
  void onTerminated(ServerSubscriptionHandle) override { calls += "serverEnded;"; }
  std::string calls;
};

// The manager seam with the refer subscriptions it would own.
struct ReferDum : FakeDum {
  ClientSubscription* makeReferSubscription(std::shared_ptr<DialogState> d, const SipMessage& refer,
                                            std::shared_ptr<UserProfile> p) override {
    clients.push_back(std::make_unique<ClientSubscription>(*this, subs, p, refer, std::move(d)));
    return clients.back().get();
  }
  ServerSubscription* makeReferServerSubscription(std::shared_ptr<DialogState> d, const SipMessage& refer,
                                                  std::shared_ptr<UserProfile> p) override {
    if (!serverSubs) return nullptr;
    servers.push_back(std::make_unique<ServerSubscription>(*this, subs, p, refer, std::move(d)));
    return servers.back().get();
  }
  QuietSubs subs;
  bool serverSubs = true;
  std::vector<std::unique_ptr<ClientSubscription>> clients;
  std::vector<std::unique_ptr<ServerSubscription>> servers;
};

class ReferTest : public ::testing::Test {
 protected:
  void connect() {
    session = std::make_unique<ClientInviteSession>(dum, handler, profile, makeInvite(true));
    session->start();
    session->dispatch(*answerTo(session->invite(), 200, true));
    ASSERT_EQ(session->state(), IS::Connected);
    handler.calls.clear();
  }
  void in(std::unique_ptr<SipMessage> m) { session->dispatch(*m); }
  ReferDum dum;
  RecordingInviteHandler handler;
  std::shared_ptr<UserProfile> profile = std::make_shared<UserProfile>();
  std::unique_ptr<ClientInviteSession> session;
};

struct IncomingReferRow {
  const char* name;
  std::string headers;
  bool serverSubs;
  const char* sent;
  const char* calls;
};

class IncomingRefer : public ReferTest, public ::testing::WithParamInterface<IncomingReferRow> {};

TEST_P(IncomingRefer, Table) {
  const auto& row = GetParam();
  connect();
  dum.serverSubs = row.serverSubs;
  const size_t before = dum.sent.size();
  in(fromBob("REFER", 5, false, row.headers));
  EXPECT_EQ(names(dum.sent, before), row.sent);
  EXPECT_EQ(handler.calls, row.calls);
  EXPECT_EQ(session->state(), IS::Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IncomingRefer,
    ::testing::Values(
        IncomingReferRow{"withSubscription", "Refer-To: <sip:carol@127.0.0.1>\r\n", true, "", "onRefer;"},
        IncomingReferRow{"noReferTo", "", true, "400,", ""},
        IncomingReferRow{"badReferTo", "Refer-To: <sip:carol@h\r\n", true, "400,", ""},
        IncomingReferRow{"noSubscription", "Refer-To: <sip:carol@h>\r\nRefer-Sub: false\r\n", true, "",
                         "onReferNoSub;"},
        IncomingReferRow{"noReferHandling", "Refer-To: <sip:carol@h>\r\n", false, "489,", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReferTest, AcceptedReferNotifiesInTheSessionsCSeqOrder) {
  connect();
  in(fromBob("REFER", 5, false, "Refer-To: <sip:carol@127.0.0.1>\r\n"));
  ASSERT_EQ(dum.servers.size(), 1u);
  ServerSubscription& sub = *dum.servers.front();
  const size_t before = dum.sent.size();
  sub.accept();
  ASSERT_EQ(names(dum.sent, before), "202,NOTIFY,");
  const SipMessage& notify = *dum.sent.back();
  EXPECT_EQ(notify.header(h_Event).value(), Data("refer"));
  EXPECT_EQ(notify.header(h_Event).param(p_id), Data("5"));
  EXPECT_EQ(notify.header(h_SubscriptionState).value(), Data("active"));
  EXPECT_EQ(notify.header(h_ContentType).subType(), Data("sipfrag"));
  const uint32_t notifyCSeq = notify.header(h_CSeq).sequence();
  sub.sendReferStatus(200);
  EXPECT_EQ(dum.sent.back()->header(h_SubscriptionState).value(), Data("terminated"));
  EXPECT_EQ(dum.sent.back()->header(h_CSeq).sequence(), notifyCSeq + 1);
  EXPECT_EQ(dum.subs.calls, "serverEnded;");
  // The session's next request follows the subscription's NOTIFYs in the same dialog.
  session->end();
  EXPECT_EQ(dum.last().method(), BYE);
  EXPECT_EQ(dum.last().header(h_CSeq).sequence(), notifyCSeq + 2);
  EXPECT_THROW(sub.sendReferStatus(180), UsageUseException);
}

TEST_F(ReferTest, OutgoingReferAndItsAnswers) {
  connect();
  session->refer(NameAddr(Uri("sip:carol@127.0.0.1")));
  const SipMessage refer = dum.last();
  EXPECT_EQ(refer.method(), REFER);
  EXPECT_EQ(refer.header(h_ReferTo).uri().user(), Data("carol"));
  EXPECT_EQ(refer.header(h_ReferredBy).uri().user(), Data("alice"));
  EXPECT_FALSE(refer.exists(h_ReferSub));
  // The first NOTIFY may come before the 2xx: it makes the subscription.
  in(fromBob("NOTIFY", 7, false,
             "Event: refer;id=" + std::to_string(refer.header(h_CSeq).sequence()) +
                 "\r\nSubscription-State: active;expires=60\r\n"));
  ASSERT_EQ(dum.clients.size(), 1u);
  EXPECT_EQ(dum.subs.calls, "new;active;");
  EXPECT_EQ(handler.calls, "");
  in(answerTo(refer, 202));
  EXPECT_EQ(handler.calls, "onReferAccepted(sub);");
  EXPECT_EQ(dum.clients.size(), 1u);
  // A NOTIFY of some other REFER id is not this subscription's: the session takes it.
  ClientSubscription& sub = *dum.clients.front();
  EXPECT_FALSE(sub.matchesNotify(*fromBob("NOTIFY", 8, false, "Event: refer;id=99\r\n")));
  EXPECT_TRUE(sub.matchesNotify(*fromBob("NOTIFY", 8, false, "Event: refer\r\n")));
  sub.dispatch(*fromBob("NOTIFY", 8, false, "Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n"));
  EXPECT_EQ(dum.subs.calls, "new;active;ended;");
  // The NOTIFYs' CSeqs count in the dialog: an older request is out of order.
  const size_t before = dum.sent.size();
  in(fromBob("INFO", 6));
  EXPECT_EQ(names(dum.sent, before), "500,");

  session->refer(NameAddr(Uri("sip:dave@127.0.0.1")), false);
  EXPECT_EQ(dum.last().header(h_ReferSub).value(), Data("false"));
  in(answerTo(dum.last(), 603));
  EXPECT_EQ(handler.calls, "onReferAccepted(sub);onReferRejected(603);");
  session->refer(NameAddr(Uri("sip:erin@127.0.0.1")));
  in(answerTo(dum.last(), 481));
  EXPECT_EQ(session->state(), IS::Terminated);
  EXPECT_EQ(names(dum.sent, dum.sent.size() - 1), "BYE,");
}

TEST_F(ReferTest, SilentReferSubscriptionEndsOnItsOwn) {
  connect();
  session->refer(NameAddr(Uri("sip:carol@127.0.0.1")));
  in(answerTo(dum.last(), 202));
  ASSERT_EQ(dum.clients.size(), 1u);
  ClientSubscription& sub = *dum.clients.front();
  // The first NOTIFY moves the deadline past its expires.
  sub.dispatch(*fromBob("NOTIFY", 7, false, "Event: refer\r\nSubscription-State: active;expires=60\r\n"));
  const FakeDum::TimerRec* wait = nullptr;
  for (const auto& t : dum.timers)
    if (t.usage == sub.getId() && t.kind == ClientSubscription::NotifyWaitTimer) wait = &t;
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->delayMs, 92000u);
  sub.onTimer(wait->kind, wait->seq);
  EXPECT_EQ(sub.state(), ClientSubscription::Terminated);
  EXPECT_EQ(dum.subs.calls, "new;active;ended;");
  EXPECT_EQ(session->state(), IS::Connected);
}

TEST_F(ReferTest, ReferWithReplacesAndReferOutOfState) {
  session = std::make_unique<ClientInviteSession>(dum, handler, profile, makeInvite(true));
  session->start();
  EXPECT_THROW(session->refer(NameAddr(Uri("sip:carol@h"))), UsageUseException);
  session->dispatch(*answerTo(session->invite(), 200, true));
  // The other session: alice's call-1 with bob; refer bob's peer "carol" to replace it.
  session->refer(NameAddr(Uri("sip:carol@127.0.0.1")), session->getSessionHandle());
  const Uri& target = dum.last().header(h_ReferTo).uri();
  ASSERT_TRUE(target.hasEmbedded());
  EXPECT_EQ(target.embedded().charUnencoded(), Data("Replaces=call-1;to-tag=btag;from-tag=atag"));
  EXPECT_THROW(session->refer(NameAddr(Uri("sip:carol@h")), InviteSessionHandle()), UsageUseException);
  EXPECT_THROW(session->acceptReferNoSub(), UsageUseException);
}

// --- reliable provisionals as callee (RFC 3262) and UPDATE in the early dialog (RFC 3311) --

class ReliableUasTest : public UasTest {
 protected:
  void SetUp() override {
    master->setUasReliableProvisionalMode(MasterProfile::Supported);
    profile = std::make_shared<UserProfile>(master);
  }
  std::unique_ptr<SipMessage> prack(uint32_t rseq, uint32_t cseq = 2) {
    return fromBob("PRACK", cseq, false, "RAck: " + std::to_string(rseq) + " 1 INVITE\r\n", true);
  }
  std::shared_ptr<MasterProfile> master = std::make_shared<MasterProfile>();
};

struct ReliableRow {
  const char* name;
  MasterProfile::ReliableProvisionalMode mode;
  const char* inviteExtra;
  bool reliable;
};

class ReliableWhen : public ReliableUasTest, public ::testing::WithParamInterface<ReliableRow> {};

TEST_P(ReliableWhen, Table) {
  master->setUasReliableProvisionalMode(GetParam().mode);
  receive(true, GetParam().inviteExtra);
  server->provisional(180);
  EXPECT_EQ(dum.last().exists(h_RSeq), GetParam().reliable);
  EXPECT_EQ(server->awaitingPrack(), GetParam().reliable);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReliableWhen,
    ::testing::Values(ReliableRow{"supportedBoth", MasterProfile::Supported, "Supported: 100rel\r\n", true},
                      ReliableRow{"callerSilent", MasterProfile::Supported, "", false},
                      ReliableRow{"weNever", MasterProfile::Never, "Supported: 100rel\r\n", false},
                      ReliableRow{"callerRequires", MasterProfile::Never, "Require: 100rel\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReliableUasTest, ReliableAnswerRetransmittedUntilPrackThenAccepted) {
  receive(true, "Supported: 100rel\r\n");
  server->provideAnswer(*sdp(8000));
  server->provisional(183, true);
  ASSERT_EQ(names(dum.sent), "183,");
  const SipMessage first = dum.last();
  ASSERT_TRUE(first.exists(h_RSeq));
  EXPECT_TRUE(first.hasBody());
  EXPECT_EQ(first.header(h_Requires).front().value(), Data("100rel"));
  const uint32_t rseq = first.header(h_RSeq).value();
  // No 2xx and no second reliable provisional before the PRACK.
  server->accept();
  server->provisional(180);
  EXPECT_EQ(names(dum.sent), "183,");
  ASSERT_TRUE(fireS(IS::Retransmit1xxTimer));
  EXPECT_EQ(names(dum.sent), "183,183,");
  EXPECT_EQ(dum.last().header(h_RSeq).value(), rseq);
  inS(prack(rseq + 5));
  EXPECT_EQ(names(dum.sent, 2), "481,");
  inS(prack(rseq, 3));
  EXPECT_EQ(names(dum.sent, 3), "200,200,");
  EXPECT_EQ(dum.last().header(h_CSeq).method(), INVITE);
  EXPECT_FALSE(dum.last().hasBody());  // the answer went in the 183
  EXPECT_EQ(server->state(), IS::UAS_Accepted);
  EXPECT_FALSE(server->awaitingPrack());
  const size_t before = dum.sent.size();
  EXPECT_FALSE(fireS(IS::Retransmit1xxTimer) && dum.sent.size() != before);
}

TEST_F(ReliableUasTest, QueuedProvisionalFollowsThePrack) {
  receive(true, "Supported: 100rel\r\n");
  server->provisional(180);
  server->provisional(183);
  ASSERT_EQ(names(dum.sent), "180,");
  const uint32_t rseq = dum.last().header(h_RSeq).value();
  inS(prack(rseq));
  EXPECT_EQ(names(dum.sent), "180,200,183,");
  EXPECT_EQ(dum.last().header(h_RSeq).value(), rseq + 1);
}

TEST_F(ReliableUasTest, NoPrackFailsTheInvite) {
  receive(true, "Supported: 100rel\r\n");
  server->provisional(180);
  dum.now += 32000;
  ASSERT_TRUE(fireS(IS::Retransmit1xxTimer));
  EXPECT_EQ(names(dum.sent), "180,504,");
  EXPECT_EQ(server->state(), IS::Terminated);
  EXPECT_NE(handler.calls.find("onTerminated(1)"), std::string::npos);
}

TEST_F(ReliableUasTest, CalleeUpdatesTheEarlySession) {
  receive(true, "Supported: 100rel\r\n");
  server->provideAnswer(*sdp(8000));
  EXPECT_THROW(server->provideOffer(*sdp(8002)), UsageUseException);  // nothing answered reliably yet
  server->provisional(183, true);
  inS(prack(dum.last().header(h_RSeq).value()));
  server->provideOffer(*sdp(8002));
  ASSERT_EQ(dum.last().method(), UPDATE);
  EXPECT_TRUE(dum.last().hasBody());
  EXPECT_EQ(dum.last().header(h_To).param(p_tag), Data("btag"));
  EXPECT_THROW(server->provideOffer(*sdp(8004)), UsageUseException);  // one UPDATE at a time
  const SipMessage update = dum.last();
  handler.calls.clear();
  server->dispatch(*parseMessage("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKu\r\n"
                                 "From: " + update.header(h_From).valueText().str() + "\r\nTo: " +
                                 update.header(h_To).valueText().str() + "\r\nCall-ID: call-1\r\nCSeq: " +
                                 std::to_string(update.header(h_CSeq).sequence()) + " UPDATE\r\n" + body(true)));
  EXPECT_EQ(handler.calls, "onAnswer;");
  EXPECT_EQ(server->getLocalSdp()->session().media().front().port(), 8002);
  server->accept();
  EXPECT_EQ(dum.last().getResponseCode(), 200);
}

// RFC 3311 §5.2: once our answer went in a reliable provisional the caller may offer again
// in the early dialog (preconditions it has met, say); its 200 carries our answer, and the
// INVITE's 2xx then none.
TEST_F(ReliableUasTest, CallerUpdatesTheEarlySessionAfterOurReliableAnswer) {
  receive(true, "Supported: 100rel\r\n");
  auto update = [&](uint32_t cseq, bool withSdp) { inS(fromBob("UPDATE", cseq, withSdp, "", true)); };
  // Their INVITE's offer has no answer yet: 500 with Retry-After.
  server->provisional(180);
  update(2, true);
  EXPECT_EQ(dum.last().getResponseCode(), 500);
  EXPECT_TRUE(dum.last().exists(h_RetryAfter));
  inS(prack(dum.sent.front()->header(h_RSeq).value(), 3));
  server->provideAnswer(*sdp(8000));
  server->provisional(183, true);
  inS(prack(dum.last().header(h_RSeq).value(), 4));
  // Without an offer the UPDATE is only answered.
  update(5, false);
  EXPECT_EQ(dum.last().getResponseCode(), 200);
  EXPECT_FALSE(dum.last().hasBody());
  handler.calls.clear();
  EXPECT_FALSE(server->hasPendingRemoteOffer());
  update(6, true);
  EXPECT_EQ(handler.calls, "onOffer;");
  EXPECT_TRUE(server->hasPendingRemoteOffer());
  const size_t before = dum.sent.size();
  update(7, true);  // a second one while the first waits: 500
  ASSERT_EQ(dum.sent.size(), before + 1);
  EXPECT_EQ(dum.last().getResponseCode(), 500);
  server->provideAnswer(*sdp(8004));
  const SipMessage& ok = dum.last();
  EXPECT_EQ(ok.getResponseCode(), 200);
  EXPECT_EQ(ok.header(h_CSeq).method(), UPDATE);
  EXPECT_EQ(ok.header(h_CSeq).sequence(), 6u);
  ASSERT_TRUE(ok.hasBody());
  EXPECT_EQ(server->getLocalSdp()->session().media().front().port(), 8004);
  EXPECT_FALSE(server->hasPendingRemoteOffer());
  server->accept();
  EXPECT_EQ(dum.last().getResponseCode(), 200);
  EXPECT_EQ(dum.last().header(h_CSeq).method(), INVITE);
  EXPECT_FALSE(dum.last().hasBody()) << "the offers were answered before";
}

TEST_F(ReliableUasTest, EarlyUpdateRefusedWhileOurOfferWaitsAndEndedWithTheInvite) {
  receive(true, "Supported: 100rel\r\n");
  server->provideAnswer(*sdp(8000));
  server->provisional(183, true);
  inS(prack(dum.last().header(h_RSeq).value()));
  server->provideOffer(*sdp(8002));  // our UPDATE, unanswered
  ASSERT_EQ(dum.last().method(), UPDATE);
  inS(fromBob("UPDATE", 3, true, "", true));
  EXPECT_EQ(dum.last().getResponseCode(), 491) << "glare";
  // Theirs pending when the INVITE is refused: it ends with the early dialog.
  server.reset();
  dum.sent.clear();
  receive(true, "Supported: 100rel\r\n");
  server->provideAnswer(*sdp(8000));
  server->provisional(183, true);
  inS(prack(dum.last().header(h_RSeq).value()));
  inS(fromBob("UPDATE", 3, true, "", true));
  server->reject(486);
  EXPECT_EQ(names(dum.sent, dum.sent.size() - 2), "487,486,");
}

// The phone is reached at another address while the call rings (a new network): what we send
// after it names that address as its Contact, the answers as they leave (RFC 3261 §12.1.1) and
// our early UPDATE (RFC 3311 §5.1), so that the caller's ACK and requests, and the callee's,
// reach the phone. Before, each answer carried the Contact made when the INVITE came, and the
// UPDATE the one the call began with.
enum class RingingStep { Provisional, Accept, TheirEarlyUpdate, TheirEarlyOffer, OurEarlyUpdate };
struct RingingMoveRow {
  const char* name;
  RingingStep step;
  const char* sent;  // what the step sent last
};

class RingingMove : public ReliableUasTest, public ::testing::WithParamInterface<RingingMoveRow> {};

TEST_P(RingingMove, WhatIsSentAfterTheMoveNamesTheNewAddress) {
  const RingingStep step = GetParam().step;
  if (step == RingingStep::OurEarlyUpdate) {
    start();
    in(answerTo(session->invite(), 183, true, "Require: 100rel\r\nRSeq: 7\r\n"));
    dum.contactHost = "10.0.0.9";
    session->provideOffer(*sdp(9000));
  } else if (step == RingingStep::TheirEarlyOffer) {
    receive(true, "Supported: 100rel\r\n");
    server->provideAnswer(*sdp(8000));
    server->provisional(183, true);
    inS(prack(dum.last().header(h_RSeq).value()));
    dum.contactHost = "10.0.0.9";
    inS(fromBob("UPDATE", 3, true, "", true));
    server->provideAnswer(*sdp(8002));
  } else {
    receive();
    server->provisional(180);
    dum.contactHost = "10.0.0.9";
    switch (step) {
      case RingingStep::Provisional:
        server->provideAnswer(*sdp(8000));
        server->provisional(183, true);
        break;
      case RingingStep::Accept:
        server->provideAnswer(*sdp(8000));
        server->accept();
        break;
      case RingingStep::TheirEarlyUpdate: inS(fromBob("UPDATE", 2, false, "", true)); break;
      default: break;
    }
  }
  SipMessage& sent = dum.last();
  EXPECT_EQ(sent.isRequest() ? sent.methodStr() : Data(std::to_string(sent.getResponseCode())), Data(GetParam().sent));
  ASSERT_TRUE(sent.exists(h_Contacts) && !sent.header(h_Contacts).empty()) << names(dum.sent);
  EXPECT_EQ(sent.header(h_Contacts).front().uri().host(), Data("10.0.0.9"));
  EXPECT_EQ(sent.header(h_Contacts).front().uri().user(), Data("alice"));
  if (step != RingingStep::Accept) return;
  // The dialog keeps it: the BYE after the caller's ACK names it too.
  inS(fromBob("ACK", 1, false, "", true));
  server->end();
  ASSERT_EQ(dum.last().method(), BYE);
  EXPECT_EQ(dum.last().header(h_Contacts).front().uri().host(), Data("10.0.0.9"));
}

INSTANTIATE_TEST_SUITE_P(Rows, RingingMove,
                         ::testing::Values(RingingMoveRow{"provisional", RingingStep::Provisional, "183"},
                                           RingingMoveRow{"accept", RingingStep::Accept, "200"},
                                           RingingMoveRow{"theirEarlyUpdate", RingingStep::TheirEarlyUpdate, "200"},
                                           RingingMoveRow{"theirEarlyOffer", RingingStep::TheirEarlyOffer, "200"},
                                           RingingMoveRow{"ourEarlyUpdate", RingingStep::OurEarlyUpdate, "UPDATE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UacTest, CallerUpdatesTheEarlySessionAfterAReliableAnswer) {
  start();
  in(answerTo(session->invite(), 180, false));
  EXPECT_THROW(session->provideOffer(*sdp(9000)), UsageUseException);  // no answer yet
  in(answerTo(session->invite(), 183, true, "Require: 100rel\r\nRSeq: 7\r\n"));
  ASSERT_EQ(dum.last().method(), PRACK);
  session->provideOffer(*sdp(9000));
  ASSERT_EQ(dum.last().method(), UPDATE);
  const SipMessage update = dum.last();
  EXPECT_GT(update.header(h_CSeq).sequence(), session->invite().header(h_CSeq).sequence() + 1);
  handler.calls.clear();
  in(answerTo(update, 488));
  EXPECT_EQ(handler.calls, "onOfferRejected;");
  session->provideOffer(*sdp(9002));
  in(answerTo(dum.last(), 200, true));
  EXPECT_EQ(handler.calls, "onOfferRejected;onAnswer;");
  EXPECT_EQ(session->state(), IS::UAC_Early);
  in(answerTo(session->invite(), 200, false));
  EXPECT_EQ(session->state(), IS::Connected);
}

}  // namespace
}  // namespace sip
