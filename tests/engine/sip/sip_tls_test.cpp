// SIP over TLS through the engine's entries: registering, refreshing and unregistering at
// kamailio over TLS once its CA is trusted, the account's own certificate shown to a
// registrar that demands one, the certificate event for a server the engine does not trust
// or whose certificate names another host or address (and no registration), the TLS
// transports InitTls makes, each account's TLS server identity, the key-pair check of
// certificate files and the protocol floor of the secure suite. The certificates are made at
// set-up (openssl command or in memory).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_user.h"
#include "peer/kamailio.h"
#include "sip/stack/Transport.h"
#include "sip/stack/test_certs.h"
#include "peer/temp_folder.h"

namespace {

using sipenginetest::LogContains;
using sipenginetest::PumpUntil;

struct CertEvent {
  int flags;
  std::string subject, issuer, expected, actual;
  int pemLength;
};

std::mutex g_Mutex;
std::vector<CertEvent> g_CertEvents;
std::vector<std::pair<int, qtx_id>> g_RegEvents;  // (slot, user)

void OnCertError(int32_t mask, const char* subject, const char* issuer, const char*, const char*,
                 const char* expected, const char* actual, const uint8_t*, int32_t pemLength) {
  std::lock_guard lock(g_Mutex);
  g_CertEvents.push_back({mask, subject, issuer, expected, actual, pemLength});
}
void OnRegistered(qtx_id user, const char*, int32_t, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_RegEvents.emplace_back(1, user);
}
void OnUnregistered(qtx_id user) {
  std::lock_guard lock(g_Mutex);
  g_RegEvents.emplace_back(2, user);
}
void OnFailure(qtx_id user, int32_t, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_RegEvents.emplace_back(3, user);
}
void OnStarting(qtx_id user, int32_t registering, int32_t reason) {
  std::lock_guard lock(g_Mutex);
  if (registering == 1 && reason == 1) g_RegEvents.emplace_back(131, user);  // the stack's refresh
}

bool HasRegEvent(int slot, qtx_id user) {
  std::lock_guard lock(g_Mutex);
  for (const auto& e : g_RegEvents) {
    if (e.first == slot && e.second == user) return true;
  }
  return false;
}

size_t CountRegEvents(int slot, qtx_id user) {
  std::lock_guard lock(g_Mutex);
  size_t n = 0;
  for (const auto& e : g_RegEvents) n += e.first == slot && e.second == user;
  return n;
}

std::vector<CertEvent> CertEvents() {
  std::lock_guard lock(g_Mutex);
  return g_CertEvents;
}

// A folder of certificate files made by the openssl command, removed with the object.
class CertFiles {
 public:
  CertFiles() {
    std::string tmpl = peertest::TempPattern("vorlan-tls-");
    dir_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
    const std::string d = "'" + dir_ + "'";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string cmd =
        "cd " + d + " && " +
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout a.key -out a.crt -days 2 -subj /CN=a.example" + quiet +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout b.key -out b.crt -days 2 -subj /CN=b.example" + quiet +
        " && cat a.crt a.key > a.pem && cat a.crt b.key > mixed.pem" +
        " && openssl pkcs12 -export -in a.crt -inkey a.key -passout pass:pw -out a.p12" + quiet;
    ok_ = !dir_.empty() && std::system(cmd.c_str()) == 0;
  }
  ~CertFiles() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ok() const { return ok_; }
  std::string path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// A TLS client on the test thread: the handshake with 127.0.0.1:port, at most maxVersion.
// True when it completed; the server's certificate in *peer when asked.
bool Handshake(int port, int maxVersion, X509** peer = nullptr) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    done = SSL_connect(ssl) == 1;
    if (done && peer) *peer = SSL_get1_peer_certificate(ssl);
    if (done) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ERR_clear_error();
  ::close(fd);
  SSL_CTX_free(ctx);
  return done;
}

// A TLS server on 127.0.0.1 for one connection, speaking at most maxVersion with a
// certificate for 127.0.0.1 signed by its own CA (caPem()); handshake() tells whether the
// handshake of the first client completed (false when none came within 20 s).
class TlsServer {
 public:
  explicit TlsServer(int maxVersion, const char* name = "127.0.0.1",
                     const char* altNames = "IP:127.0.0.1")
      : ca_(sip::test::makeCert("Server CA", nullptr, nullptr, -60, sip::test::kDay, true)),
        leaf_(sip::test::makeCert(name, altNames, ca_.get(), -60, sip::test::kDay)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listen_, 1);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, maxVersion] { result_.set_value(Serve(maxVersion)); });
  }
  ~TlsServer() {
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::string caPem() const { return ca_->pem(); }
  bool handshake() { return future_.get(); }

 private:
  bool Serve(int maxVersion) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return false;
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
    SSL_CTX_use_certificate(ctx, leaf_->cert);
    SSL_CTX_use_PrivateKey(ctx, leaf_->key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const bool done = SSL_accept(ssl) == 1;
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    ::close(fd);
    return done;
  }

  std::unique_ptr<sip::test::KeyCert> ca_;
  std::unique_ptr<sip::test::KeyCert> leaf_;
  int listen_ = -1;
  int port_ = 0;
  std::promise<bool> result_;
  std::future<bool> future_ = result_.get_future();
  std::thread thread_;
};

