// Every request's challenges end: a peer that challenges every answer for ever (a stale
// nonce each time, two realms in turn, a new realm each time, a new nonce refusing each
// answer) gets a handful of requests, and the usage tells the failure with the server's
// code where its kind tells failures; a path whose challenges each move the request on goes
// through; every other answer repeated for ever ends the attempt too. Each request kind (REGISTER, INVITE and the requests of its dialog, SUBSCRIBE,
// NOTIFY, PUBLISH, MESSAGE, OPTIONS) over the recording seam.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "FakeDum.h"
#include "QuietInviteHandler.h"
#include "sip/dum/ClientPublication.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/dum/Subscription.h"
#include "sip/message/PlainContents.h"

namespace sip {
namespace {

using test::FakeDum;
using test::kTestSdp;
using test::parseMessage;

// The peer's answer to one of our requests, with the header lines given and, for a 2xx to
// an offer, its answer.
// external false: an answer our own stack made (none came).
std::unique_ptr<SipMessage> respond(const SipMessage& req, int code, const std::string& extra, bool withSdp = false,
                                    bool external = true) {
  std::string t = "SIP/2.0 " + std::to_string(code) + " Answer\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKx\r\n";
  t += "From: " + req.header(h_From).valueText().str() + "\r\n";
  Data to = req.header(h_To).valueText();
  if (!req.header(h_To).exists(p_tag)) to += ";tag=btag";
  t += "To: " + to.str() + "\r\nCall-ID: " + req.header(h_CallId).value().str() + "\r\n";
  t += "CSeq: " + std::to_string(req.header(h_CSeq).sequence()) + " " + req.methodStr().str() + "\r\n";
  // A registrar's 2xx lists the bindings it keeps, the REGISTER's own among them; any other
  // 2xx names the peer's target.
  if (code > 100 && code < 300)
    t += "Contact: " + (req.method() == REGISTER ? req.header(h_Contacts).front().valueText().str()
                                                  : std::string("<sip:bob@127.0.0.1:5080>")) + "\r\n";
  t += extra;
  if (withSdp) {
    t += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(kTestSdp.size()) + "\r\n\r\n" + kTestSdp;
  } else {
    t += "Content-Length: 0\r\n\r\n";
  }
  return parseMessage(t, external);
}

std::string challenge(int code, const std::string& realm, const std::string& nonce, bool stale) {
  return std::string(code == 407 ? "Proxy-Authenticate" : "WWW-Authenticate") + ": Digest realm=\"" + realm +
         "\", nonce=\"" + nonce + "\"" + (stale ? ", stale=true" : "") + "\r\n";
}

// What a usage tells of its requests' ends, in the order told.
struct Told : InviteSessionHandlerBase,
              ClientRegistrationHandler,
              ClientSubscriptionHandler,
              ServerSubscriptionHandler,
              ClientPublicationHandler,
              ClientPagerMessageHandler,
              OutOfDialogHandler {
  void add(const char* what, const SipMessage& m) { text += std::string(what) + "(" + std::to_string(m.getResponseCode()) + ");"; }
  // INVITE sessions
  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override { add("failure", m); }
  void onRedirected(ClientInviteSessionHandle, const SipMessage& m) override { add("redirected", m); }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    text += "terminated(" + std::to_string(r) + ");";
  }
  void onOfferRejected(InviteSessionHandle, const SipMessage* m) override { add("offerRejected", *m); }
  void onInfoFailure(InviteSessionHandle, const SipMessage& m) override { add("infoFailure", m); }
  void onMessageFailure(InviteSessionHandle, const SipMessage& m) override { add("messageFailure", m); }
  void onReferRejected(InviteSessionHandle, const SipMessage& m) override { add("referRejected", m); }
  void onByeRefused(InviteSessionHandle, const SipMessage& m) override { add("byeRefused", m); }
  // registrations
  void onSuccess(ClientRegistrationHandle, const SipMessage&) override {}
  void onRemoved(ClientRegistrationHandle, const SipMessage&) override {}
  int onRequestRetry(ClientRegistrationHandle, int, const SipMessage&) override { return -1; }
  void onFailure(ClientRegistrationHandle, const SipMessage& m) override { add("failure", m); }
  // subscriptions, both sides
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage* m) override { add("terminated", *m); }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override {}
  void onNewSubscription(ServerSubscriptionHandle, const SipMessage&) override {}
  void onTerminated(ServerSubscriptionHandle) override {}
  void onNotifyRejected(ServerSubscriptionHandle, const SipMessage& m) override { add("notifyRejected", m); }
  // publications, pages, other requests
  void onSuccess(ClientPublicationHandle, const SipMessage&) override {}
  void onRemove(ClientPublicationHandle, const SipMessage&) override {}
  void onFailure(ClientPublicationHandle, const SipMessage& m) override { add("failure", m); }
  int onRequestRetry(ClientPublicationHandle, int, const SipMessage&) override { return -1; }
  void onSuccess(ClientPagerMessageHandle, const SipMessage&) override {}
  void onFailure(ClientPagerMessageHandle, const SipMessage& m, std::unique_ptr<Contents>) override { add("failure", m); }
  void onSuccess(ClientOutOfDialogReqHandle, const SipMessage&) override {}
  void onFailure(ClientOutOfDialogReqHandle, const SipMessage& m) override { add("failure", m); }
  void onReceivedRequest(ServerOutOfDialogReqHandle, const SipMessage&) override {}
  std::string text;
};

