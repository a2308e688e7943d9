// TLS: certificates made at set-up (a CA, server certificates good, expired, of an unknown
// CA, for another name), a stack with a domain TLS transport as server and a second stack
// as client: requests and responses both ways, 924 for a name mismatch and for a refused
// chain, acceptance after a certificate exception or with verification off, the four hooks
// and their results, host-name matching, certificate names, the stores and domain contexts,
// a raw OpenSSL peer that closes while the stack writes (no SIGPIPE), and handshakes that
// fail told apart from a refused connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "sip/base/SendBio.h"
#include "stack_test_util.h"
#include "test_certs.h"
#include "utils/security/security.h"

namespace sip::test {
namespace {

namespace usec = qtx::utils::security;

// Records the hook calls; the exception check and the verification switch are the
// utility library's, as the engine's security object does it.
class RecordingSecurity : public Security {
 public:
  struct Check {
    int result;
    std::string expected;
    std::string actual;
  };
  std::vector<std::string> created;
  std::vector<Check> checks;
  void onTlsConnectionCreated(SSL* ssl, const Data& target) override {
    created.push_back(target.str());
    usec::GetConnectionVerifyState(ssl)->target = target.str();
  }
  bool isCertVerificationDisabled() const override { return usec::IsVerificationDisabled(); }
  void onCertNameCheck(SSL*, int result, const Data& expected, const Data& actual) override {
    checks.push_back({result, expected.str(), actual.str()});
  }
  bool CheckCertException(SSL* ssl) override { return usec::CheckCertException(ssl); }
};

struct TlsPair {
  SipStack server;
  SipStack client;
  RecordingSecurity* clientSecurity;
  Transport* serverTls = nullptr;
  Collector serverTu, clientTu;

