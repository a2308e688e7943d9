// MSRP connections, transports and the connection manager over loopback: binding and
// listening, connect and accept with the re-filing of accepted connections, the write
// buffer with partial writes and streamed chunks, reads through the collector, peer close,
// refused connects, and TLS with in-memory certificates and a test certificate store.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "msrp/msrp_connection.h"
#include "msrp/msrp_connection_manager.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_transport.h"
#include "msrp_log_capture.h"
#include "peer/descriptor_limit.h"
#include "sip/base/Log.h"
#include "sip/stack/test_certs.h"

namespace msrp {
namespace {

// ---------------------------------------------------------------------------------------
// Helpers

sockaddr_in Loopback(int port) {
  // The braces zero the whole structure, so no field or padding byte reaches bind or connect
  // undefined. Port and address are then stored in network byte order. Port 0 asks the kernel for
  // a free port, which tests read back with GetBoundPort.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The result views the caller's storage instead of copying it. A temporary, as in Sa(Loopback(0)),
// lives until the end of the full expression, so it can be passed straight to Bind, but the
// reference must not be kept for later.
const sockaddr& Sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr&>(a); }
const sockaddr& Sa(const sockaddr_in6& a) { return reinterpret_cast<const sockaddr&>(a); }

// EXPECT is used because gtest's ASSERT macros need a function that returns void. A failed bind or
// listen is therefore recorded, and the transport is still returned to the test.
std::shared_ptr<CTcpTransport> ListeningTcp() {
  auto t = std::make_shared<CTcpTransport>(CTcpTransport::TcpName);
  EXPECT_EQ(0, t->Bind(Sa(Loopback(0))));
  EXPECT_EQ(0, t->Listen());
  return t;
}

// A loopback port nobody listens on (bound once, then closed).
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // The length is both input and output for getsockname, which overwrites the address with the
  // port the kernel chose for port 0. The socket was never put into listening state.
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string Url(const std::string& session, int port = 2855) {
  return "msrp://127.0.0.1:" + std::to_string(port) + "/" + session + ";tcp";
}

// A SEND to session `to`; byteRange empty: the whole body ("1-n/n").
MsrpMessagePtr MakeSend(const std::string& to, const std::string& tid, const std::string& messageId,
                        const std::string& body, char flag = '$', std::string byteRange = "") {
  // The session goes into the second URL, the one the receiving manager looks at when it re-files
  // an accepted connection. The first URL is the same in every message built here.
  auto m = std::make_shared<CMsrpMessage>(sip::Data(Url("sender")), sip::Data(Url(to)), sip::Data(tid), flag, SEND);
  m->AddHeader(HT_MessageId, "Message-ID", sip::Data(messageId));
  if (byteRange.empty()) byteRange = "1-" + std::to_string(body.size()) + "/" + std::to_string(body.size());
  m->AddHeader(HT_ByteRange, "Byte-Range", sip::Data(byteRange));
  if (!body.empty()) {
    m->AddHeader(HT_ContentType, "Content-Type", "text/plain");
    m->body() = sip::Data(body);
  }
  return m;
}

// A response has a status code and a comment but no Message-ID, range or body. Callers pass the
// transaction id of the request when the answer belongs to one.
MsrpMessagePtr MakeResponse(const std::string& to, const std::string& tid) {
  auto m = std::make_shared<CMsrpMessage>(sip::Data(Url("sender")), sip::Data(Url(to)), sip::Data(tid), '$',
                                          RESPONSE);
  m->statusCode() = 200;
  m->comment() = "OK";
  return m;
}

// The bodies of every message (and piece) in the list, in order.
std::string Bodies(const MsrpMessageList& list) {
  std::string s;
  for (const auto& m : list) s += m->body().str();
  return s;
}

// A body can arrive as several list entries, and the end line sits on the last of them, so looking
// at the back entry tells whether the message is complete. The emptiness test comes first because
// back() on an empty list is undefined.
bool LastHasEndLine(const MsrpMessageList& list, char flag) {
  return !list.empty() && list.back()->endLine().flag() == flag;
}

// Drives connection managers with select passes until a condition holds.
class Pump {
 public:
  // The pump keeps plain pointers and owns nothing, so each manager must outlive it. Tests declare
  // the pump after the sides it drives.
  explicit Pump(std::vector<ConnectionManager*> managers) : managers_(std::move(managers)) {}

  void Pass() {
    // The set is built afresh for each pass, since select overwrites it with the results. Both
    // ends of a link share this one set and one thread, so the test needs no locking. The 10 ms
    // cap lets time limits and the caller's condition be looked at again when there is no traffic.
    sip::FdSet fds;
    for (auto* m : managers_) m->BuildFdSet(fds);
    fds.selectMilliSeconds(10);
    for (auto* m : managers_) {
      for (auto& key : m->Process(fds)) failed_[m].push_back(key.str());
    }
  }
  // The condition is tested before the deadline and before any pass, so one that already holds
  // moves no data, and one met by the last pass still counts. The 20 second limit turns a stalled
  // exchange into a false result instead of a hang.
  bool Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pass();
    }
    return true;
  }
  // Indexing the map creates an empty list for a manager that has had no failure, so callers can
  // ask at any time. It also means the method cannot be const.
  const std::vector<std::string>& Failed(ConnectionManager* m) { return failed_[m]; }
  bool HasFailed(ConnectionManager* m, const std::string& key) {
    for (const auto& k : failed_[m])
      if (k == key) return true;
    return false;
  }

 private:
  std::vector<ConnectionManager*> managers_;
  std::map<ConnectionManager*, std::vector<std::string>> failed_;
};

// One side of the MSRP traffic: a connection manager with its inbound list.
struct Side {
  // The manager is given the address of a member of the same object, so a Side has to stay where
  // it was built; a copy would deliver into the original's list.
  Side() { manager.SetMessageQueue(&inbound); }
  ConnectionManager manager;
  MsrpMessageList inbound;
};