std::unique_ptr<SipMessage> request(const char* method, const std::string& extra = "") {
  return parseMessage(std::string(method) + " sip:bob@127.0.0.1:5080 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKr\r\nTo: <sip:bob@127.0.0.1>\r\n"
                      "From: <sip:alice@vorlan.test>;tag=atag\r\nCall-ID: chain-1\r\nCSeq: 1 " + method + "\r\n"
                      "Contact: <sip:alice@127.0.0.1:5070>\r\n" + extra + "Content-Length: 0\r\n\r\n",
                      false);
}

std::unique_ptr<SipMessage> invite() {
  return parseMessage("INVITE sip:bob@127.0.0.1:5080 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKi\r\n"
                      "To: <sip:bob@127.0.0.1>\r\nFrom: <sip:alice@vorlan.test>;tag=atag\r\nCall-ID: chain-1\r\n"
                      "CSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.1:5070>\r\nContent-Type: application/sdp\r\n"
                      "Content-Length: " + std::to_string(kTestSdp.size()) + "\r\n\r\n" + kTestSdp,
                      false);
}

// One request kind: its usage over the fake manager, the step that sends the request under
// test, and the way the usage's messages reach it.
class Peer {
 public:
  Peer() {
    profile->setDefaultFrom(NameAddr(Uri("sip:alice@vorlan.test")));
    profile->setDigestCredential("", "alice", "pw");  // answers every realm
  }
  virtual ~Peer() = default;
  // Sends what comes before the request under test (a dialog's INVITE, a first PUBLISH),
  // answering its challenge first when challenged is set.
  virtual void prepare(bool challenged) = 0;
  virtual void sendRequest() = 0;
  virtual void deliver(const SipMessage& m) = 0;
  virtual MethodTypes method() const = 0;
  // Whether the usage has let go of everything (its manager would now delete it).
  bool ended() const { return !dum.ended.empty(); }

  // Answers the newest request of the method with answer(), once per request sent, until no
  // new one comes or the limit is reached; the requests answered.
  int answerEach(const std::function<std::unique_ptr<SipMessage>(const SipMessage&, int)>& answer, int limit) {
    size_t next = dum.sent.size();
    sendRequest();
    int count = 0;
    while (count < limit) {
      const SipMessage* req = nullptr;
      for (; next < dum.sent.size() && req == nullptr; ++next)
        if (dum.sent[next]->isRequest() && dum.sent[next]->method() == method()) req = dum.sent[next].get();
      if (req == nullptr) break;
      deliver(*answer(*req, count++));
    }
    return count;
  }

