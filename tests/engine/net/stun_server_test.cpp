// STUN discovery and port resolution over the SIP stack's UDP transport on 127.0.0.1: the
// mapping-test table against an in-test responder with an alternate address (127.0.0.2),
// the retransmission schedule against a server that drops, refresh cycles, media-socket
// port resolution, names by SRV and A, a lookup that times out or that a stop leaves
// behind, and the basic test against coturn.
#include "engine/net/stun_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "dns_responder.h"
#include "engine/core/engine_events.h"
#include "engine/net/dns_manager.h"
#include "engine/net/random_string.h"
#include "engine/net/stun_message.h"
#include "engine/net/stun_port_answers.h"
#include "net_test_util.h"
#include "sip/stack/UdpTransport.h"
#include "coturn_peer.h"
#include "stun_responder.h"

#include <openssl/crypto.h>

namespace {

// OpenSSL's exit handler must run after the timer queue's thread has ended, or the state that
// thread's digests made is never freed; initialising OpenSSL first orders the exit handlers.
const int kOpenSslFirst = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);

using namespace qtx;
using nettest::StunResponder;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class Owner : public StunServerOwner {
 public:
  bool IsIPv6Allowed() override { return false; }
  void OnStunNetworkChanged() override { changes.fetch_add(1); }
  std::atomic<int> changes{0};
};

// Reads the server's answer off a media socket, as the stream's transmitter does; empty when
// none came within ms.
std::vector<uint8_t> ReadAnswer(int fd, int ms) {
  std::vector<uint8_t> bytes(1500);
  pollfd p{fd, POLLIN, 0};
  const ssize_t n = ::poll(&p, 1, ms) > 0 ? ::recv(fd, bytes.data(), bytes.size(), 0) : -1;
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

std::string TupleText(const sip::Tuple& t) {
  if (t.empty() || t.isAnyInterface()) return "";
  return std::string(t.presentationFormat().c_str()) + ":" + std::to_string(t.getPort());
}

class StunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    udp_ = std::make_unique<sip::UdpTransport>(sip::V4, 0, "127.0.0.1", true, nullptr);
    dns_ = std::make_unique<dns::Manager>(dnsServer_.ManagerConfig(300));
  }

  std::unique_ptr<StunServer> MakeServer(const char* host, uint16_t port, bool allowPrivate = true) {
    auto s = std::make_unique<StunServer>(7, &owner_, udp_.get(), nullptr, dns_.get());
    EXPECT_EQ(s->SetServer(host), 0);
    EXPECT_EQ(s->SetPort(port), 0);
    s->SetUseStunOnPrivateIp(allowPrivate);
    return s;
  }

  // A server on the responder whose discovery found ports mapped alike to 203.0.113.5:40000
  // (network type 7); null when the discovery did not end so.
  std::unique_ptr<StunServer> DiscoveredServer() {
    stun_.SetMapping(StunResponder::kPrimary, {"203.0.113.5", 40000});
    stun_.SetMapping(StunResponder::kAltSamePort, {"203.0.113.5", 40000});
    auto s = MakeServer("127.0.0.1", stun_.PrimaryPort());
    s->StartUsingStun();
    if (!Drive(*s, [&] { return s->GetStunNetworkType() == 7; })) return nullptr;
    return s;
  }

  // The SIP thread's part: transport input, then one STUN poll, then the host's events.
  template <class Pred>
  bool Drive(StunServer& s, Pred pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      sip::FdSet fdset;
      udp_->buildFdSet(fdset);
      fdset.selectMilliSeconds(5);
      udp_->process(fdset, static_cast<uint64_t>(NowNs() / 1000000));
      s.PollStun(NowNs());
      events_.Poll();
      if (pred()) return true;
    }
    return pred();
  }

  std::string Bound() { return TupleText(udp_->getTuple()); }

  nettest::DnsResponder dnsServer_;
  std::unique_ptr<dns::Manager> dns_;
  std::unique_ptr<sip::UdpTransport> udp_;
  Owner owner_;
  nettest::EventRecorder events_;
  StunResponder stun_;
};

