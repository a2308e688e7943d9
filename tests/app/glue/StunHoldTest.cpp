// A call's media port and its STUN server, through the glue on the real engine, in a network
// namespace of the test's own: coturn listens on two addresses of 203.0.113.0/24 that the
// test puts on the namespace's loopback, with the account's server on 198.51.100.1 (no STUN
// runs towards a private address), and sipp is the far end on 127.0.0.1. The account gets
// its STUN server through its user control; the
// call's offer carries the address and port the server mapped the media port to; held, the
// call's media port sends its keep-alives at the server's refresh period and takes each
// answer, which the media stream reads first. The test watches the loopback's packets.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/EventPump.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/LibraryWrapper.h"
#include "engine/net/coturn_peer.h"
#include "engine/net/network_helper.h"
#include "engine/net/random_string.h"
#include "engine/net/stun_message.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "peer/loopback_namespace.h"
#include "peer/peer_port.h"
#include "sip/dum/SippUas.h"

namespace gluetest {
namespace {

using namespace XWrapperImp;
using Clock = std::chrono::steady_clock;

constexpr const char* kStunIp = "203.0.113.1";
constexpr const char* kStunAltIp = "203.0.113.2";
constexpr const char* kDomainIp = "198.51.100.1";  // the account's server
constexpr uint32_t kRefreshMs = 2000;
// Five refresh periods: a keep-alive whose answer is lost is sent again 100, 300, 700 and
// 1500 ms after the first and given up at 3.1 s, so a longer hold would show nothing more.
constexpr auto kHold = std::chrono::seconds(11);

// One UDP datagram seen on the loopback.
struct Datagram {
  Clock::time_point at;
  std::string from;  // "address:port"
  std::string to;
  std::vector<uint8_t> payload;
};

// Every UDP datagram over the namespace's loopback, each once (its incoming copy), from a
// packet socket of its own thread.
class LoopbackWatch {
 public:
  LoopbackWatch() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (fd_ < 0) return;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::vector<Datagram> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  static std::string Text(uint32_t address, uint16_t port) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{address};
    ::inet_ntop(AF_INET, &a, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(port));
  }
  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_ll from{};
      socklen_t length = sizeof(from);
      const ssize_t n =
          ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // The loopback shows each packet going out and coming in: the incoming copy is kept.
      if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      if (static_cast<size_t>(n) < sizeof(iphdr)) continue;
      iphdr ip{};
      std::memcpy(&ip, buffer.data(), sizeof(ip));
      const size_t header = static_cast<size_t>(ip.ihl) * 4;
      if (ip.protocol != IPPROTO_UDP || static_cast<size_t>(n) < header + sizeof(udphdr)) continue;
      udphdr udp{};
      std::memcpy(&udp, buffer.data() + header, sizeof(udp));
      Datagram d;
      d.at = Clock::now();
      d.from = Text(ip.saddr, udp.source);
      d.to = Text(ip.daddr, udp.dest);
      d.payload.assign(buffer.begin() + static_cast<std::ptrdiff_t>(header + sizeof(udphdr)),
                       buffer.begin() + n);
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::move(d));
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Datagram> seen_;
  std::thread thread_;
};

struct Stun : ISTUNHandler {
  int32_t type = -1;
  void OnNetworkDiscovered(int32_t networkType) override { type = networkType; }
};

struct CallEvents : ICallHandler {
  bool accepted = false;
  bool held = false;
  bool hungUp = false;
  void OnAccepted(int32_t) override { accepted = true; }
  void OnHoldCompleted(int64_t result) override { held = result == 0; }
  void OnHangup(int32_t) override { hungUp = true; }
};

// The STUN message of a datagram, when it is one.
bool AsStun(const Datagram& d, qtx::stun::Message& message) {
  return qtx::stun::Parse(d.payload.data(), d.payload.size(), message);
}

// "address" of an IPv4 socket address; empty for any other.
std::string IpOf(const qtx::SocketAddress& address) {
  if (!address.isV4()) return "";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.v4.sin_addr, text, sizeof(text));
  return text;
}
std::string TextOf(const qtx::SocketAddress& address) {
  return IpOf(address) + ":" + std::to_string(qtx::NetworkHelper::GetPort(address));
}

