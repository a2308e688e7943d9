// NAT64 detection from AAAA answers that the in-test DNS responder synthesizes the way a
// DNS64 server does (RFC 6052 prefix lengths 32 to 96), and translation of IPv4 addresses.
#include "engine/net/nat64_detector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "dns_responder.h"
#include "engine/net/dns_manager.h"
#include "net_test_util.h"

namespace {

using nettest::DnsResponder;
using qtx::NAT64Detector;
using qtx::SocketAddress;

// RFC 6052 section 2.2 written bit by bit: the IPv4 bits follow the prefix, skipping bits
// 64 to 71.
std::string Synthesize(const std::string& prefix, int bits, const std::string& ipv4) {
  in6_addr a{};
  inet_pton(AF_INET6, prefix.c_str(), &a);
  in_addr v4{};
  inet_pton(AF_INET, ipv4.c_str(), &v4);
  const auto* src = reinterpret_cast<const uint8_t*>(&v4.s_addr);
  // The prefix length is also the index of the first free bit, counted from the most significant
  // bit of byte 0.
  int pos = bits;
  for (int i = 0; i < 32; ++i) {
    // Tested on every bit, because the jump can come in the middle of the address. A 64-bit prefix
    // jumps before the first bit, a 56-bit one after 8 bits, a 96-bit one not at all.
    if (pos >= 64 && pos < 72) pos = 72;
    const bool bit = (src[i / 8] >> (7 - i % 8)) & 1;
    if (bit) a.s6_addr[pos / 8] |= static_cast<uint8_t>(1 << (7 - pos % 8));
    ++pos;
  }
  char out[64];
  inet_ntop(AF_INET6, &a, out, sizeof(out));
  return out;
}

SocketAddress V4(const char* text, uint16_t port) {
  SocketAddress a;
  qtx::NetworkHelper::ParseAddress(sip::Data(text), a, false);
  qtx::NetworkHelper::SetPort(port, a);
  return a;
}

SocketAddress V6(const std::string& text) {
  SocketAddress a;
  qtx::NetworkHelper::ParseAddress(sip::Data(text), a, true);
  return a;
}

class Nat64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<qtx::dns::Manager>(dns_.ManagerConfig(300));
  }

  // Needs the manager that SetUp creates. haveV6 is captured by value, because the lambda goes
  // into the configuration and outlives this call's parameters.
  std::unique_ptr<NAT64Detector> Detector(const char* first, const char* second, bool haveV6 = true) {
    NAT64Detector::Config c;
    c.firstProbeName = first;
    c.secondProbeName = second;
    c.haveIPv6Interface = [haveV6] { return haveV6; };
    c.haveIPv4Interface = [] { return false; };
    return std::make_unique<NAT64Detector>(*manager_, c);
  }

  // Translation of a copy until discovery is over; the last result.
  int WaitFinished(NAT64Detector& d) {
    // At most 500 rounds with 10 ms sleeps, about five seconds. A discovery that never ends gives
    // 1, so the caller's assertion fails instead of the test hanging.
    for (int i = 0; i < 500; ++i) {
      // Made anew each round, because a successful translation rewrites the address in place.
      SocketAddress probe = V4("192.0.2.1", 1);
      const int rc = d.TranslateIPv4Address(probe);
      if (rc != 1) return rc;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 1;
  }

  // Declared before manager_, so the manager is destroyed first, while the responder still runs.
  DnsResponder dns_;
  std::unique_ptr<qtx::dns::Manager> manager_;
};

TEST_F(Nat64Test, PrefixLayouts) {
  struct Case {
    const char* prefix;
    int bits;
  };
  const Case cases[] = {{"64:ff9b::", 96},        {"2001:db8:122:344::", 64}, {"2001:db8:122:300::", 56},
                        {"2001:db8:122::", 48},   {"2001:db8:100::", 40},     {"2001:db8::", 32}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own names, because the responder appends records: a reused name would
    // answer with the prefixes of earlier cases too.
    const std::string first = "first" + std::to_string(n) + ".test";
    const std::string second = "second" + std::to_string(n) + ".test";
    ++n;
    dns_.AddAAAA(first, Synthesize(c.prefix, c.bits, "192.0.2.33"));
    // Same prefix with another IPv4 address, so the two answers differ in the embedded part.
    dns_.AddAAAA(second, Synthesize(c.prefix, c.bits, "198.51.100.1"));
    auto d = Detector(first.c_str(), second.c_str());
    d->nat64Reset();
    ASSERT_EQ(WaitFinished(*d), 0) << c.bits;
    EXPECT_TRUE(d->IsBehindNAT64()) << c.bits;
    EXPECT_EQ(d->DetectedPrefixLength(), c.bits);
    SocketAddress a = V4("203.0.113.9", 5060);
    ASSERT_EQ(d->TranslateIPv4Address(a), 0);
    // The third address was in neither probe answer, so a match shows that the prefix was applied
    // to new input and the port kept.
    EXPECT_EQ(nettest::AddressText(a), "[" + Synthesize(c.prefix, c.bits, "203.0.113.9") + "]:5060") << c.bits;
    EXPECT_TRUE(d->IsAddressNAT64(a)) << c.bits;
    // 2001:db9::1 lies outside all six prefixes; the IPv4 address below is refused although the
    // first probe answer embeds it.
    EXPECT_FALSE(d->IsAddressNAT64(V6("2001:db9::1"))) << c.bits;
    EXPECT_FALSE(d->IsAddressNAT64(V4("192.0.2.33", 0))) << c.bits;
    EXPECT_TRUE(d->ShouldTranslate(V4("192.0.2.1", 1)));
    EXPECT_FALSE(d->ShouldTranslate(V6("2001:db8::1")));
  }
}

