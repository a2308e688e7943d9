// The sockets the SIP thread opens for calls to a destination it has reached before: sipp
// calls the engine from 127.0.0.1 again and again, and each call is answered and ended by the
// peer. The test program has a socket() of its own, so every socket the engine's libraries
// open is counted by the name of the thread that opens it. And what a call's RTP socket, kept
// by the port manager for the next call, brings into it: nothing of the last one. And calls
// in a small range: each takes the next free port, the last one's refusal names the range.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/call/call_entries.h"
#include "engine/core/error_msg.h"
#include "engine/net/source_address_cache.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/rtp/rtp_stream.h"
#include "engine/rtp/stream_teardown.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_calls_fixture.h"
#include "peer/peer_port.h"

namespace {

std::mutex g_SocketsMutex;
std::map<std::string, int> g_Sockets;   // IP sockets opened, by thread name
std::map<std::string, int> g_Options;   // socket options set and peers asked for, by thread name
std::atomic<int> g_WatchedPort{0};      // a media peer's port
std::atomic<int> g_ReadFromWatched{0};  // datagrams from that port read by anyone in the program
constexpr int kSlotMediaFailure = 141;

void OnMediaFailure(qtx_id call, int32_t media, int32_t code) {
  sipcallstest::Record({kSlotMediaFailure, call, media, code, ""});
}

}  // namespace

// socket() of this program, before the C library's (and a sanitizer's) for the engine's
// libraries, static or shared.
extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Socket = int (*)(int, int, int);
  static const Socket next = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_INET || domain == AF_INET6) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::lock_guard lock(g_SocketsMutex);
    ++g_Sockets[name];
  }
  return next(domain, type, protocol);
}

void CountOption() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  std::lock_guard lock(g_SocketsMutex);
  ++g_Options[name];
}

// setsockopt() and getpeername() of this program: what the engine asks of and sets on its
// sockets, by thread.
extern "C" int setsockopt(int fd, int level, int option, const void* value, socklen_t length) noexcept {
  using SetSockOpt = int (*)(int, int, int, const void*, socklen_t);
  static const SetSockOpt next = reinterpret_cast<SetSockOpt>(::dlsym(RTLD_NEXT, "setsockopt"));
  CountOption();
  return next(fd, level, option, value, length);
}

extern "C" int getpeername(int fd, sockaddr* address, socklen_t* length) noexcept {
  using GetPeerName = int (*)(int, sockaddr*, socklen_t*);
  static const GetPeerName next = reinterpret_cast<GetPeerName>(::dlsym(RTLD_NEXT, "getpeername"));
  CountOption();
  return next(fd, address, length);
}

// recvfrom() of this program, so that what the engine's streams read from a peer is seen.
extern "C" ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
  using RecvFrom = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
  static const RecvFrom next = reinterpret_cast<RecvFrom>(::dlsym(RTLD_NEXT, "recvfrom"));
  const ssize_t n = next(fd, buffer, length, flags, from, fromLength);
  const int watched = g_WatchedPort.load();
  if (n >= 0 && watched != 0 && from != nullptr && from->sa_family == AF_INET &&
      ntohs(reinterpret_cast<const sockaddr_in*>(from)->sin_port) == watched) {
    ++g_ReadFromWatched;
  }
  return n;
}

