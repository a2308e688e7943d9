// Transfers between user agents, each a SIP stack with its dialog usage manager on
// 127.0.0.1 UDP, in one thread: blind REFER with its "refer" subscription and sipfrag
// NOTIFYs, REFER without subscription, a refused REFER, and attended transfer whose
// Replaces names the right dialog at the target.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "QuietInviteHandler.h"
#include "sip/base/FdSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipFrag.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace sip {
namespace {

using test::QuietInviteHandler;
using test::makeTestSdp;

uint64_t now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string fragStatus(const SipMessage& notify) {
  auto* frag = dynamic_cast<SipFrag*>(notify.getContents());
  if (!frag) return "nofrag";
  return std::to_string(frag->message().getResponseCode());
}

struct Agent : QuietInviteHandler, ClientSubscriptionHandler {
  explicit Agent(const char* user) : dum(stack) {
    transport = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
    profile = std::make_shared<UserProfile>(dum.getMasterProfile());
    profile->setDefaultFrom(NameAddr(Uri(std::string("sip:") + user + "@127.0.0.1:" + std::to_string(transport->port()))));
    auto& m = *dum.getMasterProfile();
    for (MethodTypes t : {REFER, NOTIFY}) m.addSupportedMethod(t);
    m.addSupportedOptionTag(Token::make("replaces"));
    m.addSupportedOptionTag(Token::make("norefersub"));
    dum.setInviteSessionHandler(this);
    dum.addClientSubscriptionHandler("refer", this);
  }
  NameAddr aor() const { return profile->getDefaultFrom(); }
  void pass() {
    FdSet fds;
    stack.buildFdSet(fds);
    fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
    stack.process(fds);
    while (dum.process()) {
    }
  }
  bool has(const std::string& s) const { return log.find(s) != std::string::npos; }

  // InviteSessionHandler
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& m) override {
    server = h;
    if (m.exists(h_Replaces)) {
      auto found = dum.findInviteSession(m.header(h_Replaces));
      log += "replaces(" + std::to_string(found.second) + ");";
      replaced = found.first;
    }
  }
  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override {
    log += "failure" + std::to_string(m.getResponseCode()) + ";";
  }
  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override {
    log += "connectedUac;";
    client = h;
  }
  void onConnected(InviteSessionHandle, const SipMessage&) override { log += "connected;"; }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    log += "terminated" + std::to_string(r) + ";";
  }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    if (h.isValid() && !h->isConnected()) {
      auto* s = dynamic_cast<ServerInviteSession*>(h.get());
      s->provideAnswer(sdp);
      s->accept();
    }
  }
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle sub, const SipMessage& m) override {
    log += "refer(" + m.header(h_ReferTo).uri().user().str() + ");";
    referSub = sub;
    referMsg = std::make_unique<SipMessage>(m);
    if (rejectRefers) sub->reject(488);
    else sub->accept();
  }
  void onReferNoSub(InviteSessionHandle h, const SipMessage& m) override {
    log += "referNoSub(" + m.header(h_ReferTo).uri().user().str() + ");";
    h->acceptReferNoSub();
  }
  void onReferAccepted(InviteSessionHandle, ClientSubscriptionHandle sub, const SipMessage& m) override {
    log += std::string("referAccepted(") + (sub.isValid() ? "sub" : "nosub") + "," +
           (m.exists(h_ReferSub) ? m.header(h_ReferSub).value().str() : "") + ");";
  }
  void onReferRejected(InviteSessionHandle, const SipMessage& m) override {
    log += "referRejected" + std::to_string(m.getResponseCode()) + ";";
  }
  void onSingleNotify(InviteSessionHandle, const SipMessage&) override { log += "singleNotify;"; }

  // ClientSubscriptionHandler ("refer")
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage& n, bool) override {
    log += "pending(" + fragStatus(n) + ");";
  }
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage& n, bool) override {
    log += "active(" + fragStatus(n) + ");";
  }
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage* m) override {
    log += "subEnded(" + (m && m->isRequest() ? fragStatus(*m) : std::string("-")) + ");";
  }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override { log += "subNew;"; }

  SipStack stack;
  Transport* transport = nullptr;
  DialogUsageManager dum;
  std::shared_ptr<UserProfile> profile;
  std::string log;
  bool rejectRefers = false;
  ClientInviteSessionHandle client;
  ServerInviteSessionHandle server;
  InviteSessionHandle replaced;
  ServerSubscriptionHandle referSub;
  std::unique_ptr<SipMessage> referMsg;
};

bool runUntil(std::initializer_list<Agent*> agents, const std::function<bool()>& done, uint64_t ms = 5000) {
  const uint64_t end = now() + ms;
  while (now() < end) {
    if (done()) return true;
    for (Agent* a : agents) a->pass();
  }
  return done();
}

// a calls b and both are connected.
void connect(Agent& a, Agent& b) {
  SdpContents offer = makeTestSdp();
  a.client = ClientInviteSessionHandle();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.client.isValid() && b.has("connected;"); })) << a.log << " | " << b.log;
}