// A server side listening on the first transport and a client side whose outgoing
// connection over the second is filed under "c", with the pump over both. Plain TCP unless
// told otherwise.
struct Link {
  Link()
      : Link(std::make_shared<CTcpTransport>(CTcpTransport::TcpName),
             std::make_shared<CTcpTransport>(CTcpTransport::TcpName), "peer") {}
  Link(std::shared_ptr<CTcpTransport> serverTransport, const std::shared_ptr<CTcpTransport>& clientTransport,
       const char* target)
      : listener(std::move(serverTransport)) {
    // A constructor cannot use ASSERT, which returns from the function, so failures here are only
    // recorded. Tests that use a Link therefore begin with ASSERT_TRUE(out).
    EXPECT_EQ(0, listener->Bind(Sa(Loopback(0))));
    EXPECT_EQ(0, listener->Listen());
    server.manager.AddTransport(listener);
    client.manager.AddTransport(clientTransport);
    // The listener must be bound and listening before this call, because the target port is the
    // one the kernel chose. The connect can complete in the kernel's queue before the server's
    // manager has run a single pass.
    out = client.manager.CreateOutgoingConnection(target, "127.0.0.1", listener->GetBoundPort(),
                                                  listener->GetName(), "c");
  }
  // The tests unpack a Link with structured bindings, which go by position: server, client,
  // listener, out, pump. Adding or reordering members here changes what those names mean. The pump
  // comes last because its initializer takes the addresses of the two managers.
  Side server, client;
  std::shared_ptr<CTcpTransport> listener;
  std::shared_ptr<CTcpConnection> out;
  Pump pump{{&server.manager, &client.manager}};
};

class MsrpConnectionTest : public ::testing::Test {
 protected:
  // True when a line of the library contains part.
  bool Logged(const std::string& part) {
    // The search covers the lines captured since the last log_.Clear(). Tests that loop over cases
    // and expect a line to be absent clear the log at the start of each case.
    for (const auto& l : log_.Lines())
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  msrp_test::MsrpLogCapture log_{sip::Log::Stack};
};

// ---------------------------------------------------------------------------------------
// Transports: bind and listen

TEST_F(MsrpConnectionTest, BindAndListenOnLoopback) {
  CTcpTransport t(CTcpTransport::TcpName);
  EXPECT_EQ("TCP", t.GetName());
  EXPECT_EQ(0, t.Bind(Sa(Loopback(0))));
  EXPECT_FALSE(t.IsV6());
  EXPECT_EQ(0, t.Listen());
  EXPECT_GT(t.GetBoundPort(), 0);
  EXPECT_TRUE(Logged("listen on 127.0.0.1:" + std::to_string(t.GetBoundPort())));
  sip::FdSet fds;
  t.BuildFdSet(fds);
  // No select has run, so readyToRead reports that the descriptor was entered in the set, not that
  // a connection is waiting. Several tests use this to examine what BuildFdSet does.
  EXPECT_TRUE(fds.readyToRead(t.GetSocket()));
}

TEST_F(MsrpConnectionTest, BindOnTakenPortFailsAndLeavesTheOtherListenerAlone) {
  Side server;
  auto owner = ListeningTcp();
  // The first listener belongs to a manager so that the end of the test can prove it still
  // accepts, not merely that its socket is open.
  server.manager.AddTransport(owner);
  const int port = owner->GetBoundPort();

  CTcpTransport second(CTcpTransport::TcpName);
  EXPECT_NE(0, second.Bind(Sa(Loopback(port))));
  EXPECT_TRUE(Logged("already in use "));
  // The socket stays open, so the caller's next port works on the same transport.
  EXPECT_EQ(0, second.Bind(Sa(Loopback(0))));
  EXPECT_EQ(0, second.Listen());
  EXPECT_NE(port, second.GetBoundPort());

  // The first listener still takes connections.
  Side client;
  client.manager.AddTransport(std::make_shared<CTcpTransport>(CTcpTransport::TcpName));
  ASSERT_TRUE(client.manager.CreateOutgoingConnection("t", "127.0.0.1", port, "TCP", "c1"));
  Pump pump({&server.manager, &client.manager});
  EXPECT_TRUE(pump.Until([&] { return server.manager.ConnectionCount() == 1; }));
}

TEST_F(MsrpConnectionTest, IpV6BindFailsOnTheIpV4Socket) {
  CTcpTransport t(CTcpTransport::TcpName);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // The address is a valid IPv6 loopback, so the failure comes from the address family not
  // matching the transport's socket. The failed attempt must not switch the transport to IPv6,
  // which IsV6 confirms below.
  EXPECT_EQ(-1, t.Bind(Sa(a)));
  EXPECT_TRUE(Logged("bind failed "));
  EXPECT_FALSE(t.IsV6());
}

TEST_F(MsrpConnectionTest, ListenWithoutASuccessfulBind) {
  struct Case {
    const char* name;
    bool failedBind;     // Bind attempted on a taken port first
    bool expectSuccess;  // Listen returns 0
  };
  auto owner = ListeningTcp();
  // Without any Bind, as for a transport used for outgoing connections, Listen succeeds and does
  // nothing, not even logging. After a failed Bind it must report an error instead.
  for (const Case& c : {Case{"no socket", false, true}, Case{"only failed binds", true, false}}) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    CTcpTransport t(CTcpTransport::TcpName);
    if (c.failedBind) {
      EXPECT_NE(0, t.Bind(Sa(Loopback(owner->GetBoundPort()))));
    }
    if (c.expectSuccess) {
      EXPECT_EQ(0, t.Listen());
      EXPECT_FALSE(Logged("listen"));
    } else {
      // Listening here would open a port the system picks, on every interface.
      EXPECT_NE(0, t.Listen());
      EXPECT_TRUE(Logged("listen failed "));
    }
    // In both cases the transport is not listening, so it adds nothing to the set and
    // ProcessListen accepts nothing, whatever Listen returned.
    sip::FdSet fds;
    t.BuildFdSet(fds);
    EXPECT_TRUE(fds.empty());
    EXPECT_FALSE(t.ProcessListen(fds));
  }
}

// ---------------------------------------------------------------------------------------
// Connection manager over TCP

