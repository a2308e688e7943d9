// Two user agents, each a SIP stack with its dialog usage manager on 127.0.0.1 UDP, in
// one thread: a call from A to B with offer and answer, hang-up, an OPTIONS query and a
// MESSAGE, all through the real transaction layer; and requests from a raw socket (an
// unreadable header, one merged by a forking proxy).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "AgentLoop.h"
#include "QuietInviteHandler.h"
#include "sip/base/FdSet.h"
#include "sip/dum/ClientPublication.h"
#include "sip/dum/DialogState.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/DumException.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/dum/Subscription.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace sip {
namespace {

using test::QuietInviteHandler;
using test::runUntil;
using test::makeTestSdp;

// Milliseconds on the steady clock, so a change of the system time can't stretch or cut short a
// wait. The values are good for deadlines within this process only.
uint64_t now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One object plays the user of a stack and takes its callbacks, each of which adds a short word to
// log. The tests then compare the order of events as text, so a changed word or separator here
// breaks expectations further down. The constructor hands out this as handler, which means an
// Agent must stay at one address.
struct Agent : QuietInviteHandler, OutOfDialogHandler, ServerPagerMessageHandler, ClientPagerMessageHandler,
               ClientPublicationHandler {
  // iface: the address the transport binds; empty binds every interface.
  explicit Agent(const char* user, const char* iface = "127.0.0.1") : dum(stack) {
    // Port 0 lets the system choose a free port, so two agents and parallel test runs don't
    // collide. The chosen port is read back from the transport afterwards.
    transport = stack.addTransport(UDP, 0, V4, StunDisabled, iface);
    profile = std::make_shared<UserProfile>(dum.getMasterProfile());
    // The address contains the real port, so a request to aor() goes straight to that agent's
    // socket without a registrar or a name lookup.
    profile->setDefaultFrom(NameAddr(Uri(std::string("sip:") + user + "@127.0.0.1:" + std::to_string(transport->port()))));
    auto& m = *dum.getMasterProfile();
    // SUBSCRIBE and PUBLISH are left out on purpose of the tests below: those that need them add
    // them, and UnsupportedMethodIsRefused relies on PUBLISH being absent.
    for (MethodTypes t : {MESSAGE, INFO, NOTIFY}) m.addSupportedMethod(t);
    m.addSupportedMimeType(MESSAGE, Mime("text", "plain"));
    m.addAdvertisedCapability(Headers::Allow);
    m.setUserAgent("VorlanTest");
    dum.setInviteSessionHandler(this);
    dum.setClientAuthManager(std::make_unique<ClientAuthManager>());
    dum.addOutOfDialogHandler(OPTIONS, this);
    dum.setServerPagerMessageHandler(this);
    dum.setClientPagerMessageHandler(this);
    dum.addClientPublicationHandler("presence", this);
  }
  NameAddr aor() const { return profile->getDefaultFrom(); }
  // One turn of the stack and its manager. No thread runs in the background, so an agent makes
  // progress only while a test calls this or runUntil.
  void pass() { test::passOnce(stack, dum); }

  // InviteSessionHandler
  void onNewSession(ClientInviteSessionHandle, OfferAnswerType, const SipMessage&) override { log += "newUac;"; }
  void onNewSession(ServerInviteSessionHandle h, OfferAnswerType, const SipMessage& m) override {
    log += "newUas;";
    server = h;
    // Copied because the tests look at the message after the callback has returned.
    received = std::make_unique<SipMessage>(m);
    if (m.exists(ExtensionHeader("X-Account"))) decorated = m.header(ExtensionHeader("X-Account")).front().value().str();
  }
  void onFailure(ClientInviteSessionHandle, const SipMessage& m) override { log += "failure" + std::to_string(m.getResponseCode()) + ";"; }
  void onProvisional(ClientInviteSessionHandle, const SipMessage& m) override {
    log += "provisional" + std::to_string(m.getResponseCode()) + ";";
  }
  void onConnected(ClientInviteSessionHandle h, const SipMessage& m) override {
    log += "connectedUac;";
    client = h;
    received = std::make_unique<SipMessage>(m);
  }
  void onConnected(InviteSessionHandle, const SipMessage&) override { log += "connected;"; }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    // Logs the numeric value of the reason. In these tests 3 is the side that hangs up, 4 its
    // peer, 5 the caller that cancels and 6 the callee whose call was cancelled; reordering the
    // enum would change the expected logs.
    log += "terminated" + std::to_string(r) + ";";
  }
  void onAnswer(InviteSessionHandle, const SipMessage&, const SdpContents&) override { log += "answer;"; }
  // Answers with the offer's own SDP. The order matters: ringing first, then the answer, then
  // accept, which gives the caller provisional180 ahead of connectedUac. With autoAnswer off the
  // call stays open and the test drives the server session itself.
  void onOffer(InviteSessionHandle h, const SipMessage&, const SdpContents& sdp) override {
    log += "offer;";
    if (autoAnswer && h.isValid()) {
      // The offer arrives with a handle to the common session class, while provisional and accept
      // are called on the server side's class.
      auto* s = dynamic_cast<ServerInviteSession*>(h.get());
      s->provisional(180);
      s->provideAnswer(sdp);
      s->accept();
    }
  }