class SipTls : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    // The test's own TLS peers write to sockets the engine may have closed.
    ::signal(SIGPIPE, SIG_IGN);
    {
      std::lock_guard lock(g_Mutex);
      g_CertEvents.clear();
      g_RegEvents.clear();
    }
    SipEngineTest::SetUp();
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks_[2] = reinterpret_cast<qtx_slot>(&OnUnregistered);
    callbacks_[3] = reinterpret_cast<qtx_slot>(&OnFailure);
    callbacks_[74] = reinterpret_cast<qtx_slot>(&OnCertError);
    callbacks_[131] = reinterpret_cast<qtx_slot>(&OnStarting);
  }
  void TearDown() override {
    SipEngineTest::TearDown();
    qtxSetSecureSuite(1);  // the start-up floor for the tests that follow
  }
  static qtx_id AddAccount(const std::string& proxy) {
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", proxy.c_str(), "127.0.0.1", "Alice", "100"));
  }
  // The engine started with its TLS transports and kamailio's CA trusted, and an account
  // over TLS to kamailio's TLS port (not registered yet); 0 when a step failed.
  qtx_id TlsAccountTrusting(const peertest::Kamailio& kamailio) {
    Start();
    const std::string& ca = kamailio.caPem();
    if (qtxSipInitTls(1, 0, nullptr, nullptr, nullptr) != 0 ||
        qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())) != 0) {
      return 0;
    }
    const qtx_id id = AddAccount("127.0.0.1:" + std::to_string(kamailio.tlsPort()));
    return qtxSetUserTransport(id, 2) == 0 ? id : 0;
  }
  static std::string TlsConfigOf(qtx_id id) {
    std::lock_guard lock(Manager().Mutex());
    return Manager().GetSipUser(id)->GetTlsConfig().c_str();
  }
  // The port of the IPv4 TLS transport presenting the domain; 0 when there is none.
  static int PortOf(const char* domain) {
    std::lock_guard lock(Manager().Mutex());
    bool found = false;
    sip::Transport* t = Manager().Stack().findTransport(sip::TLS, sip::V4, domain, &found);
    return t && (found || *domain == '\0') ? t->port() : 0;
  }
};

TEST_F(SipTls, EntriesBeforeTheEngineRuns) {
  int result = -1, second = -1;
  EXPECT_EQ(qtxAddCertificates("/nonexistent"), -7);
  EXPECT_EQ(qtxAddCertificatesDirect("x", 1), -7);
  EXPECT_EQ(qtxSipInitTls(1, 0, nullptr, nullptr, nullptr), -7);
  EXPECT_EQ(qtxSetUserCertificate(1, nullptr, nullptr), -7);
  EXPECT_EQ(qtxSetUserTlsConfig(1, 0, nullptr, nullptr), -7);
  EXPECT_EQ(qtxVerifyCertKeyPair(0, "/nonexistent", nullptr, &result, &second), -7);
}