TEST_F(MsrpConnectionTest, AcceptedConnectionIsRefiledUnderTheSessionOfItsFirstMessage) {
  Link link;
  auto& [server, client, listener, out, pump] = link;
  const int port = listener->GetBoundPort();
  ASSERT_TRUE(out);
  // The outgoing connection is found under the key given by its creator right away. The accepted
  // end has no such key and has to learn one from the traffic.
  EXPECT_EQ(out, client.manager.Find("c"));
  EXPECT_EQ("127.0.0.1", out->GetPeerAddress());
  EXPECT_EQ(port, out->GetPeerPort());
  EXPECT_TRUE(Logged("CreateOutgoingConnection to target peer at 127.0.0.1:" + std::to_string(port) + "/c;TCP"));

  // Until a message names its session, the accepted connection is filed under the peer's address
  // and port. That temporary key is the one shown in the "key changed from" line checked further
  // down.
  ASSERT_TRUE(pump.Until([&] { return server.manager.ConnectionCount() == 1; }));
  EXPECT_TRUE(Logged("New Connection from 127.0.0.1:"));

  auto first = MakeSend("serverS", "tid1aaaa", "m1", "hello");
  out->Send(first);
  ASSERT_TRUE(pump.Until([&] { return !server.inbound.empty(); }));
  EXPECT_EQ(MessageSent, first->state());
  EXPECT_EQ("hello", Bodies(server.inbound));
  auto accepted = server.manager.Find("serverS");
  ASSERT_TRUE(accepted);
  // The count stays at one because re-filing moves the entry: the address key is given up when the
  // session key is taken.
  EXPECT_EQ(1u, server.manager.ConnectionCount());
  EXPECT_EQ(CTcpConnection::KeyStateKeyed, accepted->GetKeyState());
  EXPECT_TRUE(Logged(" key changed from 127.0.0.1:"));
  EXPECT_TRUE(Logged(" to serverS"));

  // The other way on the same connection.
  accepted->Send(MakeResponse("c", "tid1aaaa"));
  ASSERT_TRUE(pump.Until([&] { return !client.inbound.empty(); }));
  EXPECT_EQ(200, client.inbound.front()->statusCode());
  EXPECT_TRUE(pump.Failed(&server.manager).empty());
  EXPECT_TRUE(pump.Failed(&client.manager).empty());
}

TEST_F(MsrpConnectionTest, RefilingReplacesTheConnectionAlreadyFiledUnderTheSession) {
  Link link;
  auto& [server, client, listener, out, pump] = link;
  ASSERT_TRUE(out);
  // The server's own outgoing connection filed under S (to the server's listener itself).
  std::weak_ptr<CTcpConnection> old =
      server.manager.CreateOutgoingConnection("self", "127.0.0.1", listener->GetBoundPort(), "TCP", "S");
  // The weak pointer leaves the manager as the sole owner, so it expires exactly when the manager
  // lets the connection go. The count is not checked in this test, because the server also accepts
  // the far end of this connection to itself.
  ASSERT_FALSE(old.expired());

  out->Send(MakeSend("S", "tid2bbbb", "m2", "x"));
  ASSERT_TRUE(pump.Until([&] { return !server.inbound.empty(); }));
  auto filed = server.manager.Find("S");
  ASSERT_TRUE(filed);
  EXPECT_EQ("x", Bodies(server.inbound));
  // The accepted connection took the key S, and the entry it displaced was released rather than
  // kept beside it.
  EXPECT_TRUE(old.expired());
}

TEST_F(MsrpConnectionTest, AMessageNamingNoSessionLeavesTheConnectionWaitingForOne) {
  Link link;
  auto& [server, client, listener, out, pump] = link;
  ASSERT_TRUE(out);
  auto nameless = std::make_shared<CMsrpMessage>(sip::Data(Url("sender")), sip::Data("msrp://127.0.0.1:2855;tcp"),
                                                 sip::Data("tidNnnnn"), '$', SEND);
  out->Send(nameless);
  ASSERT_TRUE(pump.Until([&] { return server.inbound.size() == 1; }));
  // The message is delivered although its URL has no session part. The connection must not end up
  // under an empty key, where the next nameless one would displace it; it stays under its first
  // key.
  EXPECT_FALSE(server.manager.Find(""));
  ASSERT_EQ(1u, server.manager.ConnectionCount());

  // The chance to be named is not used up by the nameless message: the next message on the same
  // connection re-files it, and the count is still one.
  out->Send(MakeSend("S", "tidOoooo", "m13", "named"));
  ASSERT_TRUE(pump.Until([&] { return server.inbound.size() == 2; }));
  EXPECT_TRUE(server.manager.Find("S"));
  EXPECT_EQ(1u, server.manager.ConnectionCount());
}

TEST_F(MsrpConnectionTest, AnAcceptedConnectionThatNamesNoLiveSessionInTimeIsClosed) {
  struct Case {
    const char* name;
    const char* session;  // named by the first message; null: no message
    bool stays;
  };
  for (const Case& c : {Case{"silent", nullptr, false}, Case{"unknown session", "nobody", false},
                        Case{"live session", "S", true}}) {
    SCOPED_TRACE(c.name);
    Link link;
    auto& [server, client, listener, out, pump] = link;
    ASSERT_TRUE(out);
    // At most 16 accepted connections may be held, far more than this test opens, so the 300 ms
    // limit is what closes them here.
    server.manager.SetAcceptBounds(16, 300);
    // Naming a session is not enough; the check must also know it. The message for "nobody" still
    // reaches the inbound list, yet its connection is closed like the silent one.
    server.manager.SetSessionCheck([](const sip::Data& key) { return key == "S"; });
    ASSERT_TRUE(pump.Until([&] { return server.manager.ConnectionCount() == 1; }));
    if (c.session) {
      out->Send(MakeSend(c.session, "tidUuuuu", "m20", "x"));
      ASSERT_TRUE(pump.Until([&] { return server.inbound.size() == 1; }));
    }
    if (c.stays) {
      // Staying open gives no event to wait for, so the test pumps for 600 ms, twice the limit,
      // and then looks. The closing cases can wait for the count to drop instead.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
      while (std::chrono::steady_clock::now() < until) pump.Pass();
      EXPECT_EQ(1u, server.manager.ConnectionCount());
      EXPECT_TRUE(pump.Failed(&client.manager).empty());
    } else {
      EXPECT_TRUE(pump.Until([&] { return server.manager.ConnectionCount() == 0; }));
      EXPECT_TRUE(pump.Until([&] { return pump.HasFailed(&client.manager, "c"); })) << "the peer sees it close";
    }
  }
}

TEST_F(MsrpConnectionTest, AcceptedConnectionsAreCappedClosingTheOldestWithoutASession) {
  Link link;
  auto& [server, client, listener, out, pump] = link;
  ASSERT_TRUE(out);
  // The cap is two and the time limit is zero, so closing by age plays no part and the cap alone
  // decides.
  server.manager.SetAcceptBounds(2, 0);
  ASSERT_TRUE(pump.Until([&] { return server.manager.ConnectionCount() == 1; }));
  ASSERT_TRUE(client.manager.CreateOutgoingConnection("peer", "127.0.0.1", listener->GetBoundPort(), "TCP", "d"));
  // Waiting for each accept before opening the next connection fixes their order of age. No
  // message is sent, so all of them lack a session: with c and d held, the arrival of e must push
  // out c.
  ASSERT_TRUE(pump.Until([&] { return server.manager.ConnectionCount() == 2; }));
  ASSERT_TRUE(client.manager.CreateOutgoingConnection("peer", "127.0.0.1", listener->GetBoundPort(), "TCP", "e"));
  ASSERT_TRUE(pump.Until([&] { return pump.HasFailed(&client.manager, "c"); })) << "the oldest closes";
  EXPECT_EQ(2u, server.manager.ConnectionCount());
  EXPECT_FALSE(pump.HasFailed(&client.manager, "d"));
  EXPECT_FALSE(pump.HasFailed(&client.manager, "e"));
}