  // OutOfDialogHandler
  void onSuccess(ClientOutOfDialogReqHandle, const SipMessage& r) override {
    log += "oodOk;";
    if (r.exists(h_Allows)) allowCount = r.header(h_Allows).size();
  }
  void onFailure(ClientOutOfDialogReqHandle, const SipMessage&) override { log += "oodFail;"; }
  void onReceivedRequest(ServerOutOfDialogReqHandle h, const SipMessage& r) override {
    // Acts as a small publication server. It logs the body and, if present, the entity tag of the
    // condition, so a first publication reads publish(open); and its removal publish(,if=etag1);.
    if (r.method() == PUBLISH) {
      log += "publish(" + r.getBodyData().str() + (r.exists(h_SIPIfMatch) ? ",if=" + r.header(h_SIPIfMatch).value().str() : "") + ");";
      auto ok = makeResponseTo(r, 200, "pubtag");
      // A fixed tag, which the publisher has to send back in SIP-If-Match when it refreshes or
      // removes the publication.
      ok->header(h_SIPETag).value() = "etag1";
      ok->header(h_Expires).value() = r.header(h_Expires).value();
      h->send(std::move(ok));
      return;
    }
    log += "oodIn;";
    h->answerOptions(*dum.getMasterProfile());
  }
  // publication
  void onSuccess(ClientPublicationHandle, const SipMessage&) override { log += "published;"; }
  void onRemove(ClientPublicationHandle, const SipMessage&) override { log += "unpublished;"; }
  void onFailure(ClientPublicationHandle, const SipMessage& m) override { log += "pubFail" + std::to_string(m.getResponseCode()) + ";"; }
  int onRequestRetry(ClientPublicationHandle, int, const SipMessage&) override { return -1; }
  // pager
  void onMessageArrived(ServerPagerMessageHandle h, const SipMessage& m) override {
    log += "message(" + m.getBodyData().str() + ");";
    h->accept();
  }
  void onSuccess(ClientPagerMessageHandle, const SipMessage&) override { log += "pageOk;"; }
  void onFailure(ClientPagerMessageHandle, const SipMessage&, std::unique_ptr<Contents>) override { log += "pageFail;"; }

  // Declared before the manager, which is built on it: members are constructed in this order and
  // destroyed in reverse, so the manager goes while its stack still exists.
  SipStack stack;
  Transport* transport = nullptr;
  DialogUsageManager dum;
  std::shared_ptr<UserProfile> profile;
  std::string log;
  // Cleared by tests that need a call to stay unanswered, for cancelling it or for sending its
  // INVITE again.
  bool autoAnswer = true;
  ClientInviteSessionHandle client;
  ServerInviteSessionHandle server;
  size_t allowCount = 0;
  std::string decorated;
  std::unique_ptr<SipMessage> received;  // the last INVITE (callee) or 200 (caller) seen
};

// The values of a token-list header as written, in order.
std::vector<std::string> tokens(const SipMessage& m, Headers::Type type) {
  // Works on the raw values, so a tag written twice or in another order makes the comparison with
  // a plain list fail.
  std::vector<std::string> out;
  for (const Data& v : m.getRawValues(type)) out.push_back(v.str());
  return out;
}

// Follows a call through its whole life and then checks that nothing of it remains, neither usages
// nor timers.
TEST(DumLoopback, CallAnsweredAndHungUp) {
  Agent a("alice"), b("bob");
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  // The search for "connected;" with its semicolon doesn't match the caller's "connectedUac;". It
  // is the last event of the set-up, so both logs can be compared whole right after it.
  ASSERT_TRUE(runUntil(a, b, [&] { return b.log.find("connected;") != std::string::npos; })) << a.log << " | " << b.log;
  EXPECT_EQ(a.log, "newUac;provisional180;connectedUac;answer;");
  EXPECT_EQ(b.log, "newUas;offer;connected;");
  ASSERT_TRUE(a.client.isValid());
  a.client->end();
  ASSERT_TRUE(runUntil(a, b, [&] { return b.log.find("terminated") != std::string::npos; })) << b.log;
  EXPECT_NE(a.log.find("terminated3;"), std::string::npos);
  EXPECT_NE(b.log.find("terminated4;"), std::string::npos);
  // The result of this wait is ignored, since the two checks below report the same thing with the
  // actual counts. The last argument limits the wait.
  runUntil(a, b, [&] { return a.dum.usageCount() == 0 && b.dum.usageCount() == 0; }, 1000);
  EXPECT_EQ(a.dum.usageCount(), 0u);
  EXPECT_EQ(b.dum.usageCount(), 0u);
  // The ended sessions' timers (the caller's stale-call timer, the callee's 2xx
  // retransmission and ACK timers) are gone with them: neither manager wakes for them.
  a.pass();
  b.pass();
  // The argument is a ceiling: with no timer pending, the call returns it unchanged. A timer left
  // over and due within the hour would give a smaller number.
  EXPECT_EQ(a.dum.getTimeTillNextProcessMS(3600000), 3600000u);
  EXPECT_EQ(b.dum.getTimeTillNextProcessMS(3600000), 3600000u);
}