  FakeDum dum;
  Told told;
  std::shared_ptr<UserProfile> profile = std::make_shared<UserProfile>();
};

class RegisterPeer : public Peer {
 public:
  void prepare(bool) override {}
  void sendRequest() override {
    auto req = ClientRegistration::makeRegister(*profile, Uri("sip:alice@127.0.0.1:5070"), 600, "chain-1", "atag", "ri");
    reg = std::make_unique<ClientRegistration>(dum, told, profile, std::move(req));
    reg->start();
  }
  void deliver(const SipMessage& m) override { reg->dispatch(m); }
  MethodTypes method() const override { return REGISTER; }
  std::unique_ptr<ClientRegistration> reg;
};

// The INVITE, or a request of its dialog once it is connected.
class SessionPeer : public Peer {
 public:
  SessionPeer(MethodTypes m, std::function<void(ClientInviteSession&)> send, bool early = false)
      : method_(m), send_(std::move(send)), early_(early) {}
  void prepare(bool challenged) override {
    if (!send_) return;  // the dialog's INVITE itself
    session = std::make_unique<ClientInviteSession>(dum, told, profile, invite());
    session->start();
    if (challenged) deliver(*respond(dum.last(), 407, challenge(407, "vorlan.test", "first", false)));
    if (early_) {
      // A reliable answer makes the early dialog's UPDATE possible (RFC 3311).
      deliver(*respond(dum.last(), 183, "Require: 100rel\r\nRSeq: 1\r\n", true));
      ASSERT_EQ(session->state(), InviteSession::UAC_Early);
    } else {
      deliver(*respond(dum.last(), 200, "", true));
      ASSERT_EQ(session->state(), InviteSession::Connected);
    }
    told.text.clear();
  }
  void sendRequest() override {
    if (!send_) {
      session = std::make_unique<ClientInviteSession>(dum, told, profile, invite());
      session->start();
      return;
    }
    send_(*session);
  }
  void deliver(const SipMessage& m) override { session->dispatch(m); }
  MethodTypes method() const override { return method_; }
  std::unique_ptr<ClientInviteSession> session;

 private:
  MethodTypes method_;
  std::function<void(ClientInviteSession&)> send_;
  bool early_;
};

class SubscribePeer : public Peer {
 public:
  void prepare(bool) override {}
  void sendRequest() override {
    sub = std::make_unique<ClientSubscription>(dum, told, profile, request("SUBSCRIBE", "Event: presence\r\nExpires: 600\r\n"));
    sub->start();
  }
  void deliver(const SipMessage& m) override { sub->dispatch(m); }
  MethodTypes method() const override { return SUBSCRIBE; }
  std::unique_ptr<ClientSubscription> sub;
};

// Our NOTIFYs to bob's subscription.
class NotifyPeer : public Peer {
 public:
  void prepare(bool challenged) override {
    auto in = parseMessage("SUBSCRIBE sip:alice@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKs\r\n"
                           "From: <sip:bob@127.0.0.1>;tag=bt\r\nTo: <sip:alice@vorlan.test>\r\nCall-ID: sub-in\r\n"
                           "CSeq: 1 SUBSCRIBE\r\nContact: <sip:bob@127.0.0.1:5080>\r\nEvent: dialog\r\nExpires: 600\r\n"
                           "Content-Length: 0\r\n\r\n");
    sub = std::make_unique<ServerSubscription>(dum, told, profile, *in, NameAddr(Uri("sip:alice@127.0.0.1:5070")));
    sub->start();
    sub->accept();
    if (!challenged) return;
    sendRequest();
    deliver(*respond(dum.last(), 401, challenge(401, "vorlan.test", "first", false)));
    deliver(*respond(dum.last(), 200, ""));
  }
  void sendRequest() override { sub->send(&body); }
  void deliver(const SipMessage& m) override { sub->dispatch(m); }
  MethodTypes method() const override { return NOTIFY; }
  PlainContents body{Data("state")};
  std::unique_ptr<ServerSubscription> sub;
};