  TlsPair(const KeyCert& serverCert, const KeyCert* trustedCa)
      : server(std::make_unique<Security>()),
        client(std::make_unique<RecordingSecurity>()),
        clientSecurity(static_cast<RecordingSecurity*>(client.getSecurity())) {
    server.getSecurity()->addCertX509(BaseSecurity::DomainCert, "sip.test", serverCert.certRef());
    server.getSecurity()->addPrivateKeyPKEY(BaseSecurity::DomainPrivateKey, "sip.test", serverCert.keyRef());
    serverTls = server.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1", "sip.test");
    client.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1");
    if (trustedCa) client.getSecurity()->addRootCertX509(trustedCa->cert);
  }
  bool pump(const std::function<bool()>& done, uint64_t ms) {
    const uint64_t end = nowMs() + ms;
    while (nowMs() < end) {
      serverTu.drain(server);
      clientTu.drain(client);
      if (done()) return true;
      for (SipStack* s : {&server, &client}) {
        FdSet fds;
        s->buildFdSet(fds);
        fds.selectMilliSeconds(2);
        s->process(fds);
      }
    }
    return done();
  }
  void sendOptions(const char* targetDomain) {
    auto req = makeRequest(OPTIONS, Data(std::string("sips:svc@") + targetDomain), "tls-1");
    req->setDestination(Tuple("127.0.0.1", serverTls->port(), V4, TLS, targetDomain));
    client.send(std::move(req));
  }
};

struct CaSet {
  std::unique_ptr<KeyCert> ca = makeCert("Test CA", nullptr, nullptr, -kDay, 30 * kDay, true);
  std::unique_ptr<KeyCert> otherCa = makeCert("Other CA", nullptr, nullptr, -kDay, 30 * kDay, true);
};

enum class ServerCert { Good, Expired, UnknownCa };
// What the user accepted of the certificate beforehand: nothing, the certificate (its chain),
// or the certificate for "other.test" although it names another host.
enum class Accepted { Nothing, Certificate, ForOtherTest };

struct TlsCase {
  const char* name;
  ServerCert cert;
  const char* target;
  Accepted accepted;
  bool verificationOff;
  int expectCode;
  const char* expectReason;
  int expectCheck;
};

class TlsCheckTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  void TearDown() override { usec::SetVerificationDisabled(false); }
};

TEST_P(TlsCheckTest, PeerCheckDecidesAndReportsThroughTheHooks) {
  const TlsCase c = GetParam();
  CaSet cas;
  std::unique_ptr<KeyCert> cert;
  switch (c.cert) {
    case ServerCert::Good: cert = makeCert("sip.test", "DNS:sip.test", cas.ca.get(), -kDay, 30 * kDay); break;
    case ServerCert::Expired: cert = makeCert("sip.test", "DNS:sip.test", cas.ca.get(), -30 * kDay, -kDay); break;
    case ServerCert::UnknownCa: cert = makeCert("sip.test", "DNS:sip.test", cas.otherCa.get(), -kDay, 30 * kDay); break;
  }
  const std::string pem = cert->pem();
  if (c.accepted == Accepted::Certificate) {
    ASSERT_EQ(usec::addKnownCertPEM(pem.c_str(), static_cast<int>(pem.size())), 0);
  }
  if (c.accepted == Accepted::ForOtherTest) {
    ASSERT_EQ(usec::addKnownCertPEMForHost(pem.c_str(), static_cast<int>(pem.size()), "other.test"), 0);
  }
  usec::SetVerificationDisabled(c.verificationOff);
  TlsPair pair(*cert, cas.ca.get());
  pair.sendOptions(c.target);
  ASSERT_TRUE(pair.pump([&] { return !pair.clientTu.messages.empty() || !pair.serverTu.messages.empty(); }, 20000));
  if (c.expectCode == 200) {
    ASSERT_TRUE(pair.pump([&] { return pair.serverTu.countRequests(OPTIONS) == 1; }, 20000));
    pair.server.send(makeResponse(*pair.serverTu.firstRequest(OPTIONS), 200, "OK"));
    ASSERT_TRUE(pair.pump([&] { return pair.clientTu.countResponses(200) == 1; }, 20000));
  } else {
    ASSERT_TRUE(pair.pump([&] { return !pair.clientTu.messages.empty(); }, 20000));
    const SipMessage* r = pair.clientTu.firstResponse(c.expectCode);
    ASSERT_NE(r, nullptr) << c.name << ": got " << pair.clientTu.messages[0]->brief();
    EXPECT_EQ(r->header(h_StatusLine).reason(), c.expectReason);
    EXPECT_FALSE(r->isExternal());
    EXPECT_EQ(pair.serverTu.countRequests(OPTIONS), 0u) << "nothing was sent over a refused connection";
  }
  ASSERT_EQ(pair.clientSecurity->created.size(), 1u);
  EXPECT_EQ(pair.clientSecurity->created[0], c.target);
  ASSERT_EQ(pair.clientSecurity->checks.size(), 1u);
  EXPECT_EQ(pair.clientSecurity->checks[0].result, c.expectCheck);
  EXPECT_EQ(pair.clientSecurity->checks[0].expected, c.target);
  EXPECT_EQ(pair.clientSecurity->checks[0].actual, c.expectCheck == 3 ? "" : "sip.test");
}

INSTANTIATE_TEST_SUITE_P(
    Checks, TlsCheckTest,
    ::testing::Values(
        TlsCase{"accepted", ServerCert::Good, "sip.test", Accepted::Nothing, false, 200, "", 1},
        TlsCase{"case differs", ServerCert::Good, "SIP.Test", Accepted::Nothing, false, 200, "", 1},
        TlsCase{"wrong host name", ServerCert::Good, "other.test", Accepted::Nothing, false, 924,
                "Certificate Name Mismatch", 2},
        TlsCase{"unknown CA", ServerCert::UnknownCa, "sip.test", Accepted::Nothing, false, 924,
                "Certificate Validation Failure", 3},
        TlsCase{"expired", ServerCert::Expired, "sip.test", Accepted::Nothing, false, 924,
                "Certificate Validation Failure", 3},
        TlsCase{"exception for unknown CA", ServerCert::UnknownCa, "sip.test", Accepted::Certificate, false, 200, "", 1},
        // Accepting the certificate does not accept it for a host it does not name.
        TlsCase{"exception for wrong name", ServerCert::Good, "other.test", Accepted::Certificate, false, 924,
                "Certificate Name Mismatch", 2},
        TlsCase{"exception for wrong name at that host", ServerCert::Good, "other.test", Accepted::ForOtherTest, false,
                200, "", 1},
        TlsCase{"exception for wrong name at another host", ServerCert::Good, "third.test", Accepted::ForOtherTest, false,
                924, "Certificate Name Mismatch", 2},
        TlsCase{"verification off", ServerCert::UnknownCa, "other.test", Accepted::Nothing, true, 200, "", 0}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n) if (ch == ' ') ch = '_';
      return n;
    });