// Transports bound to every interface: each side's Contact names the address its messages
// leave from towards the peer (loopback here), so the ACK and BYE stay on loopback.
TEST(DumLoopback, WildcardTransportsNameTheAddressTowardsThePeerInTheirContacts) {
  Agent a("alice", ""), b("bob", "");
  // The precondition of the test: with a transport bound to one address the Contact checks below
  // would pass without showing anything.
  ASSERT_TRUE(a.transport->getTuple().isAnyInterface());
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  ASSERT_TRUE(runUntil(a, b, [&] { return b.log.find("connected;") != std::string::npos; })) << a.log << " | " << b.log;
  ASSERT_TRUE(b.received && a.received);
  // The callee keeps the INVITE and the caller the 200, so each Contact is read as the other side
  // received it. A wildcard address in there would give the peer nothing to send to.
  const Uri& inviteContact = b.received->header(h_Contacts).front().uri();
  EXPECT_EQ(inviteContact.host(), Data("127.0.0.1"));
  EXPECT_EQ(inviteContact.port(), a.transport->port());
  const Uri& okContact = a.received->header(h_Contacts).front().uri();
  EXPECT_EQ(okContact.host(), Data("127.0.0.1"));
  EXPECT_EQ(okContact.port(), b.transport->port());
  // The BYE goes to the Contact taken from the 200, so the callee's log entry shows that the
  // address works and not just that it looks right.
  a.client->end();
  ASSERT_TRUE(runUntil(a, b, [&] { return b.log.find("terminated4;") != std::string::npos; })) << b.log;
}

TEST(DumLoopback, InviteNamesEachOptionTagOnceAndItsTwoHundredCarriesAllowAndSupported) {
  Agent a("alice"), b("bob");
  for (Agent* agent : {&a, &b}) {
    auto& m = *agent->dum.getMasterProfile();
    m.addAdvertisedCapability(Headers::Supported);
    m.addSupportedOptionTag(Token::make("timer"));
    m.addSupportedOptionTag(Token::make("replaces"));
  }
  // Session timers use the option tag "timer" too. The tag now has two reasons to be in Supported,
  // the profile's list and the session time, and must still be written once.
  a.profile->setDefaultSessionTime(1800);
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("connectedUac;") != std::string::npos; })) << a.log;
  ASSERT_TRUE(b.received && a.received);
  const std::vector<std::string> tags{"timer", "replaces"};
  EXPECT_EQ(tokens(*b.received, Headers::Supported), tags) << "the INVITE";
  EXPECT_EQ(a.received->getResponseCode(), 200);
  EXPECT_EQ(tokens(*a.received, Headers::Supported), tags) << "the 200";
  // Built from the callee's profile but compared with the caller's INVITE as well; this holds
  // because both agents are set up alike.
  std::vector<std::string> allowed;
  for (const Token& t : b.dum.getMasterProfile()->getAllowedMethods()) allowed.push_back(t.value().str());
  // Without this check an empty list would equal a missing Allow header, and the two comparisons
  // below would pass on nothing.
  EXPECT_FALSE(allowed.empty());
  EXPECT_EQ(tokens(*a.received, Headers::Allow), allowed) << "the 200";
  EXPECT_EQ(tokens(*b.received, Headers::Allow), allowed) << "the INVITE";
}

// One broken header line, the method it is sent with, and the header name expected in the reason
// phrase of the 400.
struct UnreadableCase {
  const char* method;
  const char* header;  // the broken line
  const char* name;    // the header the answer names
};

class UnreadableHeaderTest : public ::testing::TestWithParam<UnreadableCase> {};

