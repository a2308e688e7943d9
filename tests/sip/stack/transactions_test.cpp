// Transaction layer against raw loopback peers: retransmission schedules over UDP and none
// over TCP, timer B/F with local 408 (REGISTER and INVITE time-outs), the lost ACK of a
// failure response, request retransmissions absorbed, CANCEL matching, a connection that
// closes or refuses (503), the states each kind of transaction logs on its way, the 503 of
// an overloaded stack, the due times of the absorbing timers, and answers queued after a pass
// sent without another.
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime count of heap bytes in use (their allocator's interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "peer/arrival_time.h"
#include "sip/base/Log.h"
#include "sip/stack/ServerTransaction.h"
#include "sip/stack/TransactionTimer.h"
#include "sip/stack/UdpTransport.h"
#include "stack_test_util.h"

namespace sip::test {
namespace {

// A UDP peer on 127.0.0.1 that records what arrives, with arrival times.
struct UdpPeer {
  int fd = -1;
  int port = 0;
  struct Got {
    uint64_t atMs;
    std::string bytes;
    sockaddr_in from;
  };
  std::vector<Got> got;
  // When set, datagrams from other ports are dropped: a process of another test may still
  // retransmit to a port this peer was given after that test's peer closed it.
  int onlyFrom = 0;
  UdpPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    peertest::EnableArrivalStamps(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(fd); }
  void poll() {
    char buf[65536];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      std::chrono::steady_clock::time_point at;
      ssize_t n = peertest::ReceiveStamped(fd, buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from), &len, at);
      if (n <= 0) return;
      if (onlyFrom != 0 && ntohs(from.sin_port) != onlyFrom) continue;
      const auto atMs = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
      got.push_back({static_cast<uint64_t>(atMs), std::string(buf, static_cast<size_t>(n)), from});
    }
  }
  void sendTo(int toPort, const std::string& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(toPort));
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  size_t countStarting(const std::string& start) const {
    size_t n = 0;
    for (const auto& g : got) n += g.bytes.rfind(start, 0) == 0;
    return n;
  }
  std::vector<uint64_t> timesStarting(const std::string& start) const {
    std::vector<uint64_t> t;
    for (const auto& g : got) if (g.bytes.rfind(start, 0) == 0) t.push_back(g.atMs);
    return t;
  }
};

std::string peerUri(int port, const char* transport = nullptr) {
  std::string u = "sip:peer@127.0.0.1:" + std::to_string(port);
  if (transport) u += std::string(";transport=") + transport;
  return u;
}

struct RetransCase {
  MethodTypes method;
  bool capAtT2;  // non-INVITE (timer E) stops doubling at T2, INVITE (timer A) does not
};

class RetransmissionTest : public ::testing::TestWithParam<RetransCase> {};

TEST_P(RetransmissionTest, DoublesFromT1AndStopsOnTheFinalResponse) {
  const RetransCase c = GetParam();
  SipStack stack;
  stack.setTimers(40, 160, 200);
  stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  peer.onlyFrom = stack.transports()[0]->port();
  stack.send(makeRequest(c.method, Data(peerUri(peer.port)), "retrans-1"));
  const std::string method = getMethodName(c.method).c_str();
  pumpUntil(stack, [&] { return peer.countStarting(method) >= 6; }, 20000, [&] { peer.poll(); });
  auto times = peer.timesStarting(method);
  ASSERT_GE(times.size(), 6u) << peer.got.size() << " datagrams in all";
  std::vector<uint64_t> gaps;
  for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  // First gap about T1; then each about twice the one before, up to T2 for non-INVITE.
  // Bounds are wide so that a loaded machine's late wake-ups do not decide the outcome:
  // nominal gaps are 40, 80, 160, 160, 160 (non-INVITE) and 40, 80, 160, 320, 640 (INVITE).
  // Arrival times are the kernel's, but a late timer still stretches the gap it ends, so
  // the lower bounds are on half of T1 for one gap and on the sum of two (nominal 120 ms): a
  // retransmission sent without waiting still fails both. The third gap is held against
  // three T1 rather than against the first gap, which a late timer may have stretched.
  EXPECT_GE(gaps[0], 20u);
  EXPECT_GE(gaps[0] + gaps[1], 90u);
  EXPECT_LT(gaps[0], 400u);
  EXPECT_GT(gaps[2], 120u);
  if (c.capAtT2) {
    EXPECT_LT(gaps[4], 400u);
  } else {
    EXPECT_GT(gaps[4], 400u);
  }
  // The peer answers: the stack hands the 200 up and stops sending.
  const auto& req = peer.got.front();
  auto parsed = SipMessage::parse(req.bytes.data(), req.bytes.size());
  auto ok = makeResponse(*parsed, 200, "OK");
  peer.sendTo(stack.transports()[0]->port(), ok->getEncoded().str());
  Collector tu;
  pumpUntil(stack, [&] { tu.drain(stack); return tu.countResponses(200) == 1; }, 2000, [&] { peer.poll(); });
  EXPECT_EQ(tu.countResponses(200), 1u);
  const size_t before = peer.countStarting(getMethodName(c.method).c_str());
  pumpFor(stack, 800);
  peer.poll();
  EXPECT_EQ(peer.countStarting(getMethodName(c.method).c_str()), before);
}

INSTANTIATE_TEST_SUITE_P(Udp, RetransmissionTest,
                         ::testing::Values(RetransCase{OPTIONS, true}, RetransCase{INVITE, false}));

struct TimeoutCase {
  const char* name;
  MethodTypes method;
  int64_t stackRegisterTimeout;  // -1: leave
  int64_t perSendTimeout;        // -1: none
  int64_t inviteTimeout;         // -1: leave
  uint64_t expectAtLeastMs;
};

class TimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutTest, SilentPeerGivesLocal408) {
  const TimeoutCase c = GetParam();
  SipStack stack;
  stack.setTimers(10, 40, 50);
  if (c.stackRegisterTimeout > 0) stack.setRegisterTimeoutMs(c.stackRegisterTimeout);
  if (c.inviteTimeout > 0) stack.setInviteTimeoutMs(c.inviteTimeout);
  stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  Collector tu;
  const uint64_t start = nowMs();
  stack.send(makeRequest(c.method, Data(peerUri(peer.port)), "timeout-1"), c.perSendTimeout);
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return !tu.messages.empty(); }, 5000, [&] { peer.poll(); }));
  const uint64_t elapsed = nowMs() - start;
  const SipMessage* r = tu.firstResponse(408);
  ASSERT_NE(r, nullptr) << c.name;
  EXPECT_FALSE(r->isExternal());
  EXPECT_EQ(r->header(h_StatusLine).reason(), "Request Timeout");
  EXPECT_EQ(r->header(h_CallId).value(), "timeout-1");
  EXPECT_GE(elapsed + 5, c.expectAtLeastMs) << c.name;
  EXPECT_GE(peer.got.size(), 2u) << "retransmissions over UDP";
  pumpFor(stack, 50);
  EXPECT_EQ(stack.clientTransactionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TimersBF, TimeoutTest,
    ::testing::Values(TimeoutCase{"options 64*T1", OPTIONS, -1, -1, -1, 640},
                      TimeoutCase{"register stack setting", REGISTER, 300, -1, -1, 300},
                      TimeoutCase{"register per send", REGISTER, 5000, 200, -1, 200},
                      TimeoutCase{"invite timeout", INVITE, -1, -1, 350, 350}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Timers that only absorb retransmissions end on shared boundaries, a little late (at most an
// eighth of the wait, at most 256 ms), so one pass ends many; the others fall due exactly.
TEST(TransactionTimers, AbsorbingTimersShareBoundariesOthersAreExact) {
  const struct {
    TransactionTimer timer;
    uint64_t now;
    uint64_t delay;
    uint64_t due;
  } rows[] = {
      {TransactionTimer::J, 1000, 32000, 33024},  // 33000 up to a multiple of 256
      {TransactionTimer::L, 1001, 32000, 33024},  // the same boundary
      {TransactionTimer::L, 1024, 32000, 33024},  // on a boundary already
      {TransactionTimer::I, 7, 5000, 5120},
      {TransactionTimer::K, 10, 640, 704},  // 650: an eighth is 80, the grain 64
      {TransactionTimer::D, 3, 50, 56},     // grain 4
      {TransactionTimer::M, 5, 7, 12},      // under 16 ms: exact
      {TransactionTimer::J, 5, 0, 5},       // streams: at once
      {TransactionTimer::A, 1000, 32000, 33000},
      {TransactionTimer::B, 1001, 32000, 33001},
      {TransactionTimer::E, 3, 500, 503},
      {TransactionTimer::F, 3, 32000, 32003},
      {TransactionTimer::G, 3, 500, 503},
      {TransactionTimer::H, 3, 32000, 32003},
  };
  for (const auto& row : rows) {
    const uint64_t due = timerDueMs(row.timer, row.now, row.delay);
    EXPECT_EQ(due, row.due) << timerName(row.timer) << " " << row.now << "+" << row.delay;
    EXPECT_GE(due, row.now + row.delay);
    EXPECT_LE(due, row.now + row.delay + std::min<uint64_t>(256, row.delay / 8));
  }
}

// What the TU queued on the stack thread after a pass (its answer) leaves through
// processQueued, without another select pass of the stack.
TEST(SipStack, QueuedAnswersLeaveWithoutAnotherPass) {
  SipStack stack;
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  peer.sendTo(udp->port(), "OPTIONS sip:svc@127.0.0.1 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bKqueued1;rport\r\n"
                           "From: <sip:a@127.0.0.1>;tag=f1\r\nTo: <sip:svc@127.0.0.1>\r\nCall-ID: queued-1\r\n"
                           "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  EXPECT_FALSE(stack.processQueued()) << "nothing was queued";
  stack.send(makeResponse(*tu.firstRequest(OPTIONS), 200, "OK"));
  EXPECT_TRUE(stack.processQueued());
  // Loopback delivers as the send returns; the bound only guards a slow machine.
  const uint64_t end = nowMs() + 2000;
  while (peer.countStarting("SIP/2.0 200") == 0 && nowMs() < end) peer.poll();
  EXPECT_EQ(peer.countStarting("SIP/2.0 200"), 1u);
  EXPECT_FALSE(stack.processQueued());
}

// A request, its answers and (for an INVITE) the ACK of a failure share a transaction key, which
// names the branch (or, without the RFC 3261 cookie, Call-ID, From tag and CSeq), the sent-by
// and the method.
TEST(ServerTransaction, KeysJoinARequestWithItsAnswersAndAckAndTellOthersApart) {
  const auto message = [](const std::string& firstLine, const std::string& via, const std::string& callId,
                          const std::string& fromTag, const std::string& cseq) {
    const std::string text = firstLine + "\r\nVia: SIP/2.0/UDP " + via + "\r\nTo: <sip:b@example.com>\r\n" +
                             "From: <sip:a@example.com>;tag=" + fromTag + "\r\nCall-ID: " + callId +
                             "\r\nCSeq: " + cseq + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    auto m = SipMessage::parse(text.data(), text.size());
    return ServerTransaction::keyOf(*m).str();
  };
  const std::string invite = "INVITE sip:b@example.com SIP/2.0";
  const std::string ok = "SIP/2.0 200 OK";
  const std::string ack = "ACK sip:b@example.com SIP/2.0";
  const std::string bye = "BYE sip:b@example.com SIP/2.0";
  struct Case {
    const char* what;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"branch", message(invite, "10.0.0.1:5070;branch=z9hG4bKa1", "c1", "t1", "1 INVITE"),
       "z9hG4bKa1|10.0.0.1:5070|INVITE"},
      {"its answer", message(ok, "10.0.0.1:5070;branch=z9hG4bKa1", "c1", "t1", "1 INVITE"),
       "z9hG4bKa1|10.0.0.1:5070|INVITE"},
      {"its ACK", message(ack, "10.0.0.1:5070;branch=z9hG4bKa1", "c1", "t1", "1 ACK"), "z9hG4bKa1|10.0.0.1:5070|INVITE"},
      {"no port", message(invite, "host.example.com;branch=z9hG4bKa1", "c1", "t1", "1 INVITE"),
       "z9hG4bKa1|host.example.com:0|INVITE"},
      {"IPv6", message(bye, "[2001:db8::1]:5060;branch=z9hG4bKb2", "c1", "t1", "2 BYE"),
       "z9hG4bKb2|2001:db8::1:5060|BYE"},
      {"old peer", message(invite, "10.0.0.1:5070;branch=1", "c1@h", "t1", "2147483647 INVITE"),
       "c1@h|t1|2147483647|10.0.0.1:5070|INVITE"},
      {"old peer, no branch", message(bye, "10.0.0.1", "c2", "t9", "7 BYE"), "c2|t9|7|10.0.0.1:0|BYE"},
      {"old peer's ACK", message(ack, "10.0.0.1", "c2", "t9", "7 ACK"), "c2|t9|7|10.0.0.1:0|INVITE"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, c.expected) << c.what;
}

TEST(ServerTransaction, LostAckRetransmitsTheFailureUntilTheAckComes) {
  SipStack stack;
  stack.setTimers(40, 160, 100);
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  const std::string invite =
      "INVITE sip:svc@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bKlost1;rport\r\n"
      "From: <sip:a@127.0.0.1>;tag=f1\r\nTo: <sip:svc@127.0.0.1>\r\nCall-ID: lost-ack\r\n"
      "CSeq: 5 INVITE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  peer.sendTo(udp->port(), invite);
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(INVITE) == 1; }, 2000,
                        [&] { peer.poll(); }));
  // A retransmitted INVITE is absorbed and answered with the last response (100).
  peer.sendTo(udp->port(), invite);
  pumpFor(stack, 100);
  peer.poll();
  tu.drain(stack);
  EXPECT_EQ(tu.countRequests(INVITE), 1u);
  EXPECT_EQ(peer.countStarting("SIP/2.0 100"), 2u);

  stack.send(makeResponse(*tu.firstRequest(INVITE), 486, "Busy Here"));
  pumpUntil(stack, [&] { return peer.countStarting("SIP/2.0 486") >= 4; }, 3000, [&] { peer.poll(); });
  auto times = peer.timesStarting("SIP/2.0 486");
  ASSERT_GE(times.size(), 4u);
  // Timer G doubles from T1 (nominal 40, 80, 160): the third gap against two T1, not against
  // the first gap, which a late timer on a loaded machine may have stretched.
  EXPECT_GT(times[3] - times[2], 80u);

  const std::string ack =
      "ACK sip:svc@127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bKlost1;rport\r\n"
      "From: <sip:a@127.0.0.1>;tag=f1\r\nTo: <sip:svc@127.0.0.1>;tag=uas1\r\nCall-ID: lost-ack\r\n"
      "CSeq: 5 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  peer.sendTo(udp->port(), ack);
  pumpFor(stack, 60);
  peer.poll();
  const size_t after = peer.countStarting("SIP/2.0 486");
  pumpFor(stack, 700);
  peer.poll();
  EXPECT_EQ(peer.countStarting("SIP/2.0 486"), after);
  tu.drain(stack);
  EXPECT_EQ(tu.countRequests(ACK), 0u) << "the ACK of a failure stays in the transaction";
}

TEST(ServerTransaction, CancelMatchesItsInviteAndUnknownCancelGets481) {
  SipStack stack;
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  auto request = [&](const char* method, const char* branch, int cseq) {
    return std::string(method) + " sip:svc@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
           std::to_string(peer.port) + ";branch=" + branch +
           "\r\nFrom: <sip:a@127.0.0.1>;tag=f1\r\nTo: <sip:svc@127.0.0.1>\r\nCall-ID: cancel-1\r\nCSeq: " +
           std::to_string(cseq) + " " + method + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  };
  peer.sendTo(udp->port(), request("INVITE", "z9hG4bKc1", 1));
  peer.sendTo(udp->port(), request("CANCEL", "z9hG4bKc1", 1));
  peer.sendTo(udp->port(), request("CANCEL", "z9hG4bKother", 1));
  Collector tu;
  pumpUntil(stack, [&] { peer.poll(); return peer.got.size() >= 3; }, 2000);
  tu.drain(stack);
  EXPECT_EQ(tu.countRequests(INVITE), 1u);
  EXPECT_EQ(tu.countRequests(CANCEL), 1u) << "only the matching CANCEL reaches the TU";
  EXPECT_EQ(peer.countStarting("SIP/2.0 200"), 1u);
  EXPECT_EQ(peer.countStarting("SIP/2.0 481"), 1u);
}

// A TCP listener that accepts and then either keeps silent or closes after the first bytes.
struct TcpPeer {
  int listenFd = -1;
  int port = 0;
  std::vector<int> conns;
  size_t bytes = 0;
  std::string text;  // everything read, in order
  TcpPeer() {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listenFd, 8);
    socklen_t len = sizeof(a);
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~TcpPeer() {
    for (int c : conns) ::close(c);
    ::close(listenFd);
  }
  // Returns true once something was read; closes the connection then when asked.
  bool poll(bool closeAfterRead) {
    int c = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
    if (c >= 0) conns.push_back(c);
    bool read = false;
    for (auto it = conns.begin(); it != conns.end();) {
      char buf[4096];
      ssize_t n = ::recv(*it, buf, sizeof(buf), 0);
      if (n > 0) {
        bytes += static_cast<size_t>(n);
        text.append(buf, static_cast<size_t>(n));
        read = true;
        if (closeAfterRead) {
          ::close(*it);
          it = conns.erase(it);
          continue;
        }
      }
      ++it;
    }
    return read;
  }
  void reply(const std::string& bytes) {
    if (!conns.empty()) ::send(conns.front(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
};

TEST(ClientTransaction, ClosedConnectionGives503AndConnectionTerminated) {
  SipStack stack;
  stack.setTimers(20, 80, 100);
  stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
  Postbox listener;
  stack.registerForConnectionTermination(&listener);
  TcpPeer peer;
  Collector tu;
  stack.send(makeRequest(INVITE, Data(peerUri(peer.port, "tcp")), "closed-1"));
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return !tu.messages.empty(); }, 3000,
                        [&] { peer.poll(true); }));
  const SipMessage* r = tu.firstResponse(503);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->isExternal());
  ASSERT_EQ(listener.got.size(), 1u);
  auto* ct = dynamic_cast<ConnectionTerminated*>(listener.got[0].get());
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->getFlow().getPort(), peer.port);
  EXPECT_EQ(ct->getFlow().getType(), TCP);
  stack.unregisterForConnectionTermination(&listener);
}

