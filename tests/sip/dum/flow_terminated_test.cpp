// A TCP peer on 127.0.0.1 that answers a registration, a subscription or a call and then
// closes its connection: the manager hears the stack's connection-terminated notice and
// tells the usage's handler, whose default for registrations and subscriptions is to send
// the request again over a new connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QuietInviteHandler.h"
#include "sip/base/FdSet.h"
#include "sip/dum/DialogState.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace sip {
namespace {

using test::QuietInviteHandler;
using test::makeTestSdp;

// Milliseconds from the steady clock, so a change to the wall clock can't stretch or cut short a
// deadline built on it.
uint64_t now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A listening socket and the connections it accepted; whole messages are cut out of the
// byte stream by Content-Length. Non-blocking, driven from the test's loop.
class TcpPeer {
 public:
  // Binding with port 0 (the address is value-initialised) lets the kernel pick a free port, and
  // getsockname reads it back. If a step fails, port_ keeps its initial 0, which the test checks
  // before going on.
  TcpPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    ::fcntl(listen_, F_SETFL, O_NONBLOCK);
    port_ = ntohs(a.sin_port);
  }
  ~TcpPeer() {
    for (auto& c : conns_) closeConn(c);
    if (listen_ >= 0) ::close(listen_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

  // Calls onMessage(connection index, message) for each whole message received.
  void poll(const std::function<void(size_t, const SipMessage&)>& onMessage) {
    // Takes in pending connections until accept has nothing more to give; the listening socket is
    // non-blocking, so this never stalls the loop.
    for (;;) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) break;
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      // The position in conns_ is the connection index handed to callbacks. Closed entries stay in
      // the vector, so an index keeps its meaning for the peer's whole life.
      conns_.push_back({fd, {}});
      ++accepted_;
    }
    for (size_t i = 0; i < conns_.size(); ++i) {
      char buf[4096];
      ssize_t n;
      while (conns_[i].fd >= 0 && (n = ::recv(conns_[i].fd, buf, sizeof buf, 0)) > 0) conns_[i].in.append(buf, n);
      // One read may hold several messages or only part of one, so this cuts until the buffer has
      // no complete message left and keeps the remainder for the next poll.
      for (;;) {
        std::string& in = conns_[i].in;
        while (in.rfind("\r\n", 0) == 0) in.erase(0, 2);  // keep-alive CRLFs
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) break;
        size_t body = 0;
        // A missing length counts as an empty body. The test against end ignores a match that lies
        // in the body or in a following message. The 15 skips the text "Content-Length:", and
        // stoul skips the blanks after it.
        const size_t cl = in.find("Content-Length:");
        if (cl != std::string::npos && cl < end) body = std::stoul(in.substr(cl + 15));
        // With the blank line found at offset 300 and a length of 120, the message is 300 + 4 +
        // 120 = 424 bytes; with fewer buffered, it waits for more.
        if (in.size() < end + 4 + body) break;
        const std::string text = in.substr(0, end + 4 + body);
        in.erase(0, end + 4 + body);
        auto msg = SipMessage::parse(text.data(), text.size());
        if (msg) onMessage(i, *msg);
      }
    }
  }
  // Expects the socket to take the whole message in one call. A closed or unknown connection is
  // silently skipped. A failed ASSERT records the failure and leaves only this function, so the
  // caller carries on.
  void send(size_t conn, const SipMessage& msg) {
    std::ostringstream os;
    msg.encode(os);
    const std::string out = os.str();
    if (conn < conns_.size() && conns_[conn].fd >= 0) {
      ASSERT_EQ(::send(conns_[conn].fd, out.data(), out.size(), 0), (ssize_t)out.size());
    }
  }
  void close(size_t conn) {
    if (conn < conns_.size()) closeConn(conns_[conn]);
  }

 private:
  struct Conn {
    int fd;
    std::string in;
  };
  // Setting fd to -1 marks the connection closed: poll and send then pass over it, and a second
  // close, such as the destructor's, does nothing.
  static void closeConn(Conn& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }
  int listen_ = -1;
  int port_ = 0;
  int accepted_ = 0;
  std::vector<Conn> conns_;
};