// A request whose header the dialog layer cannot read is answered 400 naming it, and its
// server transaction ends by its timers.
TEST_P(UnreadableHeaderTest, IsAnsweredAndItsTransactionEnds) {
  const UnreadableCase& c = GetParam();
  Agent b("bob");
  // Both timers last 64 times the first value, and 64 times 10 ms gives the 640 ms. With these
  // values the transaction can end well inside the three seconds allowed for it below.
  b.stack.setTimers(10, 40, 50);  // Timer H and J at 640 ms
  // Otherwise the SUBSCRIBE rows would be turned away for their method before the Event header
  // mattered.
  b.dum.getMasterProfile()->addSupportedMethod(SUBSCRIBE);
  // A bare socket sends the text exactly as written, broken header included. It is non-blocking
  // because the agent's work is done in the same loop that waits for its answer.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  // Zero-initialised, so the port is 0 and the system picks one. It is read back with getsockname,
  // as the Via has to name the port the answer should come to.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  socklen_t len = sizeof(local);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  const std::string port = std::to_string(ntohs(local.sin_port));
  const std::string req = std::string(c.method) + " sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port +
                          ";branch=z9hG4bKbad" + c.name + "\r\nFrom: <sip:mallory@127.0.0.1>;tag=m1\r\n"
                          "To: <sip:bob@127.0.0.1>\r\nCall-ID: bad-" + c.name + "\r\nCSeq: 1 " + c.method +
                          "\r\nMax-Forwards: 70\r\n" + c.header + "\r\nContent-Length: 0\r\n\r\n";
  sockaddr_in to = local;
  to.sin_port = htons(static_cast<uint16_t>(b.transport->port()));
  ASSERT_EQ(::sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(req.size()));
  std::string answer;
  const uint64_t end = now() + 3000;
  // A datagram overwrites the one before it, so a 100 Trying for an INVITE is passed over and the
  // loop ends at the first 4xx or at the deadline.
  while (now() < end && answer.find("SIP/2.0 4") == std::string::npos) {
    b.pass();
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n > 0) answer.assign(buf, static_cast<size_t>(n));
  }
  // rfind with position 0 asks whether the text starts with this. The whole status line is
  // compared, including the header name, for example "SIP/2.0 400 Malformed Content-Type header".
  EXPECT_EQ(answer.rfind(std::string("SIP/2.0 400 Malformed ") + c.name + " header\r\n", 0), 0u) << answer;
  // No callback ran, so the application was not told of a request it could not have read.
  EXPECT_TRUE(b.log.empty()) << b.log;
  // The test sends no ACK, so an INVITE's server transaction can't finish in the usual way and has
  // to wait for its timer; the agent must be kept running meanwhile.
  const uint64_t gone = now() + 3000;
  while (now() < gone && b.stack.serverTransactionCount() > 0) b.pass();
  EXPECT_EQ(b.stack.serverTransactionCount(), 0u);
  EXPECT_EQ(b.dum.usageCount(), 0u);
  ::close(fd);
}

// The rows break their headers in different ways: a media type without or with an empty subtype,
// an address with no closing bracket, a token with a character not allowed in it, a list whose
// second item is bad after a good first one, and an event with parameters but no name.
INSTANTIATE_TEST_SUITE_P(
    Headers, UnreadableHeaderTest,
    ::testing::Values(UnreadableCase{"INVITE", "Content-Type: sdp", "Content-Type"},
                      UnreadableCase{"OPTIONS", "Content-Type: text/", "Content-Type"},
                      UnreadableCase{"INVITE", "Contact: <sip:mallory@127.0.0.1", "Contact"},
                      UnreadableCase{"INVITE", "Require: time@r", "Require"},
                      UnreadableCase{"OPTIONS", "Require: 100rel, [timer]", "Require"},
                      UnreadableCase{"SUBSCRIBE", "Event: pres@ence", "Event"},
                      UnreadableCase{"SUBSCRIBE", "Event: ;id=1", "Event"},
                      UnreadableCase{"INVITE", "Record-Route: <sip:p@127.0.0.1;lr", "Record-Route"}),
    [](const auto& info) {
      // The index keeps names apart where method and header repeat, as in SUBSCRIBE_Event_5 and
      // SUBSCRIBE_Event_6. Dashes become underscores because gtest does not accept them in a test
      // name.
      std::string n = std::string(info.param.method) + "_" + info.param.name + "_" + std::to_string(info.index);
      for (auto& ch : n) if (ch == '-') ch = '_';
      return n;
    });

// Adds the account's header to requests only, as the engine's decorator does.
struct AccountHeader : MessageDecorator {
  // The count goes up for requests only, so a test can tell whether a certain request passed
  // through here by comparing it before and after.
  void decorateMessage(SipMessage& msg, const Tuple&, const Tuple&, const Data&) override {
    if (msg.isRequest()) {
      msg.addHeader(Headers::UNKNOWN, "X-Account", "alice-1");
      ++count;
    }
  }
  void rollbackMessage(SipMessage&) override {}
  // A clone starts with its own count of 0 and does not share the original's.
  std::unique_ptr<MessageDecorator> clone() const override { return std::make_unique<AccountHeader>(); }
  int count = 0;
};

