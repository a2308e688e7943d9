// DNS stub and RFC 3263 server location against a small DNS responder on 127.0.0.1 that the
// stub is given as its only name server: A, AAAA, SRV, NAPTR and CNAME answers, NXDOMAIN,
// SRV priority and weight order, failover to the second target (refused connection, 503),
// A/AAAA preference, 923 when nothing resolves, the name-server reload, and host addresses
// from the hosts file in the order the system's name service names (a mount namespace of the
// test's own lays its files over /etc/hosts and /etc/nsswitch.conf).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "sip/stack/ServerLocator.h"
#include "stack_test_util.h"
#include "peer/mount_namespace.h"
#include "peer/temp_folder.h"

namespace sip::test {
namespace {

std::string encodeName(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out += static_cast<char>(dot - start);
    out += name.substr(start, dot - start);
    start = dot + 1;
  }
  out += '\0';
  return out;
}

std::string u16(int v) { return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }

// Answers queries from a table of records; unknown names get NXDOMAIN.
class DnsResponder {
 public:
  DnsResponder() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~DnsResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  void addA(const std::string& name, const char* ip) {
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    add(name, 1, std::string(reinterpret_cast<char*>(&a), 4));
  }
  void addAAAA(const std::string& name, const char* ip) {
    in6_addr a{};
    inet_pton(AF_INET6, ip, &a);
    add(name, 28, std::string(reinterpret_cast<char*>(&a), 16));
  }
  void addSrv(const std::string& name, int prio, int weight, int port, const std::string& target) {
    add(name, 33, u16(prio) + u16(weight) + u16(port) + encodeName(target));
  }
  void addNaptr(const std::string& name, int order, int pref, const std::string& service, const std::string& repl) {
    auto str = [](const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; };
    add(name, 35, u16(order) + u16(pref) + str("s") + str(service) + str("") + encodeName(repl));
  }
  void addCname(const std::string& name, const std::string& target) { add(name, 5, encodeName(target)); }
  int queries(const std::string& name, int type) {
    std::lock_guard<std::mutex> l(m_);
    return asked_[{name, type}];
  }

 private:
  void add(const std::string& name, int type, const std::string& rdata) {
    std::lock_guard<std::mutex> l(m_);
    zone_[{name, type}].push_back(rdata);
    names_[name] = true;
  }
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = ::recvfrom(fd_, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 17) continue;
      std::string name;
      size_t i = 12;
      while (i < static_cast<size_t>(n) && q[i] != 0) {
        const size_t l = q[i];
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<char*>(q + i + 1), l);
        i += l + 1;
      }
      const size_t qend = i + 5;
      if (qend > static_cast<size_t>(n)) continue;
      const int type = (q[i + 1] << 8) | q[i + 2];
      for (auto& ch : name) ch = static_cast<char>(tolower(ch));
      std::vector<std::string> answers;
      bool known = false;
      {
        std::lock_guard<std::mutex> l(m_);
        asked_[{name, type}]++;
        known = names_.count(name) != 0;
        auto it = zone_.find({name, type});
        if (it != zone_.end()) answers = it->second;
      }
      std::string r(reinterpret_cast<char*>(q), 2);
      r += known ? std::string("\x81\x80", 2) : std::string("\x81\x83", 2);
      r += u16(1) + u16(static_cast<int>(answers.size())) + u16(0) + u16(0);
      r.append(reinterpret_cast<char*>(q + 12), qend - 12);
      for (const auto& rd : answers) {
        r += std::string("\xc0\x0c", 2) + u16(type) + u16(1) + std::string("\x00\x00\x00\x3c", 4) +
             u16(static_cast<int>(rd.size())) + rd;
      }
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::map<std::pair<std::string, int>, std::vector<std::string>> zone_;
  std::map<std::string, bool> names_;
  std::map<std::pair<std::string, int>, int> asked_;
};

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    std::string name = peertest::TempPattern("vorlan-resolv-");
    int fd = ::mkstemp(name.data());
    ::close(fd);
    path = name;
    write(text);
  }
  void write(const std::string& text) { std::ofstream(path) << text; }
  ~TempFile() { std::remove(path.c_str()); }
};

