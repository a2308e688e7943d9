// The dialog layer as caller against sipp answering on 127.0.0.1: a challenge then a
// stale nonce before the 200, a redirect, a peer that never answers (stale-call
// time-out and CANCEL), and a reliable 183 with PRACK followed by an UPDATE offer.
// sipp's own exit status says whether it saw what its scenario expects.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "QuietInviteHandler.h"
#include "SippUas.h"
#include "sip/base/FdSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/MasterProfile.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

extern char** environ;

namespace sip {
namespace {

using test::QuietInviteHandler;
using test::SippUas;
using test::makeTestSdp;

uint64_t now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Caller : QuietInviteHandler {
  Caller() : dum(stack) {
    transport = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
    profile = std::make_shared<UserProfile>(dum.getMasterProfile());
    profile->setDefaultFrom(NameAddr(Uri("sip:alice@127.0.0.1")));
    profile->setDigestCredential("", "alice", "secret");
    auto& m = *dum.getMasterProfile();
    m.addSupportedMethod(UPDATE);
    m.addSupportedMethod(PRACK);
    m.addSupportedMimeType(UPDATE, Mime("application", "sdp"));
    m.addSupportedOptionTag(Token::make("100rel"));
    dum.setInviteSessionHandler(this);
    dum.setClientAuthManager(std::make_unique<ClientAuthManager>());
  }
  void call(int port) {
    SdpContents offer = makeTestSdp();
    dum.send(dum.makeInviteSession(NameAddr(Uri("sip:uas@127.0.0.1:" + std::to_string(port))), profile, &offer));
  }
  void pass() {
    FdSet fds;
    stack.buildFdSet(fds);
    fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
    stack.process(fds);
    while (dum.process()) {
    }
  }
  bool runUntil(const std::function<bool()>& done, uint64_t ms) {
    const uint64_t end = now() + ms;
    while (now() < end && !done()) pass();
    return done();
  }
  bool has(const char* what) const { return log.find(what) != std::string::npos; }

  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override { log += "failure" + std::to_string(m.getResponseCode()) + ";"; }
  void onEarlyMedia(ClientInviteSessionHandle, const SipMessage&, const SdpContents&) override { log += "early;"; }
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override { log += std::to_string(m.getResponseCode()) + ";"; }
  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override {
    log += "connected;";
    session = h;
  }
  void onStaleCallTimeout(ClientInviteSessionHandle) override { log += "stale;"; }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    log += "terminated" + std::to_string(r) + ";";
  }
  void onRedirected(ClientInviteSessionHandle, const SipMessage& m) override {
    log += "redirected(" + m.header(h_Contacts).front().uri().user().str() + ");";
  }
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override { log += "answer;"; }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    log += "offer;";
    h->provideAnswer(sdp);
  }

  SipStack stack;
  Transport* transport = nullptr;
  DialogUsageManager dum;
  std::shared_ptr<UserProfile> profile;
  std::string log;
  ClientInviteSessionHandle session;
};

TEST(SippUas, ChallengeThenStaleNonceThenAnswer) {
  SippUas sipp("uas_auth_stale.xml");
  const int port = sipp.port();
  ASSERT_TRUE(sipp.started());
  Caller c;
  c.call(port);
  ASSERT_TRUE(c.runUntil([&] { return c.has("connected;") || c.has("terminated"); }, 10000)) << c.log;
  ASSERT_TRUE(c.session.isValid()) << c.log;
  c.session->end();
  ASSERT_TRUE(c.runUntil([&] { return sipp.poll() >= 0; }, 10000)) << c.log;
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_EQ(c.log, "connected;answer;terminated3;");
}

TEST(SippUas, RedirectIsReported) {
  SippUas sipp("uas_redirect.xml");
  const int port = sipp.port();
  Caller c;
  c.call(port);
  ASSERT_TRUE(c.runUntil([&] { return c.has("terminated") && sipp.poll() >= 0; }, 10000)) << c.log;
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_EQ(c.log, "redirected(carol);terminated0;");
}

TEST(SippUas, NeverAnsweringPeerIsCancelledAtTheStaleTime) {
  SippUas sipp("uas_never_answers.xml");
  const int port = sipp.port();
  Caller c;
  c.profile->setDefaultStaleCallTime(2);
  c.call(port);
  ASSERT_TRUE(c.runUntil([&] { return c.has("terminated") && sipp.poll() >= 0; }, 12000)) << c.log;
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_EQ(c.log, "180;stale;terminated1;");
}

TEST(SippUas, ReliableProvisionalAndUpdate) {
  SippUas sipp("uas_prack_update.xml");
  const int port = sipp.port();
  Caller c;
  c.call(port);
  ASSERT_TRUE(c.runUntil([&] { return c.has("offer;"); }, 10000)) << c.log;
  c.pass();
  ASSERT_TRUE(c.session.isValid());
  c.session->end();
  ASSERT_TRUE(c.runUntil([&] { return sipp.poll() >= 0; }, 10000)) << c.log;
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_EQ(c.log, "183;early;connected;answer;offer;terminated3;");
}