TEST_F(StunTest, MappingTests) {
  struct Case {
    const char* what;
    StunResponder::Mapping a, b, c;
    bool other;
    bool asChanged;
    bool xorOnly;
    int type;
    std::string mapped;  // "bound": the transport's own address
    StunState state;
  };
  const Case cases[] = {
      {"open", {}, {}, {}, true, false, false, 2, "bound", AddressAcquired},
      {"A equals B", {"203.0.113.5", 40000}, {"203.0.113.5", 40000}, {}, true, false, false, 7,
       "203.0.113.5:40000", AddressAcquired},
      {"B equals C", {"203.0.113.5", 40000}, {"203.0.113.6", 40001}, {"203.0.113.6", 40001}, true, true, true, 7,
       "203.0.113.6:40001", AddressAcquired},
      {"all differ", {"203.0.113.5", 40000}, {"203.0.113.6", 40001}, {"203.0.113.7", 40002}, true, false, false, 4,
       "", AddressAcquired},
      {"no alternate address", {"203.0.113.5", 40000}, {}, {}, false, false, false, 255, "", Broken},
  };
  for (const Case& c : cases) {
    stun_.SetMapping(StunResponder::kPrimary, c.a);
    stun_.SetMapping(StunResponder::kAltSamePort, c.b);
    stun_.SetMapping(StunResponder::kAlt, c.c);
    stun_.SetOtherAddress(c.other, c.asChanged);
    stun_.SetXorOnly(c.xorOnly);
    events_.stun.clear();
    auto s = MakeServer("127.0.0.1", stun_.PrimaryPort());
    EXPECT_EQ(s->StartUsingStun(), 0);
    ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == c.state; })) << c.what;
    EXPECT_EQ(s->GetStunNetworkType(), c.type) << c.what;
    EXPECT_EQ(TupleText(s->GetStunMappedAddress()), c.mapped == "bound" ? Bound() : c.mapped) << c.what;
    EXPECT_TRUE(s->IsStunResolved()) << c.what;
    events_.Poll();
    ASSERT_FALSE(events_.stun.empty()) << c.what;
    EXPECT_EQ(events_.stun.back().type, c.type) << c.what;
    EXPECT_EQ(events_.stun.back().stunId, 7);
    EXPECT_EQ(s->SetServer("other.test"), -2) << c.what;  // only while not active
    EXPECT_EQ(std::string(s->GetStunServerAddress().c_str()), "127.0.0.1");
  }
}

TEST_F(StunTest, RetransmissionScheduleAgainstSilentServer) {
  stun_.SetDrop(true);
  auto s = MakeServer("127.0.0.1", stun_.PrimaryPort());
  // The server times each retransmission from a clock reading taken before its send, never
  // before this one: so each arrival comes at least its schedule after this moment, however
  // long the sends themselves take.
  const auto started = std::chrono::steady_clock::now();
  s->StartUsingStun();
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == Broken; }, 20000));
  EXPECT_EQ(s->GetStunNetworkType(), 255);
  // The responder's thread may not have read the last datagram yet.
  events_.PollUntil([&] { return stun_.Arrivals().size() >= 12u; });
  const auto arrivals = stun_.Arrivals();
  ASSERT_EQ(arrivals.size(), 12u);  // six sends of a pair each
  const int expectMs[] = {0, 100, 400, 1100, 2600, 5700};
  for (int i = 0; i < 6; ++i) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The kernel's arrival stamps are mapped onto the steady clock to within a millisecond.
    const auto at = duration_cast<milliseconds>(arrivals[2 * i].at - started).count();
    EXPECT_GE(at, expectMs[i] - 1) << "send " << i;
    // Each retransmission waits from the one before, so a late poll on a loaded machine
    // delays all that follow: the upper bound holds per gap, not from the first send.
    if (i > 0) {
      const auto gap = duration_cast<milliseconds>(arrivals[2 * i].at - arrivals[2 * i - 2].at).count();
      EXPECT_LE(gap, expectMs[i] - expectMs[i - 1] + 150) << "send " << i;
    }
    EXPECT_NE(arrivals[2 * i].tid, arrivals[2 * i + 1].tid);  // every request its own id
  }
}

