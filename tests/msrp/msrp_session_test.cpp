// MSRP sessions and stack: two stacks in one process over loopback, an in-test resolver
// answering 127.0.0.1, and a raw wire peer (also playing an MSRP relay) for what our own
// stack never sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msrp/msrp_collector.h"
#include "msrp/msrp_connection_manager.h"
#include "msrp/msrp_handlers.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_session.h"
#include "msrp/msrp_stack.h"
#include "msrp/msrp_transport.h"
#include "sip/base/FdSet.h"
#include "sip/base/Lock.h"

namespace msrp {
namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

sip::Data Md5Hex(const sip::Data& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
  return sip::Data(reinterpret_cast<const char*>(digest), length).hex();
}

std::string RangeOf(const CMsrpMessage& message) {
  const ByteRangeHeader* range = message.Header(h_ByteRange);
  if (!range) return "none";
  auto number = [](bool known, std::uint64_t value) { return known ? std::to_string(value) : std::string("*"); };
  return std::to_string(range->start()) + "-" + number(range->endKnown(), range->end()) + "/" +
         number(range->totalKnown(), range->total());
}

// Keeps copies of what a stack or session delivers; may act on each from inside the call.
class RecordingHandler : public CMsrpHandler {
 public:
  void OnMessage(const CMsrpMessage& message) override {
    messages.push_back(message);
    if (onMessage) onMessage(message);
  }
  void OnResponse(const CMsrpMessage& message) override {
    responses.push_back(message);
    if (onResponse) onResponse(message);
  }
  int CountState(int state) const {
    return static_cast<int>(std::count_if(responses.begin(), responses.end(),
                                          [&](const CMsrpMessage& m) { return m.state() == state; }));
  }
  const CMsrpMessage* ResponseWithStatus(int status) const {
    for (const auto& m : responses) {
      if (m.methodType() == RESPONSE && m.statusCode() == status) return &m;
    }
    return nullptr;
  }
  // The complete chunks: whole messages and the last pieces, in arrival order.
  std::vector<const CMsrpMessage*> Chunks() const {
    std::vector<const CMsrpMessage*> chunks;
    for (const auto& m : messages) {
      if (!m.endLine().IsEmpty()) chunks.push_back(&m);
    }
    return chunks;
  }
  std::string Bodies() const {
    std::string all;
    for (const auto& m : messages) all += m.body().str();
    return all;
  }

  std::vector<CMsrpMessage> messages;
  std::vector<CMsrpMessage> responses;
  std::function<void(const CMsrpMessage&)> onMessage;
  std::function<void(const CMsrpMessage&)> onResponse;
};

// The bytes of one outgoing message; GetData may be told to answer otherwise on its n-th call.
class Source : public MsrpMessageHandler {
 public:
  struct Outcome {
    int method;
    int code;
    sip::Data text;
  };

  explicit Source(std::string bytes) : data(std::move(bytes)) {}

  int GetData(sip::Data& bytes, std::uint64_t first, std::uint64_t last) override {
    ++calls;
    if (first >= 1 && first <= data.size() && last >= first) {
      bytes = sip::Data(data.substr(first - 1, last - first + 1));
    }
    return calls == resultCall ? result : MsrpMessageHandler::kMoreData;
  }
  void OnResponse(const CMsrpMessage& message, int statusCode, const sip::Data& statusText) override {
    outcomes.push_back({message.methodType(), statusCode, statusText});
    if (onResponse) onResponse();
  }
  int Reports() const {
    return static_cast<int>(
        std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.method == REPORT; }));
  }

  std::string data;
  int calls = 0;
  int resultCall = -1;  // the GetData call that returns `result`
  int result = MsrpMessageHandler::kMoreData;
  std::vector<Outcome> outcomes;
  std::function<void()> onResponse;
};

// Answers every lookup with 127.0.0.1 at once, fails it, holds it for the test, or answers
// from a thread of its own as the engine's DNS manager does.
class TestResolver : public CDnsResolverInterface {
 public:
  enum Mode { Answer, Fail, Hold, Thread };

  ~TestResolver() {
    for (auto& t : threads) t.join();
  }
  void Resolve(const sip::Data& host, const sip::Data&, const sip::Data&, CDnsResolverCallback* callback) override {
    hosts.push_back(host);
    switch (mode) {
      case Answer: callback->OnResolved("127.0.0.1"); break;
      case Fail: callback->OnResolveFailed(); break;
      case Hold: held.push_back(callback); break;
      case Thread: threads.emplace_back([callback] { callback->OnResolved("127.0.0.1"); }); break;
    }
  }

  Mode mode = Answer;
  std::vector<sip::Data> hosts;
  std::vector<CDnsResolverCallback*> held;
  std::vector<std::thread> threads;
};

// One stack with a TCP listener on 127.0.0.1 and a free port.
struct Endpoint {
  Endpoint() {
    stack = std::make_unique<CMsrpStack>(&stackHandler, &resolver, 8192, 2048);
    transport = std::make_shared<CTcpTransport>(CTcpTransport::TcpName);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, transport->Bind(reinterpret_cast<const sockaddr&>(address)));
    EXPECT_EQ(0, transport->Listen());
    port = transport->GetBoundPort();
    stack->AddTransport(transport);
  }
  CSessionInfo Info() {
    CSessionInfo info;
    info.host = "127.0.0.1";
    info.port = sip::Data(port);
    info.transportParameter = "tcp";
    info.scheme = "msrp";
    info.handler = &sessionHandler;
    info.transportName = "TCP";
    return info;
  }
  sip::Data Url(const sip::Data& sessionId) const {
    return "msrp://127.0.0.1:" + sip::Data(port) + "/" + sessionId + ";tcp";
  }

  TestResolver resolver;  // first: joined after the stack is gone
  RecordingHandler stackHandler;
  RecordingHandler sessionHandler;
  std::unique_ptr<CMsrpStack> stack;
  std::shared_ptr<CTcpTransport> transport;
  int port = 0;
};

