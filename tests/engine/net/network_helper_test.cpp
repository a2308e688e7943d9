// Network helper: address helpers, source-address probes, DSCP hook and TCP latency.
#include "engine/net/network_helper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "utils/base/timer_queue.h"

namespace {

using qtx::NetworkHelper;
using qtx::SocketAddress;

SocketAddress Parse(const char* text, uint16_t port) {
  SocketAddress a;
  EXPECT_TRUE(NetworkHelper::ParseAddress(sip::Data(text), a, true)) << text;
  NetworkHelper::SetPort(port, a);
  return a;
}

// A TCP port of 127.0.0.1 held for the test. Listening, it accepts nothing (the kernel
// completes the handshake); not listening, it refuses connections, where a port merely
// closed again could be taken by another program's listener meanwhile.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(bool listening = true) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    if (listening) ::listen(fd, 8);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(NetworkHelper, AddressHelpers) {
  SocketAddress v4 = Parse("192.0.2.1", 5060);
  EXPECT_EQ(NetworkHelper::GetPort(v4), 5060);
  EXPECT_EQ(std::string(NetworkHelper::AddressToString(v4).c_str()), "192.0.2.1");
  SocketAddress v6 = Parse("2001:db8::5", 7000);
  EXPECT_TRUE(v6.isV6());
  EXPECT_EQ(std::string(NetworkHelper::AddressToString(v6).c_str()), "2001:db8::5");

  SocketAddress none;
  EXPECT_EQ(NetworkHelper::GetPort(none), 0);
  NetworkHelper::SetPort(9, none);
  EXPECT_EQ(NetworkHelper::GetPort(none), 0);
  EXPECT_FALSE(NetworkHelper::IsAnyAddress(none));
  EXPECT_FALSE(NetworkHelper::SameAddress(none, none));

  SocketAddress any4, any6;
  NetworkHelper::MakeAnyAddress(sip::V4, 1, any4);
  NetworkHelper::MakeAnyAddress(sip::V6, 2, any6);
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(any4));
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(any6));
  EXPECT_EQ(NetworkHelper::GetPort(any6), 2);

  EXPECT_TRUE(NetworkHelper::SameAddress(Parse("192.0.2.1", 1), Parse("192.0.2.1", 2)));
  EXPECT_FALSE(NetworkHelper::SameAddress(Parse("192.0.2.1", 1), Parse("192.0.2.2", 1)));
  EXPECT_FALSE(NetworkHelper::SameAddress(Parse("::ffff:192.0.2.1", 1), Parse("192.0.2.1", 1)));

  // IPv6 source onto an IPv4 target keeps the target's old port.
  SocketAddress target = Parse("192.0.2.1", 4000);
  NetworkHelper::CopyAddressKeepPort(target, Parse("2001:db8::9", 1234));
  EXPECT_TRUE(target.isV6());
  EXPECT_EQ(NetworkHelper::GetPort(target), 4000);

  struct Case {
    const char* text;
    bool allowV6;
    bool ok;
    int family;
  };
  const Case cases[] = {
      {"10.0.0.1", false, true, AF_INET},  {"::1", true, true, AF_INET6}, {"::1", false, false, 0},
      {"host.example", true, false, 0},   {"10.0.0.256", true, false, 0}, {"", true, false, 0},
  };
  for (const Case& c : cases) {
    SocketAddress a;
    EXPECT_EQ(NetworkHelper::ParseAddress(sip::Data(c.text), a, c.allowV6), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.family(), c.family) << c.text;
    }
  }
  SocketAddress strict;
  EXPECT_FALSE(NetworkHelper::ParseAddressOfVersion(sip::Data("10.0.0.1"), strict, sip::V6));
  EXPECT_TRUE(NetworkHelper::ParseAddressOfVersion(sip::Data("10.0.0.1"), strict, sip::V4));

  EXPECT_TRUE(NetworkHelper::SameMappedAddress(NetworkHelper::ToTuple(Parse("192.0.2.1", 1)),
                                               NetworkHelper::ToTuple(Parse("192.0.2.1", 2))));
}

TEST(NetworkHelper, SourceAddressTowardsLoopback) {
  SocketAddress out;
  NetworkHelper::determineSourceAddress(out, Parse("127.0.0.1", 0));
  EXPECT_EQ(std::string(NetworkHelper::AddressToString(out).c_str()), "127.0.0.1");
  EXPECT_TRUE(NetworkHelper::HasSourceAddress(Parse("127.0.0.1", 5060)));
}