TEST_F(MsrpConnectionTest, AcceptOutOfDescriptorsRestsInsteadOfSpinning) {
  auto listener = std::make_shared<CTcpTransport>(CTcpTransport::TcpName);
  ASSERT_EQ(0, listener->Bind(Sa(Loopback(0))));
  ASSERT_EQ(0, listener->Listen());
  Side server;
  server.manager.AddTransport(listener);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // made before the limit drops
  Pump pump{{&server.manager}};
  // The loop below runs for 300 ms with waits of up to 10 ms, which makes about 30 passes when the
  // listener rests. The bound of 100 leaves room for passes that end early.
  size_t passes = 0;
  {
    peertest::NoMoreDescriptors limit;
    const sockaddr_in to = Loopback(listener->GetBoundPort());
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to))) << "the kernel queues it";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      // The queued connection cannot be accepted while no descriptor is free, so the listening
      // socket stays readable. If it remained in the set on each pass, select would return at once
      // every time.
      pump.Pass();
      ++passes;
    }
  }
  // Each pass waits at most 10 ms: far fewer than 300 passes unless every one returns at once.
  EXPECT_LT(passes, 100u);
  // The limit object ended with the block above, and the connection is still in the kernel's
  // queue, so resting must delay the accept and not give it up.
  EXPECT_TRUE(pump.Until([&] { return server.manager.ConnectionCount() == 1; })) << "accepted once descriptors are free";
  ::close(fd);
}

TEST_F(MsrpConnectionTest, OutgoingConnectionsByTransportNameAndFamily) {
  auto listener = ListeningTcp();
  const int port = listener->GetBoundPort();
  struct Case {
    const char* host;
    const char* transport;
    bool created;
  };
  const Case cases[] = {
      {"127.0.0.1", "TCP", true},
      {"127.0.0.1", "TLS", false},  // no transport of that name
      {"::1", "TCP", false},        // no "." needs a transport bound to IPv6
      {"peer.example", "TCP", false},  // a "." but no dotted IPv4 address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.transport);
    // A new side for each case starts with no connections, so the expected count is exactly one or
    // zero.
    Side side;
    side.manager.AddTransport(std::make_shared<CTcpTransport>(CTcpTransport::TcpName));
    auto conn = side.manager.CreateOutgoingConnection("t", c.host, port, c.transport, "key");
    EXPECT_EQ(c.created, conn != nullptr);
    EXPECT_EQ(c.created ? 1u : 0u, side.manager.ConnectionCount());
    // For the cases that fail, both sides of this comparison are null: a refused request must
    // leave nothing filed under the key.
    EXPECT_EQ(conn, side.manager.Find("key"));
  }
}

TEST_F(MsrpConnectionTest, EachSessionHasItsOwnConnectionAndAKeyIsFiledOnce) {
  auto listener = ListeningTcp();
  const int port = listener->GetBoundPort();
  Side side;
  side.manager.AddTransport(std::make_shared<CTcpTransport>(CTcpTransport::TcpName));
  auto a = side.manager.CreateOutgoingConnection("t", "127.0.0.1", port, "TCP", "A");
  auto b = side.manager.CreateOutgoingConnection("t", "127.0.0.1", port, "TCP", "B");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // Both connections go to the same address and port over the same transport, so different
  // descriptors show that a connection is not shared between sessions.
  EXPECT_NE(a->GetDescriptor(), b->GetDescriptor());
  EXPECT_EQ(2u, side.manager.ConnectionCount());

  std::weak_ptr<CTcpConnection> oldA = a;
  // The test gives up its own reference first; otherwise the weak pointer could not expire and
  // would say nothing about the manager.
  a.reset();
  auto a2 = side.manager.CreateOutgoingConnection("t", "127.0.0.1", port, "TCP", "A");
  EXPECT_EQ(a2, side.manager.Find("A"));
  EXPECT_TRUE(oldA.expired());
  EXPECT_EQ(2u, side.manager.ConnectionCount());

  side.manager.Remove("B");
  // Removing a key that is not filed must have no effect, which the count of one after both calls
  // confirms.
  side.manager.Remove("unknown");
  EXPECT_FALSE(side.manager.Find("B"));
  EXPECT_EQ(1u, side.manager.ConnectionCount());
}

TEST_F(MsrpConnectionTest, PeerCloseDropsTheConnectionAndReportsItsKey) {
  Link link;
  auto& [server, client, listener, out, pump] = link;
  ASSERT_TRUE(out);
  out->Send(MakeSend("S", "tid3cccc", "m3", "bye"));
  // The connection must have been re-filed before the peer goes away, because the failure is
  // reported under the key held at that moment. Earlier it would have been the address key, not S.
  ASSERT_TRUE(pump.Until([&] { return server.manager.Find("S") != nullptr; }));

  client.manager.Remove("c");
  out.reset();  // the last holder: the socket closes
  ASSERT_TRUE(pump.Until([&] { return pump.HasFailed(&server.manager, "S"); }));
  EXPECT_EQ(0u, server.manager.ConnectionCount());
  EXPECT_TRUE(Logged("Connection closed by remote host on "));
  EXPECT_TRUE(Logged(" failed"));
  EXPECT_TRUE(Logged("1 failed"));
}

TEST_F(MsrpConnectionTest, RefusedConnectIsAnEmptyResultOrAFailedKey) {
  Side client;
  client.manager.AddTransport(std::make_shared<CTcpTransport>(CTcpTransport::TcpName));
  auto conn = client.manager.CreateOutgoingConnection("t", "127.0.0.1", ClosedPort(), "TCP", "r");
  // A non-blocking connect to loopback can be refused at once or only after the call has returned.
  // Which one happens is up to the system, so both outcomes are accepted and checked separately.
  if (!conn) {
    EXPECT_EQ(0u, client.manager.ConnectionCount());
    return;
  }
  // A pending connect shows its failure on the first read or write.
  conn->Send(MakeSend("x", "tid4dddd", "m4", "lost"));
  conn.reset();
  // The manager now holds the connection alone, so the passes below have to find the failure and
  // drop the entry without help from the test.
  Pump pump({&client.manager});
  ASSERT_TRUE(pump.Until([&] { return pump.HasFailed(&client.manager, "r"); }));
  EXPECT_EQ(0u, client.manager.ConnectionCount());
}