// An INVITE that rang over TCP and then lost its connection (the phone moved, or the proxy
// closed it) cannot hear its answer: the transaction user gets the local 503, and the callee's
// ringing is cancelled with a CANCEL over a new connection carrying the INVITE's Via (branch and
// sent-by, RFC 3261 section 9.1, by which the proxy matches it). The CANCEL's own answer goes to
// no one. Before, the 503 was all: no CANCEL, and the callee rang on.
TEST(ClientTransaction, ARingingInviteWhoseConnectionClosedIsCancelledOverANewOne) {
  SipStack stack;
  stack.setTimers(20, 80, 100);
  stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
  TcpPeer peer;
  Collector tu;
  stack.send(makeRequest(INVITE, Data(peerUri(peer.port, "tcp")), "rang-1"));
  ASSERT_TRUE(pumpUntil(stack, [&] { return peer.text.find("\r\n\r\n") != std::string::npos; }, 3000,
                        [&] { peer.poll(false); }));
  auto invite = SipMessage::parse(peer.text.data(), peer.text.size());
  ASSERT_NE(invite, nullptr);
  peer.reply(makeResponse(*invite, 180, "Ringing")->getEncoded().str());
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countResponses(180) == 1; }, 3000));
  ::close(peer.conns.front());
  peer.conns.clear();
  peer.text.clear();
  ASSERT_TRUE(pumpUntil(stack, [&] {
    tu.drain(stack);
    return tu.countResponses(503) == 1 && peer.text.find("\r\n\r\n") != std::string::npos;
  }, 3000, [&] { peer.poll(false); }));
  ASSERT_EQ(peer.text.rfind("CANCEL ", 0), 0u) << peer.text;
  auto cancel = SipMessage::parse(peer.text.data(), peer.text.size());
  ASSERT_NE(cancel, nullptr);
  const Via& sent = invite->header(h_Vias).front();
  const Via& cancelled = cancel->header(h_Vias).front();
  EXPECT_EQ(cancelled.param(p_branch), sent.param(p_branch));
  EXPECT_EQ(cancelled.sentHost(), sent.sentHost());
  EXPECT_EQ(cancelled.sentPort(), sent.sentPort());
  EXPECT_EQ(cancel->header(h_CSeq).sequence(), invite->header(h_CSeq).sequence());
  EXPECT_EQ(cancel->header(h_CallId).value(), invite->header(h_CallId).value());
  peer.reply(makeResponse(*cancel, 200, "OK")->getEncoded().str());
  pumpFor(stack, 300);
  tu.drain(stack);
  EXPECT_EQ(tu.messages.size(), 2u) << "the 180 and the 503 only";
}

