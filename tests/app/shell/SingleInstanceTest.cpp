// The single-instance hand-over between two instances: the first listens, the second hands
// its command line over and ends. Each case runs in a child inside a network namespace of
// its own, since the ports (19940 and the per-user one) are fixed; a case that may not make
// one is skipped. Other users are played by children switched to "nobody".
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/InterProcess.h"
#include "app/framework/TestSupport.h"
#include "app/shell/ContainerApplicationCommon.h"
#include "peer/loopback_namespace.h"
#include "peer/peer_port.h"

namespace {

constexpr uid_t kNobody = 65534;

void ExpectPassed(int rc) {
  if (rc == peertest::kNamespaceSkip)
    GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

class Instance : public CContainerApplicationCommon {
 public:
  bool ReceiveCommandLine(const std::u16string& text) override {
    received.push_back(U16ToUTF8(text));
    return true;
  }
  // Polls (bounded) until count command lines have arrived.
  bool PollFor(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received.size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      PollSingleInstance();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Polls for a while, for cases where nothing must arrive.
  void PollAWhile() {
    for (int i = 0; i < 200; ++i) {
      PollSingleInstance();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<std::string> received;
};

// A later start's check while the first instance's timer polls it (here a thread of its
// own; the two instances share nothing): the later start waits for the acknowledgement.
bool CheckWhileFirstPolls(Instance& first, Instance& later, std::vector<CVariant>& args, bool useVdi) {
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    while (!stop.load()) {
      first.PollSingleInstance();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool ends = later.CheckSingleInstance(args, useVdi);
  stop.store(true);
  timer.join();
  return ends;
}

std::vector<CVariant> Args(const std::vector<std::u16string>& texts) {
  std::vector<CVariant> out;
  for (const std::u16string& t : texts) out.emplace_back(t);
  return out;
}

int CountLines(LogCapture& log, const std::string& piece) {
  int n = 0;
  for (const LogCapture::Line& line : log.Lines()) n += line.text.find(piece) != std::string::npos;
  return n;
}

using eHandOver = CContainerApplicationCommon::eHandOver_tag;

// The second start without arguments: the path and "--show"; with one, no "--show". Without
// "use-vdi" the first attempt fails on the per-user port, listening on 19940 fails, and the
// hand-over goes to 19940.
TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    LogCapture log;
    Instance first;
    auto firstArgs = Args({u"/usr/bin/Vorlan5", u"--start-as-rpc-api-server"});
    CHILD_CHECK(!first.CheckSingleInstance(firstArgs, false), 1);
    CHILD_CHECK(first.GetHandOver() == eHandOver::kFirstInstance, 2);
    CHILD_CHECK(first.GetRemoteCommunication()->GetImpl()->GetPort() == CInterProcess::kSingleInstanceBasePort, 3);

    Instance second;
    auto plain = Args({u"/usr/bin/Vorlan5"});
    CHILD_CHECK(CheckWhileFirstPolls(first, second, plain, false), 4);
    CHILD_CHECK(second.GetHandOver() == eHandOver::kHandedOver && second.GetHandOverExitStatus() == 0, 5);
    CHILD_CHECK(first.PollFor(1), 6);
    CHILD_CHECK(first.received[0] == "/usr/bin/Vorlan5\n--show", 7);
    if (CInterProcess::GetSingleInstancePort(true) != CInterProcess::kSingleInstanceBasePort)
      CHILD_CHECK(CountLines(log, "Failed to connect to server: ") == 2, 8);  // one of each start

    Instance third;
    auto dial = Args({u"/usr/bin/Vorlan5", u"--dial=100"});
    CHILD_CHECK(CheckWhileFirstPolls(first, third, dial, false), 9);
    CHILD_CHECK(first.PollFor(2), 10);
    CHILD_CHECK(first.received[1] == "/usr/bin/Vorlan5\n--dial=100", 11);
    // The second start has closed its connection: that read fails and is logged.
    first.PollAWhile();
    CHILD_CHECK(CountLines(log, "Server failed to receive: ") >= 1, 12);
    CHILD_CHECK(first.received.size() == 2, 13);
    return 0;
  }));
}

// With "use-vdi" the first listens on the per-user port, and a later start of the same user
// hands over at the first attempt, with or without "use-vdi" itself.
TEST(SingleInstance, UseVdiListensOnThePerUserPort) {
  if (CInterProcess::GetSingleInstancePort(true) == CInterProcess::kSingleInstanceBasePort)
    GTEST_SKIP() << "this user's port offset is 0";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    LogCapture log;
    Instance first;
    auto args = Args({u"/usr/bin/Vorlan5", u"--use-vdi"});
    CHILD_CHECK(!first.CheckSingleInstance(args, true), 1);
    CHILD_CHECK(first.GetRemoteCommunication()->GetImpl()->GetPort() == CInterProcess::GetSingleInstancePort(true), 2);
    for (const bool useVdi : {false, true}) {
      Instance later;
      auto hang = Args({u"/usr/bin/Vorlan5", u"--hang=all"});
      CHILD_CHECK(CheckWhileFirstPolls(first, later, hang, useVdi), 3);
      CHILD_CHECK(later.GetHandOver() == eHandOver::kHandedOver, 4);
    }
    CHILD_CHECK(first.PollFor(2), 5);
    CHILD_CHECK(CountLines(log, "Failed to connect to server: ") == 1, 6);  // the first's own
    // The base port stays free for a start without "use-vdi" of another user.
    CInterProcess probe(nullptr);
    CHILD_CHECK(probe.ListenSingleInstance(false), 7);
    return 0;
  }));
}

