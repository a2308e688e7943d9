// How an MSRP call gets its MSRP session and what it offers and answers: the choice of the
// chat or file medium in a peer's offer, the answer for it, and an outgoing chat on a SIP call
// manager with its own thread and transports whose INVITE is read by a raw SIP peer on
// loopback, made directly (plain or TLS, over UDP or TCP) and through an in-test MSRP relay
// that challenges the AUTH (RFC 4976).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "msrp/msrp_collector.h"
#include "msrp/msrp_headers.h"
#include "msrp/msrp_lines.h"
#include "msrp/msrp_message.h"
#include "sip/base/DataStream.h"
#include "sip/base/ParseBuffer.h"
#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

using hooktest::LogCapture;
using Medium = sip::SdpContents::Session::Medium;


using msrptest::Logged;

// Lets the call tasks that name the manager run before it goes, first freeing the timer
// worker's OpenSSL state (a relayed session's id is drawn there): the worker lives until the
// process exits and would leave that state to the leak check.
void FinishTimerTasks() {
  utils::TimerQueue::GetInstance().Schedule([] { OPENSSL_thread_stop(); }, utils::kNoId, 0);
  EXPECT_TRUE(msrptest::DrainTimerQueue());
}

sip::NameAddr Target(const std::string& uri) { return sip::NameAddr(sip::Uri(sip::Data(uri))); }

// A parsed SDP refers to the text it was read from: the texts stay for the whole run.
const sip::Data& Keep(const sip::Data& text) {
  static std::deque<sip::Data> texts;
  return texts.emplace_back(text);
}

sip::SdpContents ParseSdp(const sip::Data& text) {
  sip::SdpContents sdp;
  sip::ParseBuffer pb(Keep(text), "test");
  sdp.parse(pb);
  return sdp;
}

sip::SdpContents Sdp(const std::string& media) {
  return ParseSdp(sip::Data("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media));
}

std::string Attributes(const Medium& medium) {
  std::string out;
  for (const auto& a : medium.attributes().all()) out += std::string(a.first.c_str()) + ":" + a.second.c_str() + "|";
  return out;
}

const char kChat[] = "m=message 2855 TCP/MSRP *\r\na=accept-types:text/plain\r\na=path:msrp://127.0.0.1:2855/c;tcp\r\n";
const char kTlsChat[] =
    "m=message 2856 TCP/TLS/MSRP *\r\na=accept-types:text/plain\r\na=path:msrps://127.0.0.1:2856/t;tcp\r\n";
const char kAudio[] = "m=audio 4000 RTP/AVP 0\r\n";
const char kFile[] =
    "m=message 2855 TCP/MSRP *\r\na=accept-types:*\r\na=path:msrp://127.0.0.1:2855/f;tcp\r\n"
    "a=file-selector:name:\"a.txt\" type:text/plain size:3\r\na=file-transfer-id:x1\r\na=sendonly\r\n";

// ---- medium selection and answers (no SIP traffic) ----

// A running MSRP manager of a SIP call manager without transports or thread and one account.
class MediumSelection : public ::testing::Test {
 protected:
  MediumSelection() : scm_(nullptr, nullptr, -1, -1, -1, false), manager_(&scm_) {
    manager_.SetDum(&scm_.Dum());
    EXPECT_EQ(manager_.Init(), 0);
    const int64_t id = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
    account_ = scm_.GetSipUser(static_cast<uint64_t>(id));
  }
  ~MediumSelection() override { FinishTimerTasks(); }

  std::shared_ptr<MsrpCall> NewCall(bool tls) {
    manager_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.tls = tls; });
    return manager_.CreateCall(account_, 7, Target("sip:bob@127.0.0.1"));
  }

  SipCallManager scm_;
  MsrpManager manager_;
  std::shared_ptr<SipUser> account_;
};