TEST_F(StunTest, RefreshFindsNewPublicAddressOnce) {
  stun_.SetMapping(StunResponder::kPrimary, {"203.0.113.5", 40000});
  stun_.SetMapping(StunResponder::kAltSamePort, {"203.0.113.5", 40000});
  auto s = MakeServer("127.0.0.1", stun_.PrimaryPort());
  s->SetStunRefreshPeriod(500);  // raised to the minimum, 1000
  s->StartUsingStun();
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == AddressAcquired; }));
  EXPECT_EQ(owner_.changes.load(), 0);

  // Same IP, other port: no notification.
  stun_.SetMapping(StunResponder::kPrimary, {"203.0.113.5", 40010});
  stun_.SetMapping(StunResponder::kAltSamePort, {"203.0.113.5", 40010});
  ASSERT_TRUE(Drive(*s, [&] { return TupleText(s->GetStunMappedAddress()) == "203.0.113.5:40010"; }, 3000));
  EXPECT_EQ(owner_.changes.load(), 0);
  // A new IP: one notification.
  stun_.SetMapping(StunResponder::kPrimary, {"198.51.100.9", 40000});
  stun_.SetMapping(StunResponder::kAltSamePort, {"198.51.100.9", 40000});
  ASSERT_TRUE(Drive(*s, [&] { return TupleText(s->GetStunMappedAddress()) == "198.51.100.9:40000"; }, 3000));
  EXPECT_EQ(owner_.changes.load(), 1);
  EXPECT_EQ(s->StopUsingStun(), 0);
  EXPECT_EQ(s->GetStunState(), NotActive);
  EXPECT_EQ(s->StopUsingStun(), -2);
}

TEST_F(StunTest, PrivateAddressNeedsPermission) {
  auto s = MakeServer("127.0.0.1", stun_.PrimaryPort(), false);
  s->StartUsingStun();
  Drive(*s, [] { return false; }, 200);
  EXPECT_EQ(s->GetStunState(), NotActive);
  EXPECT_TRUE(stun_.Arrivals().empty());
  s->SetUseStunOnPrivateIp(true);
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == AddressAcquired; }));
  EXPECT_EQ(s->GetStunNetworkType(), 2);
  // Forbidding private servers again stops discovery on the private destination in use.
  s->SetUseStunOnPrivateIp(false);
  EXPECT_EQ(s->GetStunState(), NotActive);
  s->SetUseStunOnPrivateIp(true);
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == AddressAcquired; }));

  s->Disable(true);
  EXPECT_EQ(s->GetStunState(), NotActive);
  EXPECT_FALSE(s->IsStunEnabled());
  s->Disable(false);
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == AddressAcquired; }));
}

TEST_F(StunTest, NamesBySrvAndByAddressRecord) {
  dnsServer_.AddSrv("_stun._udp.stun.test", {10, 0, stun_.PrimaryPort(), "host.stun.test"});
  dnsServer_.AddA("host.stun.test", "127.0.0.1");
  dnsServer_.AddA("plain.test", "127.0.0.1");
  struct Case {
    const char* host;
    uint16_t port;
  };
  for (const Case& c : {Case{"stun.test", 0}, Case{"plain.test", stun_.PrimaryPort()}}) {
    auto s = MakeServer(c.host, c.port);
    s->StartUsingStun();
    ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == AddressAcquired; }))
        << c.host << " state " << ToString(s->GetStunState()) << " dest " << TupleText(s->GetStunDestination());
    EXPECT_EQ(s->GetStunDestination().getPort(), stun_.PrimaryPort());
    // A network change resolves the configured name again and keeps the SRV port.
    s->ResolveDestination();
    ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == AddressAcquired; })) << c.host;
    EXPECT_EQ(s->GetStunDestination().getPort(), stun_.PrimaryPort()) << c.host;
  }
  auto failing = MakeServer("unknown.test", 3478);
  failing->StartUsingStun();
  ASSERT_TRUE(Drive(*failing, [&] { return failing->GetStunState() == Broken; }));
  EXPECT_TRUE(failing->IsStunResolved());
  EXPECT_EQ(failing->GetStunNetworkType(), 255);
}