TEST(SippUas, GlareIsResolvedByRetrying) {
  SippUas sipp("uas_glare.xml");
  const int port = sipp.port();
  Caller c;
  c.call(port);
  ASSERT_TRUE(c.runUntil([&] { return c.has("answer;"); }, 10000)) << c.log;
  ASSERT_TRUE(c.session.isValid());
  c.session->provideOffer(makeTestSdp());
  // Our re-INVITE meets theirs; after our 491 wait (2.1 to 4 s) it goes again and is answered.
  ASSERT_TRUE(c.runUntil([&] { return c.log == "connected;answer;answer;"; }, 9000)) << c.log;
  c.session->end();
  ASSERT_TRUE(c.runUntil([&] { return sipp.poll() >= 0; }, 10000)) << c.log;
  EXPECT_EQ(sipp.poll(), 0);
}

TEST(SippUas, SessionTimerRefreshedByThePeer) {
  SippUas sipp("uas_session_timer.xml");
  const int port = sipp.port();
  Caller c;
  c.call(port);
  ASSERT_TRUE(c.runUntil([&] { return c.has("offer;"); }, 10000)) << c.log;
  ASSERT_TRUE(c.session.isValid());
  EXPECT_EQ(c.session->sessionInterval(), 90u);
  EXPECT_FALSE(c.session->weRefresh());
  ASSERT_TRUE(c.runUntil([&] { return c.session->state() == InviteSession::Connected; }, 5000));
  c.session->end();
  ASSERT_TRUE(c.runUntil([&] { return sipp.poll() >= 0; }, 10000)) << c.log;
  EXPECT_EQ(sipp.poll(), 0);
}

// Attended transfer: we call carol (a second user agent of ours) and sipp, then refer sipp
// to carol with a Replaces naming our call with carol; sipp checks the Refer-To and reports
// success in a terminating NOTIFY.
struct Transferor : Caller, ClientSubscriptionHandler {
  Transferor() { dum.addClientSubscriptionHandler("refer", this); }
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle, const SipMessage& m) override {
    log += "referAccepted" + std::to_string(m.getResponseCode()) + ";";
  }
  void onReferRejected(InviteSessionHandle, const SipMessage& m) override {
    log += "referRejected" + std::to_string(m.getResponseCode()) + ";";
  }
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage* m) override {
    log += "referEnded(" + (m ? m->getBodyData().str() : std::string()) + ");";
  }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override {}
};

// Answers every call.
struct Answerer : Caller {
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage&) override { server = h; }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    h->provideAnswer(sdp);
    if (server.isValid() && !server->isConnected()) server->accept();
  }
  ServerInviteSessionHandle server;
};

TEST(SippUas, AttendedTransferCarriesReplaces) {
  SippUas sipp("uas_attended_refer.xml");
  const int port = sipp.port();
  ASSERT_TRUE(sipp.started());
  Transferor a;
  Answerer carol;
  SdpContents offer = makeTestSdp();
  const NameAddr carolAor(Uri("sip:carol@127.0.0.1:" + std::to_string(carol.transport->port())));
  a.dum.send(a.dum.makeInviteSession(carolAor, a.profile, &offer));
  auto both = [&](const std::function<bool()>& done, uint64_t ms) {
    const uint64_t end = now() + ms;
    while (now() < end && !done()) {
      a.pass();
      carol.pass();
    }
    return done();
  };
  ASSERT_TRUE(both([&] { return a.session.isValid(); }, 5000)) << a.log;
  ClientInviteSessionHandle toCarol = a.session;
  a.session = ClientInviteSessionHandle();
  a.call(port);
  ASSERT_TRUE(both([&] { return a.session.isValid(); }, 10000)) << a.log;
  a.session->refer(carolAor, toCarol->getSessionHandle());
  ASSERT_TRUE(both([&] { return a.has("referEnded("); }, 10000)) << a.log;
  EXPECT_TRUE(a.has("referAccepted202;")) << a.log;
  EXPECT_TRUE(a.has("referEnded(SIP/2.0 200 OK")) << a.log;
  a.session->end();
  toCarol->end();
  ASSERT_TRUE(both([&] { return sipp.poll() >= 0; }, 10000)) << a.log;
  EXPECT_EQ(sipp.poll(), 0);
}

// The same user agent as callee of sipp: a reliable 183 with the answer, the PRACK, an
// UPDATE offer of ours in the early dialog, then the 200.
struct Callee : Caller {
  Callee() {
    dum.getMasterProfile()->setUasReliableProvisionalMode(MasterProfile::Supported);
    dum.getMasterProfile()->addSupportedMimeType(INVITE, Mime("application", "sdp"));
  }
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage&) override { server = h; }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    log += "offer;";
    h->provideAnswer(sdp);
    server->provisional(183, true);
  }
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents& sdp) override {
    log += "answer(" + std::to_string(sdp.session().media().front().port()) + ");";
  }
  ServerInviteSessionHandle server;
};

TEST(SippUac, CalleeSendsReliableProvisionalAndEarlyUpdate) {
  Callee c;
  SippUas sipp("uac_prack_update.xml", {"-s", "alice", "127.0.0.1:" + std::to_string(c.transport->port())});
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(c.runUntil([&] { return c.server.isValid() && c.has("offer;") && !c.server->awaitingPrack(); }, 10000))
      << c.log;
  c.server->provideOffer(makeTestSdp());
  ASSERT_TRUE(c.runUntil([&] { return c.has("answer("); }, 5000)) << c.log;
  c.server->accept();
  ASSERT_TRUE(c.runUntil([&] { return c.has("terminated") && sipp.poll() >= 0; }, 10000)) << c.log;
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_EQ(c.log, "offer;answer(6002);terminated4;");
}

}  // namespace
}  // namespace sip