class PublishPeer : public Peer {
 public:
  void prepare(bool challenged) override {
    if (!challenged) return;
    start();
    deliver(*respond(dum.last(), 401, challenge(401, "vorlan.test", "first", false)));
    deliver(*respond(dum.last(), 200, "SIP-ETag: e1\r\nExpires: 600\r\n"));
    ASSERT_EQ(pub->state(), ClientPublication::Active);
  }
  // A first PUBLISH, or the refresh of one made in prepare.
  void sendRequest() override {
    if (pub) pub->refresh();
    else start();
  }
  void deliver(const SipMessage& m) override { pub->dispatch(m); }
  MethodTypes method() const override { return PUBLISH; }
  std::unique_ptr<ClientPublication> pub;

 private:
  void start() {
    pub = std::make_unique<ClientPublication>(dum, told, profile, request("PUBLISH", "Event: presence\r\nExpires: 600\r\n"),
                                              std::make_unique<PlainContents>(Data("open")));
    pub->start();
  }
};

class PagePeer : public Peer {
 public:
  void prepare(bool) override {}
  void sendRequest() override {
    auto m = request("MESSAGE");
    m->remove(h_Contacts);
    pager = std::make_unique<ClientPagerMessage>(dum, told, profile, std::move(m));
    pager->page(std::make_unique<PlainContents>(Data("hello")));
  }
  void deliver(const SipMessage& m) override { pager->dispatch(m); }
  MethodTypes method() const override { return MESSAGE; }
  std::unique_ptr<ClientPagerMessage> pager;
};

class OptionsPeer : public Peer {
 public:
  void prepare(bool) override {}
  void sendRequest() override {
    req = std::make_unique<ClientOutOfDialogReq>(dum, told, profile, request("OPTIONS"));
    req->start();
  }
  void deliver(const SipMessage& m) override { req->dispatch(m); }
  MethodTypes method() const override { return OPTIONS; }
  std::unique_ptr<ClientOutOfDialogReq> req;
};

struct RequestKind {
  const char* name;
  int code;  // the server's challenge: a proxy's 407 for the call's requests, else 401
  std::function<std::unique_ptr<Peer>()> make;
  const char* told;  // what the usage tells of the request's end, %d the server's code
  bool letsGo;       // the usage has nothing left to do once the request has failed
  const char* taken = "";  // what the usage tells when the request is taken
  const char* redirected = nullptr;  // what it tells of a 3xx, when not `told`
};

std::string toldFor(const RequestKind& kind) {
  std::string s = kind.told;
  for (size_t at = s.find("%d"); at != std::string::npos; at = s.find("%d")) s.replace(at, 2, std::to_string(kind.code));
  return s;
}

std::unique_ptr<Peer> inDialog(MethodTypes m, std::function<void(ClientInviteSession&)> send, bool early = false) {
  return std::make_unique<SessionPeer>(m, std::move(send), early);
}

PlainContents dtmf{Data("Signal=5")};

const RequestKind kRequests[] = {
    {"register", 401, [] { return std::make_unique<RegisterPeer>(); }, "failure(%d);", true},
    {"invite", 407, [] { return inDialog(INVITE, nullptr); }, "failure(%d);terminated(0);", true, "",
     "redirected(%d);terminated(0);"},
    {"reinvite", 407, [] { return inDialog(INVITE, [](ClientInviteSession& s) { s.provideOffer(test::makeTestSdp()); }); },
     "offerRejected(%d);", false},
    {"update", 407,
     [] { return inDialog(UPDATE, [](ClientInviteSession& s) { s.provideOffer(test::makeTestSdp()); }, true); },
     "offerRejected(%d);", false},
    {"bye", 407, [] { return inDialog(BYE, [](ClientInviteSession& s) { s.end(); }); }, "terminated(3);byeRefused(%d);",
     true, "terminated(3);"},
    {"info", 407, [] { return inDialog(INFO, [](ClientInviteSession& s) { s.info(dtmf); }); }, "infoFailure(%d);", false},
    {"messageInDialog", 407, [] { return inDialog(MESSAGE, [](ClientInviteSession& s) { s.message(dtmf); }); },
     "messageFailure(%d);", false},
    {"refer", 407,
     [] { return inDialog(REFER, [](ClientInviteSession& s) { s.refer(NameAddr(Uri("sip:carol@127.0.0.1")), false); }); },
     "referRejected(%d);", false},
    {"subscribe", 401, [] { return std::make_unique<SubscribePeer>(); }, "terminated(%d);", true},
    {"notify", 401, [] { return std::make_unique<NotifyPeer>(); }, "notifyRejected(%d);", false},
    {"publish", 401, [] { return std::make_unique<PublishPeer>(); }, "failure(%d);", true},
    {"message", 401, [] { return std::make_unique<PagePeer>(); }, "failure(%d);", false},
    {"options", 401, [] { return std::make_unique<OptionsPeer>(); }, "failure(%d);", true},
};