TEST(TlsTransport, RequestsAndResponsesBothWaysOverOneConnection) {
  CaSet cas;
  auto cert = makeCert("sip.test", "DNS:sip.test", cas.ca.get(), -kDay, 30 * kDay);
  TlsPair pair(*cert, cas.ca.get());
  pair.sendOptions("sip.test");
  ASSERT_TRUE(pair.pump([&] { return pair.serverTu.countRequests(OPTIONS) == 1; }, 20000));
  const SipMessage& in = *pair.serverTu.firstRequest(OPTIONS);
  EXPECT_EQ(in.getSource().getType(), TLS);
  EXPECT_EQ(in.header(h_Vias).front().transport(), "TLS");
  pair.server.send(makeResponse(in, 200, "OK"));
  ASSERT_TRUE(pair.pump([&] { return pair.clientTu.countResponses(200) == 1; }, 20000));
  // The server side sends a request back over the client's connection.
  auto back = makeRequest(OPTIONS, "sips:client@127.0.0.1", "tls-back");
  back->setDestination(in.getSource());
  pair.server.send(std::move(back));
  ASSERT_TRUE(pair.pump([&] { return pair.clientTu.countRequests(OPTIONS) == 1; }, 20000));
  pair.client.send(makeResponse(*pair.clientTu.firstRequest(OPTIONS), 200, "OK"));
  ASSERT_TRUE(pair.pump([&] { return pair.serverTu.countResponses(200) == 1; }, 20000));
  EXPECT_EQ(pair.clientSecurity->created.size(), 1u) << "one connection carried everything";

  // Another name at the same address does not ride on the connection checked for sip.test.
  pair.sendOptions("other.test");
  ASSERT_TRUE(pair.pump([&] { return pair.clientTu.firstResponse(924) != nullptr; }, 20000));
  EXPECT_EQ(pair.clientSecurity->created.size(), 2u);
}

// A TLS server that takes the handshake and the REGISTER and never answers (a flow lost on
// the way): the time-out closes the connection, and the next REGISTER goes over a new one,
// which is served.
TEST(TlsTransport, AConnectionSilentForATimeOutIsLeftForANewOne) {
  CaSet cas;
  auto cert = makeCert("sip.test", "DNS:sip.test", cas.ca.get(), -kDay, 30 * kDay);
  TlsPair pair(*cert, cas.ca.get());
  const auto registerOnce = [&](uint32_t cseq) {
    auto req = makeRequest(REGISTER, "sips:svc@sip.test", "tls-silent", cseq);
    req->setDestination(Tuple("127.0.0.1", pair.serverTls->port(), V4, TLS, "sip.test"));
    pair.client.send(std::move(req), 3000);
  };
  registerOnce(1);
  ASSERT_TRUE(pair.pump([&] { return pair.clientTu.firstResponse(408) != nullptr; }, 20000));
  EXPECT_EQ(pair.serverTu.countRequests(REGISTER), 1u) << "it came, and was left unanswered";
  registerOnce(2);
  ASSERT_TRUE(pair.pump([&] { return pair.serverTu.countRequests(REGISTER) == 2; }, 20000));
  pair.server.send(makeResponse(*pair.serverTu.messages.back(), 200, "OK"));
  ASSERT_TRUE(pair.pump([&] { return pair.clientTu.firstResponse(200) != nullptr; }, 20000));
  EXPECT_EQ(pair.clientSecurity->created.size(), 2u) << "the second REGISTER had a connection of its own";
}