// A stub that asks only the responder, with short time-outs.
struct StubFixture {
  DnsResponder dns;
  TempFile resolv{"# no name servers\n"};
  std::unique_ptr<DnsStub> stub;
  StubFixture() {
    DnsStub::Options o;
    o.resolvConfPath = resolv.path;
    o.includeSystemServers = false;
    o.timeoutMs = 300;
    o.tries = 1;
    stub = std::make_unique<DnsStub>(DnsStub::NameserverList{Tuple("127.0.0.1", dns.port(), V4, UDP)}, nullptr,
                                     nullptr, nullptr, o);
  }
  void pumpStub() {
    FdSet fds;
    stub->buildFdSet(fds);
    fds.selectMilliSeconds(std::min(stub->getTimeTillNextProcessMS(), 5u));
    stub->process(fds);
  }
  bool pumpUntil(const std::function<bool()>& done, uint64_t ms) {
    const uint64_t end = nowMs() + ms;
    while (!done() && nowMs() < end) pumpStub();
    return done();
  }
};

struct RecordingSink : DnsResultSink {
  std::vector<DNSResult<DnsHostRecord>> a;
  std::vector<DNSResult<DnsAAAARecord>> aaaa;
  std::vector<DNSResult<DnsSrvRecord>> srv;
  std::vector<DNSResult<DnsNaptrRecord>> naptr;
  std::vector<DNSResult<DnsCnameRecord>> cname;
  void onDnsResult(const DNSResult<DnsHostRecord>& r) override { a.push_back(r); }
  void onDnsResult(const DNSResult<DnsAAAARecord>& r) override { aaaa.push_back(r); }
  void onDnsResult(const DNSResult<DnsSrvRecord>& r) override { srv.push_back(r); }
  void onDnsResult(const DNSResult<DnsNaptrRecord>& r) override { naptr.push_back(r); }
  void onDnsResult(const DNSResult<DnsCnameRecord>& r) override { cname.push_back(r); }
  size_t total() const { return a.size() + aaaa.size() + srv.size() + naptr.size() + cname.size(); }
};

TEST(DnsStubTest, EveryRecordTypeReachesTheSinkAndNxdomainFails) {
  StubFixture f;
  f.dns.addA("host.test", "192.0.2.10");
  f.dns.addA("host.test", "192.0.2.11");
  f.dns.addAAAA("host.test", "2001:db8::5");
  f.dns.addSrv("_sip._udp.svc.test", 10, 5, 5070, "host.test");
  f.dns.addNaptr("svc.test", 50, 10, "SIP+D2T", "_sip._tcp.svc.test");
  f.dns.addCname("alias.test", "host.test");
  auto sink = std::make_shared<RecordingSink>();
  f.stub->lookupA("host.test", sink);
  f.stub->lookupAAAA("host.test", sink);
  f.stub->lookupSRV("_sip._udp.svc.test", sink);
  f.stub->lookupNAPTR("svc.test", sink);
  f.stub->lookupCNAME("alias.test", sink);
  f.stub->lookupA("missing.test", sink);
  ASSERT_TRUE(f.pumpUntil([&] { return sink->total() == 6; }, 3000));
  ASSERT_EQ(sink->a.size(), 2u);
  const auto& ok = sink->a[0].domain == "host.test" ? sink->a[0] : sink->a[1];
  const auto& nx = sink->a[0].domain == "host.test" ? sink->a[1] : sink->a[0];
  EXPECT_EQ(ok.status, 0);
  ASSERT_EQ(ok.records.size(), 2u);
  EXPECT_EQ(ok.records[0].host(), "192.0.2.10");
  EXPECT_EQ(ok.records[1].host(), "192.0.2.11");
  EXPECT_NE(nx.status, 0);
  EXPECT_TRUE(nx.records.empty());
  ASSERT_EQ(sink->aaaa[0].records.size(), 1u);
  EXPECT_EQ(sink->aaaa[0].records[0].host(), "2001:db8::5");
  ASSERT_EQ(sink->srv[0].records.size(), 1u);
  EXPECT_EQ(sink->srv[0].records[0].priority, 10);
  EXPECT_EQ(sink->srv[0].records[0].weight, 5);
  EXPECT_EQ(sink->srv[0].records[0].port, 5070);
  EXPECT_EQ(sink->srv[0].records[0].target, "host.test");
  ASSERT_EQ(sink->naptr[0].records.size(), 1u);
  EXPECT_EQ(sink->naptr[0].records[0].service, "SIP+D2T");
  EXPECT_EQ(sink->naptr[0].records[0].replacement, "_sip._tcp.svc.test");
  ASSERT_EQ(sink->cname[0].records.size(), 1u);
  EXPECT_EQ(sink->cname[0].records[0].cname, "host.test");
}

TEST(DnsStubTest, AnswerForASinkThatIsGoneIsDropped) {
  StubFixture f;
  f.dns.addA("host.test", "192.0.2.10");
  auto sink = std::make_shared<RecordingSink>();
  std::weak_ptr<RecordingSink> weak = sink;
  f.stub->lookupA("host.test", sink);
  sink.reset();
  f.pumpUntil([&] { return f.dns.queries("host.test", 1) == 1; }, 2000);
  for (int i = 0; i < 20; ++i) f.pumpStub();
  EXPECT_TRUE(weak.expired());
}