// Whether coturn answers a Binding Request at ip:port within a few seconds: it takes a
// moment to listen after its start.
bool Answers(const char* ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &to.sin_addr);
  std::string id;
  qtx::CreateRandomString(qtx::stun::kTransactionIdSize, id);
  const std::vector<uint8_t> request = qtx::stun::BuildBindingRequest(id, "test");
  bool answered = false;
  for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    pollfd p{fd, POLLIN, 0};
    uint8_t buffer[1500];
    qtx::stun::Message answer;
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      answered = n > 0 && qtx::stun::Parse(buffer, static_cast<size_t>(n), answer) && answer.transactionId == id;
    }
  }
  ::close(fd);
  return answered;
}

// What the engine holds of the call: its local and public audio addresses, its offer.
struct CallMedia {
  std::string local;
  std::string publicAddress;
  std::string publicIp;
  int publicPort = 0;
  std::string sdp;
};

CallMedia MediaOf(uint64_t callId) {
  CallMedia media;
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) return media;
  std::lock_guard lock(manager->Mutex());
  std::shared_ptr<qtx::SipCall> call = manager->GetSipCall(callId);
  if (!call) return media;
  media.local = TextOf(call->GetLocalAudioAddr());
  media.publicAddress = TextOf(call->GetPublicAudioAddr());
  media.publicIp = IpOf(call->GetPublicAudioAddr());
  media.publicPort = static_cast<int>(qtx::NetworkHelper::GetPort(call->GetPublicAudioAddr()));
  if (const sip::SdpContents* sdp = call->GetLocalSdp()) {
    std::ostringstream text;
    sdp->encode(text);
    media.sdp = text.str();
  }
  return media;
}

