// The local IPC endpoint on 127.0.0.1: framing, the message cap, connect errors, two
// processes, and the peer owner through socket diagnostics and procfs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/base/InterProcess.h"
#include "app/framework/TestSupport.h"
#include "peer/single_threaded.h"

namespace {

using Pointer = CInterProcessConnection::Pointer;
// Each wait gets this limit separately, so a condition that never comes true ends as a failed
// assertion after 20 seconds instead of hanging the run.
constexpr auto kBound = std::chrono::seconds(20);

// Polls until done() holds or the bound passes.
template <class F>
bool PollUntil(CInterProcess& endpoint, F done) {
  // The steady clock only moves forward, so a change of the system time neither shortens nor
  // stretches the wait.
  auto deadline = std::chrono::steady_clock::now() + kBound;
  // The condition is tested before the first poll, so one that already holds returns true without
  // touching the endpoint.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The tests read the vectors and flags that callbacks fill without taking a lock, so they rely
    // on the server's callbacks running inside this call, on the polling thread.
    endpoint.Poll();
    // The pause keeps the loop from using a whole core while the other thread or process does its
    // part.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Connects with a plain blocking socket instead of a CInterProcess, so a test decides exactly
// which bytes are sent and when. The caller owns the returned descriptor and closes it; on a
// failed connect it is closed here and -1 comes back.
int RawConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  // Without TCP_NODELAY the kernel may hold back a small send until the previous one is
  // acknowledged, which would blur the tests that send a message in pieces.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The kernel completes the handshake from the listener's backlog, so this returns before the
  // server has polled or accepted. That lets one thread play both ends.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the buffer. An error ends it without a report; the
// tests judge by what arrives at the other end.
void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Otherwise SIGPIPE
    // would end the whole test process, for instance when the server drops a sender that passed
    // the cap.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A server endpoint that keeps every accepted connection and reads NUL-ended messages.
struct Server {
  // The callback captures this, so a Server has to stay where it was built. Endpoint failures are
  // ignored here; errors holds only the codes of failed reads.
  Server() : endpoint([this](Pointer c, int code, const std::u16string&) {
      if (code != 0) return;
      connections.push_back(c);
      // A connection delivers nothing until a read is pending, so the first one starts at once and
      // each delivered message starts the next.
      ReadNext(c);
    }) {}
  void ReadNext(const Pointer& c) {
    c->ReadUntil('\0', [this](Pointer c, const std::u16string& message, int code, const std::u16string& text) {
      // No new read follows a failure, so a connection adds at most one entry to errors.
      if (code != 0) {
        errors.push_back(code);
        return;
      }
      messages.push_back(message);
      // The next message may already have arrived with this one, so the new read also has to be
      // served from bytes received earlier.
      ReadNext(c);
    });
  }
  // Port 0 lets the kernel pick a free port, so tests do not collide with each other or with a
  // running program. Port() gives the number only after this has succeeded.
  bool Start() { return endpoint.Listen(0); }
  int Port() const { return endpoint.GetImpl()->GetPort(); }
  // Declared before the vector of connections and so destroyed after it: the held pointers are
  // released while the endpoint still exists.
  CInterProcess endpoint;
  std::vector<Pointer> connections;
  std::vector<std::u16string> messages;
  std::vector<int> errors;
};

TEST(InterProcess, MessagesBothWaysBetweenTwoThreads) {
  Server server;
  ASSERT_TRUE(server.Start());
  std::u16string reply;
  std::thread client([&] {
    CInterProcess endpoint(nullptr);
    Pointer c = endpoint.Connect(server.Port());
    ASSERT_TRUE(c);
    // Send takes UTF-8 and the reader hands out UTF-16: the two bytes c3 a9 arrive as the single
    // unit 00e9.
    endpoint.Send(c, "hello \xc3\xa9", nullptr);
    endpoint.ReadUntil(c, '\0', [&](Pointer, const std::u16string& m, int code, const std::u16string&) {
      reply = m;
    });
    EXPECT_TRUE(endpoint.Run());
  });
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return !server.messages.empty(); }));
  EXPECT_EQ(server.messages[0], u"hello \u00e9");
  bool written = false;
  server.endpoint.Send(server.connections[0], "pong", [&](Pointer, int code, const std::u16string&) {
    written = code == 0;
  });
  // The reply is written by polling, so this has to finish before the join. Joining first would
  // wait on a client whose Run is itself waiting for "pong".
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return written; }));
  client.join();
  // The client thread writes reply; reading it only after the join makes that ordered without a
  // lock.
  EXPECT_EQ(reply, u"pong");
}

