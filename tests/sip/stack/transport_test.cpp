// Transports on loopback: binding (ephemeral ports, busy ports, bad interfaces), the
// socket hook, stream framing (byte by byte, two messages in one segment, oversized
// refused without harm), the STUN set-aside queue and its bound, raw datagrams,
// keep-alives, idle close and terminateFlow with ConnectionTerminated notices, and the
// bounds against hostile peers (slow messages, too many connections in all and from one
// address, no descriptors left) that keep the listener answering newcomers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "peer/descriptor_limit.h"
#include "sip/stack/StreamTransport.h"
#include "sip/stack/UdpTransport.h"
#include "stack_test_util.h"

namespace sip::test {
namespace {

// Creating an AF_INET6 socket can succeed on a host whose loopback has no ::1 address, so the
// probe also binds to it. The port stays zero from the value initialisation, so a busy port cannot
// be the reason for a false result.
bool haveIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

struct BindCase {
  TransportType type;
  IpVersion version;
  const char* interface;
};

class BindTest : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindTest, EphemeralPortIsReportedAndABusyPortThrows) {
  const BindCase c = GetParam();
  if (c.version == V6 && !haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  // Declared before the stack because the hook captures it by reference: locals are destroyed in
  // reverse order, so the vector outlives the stack that may call the hook.
  std::vector<std::pair<int, TransportType>> hooked;
  SipStack stack(nullptr, {}, nullptr, [&](int fd, TransportType t) { hooked.emplace_back(fd, t); });
  Transport* t = stack.addTransport(c.type, 0, c.version, StunDisabled, c.interface);
  ASSERT_NE(t, nullptr);
  EXPECT_GT(t->port(), 0);
  EXPECT_EQ(t->getTuple().getType(), c.type);
  EXPECT_EQ(t->ipVersion(), c.version);
  ASSERT_FALSE(hooked.empty());
  EXPECT_EQ(hooked.back().second, c.type) << "the hook sees every transport socket with its type";
  try {
    // The first transport still belongs to the stack and holds its port, so type, address and port
    // all collide here. FAIL covers a silent success; an exception of another type is not caught
    // and fails the test too.
    stack.addTransport(c.type, t->port(), c.version, StunDisabled, c.interface);
    FAIL() << "second bind on the same port must throw";
  } catch (const Transport::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Could not bind"), std::string::npos) << e.what();
  }
  // Port 0 cannot be busy, which leaves the interface text as the one thing that can be refused.
  EXPECT_THROW(stack.addTransport(c.type, 0, c.version, StunDisabled, "not-an-address"), Transport::Exception);
  // 70000 does not fit in 16 bits. Cut down silently it would become 70000 - 65536 = 4464 and
  // probably bind, so the range has to be checked before the value reaches a sockaddr.
  EXPECT_THROW(stack.addTransport(c.type, 70000, c.version), Transport::Exception);
}

INSTANTIATE_TEST_SUITE_P(Transports, BindTest,
                         ::testing::Values(BindCase{UDP, V4, "127.0.0.1"}, BindCase{TCP, V4, "127.0.0.1"},
                                           BindCase{UDP, V6, "::1"}, BindCase{TCP, V6, "::1"}));

// A connection to the port on 127.0.0.1, from the loopback address `source` when given.
int connectTcp(int port, const char* source = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without TCP_NODELAY the kernel may hold back small writes while earlier ones are
  // unacknowledged, and the single-byte sends would reach the stack merged.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // A blocking connect returns once the kernel has finished the handshake from the listen queue.
  // The stack need not have accepted yet, so a test can connect first and pump afterwards. The
  // caller owns the returned descriptor; -1 means nothing is left open.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The Call-ID also goes into the Via branch, so requests with different ids belong to different
// transactions. Content-Length follows the real body size, and the tests that need a malformed
// message edit this text by searching for its header names, so their spelling and order matter.
std::string options(const std::string& callId, const std::string& body = "") {
  return "OPTIONS sip:svc@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK" + callId +
         "\r\nFrom: <sip:a@127.0.0.1>;tag=f\r\nTo: <sip:svc@127.0.0.1>\r\nCall-ID: " + callId +
         "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Reads what the stack answered on a test connection (non-blocking).
std::string readSome(int fd) {
  // Stops alike on no data, end of stream and error, so an empty result does not tell a quiet
  // connection from a closed one; peerClosed does that. Bytes returned are gone from the socket,
  // which is why callers append the results while they wait.
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// MSG_PEEK leaves any byte in place for readSome. Pending data makes this false even after the
// other end has closed, so unread input hides a close. A reset counts as closed as well: Linux
// sends one when a socket is closed with input still unread, and recv then fails with ECONNRESET
// instead of returning 0.
bool peerClosed(int fd) {
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// `tcp` is a plain pointer to a transport the stack keeps. `tu` gathers requests over the whole
// test, so counts are totals since the start and not per connection.
struct StreamFixture : ::testing::Test {
  SipStack stack;
  Transport* tcp = nullptr;
  Collector tu;
  void SetUp() override { tcp = stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1"); }
};

TEST_F(StreamFixture, MessageSplitByteByByteIsFramedOnce) {
  int fd = connectTcp(tcp->port());
  ASSERT_GE(fd, 0);
  const std::string msg = options("bytewise", "hello body");
  for (char ch : msg) {
    ASSERT_EQ(::send(fd, &ch, 1, MSG_NOSIGNAL), 1);
    // Pumping after each byte lets the stack read it before the next arrives. Line ends, the blank
    // line and the body length are then all split across reads, where otherwise the bytes could
    // pile up and be read in one go.
    pumpFor(stack, 0);
  }
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  EXPECT_EQ(tu.firstRequest(OPTIONS)->getBodyData(), "hello body");
  // A non-zero flow key ties the request to its connection; a source address alone would not tell
  // two connections of one peer apart.
  EXPECT_NE(tu.firstRequest(OPTIONS)->getSource().flowKey(), 0u);
  ::close(fd);
}

TEST_F(StreamFixture, TwoMessagesInOneSegmentAndCrlfKeepAlivesBetween) {
  int fd = connectTcp(tcp->port());
  ASSERT_GE(fd, 0);
  // The first message declares 5 body bytes, so framing must stop right after "12345". The four
  // CRLF bytes that follow are neither part of that body nor the start of the second message.
  const std::string both = options("first", "12345") + "\r\n\r\n" + options("second");
  ASSERT_EQ(::send(fd, both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 2; }, 2000));
  EXPECT_EQ(tu.messages[0]->header(h_CallId).value(), "first");
  EXPECT_EQ(tu.messages[0]->getBodyData(), "12345");
  EXPECT_EQ(tu.messages[1]->header(h_CallId).value(), "second");
  // The answer goes back over the same connection.
  stack.send(makeResponse(*tu.messages[1], 200, "OK"));
  std::string answer;
  // The response may arrive in several reads, so the pieces are joined before searching.
  pumpUntil(stack, [&] { answer += readSome(fd); return answer.find("SIP/2.0 200") != std::string::npos; }, 2000);
  EXPECT_NE(answer.find("Call-ID: second"), std::string::npos);
  ::close(fd);
}

struct OversizeCase {
  const char* name;
  std::string bytes;
};

// Joins the fixture with WithParamInterface because TestWithParam would bring in ::testing::Test a
// second time as a base.
class OversizeTest : public StreamFixture, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizeTest, OversizedMessageClosesOnlyItsConnection) {
  Postbox listener;
  stack.registerForConnectionTermination(&listener);
  int bad = connectTcp(tcp->port());
  ASSERT_GE(bad, 0);
  const std::string& bytes = GetParam().bytes;
  ::send(bad, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(pumpUntil(stack, [&] { return peerClosed(bad); }, 3000)) << GetParam().name;
  tu.drain(stack);
  // Refused input must not surface as a request, not even in part, and the close must be announced
  // exactly once.
  EXPECT_TRUE(tu.messages.empty());
  EXPECT_EQ(listener.got.size(), 1u);
  ::close(bad);
  // The transport goes on serving other connections.
  int good = connectTcp(tcp->port());
  const std::string ok = options("after-oversize");
  ::send(good, ok.data(), ok.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  ::close(good);
  // The listener is a local and the stack a fixture member that outlives it, so the registration
  // has to end before this function returns.
  stack.unregisterForConnectionTermination(&listener);
}

// Adds one header line of 7 + 70000 + 2 bytes to an otherwise valid request. The blank line still
// ends the header block, so the line length alone is what gets refused.
std::string hugeHeader() {
  std::string m = options("huge");
  m.insert(m.find("Max-Forwards"), "X-Big: " + std::string(70000, 'a') + "\r\n");
  return m;
}

// "Content-Length: 0" is 17 characters, hence the count in replace. No body follows, so the stack
// has to refuse on the declared length alone; waiting for the body would keep the connection open.
std::string hugeContentLength() {
  std::string m = options("huge-cl");
  m.replace(m.find("Content-Length: 0"), 17, "Content-Length: 99999999");
  return m;
}

// The third input has no line end at all, so no header is ever complete and only a bound on
// buffered bytes can end it.
INSTANTIATE_TEST_SUITE_P(Framing, OversizeTest,
                         ::testing::Values(OversizeCase{"header line too long", hugeHeader()},
                                           OversizeCase{"content length too large", hugeContentLength()},
                                           OversizeCase{"endless header block", std::string(300000, 'x')}),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in a parameter
                           // name: "header line too long" becomes header_line_too_long.
                           std::string n = info.param.name;
                           for (auto& ch : n) if (ch == ' ') ch = '_';
                           return n;
                         });

TEST_F(StreamFixture, TerminateFlowClosesTheConnectionAndNotifies) {
  Postbox listener;
  stack.registerForConnectionTermination(&listener);
  int fd = connectTcp(tcp->port());
  const std::string msg = options("flow");
  ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  // Kept as a separate Tuple because it is needed twice: to name the connection to close, and to
  // compare with the notice afterwards.
  const Tuple flow = tu.firstRequest(OPTIONS)->getSource();
  stack.terminateFlow(flow);
  ASSERT_TRUE(pumpUntil(stack, [&] { return peerClosed(fd); }, 2000));
  ASSERT_EQ(listener.got.size(), 1u);
  // The postbox holds messages through a base type, so the cast both checks the kind of notice and
  // gives access to its flow.
  auto* ct = dynamic_cast<ConnectionTerminated*>(listener.got[0].get());
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->getFlow(), flow);
  // The key is compared on its own as well, so the test does not depend on whether tuple equality
  // takes it into account.
  EXPECT_EQ(ct->getFlow().flowKey(), flow.flowKey());
  ::close(fd);
  stack.unregisterForConnectionTermination(&listener);
}

TEST_F(StreamFixture, DoubleCrlfPingGetsOneCrlfPong) {
  int fd = connectTcp(tcp->port());
  ASSERT_EQ(::send(fd, "\r\n\r\n", 4, MSG_NOSIGNAL), 4);
  std::string got;
  ASSERT_TRUE(pumpUntil(stack, [&] { got += readSome(fd); return !got.empty(); }, 2000));
  // The wait above ends at the first bytes received. Another 50 ms gives a surplus pong time to
  // show up, and the exact comparison below would then fail.
  pumpFor(stack, 50);
  got += readSome(fd);
  EXPECT_EQ(got, "\r\n");
  // A single CRLF (a pong) is not answered, and messages still frame afterwards.
  ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
  const std::string msg = options("after-ping");
  ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  // TCP keeps order, so once the request has been framed the single CRLF ahead of it has been
  // handled too. An empty read now means it was not answered.
  EXPECT_EQ(readSome(fd), "");
  ::close(fd);
}

TEST_F(StreamFixture, IdleConnectionIsClosedAndKeepAlivesAreSent) {
  stack.setKeepAliveIntervals(1, 1);
  int fd = connectTcp(tcp->port());
  const std::string msg = options("idle");
  ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  std::string got;
  ASSERT_TRUE(pumpUntil(stack, [&] { got += readSome(fd); return got.find("\r\n\r\n") != std::string::npos; }, 3000));
  EXPECT_EQ(got, "\r\n\r\n") << "RFC 5626 double-CRLF ping";
  // Shortened only after the ping has been seen; set at the start, it could close the connection
  // before any keep-alive was due.
  stack.setConnectionIdleTimeout(1);
  EXPECT_TRUE(pumpUntil(stack, [&] { return peerClosed(fd); }, 4000));
  ::close(fd);
}

// The message timeout, the connection caps and the send bound are set through StreamTransport, not
// the Transport base. Pass only a stream transport: for any other the cast gives null, which is
// then dereferenced.
StreamTransport& stream(Transport* t) { return *dynamic_cast<StreamTransport*>(t); }

TEST_F(StreamFixture, AMessageNotCompletedInTimeClosesItsConnectionAndAFinishedOneStays) {
  // Set before anyone connects, so all three connections are accepted under the short limit.
  stream(tcp).setMessageTimeoutMs(300);
  int slow = connectTcp(tcp->port());  // half a message, then nothing
  const std::string msg = options("slow");
  ::send(slow, msg.data(), msg.size() / 2, MSG_NOSIGNAL);
  int silent = connectTcp(tcp->port());  // never a byte
  int good = connectTcp(tcp->port());
  const std::string ok = options("good");
  ::send(good, ok.data(), ok.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(pumpUntil(stack, [&] { return peerClosed(slow) && peerClosed(silent); }, 3000));
  tu.drain(stack);
  EXPECT_EQ(tu.countRequests(OPTIONS), 1u);
  // 400 ms is longer than the 300 ms limit, so a clock still running after the complete request
  // would have closed this connection by now.
  pumpFor(stack, 400);
  EXPECT_FALSE(peerClosed(good)) << "a connection with no message begun owes nothing";
  // The finished connection gets the same bound on its next message.
  ::send(good, ok.data(), 10, MSG_NOSIGNAL);
  EXPECT_TRUE(pumpUntil(stack, [&] { return peerClosed(good); }, 3000));
  for (int fd : {slow, silent, good}) ::close(fd);
}

TEST_F(StreamFixture, AcceptedConnectionsAreCappedClosingTheOneIdleLongest) {
  // With room for two, the third connection forces a choice. Each one has completed a request by
  // then, so they differ only in how long they have been idle.
  stream(tcp).setMaxAcceptedConnections(2);
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(connectTcp(tcp->port()));
    const std::string m = options("cap" + std::to_string(i));
    ::send(fds.back(), m.data(), m.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == size_t(i + 1); }, 2000));
    pumpFor(stack, 20);  // the next one is newer
  }
  EXPECT_TRUE(pumpUntil(stack, [&] { return peerClosed(fds[0]); }, 2000)) << "the oldest idle one";
  EXPECT_FALSE(peerClosed(fds[1]));
  EXPECT_FALSE(peerClosed(fds[2]));
  EXPECT_EQ(stream(tcp).connectionCount(), 2u);
  for (int fd : fds) ::close(fd);
}

// Connects from `source`, sends a whole OPTIONS and pumps until the stack has it.
int idleAfterOneRequest(SipStack& stack, Collector& tu, Transport* tcp, const char* source, const std::string& callId) {
  // On success the caller owns the descriptor, and the connection has been idle since its one
  // request. Any failure closes it and returns -1.
  const int fd = connectTcp(tcp->port(), source);
  if (fd < 0) return -1;
  const std::string m = options(callId);
  // The collector keeps earlier requests, so success is one more than the count before sending,
  // not a fixed number.
  const size_t before = tu.countRequests(OPTIONS);
  if (::send(fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size()) ||
      !pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == before + 1; }, 10000)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The stack's answer to the OPTIONS with this Call-ID reaches the peer on fd.
bool answered(SipStack& stack, Collector& tu, int fd, const std::string& callId) {
  // Points into `tu.messages`, so it is used before anything else is drained. The request must
  // have been collected already; if not, the result is false without waiting. When ids repeat, the
  // latest request wins.
  const SipMessage* request = nullptr;
  for (const auto& m : tu.messages) {
    if (m->isRequest() && m->header(h_CallId).value() == callId.c_str()) request = m.get();
  }
  if (request == nullptr) return false;
  stack.send(makeResponse(*request, 200, "OK"));
  std::string got;
  return pumpUntil(stack, [&] { got += readSome(fd); return got.find("SIP/2.0 200 OK") != std::string::npos; }, 10000);
}

// More idle connections than the cap, from more addresses than their share needs, hold
// descriptors far above FD_SETSIZE: each is served, the ones idle longest make room, and a
// newcomer is still answered.
TEST_F(StreamFixture, IdleConnectionsPastTheCapLeaveTheListenerAnswering) {
  constexpr int kIdle = 1100;
  constexpr int kAddresses = 40;  // 28 connections each at most: below the per-address share
  // 1100 over 40 addresses gives 20 of them 28 connections and the other 20 only 27. Integer
  // division yields 27, and 27 being strictly below the share means 28 still fits, so closings
  // here come from the overall cap.
  static_assert(kIdle / kAddresses < static_cast<int>(StreamTransport::kDefaultMaxAcceptedPerAddress));
  static_assert(kIdle > static_cast<int>(StreamTransport::kDefaultMaxAccepted));
  // Comes to 2456 descriptors: two for each connection, plus 256 for whatever else the process has
  // open.
  peertest::DescriptorsAtLeast limit(2 * kIdle + 256);  // both ends live in this process
  if (!limit.ok()) GTEST_SKIP() << "descriptor limit too low for " << kIdle << " connections";
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i % kAddresses);
    const int fd = idleAfterOneRequest(stack, tu, tcp, source.c_str(), "idle" + std::to_string(i));
    ASSERT_GE(fd, 0) << "connection " << i << " from " << source << " not served";
    idle.push_back(fd);
  }
  // An fd_set has no room for descriptors from FD_SETSIZE up, so this shows the run really went
  // past what select could handle. Client and accepted ends take numbers in turn, which makes the
  // client side a fair measure of both.
  EXPECT_GT(*std::max_element(idle.begin(), idle.end()), FD_SETSIZE) << "and the accepted ends as high";
  EXPECT_LE(stream(tcp).connectionCount(), StreamTransport::kDefaultMaxAccepted);
  EXPECT_TRUE(pumpUntil(stack, [&] { return peerClosed(idle.front()); }, 5000)) << "the one idle longest";
  EXPECT_FALSE(peerClosed(idle.back()));