using nettest::MediaSocket;

void SendTo(const MediaSocket& m, const std::vector<uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = m.Address();
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::close(fd);
}

template <class Pred>
bool WaitPort(Pred pred, int ms = 3000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST_F(StunTest, PortResolutionOfMediaSocket) {
  MediaSocket media;
  std::unique_ptr<IEvent> none;
  auto s = MakeServer("127.0.0.1", stun_.PrimaryPort());
  EXPECT_EQ(s->AddStunPort(1, -1, NowNs(), OutgoingCall, 5, none), -1);

  // Before any type is reported the entry waits without sending.
  std::unique_ptr<IEvent> event = std::make_unique<CNetworkChangeDetected>();
  ASSERT_EQ(s->AddStunPort(1, media.fd, NowNs(), OutgoingCall, 5, event), 0);
  EXPECT_FALSE(event);  // taken
  StunPort* entry = s->FindStunPort(media.fd, false);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(s->PollStunPort(*entry, NowNs()), 1);
  EXPECT_FALSE(entry->requestSent);

  stun_.SetMapping(StunResponder::kPrimary, {"203.0.113.5", 40000});
  stun_.SetMapping(StunResponder::kAltSamePort, {"203.0.113.5", 40000});
  s->StartUsingStun();
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunNetworkType() == 7; }));

  // A second entry for the socket keeps the first one.
  std::unique_ptr<IEvent> second = std::make_unique<CNetworkChangeDetected>();
  EXPECT_EQ(s->AddStunPort(2, media.fd, NowNs(), IncomingCall, 6, second), 0);
  EXPECT_EQ(s->FindStunPort(media.fd, false)->call, 5);

  stun_.SetDrop(true);
  EXPECT_EQ(s->PollStunPort(*entry, NowNs()), 1);  // sends the first request
  ASSERT_TRUE(entry->requestSent);
  const std::string firstId = entry->transactionId;
  // Early media and an answer to an older transmission are consumed and dropped.
  SendTo(media, {0x80, 0x00, 0x01, 0x02});
  const int64_t start = entry->time;
  ASSERT_TRUE(WaitPort([&] { return s->PollStunPort(*entry, start + 150000000) != 1 || entry->transactionId != firstId; }));
  ASSERT_NE(entry->transactionId, firstId);  // retransmitted with a new id
  SendTo(media, nettest::BuildBindingResponse(firstId, "198.51.100.1", 1, false, "", 0, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s->PollStunPort(*entry, start + 150000000), 1);
  EXPECT_FALSE(entry->resolved);
  EXPECT_EQ(s->FindStunPort(media.fd, true), nullptr);

  stun_.SetDrop(false);
  // The poll at 300 ms retransmits (1: still pending); the answer resolves it (0).
  ASSERT_TRUE(WaitPort([&] { return s->PollStunPort(*entry, start + 350000000) == 0 && entry->resolved; }));
  EXPECT_EQ(nettest::AddressText(entry->publicAddress), "203.0.113.5:40000");
  EXPECT_EQ(s->FindStunPort(media.fd, true), entry);

  // One refresh period after resolution the entry probes again.
  EXPECT_EQ(s->PollStunPort(*entry, entry->time + 999000000), 1);
  EXPECT_EQ(s->PollStunPort(*entry, entry->time + 1000000000LL * 30), 1) << "a refresh request is pending";
  EXPECT_FALSE(entry->resolved);

  EXPECT_EQ(s->RemoveStunPort(media.fd), 0);
  EXPECT_EQ(s->FindStunPort(media.fd, false), nullptr);
}