TEST_F(Nat64Test, KnownExamples) {
  dns_.AddAAAA("a96.test", "64:ff9b::c000:221");
  dns_.AddAAAA("b96.test", "64:ff9b::c633:6401");
  auto d = Detector("a96.test", "b96.test");
  d->nat64Reset();
  d->nat64Reset();  // the first reset's answers are stale and must not end the second discovery
  ASSERT_EQ(WaitFinished(*d), 0);
  EXPECT_EQ(d->DetectedPrefixLength(), 96);
  SocketAddress a = V4("192.0.2.33", 5060);
  d->TranslateIPv4Address(a);
  EXPECT_EQ(nettest::AddressText(a), "[64:ff9b::c000:221]:5060");
  // An IPv6 destination stays as it is.
  SocketAddress v6 = V6("2001:db8::7");
  EXPECT_EQ(d->TranslateIPv4Address(v6), 0);
  EXPECT_EQ(nettest::AddressText(v6), "[2001:db8::7]:0");

  dns_.AddAAAA("a56.test", Synthesize("2001:db8:122:300::", 56, "192.0.2.33"));
  dns_.AddAAAA("b56.test", Synthesize("2001:db8:122:300::", 56, "198.51.100.1"));
  auto d56 = Detector("a56.test", "b56.test");
  d56->nat64Reset();
  ASSERT_EQ(WaitFinished(*d56), 0);
  SocketAddress b = V4("192.0.2.33", 0);
  d56->TranslateIPv4Address(b);
  // The first octet, 192 or c0, fills bits 56 to 63 and turns 300 into 3c0. Bits 64 to 71 stay
  // zero, and the octets 0, 2 and 33 follow as 0:221.
  EXPECT_EQ(nettest::AddressText(b), "[2001:db8:122:3c0:0:221::]:0");
}

TEST_F(Nat64Test, WellKnownNameFindsItsLayout) {
  // Both probes ask ipv4only.arpa: equal answers, yet the embedded 192.0.0.170 names the
  // layout.
  struct Case {
    const char* prefix;
    int bits;
  };
  for (const Case& c : {Case{"2001:db8:122:300::", 56}, Case{"64:ff9b::", 96}, Case{"2001:db8::", 32}}) {
    // A new responder for each case, since all cases use the same name and its records would pile
    // up. The detector is declared last and so goes before the manager and responder it works
    // with.
    DnsResponder local;
    qtx::dns::Manager manager(local.ManagerConfig(300));
    local.AddAAAA("ipv4only.arpa", Synthesize(c.prefix, c.bits, "192.0.0.170"));
    NAT64Detector::Config dc;
    dc.haveIPv6Interface = [] { return true; };
    NAT64Detector d(manager, dc);
    d.nat64Reset();
    ASSERT_EQ(WaitFinished(d), 0) << c.bits;
    EXPECT_EQ(d.DetectedPrefixLength(), c.bits);
  }
}

TEST_F(Nat64Test, NegativeOutcomes) {
  // The responder knows these names, so an AAAA question gets a success reply without records,
  // while unknown.test gets NXDOMAIN. Both kinds of failure must end in -2.
  dns_.AddA("aonly.test", "192.0.2.1");
  dns_.AddA("aonly2.test", "198.51.100.1");
  dns_.Drop("silent.test");
  SocketAddress a = V4("192.0.2.33", 5060);

  auto before = Detector("aonly.test", "aonly2.test");
  // 1 means that no result is available yet; it is returned before the first nat64Reset as well as
  // during discovery.
  EXPECT_EQ(before->TranslateIPv4Address(a), 1);  // nothing started yet

  struct Case {
    const char* first;
    const char* second;
    bool haveV6;
  };
  const Case cases[] = {
      {"aonly.test", "aonly2.test", true},     // no DNS64: answers are IPv4
      {"unknown.test", "unknown2.test", true},  // DNS failure
      {"aonly.test", "aonly2.test", false},     // no IPv6 interface: finished at once
  };
  for (const Case& c : cases) {
    auto d = Detector(c.first, c.second, c.haveV6);
    d->nat64Reset();
    EXPECT_EQ(WaitFinished(*d), -2) << c.first;
    EXPECT_FALSE(d->IsBehindNAT64());
    // A copy, so that a translation made by mistake could not change the input of the later cases.
    SocketAddress copy = a;
    EXPECT_EQ(d->TranslateIPv4Address(copy), -2);
    EXPECT_EQ(nettest::AddressText(copy), "192.0.2.33:5060");
    EXPECT_FALSE(d->ShouldTranslate(a));
  }

  // The responder stays silent for this name, so the question is open until the 300 ms time-out.
  // The call right after the reset therefore meets an unfinished discovery and must leave the
  // address alone.
  auto pending = Detector("silent.test", "silent.test");
  pending->nat64Reset();
  SocketAddress copy = a;
  EXPECT_EQ(pending->TranslateIPv4Address(copy), 1);
  EXPECT_EQ(nettest::AddressText(copy), "192.0.2.33:5060");
}

}  // namespace