TEST(DumLoopback, ProfileDecoratorReachesTheRequests) {
  Agent a("alice"), b("bob");
  auto decorator = std::make_shared<AccountHeader>();
  a.profile->setOutboundDecorator(decorator);
  // Keeps the call unanswered, so that ending it sends a CANCEL and not a BYE.
  b.autoAnswer = false;
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  ASSERT_TRUE(runUntil(a, b, [&] { return b.server.isValid(); }));
  EXPECT_EQ(b.decorated, "alice-1");
  // Read after the INVITE has arrived and before the call is cancelled, so a difference at the end
  // could come only from what was sent in between.
  const int beforeCancel = decorator->count;
  b.server->provisional(180);
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("provisional180") != std::string::npos; }));
  // Builds the caller's dialog id from the callee's: the Call-ID is shared, and the callee's
  // remote tag is the caller's own tag. The other side's tag is passed empty, and the session is
  // found without it.
  InviteSessionHandle h = a.dum.findInviteSession(DialogId(b.server->getDialogId().getCallId(),
                                                           b.server->getDialogId().getRemoteTag(), Data()));
  ASSERT_TRUE(h.isValid());
  h->end();
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("terminated5") != std::string::npos; }));
  EXPECT_EQ(decorator->count, beforeCancel);  // the CANCEL goes undecorated
}

// Cancelling has its own pair of reasons, 5 for the caller and 6 for the callee, distinct from the
// 3 and 4 of a hang-up.
TEST(DumLoopback, CallerCancelsBeforeTheAnswer) {
  Agent a("alice"), b("bob");
  b.autoAnswer = false;
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  ASSERT_TRUE(runUntil(a, b, [&] { return b.server.isValid(); }));
  b.server->provisional(180);
  // SIP allows a CANCEL only after a provisional response has come, so the test waits until the
  // caller has seen the 180.
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("provisional180") != std::string::npos; }));
  // The session's handle from the dialog: the same usage the manager routes to.
  InviteSessionHandle h = a.dum.findInviteSession(DialogId(b.server->getDialogId().getCallId(),
                                                           b.server->getDialogId().getRemoteTag(), Data()));
  ASSERT_TRUE(h.isValid());
  h->end();
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("terminated") != std::string::npos; })) << a.log << " | " << b.log;
  EXPECT_NE(a.log.find("terminated5;"), std::string::npos);
  // No further wait is made for the callee: by the time the caller's session has ended, the callee
  // has already handled the cancellation.
  EXPECT_NE(b.log.find("terminated6;"), std::string::npos);
}

TEST(DumLoopback, OptionsAndMessage) {
  Agent a("alice"), b("bob");
  // Not a dialog: the answer comes back through the out-of-dialog callbacks, and the size of the
  // Allow list in it is kept for the check below.
  a.dum.send(a.dum.makeOutOfDialogRequest(b.aor(), a.profile, OPTIONS));
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("ood") != std::string::npos; })) << a.log;
  EXPECT_EQ(a.log, "oodOk;");
  EXPECT_EQ(b.log, "oodIn;");
  EXPECT_GE(a.allowCount, 5u);
  auto pager = a.dum.makePagerMessage(b.aor(), a.profile);
  // The second text is handed over before the first one is answered. Both must arrive, once each
  // and in the order given, which the callee's log shows.
  pager->page(std::make_unique<PlainContents>("hello"));
  pager->page(std::make_unique<PlainContents>("again"));
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("pageOk;pageOk;") != std::string::npos; })) << a.log;
  EXPECT_EQ(b.log, "oodIn;message(hello);message(again);");
}

// A UDP socket of the test's own on 127.0.0.1 that sends requests to one agent and reads the
// first line of each answer, the agent's passes run meanwhile.
struct RawPeer {
  // On failure to bind or to read the address back, port stays 0, which the test checks before it
  // sends. The agent is held by reference and has to outlive the peer.
  explicit RawPeer(Agent& agent) : agent(agent) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      port = ntohs(local.sin_port);
  }
  ~RawPeer() { ::close(fd); }
  // The first line of the final answer to what was sent (on its branch: an INVITE's failure
  // comes again until it is acknowledged); without one within a second, of the last
  // provisional one ("" for none).
  std::string Send(const std::string& request) {
    // Cuts from ";branch=" to the end of the line, so the branch has to be the last parameter of
    // the Via in any request given to Send.
    const size_t at = request.find(";branch=");
    const std::string branch = request.substr(at, request.find("\r\n", at) - at);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(agent.transport->port()));
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string last;
    // A final answer returns at once. A call that only rings has none, so its Send takes the full
    // second and gives back the last 1xx line it saw.
    const uint64_t end = now() + 1000;
    while (now() < end) {
      agent.pass();
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const std::string answer(buffer, static_cast<size_t>(n));
      // Drops answers to earlier requests, which can still arrive while this one waits. The line
      // end is part of the match, so a branch that merely begins with the same text is not
      // mistaken for it.
      if (answer.find(branch + "\r\n") == std::string::npos) continue;
      last = answer.substr(0, answer.find("\r\n"));
      // Status lines starting with 1 are provisional and are just remembered; any other class is
      // final.
      if (last.rfind("SIP/2.0 1", 0) != 0) return last;
    }
    return last;
  }
  Agent& agent;
  int fd = -1;
  int port = 0;
};