// An instance that never polls (an RPC server) leaves the command line unread; the later
// start waits for the acknowledgement only so long and still ends with status 0.
TEST(SingleInstance, AnInstanceThatNeverPollsIsWaitedForBoundedly) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    Instance server;
    auto args = Args({u"/usr/bin/Vorlan5", u"--start-as-rpc-api-server"});
    CHILD_CHECK(!server.CheckSingleInstance(args, false), 1);
    Instance later;
    auto dial = Args({u"/usr/bin/Vorlan5", u"--dial=100"});
    const auto start = std::chrono::steady_clock::now();
    CHILD_CHECK(later.CheckSingleInstance(dial, false), 2);
    CHILD_CHECK(std::chrono::steady_clock::now() - start < CContainerApplicationCommon::kAcknowledgementWait * 3, 3);
    CHILD_CHECK(later.GetHandOver() == eHandOver::kHandedOver && later.GetHandOverExitStatus() == 0, 4);
    CHILD_CHECK(server.received.empty(), 5);
    return 0;
  }));
}

// Two messages on one connection arrive one after the other.
TEST(SingleInstance, TwoMessagesOnOneConnection) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    Instance first;
    auto args = Args({u"/usr/bin/Vorlan5"});
    CHILD_CHECK(!first.CheckSingleInstance(args, false), 1);
    CInterProcess client(nullptr);
    CInterProcessConnection::Pointer connection = client.ConnectSingleInstance(false);
    CHILD_CHECK(connection != nullptr, 2);
    client.Send(connection, "a\n--show", nullptr);
    client.Send(connection, "b\n--dial=1", nullptr);
    client.Run();
    CHILD_CHECK(first.PollFor(2), 3);
    CHILD_CHECK(first.received[0] == "a\n--show" && first.received[1] == "b\n--dial=1", 4);
    return 0;
  }));
}