// How the peer challenges the n-th request of a chain (from 0), and how many requests the
// chain takes before it ends: the first, then one answer to each challenge that moved it on.
struct Pattern {
  const char* name;
  std::function<std::string(int code, int n)> challenge;
  int sent;
};

const Pattern kForEver[] = {
    // A realm, then that realm stale once (its nonce aged): the second stale is the repeat.
    {"staleEveryTime", [](int code, int n) { return challenge(code, "vorlan.test", "s" + std::to_string(n), true); },
     3},
    // Each realm new once, then each challenged anew once (its answer went again beside the
    // other's): the third time a realm comes is the repeat.
    {"realmsAlternating",
     [](int code, int n) { return challenge(code, n % 2 ? "b.test" : "a.test", "a" + std::to_string(n), false); }, 5},
    // New realms up to ClientAuthManager::kMaxRealms; the next one ends it.
    {"newRealmEachTime",
     [](int code, int n) { return challenge(code, "r" + std::to_string(n) + ".test", "n" + std::to_string(n), false); },
     5},
};

// A peer that keeps challenging is answered a bounded number of times, never at its own pace.
constexpr int kLimit = 200;

class ChallengedForEver : public ::testing::TestWithParam<std::tuple<RequestKind, Pattern>> {};

TEST_P(ChallengedForEver, ARequestAnswersWhatMovesItOnThenFailsWithTheServersCode) {
  const auto& [kind, pattern] = GetParam();
  std::unique_ptr<Peer> peer = kind.make();
  peer->prepare(false);
  const int code = kind.code;
  const int sent = peer->answerEach(
      [&](const SipMessage& req, int n) { return respond(req, code, pattern.challenge(code, n)); }, kLimit);
  EXPECT_EQ(sent, pattern.sent);
  EXPECT_EQ(peer->told.text, toldFor(kind));
  // A usage with nothing more to do lets go: the BYE's too, whose call has ended.
  EXPECT_EQ(peer->ended(), kind.letsGo);
}