// Refuses every SUBSCRIBE it is given (403), counting them.
struct RefusingSubscriptions : ServerSubscriptionHandler {
  // Counts before it refuses. A SUBSCRIBE leaves no word in the agent's log, so this number is how
  // the test knows how many got through.
  void onNewSubscription(ServerSubscriptionHandle h, const SipMessage&) override {
    ++taken;
    h->reject(403);
  }
  void onTerminated(ServerSubscriptionHandle) override {}
  int taken = 0;
};

// A request outside a dialog that comes again with the From tag, Call-ID and CSeq of one
// taken, on another branch (a forking proxy's second one), is answered 482 Loop Detected and
// reaches the agent once (RFC 3261 §8.2.2.2), for every method it serves; the same request on
// its own branch again is a retransmission its transaction answers as before, and a new CSeq
// is a new request. Before, the second branch was a second call, query, subscription or text.
// One sent to another target (the proxy forking it to a second account of this phone) is
// taken too, where it was answered 482 and the second account never heard of it.
TEST(DumLoopback, AMergedRequestIsAnswered482AndTakenOnce) {
  // The expectations for one method. answer and again differ for INVITE alone, because the test
  // lets the call ring between the two.
  struct Case {
    const char* method;
    const char* answer;  // the first line of the agent's answer to a request it takes
    const char* again;   // and to its retransmission
    const char* taken;   // what its log holds for one taken
  };
  // The call rings once taken: its transaction sends that again for a retransmission.
  const Case cases[] = {{"INVITE", "SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "newUas;"},
                        {"OPTIONS", "SIP/2.0 200 OK", "SIP/2.0 200 OK", "oodIn;"},
                        {"SUBSCRIBE", "SIP/2.0 403 Forbidden", "SIP/2.0 403 Forbidden", ""},
                        {"MESSAGE", "SIP/2.0 200 OK", "SIP/2.0 200 OK", "message(hi);"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // A new agent for each method, so the requests remembered from one round, which share Call-ID
    // and tag with the next, can't affect it.
    Agent b("bob");
    b.autoAnswer = false;
    RefusingSubscriptions subscriptions;
    b.dum.getMasterProfile()->addSupportedMethod(SUBSCRIBE);
    b.dum.addServerSubscriptionHandler("presence", &subscriptions);
    RawPeer peer(b);
    ASSERT_NE(peer.port, 0);
    // From tag and Call-ID are the same in every request, while branch, CSeq and target are what
    // the steps below vary. Content-Length is computed from the body, 2 for the "hi" of a MESSAGE
    // and 0 for the rest.
    const auto request = [&](const std::string& branch, int cseq, const std::string& target = "bob") {
      const bool message = std::string(c.method) == "MESSAGE";
      const std::string body = message ? "hi" : "";
      return std::string(c.method) +
             " sip:" + target + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) +
             ";branch=z9hG4bK-" + branch + "\r\nMax-Forwards: 70\r\n" +
             "From: <sip:mallory@127.0.0.1>;tag=m1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: merged-1\r\n" +
             "CSeq: " + std::to_string(cseq) + " " + c.method +
             "\r\nContact: <sip:mallory@127.0.0.1:" + std::to_string(peer.port) + ">\r\nEvent: presence\r\n" +
             (message ? "Content-Type: text/plain\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
    };
    EXPECT_EQ(peer.Send(request("one", 1)), c.answer);
    // Valid for the INVITE round only. The 180 becomes the transaction's latest response, so the
    // retransmission below gets it in place of the 100.
    if (b.server.isValid()) b.server->provisional(180);
    EXPECT_EQ(peer.Send(request("one", 1)), c.again) << "a retransmission";
    // Same tag, Call-ID, CSeq and target on a new branch: this is what marks a merged request, as
    // opposed to the retransmission before it.
    EXPECT_EQ(peer.Send(request("two", 1)), "SIP/2.0 482 Loop Detected") << "another branch";
    EXPECT_EQ(peer.Send(request("three", 2)), c.answer) << "a new CSeq";
    EXPECT_EQ(peer.Send(request("four", 2, "bob2")), c.answer) << "another target";
    // Shows that the target reached by branch four is remembered in its own right, so a second
    // copy of it is refused as well.
    EXPECT_EQ(peer.Send(request("five", 2, "bob2")), "SIP/2.0 482 Loop Detected") << "that target by another branch";
    // Of the six requests, one, three and four were taken, so the word appears three times. For
    // SUBSCRIBE the word is empty and the counter below takes its place.
    EXPECT_EQ(b.log, std::string(c.taken) + c.taken + c.taken);
    if (std::string(c.method) == "SUBSCRIBE") {
      EXPECT_EQ(subscriptions.taken, 3);
    }
  }
}

// A request made and then not sent leaves nothing behind: its dialog set goes at once.
TEST(DumLoopback, DiscardedRequestDropsItsDialogSet) {
  // Reports its own destruction through the reference, which lets the test see the moment the
  // manager lets go of the set.
  struct Set : AppDialogSet {
    Set(std::shared_ptr<HandleRegistry> registry, bool& gone) : AppDialogSet(std::move(registry)), gone_(gone) {}
    ~Set() override { gone_ = true; }
    bool& gone_;
  };
  Agent a("alice"), b("bob");
  bool gone = false;
  auto request = a.dum.makeOutOfDialogRequest(b.aor(), a.profile, OPTIONS,
                                              std::make_unique<Set>(a.dum.getHandleRegistry(), gone));
  EXPECT_FALSE(gone);
  // The set is gone when discard returns; no pass of the agent is needed in between.
  a.dum.discard(*request);
  EXPECT_TRUE(gone);
  // Sending it after all goes out without a usage of its own; a new one works as before.
  a.dum.send(std::move(request));
  a.dum.send(a.dum.makeOutOfDialogRequest(b.aor(), a.profile, OPTIONS));
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("ood") != std::string::npos; })) << a.log;
  // One word for two requests sent: the discarded one no longer has a usage, so its answer reaches
  // no callback.
  EXPECT_EQ(a.log, "oodOk;");
}

