// The TLS identity of a user profile: a stack with a UDP transport, a default TLS transport
// and a TLS transport for the domain "alice@example.com" (certificates made here), and an
// OpenSSL server in a thread that asks every client for its certificate and answers 200.
// Requests of a profile whose TLS configuration names the domain leave from the domain
// transport (the server sees that certificate; Via and Contact carry its port); an empty
// text or a domain without a transport use the default transport; connections are reused
// only by requests of the same identity; a dialog keeps its identity for its life.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sip/base/FdSet.h"
#include "sip/base/Log.h"
#include "sip/base/SendBio.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"
#include "sip/message/SipStreamParser.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/stack_test_util.h"
#include "sip/stack/test_certs.h"
#include "QuietInviteHandler.h"

namespace sip::test {
namespace {

constexpr const char* kAlice = "alice@example.com";

// A TLS server on 127.0.0.1 that requests a client certificate (any is taken), records each
// message with the connection it came over, and answers requests other than ACK with 200
// (an INVITE with SDP and a Contact of its own).
class TlsPeer {
 public:
  struct Received {
    size_t connection;
    std::unique_ptr<SipMessage> message;
  };

  explicit TlsPeer(const KeyCert& cert) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert.cert);
    SSL_CTX_use_PrivateKey(ctx_, cert.key);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listenFd_, 8);
    socklen_t len = sizeof(a);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TlsPeer() {
    stop_ = true;
    thread_.join();
    for (auto& c : connections_) {
      SSL_free(c.ssl);
      ::close(c.fd);
    }
    ::close(listenFd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  size_t connectionCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }
  // Subject CN of the client certificate of a connection; empty when none was shown.
  std::string clientName(size_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < connections_.size() ? connections_[connection].clientName : std::string("?");
  }
  size_t count(MethodTypes method) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& r : received_) n += r.message->isRequest() && r.message->method() == method;
    return n;
  }
  // The nth request of a method (copy), with its connection.
  std::pair<size_t, std::unique_ptr<SipMessage>> request(MethodTypes method, size_t nth) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& r : received_) {
      if (!r.message->isRequest() || r.message->method() != method) continue;
      if (nth-- == 0) return {r.connection, std::make_unique<SipMessage>(*r.message)};
    }
    return {0, nullptr};
  }

 private:
  struct Connection {
    int fd;
    SSL* ssl;
    std::string clientName;
    std::unique_ptr<SipStreamParser> parser;
  };

  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
      for (const auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) accept();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP)) read(i - 1);
      }
    }
  }
  void accept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval tv{5, 0};  // a client that never finishes its handshake cannot hold the thread
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    SSL* ssl = SSL_new(ctx_);
    BIO* bio = sip::newSendBio(fd, true);  // an answer after the stack closed is no SIGPIPE
    SSL_set_bio(ssl, bio, bio);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
      return;
    }
    std::string name;
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
      name = BaseSecurity::getCertName(peer).str();
      X509_free(peer);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(Connection{fd, ssl, name, std::make_unique<SipStreamParser>()});
  }
  void read(size_t index) {
    char buf[8192];
    const int n = SSL_read(connections_[index].ssl, buf, sizeof(buf));
    if (n <= 0) {
      ERR_clear_error();
      return;
    }
    Connection& c = connections_[index];
    try {
      c.parser->add(buf, static_cast<size_t>(n));
      while (auto msg = c.parser->next()) {
        // Recorded before the answer goes (the test looks once the answer has arrived), and
        // not read here after that: header access parses on demand.
        const Data reply = msg->isRequest() && msg->method() != ACK ? answerTo(*msg) : Data();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(Received{index, std::move(msg)});
        }
        if (!reply.empty()) SSL_write(c.ssl, reply.data(), static_cast<int>(reply.size()));
      }
    } catch (const BaseException& e) {
      ADD_FAILURE() << "unreadable message from the stack: " << e.getMessage();
    }
  }
  Data answerTo(const SipMessage& request) const {
    SipMessage ok;
    ok.makeResponse(200, "OK");
    ok.header(h_Vias) = request.header(h_Vias);
    ok.header(h_From) = request.header(h_From);
    ok.header(h_To) = request.header(h_To);
    if (!ok.header(h_To).exists(p_tag)) ok.header(h_To).setParam(p_tag, "peer1");
    ok.header(h_CallId) = request.header(h_CallId);
    ok.header(h_CSeq) = request.header(h_CSeq);
    if (request.method() == INVITE) {
      ok.header(h_Contacts).push_back(NameAddr(Uri("sip:peer@127.0.0.1:" + std::to_string(port_) + ";transport=tls")));
      ok.setBody(Data(kTestSdp));
      ok.header(h_ContentType) = Mime("application", "sdp");
    }
    return ok.getEncoded();
  }

  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;                     // guards what the test reads: connections_ growth and received_
  std::vector<Connection> connections_;  // grown and read by the thread; names read under the mutex
  std::vector<Received> received_;
};

