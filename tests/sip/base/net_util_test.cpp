// DnsUtil literals, Tuple values, FdSet waits (descriptors above select()'s old limit
// included), the select-based poll group and the no-signal socket BIO.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peer/descriptor_limit.h"
#include "sip/base/DnsUtil.h"
#include "sip/base/FdPollGrp.h"
#include "sip/base/FdSet.h"
#include "sip/base/SendBio.h"
#include "sip/base/Tuple.h"

using namespace sip;

// Tests the networking helpers, from address text and address values up to waits on real
// descriptors. The wait tests use local socket pairs and pipes, often moved to numbers above
// FD_SETSIZE, and make an end ready by writing to it or closing its peer. They then check both the
// count a wait returns and which descriptors are reported or dispatched. The BIO test writes to a
// closed peer with SIGPIPE at its default action.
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
  // Text that doesn't parse as an address comes back unchanged.
  EXPECT_EQ(DnsUtil::canonicalizeIpV6Address("not-an-address"), "not-an-address");
  // The length of 8 includes the NUL and what follows. A check that stopped at the NUL would see a
  // valid "::1" and accept it.
  EXPECT_FALSE(DnsUtil::isIpV6Address(Data("::1\0junk", 8)));
  EXPECT_FALSE(DnsUtil::isIpV4Address(Data("1.2.3.4\0", 8)));
  EXPECT_FALSE(DnsUtil::getLocalHostName().empty());
}

// Compares with both the C library and the source text. The rows mix one-, two- and three-digit
// parts, with zeros inside and at the ends, where a hand-written formatter would drop or add
// digits.
TEST(DnsUtil, WritesIpV4AddressesAsTheCLibraryDoes) {
  const char* table[] = {"0.0.0.0", "255.255.255.255", "10.77.0.1", "192.168.100.9", "1.20.199.250",
                         "127.0.0.1", "100.10.1.0", "9.99.109.255"};
  for (const char* text : table) {
    SCOPED_TRACE(text);
    in_addr a{};
    ASSERT_EQ(::inet_pton(AF_INET, text, &a), 1);
    char expected[INET_ADDRSTRLEN] = {};
    ASSERT_NE(::inet_ntop(AF_INET, &a, expected, sizeof expected), nullptr);
    EXPECT_EQ(DnsUtil::inet_ntop(a), Data(expected));
    EXPECT_EQ(DnsUtil::inet_ntop(a), Data(text));
  }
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
  // A value outside the enumerators must give the fallback name and not index past a table.
  EXPECT_STREQ(Tuple::toData(static_cast<TransportType>(99)), "UNKNOWN_TRANSPORT");
  // 70000 doesn't fit in 16 bits. The port becomes 0 instead of wrapping to 70000 - 65536 = 4464.
  Tuple p("10.0.0.1", 70000, UDP);
  EXPECT_EQ(p.getPort(), 0);
}

TEST(FdSet, NegativeDescriptorsAreRefused) {
  FdSet s;
  EXPECT_FALSE(s.setRead(-1));
  EXPECT_FALSE(s.setWrite(-1));
  EXPECT_FALSE(s.readyToRead(-1));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.setRead(3));
  EXPECT_FALSE(s.empty());
}

namespace {

// A socket pair moved to descriptor numbers of the row's choosing, closed at the end.
struct HighPair {
  // On failure the members stay -1, which callers detect by comparing them with the numbers they
  // asked for. dup2 silently replaces a descriptor already open at the target, so rows must choose
  // free numbers. They must also differ from those socketpair returns, since the originals are
  // closed afterwards. The copies share the non-blocking mode.
  HighPair(int a, int b) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return;
    reader = ::dup2(pair[0], a);
    writer = ::dup2(pair[1], b);
    ::close(pair[0]);
    ::close(pair[1]);
  }
  ~HighPair() {
    // A test that closes an end itself sets the member to -1, so the number isn't closed twice.
    if (reader >= 0) ::close(reader);
    if (writer >= 0) ::close(writer);
  }
  int reader = -1;
  int writer = -1;
};

// Descriptors the rows move their pairs to, and below them the fillers of a large set.
constexpr int kHighest = 4100;

}  // namespace