TEST_F(MsrpConnectionTest, LargeBodyThroughSmallSocketBuffersArrivesWhole) {
  Link link;
  auto& [server, client, listener, out, pump] = link;
  ASSERT_TRUE(out);
  const int small = 4096;
  // The small send buffer stops the 300000 byte body from leaving in one write, so the connection
  // must keep its place over many passes.
  ASSERT_EQ(0, ::setsockopt(out->GetDescriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));

  std::string body(300000, 0);
  // The letters repeat every 26 bytes (index 27 gives 'b'), so a lost, doubled or misplaced piece
  // shows up in the comparison unless it is shifted by a multiple of 26.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  auto big = MakeSend("S", "tid5eeee", "m5", body);
  out->Send(big);
  out->Send(MakeSend("S", "tid6ffff", "m6", "after"));
  // The end flag alone is not enough, because the large message ends with '$' too. The total must
  // also reach 300005 bytes: the body plus the five of "after".
  ASSERT_TRUE(pump.Until([&] { return LastHasEndLine(server.inbound, '$') && Bodies(server.inbound).size() ==
                                                                                  body.size() + 5; }));
  EXPECT_EQ(body + "after", Bodies(server.inbound));
  EXPECT_EQ(MessageSent, big->state());
}

// ---------------------------------------------------------------------------------------
// One connection over a socket pair: write buffer, streamed chunks, reads

// Writes at most the scripted number of bytes per call (0: the socket would block), then
// everything.
class ThrottledConnection : public CTcpConnection {
 public:
  ThrottledConnection(int fd, std::vector<int> script) : CTcpConnection(fd), script_(std::move(script)) {}
  int Write(const char* buffer, int length) override {
    // The length is noted before it is cut, so the test sees what the connection still had to
    // send. A scripted zero returns without touching the socket, and once the script is used up,
    // writes pass through in full.
    asked.push_back(length);
    int n = length;
    if (step_ < script_.size()) n = std::min(length, script_[step_++]);
    return n == 0 ? 0 : CTcpConnection::Write(buffer, n);
  }
  std::vector<int> asked;  // lengths handed to Write

 private:
  std::vector<int> script_;
  size_t step_ = 0;
};

class SocketPairTest : public MsrpConnectionTest {
 protected:
  void SetUp() override {
    // Both ends are non-blocking: the connection under test needs it for its reads and writes, and
    // Drain needs it to stop when the socket is empty.
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_));
  }
  void TearDown() override {
    // Only the peer's end is closed here. The first end belongs to the connection that received it
    // from Take, and closing it here as well could hit a descriptor number already in use again.
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  // Hands the first end to a connection.
  int Take() {
    const int fd = fds_[0];
    fds_[0] = -1;
    return fd;
  }
  std::string Drain() {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fds_[1], buf, sizeof(buf), 0)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  void PeerWrite(const std::string& s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), ::send(fds_[1], s.data(), s.size(), 0)); }
  void ClosePeer() {
    ::close(fds_[1]);
    // Marking the end as closed keeps TearDown from closing the same number a second time.
    fds_[1] = -1;
  }
  // The set is filled by hand and no select is run, so a test decides what Process believes about
  // the socket, even when that differs from its real state.
  static sip::FdSet Ready(int fd, bool read, bool write) {
    sip::FdSet s;
    if (read) s.setRead(fd);
    if (write) s.setWrite(fd);
    return s;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketPairTest, PartialWriteKeepsTheRestForTheNextPassBeforeAnythingElse) {
  // 3 bytes, then a pass where the socket would block, then the rest.
  ThrottledConnection c(Take(), {3, 0});
  auto m1 = MakeSend("S", "tid7gggg", "m7", "0123456789");
  auto m2 = MakeSend("S", "tid8hhhh", "m8", "second");
  // Send only queues the message. Bytes move in Process, one write per pass, which is what lets
  // the test follow the passes one by one.
  c.Send(m1);
  c.Send(m2);
  const sip::FdSet w = Ready(c.GetDescriptor(), false, true);
  const int size1 = static_cast<int>(m1->ToData().size());

  ASSERT_TRUE(c.Process(w));
  EXPECT_EQ(3u, Drain().size());
  EXPECT_NE(MessageSent, m1->state());
  ASSERT_TRUE(c.Process(w));  // would block: nothing moves
  EXPECT_EQ("", Drain());
  ASSERT_TRUE(c.Process(w));
  EXPECT_EQ(MessageSent, m1->state());
  // The second message must not start in the pass that finishes the first, and none of its bytes
  // may come between the two parts of the first.
  EXPECT_NE(MessageSent, m2->state());
  ASSERT_TRUE(c.Process(w));
  EXPECT_EQ(MessageSent, m2->state());
  // The four entries match the four passes: the whole first message, of which 3 bytes go out; the
  // rest, which blocks; the same rest again, which goes out; then the second message. A blocked
  // write must neither skip nor repeat bytes.
  EXPECT_EQ((std::vector<int>{size1, size1 - 3, size1 - 3, static_cast<int>(m2->ToData().size())}), c.asked);
  EXPECT_FALSE(c.HasPendingWrite());
  // The bytes of the first pass are gone from the socket already; the rest follows in order.
  EXPECT_EQ(m1->ToData().str().substr(3) + m2->ToData().str(), Drain());
}

