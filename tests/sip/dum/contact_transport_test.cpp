// The Contact of every message an agent sends names the transport it is reached over and
// that transport's port: two user agents, each a SIP stack on 127.0.0.1 with UDP, TCP and TLS
// (each on a port of its own) and its dialog usage manager, in one thread; every message
// each receives is read off the stack before the manager takes it.
#include <gtest/gtest.h>

#include <map>

#include "AgentLoop.h"
#include "QuietInviteHandler.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/RegistrationHandler.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"
#include "sip/stack/test_certs.h"

namespace sip {
namespace {

using test::makeTestSdp;
using test::QuietInviteHandler;
using test::runUntil;

// One CA and one certificate for 127.0.0.1 that both agents present and trust.
struct Certificates {
  std::unique_ptr<test::KeyCert> ca = test::makeCert("Test CA", nullptr, nullptr, -test::kDay, test::kDay, true);
  std::unique_ptr<test::KeyCert> host = test::makeCert("127.0.0.1", "IP:127.0.0.1", ca.get(), -test::kDay, test::kDay);
};

// Every message the stack hands up, named "METHOD" or "code METHOD" ("re-INVITE" for an
// INVITE inside the dialog), with its first Contact (empty: none).
struct Tap : Postable {
  explicit Tap(Postable& next) : next(next) {}
  void post(std::unique_ptr<Message> message) override {
    if (auto* event = dynamic_cast<SipMessageEvent*>(message.get())) {
      const SipMessage& m = event->message();
      const CSeqCategory& cseq = m.header(h_CSeq);
      std::string name =
          cseq.method() == INVITE && cseq.sequence() > 1 ? "re-INVITE" : getMethodName(cseq.method()).c_str();
      if (m.isResponse()) name = std::to_string(m.getResponseCode()) + " " + name;
      const bool contact = m.exists(h_Contacts) && !m.header(h_Contacts).empty();
      seen.emplace_back(name, contact ? m.header(h_Contacts).front().uri() : Uri());
    }
    next.post(std::move(message));
  }
  std::string names() const {
    std::string out;
    for (const auto& [n, contact] : seen) out += n + ";";
    return out;
  }
  bool has(const std::string& name, bool withContact = false) const {
    for (const auto& [n, contact] : seen)
      if (n == name && (!withContact || !contact.host().empty())) return true;
    return false;
  }
  Postable& next;
  std::vector<std::pair<std::string, Uri>> seen;
};

struct Agent : QuietInviteHandler, ServerSubscriptionHandler, ClientSubscriptionHandler, ClientRegistrationHandler {
  Agent(const char* user, const Certificates& certs) : stack(std::make_unique<Security>()), dum(stack), tap(dum) {
    stack.getSecurity()->addRootCertX509(certs.ca->cert);
    stack.getSecurity()->addCertX509(BaseSecurity::DomainCert, "127.0.0.1", certs.host->certRef());
    stack.getSecurity()->addPrivateKeyPKEY(BaseSecurity::DomainPrivateKey, "127.0.0.1", certs.host->keyRef());
    for (TransportType type : {UDP, TCP, TLS})
      ports[type] = stack.addTransport(type, 0, V4, StunDisabled, "127.0.0.1", type == TLS ? "127.0.0.1" : "")->port();
    stack.setTransactionUser(&tap);
    profile = std::make_shared<UserProfile>(dum.getMasterProfile());
    profile->setDefaultFrom(NameAddr(Uri(std::string("sip:") + user + "@127.0.0.1")));
    auto& m = *dum.getMasterProfile();
    for (MethodTypes t : {SUBSCRIBE, NOTIFY, REFER, UPDATE, PRACK}) m.addSupportedMethod(t);
    m.addSupportedMimeType(UPDATE, Mime("application", "sdp"));
    m.addSupportedOptionTag(Token::make("100rel"));
    m.addAdvertisedCapability(Headers::Supported);
    m.setUacReliableProvisionalMode(MasterProfile::Supported);
    m.setUasReliableProvisionalMode(MasterProfile::Supported);
    dum.setInviteSessionHandler(this);
    dum.setClientRegistrationHandler(this);
    dum.addServerSubscriptionHandler("presence", this);
    dum.addClientSubscriptionHandler("presence", this);
    dum.addClientSubscriptionHandler("refer", this);
  }
  // Where the peer reaches this agent over type.
  NameAddr aor(TransportType type) const {
    Uri u(std::string("sip:") + profile->getDefaultFrom().uri().user().c_str() +
          "@127.0.0.1:" + std::to_string(ports.at(type)));
    if (type != UDP) u.setParam(p_transport, Data(Tuple::toData(type)).lowercased());
    return NameAddr(u);
  }
  void pass() { test::passOnce(stack, dum); }

  // InviteSessionHandler: the callee answers in a reliable 183; the test then has the caller
  // offer in an early UPDATE, and the callee accepts the call once it has answered that.
  void onNewSession(ClientInviteSessionHandle h, OfferAnswerType, const SipMessage&) override { client = h; }
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage&) override { server = h; }
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    auto* s = dynamic_cast<ServerInviteSession*>(h.get());
    h->provideAnswer(sdp);
    if (!s || h->isConnected()) return;
    if (answered) {
      s->accept();
      return;
    }
    answered = true;
    s->provisional(183, true);
  }
  void onConnected(ClientInviteSessionHandle, const SipMessage&) override { connected = true; }
  void onConnected(InviteSessionHandle, const SipMessage&) override { connected = true; }
  void onRefer(InviteSessionHandle, ServerSubscriptionHandle sub, const SipMessage&) override { sub->accept(); }

