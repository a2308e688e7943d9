// The entries that other threads use while the stack's thread runs: DNS lookups posted to
// the stub, requests queued with SipStack::send and the REGISTER time-out setting, and the
// STUN queue walked by the discovery while the transport fills it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "sip/stack/UdpTransport.h"
#include "stack_test_util.h"
#include "peer/temp_folder.h"

namespace sip::test {
namespace {

struct CountingSink : DnsResultSink {
  std::atomic<int> answers{0};
  void onDnsResult(const DNSResult<DnsHostRecord>&) override { ++answers; }
  void onDnsResult(const DNSResult<DnsAAAARecord>&) override { ++answers; }
  void onDnsResult(const DNSResult<DnsSrvRecord>&) override { ++answers; }
  void onDnsResult(const DNSResult<DnsNaptrRecord>&) override { ++answers; }
  void onDnsResult(const DNSResult<DnsCnameRecord>&) override { ++answers; }
};

TEST(Threads, LookupsPostedFromManyThreadsAreAllAnswered) {
  std::string path = peertest::TempPattern("vorlan-resolv-");
  ::close(::mkstemp(path.data()));
  DnsStub::Options o;
  o.resolvConfPath = path;
  o.includeSystemServers = false;
  o.timeoutMs = 100;
  o.tries = 1;
  // Nobody listens on this port: every query fails at once or times out quickly.
  DnsStub stub({Tuple("127.0.0.1", freeLoopbackPort(), V4, UDP)}, nullptr, nullptr, nullptr, o);
  auto sink = std::make_shared<CountingSink>();
  std::atomic<bool> stop{false};
  std::thread dnsThread([&] {
    while (!stop) {
      FdSet fds;
      stub.buildFdSet(fds);
      fds.selectMilliSeconds(std::min(stub.getTimeTillNextProcessMS(), 5u));
      stub.process(fds);
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        stub.lookup(i % 2 ? RRType::A : RRType::SRV, Data("h" + std::to_string(t * 100 + i) + ".test"), sink);
        if (i == 10) stub.reloadNameServers();
        stub.setPreferredIpVersion(i % 2 ? V4 : V6);
      }
    });
  }
  for (auto& p : posters) p.join();
  const uint64_t end = nowMs() + 10000;
  while (sink->answers < 100 && nowMs() < end) usleep(5000);
  stop = true;
  dnsThread.join();
  EXPECT_EQ(sink->answers.load(), 100);
  std::remove(path.c_str());
}

TEST(Threads, RequestsQueuedFromOtherThreadsAllGoOut) {
  int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string uri = "sip:peer@127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  SipStack stack;
  stack.setTimers(5000, 8000, 5000);  // no retransmission during the test
  stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        stack.send(makeRequest(OPTIONS, Data(uri), Data("thread-" + std::to_string(t) + "-" + std::to_string(i))));
        stack.setRegisterTimeoutMs(1000 + i);
      }
    });
  }
  int received = 0;
  pumpUntil(stack, [&] { return received == 60; }, 10000, [&] {
    char buf[4096];
    while (::recv(peer, buf, sizeof(buf), 0) > 0) ++received;
  });
  for (auto& s : senders) s.join();
  pumpUntil(stack, [&] { return received == 60; }, 5000, [&] {
    char buf[4096];
    while (::recv(peer, buf, sizeof(buf), 0) > 0) ++received;
  });
  EXPECT_EQ(received, 60);
  EXPECT_EQ(stack.clientTransactionCount(), 60u);
  ::close(peer);
}

TEST(Threads, StunQueueIsWalkedWhileTheTransportFillsIt) {
  SipStack stack;
  stack.addTransport(UDP, 0, V4, StunEnabled, "127.0.0.1");
  UdpTransport* udp = stack.getUdpTransport(V4);
  int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(udp->port()));
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread walker([&] {
    while (!stop) {
      udp->walkStunResponses([&](const UdpTransport::StunDatagram&) {
        ++taken;
        return true;
      });
      usleep(1000);
    }
  });
  std::string stun(20, '\0');
  stun[0] = 0x01;
  stun[1] = 0x01;
  for (int i = 0; i < 200; ++i) {
    ::sendto(peer, stun.data(), stun.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (i % 10 == 0) pumpFor(stack, 1);
  }
  pumpFor(stack, 100);
  stop = true;
  walker.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_LE(udp->stunQueueSize(), UdpTransport::kStunQueueLimit);
  ::close(peer);
}

}  // namespace
}  // namespace sip::test