TEST_F(SocketPairTest, WriteBufferFromQueuedChunks) {
  auto chunk = [](const std::string& id, const std::string& tid, const std::string& body, char flag,
                  const std::string& range) { return MakeSend("S", tid, id, body, flag, range); };
  struct Case {
    const char* name;
    std::vector<MsrpMessagePtr> queue;
    std::function<std::string(const std::vector<MsrpMessagePtr>&)> wire;
  };
  const std::vector<Case> cases = {
      {"streamed chunk and two continuations",
       {chunk("s1", "tidAaaaa", "head", '+', "1-*/*"), chunk("s1", "tidBbbbb", "-mid", '+', "5-*/*"),
        chunk("s1", "tidCcccc", "-end", '$', "9-12/12")},
       [](const std::vector<MsrpMessagePtr>& q) {
         // The continuations add just their bodies. "head" covers bytes 1 to 4, so the next ranges
         // start at 5 and 9, and the three become one chunk on the wire. Its end line has the
         // transaction id of the first chunk and the flag of the last.
         return q[0]->ToDataWithoutEndLine().str() + "-mid" + "-end" + EndLine("tidAaaaa", '$').ToData().str();
       }},
      {"full message while a chunk is open",
       {chunk("s2", "tidDdddd", "open", '+', "1-*/*"), MakeResponse("S", "tidEeeee")},
       [](const std::vector<MsrpMessagePtr>& q) {
         // Another message cannot be placed inside an open chunk, so the chunk is first closed
         // with '+', which tells the receiver that the rest is still to come.
         return q[0]->ToDataWithoutEndLine().str() + EndLine("tidDdddd", '+').ToData().str() + q[1]->ToData().str();
       }},
      {"another chunk while a chunk is open",
       {chunk("s3", "tidFffff", "open", '+', "1-*/*"), chunk("s4", "tidGgggg", "whole", '$', "")},
       [](const std::vector<MsrpMessagePtr>& q) {
         // The second chunk has a different Message-ID, so it does not continue the first, even
         // though both are SEND requests.
         return q[0]->ToDataWithoutEndLine().str() + EndLine("tidFffff", '+').ToData().str() + q[1]->ToData().str();
       }},
      {"known end is written whole even with '+'",
       {chunk("s5", "tidHhhhh", "part", '+', "1-4/8")},
       [](const std::vector<MsrpMessagePtr>& q) { return q[0]->ToData().str(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair));
    CTcpConnection conn(pair[0]);
    for (const auto& m : c.queue) conn.Send(m);
    const sip::FdSet w = Ready(conn.GetDescriptor(), false, true);
    // Each message is small enough for one write, so one pass per queued message empties the
    // queue. A continuation takes a pass of its own as well.
    for (size_t i = 0; i < c.queue.size(); ++i) ASSERT_TRUE(conn.Process(w));
    for (const auto& m : c.queue) EXPECT_EQ(MessageSent, m->state());
    std::string wire;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(pair[1], buf, sizeof(buf), 0)) > 0) wire.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(c.wire(c.queue), wire);
    ::close(pair[1]);
  }
}

TEST_F(SocketPairTest, ReadsGoThroughTheCollectorToTheMessageQueue) {
  CTcpConnection c(Take());
  MsrpMessageList inbound;
  c.SetMessageQueue(&inbound);
  // The descriptor number is kept for the later sets and for the log line expected after the peer
  // has closed.
  const int fd = c.GetDescriptor();

  // Nothing there yet: EAGAIN is no failure.
  EXPECT_TRUE(c.Process(Ready(fd, true, false)));
  EXPECT_TRUE(inbound.empty());

  const std::string wire = MakeSend("S", "tidIiiii", "m9", "split across reads")->ToData().str();
  // Steps of 7 bytes cut through header lines, body and end line alike, so the collector has to
  // carry unfinished parts from one read to the next. Each pass must succeed, including those that
  // complete nothing.
  for (size_t i = 0; i < wire.size(); i += 7) {
    PeerWrite(wire.substr(i, 7));
    ASSERT_TRUE(c.Process(Ready(fd, true, false)));
  }
  EXPECT_EQ("split across reads", Bodies(inbound));
  EXPECT_TRUE(LastHasEndLine(inbound, '$'));

  ClosePeer();
  // A read that returns zero bytes means the peer has closed, unlike the empty socket at the start
  // of the test, so Process now reports failure.
  EXPECT_FALSE(c.Process(Ready(fd, true, false)));
  EXPECT_TRUE(Logged("Connection closed by remote host on " + std::to_string(fd)));
}

TEST_F(SocketPairTest, WriteToAGonePeerFailsTheConnectionOnly) {
  CTcpConnection c(Take());
  ClosePeer();
  // Sending to the closed peer still works at this point because the message is merely queued; the
  // failure appears when Process writes.
  c.Send(MakeSend("S", "tidJjjjj", "m10", "nobody listens"));
  // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test process.
  EXPECT_FALSE(c.Process(Ready(c.GetDescriptor(), false, true)));
  EXPECT_TRUE(Logged("Failed write on "));
}

TEST_F(SocketPairTest, ExceptionFailsTheConnection) {
  CTcpConnection c(Take());
  sip::FdSet s;
  // Neither read nor write is set, so the exception entry is the sole reason for Process to fail
  // here.
  s.setExcept(c.GetDescriptor());
  EXPECT_FALSE(c.Process(s));
  EXPECT_TRUE(Logged("Got exception on "));
}