  // Lies outside the range used above, so this address has no connections of its own and the
  // newcomer can be admitted only through the overall cap.
  const int newcomer = connectTcp(tcp->port(), "127.0.0.200");
  ASSERT_GE(newcomer, 0);
  const std::string m = options("newcomer");
  ASSERT_EQ(::send(newcomer, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == size_t(kIdle) + 1; }, 10000));
  EXPECT_TRUE(answered(stack, tu, newcomer, "newcomer"));
  ::close(newcomer);
  for (int fd : idle) ::close(fd);
}

TEST_F(StreamFixture, OneAddressKeepsItsShareAndAnotherStillGetsIn) {
  const size_t share = StreamTransport::kDefaultMaxAcceptedPerAddress;
  constexpr size_t kOver = 4;
  std::vector<int> fds;
  // Opens four more than the share from a single address: the first four must go, and all from
  // index kOver on must stay.
  for (size_t i = 0; i < share + kOver; ++i) {
    fds.push_back(idleAfterOneRequest(stack, tu, tcp, "127.0.0.2", "share" + std::to_string(i)));
    ASSERT_GE(fds.back(), 0) << i;
  }
  EXPECT_TRUE(pumpUntil(stack, [&] {
    for (size_t i = 0; i < kOver; ++i) if (!peerClosed(fds[i])) return false;
    return true;
  }, 5000)) << "the address's ones idle longest";
  for (size_t i = kOver; i < fds.size(); ++i) EXPECT_FALSE(peerClosed(fds[i])) << i;
  EXPECT_EQ(stream(tcp).connectionCount(), share);

  const int other = idleAfterOneRequest(stack, tu, tcp, "127.0.0.3", "other");
  ASSERT_GE(other, 0);
  EXPECT_TRUE(answered(stack, tu, other, "other"));
  // The total is now one above the share, so this expectation also needs the overall cap to be
  // larger than the per-address one.
  EXPECT_EQ(stream(tcp).connectionCount(), share + 1) << "another address takes nothing from the first";
  for (size_t i = kOver; i < fds.size(); ++i) EXPECT_FALSE(peerClosed(fds[i])) << i;
  ::close(other);
  for (int fd : fds) ::close(fd);
}