// A raw OpenSSL server that reads the first message and closes; the next write of the
// stack then meets a peer that is gone (EPIPE), which must not raise SIGPIPE.
TEST(TlsTransport, PeerClosingMidWriteRaisesNoSigpipe) {
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);  // a raised SIGPIPE would end this test process
  CaSet cas;
  auto cert = makeCert("sip.test", "DNS:sip.test", cas.ca.get(), -kDay, 30 * kDay);
  SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(sctx, cert->cert);
  SSL_CTX_use_PrivateKey(sctx, cert->key);
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(lfd, 1);
  socklen_t len = sizeof(a);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  std::atomic<bool> readDone{false};
  std::atomic<bool> closed{false};
  std::thread peer([&] {
    pollfd p{lfd, POLLIN, 0};
    if (::poll(&p, 1, 5000) > 0) {
      int fd = ::accept(lfd, nullptr, nullptr);
      SSL* ssl = SSL_new(sctx);
      BIO* bio = sip::newSendBio(fd, true);  // the peer itself must not raise SIGPIPE either
      SSL_set_bio(ssl, bio, bio);
      if (SSL_accept(ssl) == 1) {
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof(buf));
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
      }
      readDone = true;
      usleep(20000);
      ::close(lfd);  // later connections are refused
      ::close(fd);
      SSL_free(ssl);
    } else {
      ::close(lfd);
    }
    closed = true;
  });
  (void)closed;
  SipStack client(std::make_unique<Security>());
  client.getSecurity()->addRootCertX509(cas.ca->cert);
  client.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1");
  auto first = makeRequest(OPTIONS, "sips:svc@sip.test", "tls-pipe-1");
  first->setDestination(Tuple("127.0.0.1", port, V4, TLS, "sip.test"));
  client.send(std::move(first));
  // Pump only until the peer has read, so the stack does not see the close before it writes.
  pumpUntil(client, [&] { return readDone.load(); }, 5000);
  peer.join();
  usleep(50000);
  auto big = makeRequest(MESSAGE, "sips:svc@sip.test", "tls-pipe-2");
  big->setBody(Data(std::string(3 * 1024 * 1024, 'x')));
  big->setDestination(Tuple("127.0.0.1", port, V4, TLS, "sip.test"));
  client.send(std::move(big));
  Collector tu;
  EXPECT_TRUE(pumpUntil(client, [&] { tu.drain(client); return tu.messages.size() >= 2; }, 8000));
  EXPECT_EQ(tu.countResponses(503), 2u);
  SSL_CTX_free(sctx);
  sigaction(SIGPIPE, &old, nullptr);
}

// A server reached over TCP that does not take the TLS handshake: the request fails with the
// stack's own 503 naming the handshake, so the account and the request say what went wrong,
// where a refused connection (nobody listening) stays "Service Unavailable". A peer that
// closes at once, one that answers in plain SIP, one that sends a TLS alert (it speaks only
// TLS 1.3 to a client held to 1.2); one that holds the connection and says nothing (a SIP
// server's TCP port waiting for a message) until the REGISTER's 1.5 s time-out, which names
// the handshake.
struct HandshakePeer {
  const char* name;
  std::function<void(int fd)> serve;  // given each accepted connection; null: nobody listens
  int code;
  const char* reason;
};