// What the media stream of a port entry's socket does when it reads the socket first (a
// held call's stream does): it offers each STUN answer to the process's table. The table
// takes the answer to the socket's latest request, once, and the entry resolves from it; a
// stranger's answer, one to an earlier request, and any answer after the entry went are
// refused (and dropped by the stream).
TEST_F(StunTest, AnswerReadByTheSocketsMediaStreamResolvesItsEntry) {
  auto s = DiscoveredServer();
  ASSERT_NE(s, nullptr);
  MediaSocket media;
  StunPortAnswers& answers = StunPortAnswers::Instance();
  std::unique_ptr<IEvent> none;
  ASSERT_EQ(s->AddStunPort(1, media.fd, NowNs(), KeepAlive, -1, none), 0);  // sends at once
  StunPort* entry = s->FindStunPort(media.fd, false);
  ASSERT_NE(entry, nullptr);
  const std::string firstId = entry->transactionId;
  const std::vector<uint8_t> answer = ReadAnswer(media.fd, 3000);
  ASSERT_FALSE(answer.empty());

  const std::vector<uint8_t> stranger =
      nettest::BuildBindingResponse(std::string(12, 's'), "198.51.100.1", 1, false, "", 0, false);
  const struct {
    const char* what;
    const std::vector<uint8_t>* datagram;
    bool taken;
  } offers[] = {
      {"a stranger's answer", &stranger, false},
      {"the answer to the latest request", &answer, true},
      {"the same answer again", &answer, false},
  };
  for (const auto& o : offers) {
    EXPECT_EQ(answers.Offer(media.fd, o.datagram->data(), o.datagram->size()), o.taken) << o.what;
  }
  EXPECT_EQ(s->PollStunPort(*entry, NowNs()), 0);
  EXPECT_TRUE(entry->resolved);
  EXPECT_EQ(nettest::AddressText(entry->publicAddress), "203.0.113.5:40000");

  // The next cycle's request is the one answered now, not the first; once the entry is
  // gone, none is.
  ASSERT_EQ(s->PollStunPort(*entry, entry->time + 1000000000LL * 30), 1);
  const std::vector<uint8_t> refreshed = ReadAnswer(media.fd, 3000);
  ASSERT_FALSE(refreshed.empty());
  const std::vector<uint8_t> toFirst = nettest::BuildBindingResponse(firstId, "198.51.100.1", 1, false, "", 0, false);
  EXPECT_FALSE(answers.Offer(media.fd, toFirst.data(), toFirst.size()));
  EXPECT_EQ(s->RemoveStunPort(media.fd), 0);
  EXPECT_FALSE(answers.Offer(media.fd, refreshed.data(), refreshed.size()));
  EXPECT_EQ(answers.Take(media.fd), std::nullopt);
}

// A second entry for a socket whose first entry's answer the media stream already holds:
// the first entry resolves from that answer, and nothing more leaves the socket.
TEST_F(StunTest, SecondEntryForASocketKeepsTheFirstEntrysAnswer) {
  auto s = DiscoveredServer();
  ASSERT_NE(s, nullptr);
  MediaSocket media;
  std::unique_ptr<IEvent> none;
  ASSERT_EQ(s->AddStunPort(1, media.fd, NowNs(), KeepAlive, -1, none), 0);  // sends at once
  StunPort* entry = s->FindStunPort(media.fd, false);
  ASSERT_NE(entry, nullptr);
  const std::vector<uint8_t> answer = ReadAnswer(media.fd, 3000);
  ASSERT_FALSE(answer.empty());
  ASSERT_TRUE(StunPortAnswers::Instance().Offer(media.fd, answer.data(), answer.size()));

  std::unique_ptr<IEvent> second = std::make_unique<CNetworkChangeDetected>();
  ASSERT_EQ(s->AddStunPort(2, media.fd, NowNs(), OutgoingCall, 6, second), 0);
  EXPECT_FALSE(second);
  ASSERT_EQ(s->FindStunPort(media.fd, false), entry);
  EXPECT_EQ(s->PollStunPort(*entry, NowNs()), 0);
  EXPECT_TRUE(entry->resolved);
  EXPECT_EQ(nettest::AddressText(entry->publicAddress), "203.0.113.5:40000");
  EXPECT_TRUE(ReadAnswer(media.fd, 300).empty()) << "the second entry sent a request";
  EXPECT_EQ(s->RemoveStunPort(media.fd), 0);
}