TEST_F(StreamFixture, OutOfDescriptorsTheConnectionIdleLongestGivesWayToANewcomer) {
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(idleAfterOneRequest(stack, tu, tcp, nullptr, "held" + std::to_string(i)));
    ASSERT_GE(idle.back(), 0);
  }
  // connect needs no further descriptor, so the client side still works once the limit is in
  // force. The accepted side needs a new one, which the stack can get only by closing something it
  // holds.
  int newcomer = ::socket(AF_INET, SOCK_STREAM, 0);  // made before the limit drops
  {
    peertest::NoMoreDescriptors limit;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(tcp->port()));
    ASSERT_EQ(::connect(newcomer, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    const std::string m = options("newcomer");
    ASSERT_EQ(::send(newcomer, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
    // Three held requests plus the newcomer's make 4.
    EXPECT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 4; }, 5000))
        << "accepted while no descriptor is free";
    EXPECT_TRUE(pumpUntil(stack, [&] { return peerClosed(idle[0]); }, 2000)) << "the one idle longest";
    EXPECT_FALSE(peerClosed(idle[1]));
    EXPECT_FALSE(peerClosed(idle[2]));
  }
  // Runs after the inner block, when the limit object is gone, to show that the connection
  // accepted under pressure is fully usable.
  EXPECT_TRUE(answered(stack, tu, newcomer, "newcomer"));
  ::close(newcomer);
  for (int fd : idle) ::close(fd);
}

