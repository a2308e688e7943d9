// A hung-up call's audio stream ends on the teardown thread, not on the thread that hangs up:
// its socket stays the stream's until then, the call may go first, the RTCP BYE still reaches
// the peer, its thread is free for the next stream before the teardown runs, and a SIP call
// manager's end waits for the teardowns still pending.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "engine/rtp/rtp_port_manager.h"
#include "engine/rtp/stream_teardown.h"
#include "engine/sip/sip_call_fixture.h"
#include "sip/base/ParkedThreads.h"

namespace qtx::sipcalltest {
namespace {

// Holds the teardown thread until Release; then it waits a little longer, so that whoever
// does not wait for the teardown finds the stream still there.
class TeardownHold {
 public:
  TeardownHold() {
    std::shared_future<void> released = release_.get_future().share();
    StreamTeardown::GetInstance().Post([released] {
      released.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
  }
  ~TeardownHold() { Release(); }
  void Release() {
    if (released_) return;
    released_ = true;
    release_.set_value();
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

// bob's RTCP socket on loopback, at a port of the system's choice.
class PeerRtcp {
 public:
  PeerRtcp() : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~PeerRtcp() {
    if (socket_ >= 0) ::close(socket_);
  }
  int Port() const { return port_; }
  // Whether a compound packet with a BYE (RFC 3550 §6.6, type 203) comes within two seconds.
  bool ReceivesBye() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{socket_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t b[1500];
      const ssize_t n = ::recv(socket_, b, sizeof b, 0);
      for (ssize_t at = 0; n > 0 && at + 4 <= n;) {
        if (b[at + 1] == 203) return true;
        at += (((b[at + 2] << 8) | b[at + 3]) + 1) * 4;
      }
    }
    return false;
  }

 private:
  int socket_;
  int port_ = 0;
};

TEST_F(SipCallTest, HangupEndsTheStreamOnTheTeardownThreadAndItsByeStillGoesOut) {
  PeerRtcp bob;
  ASSERT_GT(bob.Port(), 0);
  auto call = Connected();
  ASSERT_NE(call->GetAudioStream(), nullptr);
  call->GetAudioStream()->SetRemoteRtcpPort(bob.Port());
  RtpPortManager& ports = RtpPortManager::GetInstance();
  const size_t out = ports.SocketsOut();

  TeardownHold hold;
  EXPECT_EQ(call->Hangup(-1, 1), 0);
  EXPECT_EQ(call->GetAudioStream(), nullptr);
  EXPECT_EQ(ports.SocketsOut(), out) << "the stream was ended on the hanging-up thread";
  // The call goes before its stream; the stream's thread, still running, posts nothing into it.
  call.reset();
  TakeEvents();

  hold.Release();
  StreamTeardown::GetInstance().Drain();
  EXPECT_EQ(ports.SocketsOut(), out - 1) << "the socket is back with the port manager";
  EXPECT_TRUE(bob.ReceivesBye());
}

// Whether done() holds within five seconds.
template <typename Done>
bool WithinFiveSeconds(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

TEST_F(SipCallTest, AHungUpStreamsThreadIsFreeForTheNextStreamBeforeItsTeardown) {
  const auto parked = [] { return sip::ParkedThreads::instance().parked(); };
  // Threads the earlier cases left end within their linger.
  ASSERT_TRUE(WithinFiveSeconds([&] { return parked() == 0; }));
  auto call = Connected();
  ASSERT_NE(call->GetAudioStream(), nullptr);
  RtpPortManager& ports = RtpPortManager::GetInstance();
  const size_t out = ports.SocketsOut();

  TeardownHold hold;
  EXPECT_EQ(call->Hangup(-1, 1), 0);
  EXPECT_TRUE(WithinFiveSeconds([&] { return parked() > 0; })) << "the stream's thread waited for the teardown thread";
  EXPECT_EQ(ports.SocketsOut(), out) << "the rest of the stream waits for the teardown";
  hold.Release();
  StreamTeardown::GetInstance().Drain();
  EXPECT_EQ(ports.SocketsOut(), out - 1);
}

TEST_F(SipCallTest, AManagersEndWaitsForTheTeardownsPending) {
  auto call = Connected();
  RtpPortManager& ports = RtpPortManager::GetInstance();
  const size_t out = ports.SocketsOut();
  {
    TeardownHold hold;
    EXPECT_EQ(call->Hangup(-1, 1), 0);
    auto other = std::make_unique<SipCallManager>(nullptr, nullptr, 0, -1, -1, false);
    hold.Release();
    other.reset();
    EXPECT_EQ(ports.SocketsOut(), out - 1) << "the stream outlived the manager's end";
  }
}

}  // namespace
}  // namespace qtx::sipcalltest