INSTANTIATE_TEST_SUITE_P(Requests, ChallengedForEver, ::testing::Combine(::testing::ValuesIn(kRequests), ::testing::ValuesIn(kForEver)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A request whose path meets four challenges it can answer in a row, each moving it on: the
// outbound proxy's 407, the same proxy's 407 stale=true as its nonce ages, a second proxy's
// 407 in its own realm, the domain's 401. The fifth request is taken, and nothing fails.
class FourChallengesOnThePath : public ::testing::TestWithParam<RequestKind> {};

TEST_P(FourChallengesOnThePath, TheRequestGoesThrough) {
  const RequestKind& kind = GetParam();
  std::unique_ptr<Peer> peer = kind.make();
  peer->prepare(false);
  const std::string path[] = {challenge(407, "proxy.vorlan.test", "p1", false),
                              challenge(407, "proxy.vorlan.test", "p2", true),
                              challenge(407, "edge.vorlan.test", "e1", false), challenge(401, "vorlan.test", "d1", false)};
  const int sent = peer->answerEach(
      [&](const SipMessage& req, int n) {
        if (n < 4) return respond(req, path[n].rfind("Proxy", 0) == 0 ? 407 : 401, path[n]);
        // What every hop of the path would check: the answers of all three realms.
        EXPECT_EQ(req.exists(h_ProxyAuthorizations) ? req.header(h_ProxyAuthorizations).size() : 0u, 2u);
        EXPECT_EQ(req.exists(h_Authorizations) ? req.header(h_Authorizations).size() : 0u, 1u);
        const bool offer = req.method() == INVITE || req.method() == UPDATE;
        return respond(req, 200, offer ? "" : "Expires: 600\r\nSIP-ETag: e1\r\n", offer);
      },
      kLimit);
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(peer->told.text, kind.taken);
}

INSTANTIATE_TEST_SUITE_P(Requests, FourChallengesOnThePath, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// A request of a dialog set whose earlier request answered a challenge meets a new nonce
// refusing each answer: it answers once, as a first request does, and fails after the
// refusal, neither at once (the earlier answer is not its own) nor for ever.
class RefusedAfterAnEarlierAnswer : public ::testing::TestWithParam<RequestKind> {};

TEST_P(RefusedAfterAnEarlierAnswer, ANewRequestAnswersOnceThenFails) {
  const RequestKind& kind = GetParam();
  std::unique_ptr<Peer> peer = kind.make();
  peer->prepare(true);
  const int code = kind.code;
  const int sent = peer->answerEach(
      [&](const SipMessage& req, int n) { return respond(req, code, challenge(code, "vorlan.test", "f" + std::to_string(n), false)); },
      kLimit);
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(peer->told.text, toldFor(kind));
}

INSTANTIATE_TEST_SUITE_P(Requests, RefusedAfterAnEarlierAnswer,
                         ::testing::Values(kRequests[2], kRequests[3], kRequests[4], kRequests[5], kRequests[6], kRequests[7],
                                           kRequests[9], kRequests[10]),
                         [](const auto& info) { return std::string(info.param.name); });

// Every other answer a server can give an out-of-dialog request for ever: each ends the
// attempt after a few requests at most (a redirect followed once, a fresh PUBLISH after 412, a
// few growing Min-Expires), told with the server's code, and what comes after is the
// handler's, on its back-off. A kind's requests that ask for an expiry (REGISTER, SUBSCRIBE,
// PUBLISH, each 600 s) follow a 423.
struct ForEverAnswer {
  const char* name;
  int code;
  // The header lines of the answer to the n-th request (from 0).
  std::function<std::string(int n)> extra;
  bool external;
  // Requests sent before the attempt ends, by request kind: those named get their own count.
  std::map<std::string, int> sent;
};

const ForEverAnswer kAnswers[] = {
    // A new registrar each time: a REGISTER follows one redirect.
    {"redirectedEachTime", 302,
     [](int n) { return "Contact: <sip:127.0.0.1:" + std::to_string(5100 + n) + ">\r\n"; }, true, {{"register", 2}}},
    {"movedPermanently", 301, [](int) { return std::string("Contact: <sip:127.0.0.1:5100>\r\n"); }, true,
     {{"register", 2}}},
    // A PUBLISH starts afresh once, without its entity tag.
    {"conditionalRequestFailed", 412, [](int) { return std::string(); }, true, {{"publish", 2}}},
    // A growing Min-SE (RFC 4028 §7.4): the INVITE goes once more with the first, and the
    // second 422 ends it.
    {"sessionIntervalTooSmall", 422,
     [](int n) { return "Min-SE: " + std::to_string(1800 * (n + 1)) + "\r\n"; }, true, {{"invite", 2}}},
    // A growing Min-Expires: three times, then the attempt ends.
    {"intervalTooBriefGrowing", 423,
     [](int n) { return "Min-Expires: " + std::to_string(600 << (n + 1)) + "\r\n"; }, true,
     {{"register", 4}, {"subscribe", 4}, {"publish", 4}}},
    // No more than was asked: asking the same again would be refused again.
    {"intervalTooBriefUnchanged", 423, [](int) { return std::string("Min-Expires: 600\r\n"); }, true, {}},
    // Past a day, longer than any account asks: refused at once.
    {"intervalTooBriefPastTheCeiling", 423, [](int) { return std::string("Min-Expires: 86401\r\n"); }, true, {}},
    {"temporarilyUnavailable", 480, [](int) { return std::string("Retry-After: 5\r\n"); }, true, {}},
    {"noSuchTransaction", 481, [](int) { return std::string(); }, true, {}},
    {"badEvent", 489, [](int) { return std::string(); }, true, {}},
    {"requestPending", 491, [](int) { return std::string(); }, true, {}},
    {"serverError", 500, [](int) { return std::string("Retry-After: 1\r\n"); }, true, {}},
    {"serviceUnavailable", 503, [](int) { return std::string("Retry-After: 1\r\n"); }, true, {}},
    // Our stack's own answers (nothing came): the handler decides about a retry, and refuses.
    {"noAnswer", 408, [](int) { return std::string(); }, false, {}},
    {"unreachable", 503, [](int) { return std::string(); }, false, {}},
};

class AnsweredForEver : public ::testing::TestWithParam<std::tuple<RequestKind, ForEverAnswer>> {};

TEST_P(AnsweredForEver, TheAttemptEndsWithTheServersCode) {
  const auto& [kind, answer] = GetParam();
  std::unique_ptr<Peer> peer = kind.make();
  peer->prepare(false);
  const int sent = peer->answerEach(
      [&](const SipMessage& req, int n) { return respond(req, answer.code, answer.extra(n), false, answer.external); },
      kLimit);
  const auto named = answer.sent.find(kind.name);
  EXPECT_EQ(sent, named == answer.sent.end() ? 1 : named->second);
  std::string told = answer.code < 400 && kind.redirected != nullptr ? kind.redirected : kind.told;
  for (size_t at = told.find("%d"); at != std::string::npos; at = told.find("%d"))
    told.replace(at, 2, std::to_string(answer.code));
  EXPECT_EQ(peer->told.text, told);
  EXPECT_EQ(peer->ended(), kind.letsGo);
}

// The requests of the account that no dialog carries: REGISTER, INVITE, SUBSCRIBE, PUBLISH,
// MESSAGE, OPTIONS.
INSTANTIATE_TEST_SUITE_P(Requests, AnsweredForEver,
                         ::testing::Combine(::testing::Values(kRequests[0], kRequests[1], kRequests[8], kRequests[10],
                                                              kRequests[11], kRequests[12]),
                                            ::testing::ValuesIn(kAnswers)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The final answer to the BYE of a call that has ended here: the server's refusal is told with
// its code; a 481 (the dialog is gone there too) and our own stack's answer (none came) are not
// refusals. The usage lets go after each.
struct ByeAnswer {
  const char* name;
  int code;
  bool external;
  const char* told;
};

const ByeAnswer kByeAnswers[] = {
    {"forbidden", 403, true, "terminated(3);byeRefused(403);"},
    {"serverError", 500, true, "terminated(3);byeRefused(500);"},
    {"noSuchDialog", 481, true, "terminated(3);"},
    {"noAnswer", 408, false, "terminated(3);"},
};

class ByeAnswered : public ::testing::TestWithParam<ByeAnswer> {};

TEST_P(ByeAnswered, ARefusalByTheServerIsToldWithItsCode) {
  const ByeAnswer& a = GetParam();
  SessionPeer peer(BYE, [](ClientInviteSession& s) { s.end(); });
  peer.prepare(false);
  const int sent =
      peer.answerEach([&](const SipMessage& req, int) { return respond(req, a.code, "", false, a.external); }, kLimit);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(peer.told.text, a.told);
  EXPECT_TRUE(peer.ended());
}

INSTANTIATE_TEST_SUITE_P(Answers, ByeAnswered, ::testing::ValuesIn(kByeAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sip