// Low, just above FD_SETSIZE and far above it; alone in the set and among enough others that
// the set leaves its inline storage.
TEST(FdSet, DescriptorsAboveFdSetSizeAreWaitedOnAndReportedReady) {
  // Descriptor numbers must be below the process limit, so using kHighest takes a limit of at
  // least kHighest + 1.
  peertest::DescriptorsAtLeast limit(kHighest + 1);
  if (!limit.ok()) GTEST_SKIP() << "descriptor limit below " << kHighest + 1;
  const struct {
    int reader;
    int writer;
    int others;  // other descriptors entered for reading, which stay quiet
  } cases[] = {
      {FD_SETSIZE, FD_SETSIZE + 1, 0},
      {FD_SETSIZE + 5, kHighest, 0},
      {kHighest - 1, FD_SETSIZE + 2, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reader) + "/" + std::to_string(c.writer) + " among " + std::to_string(c.others));
    std::vector<std::unique_ptr<HighPair>> quiet;
    // With 100 pairs this fills 3000 to 3199, clear of the numbers the row's own pair uses.
    for (int i = 0; i < c.others; ++i) quiet.push_back(std::make_unique<HighPair>(3000 + 2 * i, 3001 + 2 * i));
    HighPair p(c.reader, c.writer);
    ASSERT_EQ(p.reader, c.reader);
    ASSERT_EQ(p.writer, c.writer);
    FdSet s;
    // A wait replaces what was entered with what is ready, so the set is filled again before the
    // next full wait.
    auto build = [&] {
      s.reset();
      for (const auto& q : quiet) ASSERT_TRUE(s.setRead(q->reader));
      ASSERT_TRUE(s.setRead(p.reader));
      ASSERT_TRUE(s.setWrite(p.writer));
    };
    build();
    EXPECT_TRUE(s.readyToRead(p.reader)) << "entered counts until a wait";
    // Only the writer counts: its buffer has room, while the reader has no data yet.
    EXPECT_EQ(s.selectMilliSeconds(1000), 1);
    EXPECT_TRUE(s.readyToWrite(p.writer));
    EXPECT_FALSE(s.readyToRead(p.reader)) << "nothing sent yet";
    EXPECT_FALSE(s.readyToRead(p.writer)) << "asked for writing only";
    for (const auto& q : quiet) EXPECT_FALSE(s.readyToRead(q->reader));

    ASSERT_EQ(::write(p.writer, "x", 1), 1);
    build();
    // Now both ends are ready, the reader through the byte just sent.
    EXPECT_EQ(s.selectMilliSeconds(1000), 2);
    EXPECT_TRUE(s.readyToRead(p.reader));
    s.clear(p.reader);
    EXPECT_FALSE(s.readyToRead(p.reader)) << "cleared within the pass";
    EXPECT_TRUE(s.readyToWrite(p.writer));

    char byte;
    // Takes the byte out again; otherwise the reader would still be ready and the next wait
    // couldn't time out.
    ASSERT_EQ(::read(p.reader, &byte, 1), 1);
    s.reset();
    s.setRead(p.reader);
    EXPECT_EQ(s.selectMilliSeconds(20), 0) << "time-out";
    EXPECT_FALSE(s.readyToRead(p.reader));

    ::close(p.writer);
    // Tells the destructor that this end is already closed.
    p.writer = -1;
    s.reset();
    s.setRead(p.reader);
    EXPECT_EQ(s.selectMilliSeconds(1000), 1);
    EXPECT_TRUE(s.readyToRead(p.reader)) << "the peer's close reads as readable, as with select";
  }
}

TEST(FdSet, DescriptorsNotOpenFailTheWaitWithEbadfOnlyWhenNothingIsReady) {
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "beside a writable one" : "alone");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    // A duplicate that is closed after being entered gives a number that was valid when set but
    // isn't open during the wait.
    const int gone = ::dup(pair[0]);
    FdSet s;
    s.setRead(gone);
    if (another) s.setWrite(pair[1]);
    ::close(gone);
    // Cleared so that an EBADF seen below must come from the wait itself.
    errno = 0;
    if (another) {
      // As select() passes over a descriptor closed by another thread while it waits.
      EXPECT_EQ(s.selectMilliSeconds(1000), 1);
      EXPECT_TRUE(s.readyToWrite(pair[1]));
    } else {
      EXPECT_EQ(s.selectMilliSeconds(1000), -1);
      EXPECT_EQ(errno, EBADF);
    }
    EXPECT_FALSE(s.readyToRead(gone));
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