// A raw MSRP peer over a plain socket: writes texts as given, parses what arrives with the
// library's collector. As a listener it plays a relay.
class WirePeer {
 public:
  ~WirePeer() {
    if (fd_ >= 0) ::close(fd_);
    if (listen_ >= 0) ::close(listen_);
  }
  int Listen() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(listen_, 4));
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    ::fcntl(listen_, F_SETFL, O_NONBLOCK);
    return ntohs(address.sin_port);
  }
  void Connect(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(0, ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  void Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }
  void BuildFdSet(sip::FdSet& fdset) const {
    if (listen_ >= 0) fdset.setRead(listen_);
    if (fd_ >= 0) fdset.setRead(fd_);
  }
  void Poll(const sip::FdSet& fdset) {
    if (listen_ >= 0 && fd_ < 0 && fdset.readyToRead(listen_)) {
      fd_ = ::accept(listen_, nullptr, nullptr);
      if (fd_ >= 0) ::fcntl(fd_, F_SETFL, O_NONBLOCK);
      return;
    }
    if (fd_ < 0 || !fdset.readyToRead(fd_)) return;
    char* start = nullptr;
    int length = 0;
    if (!collector_.GetBuffer(start, length)) return;
    const ssize_t n = ::recv(fd_, start, static_cast<size_t>(length), 0);
    if (n <= 0) {
      closed = true;
      ::close(fd_);
      fd_ = -1;
      return;
    }
    collector_.Process(static_cast<int>(n));
    while (!queue_.empty()) {
      auto message = queue_.front();
      queue_.pop_front();
      received.push_back(*message);
      if (onMessage) onMessage(*message);
    }
  }
  int Count(int method) const {
    return static_cast<int>(std::count_if(received.begin(), received.end(),
                                          [&](const CMsrpMessage& m) { return m.methodType() == method; }));
  }
  const CMsrpMessage* ResponseTo(const std::string& tid) const {
    for (const auto& m : received) {
      if (m.methodType() == RESPONSE && m.transactionId() == tid.c_str()) return &m;
    }
    return nullptr;
  }

  std::vector<CMsrpMessage> received;
  std::function<void(const CMsrpMessage&)> onMessage;
  bool closed = false;

 private:
  int listen_ = -1;
  int fd_ = -1;
  MsrpMessageList queue_;
  CMsrpCollector collector_{nullptr, nullptr};
  bool attached_ = (collector_.SetMessageQueue(&queue_), true);
};

// Runs passes until done, for at most kDeadline; false when the deadline came first.
bool PassUntil(const std::function<bool()>& done, const std::function<void()>& pass) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pass();
  }
  return true;
}

// The select loop of the SIP thread, over the endpoints and wire peers of one test.
class Loop {
 public:
  Loop(std::vector<Endpoint*> endpoints, std::vector<WirePeer*> peers = {})
      : endpoints_(std::move(endpoints)), peers_(std::move(peers)) {}

  void Pass() {
    sip::FdSet fdset;
    for (auto* e : endpoints_) e->stack->BuildFdSet(fdset);
    for (auto* p : peers_) p->BuildFdSet(fdset);
    fdset.selectMilliSeconds(5);
    for (auto* e : endpoints_) e->stack->Process(fdset);
    for (auto* p : peers_) p->Poll(fdset);
  }
  bool Until(const std::function<bool()>& done) {
    return PassUntil(done, [this] { Pass(); });
  }
  // A number of passes, for checking that nothing more happens.
  void Passes(int n) {
    for (int i = 0; i < n; ++i) Pass();
  }

 private:
  std::vector<Endpoint*> endpoints_;
  std::vector<WirePeer*> peers_;
};

// A passive session on b and an active one on a towards it, with the empty SEND answered.
struct SessionPair {
  SessionPair() : loop({&a, &b}) {
    bId = b.stack->CreateSession(b.Info());
    aId = a.stack->CreateActiveSession(b.Url(bId), a.Info());
    EXPECT_TRUE(loop.Until([&] { return a.sessionHandler.ResponseWithStatus(200) != nullptr; }));
    a.sessionHandler.responses.clear();
    b.sessionHandler.messages.clear();
  }

  Endpoint a;
  Endpoint b;
  Loop loop;
  sip::Data aId;
  sip::Data bId;
};

TEST(MsrpSessionId, IsTwentyFourLettersAndDigitsEndingInPp) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const sip::Data id = CMsrpSession::NewId("192.0.2.1");
    ASSERT_EQ(24u, id.size()) << id;
    EXPECT_TRUE(id.postfix("pp")) << id;
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        << id;
    seen.insert(id.str());
  }
  EXPECT_EQ(200u, seen.size());
}

