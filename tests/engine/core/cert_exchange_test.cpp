// LAN certificate exchange on loopback: discovery, one request and its response, keys that
// do not match, forged or replayed frames, and the five entries with their checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/cert_client.h"
#include "engine/core/cert_entries.h"
#include "engine/core/cert_events.h"
#include "engine/core/cert_exchange_protocol.h"
#include "engine/core/cert_server.h"
#include "engine/core/log_capture.h"

namespace {

struct Seen {
  int slot;
  int result = 0;
  qtx_id client = 0;
  std::string text, peer;
};
std::mutex gMutex;
std::vector<Seen> gSeen;

void OnDiscovery(int32_t r) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({70, r, 0, {}, {}});
}
void OnResponse(int32_t r, const char* text) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({71, r, 0, text, {}});
}
void OnRequest(qtx_id client, const char* text, const char* peer) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({72, 0, client, text, peer});
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    qtx::ApplEventQueue::GetInstance().Poll();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The first event for a slot, waiting for it.
std::optional<Seen> Next(int slot, int timeoutMs = 10000) {
  std::optional<Seen> found;
  WaitUntil(
      [&] {
        std::lock_guard<std::mutex> l(gMutex);
        for (auto it = gSeen.begin(); it != gSeen.end(); ++it) {
          if (it->slot == slot) {
            found = *it;
            gSeen.erase(it);
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

// A port that is free now (bound and released), for the entries, which refuse port 0.
unsigned FreePort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

class CertExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    qtx::certx::SetBindAddress("127.0.0.1");  // tests stay on loopback
    table_[qtx::kSlotCertDiscoveryResult] = reinterpret_cast<qtx_slot>(&OnDiscovery);
    table_[qtx::kSlotCertResponse] = reinterpret_cast<qtx_slot>(&OnResponse);
    table_[qtx::kSlotCertRequest] = reinterpret_cast<qtx_slot>(&OnRequest);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_);
    std::lock_guard<std::mutex> l(gMutex);
    gSeen.clear();
  }
  void TearDown() override {
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    qtx::certx::SetBindAddress("");
    qtx::certx::SetDefaultPreSharedKey("");
  }
  static qtx::CertClient::Timing Quick() {
    qtx::CertClient::Timing t;
    t.discoveryAttempts = 2;
    t.discoveryIntervalMs = 200;
    t.responseTimeoutMs = 5000;
    return t;
  }
  qtx_slot table_[qtx::kCallbackTableSlots] = {};
};

TEST_F(CertExchange, DiscoverRequestAndRespond) {
  const std::string key = "a key both sides were given";
  qtx::CertServer server(0, 0, key.data(), static_cast<int>(key.size()));
  ASSERT_EQ(server.Listen(), 0);
  qtx::CertClient client("127.0.0.1", server.DiscoveryPort(), key.data(),
                         static_cast<int>(key.size()), Quick());
  EXPECT_EQ(client.Request("too early"), -2);
  ASSERT_EQ(client.Discover(), 0);
  EXPECT_EQ(client.Discover(), -2);  // not idle
  const auto found = Next(70);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->result, 0);
  EXPECT_EQ(client.ServerText(), "127.0.0.1:" + std::to_string(server.ListenPort()));

  const std::string csr = std::string("-----BEGIN CERTIFICATE REQUEST-----\n") +
                          std::string(40000, 'Q') + "\n";  // larger than one read
  ASSERT_EQ(client.Request(csr.c_str()), 0);
  EXPECT_EQ(client.Request("second"), -2);  // one at a time
  const auto request = Next(72);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->text, csr);
  EXPECT_EQ(request->peer.rfind("127.0.0.1:", 0), 0u) << request->peer;
  EXPECT_NE(request->client, 0u);

  EXPECT_EQ(server.Response(request->client + 1, "wrong client"), -2);
  ASSERT_EQ(server.Response(request->client, "the certificate"), 0);
  EXPECT_EQ(server.Response(request->client, "again"), -2);  // answered already
  const auto response = Next(71);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, 0);
  EXPECT_EQ(response->text, "the certificate");
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_EQ(client.GetState(), qtx::CertClient::State::kDiscovered);
}