TEST(ClientTransaction, RefusedConnectionGives503AndNoRetransmissionOverTcp) {
  SipStack stack;
  stack.setTimers(20, 80, 100);
  stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
  const int closedPort = freeLoopbackPort();
  Collector tu;
  stack.send(makeRequest(OPTIONS, Data(peerUri(closedPort, "tcp")), "refused-1"));
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return !tu.messages.empty(); }, 3000));
  EXPECT_NE(tu.firstResponse(503), nullptr);

  // A silent TCP peer sees the request once: streams are never retransmitted.
  TcpPeer silent;
  stack.send(makeRequest(OPTIONS, Data(peerUri(silent.port, "tcp")), "silent-1"));
  tu.messages.clear();
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return !tu.messages.empty(); }, 4000,
                        [&] { silent.poll(false); }));
  EXPECT_NE(tu.firstResponse(408), nullptr);
  auto once = makeRequest(OPTIONS, Data(peerUri(silent.port, "tcp")), "silent-1");
  EXPECT_LT(silent.bytes, 2 * once->getEncoded().size());
}

// A TCP registrar whose connections each either answer every request 200 or never answer
// (a flow a middlebox lost): it reads whole messages per connection.
struct ServingTcpPeer : TcpPeer {
  struct Conn {
    int fd;
    std::string pending;
    bool closedByPeer = false;
  };
  std::vector<Conn> served;
  std::function<bool(size_t connection)> answers;  // by the connection's order of arrival
  void poll() {
    for (int c; (c = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) served.push_back({c, ""});
    for (size_t i = 0; i < served.size(); ++i) {
      Conn& c = served[i];
      char buf[4096];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n == 0) c.closedByPeer = true;
      if (n <= 0) continue;
      c.pending.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = c.pending.find("\r\n\r\n")) != std::string::npos;) {
        const std::string one = c.pending.substr(0, end + 4);
        c.pending.erase(0, end + 4);
        auto request = SipMessage::parse(one.data(), one.size());
        if (!request || !answers || !answers(i)) continue;
        const Data ok = makeResponse(*request, 200, "OK")->getEncoded();
        (void)!::send(c.fd, ok.data(), ok.size(), MSG_NOSIGNAL);
      }
    }
  }
  ~ServingTcpPeer() {
    for (const Conn& c : served) ::close(c.fd);
  }
};