TEST(MsrpStack, UnknownSessionIdsGiveMinusOneAndChangeNothing) {
  Endpoint e;
  Source source("x");
  CMsrpMessage noToPath;
  const CMsrpMessage unknown("msrp://127.0.0.1:1/peer;tcp", "msrp://127.0.0.1:2/nope;tcp", "tid1", '$', SEND);
  const std::vector<std::pair<const char*, std::function<int()>>> cases = {
      {"SendMessage", [&] { return e.stack->SendMessage("nope", "text/plain", 1, 0, 0, &source); }},
      {"SendReport", [&] { return e.stack->SendReport("nope", "mid", 200, 1, 1, 1); }},
      {"SendReportFor", [&] { return e.stack->SendReportFor(unknown, 200, false); }},
      {"SendReportFor without To-Path", [&] { return e.stack->SendReportFor(noToPath, 200, false); }},
      {"SendResponse", [&] { return e.stack->SendResponse(unknown, 200); }},
      {"SendResponse without To-Path", [&] { return e.stack->SendResponse(noToPath, 200); }},
      {"SetSessionHandler", [&] { return e.stack->SetSessionHandler("nope", &e.sessionHandler); }},
      {"SendNickname", [&] { return e.stack->SendNickname("nope", "nick"); }},
      {"UpdateToPath", [&] { return e.stack->UpdateToPath("nope", "msrp://127.0.0.1:1/x;tcp"); }},
      {"DeleteSession", [&] { return e.stack->DeleteSession("nope"); }},
  };
  for (const auto& [name, call] : cases) EXPECT_EQ(-1, call()) << name;
  EXPECT_EQ(0, source.calls);
}

// Sizes and ranges against the 2048-byte send limit; each chunk leaves on its own pass.
struct ChunkCase {
  size_t size;
  std::uint64_t first;  // 0: the whole message
  std::uint64_t last;
  int abortCall;  // GetData call answering "abort", -1 for none
  std::vector<std::pair<std::string, char>> chunks;
};

TEST(MsrpStack, MessagesGoOutAsSendChunksOfTheSendLimit) {
  constexpr std::uint64_t open = CMsrpSession::kUnknown;
  const std::vector<ChunkCase> cases = {
      {100, 0, 0, -1, {{"1-100/100", '$'}}},
      {2048, 0, 0, -1, {{"1-2048/2048", '$'}}},
      {2049, 0, 0, -1, {{"1-2048/2049", '+'}, {"2049-2049/2049", '$'}}},
      {10000,
       0,
       0,
       -1,
       {{"1-2048/10000", '+'},
        {"2049-4096/10000", '+'},
        {"4097-6144/10000", '+'},
        {"6145-8192/10000", '+'},
        {"8193-10000/10000", '$'}}},
      {10000, 0, 0, 2, {{"1-2048/10000", '+'}, {"2049-4096/10000", '#'}}},
      // Ranges of a file: one in the middle, one open-ended, and an empty one.
      {10000, 2049, 4096, -1, {{"2049-4096/10000", '+'}}},
      {5000, 4097, open, -1, {{"4097-5000/5000", '$'}}},
      {10000, 5, 4, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.first) + " abort " + std::to_string(c.abortCall));
    SessionPair p;
    std::string data(c.size, 'a');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    Source source(data);
    source.resultCall = c.abortCall;
    source.result = 2;
    ASSERT_EQ(0, p.a.stack->SendMessage(p.aId, "text/plain", c.size, c.first, c.last, &source));
    ASSERT_TRUE(p.loop.Until([&] { return p.b.sessionHandler.Chunks().size() == c.chunks.size(); }));
    p.loop.Passes(20);
    const auto chunks = p.b.sessionHandler.Chunks();
    ASSERT_EQ(c.chunks.size(), chunks.size());
    std::string expected;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(c.chunks[i].first, RangeOf(*chunks[i])) << i;
      EXPECT_EQ(c.chunks[i].second, chunks[i]->endLine().flag()) << i;
      EXPECT_EQ("text/plain", chunks[i]->Header(h_ContentType)->value());
      EXPECT_EQ(chunks[0]->Header(h_MessageId)->value(), chunks[i]->Header(h_MessageId)->value());
      unsigned long long start = 0, end = 0;
      ASSERT_EQ(2, std::sscanf(c.chunks[i].first.c_str(), "%llu-%llu", &start, &end));
      expected += data.substr(start - 1, end - start + 1);
    }
    EXPECT_EQ(expected, p.b.sessionHandler.Bodies());
    EXPECT_EQ(static_cast<int>(c.chunks.size()), source.calls);
    // Every chunk asked for a failure report, so each gets its 200.
    ASSERT_TRUE(p.loop.Until([&] { return source.outcomes.size() == c.chunks.size(); }));
    for (const auto& o : source.outcomes) EXPECT_EQ(200, o.code);
  }
}

TEST(MsrpStack, EmptyMessageIsOneSendOfNoBytes) {
  SessionPair p;
  ASSERT_EQ(0, p.a.stack->SendMessage(p.aId, "text/plain", 0, 0, 0, nullptr));
  ASSERT_TRUE(p.loop.Until([&] { return !p.b.sessionHandler.messages.empty(); }));
  EXPECT_EQ("1-0/0", RangeOf(p.b.sessionHandler.messages[0]));
  EXPECT_TRUE(p.b.sessionHandler.messages[0].body().empty());
}

// The receiver reports the message once its last chunk is in. A long message's handler
// hears the REPORT; a short one's hears exactly one outcome, the chunk's 200 or the REPORT,
// whichever the peer wrote first.
struct ReportCase {
  size_t size;
  int status;
  bool partialEach;  // report every chunk's own range as it arrives
  sip::Data text;
};