TEST_F(SipTls, RegistersAtKamailioOverTlsOnceItsCaIsTrusted) {
  peertest::Kamailio kamailio({0, 0}, true);
  ASSERT_TRUE(kamailio.ok());
  const qtx_id id = TlsAccountTrusting(kamailio);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(qtxSetUserRegistrationTime(id, 30), 0);  // kamailio's minimum: refreshed after 25 s
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return HasRegEvent(1, id); }));
  // The check that passed is reported too, without a problem.
  const auto events = CertEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().flags, 0);
  EXPECT_EQ(events.front().expected, "127.0.0.1");
  EXPECT_EQ(events.front().actual, "127.0.0.1");
  EXPECT_NE(events.front().subject.find("CN=127.0.0.1"), std::string::npos);
  EXPECT_GT(events.front().pemLength, 0);
  // The refresh goes over the same connection and succeeds.
  ASSERT_TRUE(PumpUntil([&] { return HasRegEvent(131, id); }, 40));
  EXPECT_FALSE(HasRegEvent(3, id));
  ASSERT_EQ(qtxUnregisterUser(id), 0);
  EXPECT_TRUE(PumpUntil([&] { return HasRegEvent(2, id); }));
}

// kamailio stopped and started again on its ports: the TLS connection's end reaches the
// account through the stack's connection-terminated notice, which replaces the registration;
// while kamailio is away the REGISTER finds no server, the proxy selection gives up, and the
// account's timed retry selects again and registers at the new kamailio, which had forgotten
// the binding. (No immediate retries: refused within milliseconds, they would only grow the
// retry interval to its 32 s cap.)
TEST_F(SipTls, RegistersAgainOverTlsAfterKamailioRestarts) {
  peertest::Kamailio kamailio({0, 0}, true);
  ASSERT_TRUE(kamailio.ok());
  const qtx_id id = TlsAccountTrusting(kamailio);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(qtxConfigureUserOutboundProxy(id, 0, -1, 0, 0), 0);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return HasRegEvent(1, id); }));
  qtx::hooktest::LogCapture log;
  ASSERT_TRUE(kamailio.Restart()) << kamailio.log();
  ASSERT_TRUE(PumpUntil([&] { return CountRegEvents(1, id) >= 2; }, 40));
  EXPECT_TRUE(LogContains(log, "post: Got connection terminated message for "));
  EXPECT_TRUE(LogContains(log, "post: Forcing replace..."));
  EXPECT_TRUE(LogContains(log, "ReplaceUserRegistrationInLock: id= " + std::to_string(id)));
  ASSERT_EQ(qtxUnregisterUser(id), 0);
  EXPECT_TRUE(PumpUntil([&] { return HasRegEvent(2, id); }));
}