// A request timed out on a TCP connection that never answered closes it, and the next request
// opens a new one, which the registrar serves; a connection that answered another request
// meanwhile is only slow, and stays.
TEST(ClientTransaction, AStreamConnectionSilentForATimeOutIsLeftForANewOne) {
  {
    SCOPED_TRACE("silent");
    SipStack stack;
    stack.setTimers(20, 80, 100);
    stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
    ServingTcpPeer peer;
    peer.answers = [](size_t connection) { return connection > 0; };
    Collector tu;
    const Data target(peerUri(peer.port, "tcp"));
    stack.send(makeRequest(REGISTER, target, "silent-flow", 1), 300);
    ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.firstResponse(408) != nullptr; }, 4000,
                          [&] { peer.poll(); }));
    stack.send(makeRequest(REGISTER, target, "silent-flow", 2), 300);
    ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.firstResponse(200) != nullptr; }, 4000,
                          [&] { peer.poll(); }));
    EXPECT_EQ(peer.served.size(), 2u);
    pumpUntil(stack, [&] { peer.poll(); return peer.served[0].closedByPeer; }, 2000);
    EXPECT_TRUE(peer.served[0].closedByPeer) << "the silent connection is closed";
  }
  {
    SCOPED_TRACE("slow");
    SipStack stack;
    stack.setTimers(20, 80, 100);
    stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
    ServingTcpPeer peer;
    int seen = 0;
    peer.answers = [&](size_t) { return ++seen > 1; };  // all but the first request
    Collector tu;
    const Data target(peerUri(peer.port, "tcp"));
    stack.send(makeRequest(OPTIONS, target, "slow-flow-1"));
    pumpFor(stack, 200);
    stack.send(makeRequest(OPTIONS, target, "slow-flow-2"));
    ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.firstResponse(408) != nullptr; }, 4000,
                          [&] { peer.poll(); }));
    EXPECT_EQ(tu.countResponses(200), 1u);
    stack.send(makeRequest(OPTIONS, target, "slow-flow-3"));
    ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countResponses(200) == 2; }, 4000,
                          [&] { peer.poll(); }));
    EXPECT_EQ(peer.served.size(), 1u) << "one connection carried all three";
    EXPECT_FALSE(peer.served[0].closedByPeer);
  }
}

TEST(ClientTransaction, CancelWaitsForTheProvisionalResponse) {
  SipStack stack;
  stack.setTimers(200, 800, 500);
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  auto invite = makeRequest(INVITE, Data(peerUri(peer.port)), "cancel-wait");
  invite->header(h_Vias).push_back(Via());
  invite->header(h_Vias).front().setParam(p_branch, "z9hG4bKcw1");
  auto cancel = makeCancel(*invite);
  stack.send(std::move(invite));
  stack.send(std::move(cancel));
  pumpFor(stack, 100);
  peer.poll();
  EXPECT_EQ(peer.countStarting("INVITE"), 1u);
  EXPECT_EQ(peer.countStarting("CANCEL"), 0u);
  auto sent = SipMessage::parse(peer.got[0].bytes.data(), peer.got[0].bytes.size());
  peer.sendTo(udp->port(), makeResponse(*sent, 180, "Ringing")->getEncoded().str());
  pumpUntil(stack, [&] { return peer.countStarting("CANCEL") == 1; }, 2000, [&] { peer.poll(); });
  ASSERT_EQ(peer.countStarting("CANCEL"), 1u);
  for (const auto& g : peer.got) {
    if (g.bytes.rfind("CANCEL", 0) != 0) continue;
    auto c = SipMessage::parse(g.bytes.data(), g.bytes.size());
    EXPECT_EQ(c->header(h_Vias).front().param(p_branch), "z9hG4bKcw1");
    EXPECT_EQ(c->header(h_Vias).front().sentPort(), udp->port());
  }
}

// A CANCEL the transaction user sends once its INVITE was refused finds nothing to cancel
// (RFC 3261 §9.1) and is dropped: over UDP the INVITE's transaction still waits out timer D,
// over TCP it ended at the refusal (timer D is zero there) and only its record is left, so a
// hang-up that crossed the refusal puts no CANCEL on the wire after the ACK.
TEST(ClientTransaction, CancelAfterTheRefusalIsDroppedOverUdpAndTcp) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "UDP");
    SipStack stack;
    stack.setTimers(200, 800, 500);
    Transport* transport =
        stack.addTransport(tcp ? TCP : UDP, 0, V4, StunDisabled, "127.0.0.1");
    UdpPeer udp;
    TcpPeer stream;
    const int port = tcp ? stream.port : udp.port;
    auto invite = makeRequest(INVITE, Data(peerUri(port, tcp ? "tcp" : nullptr)), tcp ? "refused-tcp" : "refused-udp");
    invite->header(h_Vias).push_back(Via());
    invite->header(h_Vias).front().setParam(p_branch, tcp ? "z9hG4bKrt1" : "z9hG4bKru1");
    auto cancel = makeCancel(*invite);
    stack.send(std::move(invite));
    const auto poll = [&] {
      if (tcp) stream.poll(false);
      else udp.poll();
    };
    const auto seen = [&](const char* start) {
      if (!tcp) return udp.countStarting(start);
      size_t n = 0;
      for (size_t at = stream.text.find(start); at != std::string::npos; at = stream.text.find(start, at + 1)) ++n;
      return n;
    };
    ASSERT_TRUE(pumpUntil(stack, [&] { return seen("INVITE ") == 1; }, 3000, poll));
    const std::string sentText = tcp ? stream.text : udp.got[0].bytes;
    auto sent = SipMessage::parse(sentText.data(), sentText.size());
    ASSERT_TRUE(sent);
    const std::string busy = makeResponse(*sent, 486, "Busy Here")->getEncoded().str();
    if (tcp) stream.reply(busy);
    else udp.sendTo(transport->port(), busy);
    Collector tu;
    ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countResponses(486) == 1; }, 3000, poll));
    ASSERT_TRUE(pumpUntil(stack, [&] { return seen("ACK ") == 1; }, 3000, poll));
    stack.send(std::move(cancel));
    pumpFor(stack, 300);
    poll();
    EXPECT_EQ(seen("CANCEL "), 0u);
  }
}

TEST(ClientTransaction, HeldCancelEndsWithItsTimedOutInvite) {
  SipStack stack;
  stack.setTimers(10, 40, 50);
  stack.setInviteTimeoutMs(200);
  stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer silent;
  auto invite = makeRequest(INVITE, Data(peerUri(silent.port)), "held-cancel");
  invite->header(h_Vias).push_back(Via());
  invite->header(h_Vias).front().setParam(p_branch, "z9hG4bKheld");
  auto cancel = makeCancel(*invite);
  stack.send(std::move(invite));
  stack.send(std::move(cancel));
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countResponses(408) == 1; }, 3000,
                        [&] { silent.poll(); }));
  pumpFor(stack, 20);
  EXPECT_EQ(stack.clientTransactionCount(), 0u) << "the held CANCEL must not stay behind";
  EXPECT_EQ(silent.countStarting("CANCEL"), 0u);
}