TEST(ReferLoopback, BlindTransferReportsProgressAndKeepsTheDialogUsable) {
  Agent a("alice"), b("bob"), c("carol");
  connect(a, b);
  a.client->refer(c.aor());
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.referSub.isValid() && a.has("active(100)"); })) << a.log << " | " << b.log;
  EXPECT_TRUE(a.has("referAccepted(sub,)")) << a.log;
  EXPECT_EQ(b.log.find("refer(carol);"), b.log.find("refer("));

  // The transferee calls the target as the REFER says.
  SdpContents offer = makeTestSdp();
  auto invite = b.dum.makeInviteSessionFromRefer(*b.referMsg, b.profile, &offer);
  EXPECT_EQ(invite->header(h_ReferredBy).uri().user(), Data("alice"));
  b.dum.send(std::move(invite));
  ASSERT_TRUE(runUntil({&a, &b, &c}, [&] { return b.has("connectedUac;"); })) << b.log << " | " << c.log;
  b.referSub->sendReferStatus(200);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.has("subEnded(200)"); })) << a.log;
  EXPECT_FALSE(a.has("singleNotify")) << a.log;

  // b sent NOTIFYs in the a-b dialog; its BYE there must still be in CSeq order.
  ASSERT_TRUE(b.server.isValid());
  InviteSessionHandle ab = b.server->getSessionHandle();
  ASSERT_TRUE(ab.isValid());
  ab->end();
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.has("terminated"); })) << a.log;
  EXPECT_TRUE(a.has("terminated4;")) << a.log;
}

TEST(ReferLoopback, InviteBoundToTheReferReportsItsAnswerToTheReferrer) {
  Agent a("alice"), b("bob"), c("carol");
  connect(a, b);
  a.client->refer(c.aor());
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.referSub.isValid() && a.has("active(100)"); })) << a.log << " | " << b.log;
  SdpContents offer = makeTestSdp();
  b.dum.send(b.dum.makeInviteSessionFromRefer(*b.referMsg, b.referSub, b.profile, &offer));
  // Nobody sends a status by hand: the target's 200 ends the referrer's subscription.
  ASSERT_TRUE(runUntil({&a, &b, &c}, [&] { return a.has("subEnded(200)"); })) << a.log << " | " << b.log;
  EXPECT_TRUE(b.has("connectedUac;")) << b.log;
  EXPECT_TRUE(!b.referSub.isValid() || b.referSub->state() == ServerSubscription::Terminated) << "a final answer ends it";
}

TEST(ReferLoopback, ReferWithoutSubscription) {
  Agent a("alice"), b("bob"), c("carol");
  connect(a, b);
  a.client->refer(c.aor(), false);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.has("referAccepted"); })) << a.log << " | " << b.log;
  EXPECT_TRUE(a.has("referAccepted(nosub,false);")) << a.log;
  EXPECT_TRUE(b.has("referNoSub(carol);")) << b.log;
  EXPECT_FALSE(b.referSub.isValid());
  // The dialog goes on: a later REFER with a subscription works.
  a.client->refer(c.aor());
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.has("active(100)"); })) << a.log << " | " << b.log;
}

TEST(ReferLoopback, RefusedReferIsReportedAndOneAtATime) {
  Agent a("alice"), b("bob"), c("carol");
  b.rejectRefers = true;
  connect(a, b);
  a.client->refer(c.aor());
  EXPECT_THROW(a.client->refer(c.aor()), UsageUseException);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return a.has("referRejected"); })) << a.log << " | " << b.log;
  EXPECT_TRUE(a.has("referRejected488;")) << a.log;
  EXPECT_FALSE(a.has("subNew")) << a.log;
  EXPECT_TRUE(a.client->isConnected());
}

TEST(ReferLoopback, AttendedTransferNamesTheTargetsDialog) {
  Agent a("alice"), b("bob"), c("carol");
  connect(a, b);
  ClientInviteSessionHandle toB = a.client;
  connect(a, c);
  ClientInviteSessionHandle toC = a.client;
  ASSERT_NE(toB, toC);
  toB->refer(c.aor(), toC->getSessionHandle());
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.referSub.isValid(); })) << a.log << " | " << b.log;
  ASSERT_TRUE(b.referMsg->header(h_ReferTo).uri().hasEmbedded());

  SdpContents offer = makeTestSdp();
  auto invite = b.dum.makeInviteSessionFromRefer(*b.referMsg, b.profile, &offer);
  ASSERT_TRUE(invite->exists(h_Replaces));
  b.dum.send(std::move(invite));
  ASSERT_TRUE(runUntil({&a, &b, &c}, [&] { return c.has("replaces("); })) << c.log;
  EXPECT_TRUE(c.has("replaces(0);")) << c.log;
  ASSERT_TRUE(c.replaced.isValid());
  EXPECT_EQ(c.replaced->getDialogId().getCallId(), toC->getDialogId().getCallId());
}

}  // namespace
}  // namespace sip