TEST_F(SocketPairTest, DescriptorAboveFdSetSizeIsWaitedOnAndServed) {
  rlimit limit{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  const rlim_t high = FD_SETSIZE + 8;
  // The highest descriptor a process can use is one below its limit, so the hard limit has to be
  // greater than the number wanted. Where it is not, the test is skipped.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= high) GTEST_SKIP() << "descriptor limit too low";
  const rlimit saved = limit;
  if (limit.rlim_cur <= high) {
    limit.rlim_cur = high + 1;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
  }
  const int original = Take();
  // dup2 places the socket at exactly the wanted number, beyond what a fixed-size fd_set can hold.
  // The original is closed next, leaving the connection with the one descriptor for this end.
  const int fd = ::dup2(original, static_cast<int>(high));
  ::close(original);
  ASSERT_EQ(static_cast<int>(high), fd);
  {
    CTcpConnection c(fd);
    c.Send(MakeResponse("S", "tidPpppp"));
    sip::FdSet s;
    c.BuildFdSet(s);
    EXPECT_TRUE(s.readyToWrite(fd)) << "entered for writing";
    // Before this call the set says what was entered; after it, what is really ready. That is why
    // the write check is repeated below, and why the read entry must now be gone.
    ASSERT_GT(s.selectMilliSeconds(5000), 0);
    EXPECT_TRUE(s.readyToWrite(fd));
    EXPECT_FALSE(s.readyToRead(fd)) << "the peer has sent nothing";
    EXPECT_TRUE(c.Process(s));
    EXPECT_NE(std::string::npos, Drain().find("tidPpppp"));
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(SocketPairTest, TcpFdSetEntries) {
  CTcpConnection c(Take());
  const int fd = c.GetDescriptor();
  sip::FdSet idle;
  // An idle connection waits for input and exceptions. Entering it for writing as well would wake
  // select on every pass, since a socket with free buffer space counts as writable.
  c.BuildFdSet(idle);
  EXPECT_TRUE(idle.readyToRead(fd));
  EXPECT_TRUE(idle.hasException(fd));
  EXPECT_FALSE(idle.readyToWrite(fd));

  c.Send(MakeResponse("S", "tidKkkkk"));
  sip::FdSet busy;
  c.BuildFdSet(busy);
  EXPECT_TRUE(busy.readyToWrite(fd));
  // Removal has to undo all three kinds of entry, so the set ends up as empty as one to which
  // nothing was added.
  c.RemoveFromFdSet(busy);
  EXPECT_FALSE(busy.readyToRead(fd) || busy.readyToWrite(fd) || busy.hasException(fd));
  EXPECT_TRUE(busy.empty());
}

// ---------------------------------------------------------------------------------------
// TLS

// The certificate store of the tests: one context, a scripted answer to ConfirmPeerCert,
// and the calls it got.
class TestSecurity : public MsrpSecurityHandler {
 public:
  struct Call {
    std::string op;
    std::string target;
    bool server;
    bool operator==(const Call& o) const { return op == o.op && target == o.target && server == o.server; }
  };
  // The handler takes over the context and frees it in its destructor. Tests declare it before the
  // transports and links that use it, so it is destroyed after them.
  explicit TestSecurity(SSL_CTX* ctx, bool confirm = true) : ctx_(ctx), confirm_(confirm) {}
  ~TestSecurity() override { SSL_CTX_free(ctx_); }
  SSL_CTX* GetSslContext() override { return ctx_; }
  void PrepareSsl(SSL* ssl, const sip::Data& target, bool server) override {
    calls.push_back({"PrepareSsl", target.str(), server});
    // The mode is read during the call, which lets a test show that this hook runs before the
    // connection applies its own verification setting.
    verifyModeAtPrepare = SSL_get_verify_mode(ssl);
  }
  bool ReportCertificateFailure(SSL*, const sip::Data& target, bool server) override {
    calls.push_back({"ReportCertificateFailure", target.str(), server});
    return false;
  }
  bool ConfirmPeerCert(SSL*, const sip::Data& target, bool server) override {
    calls.push_back({"ConfirmPeerCert", target.str(), server});
    // The server role is always confirmed, so the scripted answer affects the client alone. In
    // these tests the client presents no certificate for the server to judge.
    return server || confirm_;
  }
  int Count(const std::string& op) const {
    int n = 0;
    for (const auto& c : calls) n += c.op == op;
    return n;
  }
  std::vector<Call> calls;
  int verifyModeAtPrepare = -1;

 private:
  SSL_CTX* ctx_;
  bool confirm_;
};

class MsrpTlsTest : public MsrpConnectionTest {
 protected:
  void SetUp() override {
    cert_ = sip::test::makeCert("msrp.test", "DNS:msrp.test", nullptr, -60, sip::test::kDay);
  }
  SSL_CTX* ServerCtx() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    EXPECT_EQ(1, SSL_CTX_use_certificate(ctx, cert_->cert));
    // OpenSSL takes its own references to the certificate and key, so cert_ keeps ownership of its
    // copies and several contexts can be made from one pair.
    EXPECT_EQ(1, SSL_CTX_use_PrivateKey(ctx, cert_->key));
    return ctx;
  }
  SSL_CTX* ClientCtx(bool trusting) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    // The server's certificate is itself the trust anchor. Without it the store stays empty and
    // verification of the server fails, which is how the untrusted case is produced.
    if (trusting) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert_->cert);
    return ctx;
  }
  std::unique_ptr<sip::test::KeyCert> cert_;
};

TEST_F(MsrpTlsTest, ConnectionSetUpByRole) {
  TestSecurity security(ServerCtx());
  for (bool server : {true, false}) {
    SCOPED_TRACE(server ? "server" : "client");
    // One handler serves both roles, so the calls of the previous round must go before the exact
    // comparison below.
    security.calls.clear();
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair));
    // The server role gets an empty target, as it does not know whom it is talking to. The
    // connection takes over the first descriptor, so the loop closes only the second one.
    CTlsConnection c(server ? "" : "msrp.test", &security, pair[0], server);
    EXPECT_EQ((std::vector<TestSecurity::Call>{{"PrepareSsl", server ? "" : "msrp.test", server}}), security.calls);
    EXPECT_EQ(SSL_VERIFY_NONE, security.verifyModeAtPrepare);  // before the connection sets its own
    EXPECT_TRUE(c.IsHandshaking());
    EXPECT_EQ(server, c.IsServer());
    // Never in the exception set; in the write set while the handshake runs.
    sip::FdSet s;
    c.BuildFdSet(s);
    EXPECT_TRUE(s.readyToRead(pair[0]));
    EXPECT_TRUE(s.readyToWrite(pair[0]));
    EXPECT_FALSE(s.hasException(pair[0]));
    // The handshake advances only with the socket writable.
    sip::FdSet readable;
    readable.setRead(pair[0]);
    EXPECT_TRUE(c.Process(readable));
    EXPECT_TRUE(c.IsHandshaking());
    ::close(pair[1]);
  }
}