TEST(TlsTransport, AFailedHandshakeIsToldApartFromARefusedConnection) {
  CaSet cas;
  auto cert = makeCert("sip.test", "DNS:sip.test", cas.ca.get(), -kDay, 30 * kDay);
  SSL_CTX* modern = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(modern, cert->cert);
  SSL_CTX_use_PrivateKey(modern, cert->key);
  SSL_CTX_set_min_proto_version(modern, TLS1_3_VERSION);
  const HandshakePeer peers[] = {
      {"closesAtOnce", [](int) {}, 503, "TLS Handshake Failed"},
      {"answersPlainSip",
       [](int fd) {
         char buf[4096];
         pollfd p{fd, POLLIN, 0};
         if (::poll(&p, 1, 5000) > 0) (void)!::read(fd, buf, sizeof buf);
         const char answer[] = "SIP/2.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
         (void)!::write(fd, answer, sizeof answer - 1);
       },
       503, "TLS Handshake Failed"},
      {"sendsAnAlert",
       [&](int fd) {
         SSL* ssl = SSL_new(modern);
         SSL_set_fd(ssl, fd);
         SSL_accept(ssl);  // refuses the client's TLS 1.2 with a protocol_version alert
         SSL_free(ssl);
       },
       503, "TLS Handshake Failed"},
      {"staysSilent",
       [](int fd) {
         char buf[4096];
         const uint64_t end = nowMs() + 4000;
         for (pollfd p{fd, POLLIN, 0}; nowMs() < end;)
           if (::poll(&p, 1, 100) > 0 && ::read(fd, buf, sizeof buf) <= 0) break;
       },
       408, "Request Timeout (TLS handshake not completed)"},
      {"refused", nullptr, 503, "Service Unavailable"},
  };
  for (const HandshakePeer& peer : peers) {
    SCOPED_TRACE(peer.name);
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::thread server;
    if (peer.serve) {
      ::listen(lfd, 4);
      server = std::thread([&] {
        pollfd p{lfd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        const int fd = ::accept(lfd, nullptr, nullptr);
        peer.serve(fd);
        ::close(fd);
      });
    }
    SipStack client(std::make_unique<Security>());
    client.getSecurity()->addRootCertX509(cas.ca->cert);
    for (SSL_CTX* ctx : {client.getSecurity()->getTlsCtx(), client.getSecurity()->getSslCtx()})
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    client.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1");
    auto req = makeRequest(REGISTER, "sips:sip.test", std::string("tls-hs-") + peer.name);
    req->setDestination(Tuple("127.0.0.1", port, V4, TLS, "sip.test"));
    client.send(std::move(req), 1500);
    Collector tu;
    EXPECT_TRUE(pumpUntil(client, [&] { tu.drain(client); return !tu.messages.empty(); }, 20000));
    if (server.joinable()) server.join();
    ::close(lfd);
    const SipMessage* r = tu.firstResponse(peer.code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header(h_StatusLine).reason(), peer.reason);
    EXPECT_FALSE(r->isExternal());
  }
  SSL_CTX_free(modern);
}

struct MatchCase {
  const char* certName;
  const char* domain;
  bool wildcards;
  bool match;
};

class HostMatchTest : public ::testing::TestWithParam<MatchCase> {
 protected:
  void TearDown() override { BaseSecurity::allowWildcardCertificates = false; }
};

TEST_P(HostMatchTest, MatchesAsDocumented) {
  const MatchCase c = GetParam();
  BaseSecurity::allowWildcardCertificates = c.wildcards;
  EXPECT_EQ(BaseSecurity::matchHostName(c.certName, c.domain), c.match) << c.certName << " vs " << c.domain;
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostMatchTest,
    ::testing::Values(MatchCase{"sip.example.com", "sip.example.com", false, true},
                      MatchCase{"SIP.Example.COM", "sip.example.com", false, true},
                      MatchCase{"sip.example.com.", "sip.example.com", false, true},
                      MatchCase{"sip.example.com", "sip2.example.com", false, false},
                      MatchCase{"*.example.com", "sip.example.com", false, false},
                      MatchCase{"*.example.com", "sip.example.com", true, true},
                      MatchCase{"*.example.com", "a.b.example.com", true, false},
                      MatchCase{"*.example.com", "example.com", true, false},
                      MatchCase{"*.example.com", ".example.com", true, false},
                      MatchCase{"*.example.com", "sip.example.org", true, false},
                      MatchCase{"", "sip.example.com", true, false},
                      MatchCase{"sip*.example.com", "sip1.example.com", true, false},
                      MatchCase{"127.0.0.1", "127.0.0.1", false, false},
                      MatchCase{"::1", "::1", false, false}));

// A certificate (CN, subjectAltName or none) against the name a connection dialled, through
// the names getCertNames gives and matchPeerName, as both TLS transports check them.
struct PeerNameCase {
  const char* cn;
  const char* san;  // null: none
  const char* target;
  bool match;
};

class PeerNameMatchTest : public ::testing::TestWithParam<PeerNameCase> {
 protected:
  void TearDown() override { BaseSecurity::allowWildcardCertificates = false; }
};

TEST_P(PeerNameMatchTest, MatchesAsDocumented) {
  const PeerNameCase c = GetParam();
  BaseSecurity::allowWildcardCertificates = true;
  auto cert = makeCert(c.cn, c.san, nullptr, -kDay, kDay);
  bool matched = false;
  for (const auto& name : BaseSecurity::getCertNames(cert->cert)) {
    matched = matched || BaseSecurity::matchPeerName(name, c.target);
  }
  EXPECT_EQ(matched, c.match) << "CN=" << c.cn << " SAN=" << (c.san ? c.san : "(none)") << " vs " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Names, PeerNameMatchTest,
    ::testing::Values(PeerNameCase{"x", "IP:127.0.0.1", "127.0.0.1", true},
                      PeerNameCase{"x", "IP:127.0.0.1", "127.0.0.2", false},
                      PeerNameCase{"x", "IP:127.0.0.2,IP:127.0.0.1", "127.0.0.1", true},
                      PeerNameCase{"x", "IP:::1", "::1", true},
                      PeerNameCase{"x", "IP:::1", "0:0::1", true},
                      PeerNameCase{"x", "IP:::1", "[::1]", true},
                      PeerNameCase{"x", "IP:0:0:0:0:0:0:0:1", "::1", true},
                      PeerNameCase{"x", "IP:::1", "::2", false},
                      // Byte for byte: the mapped form is another address than the IPv4 one.
                      PeerNameCase{"x", "IP:::ffff:127.0.0.1", "127.0.0.1", false},
                      PeerNameCase{"x", "IP:127.0.0.1", "::1", false},
                      // Names and addresses never prove each other.
                      PeerNameCase{"x", "DNS:localhost", "127.0.0.1", false},
                      PeerNameCase{"x", "DNS:127.0.0.1", "127.0.0.1", false},
                      PeerNameCase{"x", "DNS:::1", "::1", false},
                      PeerNameCase{"x", "URI:sip:127.0.0.1", "127.0.0.1", false},
                      PeerNameCase{"x", "IP:127.0.0.1", "localhost", false},
                      PeerNameCase{"x", "DNS:localhost,IP:127.0.0.1", "localhost", true},
                      PeerNameCase{"x", "DNS:localhost,IP:127.0.0.1", "127.0.0.1", true},
                      // The CN counts only without a subjectAltName name.
                      PeerNameCase{"127.0.0.1", nullptr, "127.0.0.1", true},
                      PeerNameCase{"::1", nullptr, "0:0::1", true},
                      PeerNameCase{"localhost", nullptr, "localhost", true},
                      PeerNameCase{"localhost", nullptr, "127.0.0.1", false},
                      PeerNameCase{"127.0.0.1", "DNS:localhost", "127.0.0.1", false},
                      PeerNameCase{"localhost", "IP:127.0.0.1", "localhost", false},
                      // Wildcards (switched on here) stand for one DNS label, never for an address.
                      PeerNameCase{"x", "DNS:*.example.com", "sip.example.com", true},
                      PeerNameCase{"x", "DNS:*.0.0.1", "127.0.0.1", false},
                      PeerNameCase{"x", "DNS:*.example.com", "127.0.0.1", false}));

TEST(CertNames, SubjectAltNamesFirstAndCommonNameOnlyWithout) {
  auto withSan = makeCert("cn.example.com", "DNS:a.example.com,URI:sip:b.example.com,email:u@example.com,DNS:c.example.com",
                          nullptr, -kDay, kDay);
  auto names = BaseSecurity::getCertNames(withSan->cert);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].value, "a.example.com");
  EXPECT_EQ(names[1].value, "b.example.com");
  EXPECT_EQ(names[2].value, "c.example.com");
  EXPECT_EQ(BaseSecurity::getCertNames(withSan->cert, true).size(), 4u) << "e-mail names counted when asked";
  EXPECT_EQ(BaseSecurity::getCertName(withSan->cert), "a.example.com");
  auto cnOnly = makeCert("cn.example.com", nullptr, nullptr, -kDay, kDay);
  names = BaseSecurity::getCertNames(cnOnly->cert);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].type, BaseSecurity::PeerName::CommonName);
  EXPECT_EQ(BaseSecurity::getCertName(cnOnly->cert), "cn.example.com");
  EXPECT_TRUE(BaseSecurity::getCertNames(nullptr).empty());

  // Address entries are names of their own, in certificate order, and keep the CN out.
  auto withIp = makeCert("cn.example.com", "IP:127.0.0.1,DNS:a.example.com,IP:0:0::1", nullptr, -kDay, kDay);
  names = BaseSecurity::getCertNames(withIp->cert);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].type, BaseSecurity::PeerName::IpAddress);
  EXPECT_EQ(names[0].value, "127.0.0.1");
  EXPECT_EQ(names[1].type, BaseSecurity::PeerName::SubjectAltName);
  EXPECT_EQ(names[2].type, BaseSecurity::PeerName::IpAddress);
  EXPECT_EQ(names[2].value, "::1");
  auto ipOnly = makeCert("localhost", "IP:127.0.0.1", nullptr, -kDay, kDay);
  EXPECT_EQ(BaseSecurity::getCertName(ipOnly->cert), "127.0.0.1");
}