TEST(DumLoopback, UnsupportedMethodIsRefused) {
  Agent a("alice"), b("bob");
  // Registers the sender for PUBLISH, so that the outcome of its own request has a handler to go
  // to. The receiver does not support the method, and its refusal arrives as oodFail.
  a.dum.addOutOfDialogHandler(PUBLISH, &a);
  a.dum.send(a.dum.makeOutOfDialogRequest(b.aor(), a.profile, PUBLISH));
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("ood") != std::string::npos; })) << a.log;
  EXPECT_EQ(a.log, "oodFail;");
}

TEST(DumLoopback, PublicationAndItsRemoval) {
  Agent a("alice"), b("bob");
  // Three things make b a publication server: the method, the body type it accepts for it, and a
  // handler that receives the request.
  b.dum.getMasterProfile()->addSupportedMethod(PUBLISH);
  b.dum.getMasterProfile()->addSupportedMimeType(PUBLISH, Mime("text", "plain"));
  b.dum.addOutOfDialogHandler(PUBLISH, &b);
  auto pub = a.dum.makePublication(b.aor(), a.profile, std::make_unique<PlainContents>("open"), "presence", 60);
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("published;") != std::string::npos; })) << a.log << " | " << b.log;
  // The tag comes from the 200 and is kept by the publication, which needs it to name what it
  // later removes.
  EXPECT_EQ(pub->getEtag(), Data("etag1"));
  // Removal is a PUBLISH without a body that names the stored tag, which is the second entry in
  // b's log.
  pub->end();
  // Since "unpublished;" contains "published;", waiting for the shorter word would succeed at once
  // on the entry already there.
  ASSERT_TRUE(runUntil(a, b, [&] { return a.log.find("unpublished;") != std::string::npos; })) << a.log;
  EXPECT_EQ(b.log, "publish(open);publish(,if=etag1);");
}