TEST(InterProcess, TwoMessagesInOneSegmentAndOneInMany) {
  Server server;
  ASSERT_TRUE(server.Start());
  int fd = RawConnect(server.Port());
  ASSERT_GE(fd, 0);
  // The length is given because a plain literal would end at its first NUL: 5 + 1 + 6 + 1 = 13
  // bytes, two whole messages in one send.
  SendAll(fd, std::string("first\0second\0", 13));
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return server.messages.size() == 2; }));
  EXPECT_EQ(server.messages[0], u"first");
  EXPECT_EQ(server.messages[1], u"second");
  SendAll(fd, "hel");
  // There is no event to wait for when nothing should happen, so a fixed number of polls gives the
  // half message its chance to be delivered wrongly.
  for (int i = 0; i < 20; ++i) server.endpoint.Poll();
  EXPECT_EQ(server.messages.size(), 2u);
  SendAll(fd, "lo");
  SendAll(fd, std::string("\0", 1));
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return server.messages.size() == 3; }));
  EXPECT_EQ(server.messages[2], u"hello");
  SendAll(fd, std::string("\0\xff\xfe\0", 4));  // an empty message, then bytes that are not UTF-8
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return server.messages.size() == 5; }));
  EXPECT_EQ(server.messages[3], u"");
  // Bytes that are not UTF-8 come out as empty text with code 0. The read does not fail and the
  // connection goes on.
  EXPECT_EQ(server.messages[4], u"");
  close(fd);
  // Closing the peer ends the pending read with an error; only that the code is nonzero is fixed
  // here, not its value.
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return !server.errors.empty(); }));
  EXPECT_NE(server.errors[0], 0);
}

TEST(InterProcess, SendPutsTheBytesAndOneNulOnTheWire) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog the connect below completes before accept is called, so the test needs no
  // second thread.
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  // The bind asked for port 0, so the number the kernel chose has to be read back.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  CInterProcess endpoint(nullptr);
  Pointer c = endpoint.Connect(ntohs(a.sin_port));
  ASSERT_TRUE(c);
  endpoint.Send(c, "abc", nullptr);
  endpoint.Send(c, "", nullptr);
  // Run returns once both queued sends are written; the bytes then wait in the socket until the
  // accept and recv below.
  EXPECT_TRUE(endpoint.Run());
  int peer = accept(listener, nullptr, nullptr);
  std::string got;
  char buffer[16];
  // TCP keeps no message boundaries, so the five bytes may come in several reads: "abc" and its
  // NUL make four, the empty message adds a lone NUL.
  while (got.size() < 5) {
    ssize_t n = recv(peer, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, std::string("abc\0\0", 5));
  close(peer);
  close(listener);
}

TEST(InterProcess, LineReadKeepsItsCrLf) {
  std::vector<std::u16string> lines;
  CInterProcess endpoint([&](Pointer c, int code, const std::u16string&) {
    if (code) return;
    // A string terminator stays in the delivered text, while the single NUL of the other reads is
    // removed. The vector is declared before the endpoint, so it outlives the callbacks that refer
    // to it.
    c->ReadUntil(std::string("\r\n"), [&lines](Pointer c2, const std::u16string& m, int code2, const std::u16string&) {
      if (code2 == 0) lines.push_back(m);
    });
  });
  ASSERT_TRUE(endpoint.Listen(0));
  int fd = RawConnect(endpoint.GetImpl()->GetPort());
  SendAll(fd, "GET / HTTP/1.1\r\n");
  ASSERT_TRUE(PollUntil(endpoint, [&] { return !lines.empty(); }));
  EXPECT_EQ(lines[0], u"GET / HTTP/1.1\r\n");
  close(fd);
}

TEST(InterProcess, APeerSendingMoreThanTheCapLosesItsConnection) {
  LogCapture log;
  Server server;
  ASSERT_TRUE(server.Start());
  int fd = RawConnect(server.Port());
  ASSERT_GE(fd, 0);
  // The sender needs its own thread: a blocking send stops once the socket buffers are full, and
  // they drain only while this thread polls.
  std::thread sender([fd] { SendAll(fd, std::string(CInterProcessConnection::kMaxMessage + 4096, 'x')); });
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return !server.errors.empty(); }));
  sender.join();
  EXPECT_TRUE(server.messages.empty());
  EXPECT_TRUE(log.Contains("without the end of a message; its connection is closed."));
  // The peer sees the connection end.
  char byte;
  ssize_t n;
  // Bytes already queued are skipped. The end may show as 0 for an orderly close or as -1 for a
  // reset, so both are accepted.
  do {
    n = recv(fd, &byte, 1, 0);
  } while (n > 0);
  EXPECT_LE(n, 0);
  close(fd);
}