TEST_F(MediumSelection, ChatMediumIsTheFirstThatPassesEveryTest) {
  struct Case {
    const char* name;
    std::string media;
    bool tls;
    int result;
    int index;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"audio first", std::string(kAudio) + kChat, false, 0, 1, "#0: not MSRP: audio"},
      {"TLS medium, TLS off", kTlsChat, false, -2, -1, "#0: protocol mismatch, ours= TCP/MSRP theirs= TCP/TLS/MSRP"},
      {"plain medium, TLS on", kChat, true, -2, -1, "#0: protocol mismatch, ours= TCP/TLS/MSRP theirs= TCP/MSRP"},
      {"TLS medium, TLS on", kTlsChat, true, 0, 0, "SelectChatMedium "},
      {"protocol compared with its case",
       "m=message 2855 tcp/msrp *\r\na=accept-types:*\r\na=path:msrp://127.0.0.1:2855/c;tcp\r\n", false, -2, -1,
       "theirs= tcp/msrp"},
      {"port 0 skipped", "m=message 0 TCP/MSRP *\r\na=accept-types:*\r\na=path:msrp://h:1/a;tcp\r\n" +
                             std::string(kChat),
       false, 0, 1, "#0: disabled (port 0)"},
      {"no path", "m=message 2855 TCP/MSRP *\r\na=accept-types:*\r\n", false, -2, -1, "#0: no path attribute"},
      {"no accept-types", "m=message 2855 TCP/MSRP *\r\na=path:msrp://h:1/a;tcp\r\n", false, -2, -1,
       "#0: no accept-types"},
      {"no media", "", false, -2, -1, "Offer has no media"},
      {"nothing fits", kAudio, false, -2, -1, "No suitable medium found in offer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto call = NewCall(c.tls);
    const sip::SdpContents offer = Sdp(c.media);
    const Medium* chosen = nullptr;
    EXPECT_EQ(call->SelectChatMedium(offer, true, chosen), c.result);
    EXPECT_TRUE(Logged(log, c.log));
    if (c.index < 0) {
      EXPECT_EQ(chosen, nullptr);
      continue;
    }
    int index = 0;
    for (const Medium& m : offer.session().media()) {
      if (&m == chosen) break;
      ++index;
    }
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(MediumSelection, FileMediumNeedsOneSelectorAndOneTransferId) {
  struct Case {
    const char* name;
    std::string extra;  // attributes added to a chat medium
    int result;
    const char* log;
  };
  const std::string sel = "a=file-selector:name:\"a.txt\" size:3\r\n";
  const std::string id = "a=file-transfer-id:x1\r\n";
  const std::vector<Case> cases = {
      {"valid", sel + id, 0, "SelectFileMedium "},
      {"chat medium", "", -2, "#0: wrong file-selector count= 0"},
      {"two selectors", sel + sel + id, -2, "#0: wrong file-selector count= 2"},
      {"empty selector", "a=file-selector:\r\n" + id, -2, "#0: empty file-selector"},
      {"no transfer id", sel, -2, "#0: wrong file-transfer-id count= 0"},
      {"two transfer ids", sel + id + id, -2, "#0: wrong file-transfer-id count= 2"},
      {"empty transfer id", sel + "a=file-transfer-id:\r\n", -2, "#0: empty file-transfer-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto call = NewCall(false);
    const sip::SdpContents offer = Sdp(kChat + c.extra);
    const Medium* chosen = nullptr;
    EXPECT_EQ(call->SelectFileMedium(offer, chosen), c.result);
    EXPECT_TRUE(Logged(log, c.log));
    EXPECT_EQ(chosen != nullptr, c.result == 0);
    EXPECT_EQ(Logged(log, "No suitable MSRP file transfer medium found in offer"), c.result != 0);
  }
}

TEST_F(MediumSelection, AReofferKeepsTheChosenMediumWhileItExists) {
  const auto call = NewCall(false);
  const sip::SdpContents first = Sdp(std::string(kAudio) + kChat);
  const Medium* chosen = nullptr;
  ASSERT_EQ(call->SelectChatMedium(first, true, chosen), 0);

  // The chosen line is now disabled, yet a re-INVITE keeps it without testing it.
  {
    LogCapture log;
    const sip::SdpContents again = Sdp(std::string(kAudio) + "m=message 0 TCP/MSRP *\r\n");
    ASSERT_EQ(call->SelectChatMedium(again, false, chosen), 0);
    EXPECT_EQ(chosen, &again.session().media().back());
    EXPECT_TRUE(Logged(log, "Medium pre-selected: #1"));
  }
  // Fewer lines than the chosen index: a chat looks again, a file transfer gives up.
  {
    LogCapture log;
    const sip::SdpContents shorter = Sdp(kChat);
    ASSERT_EQ(call->SelectChatMedium(shorter, false, chosen), 0);
    EXPECT_EQ(chosen, &shorter.session().media().front());
    EXPECT_TRUE(Logged(log, "Selected medium out of bounds of new offer, reevaluating"));
  }
  const auto file = NewCall(false);
  ASSERT_EQ(file->SelectFileMedium(Sdp(std::string(kAudio) + kFile), chosen), 0);
  LogCapture log;
  EXPECT_EQ(file->SelectFileMedium(Sdp(kFile), chosen), -2);
  EXPECT_TRUE(Logged(log, "Selected medium out of bounds of new offer"));
  // A forced selection (a new initial offer) tests the lines again.
  const sip::SdpContents audioOnly = Sdp(kAudio);
  EXPECT_EQ(call->SelectChatMedium(audioOnly, true, chosen), -2);
}

TEST_F(MediumSelection, NoAnswerWithoutAChosenMedium) {
  LogCapture log;
  const auto call = NewCall(false);
  EXPECT_EQ(call->GenerateAnswer(Sdp(kChat)), nullptr);
  EXPECT_TRUE(Logged(log, "Medium not selected"));
}

TEST_F(MediumSelection, RemoteAcceptTypesTellWhetherComposingIsUnderstood) {
  struct Case {
    const char* attributes;
    bool composing;
  };
  const std::vector<Case> cases = {
      {"a=accept-types:text/plain\r\n", false},
      {"a=accept-types:text/plain application/im-iscomposing+xml\r\n", true},
      {"a=accept-types:message/CPIM\r\na=accept-wrapped-types:application/im-iscomposing+xml\r\n", true},
      {"a=accept-types:text/plain\r\na=accept-wrapped-types:application/im-iscomposing+xml\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    const auto call = NewCall(false);
    const sip::SdpContents offer = Sdp(std::string("m=message 1 TCP/MSRP *\r\n") + c.attributes);
    EXPECT_EQ(call->SetRemoteAcceptTypes(offer.session().media().front()), c.composing);
  }
}

// ---- sessions and the outgoing INVITE, with SIP and MSRP on loopback ----

sip::Data Md5Hex(const sip::Data& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
  return sip::Data(reinterpret_cast<const char*>(digest), length).hex();
}

int Listening(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (type == SOCK_STREAM) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The SIP side of the remote party: takes the first INVITE over UDP or TCP and answers
// nothing (the call is hung up before the INVITE times out).
class SipSink {
 public:
  explicit SipSink(bool tcp) : tcp_(tcp), fd_(Listening(tcp ? SOCK_STREAM : SOCK_DGRAM)), port_(PortOf(fd_)) {}
  ~SipSink() {
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
  }
  int Port() const { return port_; }

  std::unique_ptr<sip::SipMessage> Invite() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
      if (!tcp_) {
        if (!Readable(fd_, 100)) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        text.assign(buffer, static_cast<size_t>(n));
        if (text.rfind("INVITE ", 0) == 0) return sip::SipMessage::make(sip::Data(text));
        continue;
      }
      if (conn_ < 0) {
        if (Readable(fd_, 100)) conn_ = ::accept(fd_, nullptr, nullptr);
        continue;
      }
      if (!Readable(conn_, 100)) continue;
      char buffer[8192];
      const ssize_t n = ::recv(conn_, buffer, sizeof buffer, 0);
      if (n <= 0) return nullptr;
      text.append(buffer, static_cast<size_t>(n));
      const size_t head = text.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      const size_t at = text.find("Content-Length: ");
      const size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
      if (text.size() >= head + 4 + length) return sip::SipMessage::make(sip::Data(text.substr(0, head + 4 + length)));
    }
    return nullptr;
  }

 private:
  bool tcp_;
  int fd_;
  int port_;
  int conn_ = -1;
};

// An MSRP relay on loopback with a thread of its own: challenges the first AUTH, answers the
// second with 200, its proof and a Use-Path, and records the AUTH requests.
class RelayStub {
 public:
  RelayStub() : fd_(Listening(SOCK_STREAM)), port_(PortOf(fd_)) {
    collector_.SetMessageQueue(&queue_);
    thread_ = std::thread([this] { Run(); });
  }
  ~RelayStub() {
    stop_ = true;
    thread_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
  }
  int Port() const { return port_; }
  sip::Data UsePath() const { return "msrp://127.0.0.1:" + sip::Data(port_) + "/relayed;tcp"; }
  int Auths() const { return auths_.load(); }
  sip::Data AuthUser() const {
    std::lock_guard lock(mutex_);
    return user_;
  }

  sip::Data password = "relay-secret";

 private:
  void Run() {
    while (!stop_) {
      if (conn_ < 0) {
        if (Readable(fd_, 50)) conn_ = ::accept(fd_, nullptr, nullptr);
        continue;
      }
      if (!Readable(conn_, 50)) continue;
      char* start = nullptr;
      int length = 0;
      if (!collector_.GetBuffer(start, length)) return;
      const ssize_t n = ::recv(conn_, start, static_cast<size_t>(length), 0);
      if (n <= 0) return;
      collector_.Process(static_cast<int>(n));
      while (!queue_.empty()) {
        const auto message = queue_.front();
        queue_.pop_front();
        if (message->methodType() == msrp::AUTH) Answer(*message);
      }
    }
  }

  void Answer(const msrp::CMsrpMessage& m) {
    ++auths_;
    const std::string tid = m.transactionId().c_str();
    const sip::Data from = m.Header(msrp::h_FromPath)->url().ToData();
    const sip::Data url = m.Header(msrp::h_ToPath)->url().ToData();
    const msrp::AuthorizationHeader* auth = m.Header(msrp::h_Authorization);
    std::string reply;
    if (auth == nullptr) {
      reply = "MSRP " + tid + " 401 Unauthorized\r\nTo-Path: " + from.c_str() + "\r\nFrom-Path: " + url.c_str() +
              "\r\nWWW-Authenticate: Digest realm=\"relay.test\", nonce=\"n0nce\", qop=\"auth\"\r\n";
    } else {
      {
        std::lock_guard lock(mutex_);
        user_ = auth->username();
      }
      const sip::Data ha1 = Md5Hex(auth->username() + ":relay.test:" + password);
      const sip::Data proof = Md5Hex(ha1 + ":n0nce:" + auth->nc() + ":" + auth->cnonce() + ":" + auth->qop() + ":" +
                                     Md5Hex(":" + url));
      reply = "MSRP " + tid + " 200 OK\r\nTo-Path: " + from.c_str() + "\r\nFrom-Path: " + url.c_str() +
              "\r\nAuthentication-Info: qop=auth, rspauth=\"" + proof.c_str() + "\", cnonce=\"" +
              auth->cnonce().c_str() + "\", nc=" + auth->nc().c_str() + "\r\nUse-Path: " + UsePath().c_str() + "\r\n";
    }
    reply += "-------" + tid + "$\r\n";
    ::send(conn_, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int fd_;
  int port_;
  int conn_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> auths_{0};
  mutable std::mutex mutex_;
  sip::Data user_;
  msrp::MsrpMessageList queue_;
  msrp::CMsrpCollector collector_{nullptr, nullptr};
  std::thread thread_;
};

// A SIP call manager with UDP and TCP on a port the system picks and its own SIP thread,
// which also drives the MSRP manager attached to it; one account whose server is on loopback.
class OutgoingSession : public ::testing::Test {
 protected:
  OutgoingSession() : scm_(nullptr, nullptr, 0, -1, -1, true) {
    EXPECT_EQ(msrp_.AttachToSip(), 0);
    const int probe = Listening(SOCK_STREAM);
    msrpPort_ = PortOf(probe);
    ::close(probe);
    {
      std::lock_guard lock(scm_.Mutex());
      EXPECT_EQ(msrp_.SetTcpPort(msrpPort_), 0);
      const int64_t id = scm_.CreateSipUser("alice", "pw", "", "127.0.0.1", "", "", false);
      account_ = scm_.GetSipUser(static_cast<uint64_t>(id));
    }
    SocketAddress server;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    NetworkHelper::MakeIPv4Address(server, loopback, 5060);
    account_->SetResolvedServer(server);
  }
  ~OutgoingSession() override {
    if (call_ != nullptr) Locked([&] { call_->Hangup(); });
    call_.reset();
    FinishTimerTasks();
  }

  void Locked(const std::function<void()>& f) {
    std::lock_guard a(scm_.Mutex());
    std::lock_guard b(msrp_.Mutex());
    f();
  }

  // Starts an outgoing chat to the sink the way the MSRP manager's chat command does.
  int Start(int sinkPort) {
    int result = -2;
    Locked([&] {
      call_ = msrp_.CreateCall(account_, 7, Target("sip:bob@127.0.0.1:" + std::to_string(sinkPort)));
      call_->SetAcceptTypes(msrp_.AccountSettings(account_->GetId()).chatAcceptTypes);
      call_->SetFlags(0);
      result = call_->CreateOutgoing();
      if (result == 0) msrp_.RegisterCall(call_);
    });
    return result;
  }

  template <class T>
  T Read(const std::function<T()>& f) {
    T value{};
    Locked([&] { value = f(); });
    return value;
  }

  SipCallManager scm_;
  MsrpManager msrp_{&scm_};  // attached as at engine start
  std::shared_ptr<SipUser> account_;
  std::shared_ptr<MsrpCall> call_;
  int msrpPort_ = 0;
};

const sip::SdpContents& SdpOf(const sip::SipMessage& message) {
  static const sip::SdpContents kNone;
  const auto* sdp = dynamic_cast<const sip::SdpContents*>(message.getContents());
  EXPECT_NE(sdp, nullptr);
  return sdp != nullptr ? *sdp : kNone;
}

TEST_F(OutgoingSession, DirectChatSendsItsInviteBeforeCreateOutgoingReturns) {
  struct Case {
    const char* name;
    bool tcp;
    bool tls;
  };
  const std::vector<Case> cases = {
      {"UDP, MSRP in clear", false, false},
      {"TCP, MSRP in clear", true, false},
      {"UDP, MSRP over TLS", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    SipSink sink(c.tcp);
    msrp_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.tls = c.tls; });
    account_->m_Transport.store(c.tcp ? sip::TCP : sip::UDP);
    ASSERT_EQ(Start(sink.Port()), 0);
    EXPECT_EQ(Read<int>([&] { return call_->GetState(); }), MsrpCall::outgoing_invite);
    EXPECT_EQ(Read<int>([&] { return call_->GetSessionState(); }), MsrpCall::session_established);
    EXPECT_FALSE(Logged(log, "outgoing_session_create"));
    const sip::Data sessionId = Read<sip::Data>([&] { return call_->GetSessionId(); });
    ASSERT_FALSE(sessionId.empty());
    const msrp::CSessionInfo info = Read<msrp::CSessionInfo>([&] { return call_->GetSessionInfo(); });
    EXPECT_EQ(info.host, "127.0.0.1");
    EXPECT_EQ(info.transportParameter, "tcp");
    EXPECT_EQ(info.transportName, c.tls ? "TLS" : "TCP");
    EXPECT_EQ(info.scheme, c.tls ? "msrps" : "msrp");
    EXPECT_TRUE(info.relayUrl.host().empty());
    const int port = Read<int>([&] { return c.tls ? msrp_.GetTlsPort() : msrp_.GetTcpPort(); });
    EXPECT_EQ(info.port, sip::Data(port));

    const std::unique_ptr<sip::SipMessage> invite = sink.Invite();
    ASSERT_NE(invite, nullptr);
    const char* transport = c.tcp ? "TCP" : "UDP";
    EXPECT_EQ(invite->header(sip::h_RequestLine).uri().param(sip::p_transport), transport);
    EXPECT_EQ(invite->header(sip::h_Contacts).front().uri().param(sip::p_transport), transport);
    EXPECT_EQ(Read<sip::Data>([&] { return call_->GetTarget().uri().param(sip::p_transport); }), transport);

    const sip::SdpContents::Session& session = SdpOf(*invite).session();
    EXPECT_EQ(session.version(), 0);
    EXPECT_EQ(session.origin().user(), "v");
    EXPECT_EQ(session.origin().getVersion(), 0u);
    EXPECT_EQ(session.origin().getAddressType(), sip::SdpContents::IP4);
    EXPECT_EQ(session.origin().getAddress(), "127.0.0.1");
    EXPECT_EQ(session.name(), "v");
    EXPECT_EQ(session.connection().getAddress(), "127.0.0.1");
    EXPECT_EQ(session.connection().getAddressType(), sip::SdpContents::IP4);
    ASSERT_EQ(session.getTimes().size(), 1u);
    EXPECT_EQ(session.getTimes().front().getStart(), 0u);
    ASSERT_EQ(session.media().size(), 1u);
    const Medium& medium = session.media().front();
    EXPECT_EQ(medium.name(), "message");
    EXPECT_EQ(medium.port(), static_cast<unsigned long>(port));
    EXPECT_EQ(medium.protocol(), c.tls ? "TCP/TLS/MSRP" : "TCP/MSRP");
    EXPECT_EQ(medium.getFormats(), std::vector<sip::Data>{"*"});
    const std::string path = std::string(c.tls ? "msrps" : "msrp") + "://127.0.0.1:" + std::to_string(port) + "/" +
                             sessionId.c_str() + ";tcp";
    // No max-size (none is set) and no file attributes in a chat offer, in this order.
    EXPECT_EQ(Attributes(medium),
              "path:" + path + "|accept-types:text/plain text/* application/im-iscomposing+xml message/CPIM|");
    Locked([&] { call_->Hangup(); });
    call_.reset();
  }
}

TEST_F(OutgoingSession, FileOfferCarriesTheFileAfterTheChatAttributes) {
  SipSink sink(false);
  int result = -2;
  Locked([&] {
    call_ = msrp_.CreateCall(account_, 7, Target("sip:bob@127.0.0.1:" + std::to_string(sink.Port())));
    call_->SetAcceptTypes(msrp_.AccountSettings(account_->GetId()).chatAcceptTypes);
    result = call_->FileTransferCreate(eFileTransferSend, nullptr, "notes.txt", 3, "text/plain", nullptr, nullptr,
                                       eDigestNone, nullptr, FileTransfer::kUnset, FileTransfer::kUnset,
                                       eFileTransferBufferedApi, 42);
    if (result == 0) msrp_.RegisterCall(call_);
  });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Read<int>([&] { return call_->GetState(); }), MsrpCall::outgoing_file_invite);
  const std::unique_ptr<sip::SipMessage> invite = sink.Invite();
  ASSERT_NE(invite, nullptr);
  const sip::SdpContents::Session& session = SdpOf(*invite).session();
  ASSERT_EQ(session.media().size(), 1u);
  const Medium& medium = session.media().front();
  std::vector<std::string> keys;
  for (const auto& a : medium.attributes().all()) keys.emplace_back(a.first.c_str());
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(keys[0], "path");
  EXPECT_EQ(keys[1], "accept-types");
  EXPECT_EQ(keys[2], "file-transfer-id");
  EXPECT_EQ(keys[3], "file-selector");
  EXPECT_EQ(keys.back(), "sendonly") << "the offerer sends the file";
  EXPECT_EQ(medium.getValues("file-transfer-id").front().size(), 36u);
  const std::string selector = medium.getValues("file-selector").front().c_str();
  EXPECT_NE(selector.find("name:\"notes.txt\""), std::string::npos) << selector;
  EXPECT_NE(selector.find("size:3"), std::string::npos) << selector;
  EXPECT_NE(selector.find("type:text/plain"), std::string::npos) << selector;
  EXPECT_FALSE(medium.exists("max-size"));
}

TEST_F(OutgoingSession, AnswerRefusesEveryOtherLineAndCarriesOurMedium) {
  SipSink sink(false);
  ASSERT_EQ(Start(sink.Port()), 0);
  const sip::SdpContents offer = Sdp(std::string(kAudio) + kChat + "m=video 5000 RTP/AVP 96\r\n");
  std::unique_ptr<sip::SdpContents> answer;
  Locked([&] {
    const Medium* chosen = nullptr;
    ASSERT_EQ(call_->SelectChatMedium(offer, true, chosen), 0);
    answer = call_->GenerateAnswer(offer);
  });
  ASSERT_NE(answer, nullptr);
  // Through its text, as the peer reads it.
  sip::DataStream stream;
  answer->encode(stream);
  const sip::SdpContents parsed = ParseSdp(stream.take());
  const sip::SdpContents::Session& session = parsed.session();
  EXPECT_EQ(session.origin().user(), "v");
  EXPECT_EQ(session.origin().getAddress(), "127.0.0.1");
  EXPECT_EQ(session.connection().getAddress(), "127.0.0.1");
  ASSERT_EQ(session.media().size(), 3u);
  auto it = session.media().begin();
  EXPECT_EQ(it->name(), "audio");
  EXPECT_EQ(it->port(), 0u);
  EXPECT_EQ(it->protocol(), "RTP/AVP");
  ++it;
  EXPECT_EQ(it->name(), "message");
  EXPECT_EQ(it->port(), static_cast<unsigned long>(Read<int>([&] { return msrp_.GetTcpPort(); })));
  EXPECT_EQ(it->protocol(), "TCP/MSRP");
  ASSERT_TRUE(it->exists("path"));
  const sip::Data sessionId = Read<sip::Data>([&] { return call_->GetSessionId(); });
  EXPECT_NE(it->getValues("path").front().find(sessionId), sip::Data::npos);
  EXPECT_TRUE(it->exists("accept-types"));
  // The offered line's own attributes are not copied.
  EXPECT_EQ(it->getValues("path").front().find("/c;tcp"), sip::Data::npos);
  ++it;
  EXPECT_EQ(it->name(), "video");
  EXPECT_EQ(it->port(), 0u);
}

TEST_F(OutgoingSession, RelayedChatAuthenticatesBeforeItsInvite) {
  LogCapture log;
  RelayStub relay;
  SipSink sink(false);
  msrp_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relay = true; });
  msrp_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayUri = "127.0.0.1:" + sip::Data(relay.Port()); });
  msrp_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayAuthUsername = "alice-relay"; });
  msrp_.UpdateAccountSettings(account_->GetId(), [&](qtx::MsrpAccountSettings& s) { s.relayPassword = relay.password; });
  ASSERT_EQ(Start(sink.Port()), 0);
  // The relay is written as an address: its answer comes from a timer task, never inside.
  EXPECT_EQ(Read<int>([&] { return call_->GetState(); }), MsrpCall::outgoing_session_create);
  EXPECT_EQ(Read<int>([&] { return call_->GetSessionState(); }), MsrpCall::session_relay_resolve);

  const std::unique_ptr<sip::SipMessage> invite = sink.Invite();
  ASSERT_NE(invite, nullptr);
  EXPECT_EQ(relay.Auths(), 2);
  EXPECT_EQ(relay.AuthUser(), "alice-relay");
  EXPECT_EQ(Read<int>([&] { return call_->GetState(); }), MsrpCall::outgoing_invite);
  EXPECT_EQ(Read<int>([&] { return call_->GetSessionState(); }), MsrpCall::session_established);
  const msrp::CSessionInfo info = Read<msrp::CSessionInfo>([&] { return call_->GetSessionInfo(); });
  EXPECT_EQ(info.relayUrl.port(), relay.Port());
  EXPECT_EQ(info.scheme, "msrp");

  const sip::SdpContents::Session& session = SdpOf(*invite).session();
  ASSERT_EQ(session.media().size(), 1u);
  const sip::Data path = session.media().front().getValues("path").front();
  const sip::Data sessionId = Read<sip::Data>([&] { return call_->GetSessionId(); });
  // Peers reach us through the relay: its path first, then our own URL.
  EXPECT_EQ(path, relay.UsePath() + " msrp://127.0.0.1:" + sip::Data(Read<int>([&] {
                    return msrp_.GetTcpPort();
                  })) + "/" + sessionId + ";tcp");
  EXPECT_EQ(session.connection().getAddress(), "127.0.0.1");
  EXPECT_TRUE(Logged(log, "CreateRelaySession "));
  for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("relay-secret"), std::string::npos) << line.text;
}

}  // namespace
}  // namespace qtx
