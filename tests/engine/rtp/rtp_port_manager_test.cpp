// The RTP port manager on its own instances with a range high in the port space: first free
// port preferred, busy ports skipped, base moves, count 0, double release, system-chosen
// ports, and sockets handed out before a switch to system-chosen ports still closed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <set>

#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_helper.h"
#include "engine/rtp/rtp_port_manager.h"

namespace {

using qtx::RtpPortManager;
using qtx::SocketAddress;

SocketAddress V4() {
  SocketAddress a;
  a.v4.sin_family = AF_INET;
  a.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool PortFree(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  SocketAddress any;
  qtx::NetworkHelper::MakeAnyAddress(sip::V4, static_cast<uint16_t>(port), any);
  const bool free = bind(fd, &any.sa, any.length()) == 0;
  close(fd);
  return free;
}

// A high base whose next `count` ports are free now: the range lies in the ephemeral port
// range, where any other program's socket may sit.
int RandomBase(int count = 40) {
  std::random_device rd;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int base = 40000 + static_cast<int>(rd() % 200) * 64;
    bool all = true;
    for (int p = base; p < base + count && all; ++p) all = PortFree(p);
    if (all) return base;
  }
  return 40000;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(RtpPortManager, FirstFreePortPreferredAndBusySkipped) {
  RtpPortManager m;
  const int base = RandomBase();
  m.ChangePortBase(base, 8);
  // Another program holds base + 1.
  const int other = socket(AF_INET, SOCK_DGRAM, 0);
  SocketAddress any;
  qtx::NetworkHelper::MakeAnyAddress(sip::V4, static_cast<uint16_t>(base + 1), any);
  ASSERT_EQ(bind(other, &any.sa, any.length()), 0);

  SocketAddress a = V4(), b = V4(), c = V4();
  int s1 = m.GetAvailableSocket(a);
  int s2 = m.GetAvailableSocket(b);
  ASSERT_GE(s1, 0);
  ASSERT_GE(s2, 0);
  EXPECT_EQ(ntohs(a.v4.sin_port), base);
  EXPECT_EQ(ntohs(b.v4.sin_port), base + 2);   // base + 1 busy
  EXPECT_FALSE(m.IsPortUsed(base + 1));
  int old = s1;
  m.ReleaseSocket(s1);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_FALSE(m.IsPortUsed(base));
  int s3 = m.GetAvailableSocket(c);
  EXPECT_EQ(ntohs(c.v4.sin_port), base);        // the released port comes back first
  m.ReleaseSocket(s3);
  m.ReleaseSocket(s2);
  EXPECT_EQ(m.SocketsOut(), 0u);
  close(other);
}

TEST(RtpPortManager, RangeChanges) {
  RtpPortManager m;
  const int base = RandomBase();
  m.ChangePortBase(base, 32);
  // Another program may hold a port of the range, so the checks follow the ports handed out.
  std::vector<int> socks;
  std::set<int> ports;
  for (int i = 0; i < 12; ++i) {
    SocketAddress a = V4();
    socks.push_back(m.GetAvailableSocket(a));
    ASSERT_GE(socks.back(), 0);
    ports.insert(ntohs(a.v4.sin_port));
  }
  const int last = *ports.rbegin();
  m.ChangePortBase(base, 32);   // unchanged
  EXPECT_TRUE(m.IsPortUsed(last));
  m.ChangePortBase(base + 8, 32);   // the overlap keeps its marks, the new ports start free
  for (int p = base + 8; p < base + 40; ++p) EXPECT_EQ(m.IsPortUsed(p), ports.count(p) == 1) << p;
  EXPECT_FALSE(m.IsPortUsed(base));
  SocketAddress a = V4();
  m.ChangePortBase(base, 0);   // no usable slot
  EXPECT_EQ(m.GetAvailableSocket(a), -1);
  for (int& s : socks) m.ReleaseSocket(s);
  EXPECT_EQ(m.SocketsOut(), 0u);
}

TEST(RtpPortManager, DoubleReleaseOnlyWarns) {
  RtpPortManager m;
  m.ChangePortBase(RandomBase(), 4);
  SocketAddress a = V4();
  int s = m.GetAvailableSocket(a);
  ASSERT_GE(s, 0);
  const int copy = s;
  m.ReleaseSocket(s);
  // The descriptor number may be reused by someone else now: a second release must not close it.
  const int reused = socket(AF_INET, SOCK_DGRAM, 0);
  int again = copy;
  m.ReleaseSocket(again);
  if (reused == copy) {
    EXPECT_TRUE(IsOpen(reused));
  }
  close(reused);
}

TEST(RtpPortManager, SystemChosenPortsAndSwitchKeepsRecords) {
  RtpPortManager m;
  m.ChangePortBase(RandomBase(), 8);
  SocketAddress a = V4();
  int before = m.GetAvailableSocket(a);
  ASSERT_GE(before, 0);
  m.ChangePortBase(0, 0);
  EXPECT_EQ(m.PortBase(), 0);
  EXPECT_EQ(m.PortCount(), 128);
  SocketAddress b = V4();
  int s = m.GetAvailableSocket(b);
  ASSERT_GE(s, 0);
  EXPECT_NE(ntohs(b.v4.sin_port), 0);
  // A socket handed out before the switch is still closed when given back.
  const int fd = before;
  m.ReleaseSocket(before);
  EXPECT_FALSE(IsOpen(fd));
  m.ReleaseSocket(s);
  SocketAddress v6;
  v6.v6.sin6_family = AF_INET6;
  int s6 = m.GetAvailableSocket(v6);
  if (s6 >= 0) {
    EXPECT_NE(ntohs(v6.v6.sin6_port), 0);
    m.ReleaseSocket(s6);
  }
  SocketAddress none;
  EXPECT_EQ(m.GetAvailableSocket(none), -1);
}

TEST(RtpHelper, AddressesAndBuffers) {
  SocketAddress a = V4();
  a.v4.sin_port = htons(5004);
  auto ep = qtx::CreateRTPAddress(a);
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->rtcpPort, 5005);
  EXPECT_EQ(qtx::RTPAddressToString(ep), "127.0.0.1:5004");
  qtx::SetRTPAddressPort(ep, 6000);
  EXPECT_EQ(qtx::GetRTPAddressPort(ep), 6000);
  EXPECT_EQ(qtx::RTPAddressToString(std::nullopt), "<null>");
  SocketAddress wildcard;
  wildcard.v4.sin_family = AF_INET;
  wildcard.v4.sin_port = htons(5004);
  EXPECT_FALSE(qtx::CreateRTPAddress(wildcard));
  SocketAddress noPort = V4();
  EXPECT_FALSE(qtx::CreateRTPAddress(noPort));
  SocketAddress v6any;
  v6any.v6.sin6_family = AF_INET6;
  v6any.v6.sin6_port = htons(5004);
  EXPECT_FALSE(qtx::CreateRTPAddress(v6any));
  SocketAddress v6 = v6any;
  v6.v6.sin6_addr = in6addr_loopback;
  EXPECT_EQ(qtx::RTPAddressToString(qtx::CreateRTPAddress(v6)), "[::1]:5004");

  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  auto params = qtx::CreateRTPTransmissionParams(a, s);
  ASSERT_TRUE(params);
  qtx::SetRTPReceiveBuffer(params.get(), -1);
  qtx::SetRTPSendBuffer(params.get(), 65536);
  EXPECT_EQ(params->rtpReceiveBuffer, 32768);
  EXPECT_EQ(params->rtpSendBuffer, 65536);
  EXPECT_EQ(params->rtcpReceiveBuffer, 32768);
  close(s);
  EXPECT_EQ(qtx::CreateRTPTransmissionParams(SocketAddress(), 3), nullptr);
}

}  // namespace