namespace {

using namespace sipcallstest;

int SipThreadSockets() {
  std::lock_guard lock(g_SocketsMutex);
  return g_Sockets["SipCallManager"];
}

int SipThreadOptions() {
  std::lock_guard lock(g_SocketsMutex);
  return g_Options["SipCallManager"];
}

std::string ByThread(const std::map<std::string, int>& counts) {
  std::lock_guard lock(g_SocketsMutex);
  std::string out;
  for (const auto& [thread, n] : counts) out += thread + "=" + std::to_string(n) + " ";
  return out;
}
std::string AllSockets() { return ByThread(g_Sockets); }

class CallSockets : public Calls {
 protected:
  // One call from sipp, answered by the engine and hung up by sipp; false when it went wrong.
  bool OneAnsweredCall() {
    ClearEvents();
    sip::test::SippUas sipp("../../../engine/sip/sipp/uac_call_answered.xml", Caller("alice"));
    if (!sipp.started() || AcceptFirstIncomingCall() == 0) return false;
    if (!SippDone(sipp) || sipp.poll() != 0 || !PumpUntil([] { return Manager().CallCount() == 0; })) return false;
    // The call's stream ends on the teardown thread, which gives its socket back to the port
    // manager; a next call set up before that opens a socket of its own on the SIP thread.
    qtx::StreamTeardown::GetInstance().Drain();
    return true;
  }
  // The RTP sources the call's audio session has heard; -1 when the call has no stream.
  static int SourcesHeard(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    return c && c->GetAudioStream() ? c->GetAudioStream()->Session().GetSourceCount() : -1;
  }
};

// A run of `count` ports free now on the host, below the ports the kernel hands out to sockets
// bound without one (other programs of a busy machine take those at any time); 0 when none was
// found.
int FreePortRun(int count) {
  for (int base = 20000; base + count <= peertest::EphemeralLow(); base += 97) {
    bool free = true;
    for (int p = base; p < base + count && free; ++p) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(static_cast<uint16_t>(p));
      free = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
      ::close(fd);
    }
    if (free) return base;
  }
  return 0;
}

// The first call learns where the engine's messages and media leave from towards 127.0.0.1;
// each call after it, from another port of the same host, opens no socket on the SIP thread:
// none to learn those addresses again, none for its RTP port nor for its RTCP port (RTP port
// + 1, since sipp's offer has no rtcp-mux), the port manager's sockets kept from the call
// before (eight a call once: six probes for the Vias, Contacts and SDP of its messages, the
// RTP port's and the RTCP port's; one, the RTCP port's, before that was kept too). Nor does
// it set a socket option or ask a socket for its peer there: the kept sockets were cleared
// when they were given back and hold the sizes a stream asks for (five options set and one
// peer asked for a call, once).
TEST_F(CallSockets, CallsToAKnownDestinationOpenNoSocketOnTheSipThread) {
  Start();
  AddAccount();
  // Ports of the row's own: a port the kernel picked may have its next one taken by another
  // program between two calls, and the call then opens an RTCP socket on the SIP thread.
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  const int base = FreePortRun(8);
  ASSERT_NE(base, 0);
  ports.ChangePortBase(base, 8);
  ASSERT_TRUE(OneAnsweredCall());
  constexpr int kCalls = 4;
  auto& cache = qtx::SourceAddressCache::GetInstance();
  // A change of the host's network while the calls run (another program's interface, say)
  // makes the next call learn again and open a new RTP socket: such a series runs again.
  bool counted = false;
  for (int attempt = 0; attempt < 5 && !counted; ++attempt) {
    const uint64_t generation = cache.Generation();
    const int before = SipThreadSockets();
    const int optionsBefore = SipThreadOptions();
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(OneAnsweredCall()) << "call " << i;
    if (cache.Generation() != generation) continue;
    EXPECT_EQ(SipThreadSockets() - before, 0) << kCalls << " calls; sockets by thread: " << AllSockets();
    EXPECT_EQ(SipThreadOptions() - optionsBefore, 0)
        << kCalls << " calls; options set and peers asked for by thread: " << ByThread(g_Options);
    counted = true;
  }
  EXPECT_TRUE(counted) << "the network kept changing";
  ports.ChangePortBase(0, 0);
}

// A UDP socket on 127.0.0.1 standing for a call's media peer.
struct MediaPeer {
  MediaPeer() {
    int bound = 0;
    fd = sipenginetest::BindLoopbackUdp(&bound);
    port = static_cast<uint16_t>(bound);
  }
  ~MediaPeer() { ::close(fd); }
  MediaPeer(const MediaPeer&) = delete;
  MediaPeer& operator=(const MediaPeer&) = delete;

  std::string Answer() const {
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
  }
  // An RTP packet (PCMU, 160 samples of silence) of the source `ssrc` to the engine's port.
  void SendRtp(uint16_t enginePort, uint32_t ssrc, uint16_t sequence) const {
    uint8_t packet[12 + 160];
    std::memset(packet, 0xff, sizeof packet);
    packet[0] = 0x80;
    packet[1] = 0;
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    std::memset(packet + 4, 0, 4);
    for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(enginePort);
    ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The port the engine's RTP comes from once some arrives; 0 when none does.
  uint16_t AwaitRtpFrom() const {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 20000) != 1) return 0;
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) < 12) return 0;
    return ntohs(from.sin_port);
  }

  int fd = -1;
  uint16_t port = 0;
};