// kamailio demanding a client certificate its CA signed: the account's own certificate
// (set from a file) is shown by the dedicated transport its requests leave from; an account
// without one is refused.
TEST_F(SipTls, UserCertificateIsShownToARegistrarThatDemandsOne) {
  peertest::Kamailio kamailio({0, 0}, true, true);
  ASSERT_TRUE(kamailio.ok());
  const std::string d = "'" + kamailio.dir() + "'";
  const std::string cmd = "cd " + d +
                          " && openssl req -newkey rsa:2048 -nodes -keyout user.key -out user.csr "
                          "-subj /CN=alice@127.0.0.1 >/dev/null 2>&1"
                          " && openssl x509 -req -in user.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out user.crt "
                          "-days 2 >/dev/null 2>&1 && cat user.crt user.key > user.pem";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Start();
  ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, nullptr, nullptr), 0);
  const std::string& ca = kamailio.caPem();
  ASSERT_EQ(qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())), 0);
  const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.tlsPort());

  const qtx_id bare = AddAccount(proxy);
  ASSERT_EQ(qtxSetUserTransport(bare, 2), 0);
  ASSERT_EQ(qtxRegisterUser(bare), 0);
  ASSERT_TRUE(PumpUntil([&] { return HasRegEvent(3, bare); }));
  EXPECT_FALSE(HasRegEvent(1, bare));
  ASSERT_EQ(qtxRemoveUser(bare), 0);

  const qtx_id id = AddAccount(proxy);
  ASSERT_EQ(qtxSetUserTransport(id, 2), 0);
  ASSERT_EQ(qtxSetUserCertificate(id, (kamailio.dir() + "/user.pem").c_str(), nullptr), 0);
  EXPECT_EQ(TlsConfigOf(id), "alice@127.0.0.1");
  ASSERT_EQ(qtxRegisterUser(id), 0);
  EXPECT_TRUE(PumpUntil([&] { return HasRegEvent(1, id); }));
}

TEST_F(SipTls, UntrustedServerIsReportedAndNotRegisteredWith) {
  peertest::Kamailio kamailio({0, 0}, true);
  ASSERT_TRUE(kamailio.ok());
  Start();
  ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, nullptr, nullptr), 0);
  const qtx_id id = AddAccount("127.0.0.1:" + std::to_string(kamailio.tlsPort()));
  ASSERT_EQ(qtxSetUserTransport(id, 2), 0);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return !CertEvents().empty() && HasRegEvent(3, id); }));
  const CertEvent e = CertEvents().front();
  EXPECT_NE(e.flags & 1, 0) << e.flags;  // the chain is not trusted
  EXPECT_EQ(e.expected, "127.0.0.1");
  EXPECT_NE(e.subject.find("CN=127.0.0.1"), std::string::npos);
  EXPECT_NE(e.issuer.find("CN=VorlanTestCA"), std::string::npos);
  EXPECT_FALSE(HasRegEvent(1, id));
}

TEST_F(SipTls, WrongNameIsReportedAndFailsTheRegistration) {
  TlsServer server(TLS1_3_VERSION, "other.example", "DNS:other.example,DNS:*.other.example");
  Start();
  ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, nullptr, nullptr), 0);
  const std::string ca = server.caPem();
  ASSERT_EQ(qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())), 0);
  const qtx_id id = AddAccount("127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(qtxSetUserTransport(id, 2), 0);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  server.handshake();
  ASSERT_TRUE(PumpUntil([&] { return !CertEvents().empty() && HasRegEvent(3, id); }));
  const CertEvent e = CertEvents().front();
  EXPECT_EQ(e.flags, 32);  // trusted chain, host name not matched
  EXPECT_EQ(e.expected, "127.0.0.1");
  EXPECT_EQ(e.actual, "other.example, *.other.example");
  EXPECT_FALSE(HasRegEvent(1, id));
  std::lock_guard lock(Manager().Mutex());
  EXPECT_EQ(Manager().GetSipUser(id)->GetState(), qtx::USER_FAILURE);  // 924: no timed retry
}