TEST(NetworkHelper, FailedProbesFallBackToTheWildcard) {
  // No route: a link-local IPv6 destination without scope cannot be connected by UDP or TCP.
  SocketAddress out = Parse("127.0.0.1", 1);
  NetworkHelper::determineSourceAddress(out, Parse("fe80::1", 5060));
  EXPECT_TRUE(out.isV6());
  EXPECT_TRUE(NetworkHelper::IsAnyAddress(out));
  EXPECT_EQ(NetworkHelper::GetPort(out), 0);
  // The throwing form still reports the failure.
  EXPECT_THROW(NetworkHelper::determineSourceAddressUnsafe(out, Parse("fe80::1", 5060), sip::UDP),
               NetworkHelper::TransportError);
}

// Also the first probe of the process, when it runs on the worker itself (a DNS answer).
TEST(NetworkHelper, TimerQueueThreadNeverTakesTheBlockingProbe) {
  std::promise<bool> marked;
  qtx::utils::TimerQueue::GetInstance().Schedule([&] { marked.set_value(NetworkHelper::IsNonBlockingThread()); },
                                                qtx::utils::kNoId, 20);
  EXPECT_TRUE(marked.get_future().get());
  EXPECT_FALSE(NetworkHelper::IsNonBlockingThread());
}

TEST(NetworkHelper, DscpHookSetsTypeOfService) {
  struct Case {
    int dscp;
    int transport;
    int expectTos;
  };
  const Case cases[] = {{-1, 3, 0}, {46, 3, 184}, {46, 2, 184}, {10, 1, 40}, {46, 6, 0}};
  for (const Case& c : cases) {
    NetworkHelper::SetSipDscp(c.dscp);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    NetworkHelper::AfterSocketCreation(fd, c.transport);
    int tos = -1;
    socklen_t len = sizeof(tos);
    ::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len);
    ::close(fd);
    EXPECT_EQ(tos, c.expectTos) << c.dscp << "/" << c.transport;
  }
  NetworkHelper::SetSipDscp(-1);
  NetworkHelper::SetRtpDscp(34);
  EXPECT_EQ(NetworkHelper::GetRtpDscp(), 34);
  NetworkHelper::SetRtpDscp(-1);
}

TEST(NetworkHelper, LatencyCountsOnlyAcceptedConnections) {
  Listener open;
  const std::string openPort = std::to_string(open.port);
  const Listener refusing(false);
  const std::string closedPort = std::to_string(refusing.port);
  const std::vector<NetworkHelper::LatencyTarget> targets = {
      {"127.0.0.1", closedPort},  // refused: not an answer
      {"localhost", openPort},    // names are never resolved
      {"127.0.0.1", "x80"},       // not a number
      {"127.0.0.1", openPort},
  };
  for (int64_t timeout : {int64_t{500000000}, int64_t{0}}) {
    const auto results = NetworkHelper::MeasureLatency(targets, timeout);
    ASSERT_EQ(results.size(), 1u) << timeout;
    EXPECT_EQ(results[0].host, "127.0.0.1");
    EXPECT_EQ(results[0].port, openPort);
    EXPECT_GE(results[0].latencyNs, 0);
  }
  EXPECT_TRUE(NetworkHelper::MeasureLatency({}, 1000).empty());
}

TEST(NetworkHelper, LatencyArrayAndRelease) {
  Listener open;
  const std::string port = std::to_string(open.port);
  const Listener refusing(false);
  const std::string closed = std::to_string(refusing.port);
  qtx_latency_target targets[] = {{"127.0.0.1", port.c_str()}, {"::1", closed.c_str()}};
  qtx_latency_result* results = nullptr;
  unsigned count = 0;
  qtx_latency_release_fn release = nullptr;
  ASSERT_EQ(NetworkHelper::MeasureLatencyToArray(targets, 2, &results, &count, &release, 500000), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(results[0].host, "127.0.0.1");
  EXPECT_STREQ(results[0].port, port.c_str());
  release(results, count);

  qtx_latency_result* untouched = reinterpret_cast<qtx_latency_result*>(0x1);
  unsigned untouchedCount = 77;
  qtx_latency_target none[] = {{"example.org", "80"}};
  EXPECT_EQ(NetworkHelper::MeasureLatencyToArray(none, 1, &untouched, &untouchedCount, &release, 1000), -2);
  EXPECT_EQ(untouched, reinterpret_cast<qtx_latency_result*>(0x1));
  EXPECT_EQ(untouchedCount, 77u);
  EXPECT_EQ(NetworkHelper::MeasureLatencyToArray(nullptr, 0, &untouched, &untouchedCount, &release, 1000), -2);
  NetworkHelper::FreeLatencyResults(nullptr, 3);
}

}  // namespace