TEST(DumRequests, InviteFromReferCarriesReplacesAndReferredBy) {
  Agent a("alice");
  // The Refer-To address carries a Replaces header in escaped form: %40 is @, %3B is a semicolon
  // and %3D is an equals sign, so it reads call7@h;to-tag=t1;from-tag=f1.
  const std::string refer =
      "REFER sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKr\r\n"
      "From: <sip:bob@127.0.0.1>;tag=b\r\nTo: <sip:alice@127.0.0.1>;tag=a\r\nCall-ID: r1\r\nCSeq: 3 REFER\r\n"
      "Refer-To: <sip:carol@127.0.0.1:5090?Replaces=call7%40h%3Bto-tag%3Dt1%3Bfrom-tag%3Df1>\r\n"
      "Referred-By: <sip:bob@127.0.0.1>\r\nContent-Length: 0\r\n\r\n";
  auto msg = SipMessage::parse(refer.data(), refer.size(), true);
  auto invite = a.dum.makeInviteSessionFromRefer(*msg, a.profile, nullptr);
  // The part after the question mark becomes headers of the new INVITE and must not stay in the
  // request URI.
  EXPECT_EQ(invite->header(h_RequestLine).uri().toString(), Data("sip:carol@127.0.0.1:5090"));
  ASSERT_TRUE(invite->exists(h_Replaces));
  EXPECT_EQ(invite->header(h_Replaces).value(), Data("call7@h"));
  EXPECT_EQ(invite->header(h_Replaces).param(p_to_tag), Data("t1"));
  EXPECT_EQ(invite->header(h_Replaces).param(p_from_tag), Data("f1"));
  EXPECT_EQ(invite->header(h_ReferredBy).uri().user(), Data("bob"));
  ASSERT_TRUE(invite->exists(h_Requires));
  // Require makes a peer that doesn't know Replaces refuse the INVITE, where it would otherwise
  // ring as an ordinary second call.
  EXPECT_EQ(invite->header(h_Requires).front().value(), Data("replaces"));

  // A blind transfer: no Replaces; no Referred-By in the REFER: its sender is named.
  const std::string blind =
      "REFER sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKs\r\n"
      "From: <sip:bob@127.0.0.1>;tag=b\r\nTo: <sip:alice@127.0.0.1>;tag=a\r\nCall-ID: r2\r\nCSeq: 4 REFER\r\n"
      "Refer-To: <sip:dave@127.0.0.1>\r\nContent-Length: 0\r\n\r\n";
  auto msg2 = SipMessage::parse(blind.data(), blind.size(), true);
  auto invite2 = a.dum.makeInviteSessionFromRefer(*msg2, a.profile, nullptr);
  EXPECT_FALSE(invite2->exists(h_Replaces));
  EXPECT_EQ(invite2->header(h_ReferredBy).uri().user(), Data("bob"));
  const std::string noTarget =
      "REFER sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKt\r\n"
      "From: <sip:bob@127.0.0.1>;tag=b\r\nTo: <sip:alice@127.0.0.1>;tag=a\r\nCall-ID: r3\r\nCSeq: 5 REFER\r\n"
      "Content-Length: 0\r\n\r\n";
  auto msg3 = SipMessage::parse(noTarget.data(), noTarget.size(), true);
  // Without a Refer-To there is nobody to call, so an exception is thrown and no request is made.
  EXPECT_THROW(a.dum.makeInviteSessionFromRefer(*msg3, a.profile, nullptr), DumException);
}

TEST(DumLoopback, PostedCommandsRunOnTheSipThreadAndSkipStaleHandles) {
  Agent a("alice"), b("bob");
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  ASSERT_TRUE(runUntil(a, b, [&] { return a.client.isValid() && b.log.find("connected;") != std::string::npos; }));
  // Taken while the call is up and kept past its end, to serve below as the stale handle.
  InviteSessionHandle h = a.client->getSessionHandle();
  int ran = 0;
  // Posted from another thread, run by process() on this one.
  std::thread poster([&] {
    // Posting only queues the command; the function runs during a later pass of the agent. The
    // captured locals are still alive then, because that pass happens in this same test.
    a.dum.post(std::make_unique<UsageCommand<InviteSession>>(h, [&](InviteSession& s) {
      ++ran;
      s.end();
    }));
  });
  // The other thread is finished before the loop starts, so ran is touched by one thread at a
  // time.
  poster.join();
  ASSERT_TRUE(runUntil(a, b, [&] { return b.log.find("terminated4") != std::string::npos; })) << b.log;
  runUntil(a, b, [&] { return !h.isValid(); }, 1000);
  ASSERT_FALSE(h.isValid());
  // The handle no longer points to a session, so the command is dropped when its turn comes and
  // the function is not called. The count stays at 1.
  a.dum.post(std::make_unique<UsageCommand<InviteSession>>(h, [&](InviteSession&) { ++ran; }));
  a.pass();
  EXPECT_EQ(ran, 1);
}

// Turns the manager's callback into a flag that runUntil can watch.
struct ShutdownFlag : DumShutdownHandler {
  void onDumCanBeDeleted() override { done = true; }
  bool done = false;
};

TEST(DumLoopback, ShutdownEndsCallsFirst) {
  Agent a("alice"), b("bob");
  SdpContents offer = makeTestSdp();
  a.dum.send(a.dum.makeInviteSession(b.aor(), a.profile, &offer));
  ASSERT_TRUE(runUntil(a, b, [&] { return b.log.find("connected;") != std::string::npos; }));
  ShutdownFlag flag;
  a.dum.shutdown(&flag);
  // Waits for both: the peer must see the call end with reason 4, as in an ordinary hang-up, and
  // the manager must report that it has finished. The condition does not depend on which comes
  // first.
  ASSERT_TRUE(runUntil(a, b, [&] { return flag.done && b.log.find("terminated4") != std::string::npos; })) << b.log;
}

}  // namespace
}  // namespace sip