// Collects the transaction layer's state-change lines:
// "transaction <branch> <METHOD> <client|server>: <from> -> <to> (<cause>)".
class TransitionLog : public ExternalLogger {
 public:
  struct Step {
    std::string branch, method, role, from, to, cause;
  };
  bool operator()(Log::Level, const Subsystem& subsystem, const std::string&, const char*, int,
                  const std::string& message, const std::string&, const std::string&) override {
    if (&subsystem != &Subsystem::TRANSACTION || message.rfind("transaction ", 0) != 0) return false;
    std::istringstream in(message.substr(12));
    Step s;
    std::string arrow;
    in >> s.branch >> s.method >> s.role >> s.from >> arrow >> s.to;
    if (!s.role.empty() && s.role.back() == ':') s.role.pop_back();
    std::getline(in, s.cause);
    const auto open = s.cause.find('('), close = s.cause.rfind(')');
    if (open != std::string::npos && close != std::string::npos) s.cause = s.cause.substr(open + 1, close - open - 1);
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(s);
    return false;
  }
  // The states of the first transaction of this role and method: where it started, then
  // each state it entered. Empty when none logged.
  std::vector<std::string> states(const std::string& role, const std::string& method, std::string* lastCause) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    std::string branch;
    for (const auto& s : steps_) {
      if (s.role != role || s.method != method) continue;
      if (branch.empty()) {
        branch = s.branch;
        out.push_back(s.from);
      }
      if (s.branch != branch) continue;
      EXPECT_EQ(out.back(), s.from) << "a state change from a state it was not in";
      out.push_back(s.to);
      if (lastCause) *lastCause = s.cause;
    }
    return out;
  }
  bool ended(const std::string& role, const std::string& method) {
    auto s = states(role, method, nullptr);
    return !s.empty() && s.back() == "Terminated";
  }

 private:
  std::mutex mutex_;
  std::vector<Step> steps_;
};

enum class Path { Normal, Timeout, Failure };