TEST(InterProcess, ConnectToAClosedPortReportsTheError) {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);  // nobody listens there now
  int seenCode = 0;
  std::u16string seenText;
  CInterProcess endpoint([&](Pointer, int code, const std::u16string& text) {
    seenCode = code;
    seenText = text;
  });
  // The failure is reported through the endpoint's callback before Connect returns, which is why
  // the code can be checked without polling.
  EXPECT_FALSE(endpoint.Connect(ntohs(a.sin_port)));
  EXPECT_EQ(seenCode, ECONNREFUSED);
  EXPECT_FALSE(seenText.empty());
  EXPECT_FALSE(endpoint.Poll());  // client mode
}

TEST(InterProcess, ListenOnAPortInUseFailsThenAnotherSucceeds) {
  Server first;
  ASSERT_TRUE(first.Start());
  CInterProcess endpoint(nullptr);
  // A failed Listen leaves the endpoint usable, and the next call on the same object succeeds.
  EXPECT_FALSE(endpoint.Listen(first.Port()));
  EXPECT_TRUE(endpoint.Listen(0));
  EXPECT_NE(endpoint.GetImpl()->GetPort(), 0);
  // Run drives a connecting endpoint and Poll a listening one; each returns false in the other
  // mode.
  EXPECT_FALSE(endpoint.Run());  // server mode
  EXPECT_TRUE(endpoint.Poll());
}

TEST(InterProcess, ConnectionsAreServedIndependently) {
  Server server;
  ASSERT_TRUE(server.Start());
  int first = RawConnect(server.Port());
  int second = RawConnect(server.Port());
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return server.connections.size() == 2; }));
  SendAll(first, "par");  // the first message stays incomplete
  SendAll(second, std::string("whole\0", 6));
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return server.messages.size() == 1; }));
  EXPECT_EQ(server.messages[0], u"whole");
  // The unfinished "par" is kept for its own connection while the other delivers "whole", so these
  // two bytes complete it to "part".
  SendAll(first, std::string("t\0", 2));
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return server.messages.size() == 2; }));
  EXPECT_EQ(server.messages[1], u"part");
  close(first);
  close(second);
}

TEST(InterProcess, StopEndsARunWithAReadPending) {
  Server server;
  ASSERT_TRUE(server.Start());
  CInterProcess endpoint(nullptr);
  Pointer c = endpoint.Connect(server.Port());
  ASSERT_TRUE(c);
  bool called = false;
  // The server sends nothing, so this read cannot complete and only Stop can end the run.
  endpoint.ReadUntil(c, '\0', [&](Pointer, const std::u16string&, int, const std::u16string&) { called = true; });
  // Stop is safe from another thread; before or during the run, the run returns.
  std::thread stopper([&] { endpoint.Stop(); });
  EXPECT_TRUE(endpoint.Run());
  stopper.join();
  EXPECT_FALSE(called);
}

TEST(InterProcess, PerUserSingleInstancePortStaysInRange) {
  EXPECT_EQ(CInterProcess::GetSingleInstancePort(false), 19940);
  int port = CInterProcess::GetSingleInstancePort(true);
  EXPECT_GE(port, 19940);
  // The offset from the base port is at most 36323 - 19940 = 16383, so there are 16384 possible
  // ports.
  EXPECT_LE(port, 36323);
}