// One object serves as handler for all three usages and appends a word to log for each callback
// that matters, so a test can compare the whole history as one string.
struct Agent : ClientRegistrationHandler, ClientSubscriptionHandler, QuietInviteHandler {
  Agent() : dum(stack) {
    stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
    profile = std::make_shared<UserProfile>(dum.getMasterProfile());
    profile->setDefaultFrom(NameAddr(Uri("sip:alice@127.0.0.1")));
    dum.getMasterProfile()->addAllowedEvent(Token("presence"));
    dum.setClientRegistrationHandler(this);
    dum.setInviteSessionHandler(this);
    dum.addClientSubscriptionHandler("presence", this);
  }
  // One turn of the agent: wait, let the stack work, then drain the manager's queue. The wait is
  // the smallest of the three values, so 200, 40 and 5 give 5 ms. The cap matters because the
  // peer's sockets aren't in this set and are served only between turns.
  void pass() {
    FdSet fds;
    stack.buildFdSet(fds);
    fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
    stack.process(fds);
    while (dum.process()) {
    }
  }

  // registration
  void onSuccess(ClientRegistrationHandle, const SipMessage&) override { log += "registered;"; }
  void onRemoved(ClientRegistrationHandle, const SipMessage&) override {}
  int onRequestRetry(ClientRegistrationHandle, int, const SipMessage&) override { return -1; }
  void onFailure(ClientRegistrationHandle, const SipMessage& m) override { log += "regFail" + std::to_string(m.getResponseCode()) + ";"; }
  // Logs first, then forwards to the base handler. Without the forward, the default would be
  // overridden and no second REGISTER would reach the peer.
  void onFlowTerminated(ClientRegistrationHandle h) override {
    log += "regFlow;";
    ClientRegistrationHandler::onFlowTerminated(h);
  }
  // subscription
  void onUpdatePending(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  void onUpdateActive(ClientSubscriptionHandle h, const SipMessage&, bool) override {
    log += "active;";
  }
  void onUpdateExtension(ClientSubscriptionHandle, const SipMessage&, bool) override {}
  int onRequestRetry(ClientSubscriptionHandle, int, const SipMessage&) override { return -1; }
  void onTerminated(ClientSubscriptionHandle, const SipMessage*) override { log += "subEnd;"; }
  void onNewSubscription(ClientSubscriptionHandle, const SipMessage&) override {}
  void onFlowTerminated(ClientSubscriptionHandle h) override {
    log += "subFlow;";
    ClientSubscriptionHandler::onFlowTerminated(h);
  }
  // INVITE session
  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override {
    log += "connected;";
    session = h;
  }
  void onTerminated(InviteSessionHandle, TerminatedReason r, const SipMessage*) override {
    log += "terminated" + std::to_string(r) + ";";
  }
  void onFlowTerminated(InviteSessionHandle h) override {
    log += "sessionFlow;";
    InviteSessionHandler::onFlowTerminated(h);
  }

  // Declared before dum, which is constructed from it: members are built in this order and
  // destroyed in reverse, so the stack outlives the manager.
  SipStack stack;
  DialogUsageManager dum;
  std::shared_ptr<UserProfile> profile;
  // Compared for equality, so a missing, repeated, extra or reordered callback fails the test.
  std::string log;
  ClientInviteSessionHandle session;
};

// The peer's part: which request it answers, and when it closes the connection.
struct FlowCase {
  const char* name;
  MethodTypes method;
  const char* expectedLog;  // the agent's callbacks up to the second request
  bool requestSentAgain;    // the handler's default sends the request on a new connection
};

// Found by GoogleTest through the argument's namespace; it prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FlowTerminated : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowTerminated, PeerClosesAndTheHandlerHears) {
  const FlowCase& c = GetParam();
  TcpPeer peer;
  ASSERT_NE(peer.port(), 0);
  Agent agent;
  NameAddr target(Uri("sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ";transport=tcp"));
  switch (c.method) {
    case REGISTER: agent.dum.send(agent.dum.makeRegistration(target, agent.profile, 3600)); break;
    case SUBSCRIBE: agent.dum.send(agent.dum.makeSubscription(target, agent.profile, "presence", 3600)); break;
    default: {
      SdpContents sdp = makeTestSdp();
      agent.dum.send(agent.dum.makeInviteSession(target, agent.profile, &sdp));
    }
  }
  const NameAddr peerContact(Uri("sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ";transport=tcp"));
  int firstRequests = 0;
  int laterRequests = 0;
  bool closed = false;
  // The peer's side of the conversation, run from poll. The closed flag splits it in two: before
  // the close it answers, afterwards it only counts.
  auto onMessage = [&](size_t conn, const SipMessage& m) {
    if (m.isResponse()) {
      // The answer to our NOTIFY: the subscription stands, now drop the connection.
      if (m.method() == NOTIFY && !closed) {
        peer.close(conn);
        closed = true;
      }
      return;
    }
    // An INVITE case closes here rather than after the 200, since the ACK shows that the agent has
    // received the answer.
    if (m.method() == ACK) {
      peer.close(conn);
      closed = true;
      return;
    }
    if (m.method() != c.method) return;
    // Repeated requests are left unanswered, so no second success callback can lengthen the log.
    if (closed) {
      ++laterRequests;
      return;
    }
    ++firstRequests;
    // The tag peer1 must match the From tag of the NOTIFY below, or that request wouldn't belong
    // to the dialog this response creates.
    auto ok = makeResponseTo(m, 200, "peer1");
    ok->header(h_Contacts).push_back(peerContact);
    // A registrar's 200 lists the client's own bindings, so the peer's contact is replaced by the
    // one from the request, with a lifetime of 3600 seconds.
    if (c.method == REGISTER) {
      NameAddr bound = m.header(h_Contacts).front();
      bound.setParam(p_expires, "3600");
      ok->header(h_Contacts).clear();
      ok->header(h_Contacts).push_back(bound);
    }
    if (c.method == SUBSCRIBE) ok->header(h_Expires).value() = 3600;
    if (c.method == INVITE) ok->setContents(std::make_unique<SdpContents>(makeTestSdp()));
    peer.send(conn, *ok);
    if (c.method == REGISTER) {
      peer.close(conn);
      closed = true;
    }
    if (c.method == SUBSCRIBE) {
      // NOTIFY inside the new dialog, over the same connection.
      std::string fromText;
      // The subscriber's From, tag included, becomes the To of the NOTIFY, because the roles swap
      // when the peer sends the request.
      m.header(h_From).encodeTo(fromText);
      std::string text = "NOTIFY " + m.header(h_Contacts).front().uri().toString().str() +
                         " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:" + std::to_string(peer.port()) +
                         ";branch=z9hG4bKpeernotify\r\nMax-Forwards: 70\r\nFrom: <sip:bob@127.0.0.1>;tag=peer1\r\n"
                         "To: " + fromText + "\r\nCall-ID: " +
                         m.header(h_CallId).value().str() + "\r\nCSeq: 1 NOTIFY\r\nContact: <sip:bob@127.0.0.1:" +
                         std::to_string(peer.port()) + ";transport=tcp>\r\nEvent: presence\r\n"
                         "Subscription-State: active;expires=3600\r\nContent-Length: 0\r\n\r\n";
      auto notify = SipMessage::parse(text.data(), text.size(), false);
      ASSERT_TRUE(notify);
      peer.send(conn, *notify);
    }
  };
  const uint64_t end = now() + 5000;
  // Stops early once the close, the exact log and any expected repeat have all been seen. A log
  // that differs runs to the five-second deadline, and the checks below then report it.
  while (now() < end && !(closed && agent.log == c.expectedLog && (!c.requestSentAgain || laterRequests > 0))) {
    agent.pass();
    peer.poll(onMessage);
  }
  EXPECT_EQ(firstRequests, 1);
  EXPECT_TRUE(closed);
  EXPECT_EQ(agent.log, c.expectedLog);
  if (c.requestSentAgain) {
    EXPECT_GE(laterRequests, 1) << "no request over a new connection";
    // The first connection plus at least one more shows that the repeat didn't arrive over the old
    // one.
    EXPECT_GE(peer.accepted(), 2);
  } else {
    EXPECT_EQ(laterRequests, 0);
  }
  if (c.method == INVITE) {
    // The call outlives its connection.
    ASSERT_TRUE(agent.session.isValid());
    EXPECT_TRUE(agent.session->isConnected());
  }
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Usages, FlowTerminated,
    ::testing::Values(FlowCase{"Registration", REGISTER, "registered;regFlow;", true},
                      FlowCase{"Subscription", SUBSCRIBE, "active;subFlow;", true},
                      FlowCase{"InviteSession", INVITE, "connected;sessionFlow;", false}),
    [](const ::testing::TestParamInfo<FlowCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sip