// The audio port an offer names; 0 when it names none.
uint16_t OfferedAudioPort(const std::string& invite) {
  const std::string body = sipenginetest::ScriptedPeer::Body(invite);
  const size_t at = body.find("m=audio ");
  return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(body.substr(at + 8)));
}

// Two calls one after the other on the socket the port manager kept: the last call's media
// peer sends on after its call ended, and the datagram waits on the kept socket. The next
// call, to another media peer, reads nothing of the last peer (a datagram left over made its
// first session take the last peer for its source) and sends to its own from the port it
// announced. A change of the host's network then closes the kept socket.
TEST_F(CallSockets, AKeptRtpSocketBringsNothingOfTheLastCallIntoTheNext) {
  using P = sipenginetest::ScriptedPeer;
  Start();
  const qtx_id user = AddAccount();
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  P peer;
  MediaPeer last, next;
  ASSERT_NE(last.port, 0);
  ASSERT_NE(next.port, 0);
  const std::string target = "sip:service@127.0.0.1:" + std::to_string(peer.port());
  // A call to the peer answered towards `media`; the audio port it offered (0: it failed).
  auto call = [&](const MediaPeer& media, qtx_id& id) -> uint16_t {
    peer.ForgetDialog();
    if (qtxCallCreate(user, target.c_str(), &id) != 0) return 0;
    const std::string invite = peer.AwaitRequest("INVITE");
    const uint16_t offered = OfferedAudioPort(invite);
    peer.Reply(invite, 200, "", "application/sdp", media.Answer());
    if (peer.AwaitRequest("ACK").empty() || !PumpUntil([&] { return Has(id, 8); })) return 0;
    return offered;
  };
  // Hangs up, once the call's socket is back with the port manager.
  auto hangUp = [&](qtx_id id) {
    const size_t keptBefore = ports.SocketsKept();
    ASSERT_EQ(qtxCallHangup(id), 0);
    const std::string bye = peer.AwaitRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(bye, 200);
    ASSERT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; }));
    ASSERT_TRUE(PumpUntil([&] { return ports.SocketsKept() > keptBefore; })) << "the call's socket is kept";
  };

  // The first call: `last` hears its RTP.
  qtx_id first = 0;
  const uint16_t port = call(last, first);
  ASSERT_NE(port, 0);
  EXPECT_EQ(last.AwaitRtpFrom(), port);
  int socket = -1;
  {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(first);
    ASSERT_TRUE(c);
    socket = c->GetAudioSocket();
  }
  ASSERT_GE(socket, 0);
  hangUp(first);
  if (HasFatalFailure()) return;

  // The last peer sends on; the datagram waits on the kept socket.
  g_WatchedPort = last.port;
  last.SendRtp(port, 0x1a57ca11, 1);
  pollfd queued{socket, POLLIN, 0};
  ASSERT_EQ(::poll(&queued, 1, 20000), 1) << "the late datagram did not reach the kept socket";

  // The next call to the same destination: the kept socket again, answered towards `next`.
  const uint64_t generation = qtx::SourceAddressCache::GetInstance().Generation();
  qtx_id second = 0;
  const uint16_t again = call(next, second);
  if (qtx::SourceAddressCache::GetInstance().Generation() != generation) {
    GTEST_SKIP() << "the host's network changed between the calls: the kept socket went with it";
  }
  ASSERT_EQ(again, port) << "the kept socket was not handed out again";
  EXPECT_EQ(next.AwaitRtpFrom(), port) << "the next call's RTP leaves from the port it announced";
  // Behind the late datagram in the socket's queue, had it stayed there: once this is heard,
  // that one was read.
  next.SendRtp(port, 0x00c0ffee, 1);
  ASSERT_TRUE(PumpUntil([&] { return SourcesHeard(second) >= 1; })) << "the next peer's RTP is not heard";
  EXPECT_EQ(SourcesHeard(second), 1);
  EXPECT_EQ(g_ReadFromWatched.load(), 0) << "the next call read the last call's peer";
  g_WatchedPort = 0;
  struct stat kept {};
  ASSERT_EQ(::fstat(socket, &kept), 0);
  hangUp(second);
  if (HasFatalFailure()) return;

  // The host reports a change of its network: what was kept is closed (its number may hold
  // another socket by now, never the kept one).
  ASSERT_EQ(qtxNetworkChanged(), 0);
  EXPECT_EQ(ports.SocketsKept(), 0u);
  struct stat now {};
  EXPECT_TRUE(::fstat(socket, &now) != 0 || now.st_ino != kept.st_ino) << "the kept socket is still open";
}

