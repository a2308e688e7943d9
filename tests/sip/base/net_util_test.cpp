// DnsUtil literals, Tuple values, FdSet bounds, the select-based poll group and the
// no-signal socket BIO.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "sip/base/DnsUtil.h"
#include "sip/base/FdPollGrp.h"
#include "sip/base/FdSet.h"
#include "sip/base/SendBio.h"
#include "sip/base/Tuple.h"

using namespace sip;

TEST(DnsUtil, AddressLiterals) {
  const struct {
    const char* text;
    bool v4;
    bool v6;
  } cases[] = {
      {"192.0.2.1", true, false},   {"255.255.255.255", true, false}, {"256.1.1.1", false, false},
      {"1.2.3", false, false},      {"1.2.3.4.5", false, false},      {"01.2.3.4", true, false},
      {"1..2.3", false, false},     {"example.com", false, false},    {"::1", false, true},
      {"[2001:db8::1]", false, true}, {"2001:db8::g", false, false},  {"", false, false},
      {"::ffff:1.2.3.4", false, true}, {"1.2.3.4 ", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DnsUtil::isIpV4Address(c.text), c.v4);
    EXPECT_EQ(DnsUtil::isIpV6Address(c.text), c.v6);
  }
  EXPECT_EQ(DnsUtil::canonicalizeIpV6Address("2001:0DB8:0000:0000:0000:0000:0000:0001"), "2001:db8::1");
  EXPECT_EQ(DnsUtil::canonicalizeIpV6Address("[FE80::0:1]"), "fe80::1");
  EXPECT_EQ(DnsUtil::canonicalizeIpV6Address("not-an-address"), "not-an-address");
  EXPECT_FALSE(DnsUtil::isIpV6Address(Data("::1\0junk", 8)));
  EXPECT_FALSE(DnsUtil::isIpV4Address(Data("1.2.3.4\0", 8)));
  EXPECT_FALSE(DnsUtil::getLocalHostName().empty());
}

TEST(Tuple, ValuesAndPrinting) {
  Tuple t("192.168.1.2", 5060, UDP, "example.com");
  EXPECT_EQ(t.ipVersion(), V4);
  EXPECT_EQ(t.getPort(), 5060);
  EXPECT_EQ(t.presentationFormat(), "192.168.1.2");
  EXPECT_TRUE(t.isPrivateAddress());
  EXPECT_FALSE(t.isLoopback());
  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), "[V4 192.168.1.2:5060 UDP target domain=example.com]");
  Tuple six("::1", 5061, TLS);
  EXPECT_EQ(six.ipVersion(), V6);
  EXPECT_TRUE(six.isLoopback());
  EXPECT_NE(t, six);
  EXPECT_EQ(Tuple("192.168.1.2", 5060, UDP), t);  // domain is not part of equality
  EXPECT_NE(Tuple("192.168.1.2", 5060, TCP), t);
  EXPECT_TRUE(Tuple().isAnyInterface());
  EXPECT_EQ(Tuple::toTransport("tls"), TLS);
  EXPECT_EQ(Tuple::toTransport("bogus"), UNKNOWN_TRANSPORT);
  EXPECT_STREQ(Tuple::toData(static_cast<TransportType>(99)), "UNKNOWN_TRANSPORT");
  Tuple p("10.0.0.1", 70000, UDP);
  EXPECT_EQ(p.getPort(), 0);
}

TEST(FdSet, RefusesDescriptorsSelectCannotHold) {
  FdSet s;
  EXPECT_FALSE(s.setRead(FD_SETSIZE));
  EXPECT_FALSE(s.setWrite(-1));
  EXPECT_FALSE(s.readyToRead(FD_SETSIZE + 10));
  EXPECT_EQ(s.size, 0);
  EXPECT_TRUE(s.setRead(3));
  EXPECT_EQ(s.size, 4);
}

namespace {
struct Recorder : FdPollItemIf {
  FdPollEventMask seen = 0;
  int calls = 0;
  void processPollEvent(FdPollEventMask mask) override {
    seen |= mask;
    ++calls;
  }
};
}  // namespace

TEST(FdPollGrp, SelectGroupDispatchesReadyDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto grp = FdPollGrp::create("fdset");
  ASSERT_TRUE(grp);
  EXPECT_EQ(FdPollGrp::create("epoll"), nullptr);
  Recorder r;
  EXPECT_EQ(grp->addPollItem(FD_SETSIZE, FPEM_Read, &r), 0);
  const FdPollItemHandle h = grp->addPollItem(fds[0], FPEM_Read, &r);
  ASSERT_NE(h, 0);
  EXPECT_FALSE(grp->waitAndProcess(0));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(grp->waitAndProcess(100));
  EXPECT_EQ(r.seen, FPEM_Read);
  grp->delPollItem(h);
  EXPECT_FALSE(grp->waitAndProcess(0));
  EXPECT_EQ(r.calls, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Both modes write without SIGPIPE to a peer that has gone; the waiting one (for blocking
// test peers) waits for bytes, the other reports a retry at once.
TEST(SendBio, WritesToAGonePeerFailWithoutSignalInBothModes) {
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);  // a raised SIGPIPE would end the test
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "waiting" : "never waiting");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    BIO* bio = newSendBio(fds[0], wait);
    ASSERT_NE(bio, nullptr);
    char c = 0;
    if (!wait) {
      EXPECT_EQ(BIO_read(bio, &c, 1), -1);
      EXPECT_TRUE(BIO_should_retry(bio));
    }
    ASSERT_EQ(::send(fds[1], "y", 1, 0), 1);
    EXPECT_EQ(BIO_read(bio, &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(BIO_write(bio, "x", 1), 1);
    ::close(fds[1]);
    EXPECT_EQ(BIO_write(bio, "x", 1), -1);
    EXPECT_FALSE(BIO_should_retry(bio));
    BIO_free(bio);
    ::close(fds[0]);
  }
  sigaction(SIGPIPE, &old, nullptr);
}