// The resolver is set up again only when the system's servers changed; a changed list of
// additional servers is applied to the resolver that stays.
TEST(DnsStubTest, ReloadSetsUpAgainOnlyWhenTheSystemServersChanged) {
  TempFile resolv("nameserver 192.0.2.1\n");
  DnsStub::Options o;
  o.resolvConfPath = resolv.path;
  DnsStub stub({Tuple("127.0.0.1", 5353, V4, UDP)}, nullptr, nullptr, nullptr, o);
  auto pump = [&] {
    FdSet fds;
    stub.buildFdSet(fds);
    stub.process(fds);
  };
  EXPECT_EQ(stub.setupCount(), 1);
  auto servers = stub.currentNameServers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].presentationFormat(), "192.0.2.1");
  EXPECT_EQ(servers[1].getPort(), 5353);

  stub.setAdditionalNameServers({Tuple("127.0.0.1", 5454, V4, UDP)});
  stub.reloadNameServers();
  pump();
  EXPECT_EQ(stub.setupCount(), 1) << "an unchanged system list keeps the resolver";
  servers = stub.currentNameServers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].presentationFormat(), "192.0.2.1");
  EXPECT_EQ(servers[1].getPort(), 5454) << "the new additional server is used";
  stub.reloadNameServers();
  pump();
  EXPECT_EQ(stub.currentNameServers().size(), 2u) << "nothing added twice";

  resolv.write("nameserver 192.0.2.2\n");
  stub.reloadNameServers();
  pump();
  EXPECT_EQ(stub.setupCount(), 2);
  servers = stub.currentNameServers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].presentationFormat(), "192.0.2.2");
  EXPECT_EQ(servers[1].getPort(), 5454) << "system servers first, then the additional ones";
}

TEST(SrvOrder, PriorityFirstThenWeightedDraws) {
  std::mt19937 rng(7);
  auto rec = [](int prio, int weight, const char* target) { return DnsSrvRecord{prio, weight, 5060, target, "x"}; };
  int heavyFirst = 0;
  const int draws = 400;
  for (int i = 0; i < draws; ++i) {
    auto order = ServerLocator::orderSrv({rec(20, 0, "late"), rec(10, 20, "light"), rec(10, 0, "zero"),
                                          rec(10, 60, "heavy")},
                                         rng);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[2].target, "zero") << "weight 0 last within its priority";
    EXPECT_EQ(order[3].target, "late") << "priority 20 after every priority 10";
    heavyFirst += order[0].target == "heavy";
  }
  // Weight 60 against 20: first in about three draws out of four.
  EXPECT_GT(heavyFirst, draws * 6 / 10);
  EXPECT_LT(heavyFirst, draws * 9 / 10);
}