TEST_F(MsrpTlsTest, HandshakeOutcomes) {
  struct Case {
    const char* name;
    bool trusting;     // the client trusts the server's certificate
    bool confirm;      // the client's ConfirmPeerCert answer
    bool delivered;    // the message reaches the server and the answer the client
  };
  const Case cases[] = {
      {"verified and confirmed", true, true, true},
      {"verification fails", false, true, false},
      {"certificate not confirmed", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    TestSecurity serverSecurity(ServerCtx());
    TestSecurity clientSecurity(ClientCtx(c.trusting), c.confirm);
    Link link(std::make_shared<CTlsTransport>(&serverSecurity, CTcpTransport::TlsName),
              std::make_shared<CTlsTransport>(&clientSecurity, CTcpTransport::TlsName), "msrp.test");
    auto& [server, client, listener, out, pump] = link;
    ASSERT_TRUE(out);
    // The message is queued while the handshake has yet to run. It must wait for that to finish,
    // and in the failing cases it must not reach the server at all.
    out->Send(MakeSend("serverS", "tidLllll", "m11", "over tls"));

    if (c.delivered) {
      ASSERT_TRUE(pump.Until([&] { return !server.inbound.empty(); }));
      EXPECT_EQ("over tls", Bodies(server.inbound));
      auto accepted = server.manager.Find("serverS");
      ASSERT_TRUE(accepted);
      accepted->Send(MakeResponse("c", "tidLllll"));
      {
        // Queued on the accepting side with nothing to read: the wait must still wake to write
        // it, or it waits for the peer's next bytes.
        sip::FdSet s;
        server.manager.BuildFdSet(s);
        EXPECT_TRUE(s.readyToWrite(accepted->GetDescriptor()));
      }
      ASSERT_TRUE(pump.Until([&] { return !client.inbound.empty(); }));
      EXPECT_EQ(200, client.inbound.front()->statusCode());
      EXPECT_EQ(1, clientSecurity.Count("ConfirmPeerCert"));
      // The server's hook is asked too, with an empty target, and it is the last call there:
      // nothing is reported as a failure after it.
      EXPECT_EQ((TestSecurity::Call{"ConfirmPeerCert", "", true}), serverSecurity.calls.back());
      EXPECT_TRUE(Logged("TLS connected"));
      // Once idle, neither side keeps select awake through the write set.
      for (int i = 0; i < 3; ++i) pump.Pass();
      sip::FdSet s;
      server.manager.BuildFdSet(s);
      client.manager.BuildFdSet(s);
      EXPECT_FALSE(s.readyToWrite(out->GetDescriptor()));
      EXPECT_FALSE(s.readyToWrite(accepted->GetDescriptor()));
    } else {
      ASSERT_TRUE(pump.Until([&] { return pump.HasFailed(&client.manager, "c"); }));
      EXPECT_FALSE(client.manager.Find("c"));
      // The server notices the client going away as well.
      out.reset();  // the last holder: the socket closes
      // The server's connection was never named by a message, so its key is an address the test
      // does not know. Any reported failure is therefore accepted.
      ASSERT_TRUE(pump.Until([&] { return !pump.Failed(&server.manager).empty(); }));
      EXPECT_TRUE(server.inbound.empty());
    }
    // A certificate that verifies but is not confirmed also ends the connection, yet it is not
    // reported here: this hook is for failed verification, once per handshake.
    EXPECT_EQ(c.trusting ? 0 : 1, clientSecurity.Count("ReportCertificateFailure"));
    if (!c.trusting) {
      EXPECT_EQ((TestSecurity::Call{"ReportCertificateFailure", "msrp.test", false}), clientSecurity.calls.back());
      EXPECT_TRUE(Logged("peer certificate validation failure: "));
      EXPECT_TRUE(Logged("TLS handshake failed "));
    }
    EXPECT_EQ(0, serverSecurity.Count("ReportCertificateFailure"));
    EXPECT_EQ((TestSecurity::Call{"PrepareSsl", "msrp.test", false}), clientSecurity.calls.front());
    EXPECT_EQ((TestSecurity::Call{"PrepareSsl", "", true}), serverSecurity.calls.front());
  }
}

TEST_F(MsrpTlsTest, HandshakeWaitingForASilentPeerLetsSelectSleep) {
  // A peer that opens TCP but never speaks TLS: the handshake waits for its bytes without
  // keeping the descriptor in the write set, which would wake select at once on every pass.
  auto anyWrite = [](ConnectionManager& m) {
    sip::FdSet s;
    m.BuildFdSet(s);
    // Entered counts as ready before a wait: any descriptor the process may hold.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Every possible descriptor number is tried because the test does not hold the connection and
    // so does not know its descriptor. The scan stops at 65536 so that a very high limit does not
    // make it slow.
    for (int fd = 0; fd < static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536)); ++fd)
      if (s.readyToWrite(fd)) return true;
    return false;
  };
  for (bool server : {false, true}) {
    SCOPED_TRACE(server ? "server" : "client");
    TestSecurity security(server ? ServerCtx() : ClientCtx(true));
    Side side;
    auto tls = std::make_shared<CTlsTransport>(&security, CTcpTransport::TlsName);
    side.manager.AddTransport(tls);
    // The silent peer: a plain listener for our client, a plain client for our listener.
    auto plain = ListeningTcp();
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    if (server) {
      ASSERT_EQ(0, tls->Bind(Sa(Loopback(0))));
      ASSERT_EQ(0, tls->Listen());
      sockaddr_in a = Loopback(tls->GetBoundPort());
      ASSERT_EQ(0, ::connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    } else {
      // The plain listener is not part of the pump. The kernel completes the TCP connect for it,
      // and nobody reads or answers the client's first TLS bytes.
      ASSERT_TRUE(side.manager.CreateOutgoingConnection("msrp.test", "127.0.0.1", plain->GetBoundPort(), "TLS", "c"));
    }
    Pump pump({&side.manager});
    // One connection and one PrepareSsl call together show that the TLS connection exists, so the
    // checks below do not pass merely because nothing has been set up yet.
    ASSERT_TRUE(pump.Until([&] { return side.manager.ConnectionCount() == 1 && security.Count("PrepareSsl") == 1; }));
    // A new TLS connection starts out in the write set, so the test first waits for the handshake
    // to take its step and find that it needs the peer's bytes. The further pass below shows that
    // it stays out of the write set.
    EXPECT_TRUE(pump.Until([&] { return Logged("TLS handshake want read") && !anyWrite(side.manager); }));
    pump.Pass();
    EXPECT_FALSE(anyWrite(side.manager));
    EXPECT_EQ(1u, side.manager.ConnectionCount());
    EXPECT_TRUE(pump.Failed(&side.manager).empty());
    ::close(raw);
  }
}

TEST_F(MsrpTlsTest, LargeBodyOverTlsArrivesWhole) {
  // More decrypted bytes than the collector's free space stay inside the SSL object; they
  // must be read without new bytes arriving on the socket. 30000 bytes make two TLS records,
  // the last far larger than the collector's buffer.
  TestSecurity serverSecurity(ServerCtx());
  TestSecurity clientSecurity(ClientCtx(true));
  Link link(std::make_shared<CTlsTransport>(&serverSecurity, CTcpTransport::TlsName),
            std::make_shared<CTlsTransport>(&clientSecurity, CTcpTransport::TlsName), "msrp.test");
  auto& [server, client, listener, out, pump] = link;
  ASSERT_TRUE(out);
  std::string body(30000, 0);
  // The pattern repeats every 23 bytes, from 'A' to 'W', so pieces that are lost or out of order
  // show up in the comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 23);
  out->Send(MakeSend("S", "tidMmmmm", "m12", body));
  // The end line is in the last record, after which no more bytes arrive on the socket. If
  // decrypted data were left waiting for the socket to become readable, this wait would run into
  // its 20 second limit.
  ASSERT_TRUE(pump.Until([&] { return LastHasEndLine(server.inbound, '$'); }));
  EXPECT_EQ(body, Bodies(server.inbound));
}

}  // namespace
}  // namespace msrp