namespace {
// Masks are combined over all calls, so comparing seen with a single flag also shows that no other
// event was ever delivered.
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
  // A negative descriptor or a null item is refused with handle 0, which is why a real handle must
  // be non-zero.
  EXPECT_EQ(grp->addPollItem(-1, FPEM_Read, &r), 0);
  EXPECT_EQ(grp->addPollItem(fds[0], FPEM_Read, nullptr), 0);
  const FdPollItemHandle h = grp->addPollItem(fds[0], FPEM_Read, &r);
  ASSERT_NE(h, 0);
  EXPECT_FALSE(grp->waitAndProcess(0));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(grp->waitAndProcess(100));
  EXPECT_EQ(r.seen, FPEM_Read);
  grp->delPollItem(h);
  // Recorder never reads the pipe, so the byte is still there and the descriptor still readable.
  // Nothing being dispatched therefore shows that the item was removed.
  EXPECT_FALSE(grp->waitAndProcess(0));
  EXPECT_EQ(r.calls, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(FdPollGrp, DescriptorsAboveFdSetSizeAreWaitedOnAndDispatched) {
  peertest::DescriptorsAtLeast limit(kHighest + 1);
  if (!limit.ok()) GTEST_SKIP() << "descriptor limit below " << kHighest + 1;
  HighPair p(FD_SETSIZE + 3, kHighest);
  ASSERT_EQ(p.reader, FD_SETSIZE + 3);
  ASSERT_EQ(p.writer, kHighest);
  auto grp = FdPollGrp::create();
  Recorder reads;
  Recorder writes;
  const FdPollItemHandle r = grp->addPollItem(p.reader, FPEM_Read, &reads);
  const FdPollItemHandle w = grp->addPollItem(p.writer, FPEM_Write, &writes);
  ASSERT_NE(r, 0);
  ASSERT_NE(w, 0);
  EXPECT_TRUE(grp->waitAndProcess(1000));
  EXPECT_EQ(writes.seen, FPEM_Write);
  EXPECT_EQ(reads.calls, 0);
  // The writer stays writable, so it would be dispatched again in the next wait; removing it keeps
  // writes.calls at 1.
  grp->delPollItem(w);
  ASSERT_EQ(::write(p.writer, "x", 1), 1);
  EXPECT_TRUE(grp->waitAndProcess(1000));
  EXPECT_EQ(reads.seen, FPEM_Read);
  EXPECT_EQ(writes.calls, 1);
  // The caller's own loop gets the same descriptors through an FdSet.
  FdSet s;
  grp->buildFdSet(s);
  // The byte sent above is still unread, so the reader is ready again and processFdSet brings its
  // calls to 2.
  ASSERT_EQ(s.selectMilliSeconds(1000), 1);
  EXPECT_TRUE(grp->processFdSet(s));
  EXPECT_EQ(reads.calls, 2);
}

// Both modes write without SIGPIPE to a peer that has gone; the waiting one (for blocking
// test peers) waits for bytes, the other reports a retry at once.
TEST(SendBio, WritesToAGonePeerFailWithoutSignalInBothModes) {
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  // Set explicitly because a disposition of "ignore" can be inherited from the parent process and
  // would hide a raised signal.
  sigaction(SIGPIPE, &dfl, &old);  // a raised SIGPIPE would end the test
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "waiting" : "never waiting");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    BIO* bio = newSendBio(fds[0], wait);
    ASSERT_NE(bio, nullptr);
    char c = 0;
    // Skipped in waiting mode, where a read with nothing sent would block the test.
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
    // No retry is what tells a gone peer from a socket that merely has nothing to offer yet; both
    // calls return -1.
    EXPECT_FALSE(BIO_should_retry(bio));
    BIO_free(bio);
    ::close(fds[0]);
  }
  // Signal dispositions belong to the whole process, so the old one is put back for later tests.
  sigaction(SIGPIPE, &old, nullptr);
}
