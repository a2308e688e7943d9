// The dialog layer against baresip (its own configuration directory, listening
// on 127.0.0.1 only, driven by commands on its standard input): a call in each direction
// with offer and answer, hold by re-INVITE, MESSAGE both ways, and a blind REFER that
// baresip carries out towards a third user agent of ours. Skipped only when baresip
// cannot start at all.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "baresip/baresip_process.h"
#include "QuietInviteHandler.h"
#include "sip/base/FdSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/Subscription.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipFrag.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace sip {
namespace {

using test::QuietInviteHandler;
using test::kTestSdp;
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

struct Agent : QuietInviteHandler, ClientSubscriptionHandler, ClientPagerMessageHandler, ServerPagerMessageHandler {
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
    m.addSupportedMethod(MESSAGE);
    m.addSupportedMimeType(MESSAGE, Mime("text", "plain"));
    dum.setClientPagerMessageHandler(this);
    dum.setServerPagerMessageHandler(this);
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
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override {
    log += "provisional" + std::to_string(m.getResponseCode()) + ";";
  }
  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override {
    log += "connectedUac;";
    client = h;
  }
  void onConnected(InviteSessionHandle, const SipMessage&) override { log += "connected;"; }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    log += "terminated" + std::to_string(r) + ";";
  }
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override { log += "answer;"; }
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
  // pager
  void onSuccess(ClientPagerMessageHandle, const SipMessage&) override { log += "pageOk;"; }
  void onFailure(ClientPagerMessageHandle, const SipMessage& m, std::unique_ptr<Contents>) override {
    log += "pageFail" + std::to_string(m.getResponseCode()) + ";";
  }
  void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& m) override {
    log += "message(" + m.getBodyData().str() + ");";
    h->accept();
  }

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

// baresip calls out from a minute of silence and knows us as its one (current) contact, so
// that its "/message" goes to us. False when it did not come up.
bool startPeer(baresiptest::Process& peer, const std::string& contact) {
  if (peer.Dir().empty()) return false;
  std::ofstream(peer.Dir() + "/contacts") << "\"Alice\" <" << contact << ">\n";
  std::ofstream(peer.Dir() + "/current_contact") << contact << "\n";
  baresiptest::WriteWav(peer.Dir() + "/in.wav", 8000, std::vector<int16_t>(8000 * 60, 0));
  return peer.Start("module stdio.so\nmodule g711.so\nmodule aufile.so\n"
                    "module_app account.so\nmodule_app contact.so\nmodule_app menu.so\n"
                    "audio_source aufile," + peer.Dir() + "/in.wav\n"
                    "sip_trans_def udp\n",
                    "");
}

SdpContents heldSdp() {
  std::string sdp = kTestSdp + "a=sendonly\r\n";
  std::string text = "ACK sip:x@y SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKs\r\nTo: <sip:x@y>\r\n"
                     "From: <sip:a@b>;tag=1\r\nCall-ID: s\r\nCSeq: 1 ACK\r\nContent-Type: application/sdp\r\n"
                     "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  auto msg = SipMessage::parse(text.data(), text.size(), false);
  return *dynamic_cast<SdpContents*>(msg->getContents());
}

bool until(Agent& a, const std::function<bool()>& done, uint64_t ms = 8000, Agent* other = nullptr) {
  const uint64_t end = now() + ms;
  while (now() < end) {
    if (done()) return true;
    a.pass();
    if (other) other->pass();
  }
  return done();
}

TEST(Baresip, CallsBothWaysHoldMessageAndBlindTransfer) {
  Agent a("alice"), c("carol");
  baresiptest::Process peer;
  if (!startPeer(peer, a.aor().uri().toString().str())) GTEST_SKIP() << "baresip did not start: " << peer.Log();
  const NameAddr bob(Uri(peer.Aor()));

  // baresip calls us; we answer with the offer's own media.
  ASSERT_TRUE(peer.Command("/dial " + a.aor().uri().toString().str())) << "baresip stdin closed";
  ASSERT_TRUE(until(a, [&] { return a.has("connected;"); })) << a.log << "\n" << peer.Log();
  ASSERT_TRUE(a.server.isValid()) << a.log << "\n" << peer.Log();
  ASSERT_NE(a.server->getRemoteSdp(), nullptr);
  // MESSAGE in both directions.
  auto pager = a.dum.makePagerMessage(bob, a.profile);
  pager->page(std::make_unique<PlainContents>("hello bob"));
  ASSERT_TRUE(until(a, [&] { return a.has("page"); })) << a.log << "\n" << peer.Log();
  EXPECT_TRUE(a.has("pageOk;")) << a.log;
  ASSERT_TRUE(peer.Command("/message hi alice")) << "baresip stdin closed";
  EXPECT_TRUE(until(a, [&] { return a.has("message("); }, 3000)) << a.log << "\n" << peer.Log();
  // Hold: a re-INVITE with a sendonly offer is answered.
  ASSERT_TRUE(a.server.isValid()) << a.log << "\n" << peer.Log();
  a.server->provideOffer(heldSdp());
  ASSERT_TRUE(until(a, [&] { return a.has("answer;"); })) << a.log << "\n" << peer.Log();
  a.server->end();
  ASSERT_TRUE(until(a, [&] { return a.has("terminated3;"); })) << a.log;

  // We call baresip, it answers on command.
  a.log.clear();
  SdpContents offer = makeTestSdp();
  a.client = ClientInviteSessionHandle();
  a.dum.send(a.dum.makeInviteSession(bob, a.profile, &offer));
  ASSERT_TRUE(until(a, [&] { return a.has("provisional18"); })) << a.log << "\n" << peer.Log();
  ASSERT_TRUE(peer.Command("/accept")) << "baresip stdin closed";
  ASSERT_TRUE(until(a, [&] { return a.client.isValid() && a.has("answer;"); })) << a.log << "\n" << peer.Log();

  // Blind transfer: baresip is referred to carol and calls her.
  a.client->refer(c.aor());
  ASSERT_TRUE(until(a, [&] { return a.has("referAccepted") || a.has("referRejected"); }, 8000, &c))
      << a.log << "\n" << peer.Log();
  EXPECT_TRUE(a.has("referAccepted(")) << a.log;
  ASSERT_TRUE(until(c, [&] { return c.has("connected;"); }, 10000, &a)) << c.log << "\n" << peer.Log();
  until(a, [&] { return a.has("subEnded("); }, 5000, &c);
  EXPECT_TRUE(a.has("subEnded(200)") || a.has("active(200)")) << a.log;
}

}  // namespace
}  // namespace sip