// Calls up in a range of four ports, each answered without rtcp-mux, so that its stream holds
// its RTP port and the one after for RTCP: the second call takes the port after the first
// call's two without trying the RTCP port on the way (a bind that failed there before), and
// the third finds none left: its stream is refused, and the failure names the range.
TEST_F(CallSockets, CallsInASmallRangeTakeTheNextFreePortAndAFullRangeSaysWhichRanOut) {
  using P = sipenginetest::ScriptedPeer;
  callbacks_[kSlotMediaFailure] = reinterpret_cast<qtx_slot>(&OnMediaFailure);
  // Events carry record codes, whose texts the row reads.
  struct ErrorRecords {
    ErrorRecords() { qtx::ErrorMap::SetEnabled(true); }
    ~ErrorRecords() { qtx::ErrorMap::SetEnabled(false); }
  } records;
  Start();
  const qtx_id user = AddAccount();
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  const int base = FreePortRun(4);
  ASSERT_NE(base, 0);
  ports.ChangePortBase(base, 4);
  const uint64_t failedBefore = ports.FailedBinds();
  P peer;
  MediaPeer media;
  const std::string target = "sip:service@127.0.0.1:" + std::to_string(peer.port());
  // A call answered and up, with its offered audio port and its stream's RTCP port.
  auto call = [&](qtx_id& id, uint16_t& offered, int& rtcp) {
    peer.ForgetDialog();
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &id), 0);
    const std::string invite = peer.AwaitRequest("INVITE");
    ASSERT_FALSE(invite.empty());
    offered = OfferedAudioPort(invite);
    peer.Reply(invite, 200, "", "application/sdp", media.Answer());
    ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
    ASSERT_TRUE(PumpUntil([&] {
      std::lock_guard lock(Manager().Mutex());
      std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(id);
      rtcp = c && c->GetAudioStream() ? c->GetAudioStream()->Session().LocalRtcpPort() : 0;
      return rtcp != 0;
    })) << "the stream holds no RTCP port";
  };
  qtx_id first = 0, second = 0;
  uint16_t firstPort = 0, secondPort = 0;
  int firstRtcp = 0, secondRtcp = 0;
  call(first, firstPort, firstRtcp);
  if (HasFatalFailure()) return;
  EXPECT_EQ(firstPort, base);
  EXPECT_EQ(firstRtcp, base + 1);
  call(second, secondPort, secondRtcp);
  if (HasFatalFailure()) return;
  EXPECT_EQ(secondPort, base + 2) << "not the next free port";
  EXPECT_EQ(secondRtcp, base + 3);
  EXPECT_EQ(ports.FailedBinds(), failedBefore) << "a port this process holds was tried";

  // The range is full: the third call's stream cannot be had, and its failure says why.
  ClearEvents();
  qtx_id third = 0;
  qtxCallCreate(user, target.c_str(), &third);
  const std::string expected =
      "no free RTP port in ports " + std::to_string(base) + "-" + std::to_string(base + 3);
  std::string reason;
  // Any media failure after the third call's start: the call is dropped at once, and the
  // event names the engine's call object.
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard lock(g_EventsMutex);
    for (const HostEvent& e : g_Events) {
      if (e.slot != kSlotMediaFailure) continue;
      std::shared_ptr<qtx::ErrorMsg> record = qtx::ErrorMap::GetInstance().Find(static_cast<int>(e.b));
      reason = record ? record->text : "";
      return true;
    }
    return false;
  })) << "no media failure for the third call";
  EXPECT_EQ(reason, expected);
  EXPECT_EQ(ports.FailedBinds(), failedBefore);

  for (qtx_id id : {first, second}) {
    ASSERT_EQ(qtxCallHangup(id), 0);
    const std::string bye = peer.AwaitRequest("BYE");
    if (!bye.empty()) peer.Reply(bye, 200);
  }
  EXPECT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; }));
  ports.ChangePortBase(0, 0);
}

}  // namespace