// kamailio with a self-signed certificate that names only "other.example" (CN, no
// subjectAltName), dialled by its address: the refused handshake is reported with the name
// check too (issuer and name, the name it holds); the certificate accepted as known passes
// the chain but not the name, which is then all that is reported, and nothing is registered
// until it is accepted for 127.0.0.1.
TEST_F(SipTls, AnAcceptedCertificateNamingAnotherHostPassesOnlyForTheHostItWasAcceptedFor) {
  peertest::Kamailio kamailio({0, 0}, true, false, "", "", "other.example");
  ASSERT_TRUE(kamailio.ok()) << kamailio.whyNotStarted();
  Start();
  ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, nullptr, nullptr), 0);
  const qtx_id id = AddAccount("127.0.0.1:" + std::to_string(kamailio.tlsPort()));
  ASSERT_EQ(qtxSetUserTransport(id, 2), 0);
  const std::string& pem = kamailio.caPem();
  struct Step {
    const char* name;
    std::function<int()> accept;  // what the host accepts before the attempt
    bool registers;
    int flags;  // of the attempt's report
  };
  const Step steps[] = {
      {"nothing accepted", [] { return 0; }, false, 33},
      {"the certificate, as known",
       [&] { return qtxAddKnownCertificateDirect(pem.c_str(), static_cast<int>(pem.size())); }, false, 32},
      {"the certificate for another host",
       [&] { return qtxAddKnownCertificateForHost(pem.c_str(), static_cast<int>(pem.size()), "127.0.0.2"); }, false,
       32},
      {"the certificate for 127.0.0.1",
       [&] { return qtxAddKnownCertificateForHost(pem.c_str(), static_cast<int>(pem.size()), "127.0.0.1"); }, true, 0},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(step.accept(), 0) << step.name;
    const size_t reports = CertEvents().size();
    const size_t failures = CountRegEvents(3, id);
    ASSERT_EQ(qtxRegisterUser(id), 0) << step.name;
    ASSERT_TRUE(PumpUntil([&] {
      return CertEvents().size() > reports && (step.registers ? HasRegEvent(1, id) : CountRegEvents(3, id) > failures);
    })) << step.name;
    const CertEvent e = CertEvents()[reports];
    EXPECT_EQ(e.flags, step.flags) << step.name;
    EXPECT_EQ(e.expected, "127.0.0.1") << step.name;
    EXPECT_EQ(e.actual, "other.example") << step.name;
    EXPECT_NE(e.subject.find("CN=other.example"), std::string::npos) << step.name;
    EXPECT_EQ(HasRegEvent(1, id), step.registers) << step.name;
  }
  EXPECT_EQ(qtxAddKnownCertificateForHost(pem.c_str(), static_cast<int>(pem.size()), nullptr), -1);
  EXPECT_EQ(qtxAddKnownCertificateForHost(pem.c_str(), static_cast<int>(pem.size()), ""), -1);
  EXPECT_EQ(qtxAddKnownCertificateForHost("junk", 4, "127.0.0.1"), -2);
}

// kamailio dialled by its address with a certificate its trusted CA signed: the account
// registers when the certificate names that address (IP:127.0.0.1 only); one naming another
// address or only a host name is reported with its names and the registration fails.
struct AddressCase {
  const char* subjectAltName;
  bool registers;
  const char* actual;  // the names the certificate event carries
};

class SipTlsAddress : public SipTls, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(SipTlsAddress, RegistersOnlyWhenTheCertificateNamesTheAddress) {
  const AddressCase c = GetParam();
  peertest::Kamailio kamailio({0, 0}, true, false, "", c.subjectAltName);
  ASSERT_TRUE(kamailio.ok());
  const qtx_id id = TlsAccountTrusting(kamailio);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return HasRegEvent(c.registers ? 1 : 3, id); }));
  EXPECT_FALSE(HasRegEvent(c.registers ? 3 : 1, id));
  const auto events = CertEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().flags, c.registers ? 0 : 32);  // a trusted chain; names matched or not
  EXPECT_EQ(events.front().expected, "127.0.0.1");
  EXPECT_EQ(events.front().actual, c.actual);
}

INSTANTIATE_TEST_SUITE_P(Names, SipTlsAddress,
                         ::testing::Values(AddressCase{"IP:127.0.0.1", true, "127.0.0.1"},
                                           AddressCase{"IP:127.0.0.2", false, "127.0.0.2"},
                                           AddressCase{"DNS:localhost", false, "localhost"}));