TEST_F(StreamFixture, AFramedMessageWithoutMandatoryHeadersIsDroppedAndTheConnectionGoesOn) {
  Postbox listener;
  stack.registerForConnectionTermination(&listener);
  int fd = connectTcp(tcp->port());
  std::string broken = options("no-call-id");
  // Removes the whole Call-ID line, as CSeq starts the next one. The search is case-sensitive, so
  // it passes over "no-call-id" in the Via branch. Content-Length stays correct, so the end of the
  // message is still known and the next one can be framed; that is why the connection may survive,
  // unlike with oversized input.
  broken.erase(broken.find("Call-ID"), broken.find("CSeq") - broken.find("Call-ID"));
  const std::string both = broken + options("behind-it");
  ASSERT_EQ(::send(fd, both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  EXPECT_EQ(tu.firstRequest(OPTIONS)->header(h_CallId).value(), "behind-it");
  EXPECT_FALSE(peerClosed(fd));
  EXPECT_TRUE(listener.got.empty());
  ::close(fd);
  stack.unregisterForConnectionTermination(&listener);
}

TEST_F(StreamFixture, CrlfPongsCountAgainstTheSendBound) {
  // A pong is two bytes, one more than may be queued. The bound concerns sending only, so the
  // request that follows is still received.
  stream(tcp).setMaxQueuedBytes(1);
  int fd = connectTcp(tcp->port());
  ASSERT_EQ(::send(fd, "\r\n\r\n", 4, MSG_NOSIGNAL), 4);
  const std::string msg = options("after-ping");
  ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  // The request was sent behind the ping, so its arrival shows that the ping has already been
  // handled and the pong decision made.
  ASSERT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000));
  pumpFor(stack, 50);
  EXPECT_EQ(readSome(fd), "") << "no room for the pong";
  ::close(fd);
}