// A line feed or NUL inside an argument would make other arguments of it ("--hang=all"), and
// a text beyond the receiver's limit would be cut off: nothing is handed over, the start ends
// with status 1, and the first instance receives nothing.
TEST(SingleInstance, ArgumentsThatCannotTravelAreNotHandedOver) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    LogCapture log;
    Instance first;
    auto args = Args({u"/usr/bin/Vorlan5"});
    CHILD_CHECK(!first.CheckSingleInstance(args, false), 1);
    const std::vector<std::vector<std::u16string>> cases = {
        {u"/usr/bin/Vorlan5", u"sip:100@example.org\n--hang=all"},
        {u"/usr/bin/Vorlan5", std::u16string(u"--dial=1\0--hang=all", 19)},
        {u"/usr/bin/Vorlan5", u"--dial=" + std::u16string(CInterProcessConnection::kMaxMessage, u'1')},
    };
    int step = 10;
    for (const auto& texts : cases) {
      Instance later;
      auto bad = Args(texts);
      CHILD_CHECK(later.CheckSingleInstance(bad, false), step);
      CHILD_CHECK(later.GetHandOver() == eHandOver::kRefusedArguments, step + 1);
      CHILD_CHECK(later.GetHandOverExitStatus() == 1, step + 2);
      step += 10;
    }
    first.PollAWhile();
    CHILD_CHECK(first.received.empty(), 2);
    CHILD_CHECK(CountLines(log, "it was not handed over") == 3, 3);
    return 0;
  }));
}

// Without a running instance such a command line starts the first instance as any other.
TEST(SingleInstance, ArgumentsThatCannotTravelStillStartAFirstInstance) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    Instance alone;
    auto bad = Args({u"/usr/bin/Vorlan5", u"a\nb"});
    CHILD_CHECK(!alone.CheckSingleInstance(bad, false), 1);
    CHILD_CHECK(alone.GetHandOver() == eHandOver::kFirstInstance, 2);
    return 0;
  }));
}

// The same user passes whichever source tells the peer's owner: the socket diagnostics, or
// procfs alone.
TEST(SingleInstance, SameUserPassesThroughDiagnosticsAndThroughProcfs) {
  for (const ePeerLookup_tag lookup : {ePeerLookup_tag::kDiagnosticsOnly, ePeerLookup_tag::kProcfsOnly}) {
    SCOPED_TRACE(static_cast<int>(lookup));
    ExpectPassed(peertest::InLoopbackNamespace([lookup] {
      Instance first;
      first.SetPeerLookup(lookup);
      auto args = Args({u"/usr/bin/Vorlan5"});
      CHILD_CHECK(!first.CheckSingleInstance(args, false), 1);
      Instance second;
      second.SetPeerLookup(lookup);
      auto dial = Args({u"/usr/bin/Vorlan5", u"--dial=7"});
      CHILD_CHECK(CheckWhileFirstPolls(first, second, dial, false), 2);
      CHILD_CHECK(second.GetHandOver() == eHandOver::kHandedOver, 3);
      CHILD_CHECK(first.PollFor(1), 4);
      return 0;
    }));
  }
}

// Runs other(port) as "nobody" in a child of the namespace; the child reports its verdict
// as its exit code. ready is written by the child when it is listening (when it listens).
// -1 when no child was started: no pipe, or other threads run in this process.
int AsNobody(const std::function<int(int readyFd)>& other, pid_t& pid, int& readyRead) {
  int ready[2];
  if (!peertest::SingleThreaded("AsNobody") || ::pipe(ready) != 0) return -1;
  pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(90);
    _exit(other(ready[1]));
  }
  ::close(ready[1]);
  readyRead = ready[0];
  return 0;
}

int WaitChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Another user's start is refused by the first instance, which reads nothing of it; that
// start learns the listener is not its user's and ends with status 1.
TEST(SingleInstance, AnotherUsersStartIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching a child to another user needs root";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    LogCapture log;
    Instance first;
    auto args = Args({u"/usr/bin/Vorlan5"});
    CHILD_CHECK(!first.CheckSingleInstance(args, false), 1);
    pid_t pid = 0;
    int readyFd = -1;
    CHILD_CHECK(AsNobody(
                    [](int) {
                      Instance other;
                      auto dial = Args({u"/usr/bin/Vorlan5", u"--dial=666"});
                      if (!other.CheckSingleInstance(dial, false)) return 1;
                      if (other.GetHandOver() != eHandOver::kRefusedPeer) return 2;
                      return other.GetHandOverExitStatus() == 1 ? 0 : 3;
                    },
                    pid, readyFd) == 0,
                2);
    // The other user's connect completes in the listen queue; keep accepting meanwhile.
    int verdict = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      first.PollSingleInstance();
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        verdict = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(readyFd);
    CHILD_CHECK(verdict == 0, 3);
    first.PollAWhile();
    CHILD_CHECK(first.received.empty(), 4);
    // As uid 65534 while that start waits, or as an owner no source finds once it has gone.
    CHILD_CHECK(CountLines(log, "Refused single-instance client") == 1, 5);

    // A sender that closes at once, before the first instance accepted it, leaves only a
    // time-wait entry, which the kernel shows as uid 0: it must not pass for root.
    CHILD_CHECK(AsNobody(
                    [](int) {
                      CInterProcess client(nullptr);
                      CInterProcessConnection::Pointer c = client.ConnectSingleInstance(false);
                      if (!c) return 1;
                      client.Send(c, "/usr/bin/Vorlan5\n--hang=all", nullptr);
                      client.Run();
                      return 0;
                    },
                    pid, readyFd) == 0,
                6);
    CHILD_CHECK(WaitChild(pid) == 0, 7);
    ::close(readyFd);
    first.PollAWhile();
    CHILD_CHECK(first.received.empty(), 8);
    return 0;
  }));
}

// A listener of another user gets nothing from this start, which ends with status 1.
TEST(SingleInstance, AnotherUsersListenerGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching a child to another user needs root";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    LogCapture log;
    pid_t pid = 0;
    int readyFd = -1;
    int done[2];
    CHILD_CHECK(::pipe(done) == 0, 1);
    CHILD_CHECK(AsNobody(
                    [&done](int ready) {
                      ::close(done[1]);
                      Instance other;
                      auto args = Args({u"/usr/bin/Vorlan5"});
                      if (other.CheckSingleInstance(args, false)) return 1;
                      char byte = 1;
                      if (::write(ready, &byte, 1) != 1) return 2;
                      // Serve until the parent is done; nothing may arrive.
                      pollfd p{done[0], POLLIN, 0};
                      while (::poll(&p, 1, 1) == 0) other.PollSingleInstance();
                      other.PollAWhile();
                      return other.received.empty() ? 0 : 3;
                    },
                    pid, readyFd) == 0,
                2);
    ::close(done[0]);
    char byte = 0;
    CHILD_CHECK(::read(readyFd, &byte, 1) == 1, 3);
    Instance mine;
    auto dial = Args({u"/usr/bin/Vorlan5", u"--dial=100"});
    CHILD_CHECK(mine.CheckSingleInstance(dial, false), 4);
    CHILD_CHECK(mine.GetHandOver() == eHandOver::kRefusedPeer, 5);
    CHILD_CHECK(mine.GetHandOverExitStatus() == 1, 6);
    CHILD_CHECK(CountLines(log, "Refused single-instance server of uid 65534") == 1, 7);
    ::close(done[1]);
    ::close(readyFd);
    CHILD_CHECK(WaitChild(pid) == 0, 8);
    return 0;
  }));
}

}  // namespace

// The ports the suite hands its peers (kamailio, baresip, the program's API) are never the
// phone's hand-over ports, 19940 and the per-user ones above it: a peer listening there is
// taken by the program it serves for a running instance of itself, and the program ends.
TEST(SingleInstance, ThePortsTheSuiteHandsItsPeersAreNeverTheHandOverPorts) {
  const int first = CInterProcess::kSingleInstanceBasePort;
  const int last = first + 0x3fff;
  ASSERT_GE(CInterProcess::GetSingleInstancePort(true), first);
  ASSERT_LE(CInterProcess::GetSingleInstancePort(true), last);
  for (int draw = 0; draw < 2000; ++draw) {
    const int port = peertest::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(port < first || port > last) << "drew " << port;
  }
}