TEST_F(SipTls, InitTlsTransports) {
  Start();
  const int tcp = Manager().GetTcpPort();
  ASSERT_EQ(qtxSipInitTls(0, 0, nullptr, nullptr, nullptr), 0);
  // No TLS port set: from the TCP port + 1 upward.
  const int base = Manager().GetTlsPort();
  EXPECT_GT(base, tcp);
  EXPECT_LE(base, tcp + 1 + qtx::SipCallManager::kPortAttempts);
  EXPECT_EQ(PortOf(""), base);
  EXPECT_TRUE(Manager().GetTlsDomain().empty());

  // A domain without a file: a generated certificate that OpenSSL 3 accepts, on a port above.
  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxSipInitTls(1, 0, "tls.example", nullptr, nullptr), 0);
  EXPECT_TRUE(LogContains(log, "Default TLS transport already exists on port " + std::to_string(base)));
  EXPECT_EQ(std::string(Manager().GetTlsDomain().c_str()), "tls.example");
  const int domainPort = PortOf("tls.example");
  ASSERT_GT(domainPort, base);
  X509* peer = nullptr;
  ASSERT_TRUE(Handshake(domainPort, TLS1_3_VERSION, &peer));
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof(cn));
  EXPECT_STREQ(cn, "tls.example");
  EXPECT_EQ(X509_get_signature_nid(peer), NID_sha256WithRSAEncryption);
  EXPECT_GE(EVP_PKEY_get_bits(X509_get0_pubkey(peer)), 2048);
  X509_free(peer);

  // Again for the same domain: nothing new.
  ASSERT_EQ(qtxSipInitTls(1, 0, "tls.example", nullptr, nullptr), 0);
  EXPECT_TRUE(LogContains(log, "TLS transport already exists for domain tls.example"));
  EXPECT_EQ(PortOf("tls.example"), domainPort);
}

TEST_F(SipTls, InitTlsTakesTheDomainFromTheCertificate) {
  CertFiles files;
  ASSERT_TRUE(files.ok());
  Start();
  EXPECT_EQ(qtxSipInitTls(1, 0, nullptr, files.path("a.p12").c_str(), "wrong"), -2);
  EXPECT_GT(PortOf(""), 0);  // the default transports stay
  EXPECT_TRUE(Manager().GetTlsDomain().empty());
  ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, files.path("a.p12").c_str(), "pw"), 0);
  EXPECT_EQ(std::string(Manager().GetTlsDomain().c_str()), "a.example");
  EXPECT_GT(PortOf("a.example"), 0);
}

TEST_F(SipTls, AccountTlsServerIdentity) {
  CertFiles files;
  ASSERT_TRUE(files.ok());
  Start();
  const qtx_id id = AddAccount("127.0.0.1:5999");
  ASSERT_NE(id, static_cast<qtx_id>(-1));
  const std::string aor = "alice@127.0.0.1";

  // Common identity before InitTls made a domain transport: none.
  EXPECT_EQ(qtxSetUserCertificate(id, "", nullptr), 0);
  EXPECT_EQ(TlsConfigOf(id), "");
  ASSERT_EQ(qtxSipInitTls(1, 0, "tls.example", nullptr, nullptr), 0);
  EXPECT_EQ(qtxSetUserTlsConfig(id, 1, nullptr, nullptr), 0);
  EXPECT_EQ(TlsConfigOf(id), "tls.example");

  struct Case {
    int srvConf;
    const char* file;
    const char* password;
    int result;
  } refused[] = {{2, nullptr, nullptr, -1}, {4, nullptr, nullptr, -1}, {2, "", nullptr, -2}};
  for (const auto& c : refused) {
    EXPECT_EQ(qtxSetUserTlsConfig(id, c.srvConf, c.file, c.password), c.result) << c.srvConf;
    EXPECT_EQ(TlsConfigOf(id), "tls.example") << c.srvConf;  // untouched
  }
  EXPECT_EQ(qtxSetUserTlsConfig(id + 1000, 0, nullptr, nullptr), -1);

  // A generated certificate: a dedicated transport presenting the account name.
  ASSERT_EQ(qtxSetUserTlsConfig(id, 3, nullptr, nullptr), 0);
  EXPECT_EQ(TlsConfigOf(id), aor);
  const int port = PortOf(aor.c_str());
  ASSERT_GT(port, PortOf("tls.example"));
  X509* peer = nullptr;
  ASSERT_TRUE(Handshake(port, TLS1_3_VERSION, &peer));
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof(cn));
  EXPECT_EQ(aor, cn);
  X509_free(peer);

  // A file for the same name replaces the stored pair; the transport stays.
  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxSetUserCertificate(id, files.path("a.pem").c_str(), nullptr), 0);
  EXPECT_TRUE(LogContains(log, "TLS Transport for " + aor + " already exists"));
  EXPECT_EQ(PortOf(aor.c_str()), port);

  EXPECT_EQ(qtxSetUserCertificate(id, nullptr, nullptr), 0);
  EXPECT_EQ(TlsConfigOf(id), "");
  EXPECT_EQ(PortOf(aor.c_str()), port);  // the pair remains
}