struct StateCase {
  const char* name;
  bool client;
  MethodTypes method;
  TransportType transport;
  Path path;
  const char* states;     // space-separated, as logged
  const char* lastCause;  // of the change into Terminated
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A TCP connection of a peer to the stack's listener.
struct TcpClient {
  int fd = -1;
  explicit TcpClient(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  ~TcpClient() { close(); }
  int localPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  void send(const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string peerRequest(MethodTypes method, const char* transport, int viaPort, const char* branch) {
  const std::string m = getMethodName(method).c_str();
  return m + " sip:svc@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/" + transport + " 127.0.0.1:" + std::to_string(viaPort) +
         ";branch=" + branch + ";rport\r\nFrom: <sip:a@127.0.0.1>;tag=f1\r\nTo: <sip:svc@127.0.0.1>\r\n"
         "Call-ID: states-" + branch + "\r\nCSeq: 1 " + m + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// More than one datagram can carry: its send fails at once.
const Data kOversizedBody(std::string(70000, 'x'));

class TransactionStates : public ::testing::TestWithParam<StateCase> {
 protected:
  void SetUp() override {
    savedType_ = Log::type();
    savedLevel_ = Log::level();
    Log::initialize(Log::OnlyExternal, Log::Debug, "test", &log_);
  }
  void TearDown() override { Log::initialize(savedType_, savedLevel_, "test"); }
  TransitionLog log_;
  Log::Type savedType_ = Log::Cerr;
  Log::Level savedLevel_ = Log::Err;
};

TEST_P(TransactionStates, LogsEachStateOnItsWay) {
  const StateCase c = GetParam();
  const bool tcp = c.transport == TCP;
  const std::string role = c.client ? "client" : "server";
  const std::string method = getMethodName(c.method).c_str();
  SipStack stack;
  stack.setTimers(10, 40, 50);  // 64*T1 is 640 ms
  stack.setInviteTimeoutMs(200);
  Transport* transport = stack.addTransport(c.transport, 0, V4, StunDisabled, "127.0.0.1");
  Collector tu;
  auto ended = [&] { return log_.ended(role, method); };

  if (c.client) {
    UdpPeer udp;
    udp.onlyFrom = transport->port();
    TcpPeer tcpPeer;
    int port = tcp ? tcpPeer.port : udp.port;
    if (c.path == Path::Failure && tcp) port = freeLoopbackPort();  // refused
    auto request = makeRequest(c.method, Data(peerUri(port, tcp ? "tcp" : nullptr)), "states-client");
    if (c.path == Path::Failure && !tcp) request->setBody(kOversizedBody);
    stack.send(std::move(request));
    auto poll = [&] { tcp ? (void)tcpPeer.poll(false) : udp.poll(); };
    if (c.path == Path::Normal) {
      auto received = [&] { return tcp ? tcpPeer.text.find("\r\n\r\n") != std::string::npos : !udp.got.empty(); };
      ASSERT_TRUE(pumpUntil(stack, received, 3000, poll));
      const std::string bytes = tcp ? tcpPeer.text : udp.got.front().bytes;
      auto sent = SipMessage::parse(bytes.data(), bytes.size());
      ASSERT_TRUE(sent);
      std::string answer;
      if (c.method == INVITE) answer += makeResponse(*sent, 180, "Ringing")->getEncoded().str();
      const std::string ok = makeResponse(*sent, 200, "OK")->getEncoded().str();
      if (tcp) {
        tcpPeer.reply(answer + ok);
      } else {
        if (!answer.empty()) udp.sendTo(transport->port(), answer);
        udp.sendTo(transport->port(), ok);
      }
    }
    ASSERT_TRUE(pumpUntil(stack, ended, 5000, poll)) << c.name << ": " << joined(log_.states(role, method, nullptr));
    if (c.path == Path::Failure) {
      // The local answer says why: a datagram too large was never sent, a refused connection
      // is a service that is not there.
      tu.drain(stack);
      const int code = tcp ? 503 : 513;
      const SipMessage* r = tu.firstResponse(code);
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_EQ(r->header(h_StatusLine).reason(), tcp ? "Service Unavailable" : "Message Too Large For Transport")
          << c.name;
      if (!tcp) {
        EXPECT_TRUE(udp.got.empty()) << c.name;
      }
    }
  } else {
    UdpPeer udp;
    std::unique_ptr<TcpClient> client;
    Postbox closed;
    stack.registerForConnectionTermination(&closed);
    if (tcp) {
      client = std::make_unique<TcpClient>(transport->port());
      client->send(peerRequest(c.method, "TCP", client->localPort(), "z9hG4bKstates1"));
    } else {
      udp.sendTo(transport->port(), peerRequest(c.method, "UDP", udp.port, "z9hG4bKstates1"));
    }
    ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(c.method) == 1; }, 3000));
    const SipMessage& request = *tu.firstRequest(c.method);
    const bool invite = c.method == INVITE;
    auto answer = c.path == Path::Normal || !invite ? makeResponse(request, 200, "OK")
                                                     : makeResponse(request, 486, "Busy Here");
    if (c.path == Path::Failure && tcp) {
      // The peer goes before the answer: it has nowhere to go.
      client->close();
      ASSERT_TRUE(pumpUntil(stack, [&] { return !closed.got.empty(); }, 3000));
    }
    if (c.path == Path::Failure && !tcp) answer->setBody(kOversizedBody);
    stack.send(std::move(answer));
    ASSERT_TRUE(pumpUntil(stack, ended, 5000, [&] { udp.poll(); })) << c.name << ": "
                                                                    << joined(log_.states(role, method, nullptr));
    stack.unregisterForConnectionTermination(&closed);
  }
  std::string cause;
  EXPECT_EQ(joined(log_.states(role, method, &cause)), c.states) << c.name;
  EXPECT_EQ(cause, c.lastCause) << c.name;
  pumpFor(stack, 20);
  EXPECT_EQ(c.client ? stack.clientTransactionCount() : stack.serverTransactionCount(), 0u) << c.name;
}

// A non-INVITE server transaction has no time-out of its own (RFC 3261 §17.2.2): the
// transaction user's answer ends it, so that table has no time-out rows.
INSTANTIATE_TEST_SUITE_P(
    Table, TransactionStates,
    ::testing::Values(
        StateCase{"client INVITE UDP normal", true, INVITE, UDP, Path::Normal,
                  "Locating Calling Proceeding Accepted Terminated", "timer M"},
        StateCase{"client INVITE TCP normal", true, INVITE, TCP, Path::Normal,
                  "Locating Calling Proceeding Accepted Terminated", "timer M"},
        StateCase{"client OPTIONS UDP normal", true, OPTIONS, UDP, Path::Normal,
                  "Locating Trying Completed Terminated", "timer K"},
        StateCase{"client OPTIONS TCP normal", true, OPTIONS, TCP, Path::Normal,
                  "Locating Trying Completed Terminated", "timer K"},
        StateCase{"client INVITE UDP timeout", true, INVITE, UDP, Path::Timeout, "Locating Calling Terminated",
                  "timer B"},
        StateCase{"client INVITE TCP timeout", true, INVITE, TCP, Path::Timeout, "Locating Calling Terminated",
                  "timer B"},
        StateCase{"client OPTIONS UDP timeout", true, OPTIONS, UDP, Path::Timeout, "Locating Trying Terminated",
                  "timer F"},
        StateCase{"client OPTIONS TCP timeout", true, OPTIONS, TCP, Path::Timeout, "Locating Trying Terminated",
                  "timer F"},
        StateCase{"client INVITE UDP failure", true, INVITE, UDP, Path::Failure,
                  "Locating Calling Locating Terminated", "no destination left"},
        StateCase{"client INVITE TCP failure", true, INVITE, TCP, Path::Failure,
                  "Locating Calling Locating Terminated", "no destination left"},
        StateCase{"client OPTIONS UDP failure", true, OPTIONS, UDP, Path::Failure,
                  "Locating Trying Locating Terminated", "no destination left"},
        StateCase{"client OPTIONS TCP failure", true, OPTIONS, TCP, Path::Failure,
                  "Locating Trying Locating Terminated", "no destination left"},
        StateCase{"server INVITE UDP normal", false, INVITE, UDP, Path::Normal, "Proceeding Accepted Terminated",
                  "timer L"},
        StateCase{"server INVITE TCP normal", false, INVITE, TCP, Path::Normal, "Proceeding Accepted Terminated",
                  "timer L"},
        StateCase{"server OPTIONS UDP normal", false, OPTIONS, UDP, Path::Normal, "Trying Completed Terminated",
                  "timer J"},
        StateCase{"server OPTIONS TCP normal", false, OPTIONS, TCP, Path::Normal, "Trying Completed Terminated",
                  "timer J"},
        StateCase{"server INVITE UDP timeout", false, INVITE, UDP, Path::Timeout, "Proceeding Completed Terminated",
                  "timer H"},
        StateCase{"server INVITE TCP timeout", false, INVITE, TCP, Path::Timeout, "Proceeding Completed Terminated",
                  "timer H"},
        StateCase{"server INVITE UDP failure", false, INVITE, UDP, Path::Failure, "Proceeding Completed Terminated",
                  "transport failure"},
        StateCase{"server INVITE TCP failure", false, INVITE, TCP, Path::Failure, "Proceeding Completed Terminated",
                  "transport failure"},
        StateCase{"server OPTIONS UDP failure", false, OPTIONS, UDP, Path::Failure, "Trying Completed Terminated",
                  "transport failure"},
        // Timer J is zero over streams: the transaction has ended before the send fails.
        StateCase{"server OPTIONS TCP failure", false, OPTIONS, TCP, Path::Failure, "Trying Completed Terminated",
                  "timer J"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A finished non-INVITE transaction over UDP waits out timer J as a record of the stack's: a
// retransmitted request still gets the same final response and never reaches the transaction
// user, a second answer from the user is not sent, and the transaction counts until the timer
// ends it; after that the same request is new.
TEST(ServerTransaction, FinishedNonInviteAnswersRetransmissionsUntilTimerJ) {
  SipStack stack;
  stack.setTimers(20, 80, 100);  // timer J: 64*T1, 1280 ms
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  const std::string options = peerRequest(OPTIONS, "UDP", peer.port, "z9hG4bKdone1");
  peer.sendTo(udp->port(), options);
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  stack.send(makeResponse(*tu.firstRequest(OPTIONS), 200, "OK"));
  ASSERT_TRUE(pumpUntil(stack, [&] { return peer.countStarting("SIP/2.0 200") == 1; }, 2000, [&] { peer.poll(); }));
  EXPECT_EQ(stack.serverTransactionCount(), 1u);
  EXPECT_EQ(stack.absorbingTransactionCount(), 1u);
  EXPECT_GT(stack.absorbingTransactionBytes(), 0u);

  stack.send(makeResponse(*tu.firstRequest(OPTIONS), 500, "Server Internal Error"));
  peer.sendTo(udp->port(), options);
  peer.sendTo(udp->port(), options);
  ASSERT_TRUE(pumpUntil(stack, [&] { return peer.countStarting("SIP/2.0 200") == 3; }, 2000, [&] { peer.poll(); }));
  tu.drain(stack);
  EXPECT_EQ(tu.countRequests(OPTIONS), 1u) << "retransmissions stay in the finished transaction";
  EXPECT_EQ(peer.countStarting("SIP/2.0 500"), 0u) << "a finished transaction takes no second answer";

  ASSERT_TRUE(pumpUntil(stack, [&] { return stack.serverTransactionCount() == 0; }, 10000));
  EXPECT_EQ(stack.absorbingTransactionCount(), 0u);
  EXPECT_EQ(stack.absorbingTransactionBytes(), 0u);
  peer.sendTo(udp->port(), options);
  EXPECT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 2; }, 2000))
      << "after timer J the request is a new one";
}

// The client side waits out timer K the same way: the peer's retransmitted final response is
// absorbed, not handed up again.
TEST(ClientTransaction, FinishedNonInviteAbsorbsTheRetransmittedAnswerUntilTimerK) {
  SipStack stack;
  stack.setTimers(20, 80, 300);  // timer K: T4
  stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  peer.onlyFrom = stack.transports()[0]->port();
  stack.send(makeRequest(OPTIONS, Data(peerUri(peer.port)), "done-k"));
  ASSERT_TRUE(pumpUntil(stack, [&] { return peer.countStarting("OPTIONS") >= 1; }, 2000, [&] { peer.poll(); }));
  const auto& req = peer.got.front();
  auto parsed = SipMessage::parse(req.bytes.data(), req.bytes.size());
  const std::string ok = makeResponse(*parsed, 200, "OK")->getEncoded().str();
  peer.sendTo(stack.transports()[0]->port(), ok);
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countResponses(200) == 1; }, 2000));
  EXPECT_EQ(stack.clientTransactionCount(), 1u);
  peer.sendTo(stack.transports()[0]->port(), ok);
  pumpFor(stack, 100);
  tu.drain(stack);
  EXPECT_EQ(tu.countResponses(200), 1u) << "the retransmitted 200 is absorbed";
  EXPECT_TRUE(pumpUntil(stack, [&] { return stack.clientTransactionCount() == 0; }, 10000));
}