TEST_F(StreamFixture, AcceptOutOfDescriptorsRestsInsteadOfSpinning) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // made before the limit drops
  size_t passes = 0;
  {
    peertest::NoMoreDescriptors limit;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(tcp->port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << "the kernel queues it";
    // No condition is given, so this runs for the full 300 ms and the last argument counts the
    // passes. The connection waiting in the kernel keeps the listening socket readable, and no
    // accepted connection exists that could be closed to make room. A stack that simply kept
    // polling it would return at once on each pass; resting 10 ms each time gives about 30.
    pumpUntil(stack, nullptr, 300, [&] { ++passes; });
  }
  // Each pass waits at most 10 ms: far fewer than 300 passes unless every one returns at once.
  EXPECT_LT(passes, 100u);
  const std::string msg = options("after-emfile");
  ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 5000))
      << "accepted once descriptors are free";
  ::close(fd);
}

int udpSocket(int* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // bind does not write the chosen port back into `a`; getsockname has to fetch it, and needs the
  // buffer size passed in.
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

void sendUdp(int fd, int port, const std::string& bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

// Builds 20 bytes, a STUN header with zero length and no attributes. The id goes into the last two
// bytes, high byte first: 300 becomes 1 and 44. That lets a test tell which datagrams were kept.
std::string stunResponse(unsigned char second, int id) {
  std::string s(20, '\0');
  s[0] = 0x01;
  s[1] = static_cast<char>(second);
  s[19] = static_cast<char>(id & 0xff);
  s[18] = static_cast<char>((id >> 8) & 0xff);
  return s;
}

TEST(UdpStun, ResponsesAreSetAsideBoundedAndWalkable) {
  SipStack stack;
  stack.addTransport(UDP, 0, V4, StunEnabled, "127.0.0.1");
  UdpTransport* udp = stack.getUdpTransport(V4);
  ASSERT_NE(udp, nullptr);
  int peerPort = 0;
  int peer = udpSocket(&peerPort);
  const int total = static_cast<int>(UdpTransport::kStunQueueLimit) + 40;
  for (int i = 0; i < total; ++i) {
    sendUdp(peer, udp->port(), stunResponse(i % 2 ? 0x11 : 0x01, i));
    // UDP drops silently when the receive buffer is full, so the stack reads after every sixteenth
    // datagram to keep the losses down to the queue's own bound.
    if (i % 16 == 0) pumpFor(stack, 0);
  }
  // Sent last from the same socket, so once it has been parsed the datagrams before it have been
  // read and the queue size is settled.
  sendUdp(peer, udp->port(), options("not-stun"));
  Collector tu;
  pumpUntil(stack, [&] { tu.drain(stack); return tu.countRequests(OPTIONS) == 1; }, 2000);
  EXPECT_EQ(tu.countRequests(OPTIONS), 1u) << "SIP still parsed beside STUN";
  EXPECT_EQ(udp->stunQueueSize(), UdpTransport::kStunQueueLimit) << "strays must not grow memory";
  // The oldest were dropped: the first kept is number total - limit.
  int first = -1;
  int seen = 0;
  udp->walkStunResponses([&](const UdpTransport::StunDatagram& d) {
    if (first < 0) first = (static_cast<unsigned char>(d.bytes[18]) << 8) | static_cast<unsigned char>(d.bytes[19]);
    EXPECT_EQ(d.source.getPort(), peerPort);
    // Returning true takes the datagram out of the queue, false leaves it. `seen` starts at 0, so
    // the first is taken, the second kept, and so on, leaving half.
    return (seen++ % 2) == 0;  // take every other one
  });
  // Ids run from 0 to total - 1 and the queue holds the last kStunQueueLimit of them, so the
  // oldest survivor is number 40.
  EXPECT_EQ(first, total - static_cast<int>(UdpTransport::kStunQueueLimit));
  EXPECT_EQ(udp->stunQueueSize(), UdpTransport::kStunQueueLimit / 2);
  ::close(peer);
}

TEST(UdpStun, DisabledTransportQueuesNothingAndRawSendArrives) {
  SipStack stack;
  stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  UdpTransport* udp = stack.getUdpTransport(V4);
  int peerPort = 0;
  int peer = udpSocket(&peerPort);
  sendUdp(peer, udp->port(), stunResponse(0x01, 1));
  pumpFor(stack, 50);
  EXPECT_EQ(udp->stunQueueSize(), 0u);
  udp->sendRaw(Tuple("127.0.0.1", peerPort, V4, UDP), Data(stunResponse(0x00, 7)), "abcdefghijkl");
  char buf[64];
  ssize_t n = -1;
  // The stack is not pumped here, so sendRaw has to put the datagram on the wire by itself. The
  // loop allows up to about 500 ms for it to arrive.
  for (int i = 0; i < 100 && n <= 0; ++i) {
    n = ::recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0) usleep(5000);
  }
  // Exactly the 20 bytes handed over: the third argument of sendRaw adds nothing to the datagram.
  EXPECT_EQ(n, 20);
  ::close(peer);
}

TEST(UdpKeepAlive, TargetsGetCrlfEveryInterval) {
  SipStack stack;
  stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  stack.setKeepAliveIntervals(1, 0);
  int peerPort = 0;
  int peer = udpSocket(&peerPort);
  stack.getUdpTransport(V4)->addKeepAliveTarget(Tuple("127.0.0.1", peerPort, V4, UDP));
  std::string got;
  pumpUntil(stack, [&] {
    char buf[64];
    ssize_t n = ::recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    // One ping is four bytes, so eight means two of them, which shows that the keep-alive repeats.
    // With an interval of 1 the 3.5 second limit leaves room for a late one.
    return got.size() >= 8;
  }, 3500);
  EXPECT_EQ(got, "\r\n\r\n\r\n\r\n");
  ::close(peer);
}

}  // namespace
}  // namespace sip::test