TEST(MsrpStack, ReportsReachTheMessageTheyBelongTo) {
  const std::vector<ReportCase> cases = {
      {10000, 200, false, "OK"},
      {10000, 415, false, "Unsupported medio type"},
      {10000, 200, true, "OK"},
      {100, 200, false, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " status " + std::to_string(c.status) + (c.partialEach ? " each" : ""));
    SessionPair p;
    Source source(std::string(c.size, 'r'));
    p.b.sessionHandler.onMessage = [&](const CMsrpMessage& m) {
      if (m.endLine().IsEmpty()) return;
      if (c.partialEach) {
        EXPECT_EQ(0, p.b.stack->SendReportFor(m, c.status, true));
      } else if (m.endLine().flag() == '$') {
        EXPECT_EQ(0, p.b.stack->SendReportFor(m, c.status, false));
      }
    };
    auto sessionReports = [&] {
      int n = 0;
      for (const auto& r : p.a.sessionHandler.responses) n += r.methodType() == REPORT;
      return n;
    };
    ASSERT_EQ(0, p.a.stack->SendMessage(p.aId, "text/plain", c.size, 0, 0, &source));
    ASSERT_TRUE(p.loop.Until([&] { return source.Reports() + sessionReports() == 1; }));
    p.loop.Passes(20);
    EXPECT_EQ(1, source.Reports() + sessionReports());
    if (c.size > 2048) {
      EXPECT_EQ(1, source.Reports());
    } else {
      EXPECT_EQ(1u, source.outcomes.size());
    }
    for (const auto& o : source.outcomes) {
      if (o.method == REPORT) {
        EXPECT_EQ(c.status, o.code);
        EXPECT_EQ(c.text, o.text);
      }
    }
    // The whole message went out, partial reports or not.
    EXPECT_EQ(std::string(c.size, 'r'), p.b.sessionHandler.Bodies());
  }
}

TEST(MsrpStack, RequestForUnknownSessionIsAnswered481) {
  Endpoint a;
  Endpoint b;
  Loop loop({&a, &b});
  b.stack->CreateSession(b.Info());
  a.stack->CreateActiveSession(b.Url("nosuchsession"), a.Info());
  ASSERT_TRUE(loop.Until([&] { return a.sessionHandler.ResponseWithStatus(481) != nullptr; }));
  EXPECT_EQ("Session does not exist", a.sessionHandler.ResponseWithStatus(481)->comment());
  ASSERT_EQ(1u, b.stackHandler.responses.size());
  EXPECT_EQ(SEND, b.stackHandler.responses[0].methodType());
  EXPECT_TRUE(b.sessionHandler.messages.empty());
}

// Only requests that take a response get the 481: answering responses or REPORTs would have
// two such peers answer each other for ever.
TEST(MsrpStack, ResponsesAndReportsForUnknownSessionsAreNotAnswered) {
  Endpoint b;
  WirePeer peer;
  Loop loop({&b}, {&peer});
  b.stack->CreateSession(b.Info());
  peer.Connect(b.port);
  const std::string paths = "To-Path: " + b.Url("nosuchsession").str() + "\r\nFrom-Path: msrp://127.0.0.1:9/peer1;tcp\r\n";
  peer.Send("MSRP r1aaaa 200 OK\r\n" + paths + "-------r1aaaa$\r\n");
  peer.Send("MSRP r2aaaa REPORT\r\n" + paths + "Message-ID: m1\r\nStatus: 000 200 OK\r\n-------r2aaaa$\r\n");
  peer.Send("MSRP r3aaaa SEND\r\n" + paths + "Message-ID: m2\r\nByte-Range: 1-0/0\r\n-------r3aaaa$\r\n");
  ASSERT_TRUE(loop.Until([&] { return peer.ResponseTo("r3aaaa") != nullptr; }));
  EXPECT_EQ(481, peer.ResponseTo("r3aaaa")->statusCode());
  EXPECT_EQ(1, peer.Count(RESPONSE));
  EXPECT_EQ(3u, b.stackHandler.responses.size());
}

TEST(MsrpStack, MessageForExistingSessionIdOnAnotherHostGoesToTheStackHandler) {
  Endpoint a;
  Endpoint b;
  Loop loop({&a, &b});
  const sip::Data bId = b.stack->CreateSession(b.Info());
  // Same session id and port, but the host text differs from the session's own URL.
  a.stack->CreateActiveSession("msrp://localhost:" + sip::Data(b.port) + "/" + bId + ";tcp", a.Info());
  ASSERT_TRUE(loop.Until([&] { return !b.stackHandler.responses.empty(); }));
  EXPECT_TRUE(b.sessionHandler.messages.empty());
  EXPECT_EQ(SEND, b.stackHandler.responses[0].methodType());
}