TEST(Overload, NewRequestsPastTheTransactionBoundGet503WithRetryAfter) {
  SipStack stack;
  SipStack::OverloadLimits limits;
  limits.maxServerTransactions = 1;
  limits.retryAfterSeconds = 7;
  stack.setOverloadLimits(limits);
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  const std::string first = peerRequest(INVITE, "UDP", peer.port, "z9hG4bKload1");
  peer.sendTo(udp->port(), first);
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(INVITE) == 1; }, 2000));
  peer.sendTo(udp->port(), peerRequest(INVITE, "UDP", peer.port, "z9hG4bKload2"));
  peer.sendTo(udp->port(), first);  // a retransmission still reaches its transaction
  ASSERT_TRUE(pumpUntil(stack, [&] { return peer.countStarting("SIP/2.0 503") == 1 && peer.countStarting("SIP/2.0 100") == 2; },
                        2000, [&] { peer.poll(); }));
  tu.drain(stack);
  EXPECT_EQ(tu.countRequests(INVITE), 1u) << "the refused request never reaches the transaction user";
  EXPECT_EQ(stack.serverTransactionCount(), 1u) << "a refusal makes no transaction";
  EXPECT_EQ(stack.overloadRejected(), 1u);
  for (const auto& g : peer.got) {
    if (g.bytes.rfind("SIP/2.0 503", 0) != 0) continue;
    auto r = SipMessage::parse(g.bytes.data(), g.bytes.size());
    ASSERT_TRUE(r && r->exists(h_RetryAfter));
    EXPECT_EQ(r->header(h_RetryAfter).value(), 7u);
    EXPECT_EQ(r->header(h_Vias).front().param(p_branch), "z9hG4bKload2");
  }
}

// Finished transactions that only absorb retransmissions (an INVITE accepted, a BYE or
// OPTIONS completed) do not count as work: counted, they filled the bound at half the rate
// the stack serves. What they hold has a bound of its own.
TEST(Overload, FinishedTransactionsCountApartFromTheWorkBound) {
  struct Row {
    const char* what;
    MethodTypes method;
    int code;                  // the transaction user's answer to the first request
    size_t maxAbsorbingBytes;  // the bound on what finished transactions hold
    bool secondRefused;
  };
  const Row rows[] = {
      {"INVITE accepted", INVITE, 200, size_t{1} << 20, false},
      {"OPTIONS completed", OPTIONS, 200, size_t{1} << 20, false},
      {"INVITE still resending its failure", INVITE, 486, size_t{1} << 20, true},
      {"finished ones over their own bound", OPTIONS, 200, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SipStack stack;
    SipStack::OverloadLimits limits;
    limits.maxServerTransactions = 1;
    limits.maxAbsorbingBytes = row.maxAbsorbingBytes;
    stack.setOverloadLimits(limits);
    Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
    UdpPeer peer;
    Collector tu;
    peer.sendTo(udp->port(), peerRequest(row.method, "UDP", peer.port, "z9hG4bKdone1"));
    ASSERT_TRUE(pumpUntil(
        stack,
        [&] {
          tu.drain(stack);
          return tu.countRequests(row.method) == 1;
        },
        2000));
    stack.send(makeResponse(*tu.firstRequest(row.method), row.code, "Done"));
    ASSERT_TRUE(pumpUntil(
        stack, [&] { return peer.countStarting("SIP/2.0 " + std::to_string(row.code)) >= 1; }, 2000,
        [&] { peer.poll(); }));
    EXPECT_EQ(stack.absorbingTransactionCount(), row.code < 300 ? 1u : 0u);
    peer.sendTo(udp->port(), peerRequest(row.method, "UDP", peer.port, "z9hG4bKdone2"));
    ASSERT_TRUE(pumpUntil(
        stack,
        [&] {
          tu.drain(stack);
          return tu.countRequests(row.method) == 2 || peer.countStarting("SIP/2.0 503") == 1;
        },
        2000, [&] { peer.poll(); }));
    EXPECT_EQ(stack.overloadRejected(), row.secondRefused ? 1u : 0u);
    EXPECT_EQ(tu.countRequests(row.method), row.secondRefused ? 1u : 2u);
  }
}

// Heap bytes in use (the sanitizer's allocator when there is one: glibc's counts stay still
// under it).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return ::mallinfo2().uordblks;
#endif
}

// Callers that give up once their INVITE is answered, never sending ACK or BYE, leave one
// finished transaction each for timer L (32 s). Those are bounded by what they hold: past the
// bound new calls get 503, which makes no transaction and costs no memory, and the transaction
// user never hears of them. A BYE still gets through: refused, its dialog would stay for good,
// which is what made an overloaded agent's memory grow without end.
TEST(Overload, CallersThatNeverAckOrByeAreBoundedAndShedWith503) {
  constexpr size_t kAdmitted = 100;  // finished calls the bound is set to hold
  constexpr size_t kBatch = 20;      // INVITEs in flight at once
  constexpr size_t kCalls = 400;
  SipStack stack;
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  peer.onlyFrom = udp->port();
  Collector tu;
  size_t answered = 0;  // INVITEs of the transaction user answered 200
  size_t ok = 0, refused = 0;
  // The peer's finals so far; what it got is dropped once counted, so that it holds nothing.
  auto collect = [&] {
    peer.poll();
    for (const auto& g : peer.got) {
      ok += g.bytes.rfind("SIP/2.0 200", 0) == 0;
      refused += g.bytes.rfind("SIP/2.0 503", 0) == 0;
    }
    peer.got.clear();
  };
  auto answer = [&] {
    tu.drain(stack);
    for (auto& m : tu.messages) {
      if (!m->isRequest() || m->method() != INVITE) continue;
      stack.send(makeResponse(*m, 200, "OK"));
      ++answered;
    }
    tu.messages.clear();
  };
  size_t sent = 0;
  auto call = [&](size_t n) {
    for (size_t i = 0; i < n; ++i, ++sent) {
      const std::string branch = "z9hG4bKgone" + std::to_string(sent);
      peer.sendTo(udp->port(), peerRequest(INVITE, "UDP", peer.port, branch.c_str()));
    }
    return pumpUntil(stack, [&] { answer(); collect(); return ok + refused == sent; }, 10000, [&] { collect(); });
  };
  ASSERT_TRUE(call(1));
  ASSERT_EQ(stack.absorbingTransactionCount(), 1u);
  const size_t perCall = stack.absorbingTransactionBytes();
  SipStack::OverloadLimits limits;
  limits.maxAbsorbingBytes = perCall * kAdmitted;
  // Only the bound decides: no 503 for a receive backlog.
  limits.rejectBacklogBytes = SIZE_MAX / 4;
  limits.dropBacklogBytes = SIZE_MAX / 4;
  stack.setOverloadLimits(limits);

  const size_t heapBefore = HeapInUse();
  while (sent < kAdmitted + kBatch) ASSERT_TRUE(call(kBatch)) << ok << " + " << refused << " of " << sent;
  const size_t admitted = answered;
  // What a batch in flight brings in before any of it is answered may pass the bound once.
  EXPECT_GE(admitted, kAdmitted);
  EXPECT_LT(admitted, kAdmitted + kBatch);
  EXPECT_LE(stack.serverTransactionCount(), admitted);
  EXPECT_LT(stack.absorbingTransactionBytes(), limits.maxAbsorbingBytes + kBatch * perCall);
  const size_t heapHeld = HeapInUse() - std::min(HeapInUse(), heapBefore);
  // What they really hold is within what the bound counts, or the bound bounds nothing.
  EXPECT_LE(heapHeld, (admitted - 1) * perCall) << heapHeld / (admitted - 1) << " bytes a call, " << perCall
                                                 << " counted";

  // Past the bound every call is refused, and refusing holds nothing (a few buffers that
  // grow once, not a record a call).
  const size_t heapAtBound = HeapInUse();
  const size_t sentAtBound = sent;
  while (sent < kCalls) ASSERT_TRUE(call(kBatch)) << ok << " + " << refused << " of " << sent;
  EXPECT_EQ(answered, admitted) << "a refused INVITE reached the transaction user";
  EXPECT_EQ(ok, admitted);
  EXPECT_EQ(refused, sent - admitted);
  EXPECT_EQ(stack.overloadRejected(), sent - admitted);
  EXPECT_LE(stack.serverTransactionCount(), admitted);
  EXPECT_LT(HeapInUse(), heapAtBound + (sent - sentAtBound) * 16) << "503s held memory";

  // A BYE is served whatever the bounds: it ends a call.
  peer.sendTo(udp->port(), peerRequest(BYE, "UDP", peer.port, "z9hG4bKgonebye"));
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(BYE) == 1; }, 2000, [&] { collect(); }));
  EXPECT_EQ(stack.overloadRejected(), sent - admitted);
}