int HeldCallKeepsItsMappedPortAlive() {
  CHILD_CHECK(std::system("ip addr add 203.0.113.1/32 dev lo && ip addr add 203.0.113.2/32 dev lo && "
                          "ip addr add 198.51.100.1/32 dev lo") == 0,
              1);
  LoopbackWatch watch;
  CHILD_CHECK(watch.ok(), 2);
  nettest::Coturn coturn(kStunIp, kStunAltIp);
  CHILD_CHECK(coturn.Port() != 0 && Answers(kStunIp, coturn.Port()), 3);
  const std::string server = std::string(kStunIp) + ":" + std::to_string(coturn.Port());

  IPhoneHandler phone;
  auto wrapper = std::make_unique<CLibraryWrapper>(phone, nullptr);
  CHILD_CHECK(CreateHandleRegistry(static_cast<uint16_t>(peertest::FreeLoopbackPort()), nullptr, 0) == 0, 4);
  Stun discovered;
  ISTUNControl* stun = nullptr;
  CHILD_CHECK(CreateSTUN(kStunIp, coturn.Port(), kRefreshMs, false, &discovered, &stun) == 0, 5);
  // Not symmetric (7): the one network type whose mappings a media port may advertise. The
  // start reports the unknown type (255) first.
  const bool notSymmetric = PumpUntil([&] { return discovered.type == 7; });
  std::fprintf(stderr, "network type %d\n", discovered.type);
  CHILD_CHECK(notSymmetric, 6);

  IUserHandler account;
  IUserControl* user = nullptr;
  // The account's server is on a public address too: towards a private one it runs no STUN.
  CHILD_CHECK(CreateSIPUser("alice", "secret", "", kDomainIp, "Alice", "100", &account, &user) == 0, 8);
  CHILD_CHECK(user->ClearCodecList() == 0 && user->AddCodec(0) == 0, 9);
  CHILD_CHECK(user->AssignStun(stun) == 0, 10);

  sip::test::SippUas bob("../../../app/glue/sipp/uas_call_held_mapped.xml", {"-timeout", "90s"});
  CHILD_CHECK(bob.started(), 11);
  CallEvents events;
  ICallControl* call = nullptr;
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(bob.port());
  CHILD_CHECK(user->CreateCall(target.c_str(), &events, &call) == 0, 12);
  CHILD_CHECK(PumpUntil([&] { return events.accepted; }), 13);

  // The offer holds the mapped address and port, told apart from the port's own address.
  const CallMedia media = MediaOf(call->GetHandle());
  std::fprintf(stderr, "local %s, public %s\n", media.local.c_str(), media.publicAddress.c_str());
  CHILD_CHECK(media.publicIp.rfind("203.0.113.", 0) == 0, 14);
  CHILD_CHECK(media.publicAddress != media.local, 15);
  CHILD_CHECK(media.sdp.find("c=IN IP4 " + media.publicIp + "\r\n") != std::string::npos, 16);
  CHILD_CHECK(media.sdp.find("m=audio " + std::to_string(media.publicPort) + " ") != std::string::npos, 17);
  const std::string mediaPort = ":" + media.local.substr(media.local.rfind(':') + 1);
  bool mappedByTheServer = false;
  for (const Datagram& d : watch.Seen()) {
    qtx::stun::Message answer;
    qtx::SocketAddress mapped;
    if (d.from == server && d.to.size() > mediaPort.size() &&
        d.to.compare(d.to.size() - mediaPort.size(), mediaPort.size(), mediaPort) == 0 && AsStun(d, answer) &&
        answer.GetMappedAddress(mapped) && TextOf(mapped) == media.publicAddress) {
      mappedByTheServer = true;
    }
  }
  CHILD_CHECK(mappedByTheServer, 18);

  const Clock::time_point heldAt = Clock::now();
  CHILD_CHECK(call->Hold() == 0, 19);
  CHILD_CHECK(PumpUntil([&] { return events.held; }), 20);
  PumpUntil([] { return false; }, static_cast<int>(kHold.count()));

  // From the media port to the server: one request per period, none sent again, each
  // answered by the server (its id comes back to the media port).
  std::vector<Datagram> requests;
  std::vector<std::string> answered;
  for (const Datagram& d : watch.Seen()) {
    qtx::stun::Message message;
    if (d.at < heldAt || !AsStun(d, message)) continue;
    const bool fromPort = d.from.size() > mediaPort.size() &&
                          d.from.compare(d.from.size() - mediaPort.size(), mediaPort.size(), mediaPort) == 0;
    if (fromPort && d.to == server && message.type == qtx::stun::kBindingRequest) requests.push_back(d);
    if (d.from == server && message.type == qtx::stun::kBindingSuccess) answered.push_back(message.transactionId);
  }
  std::string gaps;
  for (size_t i = 1; i < requests.size(); ++i) {
    gaps += " " + std::to_string(
                      std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].at - requests[i - 1].at).count());
  }
  std::fprintf(stderr, "%zu keep-alives in %lld s of hold, ms apart:%s\n", requests.size(),
               static_cast<long long>(kHold.count()), gaps.c_str());
  CHILD_CHECK(requests.size() >= kHold / std::chrono::milliseconds(kRefreshMs) - 1, 21);
  // A request sent again comes 100-800 ms after the one before; a loaded machine may be
  // late with the next period's.
  for (size_t i = 1; i < requests.size(); ++i) {
    const auto gap = requests[i].at - requests[i - 1].at;
    CHILD_CHECK(gap > std::chrono::milliseconds(kRefreshMs * 3 / 4), 22);
    CHILD_CHECK(gap < std::chrono::milliseconds(kRefreshMs * 2), 23);
  }
  CHILD_CHECK(Clock::now() - requests.back().at < std::chrono::milliseconds(kRefreshMs * 2), 24);
  for (const Datagram& d : requests) {
    qtx::stun::Message request;
    AsStun(d, request);
    bool found = false;
    for (const std::string& id : answered) found = found || id == request.transactionId;
    CHILD_CHECK(found, 25);
  }

  CHILD_CHECK(call->Hangup() == 0, 26);
  CHILD_CHECK(PumpUntil([&] { return events.hungUp; }), 27);
  CHILD_CHECK(PumpUntil([&] { return bob.poll() >= 0; }), 28);
  CHILD_CHECK(bob.poll() == 0, 29);  // the offer's address was the mapped one, the hold inactive
  call->Release();
  user->Release();
  stun->Release();
  wrapper.reset();
  return 0;
}

TEST(StunHold, HeldCallSendsItsKeepAlivesFromTheMappedPortAndTakesEachAnswer) {
  const int rc = peertest::InLoopbackNamespace(HeldCallKeepsItsMappedPortAlive);
  if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

}  // namespace
}  // namespace gluetest