// A call's entry added while discovery runs, and a server that then gives up: the entry is
// released at once (its call goes on without STUN), never failed nor kept waiting.
TEST_F(StunTest, ServerThatGivesUpReleasesWaitingEntries) {
  const struct {
    const char* what;
    const char* host;
    std::function<void(StunServer&)> giveUp;
  } cases[] = {
      {"its name does not resolve", "unknown.test", [](StunServer&) {}},
      {"it is disabled", "127.0.0.1", [](StunServer& s) { s.Disable(true); }},
      {"it is stopped", "127.0.0.1", [](StunServer& s) { s.StopUsingStun(); }},
  };
  stun_.SetDrop(true);  // discovery against the responder never ends by itself
  for (const auto& c : cases) {
    auto s = MakeServer(c.host, stun_.PrimaryPort());
    s->StartUsingStun();
    MediaSocket media;
    std::unique_ptr<IEvent> none;
    ASSERT_EQ(s->AddStunPort(1, media.fd, NowNs(), OutgoingCall, 5, none), 0) << c.what;
    StunPort* entry = s->FindStunPort(media.fd, false);
    ASSERT_NE(entry, nullptr) << c.what;
    EXPECT_EQ(s->PollStunPort(*entry, NowNs()), 1) << c.what;
    c.giveUp(*s);
    ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() != ServerResolving && s->GetStunState() != AddressResolving; }))
        << c.what;
    entry = s->FindStunPort(media.fd, false);
    ASSERT_NE(entry, nullptr) << c.what << ": the entry went without its call hearing of it";
    const int64_t now = NowNs();
    EXPECT_LE(s->NextDueNs(now), now) << c.what << ": the owner would not poll the entry";
    EXPECT_EQ(s->PollStunPort(*entry, now), StunServer::kPortReleased) << c.what;
    EXPECT_FALSE(entry->requestSent) << c.what;
  }
}

// A lookup that is never answered times out: the server gives up as for a name that does
// not resolve (its waiting entry released, a new one refused), tries the name again only a
// period after the failure, and stays given up while that retry waits.
TEST_F(StunTest, LookupThatTimesOutIsTheServerGivingUp) {
  dns_ = std::make_unique<dns::Manager>(dnsServer_.ManagerConfig(1500));  // longer than the period
  dnsServer_.Drop("silent.test");
  auto s = MakeServer("silent.test", stun_.PrimaryPort());
  s->SetStunRefreshPeriod(1000);
  s->StartUsingStun();
  MediaSocket waiting, later;
  std::unique_ptr<IEvent> none;
  ASSERT_EQ(s->AddStunPort(1, waiting.fd, NowNs(), OutgoingCall, 5, none), 0);
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == Broken; }));
  EXPECT_EQ(s->PollStunPort(*s->FindStunPort(waiting.fd, false), NowNs()), StunServer::kPortReleased);

  bool stayed = true;
  const auto broken = [&] {
    stayed = stayed && s->GetStunState() == Broken;
    return false;
  };
  Drive(*s, broken, 700);
  EXPECT_EQ(dnsServer_.Questions("silent.test"), 1) << "asked again before a period had passed";
  ASSERT_TRUE(Drive(*s, [&] { return broken() || dnsServer_.Questions("silent.test") >= 2; }, 3000));
  Drive(*s, broken, 200);
  EXPECT_TRUE(stayed) << "the retry held the server's users again";
  EXPECT_EQ(s->AddStunPort(1, later.fd, NowNs(), OutgoingCall, 6, none), -2);
}