TEST(InterProcess, MessagesBetweenTwoProcesses) {
  Server server;
  ASSERT_TRUE(server.Start());
  int port = server.Port();
  // After fork the child has only the calling thread; a lock held by any other thread would stay
  // locked in it forever.
  ASSERT_TRUE(peertest::SingleThreaded("MessagesBetweenTwoProcesses"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so it does not run the parent's exit handlers or
  // continue with the remaining tests. Status 2 means no connection, 3 a wrong reply.
  if (child == 0) {
    alarm(30);  // never outlive a parent that failed
    CInterProcess endpoint(nullptr);
    Pointer c = endpoint.Connect(port);
    if (!c) _exit(2);
    std::u16string reply;
    endpoint.Send(c, "from child", nullptr);
    endpoint.ReadUntil(c, '\0', [&](Pointer, const std::u16string& m, int, const std::u16string&) { reply = m; });
    endpoint.Run();
    _exit(reply == u"pong" ? 0 : 3);
  }
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return !server.messages.empty(); }));
  EXPECT_EQ(server.messages[0], u"from child");
  // The owner is looked up before "pong" is sent: the child is still waiting for it, so its socket
  // is open and has an owner.
  PeerOwner owner = server.connections[0]->GetPeerOwner();
  EXPECT_TRUE(owner.Found());
  EXPECT_EQ(owner.uid, getuid());
  server.endpoint.Send(server.connections[0], "pong", nullptr);
  int status = 0;
  // The reply goes out only while the endpoint is polled, so a blocking waitpid here could wait
  // for a child that waits for us. WNOHANG returns 0 until the child has ended.
  bool ended = PollUntil(server.endpoint, [&] { return waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InterProcess, PeerOwnerThroughDiagnosticsAndThroughProcfs) {
  Server server;
  ASSERT_TRUE(server.Start());
  CInterProcess clientEndpoint(nullptr);
  Pointer client = clientEndpoint.Connect(server.Port());
  ASSERT_TRUE(client);
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return !server.connections.empty(); }));
  // Both ends belong to this process, so each side has to name the same uid for its peer.
  for (const Pointer& side : {server.connections[0], client}) {
    PeerOwner procfs = side->GetPeerOwner(ePeerLookup_tag::kProcfsOnly);
    EXPECT_EQ(procfs.source, ePeerOwnerSource_tag::kProcNetTcp);
    EXPECT_EQ(procfs.uid, getuid());
    PeerOwner diagnostics = side->GetPeerOwner(ePeerLookup_tag::kDiagnosticsOnly);
    if (!diagnostics.Found()) {
      // Kernels without inet_diag/tcp_diag refuse: the full lookup then answers from procfs.
      EXPECT_EQ(side->GetPeerOwner().source, ePeerOwnerSource_tag::kProcNetTcp);
      continue;
    }
    EXPECT_EQ(diagnostics.source, ePeerOwnerSource_tag::kSocketDiagnostics);
    EXPECT_EQ(diagnostics.uid, getuid());
    // When both sources can answer, the full lookup takes socket diagnostics first.
    EXPECT_EQ(side->GetPeerOwner().source, ePeerOwnerSource_tag::kSocketDiagnostics);
  }
  EXPECT_STREQ(PeerOwnerSourceName(ePeerOwnerSource_tag::kNone), "none");
}

// A peer that has closed leaves a time-wait entry, shown with uid 0 by both sources: that
// is no owner (it would pass for root).
TEST(InterProcess, AClosedPeerHasNoOwner) {
  Server server;
  ASSERT_TRUE(server.Start());
  int fd = RawConnect(server.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return !server.connections.empty(); }));
  close(fd);
  // The closed end turns into a time-wait entry once our side acknowledged its FIN.
  const Pointer accepted = server.connections[0];
  for (const ePeerLookup_tag lookup : {ePeerLookup_tag::kProcfsOnly, ePeerLookup_tag::kDiagnosticsOnly}) {
    PeerOwner owner;
    // The change of state is not immediate, so each source gets up to 500 tries of 2 ms, about one
    // second.
    for (int i = 0; i < 500; ++i) {
      owner = accepted->GetPeerOwner(lookup);
      if (!owner.Found()) break;
      usleep(2000);
    }
    EXPECT_FALSE(owner.Found()) << static_cast<int>(lookup) << " uid " << owner.uid;
  }
}

TEST(InterProcess, ConnectionFromAnotherUidIsReportedAsThatUid) {
  if (geteuid() != 0) GTEST_SKIP() << "switching a child to another user needs root";
  constexpr uid_t kNobody = 65534;
  Server server;
  ASSERT_TRUE(server.Start());
  int port = server.Port();
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  ASSERT_TRUE(peertest::SingleThreaded("ConnectionFromAnotherUidIsReportedAsThatUid"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    // The child has to drop its copy of the write end, or its own open descriptor would keep the
    // read below from ever seeing end of file.
    close(hold[1]);
    // The group goes first: once the uid is no longer root, the process may not change its group.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    int fd = RawConnect(port);
    if (fd < 0) _exit(3);
    SendAll(fd, std::string("hi\0", 3));
    char byte;
    ssize_t ignored = read(hold[0], &byte, 1);  // keeps the socket open until the parent looked
    (void)ignored;
    _exit(0);
  }
  close(hold[0]);
  ASSERT_TRUE(PollUntil(server.endpoint, [&] { return !server.messages.empty(); }));
  // The child is blocked on the pipe at this point, so its socket still exists and carries the
  // switched uid.
  EXPECT_EQ(server.connections[0]->GetPeerOwner(ePeerLookup_tag::kProcfsOnly).uid, kNobody);
  PeerOwner owner = server.connections[0]->GetPeerOwner();
  EXPECT_TRUE(owner.Found());
  EXPECT_EQ(owner.uid, kNobody);
  // This closes the last write end, and the child's read returns. It has to come before waitpid,
  // which would otherwise block until the alarm.
  close(hold[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