TEST(SecurityStores, FirstEntryWinsRootsAreDedupedAndDomainContextsNeedAPair) {
  Security security;
  auto a = makeCert("a.test", "DNS:a.test", nullptr, -kDay, kDay);
  auto b = makeCert("b.test", "DNS:b.test", nullptr, -kDay, kDay);
  EXPECT_TRUE(security.addCertX509(BaseSecurity::DomainCert, "d.test", a->certRef()));
  EXPECT_FALSE(security.addCertX509(BaseSecurity::DomainCert, "d.test", b->certRef())) << "first entry stays";
  EXPECT_EQ(X509_cmp(security.getCert(BaseSecurity::DomainCert, "d.test"), a->cert), 0);
  EXPECT_FALSE(security.addCertX509(BaseSecurity::DomainPrivateKey, "d.test", b->certRef())) << "wrong store type";
  EXPECT_FALSE(security.hasCert(BaseSecurity::UserCert, "d.test"));

  EXPECT_TRUE(security.addRootCertX509(a->cert));
  EXPECT_FALSE(security.addRootCertX509(a->cert));
  EXPECT_TRUE(security.addRootCertPEM(Data(b->pem() + a->pem())));
  EXPECT_EQ(security.rootCertCount(), 2u);

  // Empty domain: a context without a certificate.
  SSL_CTX* plain = security.createDomainCtx(TLS_method(), "", "", "", "");
  ASSERT_NE(plain, nullptr);
  SSL_CTX_free(plain);
  try {
    security.createDomainCtx(TLS_method(), "d.test", "", "", "");
    FAIL() << "a certificate without its key must not make a context";
  } catch (const BaseSecurity::Exception& e) {
    EXPECT_STREQ(e.what(), "Could not find cert & key for d.test");
  }
  security.addPrivateKeyPKEY(BaseSecurity::DomainPrivateKey, "d.test", b->keyRef());
  try {
    security.createDomainCtx(TLS_method(), "d.test", "", "", "");
    FAIL() << "a key of another certificate must be refused";
  } catch (const BaseSecurity::Exception& e) {
    EXPECT_STREQ(e.what(), "Cert and private key don't match for d.test");
  }
  security.removePrivateKey(BaseSecurity::DomainPrivateKey, "d.test");
  security.addPrivateKeyPKEY(BaseSecurity::DomainPrivateKey, "d.test", a->keyRef());
  SSL_CTX* ctx = security.createDomainCtx(TLS_method(), "d.test", "", "", "");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(ctx), a->cert), 0);
  SSL_CTX_free(ctx);
}

TEST(SecurityStores, TlsTransportWithoutDomainCertificateIsRefused) {
  SipStack stack(std::make_unique<Security>());
  try {
    stack.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1", "missing.test");
    FAIL() << "no certificate for the domain";
  } catch (const Transport::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Could not find cert & key for missing.test"), std::string::npos);
  }
  SipStack noSecurity;
  EXPECT_THROW(noSecurity.addTransport(TLS, 0, V4), Transport::Exception);
}

}  // namespace
}  // namespace sip::test