// Stopped while its name is being looked up, the server stays stopped: nothing is sent to
// the address the lookup's answer names.
TEST_F(StunTest, ServerStoppedWhileItsNameIsLookedUpStaysStopped) {
  dnsServer_.AddA("late.test", "127.0.0.1");
  auto s = MakeServer("late.test", stun_.PrimaryPort());
  s->StartUsingStun();
  ASSERT_EQ(s->StopUsingStun(), 0);
  Drive(*s, [] { return false; }, 500);  // an answer would have come within ms
  EXPECT_EQ(s->GetStunState(), NotActive);
  EXPECT_TRUE(stun_.Arrivals().empty());
}

TEST_F(StunTest, PortResolutionGivesUpAndRefusesUnusableServers) {
  auto s = DiscoveredServer();
  ASSERT_NE(s, nullptr);
  stun_.SetDrop(true);
  MediaSocket media;
  std::unique_ptr<IEvent> none;
  const int64_t t0 = NowNs();
  ASSERT_EQ(s->AddStunPort(1, media.fd, t0, KeepAlive, -1, none), 0);
  StunPort* entry = s->FindStunPort(media.fd, false);
  ASSERT_TRUE(entry->requestSent);
  const int64_t ms = 1000000;
  EXPECT_EQ(s->PollStunPort(*entry, t0 + 50 * ms), 1);
  // Each resend leaves the entry pending: only an answer gives 0.
  for (int64_t at : {100, 300, 700, 1500}) {
    EXPECT_EQ(s->PollStunPort(*entry, t0 + at * ms), 1) << at;
    EXPECT_FALSE(entry->resolved) << at;
  }
  EXPECT_EQ(s->PollStunPort(*entry, t0 + 3000 * ms), 1);
  EXPECT_EQ(s->PollStunPort(*entry, t0 + 3100 * ms), -2);
  EXPECT_TRUE(entry->resolved);

  // A symmetric NAT cannot serve media ports.
  stun_.SetDrop(false);
  stun_.SetMapping(StunResponder::kAltSamePort, {"203.0.113.6", 40001});
  stun_.SetMapping(StunResponder::kAlt, {"203.0.113.7", 40002});
  auto sym = MakeServer("127.0.0.1", stun_.PrimaryPort());
  sym->StartUsingStun();
  ASSERT_TRUE(Drive(*sym, [&] { return sym->GetStunNetworkType() == 4; }));
  MediaSocket other;
  std::unique_ptr<IEvent> kept = std::make_unique<CNetworkChangeDetected>();
  EXPECT_EQ(sym->AddStunPort(1, other.fd, NowNs(), OutgoingCall, 9, kept), -2);
  EXPECT_TRUE(kept);  // refused: the caller keeps its event
}

using nettest::Coturn;