// Keeps the lines of one level and above that the stack logs during a test.
class LogLines : public ExternalLogger {
 public:
  LogLines() { Log::initialize(Log::OnlyExternal, Log::Warning, "", this); }
  ~LogLines() override { Log::initialize(Log::Cerr, Log::Err, ""); }
  bool operator()(Log::Level, const Subsystem&, const std::string&, const char*, int, const std::string& message,
                  const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
    return false;
  }
  size_t countContaining(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Certificates {
  std::unique_ptr<KeyCert> ca = makeCert("Domain Test CA", nullptr, nullptr, -kDay, kDay, true);
  std::unique_ptr<KeyCert> server = makeCert("127.0.0.1", "IP:127.0.0.1", ca.get(), -kDay, kDay);
  std::unique_ptr<KeyCert> alice = makeCert(kAlice, nullptr, ca.get(), -kDay, kDay);
};

struct Phone : OutOfDialogHandler, QuietInviteHandler {
  SipStack stack{std::make_unique<Security>()};
  DialogUsageManager dum{stack};
  Transport* udp;
  Transport* plainTls;
  Transport* aliceTls;
  size_t answered = 0;
  bool connected = false;
  bool terminated = false;
  InviteSessionHandle session;

  explicit Phone(const Certificates& certs) {
    Security& security = *stack.getSecurity();
    security.addRootCertX509(certs.ca->cert);
    security.addCertX509(BaseSecurity::DomainCert, kAlice, certs.alice->certRef());
    security.addPrivateKeyPKEY(BaseSecurity::DomainPrivateKey, kAlice, certs.alice->keyRef());
    // UDP first: the Contact of a TLS request must not fall back to the first transport.
    udp = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
    plainTls = stack.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1");
    aliceTls = stack.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1", kAlice);
    dum.addOutOfDialogHandler(OPTIONS, this);
    dum.setInviteSessionHandler(this);
  }
  std::shared_ptr<UserProfile> profile(const char* tlsConfig) {
    auto p = std::make_shared<UserProfile>(dum.getMasterProfile());
    p->setDefaultFrom(NameAddr(Uri("sip:alice@example.com")));
    p->setTlsConfig(tlsConfig);
    return p;
  }
  NameAddr target(const TlsPeer& peer) const {
    return NameAddr(Uri("sip:svc@127.0.0.1:" + std::to_string(peer.port()) + ";transport=tls"));
  }
  bool pumpUntil(const std::function<bool()>& done, uint64_t ms = 8000) {
    const uint64_t end = nowMs() + ms;
    while (nowMs() < end) {
      if (done()) return true;
      FdSet fds;
      stack.buildFdSet(fds);
      fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
      stack.process(fds);
      while (dum.process()) {
      }
    }
    return done();
  }

  void onSuccess(ClientOutOfDialogReqHandle, const SipMessage&) override { ++answered; }
  void onFailure(ClientOutOfDialogReqHandle, const SipMessage&) override { ++answered; }
  void onReceivedRequest(ServerOutOfDialogReqHandle, const SipMessage&) override {}

  void onConnected(ClientInviteSessionHandle h, const SipMessage&) override {
    connected = true;
    session = h->getSessionHandle();
  }
  void onTerminated(InviteSessionHandle, TerminatedReason, const SipMessage*) override { terminated = true; }
};

enum class Expect { Plain, Alice };

struct Step {
  const char* tlsConfig;
  Expect transport;
  size_t connection;      // index at the peer: connections are reused per identity
  bool missingDomainLine; // the stack reports that no transport has the domain
};

// One OPTIONS per step, in this order, against one peer.
const Step kSteps[] = {
    {kAlice, Expect::Alice, 0, false},
    {"", Expect::Plain, 1, false},
    {"bob@example.com", Expect::Plain, 1, true},
    {kAlice, Expect::Alice, 0, false},
};

TEST(TlsDomain, ProfileTextChoosesTransportIdentityAndConnection) {
  Certificates certs;
  LogLines log;
  TlsPeer peer(*certs.server);
  Phone phone(certs);
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    SCOPED_TRACE(std::string("step ") + std::to_string(i) + " TLS configuration \"" + step.tlsConfig + "\"");
    const size_t linesBefore = log.countContaining("no IPv4 TLS transport for domain bob@example.com, using the default");
    phone.dum.send(phone.dum.makeOutOfDialogRequest(phone.target(peer), phone.profile(step.tlsConfig), OPTIONS));
    ASSERT_TRUE(phone.pumpUntil([&] { return phone.answered == i + 1; }));
    auto [connection, request] = peer.request(OPTIONS, i);
    ASSERT_NE(request, nullptr);
    const Transport* expected = step.transport == Expect::Alice ? phone.aliceTls : phone.plainTls;
    EXPECT_EQ(connection, step.connection);
    EXPECT_EQ(peer.clientName(connection), step.transport == Expect::Alice ? kAlice : "")
        << "the client certificate is the identity of the transport the request left from";
    EXPECT_EQ(request->header(h_Vias).front().transport(), "TLS");
    EXPECT_EQ(request->header(h_Vias).front().sentPort(), expected->port());
    const Uri& contact = request->header(h_Contacts).front().uri();
    EXPECT_EQ(contact.port(), expected->port());
    EXPECT_TRUE(contact.param(p_transport).isEqualNoCase("tls"));
    EXPECT_EQ(log.countContaining("no IPv4 TLS transport for domain bob@example.com, using the default") - linesBefore,
              step.missingDomainLine ? 1u : 0u)
        << "one line for each request whose domain has no transport";
  }
  EXPECT_EQ(peer.connectionCount(), 2u) << "one connection per identity";
}

TEST(TlsDomain, DialogKeepsItsIdentityWhenTheProfileChanges) {
  Certificates certs;
  TlsPeer peer(*certs.server);
  Phone phone(certs);
  auto profile = phone.profile(kAlice);
  const SdpContents offer = makeTestSdp();
  phone.dum.send(phone.dum.makeInviteSession(phone.target(peer), profile, &offer));
  ASSERT_TRUE(phone.pumpUntil([&] { return phone.connected && peer.count(ACK) == 1; }));
  // The account switches to no identity of its own; the call goes on as it began.
  profile->setTlsConfig("");
  phone.session->end();
  ASSERT_TRUE(phone.pumpUntil([&] { return peer.count(BYE) == 1 && phone.terminated; }));
  const auto invite = peer.request(INVITE, 0);
  const auto ack = peer.request(ACK, 0);
  const auto bye = peer.request(BYE, 0);
  EXPECT_EQ(peer.connectionCount(), 1u);
  EXPECT_EQ(peer.clientName(invite.first), kAlice);
  EXPECT_EQ(ack.first, invite.first);
  EXPECT_EQ(bye.first, invite.first);
  EXPECT_EQ(bye.second->header(h_Vias).front().sentPort(), phone.aliceTls->port());
}

}  // namespace
}  // namespace sip::test