  // ServerSubscriptionHandler
  void onNewSubscription(ServerSubscriptionHandle h, const SipMessage&) override {
    h->accept(200);
    h->send(nullptr);
  }
  void onTerminated(ServerSubscriptionHandle) override {}
  // ClientSubscriptionHandler
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  void onUpdateActive(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage*) override {}
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override {}
  // ClientRegistrationHandler
  void onSuccess(ClientRegistrationHandle, const SipMessage&) override {}
  void onRemoved(ClientRegistrationHandle, const SipMessage&) override {}
  int onRequestRetry(ClientRegistrationHandle, int, const SipMessage&) override { return -1; }
  void onFailure(ClientRegistrationHandle, const SipMessage&) override {}

  SipStack stack;
  DialogUsageManager dum;
  Tap tap;
  std::map<TransportType, int> ports;
  std::shared_ptr<UserProfile> profile;
  ClientInviteSessionHandle client;
  ServerInviteSessionHandle server;
  bool answered = false;
  bool connected = false;
};

struct ContactCase {
  TransportType type;
  bool overridden;  // each profile's override address (a registrar's received address) set
};

class ContactTransportTest : public ::testing::TestWithParam<ContactCase> {};

// RFC 3261 §19.1.1: a proxy routes a dialog's requests to the Contact; one that names no
// transport is reached over UDP. Before, the callee's 183, 200 and UPDATE and the notifier's
// 2xx and NOTIFY named the UDP port and no transport for a request that came over TCP, and
// every Contact made from the override address named none.
TEST_P(ContactTransportTest, EveryContactNamesTheTransportItIsReachedOver) {
  const ContactCase c = GetParam();
  Certificates certs;
  Agent a("alice", certs), b("bob", certs);
  if (c.overridden) {
    a.profile->setOverrideHostAndPort(Uri("sip:127.0.0.1:" + std::to_string(a.ports[c.type])));
    b.profile->setOverrideHostAndPort(Uri("sip:127.0.0.1:" + std::to_string(b.ports[c.type])));
  }
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(c.type), a.profile, &offer));
  ASSERT_TRUE(runUntil(a, b, [&] { return a.tap.has("200 PRACK"); })) << "the reliable 183: " << a.tap.names();
  a.client->provideOffer(offer);
  ASSERT_TRUE(runUntil(a, b, [&] { return a.connected && b.connected; }))
      << "the early UPDATE, then the call: " << a.tap.names() << " | " << b.tap.names();
  a.client->provideOffer(offer);
  ASSERT_TRUE(runUntil(a, b, [&] { return a.tap.has("200 re-INVITE"); })) << "the re-INVITE";
  a.client->refer(NameAddr(Uri("sip:carol@127.0.0.1")));
  a.dum.send(a.dum.makeSubscription(b.aor(c.type), a.profile, "presence", 60));
  a.dum.send(a.dum.makeRegistration(b.aor(c.type), a.profile, 60));
  ASSERT_TRUE(runUntil(a, b, [&] {
    return b.tap.has("REFER") && b.tap.has("SUBSCRIBE") && b.tap.has("REGISTER") && a.tap.has("200 SUBSCRIBE") &&
           a.tap.has("NOTIFY");
  }));

  const std::pair<const Agent*, const char*> kinds[] = {{&b, "INVITE"},        {&a, "183 INVITE"}, {&b, "UPDATE"},
                                                        {&a, "200 UPDATE"},    {&a, "200 INVITE"}, {&b, "re-INVITE"},
                                                        {&a, "200 re-INVITE"}, {&b, "REFER"},      {&b, "SUBSCRIBE"},
                                                        {&a, "200 SUBSCRIBE"}, {&a, "NOTIFY"},     {&b, "REGISTER"}};
  for (const auto& [receiver, kind] : kinds) EXPECT_TRUE(receiver->tap.has(kind, true)) << kind << " with a Contact";
  for (const Agent* receiver : {&a, &b}) {
    const Agent& sender = receiver == &a ? b : a;
    for (const auto& [kind, contact] : receiver->tap.seen) {
      if (contact.host().empty()) continue;
      SCOPED_TRACE(kind);
      EXPECT_EQ(contact.host(), Data("127.0.0.1"));
      EXPECT_EQ(contact.port(), sender.ports.at(c.type));
      const Data named = contact.exists(p_transport) ? contact.param(p_transport) : Data("udp");
      EXPECT_TRUE(named.isEqualNoCase(Tuple::toData(c.type))) << "names " << named;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, ContactTransportTest,
                         ::testing::Values(ContactCase{UDP, false}, ContactCase{TCP, false}, ContactCase{TLS, false},
                                           ContactCase{UDP, true}, ContactCase{TCP, true}, ContactCase{TLS, true}),
                         [](const ::testing::TestParamInfo<ContactCase>& info) {
                           return std::string(Tuple::toData(info.param.type)) +
                                  (info.param.overridden ? "Overridden" : "");
                         });

}  // namespace
}  // namespace sip