TEST_F(StunTest, AgainstCoturn) {
  if (::access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
  // A port taken between the check and coturn's bind leaves it deaf: start again on others.
  std::optional<Coturn> started;
  stun::Message answer;
  sockaddr_in local{};
  bool up = false;
  for (int start = 0; start < 3 && !up; ++start) {
    started.reset();
    started.emplace();
    ASSERT_NE(started->Port(), 0) << "no port free on both 127.0.0.1 and 127.0.0.2";
    for (int i = 0; i < 50 && !up; ++i) up = started->Ask(answer, local, 100);
  }
  ASSERT_TRUE(up) << "coturn did not answer";
  Coturn& coturn = *started;
  EXPECT_EQ(answer.type, stun::kBindingSuccess);
  SocketAddress mapped;
  ASSERT_TRUE(answer.GetMappedAddress(mapped));
  EXPECT_EQ(nettest::AddressText(mapped), "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
  SocketAddress other;
  if (answer.GetOtherAddress(other)) {
    EXPECT_EQ(std::string(NetworkHelper::AddressToString(other).c_str()), "127.0.0.2");
  }

  auto s = MakeServer("127.0.0.1", coturn.Port());
  s->StartUsingStun();
  ASSERT_TRUE(Drive(*s, [&] { return s->GetStunState() == AddressAcquired; }));
  EXPECT_EQ(s->GetStunNetworkType(), 2);
  EXPECT_EQ(TupleText(s->GetStunMappedAddress()), Bound());
}

}  // namespace

namespace {

// One IPv6 socket on [::1] answering every Binding Request with the XOR-encoded real source.
class StunResponderV6 {
 public:
  StunResponderV6() {
    fd_ = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
    timeval tv{0, 20000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~StunResponderV6() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    uint8_t buf[2048];
    while (!stop_.load()) {
      sockaddr_in6 from{};
      socklen_t len = sizeof(from);
      const ssize_t n = ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 20 || buf[1] != 0x01) continue;
      std::vector<uint8_t> r = {0x01, 0x01, 0, 24, 0x21, 0x12, 0xA4, 0x42};
      r.insert(r.end(), buf + 8, buf + 20);
      const uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42, buf[8], buf[9], buf[10], buf[11],
                                buf[12], buf[13], buf[14], buf[15], buf[16], buf[17], buf[18], buf[19]};
      const uint16_t port = ntohs(from.sin6_port) ^ 0x2112;
      const uint8_t head[] = {0x00, 0x20, 0x00, 20, 0x00, 0x02, static_cast<uint8_t>(port >> 8),
                              static_cast<uint8_t>(port)};
      r.insert(r.end(), head, head + sizeof(head));
      for (int i = 0; i < 16; ++i) r.push_back(from.sin6_addr.s6_addr[i] ^ mask[i]);
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class OwnerV6 : public StunServerOwner {
 public:
  bool IsIPv6Allowed() override { return true; }
  void OnStunNetworkChanged() override {}
};

TEST(StunV6, DiscoveryOverTheIPv6Transport) {
  StunResponderV6 responder;
  if (!responder.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  sip::UdpTransport udp4(sip::V4, 0, "127.0.0.1", true, nullptr);
  sip::UdpTransport udp6(sip::V6, 0, "::1", true, nullptr);
  nettest::DnsResponder dnsServer;
  dns::Manager::Config config;
  config.stubOptions.includeSystemServers = false;
  SocketAddress ns;
  NetworkHelper::ParseAddress(sip::Data("127.0.0.1"), ns, false);
  NetworkHelper::SetPort(dnsServer.Port(), ns);
  config.nameServers.push_back(ns);
  config.probeHostName = "probe.test";
  dns::Manager manager(config);
  OwnerV6 owner;
  StunServer s(9, &owner, &udp4, &udp6, &manager);
  s.SetServer("::1");
  s.SetPort(responder.port());
  s.SetUseStunOnPrivateIp(true);
  s.StartUsingStun();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (s.GetStunState() != AddressAcquired && std::chrono::steady_clock::now() < end) {
    sip::FdSet fdset;
    udp6.buildFdSet(fdset);
    fdset.selectMilliSeconds(5);
    udp6.process(fdset, static_cast<uint64_t>(NowNs() / 1000000));
    s.PollStun(NowNs());
  }
  ASSERT_EQ(s.GetStunState(), AddressAcquired);
  EXPECT_EQ(s.GetStunNetworkType(), 2);
  EXPECT_EQ(TupleText(s.GetStunMappedAddress()), TupleText(udp6.getTuple()));
  EXPECT_FALSE(s.GetStunMappedAddress().isV4());
}

}  // namespace