TEST(Overload, PastTheDropBacklogRequestsAreDroppedAndResponsesPass) {
  SipStack stack;
  SipStack::OverloadLimits limits;
  limits.rejectBacklogBytes = 0;
  limits.dropBacklogBytes = 0;  // anything waiting behind a datagram is a backlog
  stack.setOverloadLimits(limits);
  Transport* udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpPeer peer;
  peer.onlyFrom = udp->port();
  // Our own OPTIONS first, so that a response has a transaction to go to.
  stack.send(makeRequest(OPTIONS, Data(peerUri(peer.port)), "drop-1"));
  ASSERT_TRUE(pumpUntil(stack, [&] { peer.poll(); return !peer.got.empty(); }, 2000));
  auto sent = SipMessage::parse(peer.got[0].bytes.data(), peer.got[0].bytes.size());
  // Three requests and the response wait in the socket together before the stack reads.
  for (const char* branch : {"z9hG4bKdrop1", "z9hG4bKdrop2", "z9hG4bKdrop3"}) {
    peer.sendTo(udp->port(), peerRequest(OPTIONS, "UDP", peer.port, branch));
  }
  peer.sendTo(udp->port(), makeResponse(*sent, 200, "OK")->getEncoded().str());
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countResponses(200) == 1; }, 2000));
  pumpFor(stack, 20);
  tu.drain(stack);
  EXPECT_EQ(tu.countRequests(OPTIONS), 0u);
  EXPECT_EQ(stack.overloadDropped(), 3u);
  EXPECT_EQ(stack.serverTransactionCount(), 0u);
}

// The kernel's count of what waits on a socket, buffers included.
size_t QueuedOn(int fd) {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof(info);
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0) return 0;
  return info[SK_MEMINFO_RMEM_ALLOC];
}

// By default the bounds are shares of the socket's own queue, which the transport enlarges to
// what the system allows: a burst past fixed bounds sized for Linux's default queue (which
// shed a few milliseconds' stall of a busy agent), but under three fifths of the transport's
// queue, is served in full.
TEST(Overload, DefaultBoundsAreSharesOfTheEnlargedSocketQueue) {
  SipStack stack;
  auto* udp = static_cast<UdpTransport*>(stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1"));
  int queue = 0;
  socklen_t len = sizeof(queue);
  ASSERT_EQ(::getsockopt(udp->fd(), SOL_SOCKET, SO_RCVBUF, &queue, &len), 0);
  EXPECT_EQ(udp->receiveQueueBytes(), static_cast<size_t>(queue));
  ASSERT_GT(udp->receiveQueueBytes(), Transport::kDefaultReceiveQueueBytes) << "the queue was not enlarged";
  UdpPeer peer;
  size_t sent = 0;
  while (QueuedOn(udp->fd()) < udp->receiveQueueBytes() / 2 && sent < 50000) {
    peer.sendTo(udp->port(), peerRequest(OPTIONS, "UDP", peer.port, ("z9hG4bKburst" + std::to_string(sent)).c_str()));
    ++sent;
  }
  ASSERT_GT(QueuedOn(udp->fd()), Transport::kDefaultReceiveQueueBytes * 3 / 5);
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == sent; }, 10000))
      << tu.countRequests(OPTIONS) << " of " << sent;
  EXPECT_EQ(stack.overloadRejected(), 0u);
  EXPECT_EQ(stack.overloadDropped(), 0u);
}

// A peer that sends faster than the stack answers cannot hold one pass: a pass reads a
// bounded part of what waits on a connection, the next passes read the rest, and nothing is lost.
TEST(Overload, OnePassReadsABoundedPartOfAStream) {
  SipStack stack;
  SipStack::OverloadLimits limits;
  limits.rejectBacklogBytes = SIZE_MAX / 4;  // no shedding: only the reading is looked at
  limits.maxServerTransactions = 100000;
  stack.setOverloadLimits(limits);
  Transport* tcp = stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
  TcpClient client(tcp->port());
  const int room = 1 << 20;
  ::setsockopt(client.fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  std::string all;
  constexpr size_t kRequests = 800;  // about 200 kB
  for (size_t i = 0; i < kRequests; ++i) {
    all += peerRequest(OPTIONS, "TCP", client.localPort(), ("z9hG4bKflood" + std::to_string(i)).c_str());
  }
  client.send(all);
  Collector tu;
  size_t first = 0;
  for (int pass = 0; pass < 1000 && first == 0; ++pass) {
    FdSet fds;
    stack.buildFdSet(fds);
    fds.selectMilliSeconds(10);
    stack.process(fds);
    tu.drain(stack);
    first = tu.countRequests(OPTIONS);
  }
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, kRequests) << "one pass read the whole stream";
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == kRequests; }, 5000));
  EXPECT_EQ(stack.overloadRejected(), 0u);
}

// Over a stream nothing can be dropped before it is framed: a request with more than the
// bound waiting behind it (in the system or the framing buffer) is answered 503, and the
// connection goes on, so the requests behind it are served.
TEST(Overload, StreamRequestsWithABacklogBehindThemGet503AndTheConnectionStays) {
  SipStack stack;
  Transport* tcp = stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
  TcpClient client(tcp->port());
  const char* branches[] = {"z9hG4bKback1", "z9hG4bKback2", "z9hG4bKback3"};
  std::string all;
  for (const char* branch : branches) all += peerRequest(OPTIONS, "TCP", client.localPort(), branch);
  SipStack::OverloadLimits limits;
  limits.rejectBacklogBytes = peerRequest(OPTIONS, "TCP", client.localPort(), branches[0]).size();
  stack.setOverloadLimits(limits);
  client.send(all);  // one write: the three wait together
  std::string received;
  auto read = [&] {
    char buffer[4096];
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  };
  Collector tu;
  ASSERT_TRUE(pumpUntil(stack, [&] {
    tu.drain(stack);
    return tu.countRequests(OPTIONS) == 2 && received.find("503") != std::string::npos;
  }, 2000, read));
  EXPECT_EQ(stack.overloadRejected(), 1u);
  const size_t at = received.find("SIP/2.0 503");
  ASSERT_NE(at, std::string::npos);
  auto answer = SipMessage::parse(received.data() + at, received.size() - at);
  ASSERT_TRUE(answer && answer->exists(h_RetryAfter));
  EXPECT_EQ(answer->header(h_Vias).front().param(p_branch), branches[0]);
  EXPECT_EQ(tu.firstRequest(OPTIONS)->header(h_Vias).front().param(p_branch), branches[1]);
}

}  // namespace
}  // namespace sip::test
