// Network entries of the function table that need no name server: DSCP, latency through the C
// records and release function, the device id, and the refusals of the DNS entries.
#include "engine/net/net_entries.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/core/appl_event_queue.h"
#include "engine/net/network_helper.h"
#include "engine/net/stun_software.h"

namespace {

TEST(NetEntries, DscpValues) {
  EXPECT_EQ(qtxSetSipDscp(46), 0);
  EXPECT_EQ(qtx::NetworkHelper::GetSipDscp(), 46);
  EXPECT_EQ(qtxSetRtpDscp(34), 0);
  EXPECT_EQ(qtx::NetworkHelper::GetRtpDscp(), 34);
  EXPECT_EQ(qtxSetSipDscp(-1), 0);
  EXPECT_EQ(qtxSetRtpDscp(-1), 0);
}

TEST(NetEntries, MeasureLatency) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(listener, 4);
  socklen_t len = sizeof(a);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));

  qtx_latency_target targets[] = {{"host.example", "80"}, {"127.0.0.1", port.c_str()}};
  void* results = nullptr;
  unsigned count = 0;
  qtx_slot release = nullptr;
  ASSERT_EQ(qtxMeasureLatency(targets, 2, &results, &count, &release, 500), 0);
  ASSERT_EQ(count, 1u);
  auto* list = static_cast<qtx_latency_result*>(results);
  EXPECT_STREQ(list[0].host, "127.0.0.1");
  EXPECT_STREQ(list[0].port, port.c_str());
  reinterpret_cast<qtx_latency_release_fn>(release)(list, count);
  ::close(listener);

  void* untouched = &count;
  EXPECT_EQ(qtxMeasureLatency(targets, 1, &untouched, &count, &release, 100), -2);
  EXPECT_EQ(untouched, &count);
  EXPECT_EQ(qtxMeasureLatency(nullptr, 0, &untouched, &count, &release, 100), -2);
}

TEST(NetEntries, DeviceIdReachesTheSoftwareValue) {
  qtxSetDeviceUniqueId(nullptr);  // ignored
  qtxSetDeviceUniqueId("entry-device");
  const std::string value = qtx::StunSoftware::ValueForDate(20300101);
  EXPECT_EQ(value.substr(0, 48), qtx::StunSoftware::CalcSoftwareAttributeValue("entry-device"));
}

TEST(NetEntries, DnsRefusals) {
  EXPECT_EQ(qtxAddAdditionalNameServer("dns.example.org"), -2);
  EXPECT_EQ(qtxAddAdditionalNameServer("192.0.2.53:53"), -2);
  EXPECT_EQ(qtxAddAdditionalNameServer(nullptr), -1);
  uint64_t id = 0;
  qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  EXPECT_EQ(qtxDnsRequest("example.org", &id, 0), -7);
}

}  // namespace