TEST_F(SipTls, KeyPairCheck) {
  CertFiles files;
  ASSERT_TRUE(files.ok());
  Start();
  struct Case {
    const char* file;
    const char* password;
    bool usable;
    int result;
  } cases[] = {
      {"a.pem", nullptr, true, 0},   // PEM certificate and key
      {"a.p12", "pw", true, 0},      // PKCS#12, right password
      {"a.p12", "no", false, 7},     // wrong password
      {"mixed.pem", nullptr, false, 12},  // the key of another certificate
      {"missing.pem", nullptr, false, 3},
  };
  for (const auto& c : cases) {
    int result = -1, second = -1;
    const qtx_result rc = qtxVerifyCertKeyPair(0, files.path(c.file).c_str(), c.password, &result, &second);
    EXPECT_EQ(rc == 0, c.usable) << c.file << " " << rc;
    EXPECT_EQ(result, c.result) << c.file;
    EXPECT_EQ(second, 0) << c.file;
  }
}

// The engine's side of a TLS connection to a server that speaks at most maxVersion: does
// the handshake complete?
bool EngineReaches(int maxVersion) {
  TlsServer server(maxVersion);
  const std::string ca = server.caPem();
  if (qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())) != 0) return false;
  const std::string proxy = "127.0.0.1:" + std::to_string(server.port());
  const auto id = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "bob", "secret", proxy.c_str(), "127.0.0.1", "", ""));
  if (qtxSetUserTransport(id, 2) != 0 || qtxRegisterUser(id) != 0) return false;
  return server.handshake();
}

TEST_F(SipTls, SecureSuiteFloor) {
  // Suite 4: TLS 1.3 only, on the default transport (as client) and on a domain transport
  // (as server) alike.
  ASSERT_EQ(qtxSetSecureSuite(4), 0);
  Start();
  EXPECT_EQ(qtxSetSecureSuite(3), -2);  // only before the start
  ASSERT_EQ(qtxSipInitTls(1, 0, "tls.example", nullptr, nullptr), 0);
  const int port = PortOf("tls.example");
  ASSERT_GT(port, 0);
  EXPECT_FALSE(Handshake(port, TLS1_2_VERSION));
  EXPECT_TRUE(Handshake(port, TLS1_3_VERSION));
  EXPECT_FALSE(EngineReaches(TLS1_2_VERSION));
}

TEST_F(SipTls, SecureSuiteOfTheOptionsDefaultAcceptsTls12) {
  ASSERT_EQ(qtxSetSecureSuite(3), 0);
  Start();
  ASSERT_EQ(qtxSipInitTls(1, 0, "tls.example", nullptr, nullptr), 0);
  EXPECT_TRUE(Handshake(PortOf("tls.example"), TLS1_2_VERSION));
  EXPECT_TRUE(EngineReaches(TLS1_2_VERSION));
}

TEST_F(SipTls, SecureSuiteZeroSaysWhatStaysInForce) {
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxSetSecureSuite(0), 0);
  EXPECT_TRUE(LogContains(log, "SSL 3.0 is not available"));
}

}  // namespace