TEST_F(CertExchange, DifferentKeysNeverFindEachOther) {
  qtx::CertServer server(0, 0, "server key", 10);
  ASSERT_EQ(server.Listen(), 0);
  qtx::CertClient client("127.0.0.1", server.DiscoveryPort(), "client key", 10, Quick());
  ASSERT_EQ(client.Discover(), 0);
  const auto found = Next(70);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->result, -2);
  EXPECT_EQ(client.GetState(), qtx::CertClient::State::kIdle);
  EXPECT_EQ(client.Discover(), 0);  // idle again: may retry
  ASSERT_TRUE(Next(70));
}

TEST_F(CertExchange, RequestWithoutTheKeyIsDroppedAndNotReported) {
  qtx::CertServer server(0, 0, "server key", 10);
  ASSERT_EQ(server.Listen(), 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(server.ListenPort()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string forged = qtx::certx::MakeFrame("other key", qtx::certx::kRequestFrame, "x", "");
  ASSERT_EQ(::send(fd, forged.data(), forged.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(forged.size()));
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // the server hangs up
  ::close(fd);
  EXPECT_FALSE(Next(72, 300));
}

TEST(CertProtocol, FramesAndDatagramsCheckTheirMacs) {
  const std::string key = "k";
  qtx::certx::Frame f;
  size_t used = 0;
  const std::string request = qtx::certx::MakeFrame(key, qtx::certx::kRequestFrame, "body", "");
  ASSERT_EQ(qtx::certx::ParseFrame(key, request, "", f, used), qtx::certx::FrameStatus::kComplete);
  EXPECT_EQ(f.payload, "body");
  EXPECT_EQ(used, request.size());
  EXPECT_EQ(qtx::certx::ParseFrame(key, request.substr(0, 12), "", f, used),
            qtx::certx::FrameStatus::kIncomplete);
  std::string flipped = request;
  flipped[10] ^= 1;
  EXPECT_EQ(qtx::certx::ParseFrame(key, flipped, "", f, used), qtx::certx::FrameStatus::kInvalid);
  EXPECT_EQ(qtx::certx::ParseFrame(key, "HTTP/1.1", "", f, used), qtx::certx::FrameStatus::kInvalid);
  // A length beyond the limit is refused before waiting for that many bytes.
  std::string huge = "VCX1Q";
  huge += std::string("\x7f\xff\xff\xff", 4);
  EXPECT_EQ(qtx::certx::ParseFrame(key, huge, "", f, used), qtx::certx::FrameStatus::kInvalid);

  // A response is bound to its request: replaying it for another request fails.
  const std::string macA(32, 'a'), macB(32, 'b');
  const std::string response = qtx::certx::MakeFrame(key, qtx::certx::kResponseFrame, "cert", macA);
  EXPECT_EQ(qtx::certx::ParseFrame(key, response, macA, f, used),
            qtx::certx::FrameStatus::kComplete);
  EXPECT_EQ(qtx::certx::ParseFrame(key, response, macB, f, used),
            qtx::certx::FrameStatus::kInvalid);

  const std::string nonce = qtx::certx::NewNonce();
  EXPECT_EQ(qtx::certx::ParseDiscover(key, qtx::certx::MakeDiscover(key, nonce)), nonce);
  EXPECT_FALSE(qtx::certx::ParseDiscover("other", qtx::certx::MakeDiscover(key, nonce)));
  EXPECT_EQ(qtx::certx::ParseOffer(key, nonce, qtx::certx::MakeOffer(key, nonce, 4321)), 4321);
  EXPECT_FALSE(qtx::certx::ParseOffer(key, qtx::certx::NewNonce(),
                                      qtx::certx::MakeOffer(key, nonce, 4321)));
  EXPECT_FALSE(qtx::certx::ParseOffer(key, nonce, "VCX1 OFFER"));
}

TEST(CertSettings, DefaultKeyIsASettingWithTheBuiltInDefault) {
  const std::string builtIn = qtx::certx::kBuiltInPreSharedKey;
  EXPECT_EQ(builtIn.size(), 32u);
  for (char c : builtIn) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
  EXPECT_EQ(qtx::certx::GetDefaultPreSharedKey(), builtIn);
  qtx::certx::SetDefaultPreSharedKey("site key");
  EXPECT_EQ(qtx::certx::GetDefaultPreSharedKey(), "site key");
  qtx::certx::SetDefaultPreSharedKey("");
  EXPECT_EQ(qtx::certx::GetDefaultPreSharedKey(), builtIn);
}

TEST_F(CertExchange, NumericAddressesOnly) {
  qtx::test::LogCapture log;
  qtx::CertClient client("cert.example", 4000, nullptr, 0, Quick());
  EXPECT_EQ(client.Discover(), -2);
  EXPECT_TRUE(log.Has("InternalDiscover: can't convert cert.example", 2));
  EXPECT_TRUE(log.Has("InternalDiscover: DNS not supported yet", 2));
  EXPECT_EQ(client.GetState(), qtx::CertClient::State::kIdle);
}

TEST_F(CertExchange, EntriesCheckDeliveryPortsAndSlots) {
  qtx::test::LogCapture log;
  qtx::test::SetEventDeliveryEnabled(false);
  EXPECT_EQ(qtxEnableCertServer(5000, 5001, nullptr, 0), -7);
  EXPECT_EQ(qtxDisableCertServer(), -7);
  EXPECT_EQ(qtxDiscoverCertServer(5000, nullptr, nullptr, 0), -7);
  EXPECT_EQ(qtxSendCertRequest("r"), -7);
  EXPECT_EQ(qtxSendCertResponse(1, "r"), -7);
  for (const char* line :
       {"EnableCertServer: Not initialized!", "DisableCertServer: Not initialized!",
        "DiscoverCertServer: Not initialized!", "SendCertRequest: Not initialized!",
        "SendCertResponse: Not initialized!"}) {
    EXPECT_TRUE(log.Has(line, 2)) << line;
  }

  qtx::test::SetEventDeliveryEnabled(true);
  EXPECT_EQ(qtxEnableCertServer(9, 5001, nullptr, 0), -1);
  EXPECT_EQ(qtxEnableCertServer(5000, 65531, nullptr, 0), -1);
  EXPECT_EQ(qtxDiscoverCertServer(65531, nullptr, nullptr, 0), -1);
  EXPECT_EQ(qtxDisableCertServer(), -2);
  EXPECT_EQ(qtxSendCertRequest("r"), -2);  // no client yet
  EXPECT_EQ(qtxSendCertResponse(1, "r"), -2);  // no server
  EXPECT_EQ(qtxSendCertRequest(nullptr), -1);

  // Both sides without a key use the default one and understand each other.
  const unsigned udp = FreePort(SOCK_DGRAM);
  const unsigned tcp = FreePort(SOCK_STREAM);
  ASSERT_EQ(qtxEnableCertServer(udp, tcp, nullptr, 0), 0);
  EXPECT_EQ(qtxEnableCertServer(udp, tcp, nullptr, 0), -2);  // one server at a time
  ASSERT_EQ(qtxDiscoverCertServer(udp, "127.0.0.1", nullptr, 0), 0);
  const auto found = Next(70);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->result, 0);
  ASSERT_EQ(qtxSendCertRequest("request"), 0);
  const auto request = Next(72);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->text, "request");
  EXPECT_EQ(qtxSendCertResponse(request->client, nullptr), -1);
  ASSERT_EQ(qtxSendCertResponse(request->client, "response"), 0);
  const auto response = Next(71);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->text, "response");

  EXPECT_EQ(qtxDisableCertServer(), 0);
  EXPECT_EQ(qtxDisableCertServer(), -2);
  ASSERT_EQ(qtxEnableCertServer(udp, tcp, "own key", 7), 0);  // may start again
  EXPECT_EQ(qtxDisableCertServer(), 0);
  qtx::test::SetEventDeliveryEnabled(false);
}

}  // namespace