// A UDP SIP peer that answers every request with a fixed status.
struct AnsweringPeer {
  int fd = -1;
  int port = 0;
  int requests = 0;
  int code;
  IpVersion version;
  AnsweringPeer(int status, IpVersion v = V4, int wantPort = 0) : code(status), version(v) {
    fd = ::socket(v == V6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    Tuple local(v == V6 ? "::1" : "127.0.0.1", wantPort, v, UDP);
    if (::bind(fd, &local.getSockaddr(), local.length()) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    sockaddr_storage a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = Tuple(reinterpret_cast<const sockaddr&>(a), UDP).getPort();
  }
  ~AnsweringPeer() { if (fd >= 0) ::close(fd); }
  void poll() {
    if (fd < 0) return;
    char buf[8192];
    sockaddr_storage from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    auto req = SipMessage::parse(buf, static_cast<size_t>(n));
    if (req->method() == ACK) return;
    ++requests;
    auto r = makeResponse(*req, code, code == 200 ? "OK" : "Service Unavailable");
    const Data bytes = r->getEncoded();
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
};

struct LocateFixture : StubFixture {
  SipStack stack{nullptr, {}, stub.get()};
  Collector tu;
  bool run(const std::function<bool()>& done, uint64_t ms, const std::function<void()>& each = nullptr) {
    return test::pumpUntil(stack, [&] { tu.drain(stack); return done(); }, ms, [&] {
      pumpStub();
      if (each) each();
    });
  }
};

TEST(ServerLocation, SrvOrderAndFailoverOn503ToTheSecondTarget) {
  LocateFixture f;
  f.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  AnsweringPeer first(503), second(200);
  f.dns.addSrv("_sip._udp.example.test", 20, 0, second.port, "b.example.test");
  f.dns.addSrv("_sip._udp.example.test", 10, 0, first.port, "a.example.test");
  f.dns.addA("a.example.test", "127.0.0.1");
  f.dns.addA("b.example.test", "127.0.0.1");
  f.stack.send(makeRequest(OPTIONS, "sip:svc@example.test;transport=udp", "srv-1"));
  ASSERT_TRUE(f.run([&] { return !f.tu.messages.empty(); }, 5000, [&] { first.poll(); second.poll(); }));
  EXPECT_EQ(first.requests, 1) << "priority 10 first";
  EXPECT_EQ(second.requests, 1);
  EXPECT_EQ(f.tu.countResponses(503), 0u) << "the 503 led to the next target, not to the TU";
  EXPECT_EQ(f.tu.countResponses(200), 1u);
}

TEST(ServerLocation, NaptrLeadsToTcpAndARefusedConnectionFailsOver) {
  LocateFixture f;
  f.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  f.stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1");
  const int refused = freeLoopbackPort();
  // A TCP peer that answers 200.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(lfd, 4);
  socklen_t len = sizeof(a);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  const int tcpPort = ntohs(a.sin_port);
  f.dns.addNaptr("naptr.test", 10, 10, "SIP+D2T", "_sip._tcp.naptr.test");
  f.dns.addSrv("_sip._tcp.naptr.test", 10, 0, refused, "dead.naptr.test");
  f.dns.addSrv("_sip._tcp.naptr.test", 20, 0, tcpPort, "live.naptr.test");
  f.dns.addA("dead.naptr.test", "127.0.0.1");
  f.dns.addA("live.naptr.test", "127.0.0.1");
  int conn = -1;
  std::string got;
  f.stack.send(makeRequest(OPTIONS, "sip:svc@naptr.test", "naptr-1"));
  ASSERT_TRUE(f.run([&] { return got.find("\r\n\r\n") != std::string::npos; }, 5000, [&] {
    if (conn < 0) conn = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
    char buf[4096];
    ssize_t n = conn >= 0 ? ::recv(conn, buf, sizeof(buf), 0) : -1;
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }));
  EXPECT_EQ(got.rfind("OPTIONS", 0), 0u);
  EXPECT_NE(got.find("SIP/2.0/TCP"), std::string::npos);
  EXPECT_EQ(f.dns.queries("_sip._udp.naptr.test", 33), 0) << "NAPTR chose TCP";
  auto req = SipMessage::parse(got.data(), got.size());
  const Data answer = makeResponse(*req, 200, "OK")->getEncoded();
  ::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(f.run([&] { return f.tu.countResponses(200) == 1; }, 3000));
  ::close(conn);
  ::close(lfd);
}

TEST(ServerLocation, PreferredIpVersionOrdersAAndAaaa) {
  for (IpVersion preferred : {V4, V6}) {
    SCOPED_TRACE(toString(preferred));
    LocateFixture f;
    f.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
    AnsweringPeer v4(200, V4);
    AnsweringPeer v6(200, V6, v4.port);
    if (v6.fd < 0) GTEST_SKIP() << "no IPv6 loopback on the same port";
    f.stack.addTransport(UDP, 0, V6, StunDisabled, "::1");
    f.dns.addA("dual.test", "127.0.0.1");
    f.dns.addAAAA("dual.test", "::1");
    f.stub->setPreferredIpVersion(preferred);
    f.stack.send(makeRequest(OPTIONS, Data("sip:svc@dual.test:" + std::to_string(v4.port)), "dual-1"));
    ASSERT_TRUE(f.run([&] { return f.tu.countResponses(200) == 1; }, 5000, [&] { v4.poll(); v6.poll(); }));
    EXPECT_EQ(v4.requests, preferred == V4 ? 1 : 0);
    EXPECT_EQ(v6.requests, preferred == V6 ? 1 : 0);
    EXPECT_EQ(f.dns.queries("_sip._udp.dual.test", 33), 0) << "an explicit port means no SRV";
  }
}

// A host's addresses come from the hosts file and DNS in the order nsswitch.conf's "hosts:"
// line names, as every program of the system finds them; a name either source knows resolves.
TEST(DnsStubTest, HostAddressesFollowTheSystemsHostsOrder) {
  struct Case {
    const char* order;  // nsswitch.conf's hosts line
    const char* name;
    RRType type;
    const char* expected;  // the first address; empty: none
    bool dnsAsked;
  };
  const Case cases[] = {
      {"files dns", "both.test", RRType::A, "127.0.0.7", false},
      {"files dns", "Both.TEST", RRType::A, "127.0.0.7", false},  // host names without regard to case
      {"files dns", "fileonly.test", RRType::A, "127.0.0.8", false},
      {"files dns", "both.test", RRType::AAAA, "::1", false},
      {"files dns", "dnsonly.test", RRType::A, "192.0.2.30", true},
      {"files dns", "nowhere.test", RRType::A, "", true},
      {"dns files", "both.test", RRType::A, "192.0.2.20", true},
      {"dns files", "fileonly.test", RRType::A, "127.0.0.8", true},
      {"dns", "fileonly.test", RRType::A, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " " + c.name + " " + toString(c.type));
    const int rc = peertest::InMountNamespace([&] {
      TempFile hosts("127.0.0.7 both.test\n::1 both.test\n127.0.0.8 fileonly.test alias.fileonly.test\n");
      TempFile nsswitch(std::string("hosts: ") + c.order + "\n");
      if (::mount(hosts.path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return 1;
      if (::mount(nsswitch.path.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) return 2;
      StubFixture f;
      f.dns.addA("both.test", "192.0.2.20");
      f.dns.addA("dnsonly.test", "192.0.2.30");
      auto sink = std::make_shared<RecordingSink>();
      f.stub->lookup(c.type, c.name, sink);
      if (!f.pumpUntil([&] { return sink->total() == 1; }, 3000)) return 3;
      std::vector<std::string> got;
      for (const auto& r : sink->a) for (const auto& rec : r.records) got.push_back(rec.host().c_str());
      for (const auto& r : sink->aaaa) for (const auto& rec : r.records) got.push_back(rec.host().c_str());
      const std::string first = got.empty() ? "" : got.front();
      if (first != c.expected) return 4;
      const int asked = f.dns.queries(Data(c.name).lowercased().c_str(), static_cast<int>(c.type)) +
                        f.dns.queries(c.name, static_cast<int>(c.type));
      if ((asked > 0) != c.dnsAsked) return 5;
      return 0;
    });
    if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a mount namespace (needs root)";
    EXPECT_EQ(rc, 0) << "failed at step " << rc;
  }
}

// A request to a host only the hosts file names reaches it.
TEST(ServerLocation, AHostOnlyTheHostsFileNamesIsReached) {
  const int rc = peertest::InMountNamespace([] {
    TempFile hosts("127.0.0.1 registrar.test\n");
    TempFile nsswitch("hosts: files dns\n");
    if (::mount(hosts.path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return 1;
    if (::mount(nsswitch.path.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) return 2;
    LocateFixture f;
    f.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
    AnsweringPeer peer(200);
    f.stack.send(makeRequest(REGISTER, Data("sip:registrar.test:" + std::to_string(peer.port)), "hosts-1"));
    if (!f.run([&] { return !f.tu.messages.empty(); }, 5000, [&] { peer.poll(); })) return 3;
    if (peer.requests != 1 || f.tu.countResponses(200) != 1) return 4;
    return 0;
  });
  if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a mount namespace (needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

TEST(ServerLocation, NothingResolvesGivesLocal923) {
  LocateFixture f;
  f.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
  f.stack.send(makeRequest(REGISTER, "sip:nowhere.test", "nx-1"));
  ASSERT_TRUE(f.run([&] { return !f.tu.messages.empty(); }, 5000));
  const SipMessage* r = f.tu.firstResponse(kLocalNoDnsResults);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->header(h_StatusLine).reason(), "No DNS results");
  EXPECT_FALSE(r->isExternal());
  EXPECT_GE(f.dns.queries("nowhere.test", 35), 1) << "NAPTR first";
  EXPECT_GE(f.dns.queries("_sip._udp.nowhere.test", 33), 1) << "then SRV";
  EXPECT_GE(f.dns.queries("nowhere.test", 1), 1) << "then A";

  // A CANCEL held for an INVITE that never resolves ends with it.
  auto invite = makeRequest(INVITE, "sip:nowhere.test", "nx-2");
  invite->header(h_Vias).push_back(Via());
  invite->header(h_Vias).front().setParam(p_branch, "z9hG4bKnx2");
  auto cancel = makeCancel(*invite);
  f.stack.send(std::move(invite));
  f.stack.send(std::move(cancel));
  ASSERT_TRUE(f.run([&] { return f.tu.countResponses(kLocalNoDnsResults) == 2; }, 5000));
  test::pumpFor(f.stack, 20);
  EXPECT_EQ(f.stack.clientTransactionCount(), 0u);
}

}  // namespace
}  // namespace sip::test