TEST(MsrpStack, ResolverAndConnectionFailuresReachTheSession) {
  struct Case {
    const char* name;
    TestResolver::Mode mode;
    const char* transport;
    int state;
    const char* host;  // the local address
  };
  const std::vector<Case> cases = {
      {"lookup fails", TestResolver::Fail, "TCP", MessageResolveFailed, "127.0.0.1"},
      {"no transport of that name", TestResolver::Answer, "TLS", MessageConnectFailed, "127.0.0.1"},
      // The local URL brackets an IPv6 address, or its colons would be read as the port.
      {"IPv6 local address", TestResolver::Fail, "TCP", MessageResolveFailed, "2001:db8::5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint a;
    a.resolver.mode = c.mode;
    CSessionInfo info = a.Info();
    info.transportName = c.transport;
    info.host = c.host;
    const sip::Data id = a.stack->CreateActiveSession("msrp://peer.example:2855/abcd;tcp", info);
    ASSERT_EQ(1u, a.sessionHandler.responses.size());
    const CMsrpMessage& report = a.sessionHandler.responses[0];
    EXPECT_EQ(c.state, report.state());
    // Error reports run from the peer to us.
    EXPECT_EQ("abcd", report.Header(h_FromPath)->url().sessionId());
    const MsrpUrl& local = report.Header(h_ToPath)->url();
    EXPECT_EQ(c.host, local.host());
    EXPECT_EQ(a.port, local.port());
    EXPECT_EQ(id, local.sessionId());
    EXPECT_EQ("tcp", local.transport());
    EXPECT_EQ("peer.example", a.resolver.hosts.at(0));
  }
}

TEST(MsrpStack, ToPathWithTheSameHostInOtherCaseIsNotResolvedAgain) {
  Endpoint a;
  a.resolver.mode = TestResolver::Hold;
  const sip::Data id = a.stack->CreateActiveSession("msrp://peer.example:2855/abcd;tcp", a.Info());
  ASSERT_EQ(0, a.stack->UpdateToPath(id, "msrp://PEER.Example:2855/efgh;tcp"));
  EXPECT_EQ(1u, a.resolver.hosts.size());
  ASSERT_EQ(0, a.stack->UpdateToPath(id, "msrp://other.example:2855/efgh;tcp"));
  ASSERT_EQ(2u, a.resolver.hosts.size());
  // The first lookup was superseded: its answer is dropped, the second one counts.
  a.resolver.held[0]->OnResolveFailed();
  EXPECT_EQ(0, a.sessionHandler.CountState(MessageResolveFailed));
  a.resolver.held[1]->OnResolveFailed();
  EXPECT_EQ(1, a.sessionHandler.CountState(MessageResolveFailed));
}

TEST(MsrpStack, DnsAnswerAfterTheSessionOrStackIsGoneIsDropped) {
  for (const bool dropStack : {false, true}) {
    SCOPED_TRACE(dropStack ? "stack destroyed" : "session deleted");
    Endpoint a;
    a.resolver.mode = TestResolver::Hold;
    const sip::Data id = a.stack->CreateActiveSession("msrp://peer.example:2855/abcd;tcp", a.Info());
    ASSERT_EQ(1u, a.resolver.held.size());
    if (dropStack) {
      a.stack.reset();
    } else {
      ASSERT_EQ(0, a.stack->DeleteSession(id));
    }
    a.resolver.held[0]->OnResolved("127.0.0.1");
    EXPECT_TRUE(a.sessionHandler.responses.empty());
  }
}

TEST(MsrpStack, DnsAnswersFromAnotherThreadAreSerialisedWithTheLoop) {
  Endpoint a;
  Endpoint b;
  Loop loop({&a, &b});
  a.resolver.mode = TestResolver::Thread;
  std::vector<sip::Data> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(a.stack->CreateActiveSession(b.Url(b.stack->CreateSession(b.Info())), a.Info()));
  // One of them is deleted while its answer may be on its way.
  a.stack->DeleteSession(ids.back());
  ASSERT_TRUE(loop.Until([&] {
    int ok = 0;
    for (const auto& r : a.sessionHandler.responses) ok += r.statusCode() == 200;
    return ok == 3;
  }));
  for (auto& t : a.resolver.threads) t.join();
  a.resolver.threads.clear();
  Source source("threaded");
  ASSERT_EQ(0, a.stack->SendMessage(ids[0], "text/plain", 8, 0, 0, &source));
  ASSERT_TRUE(loop.Until([&] { return !source.outcomes.empty(); }));
  EXPECT_EQ(200, source.outcomes[0].code);
}

TEST(MsrpStack, DeleteSessionFromItsOwnCallbackStopsTheMessage) {
  SessionPair p;
  Source source(std::string(100000, 'd'));
  int callsAtDelete = -1;
  source.onResponse = [&] {
    if (callsAtDelete < 0) {
      callsAtDelete = source.calls;
      EXPECT_EQ(0, p.a.stack->DeleteSession(p.aId));
    }
  };
  ASSERT_EQ(0, p.a.stack->SendMessage(p.aId, "application/octet-stream", 100000, 0, 0, &source));
  ASSERT_TRUE(p.loop.Until([&] { return callsAtDelete >= 0; }));
  // The peer's connection goes with the session; its side hears of the loss.
  ASSERT_TRUE(p.loop.Until([&] { return p.b.sessionHandler.CountState(MessageConnectionLost) == 1; }));
  p.loop.Passes(20);
  EXPECT_EQ(callsAtDelete, source.calls);
  EXPECT_EQ(-1, p.a.stack->SendMessage(p.aId, "text/plain", 1, 0, 0, &source));
}

TEST(MsrpStack, PeerDeletingItsSessionMidTransferIsOneConnectionLoss) {
  SessionPair p;
  Source source(std::string(100000, 'e'));
  bool deleted = false;
  p.b.sessionHandler.onMessage = [&](const CMsrpMessage&) {
    if (!deleted) deleted = p.b.stack->DeleteSession(p.bId) == 0;
  };
  ASSERT_EQ(0, p.a.stack->SendMessage(p.aId, "application/octet-stream", 100000, 0, 0, &source));
  ASSERT_TRUE(p.loop.Until([&] { return p.a.sessionHandler.CountState(MessageConnectionLost) == 1; }));
  const int calls = source.calls;
  p.loop.Passes(30);
  // Nothing more is read from the source into a connection that is gone, and the loss is
  // reported once, not on every pass.
  EXPECT_EQ(calls, source.calls);
  EXPECT_EQ(1, p.a.sessionHandler.CountState(MessageConnectionLost));
  EXPECT_LT(calls, 100000 / 2048);
}

// A session whose connection has gone without the stack noticing: no chunk is built (its
// bytes would be taken from the source and lost), the loss is reported once.
TEST(MsrpSessionAlone, NoChunkIsBuiltWithoutAConnection) {
  ConnectionManager connections;
  RecordingHandler handler;
  CSessionInfo info;
  info.host = "127.0.0.1";
  info.handler = &handler;
  const sip::Data local = "msrp://127.0.0.1:2855/localsession;tcp";
  CMsrpSession session(local, sip::Data(), info, &connections, nullptr, false);
  // The peer becomes known from its SEND; it asked for no response.
  const sip::Data head = "MSRP t1aaaa SEND\r\nTo-Path: " + local +
                         "\r\nFrom-Path: msrp://127.0.0.1:9/peer;tcp\r\nMessage-ID: m1\r\nByte-Range: "
                         "1-0/0\r\nFailure-Report: no\r\n";
  session.ReceiveMessage(std::make_shared<CMsrpMessage>(head, sip::Data(), "-------t1aaaa$\r\n"));
  ASSERT_TRUE(session.PeerKnown());
  Source source("lost?");
  session.QueueMessage("text/plain", 1, 5, 0, 0, &source);
  session.Process();
  session.Process();
  EXPECT_EQ(0, source.calls);
  EXPECT_EQ(1, handler.CountState(MessageConnectionLost));
}

TEST(MsrpStack, NicknameIsAnsweredUnknownMethod) {
  SessionPair p;
  ASSERT_EQ(0, p.a.stack->SendNickname(p.aId, "alice"));
  ASSERT_TRUE(p.loop.Until([&] { return p.a.sessionHandler.ResponseWithStatus(501) != nullptr; }));
  EXPECT_EQ("Unknown method", p.a.sessionHandler.ResponseWithStatus(501)->comment());
  ASSERT_EQ(1u, p.b.sessionHandler.responses.size());
  EXPECT_EQ(NICKNAME, p.b.sessionHandler.responses[0].methodType());
}

// Requests our stack never sends, written raw to a passive session.
TEST(MsrpStack, IncomingRequestsAreAnsweredByTheirKind) {
  Endpoint b;
  WirePeer peer;
  Loop loop({&b}, {&peer});
  const sip::Data bId = b.stack->CreateSession(b.Info());
  peer.Connect(b.port);
  const std::string to = "To-Path: " + b.Url(bId).str() + "\r\n";
  const std::string from = "From-Path: msrp://127.0.0.1:9/peer1;tcp msrp://127.0.0.1:10/peer2;tcp\r\n";
  auto send = [&](const std::string& tid, const std::string& failureReport) {
    std::string text = "MSRP " + tid + " SEND\r\n" + to + from + "Message-ID: m" + tid + "\r\nByte-Range: 1-5/5\r\n";
    if (!failureReport.empty()) text += "Failure-Report: " + failureReport + "\r\n";
    return text + "Content-Type: text/plain\r\n\r\nhello\r\n-------" + tid + "$\r\n";
  };
  peer.Send(send("t1aaaa", "no"));
  peer.Send(send("t2aaaa", "partial"));
  peer.Send("MSRP t3aaaa NICKNAME\r\n" + to + from + "Use-Nickname: \"bob\"\r\n-------t3aaaa$\r\n");
  peer.Send("MSRP t4aaaa AUTH\r\n" + to + from + "-------t4aaaa$\r\n");
  peer.Send(send("t5aaaa", ""));
  peer.Send(send("t6aaaa", "yes"));
  ASSERT_TRUE(loop.Until([&] { return peer.ResponseTo("t6aaaa") != nullptr; }));
  EXPECT_EQ(nullptr, peer.ResponseTo("t1aaaa"));
  EXPECT_EQ(nullptr, peer.ResponseTo("t2aaaa"));
  for (const char* tid : {"t3aaaa", "t4aaaa"}) {
    ASSERT_NE(nullptr, peer.ResponseTo(tid)) << tid;
    EXPECT_EQ(501, peer.ResponseTo(tid)->statusCode()) << tid;
  }
  for (const char* tid : {"t5aaaa", "t6aaaa"}) {
    ASSERT_NE(nullptr, peer.ResponseTo(tid)) << tid;
    EXPECT_EQ(200, peer.ResponseTo(tid)->statusCode()) << tid;
  }
  // The session learnt its peer's whole path from the first SEND, and answers along it.
  const CMsrpMessage& ok = *peer.ResponseTo("t6aaaa");
  EXPECT_EQ("msrp://127.0.0.1:9/peer1;tcp", ok.Header(h_ToPath)->url().ToData());
  EXPECT_EQ("msrp://127.0.0.1:10/peer2;tcp", ok.Header(h_ToPath)->rest());
  EXPECT_EQ(b.Url(bId), ok.Header(h_FromPath)->url().ToData());
  EXPECT_EQ(4u, b.sessionHandler.messages.size());
  EXPECT_EQ(2u, b.sessionHandler.responses.size());
}

TEST(MsrpStack, ChunkArrivingInPiecesIsAnsweredOnceItsEndLineIsIn) {
  Endpoint b;
  WirePeer peer;
  Loop loop({&b}, {&peer});
  const sip::Data bId = b.stack->CreateSession(b.Info());
  peer.Connect(b.port);
  const std::string head = "MSRP p1aaaa SEND\r\nTo-Path: " + b.Url(bId).str() +
                           "\r\nFrom-Path: msrp://127.0.0.1:9/peer1;tcp\r\nMessage-ID: mp1\r\nByte-Range: "
                           "1-300/300\r\nContent-Type: text/plain\r\n\r\n";
  const std::string body(300, 'p');
  peer.Send(head + body.substr(0, 100));
  ASSERT_TRUE(loop.Until([&] { return !b.sessionHandler.messages.empty(); }));
  loop.Passes(10);
  EXPECT_EQ(nullptr, peer.ResponseTo("p1aaaa"));
  peer.Send(body.substr(100) + "\r\n-------p1aaaa$\r\n");
  ASSERT_TRUE(loop.Until([&] { return peer.ResponseTo("p1aaaa") != nullptr; }));
  EXPECT_EQ(200, peer.ResponseTo("p1aaaa")->statusCode());
  EXPECT_EQ(body, b.sessionHandler.Bodies());
  for (const auto& m : b.sessionHandler.messages) EXPECT_EQ(MessagePartial, m.state());
}

// A relay (RFC 4976) played by a wire peer: challenges the first AUTH, checks the digest of
// the second and answers 200 with its proof.
class RelayStub {
 public:
  RelayStub() : port(peer.Listen()) {
    url = "msrp://127.0.0.1:" + sip::Data(port) + ";tcp";
    peer.onMessage = [this](const CMsrpMessage& m) { OnMessage(m); };
  }

  void OnMessage(const CMsrpMessage& m) {
    if (m.methodType() != AUTH) return;
    const sip::Data from = m.Header(h_FromPath)->url().ToData();
    const std::string tid = m.transactionId().str();
    std::string reply;
    const AuthorizationHeader* auth = m.Header(h_Authorization);
    const sip::Data ha1 = Md5Hex(auth ? auth->username() + ":" + realm + ":" + password : sip::Data());
    auto digest = [&](const sip::Data& a2) {
      return Md5Hex(ha1 + ":" + nonce + ":" + auth->nc() + ":" + auth->cnonce() + ":" + auth->qop() + ":" +
                    Md5Hex(a2));
    };
    if (!auth || auth->response() != digest("AUTH:" + url) || auth->username() != user) {
      reply = "MSRP " + tid + " 401 Unauthorized\r\nTo-Path: " + from.str() + "\r\nFrom-Path: " + url.str() +
              "\r\nWWW-Authenticate: Digest realm=\"" + realm.str() + "\", nonce=\"" + nonce.str() +
              "\", qop=\"auth\"\r\n";
    } else {
      const sip::Data proof = forgeProof ? sip::Data("00000000000000000000000000000000") : digest(":" + url);
      reply = "MSRP " + tid + " 200 OK\r\nTo-Path: " + from.str() + "\r\nFrom-Path: " + url.str() +
              "\r\nAuthentication-Info: qop=auth, rspauth=\"" + proof.str() + "\", cnonce=\"" + auth->cnonce().str() +
              "\", nc=" + auth->nc().str() + "\r\nUse-Path: " + usePath().str() + "\r\n";
    }
    peer.Send(reply + "-------" + tid + "$\r\n");
  }
  sip::Data usePath() const { return "msrp://127.0.0.1:" + sip::Data(port) + "/relaysession;tcp"; }

  WirePeer peer;
  int port;
  sip::Data url;
  sip::Data user = "alice";
  sip::Data password = "secret";
  sip::Data realm = "relay.test";
  sip::Data nonce = "n0nce42";
  bool forgeProof = false;
};

TEST(MsrpStack, RelayAuthenticationByDigest) {
  struct Case {
    const char* name;
    const char* password;
    bool forgeProof;
    int auths;         // AUTH requests the relay sees
    int finalStatus;   // last status the session's handler gets
  };
  const std::vector<Case> cases = {
      {"accepted", "secret", false, 2, 200},
      {"relay without a valid proof", "secret", true, 2, 481},
      {"wrong password is not retried", "wrong", false, 2, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint a;
    RelayStub relay;
    relay.forgeProof = c.forgeProof;
    Loop loop({&a}, {&relay.peer});
    CSessionInfo info = a.Info();
    info.userName = "alice";
    info.password = c.password;
    info.relayUrl = MsrpUrl(relay.url);
    const sip::Data id = a.stack->CreateSession(info);
    // Queued before the relay has answered: it must wait for the path.
    Source source("hello");
    ASSERT_EQ(0, a.stack->SendMessage(id, "text/plain", 5, 0, 0, &source));
    ASSERT_TRUE(loop.Until([&] { return relay.peer.Count(AUTH) == c.auths && !a.sessionHandler.responses.empty() &&
                                        a.sessionHandler.responses.back().statusCode() == c.finalStatus; }));
    loop.Passes(20);
    EXPECT_EQ(c.auths, relay.peer.Count(AUTH));
    EXPECT_EQ(0, relay.peer.Count(SEND));
    EXPECT_EQ(c.finalStatus, a.sessionHandler.responses.back().statusCode());
    // The first AUTH carries no credentials; the answer to the challenge does.
    ASSERT_GE(relay.peer.received.size(), 2u);
    EXPECT_FALSE(relay.peer.received[0].Exists(h_Authorization));
    const AuthorizationHeader* auth = relay.peer.received[1].Header(h_Authorization);
    ASSERT_NE(nullptr, auth);
    EXPECT_EQ("relay.test", auth->realm());
    EXPECT_EQ("n0nce42", auth->nonce());
    EXPECT_EQ("00000001", auth->nc());
    EXPECT_EQ(24u, auth->cnonce().size());
    if (c.finalStatus != 200) continue;
    // The application installs the path the relay gave; then the queued message goes.
    ASSERT_EQ(0, a.stack->UpdateToPath(id, relay.usePath()));
    ASSERT_TRUE(loop.Until([&] { return relay.peer.Count(SEND) == 1; }));
    for (const auto& m : relay.peer.received) {
      if (m.methodType() != SEND) continue;
      EXPECT_EQ("hello", m.body());
      EXPECT_EQ(relay.usePath(), m.Header(h_ToPath)->url().ToData());
    }
    EXPECT_EQ(1u, a.resolver.hosts.size());
  }
}

// The select loop as its owner runs it: it sleeps for what the stacks say is due (at most
// kSleepBoundMs, longer than kDeadline, so work that fails to wake it fails the test) and
// an eventfd, which the stacks' wake-up writes, ends the sleep.
class SleepingLoop {
 public:
  static constexpr std::uint64_t kSleepBoundMs = 30000;

  explicit SleepingLoop(std::vector<Endpoint*> endpoints)
      : endpoints_(std::move(endpoints)), fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    for (auto* e : endpoints_) {
      e->stack->SetWakeUp([this] {
        wakeUps.fetch_add(1);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
      });
    }
  }
  ~SleepingLoop() {
    for (auto* e : endpoints_) e->stack->SetWakeUp(nullptr);
    ::close(fd_);
  }
  std::uint64_t Due() const {
    std::uint64_t due = kSleepBoundMs;
    for (auto* e : endpoints_) due = std::min(due, e->stack->NextDueMs());
    return due;
  }
  void Pass() {
    sip::FdSet fdset;
    for (auto* e : endpoints_) e->stack->BuildFdSet(fdset);
    fdset.setRead(fd_);
    fdset.selectMilliSeconds(static_cast<unsigned long>(Due()));
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    for (auto* e : endpoints_) e->stack->Process(fdset);
  }
  bool Until(const std::function<bool()>& done) {
    return PassUntil(done, [this] { Pass(); });
  }
  // Passes until nothing is due at once: the queued work is done.
  bool UntilIdle() {
    return Until([&] { return Due() != 0; });
  }

  std::atomic<int> wakeUps{0};

 private:
  std::vector<Endpoint*> endpoints_;
  int fd_;
};

// Established sessions with nothing queued ask for no pass; a message queued from another
// thread wakes the sleeping loop and is sent chunk by chunk, each cut when the connection
// has written the one before, until nothing is due again.
TEST(MsrpStackWakeUps, IdleSessionsSleepAndQueuedWorkWakesTheLoop) {
  SessionPair p;
  SleepingLoop loop({&p.a, &p.b});
  ASSERT_TRUE(loop.UntilIdle());
  // The accepted connection's naming bound is b's only timed step.
  EXPECT_EQ(CMsrpStack::kNothingDue, p.a.stack->NextDueMs());
  EXPECT_GT(p.b.stack->NextDueMs(), 20000u);

  std::string data(10000, 'x');
  Source source(data);
  std::thread sender([&] { EXPECT_EQ(0, p.a.stack->SendMessage(p.aId, "text/plain", data.size(), 0, 0, &source)); });
  ASSERT_TRUE(loop.Until([&] { return loop.wakeUps.load() > 0; }));
  sender.join();
  ASSERT_TRUE(loop.Until([&] { return p.b.sessionHandler.Chunks().size() == 5 && source.outcomes.size() == 5; }));
  EXPECT_EQ(data, p.b.sessionHandler.Bodies());
  ASSERT_TRUE(loop.UntilIdle());
  EXPECT_EQ(CMsrpStack::kNothingDue, p.a.stack->NextDueMs());
}

// A chunk source with no bytes yet is asked again after kRetryMs, not at once and not never.
TEST(MsrpStackWakeUps, SourceWithoutBytesIsAskedAgainLater) {
  SessionPair p;
  SleepingLoop loop({&p.a, &p.b});
  Source source("");
  ASSERT_EQ(0, p.a.stack->SendMessage(p.aId, "text/plain", 5, 0, 0, &source));
  ASSERT_TRUE(loop.Until([&] { return source.calls > 0; }));
  EXPECT_EQ(CMsrpStack::kRetryMs, p.a.stack->NextDueMs());
  source.data = "later";
  ASSERT_TRUE(loop.Until([&] { return p.b.sessionHandler.Bodies() == "later"; }));
}

// A resolver answer that arrives on the resolver's thread wakes the loop: the session's
// empty SEND goes out and is answered without any other wake-up.
TEST(MsrpStackWakeUps, ResolverAnswerFromAnotherThreadWakesTheLoop) {
  Endpoint a;
  Endpoint b;
  SleepingLoop loop({&a, &b});
  a.resolver.mode = TestResolver::Thread;
  const sip::Data bId = b.stack->CreateSession(b.Info());
  a.stack->CreateActiveSession(b.Url(bId), a.Info());
  ASSERT_TRUE(loop.Until([&] { return a.sessionHandler.ResponseWithStatus(200) != nullptr; }));
  for (auto& t : a.resolver.threads) t.join();
  a.resolver.threads.clear();
}

}  // namespace
}  // namespace msrp
