// The start of the tests' peer programs (peer_port.h): a peer that ran and ended before it was
// seen holding its port has started, with its status; one that could not bind its port is
// started again on another; a server that ends at once never came up. On a loaded machine a
// one-message sipp caller ends within the 10 ms between two looks at its sockets, and was
// taken for a peer whose port had been taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peer/peer_port.h"
#include "peer/temp_folder.h"
#include "sip/dum/SippUas.h"

namespace {

using peertest::Proto;
using peertest::StartedPeer;
using peertest::StartPeer;

// A UDP responder on 127.0.0.1 that answers every request with 200, as the rows' SIP
// managers do, on a thread of its own until the fixture ends.
class Responder {
 public:
  Responder() {
    fd_ = peertest::BoundLoopbackUdp(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      timeval wait{0, 50000};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[4096];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      std::string request(buffer, static_cast<size_t>(n));
      std::string answer = "SIP/2.0 200 OK\r\n";
      for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
        const size_t at = request.find(std::string("\r\n") + name);
        if (at == std::string::npos) continue;
        answer += request.substr(at + 2, request.find("\r\n", at + 2) - at);
      }
      answer += "Content-Length: 0\r\n\r\n";
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<std::string> SippServer(int port) {
  return {"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-t", "u1", "-m", "1", "-nostdin",
          "-timeout", "20s", "-trace_err", "-error_file", "/dev/null"};
}

void End(const StartedPeer& peer) {
  if (peer.pid > 0 && !peer.ended) {
    ::kill(peer.pid, SIGKILL);
    ::waitpid(peer.pid, nullptr, 0);
  }
}

// A one-message caller through the class the rows use: a real sipp sends OPTIONS and takes
// the 200; a stand-in named sipp ends at once with the status it is given, as a caller does
// whose scenario ended before it was seen holding its port (which takes a loaded machine with
// the real one). Every caller that ran has started, and poll() gives its own status; one that
// could never bind its port has not.
// Neither a port handed out nor the one after it (where baresip listens for TLS) is the
// phone's own: a peer there took the command line of the program it served, whose window
// never came. Each port of the draw comes about five times in 50,000.
TEST(PeerPort, NoPortHandedOutNorTheOneAfterItIsThePhones) {
  for (int i = 0; i < 50000; ++i) {
    const int port = peertest::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(port + 1 < peertest::kPhonesOwnPort || port > peertest::kPhonesOwnPort) << port;
  }
}

TEST(PeerPort, AOneMessageCallerThatRanAndEndedHasStarted) {
  if (::system("command -v sipp >/dev/null 2>&1") != 0) GTEST_SKIP() << "not installed: sipp";
  Responder responder;
  ASSERT_GT(responder.port(), 0);
  const std::string folder = peertest::MakeTempFolder("peer-port");
  ASSERT_FALSE(folder.empty());
  {
    std::ofstream standIn(folder + "/sipp");
    standIn << "#!/bin/sh\nexit \"$PEER_PORT_STATUS\"\n";
  }
  ::chmod((folder + "/sipp").c_str(), 0700);
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
  const struct {
    const char* name;
    const char* standInStatus;  // nullptr: the real sipp
    bool started;
    int status;
  } cases[] = {
      {"a real caller, its 200 taken", nullptr, true, 0},
      {"a caller that ended at once, its call done", "0", true, 0},
      {"a caller that ended at once, its call failed", "1", true, 1},
      {"a caller that could never bind its port", "254", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.standInStatus) {
      ::setenv("PATH", (folder + ":" + path).c_str(), 1);
      ::setenv("PEER_PORT_STATUS", c.standInStatus, 1);
    }
    sip::test::SippUas sipp("../../../peer/sipp/uac_options.xml", {"127.0.0.1:" + std::to_string(responder.port())});
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(sipp.started(), c.started);
    int status = -1;
    for (int wait = 0; sipp.started() && wait < 2000 && (status = sipp.poll()) < 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(status, c.status) << "the caller's own status";
  }
  peertest::RemoveTempFolder(folder);
}

// The table of how a start ends: which exits mean the port was taken, and what then.
TEST(PeerPort, APeerThatCouldNotBindIsStartedAgainOnAnotherPort) {
  if (::system("command -v sipp >/dev/null 2>&1") != 0) GTEST_SKIP() << "not installed: sipp";
  // A port the test holds: a sipp told to bind it ends with its "could not bind" status.
  int held = 0;
  const int holder = peertest::BoundLoopbackUdp(held);
  ASSERT_GE(holder, 0);
  struct Case {
    const char* name;
    bool firstOnHeldPort;  // the first start is given the held port rather than the one picked
    bool server;           // started through StartHoldingPort, for which any exit is a taken port
    bool exitsAtOnce;      // a peer that ends at once whatever its port ("false")
    bool comesUp;
    int starts;  // how many times the peer was started
  };
  const Case cases[] = {
      {"a sipp server whose first port was taken", true, false, false, true, 2},
      {"the same through the servers' start", true, true, false, true, 2},
      {"a server that ends at once never comes up", false, true, true, false, 5},
      {"a peer that ended with another status has started", false, false, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int starts = 0;
    const auto args = [&](int p) {
      ++starts;
      if (c.exitsAtOnce) return std::vector<std::string>{"false"};
      return SippServer(c.firstOnHeldPort && starts == 1 ? held : p);
    };
    int port = 0;
    StartedPeer peer;
    if (c.server) {
      peer.pid = peertest::StartHoldingPort(args, Proto::kUdp, &port, false);
    } else {
      peer = StartPeer(args, Proto::kUdp, &port, false, "/dev/null", peertest::SippCouldNotBind);
    }
    EXPECT_EQ(peer.pid > 0, c.comesUp);
    EXPECT_EQ(starts, c.starts);
    if (c.comesUp && !c.exitsAtOnce) {
      EXPECT_NE(port, held);
      EXPECT_TRUE(peertest::ProcessHoldsPort(peer.pid, Proto::kUdp, port)) << "it holds the port it was given";
    }
    End(peer);
  }
  ::close(holder);
}

}  // namespace
