// The SIP call manager's set-up and thread: transports with port retries, the master profile
// it configures, the SIP thread answering a request on its UDP port, the late-pass warning,
// the SDP identity texts, shutdown, and the transport and SDP entries of the engine.
#include "engine/sip/sip_call_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/entries.h"
#include "engine/api/host_table_fixture.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/sip/sip_entries.h"
#include "peer/peer_port.h"
#include "sip/dum/SippUas.h"
#include "sip/stack/Transport.h"

namespace {

using qtx::SipCallManager;

// Returns an open descriptor that the caller must close, or -1 when the port cannot be bound. The
// address is given in host byte order, and port 0 lets the system choose. With the default
// wildcard address a port counts as taken even if another socket holds it on just one local
// address.
int BoundUdp(int port, uint32_t address = INADDR_ANY) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Probes by binding to the wildcard address, which the zeroed structure stands for, and closing
// again without listening. The answer holds just for that moment, since nothing keeps the port
// reserved afterwards.
bool TcpPortFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// `count` consecutive UDP ports held by the test, below the ephemeral range so that no
// other test's client socket lands there; the 20 ports above them are free right now.
struct HeldPorts {
  // Tries up to 200 random bases from 20000 to 29999 and keeps the first whose whole range fits.
  // With count 10 and base 20500 it holds 20500 to 20509 and probes 20510 to 20529 for both UDP
  // and TCP.
  explicit HeldPorts(int count) {
    std::mt19937 random(std::random_device{}());
    bool found = false;
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
      base = 20000 + static_cast<int>(random() % 10000);
      for (int i = 0; i < count; ++i) {
        const int fd = BoundUdp(base + i);
        // A taken port ends the run early, so fds stays shorter than count. That makes aboveFree
        // false below, skips the probing loop and discards this base.
        if (fd < 0) break;
        fds.push_back(fd);
      }
      bool aboveFree = static_cast<int>(fds.size()) == count;
      for (int i = count; aboveFree && i < count + 20; ++i) {
        const int fd = BoundUdp(base + i);
        // UDP and TCP ports are separate spaces, so both are probed. A failed UDP bind already
        // settles the answer, and the TCP probe is then skipped.
        aboveFree = fd >= 0 && TcpPortFree(base + i);
        if (fd >= 0) ::close(fd);
      }
      // The sockets of a rejected base must go before the next attempt, or they would count
      // towards the size compared with count.
      if (!aboveFree) Release();
      found = aboveFree;
    }
    // Base 0 is the sign of failure. A test that asks for zero ports has to check it, because an
    // empty fds looks the same on success.
    if (!found) base = 0;
  }
  ~HeldPorts() { Release(); }
  // Clearing the list makes a repeated call harmless, which matters because the constructor may
  // release several times before the destructor does.
  void Release() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  int base = 0;
  std::vector<int> fds;
};

// The three numbers passed to the manager are its UDP, TCP and TLS ports, where -1 for UDP means
// none and -1 for TCP means following UDP. The last argument is false throughout, so no SIP thread
// runs and just the set-up is examined.
TEST(SipCallManager, TransportsAndPortRetries) {
  {
    HeldPorts free(0);  // nothing held: base and the ports above it are free
    ASSERT_NE(free.base, 0);
    SipCallManager manager(nullptr, nullptr, free.base, -1, -1, false);
    EXPECT_TRUE(manager.IsInitialized());
    EXPECT_TRUE(manager.HasUdpTransport());
    EXPECT_EQ(manager.GetUdpPort(), free.base);
    EXPECT_EQ(manager.GetTcpPort(), free.base) << "TCP -1 takes the UDP port";
  }
  {
    // The attempts at base to base + 9 fail and the eleventh binds base + 10. TCP follows the port
    // UDP really got, not the one that was asked for.
    HeldPorts busy(10);
    ASSERT_EQ(busy.fds.size(), 10u);
    SipCallManager manager(nullptr, nullptr, busy.base, -1, -1, false);
    EXPECT_EQ(manager.GetUdpPort(), busy.base + 10);
    EXPECT_EQ(manager.GetTcpPort(), busy.base + 10);
  }
  {
    // Thirty held ports use up every attempt, base to base + 29, so the free port at base + 30 is
    // never reached. TCP, told to follow UDP, then has no port to take and reports -1 too.
    HeldPorts busy(30);
    ASSERT_EQ(busy.fds.size(), 30u);
    SipCallManager manager(nullptr, nullptr, busy.base, -1, -1, false);
    EXPECT_FALSE(manager.HasUdpTransport()) << "30 attempts in all";
    EXPECT_EQ(manager.GetUdpPort(), -1);
    EXPECT_EQ(manager.GetTcpPort(), -1);
    EXPECT_TRUE(manager.IsInitialized()) << "a manager without UDP still completes";
  }
  {
    // With no UDP port to follow, TCP stays off as well. The TLS port is reported as given
    // although the stack holds no transport for it, and the loop fails the test for each one it
    // finds.
    SipCallManager manager(nullptr, nullptr, -1, -1, 5061, false);
    EXPECT_FALSE(manager.HasUdpTransport());
    EXPECT_EQ(manager.GetTcpPort(), -1);
    EXPECT_EQ(manager.GetTlsPort(), 5061);
    for (const auto& t : manager.Stack().transports()) ADD_FAILURE() << "unexpected transport " << t->port();
  }
  {
    HeldPorts free(0);
    // An explicit TCP port is used as it stands, whatever UDP gets. The offset 3 stays within the
    // 20 ports that were just probed as free.
    SipCallManager manager(nullptr, nullptr, 0, free.base + 3, -1, false);
    EXPECT_GT(manager.GetUdpPort(), 0) << "port 0 asks for any free port";
    EXPECT_EQ(manager.GetTcpPort(), free.base + 3);
  }
}

// Each value of the setting is stored before the manager is built, because the profile is
// configured during construction. The checks that follow are expectations that do not leave the
// test, so the last line still restores the saved settings for later tests.
TEST(SipCallManager, ProfileFollowsReliableProvisionalSetting) {
  const auto saved = qtx::GetEngineStartSettings();
  for (bool reliable : {false, true}) {
    SCOPED_TRACE(reliable ? "reliable provisional" : "plain");
    qtx::UpdateEngineStartSettings([reliable](qtx::EngineStartSettings& s) { s.useReliableProvisional = reliable; });
    SipCallManager manager(nullptr, nullptr, 0, -1, -1, false);
    const auto& profile = *manager.MasterProfile();
    // Compares addresses: DUM must work with the very profile object the manager hands out, not
    // with an equal copy.
    EXPECT_EQ(manager.Dum().getMasterProfile().get(), &profile);
    for (auto method : {sip::INVITE, sip::ACK, sip::CANCEL, sip::BYE, sip::NOTIFY, sip::REFER, sip::MESSAGE,
                        sip::OPTIONS, sip::INFO, sip::SUBSCRIBE}) {
      EXPECT_TRUE(profile.isMethodSupported(method)) << method;
    }
    // UPDATE, PRACK and the "precondition" tag come and go with the setting, while PUBLISH is
    // unsupported either way.
    EXPECT_EQ(profile.isMethodSupported(sip::UPDATE), reliable);
    EXPECT_EQ(profile.isMethodSupported(sip::PRACK), reliable);
    EXPECT_FALSE(profile.isMethodSupported(sip::PUBLISH));
    EXPECT_EQ(profile.isOptionTagSupported("precondition"), reliable);
    for (const char* tag : {"replaces", "norefersub", "extended-refer", "timer", "sec-agree", "outbound", "path",
                            "X-cisco-serviceuri"}) {
      EXPECT_TRUE(profile.isOptionTagSupported(tag)) << tag;
    }
    // The setting switches both the calling and the answering side between two extremes: reliable
    // provisional responses are either demanded or not used at all.
    const auto mode = reliable ? sip::MasterProfile::Required : sip::MasterProfile::Never;
    EXPECT_EQ(profile.getUacReliableProvisionalMode(), mode);
    EXPECT_EQ(profile.getUasReliableProvisionalMode(), mode);
    EXPECT_EQ(profile.isMimeTypeSupported(sip::UPDATE, sip::Mime("application", "sdp")), reliable);
    EXPECT_TRUE(profile.isMimeTypeSupported(sip::NOTIFY, sip::Mime("application", "dialog-info+xml")));
    EXPECT_TRUE(profile.isMimeTypeSupported(sip::INFO, sip::Mime("application", "dtmf-relay")));
    EXPECT_FALSE(profile.isMimeTypeSupported(sip::INFO, sip::Mime("text", "plain")));
    EXPECT_FALSE(profile.validateContentEnabled());
    EXPECT_FALSE(profile.validateAcceptEnabled());
    for (const char* event : {"presence", "kpml", "talk", "as-feature-event"}) {
      EXPECT_TRUE(profile.isEventAllowed(event)) << event;
    }
    EXPECT_TRUE(profile.isSchemeSupported("sips"));
  }
  qtx::SetEngineStartSettings(saved);
}

// The texts do not depend on any transport, so all three ports are off. Session name and user name
// start as "V", URL and e-mail as empty texts.
TEST(SipCallManager, SdpIdentityTexts) {
  SipCallManager manager(nullptr, nullptr, -1, -1, -1, false);
  EXPECT_EQ(manager.GetSdpSessionName(), "V");
  EXPECT_EQ(manager.GetSdpOriginUsername(), "V");
  EXPECT_EQ(manager.GetSdpUrl(), "");
  EXPECT_EQ(manager.GetSdpEmail(), "");
  EXPECT_EQ(manager.SdpSetMediaSessionName("Talk"), 0);
  EXPECT_EQ(manager.SdpSetMediaOriginUsername("alice"), 0);
  EXPECT_EQ(manager.SdpSetMediaUrl("http://example.com/"), 0);
  EXPECT_EQ(manager.SdpSetMediaEmail("alice@example.com"), 0);
  EXPECT_EQ(manager.GetSdpSessionName(), "Talk");
  EXPECT_EQ(manager.GetSdpOriginUsername(), "alice");
  EXPECT_EQ(manager.GetSdpUrl(), "http://example.com/");
  EXPECT_EQ(manager.GetSdpEmail(), "alice@example.com");
  EXPECT_EQ(manager.SdpSetMediaSessionName(nullptr), 0);
  EXPECT_EQ(manager.GetSdpSessionName(), "") << "null stores the empty text";
}

// An OPTIONS request to the manager's UDP port; returns the first response line or "".
std::string AskOptions(int port, const std::string& callId) {
  // Binding to port 0 and reading the chosen port back gives the address for the Via header, which
  // tells the stack where to send the response.
  const int fd = BoundUdp(0, INADDR_LOOPBACK);
  sockaddr_in self{};
  socklen_t len = sizeof(self);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
  const std::string me = "127.0.0.1:" + std::to_string(ntohs(self.sin_port));
  // The branch is the standard prefix followed by the Call-ID, so a distinct id per call makes a
  // distinct transaction. The repeated sends below carry identical bytes and count as
  // retransmissions of one request.
  const std::string request = "OPTIONS sip:manager@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n" +
                              "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bK" + callId + "\r\n" +
                              "Max-Forwards: 70\r\nTo: <sip:manager@127.0.0.1>\r\n" +
                              "From: <sip:test@" + me + ">;tag=1\r\nCall-ID: " + callId + "\r\n" +
                              "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Sent again every half second: the datagram may arrive before the thread's first pass.
  while (line.empty() && std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    pollfd p{fd, POLLIN, 0};
    // The wait doubles as the resend interval: after 500 ms without a datagram the outer loop
    // sends the request again, until 20 seconds have passed and the empty line is returned.
    if (::poll(&p, 1, 500) == 1) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      const std::string response(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      // Just a datagram that carries this Call-ID is taken, and a failed read gives an empty text
      // that cannot match. A response starting "SIP/2.0 200 OK" yields that text without its line
      // end.
      if (response.find(callId) != std::string::npos) line = response.substr(0, response.find("\r\n"));
    }
  }
  ::close(fd);
  return line;
}

TEST(SipCallManager, SipThreadServesTheStack) {
  SipCallManager manager(nullptr, nullptr, 0, -1, -1, true);
  ASSERT_TRUE(manager.IsRunning());
  const std::string line = AskOptions(manager.GetUdpPort(), "thread-serves-1");
  // Searching backwards from position 0 tests the prefix alone, so any status code proves that the
  // thread answered.
  EXPECT_EQ(line.rfind("SIP/2.0 ", 0), 0u) << "no answer from the SIP thread";
}

// The manager serves "kpml": a SUBSCRIBE naming a dialog of no call is accepted and ended
// at once with a KPML response (481), on the SIP thread.
TEST(SipCallManager, KpmlSubscribeForNoCallEnds) {
  SipCallManager manager(nullptr, nullptr, 0, -1, -1, true);
  ASSERT_TRUE(manager.IsRunning());
  // The scenario path is relative, so the test depends on the working directory it is started
  // from. The "-key" option fills the scenario's event_params field with a dialog that belongs to
  // no call.
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_kpml_refused.xml",
                          {"-s", "alice", "127.0.0.1:" + std::to_string(manager.GetUdpPort()), "-key", "event_params",
                           ";call-id=no-such-call;from-tag=a;to-tag=b"});
  ASSERT_TRUE(sipp.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A negative result means sipp is still running. If it outlasts the deadline, or ends with an
  // error, the check below sees something other than 0 and fails.
  while (sipp.poll() < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sipp.poll(), 0) << "sipp saw no 202 and terminating NOTIFY";
}

// Without its own thread the manager answers nothing until Poll is called. AskOptions blocks while
// it waits, so the polling has to run on a second thread, which must be joined before the manager
// is destroyed.
TEST(SipCallManager, ManagerWithoutThreadIsPolledByItsOwner) {
  SipCallManager manager(nullptr, nullptr, 0, -1, -1, false);
  EXPECT_FALSE(manager.IsRunning());
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) manager.Poll();
  });
  const std::string line = AskOptions(manager.GetUdpPort(), "owner-polls-1");
  stop.store(true);
  poller.join();
  EXPECT_EQ(line.rfind("SIP/2.0 ", 0), 0u);
}

TEST(SipCallManager, LatePassIsLoggedOnce) {
  qtx::hooktest::LogCapture log;
  // Declared after the log capture, so it is destroyed first and its thread has ended before the
  // capture goes.
  SipCallManager manager(nullptr, nullptr, 0, -1, -1, true);
  // Holding the manager's lock keeps the thread out of its locked phases for 800 ms; an idle
  // thread sleeps in its select, so a datagram wakes it into the held lock.
  {
    std::lock_guard lock(manager.Mutex());
    const int fd = BoundUdp(0, INADDR_LOOPBACK);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(manager.GetUdpPort()));
    ::sendto(fd, "\r\n\r\n", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }
  int late = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (late == 0 && std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : log.Lines()) {
      if (line.text.rfind("SipCallManager::thread at ", 0) != 0) continue;
      const auto executed = line.text.find(" executed ");
      ASSERT_NE(executed, std::string::npos) << line.text;
      // The marker " executed " is 10 characters long, so the number starts right behind it, and
      // the conversion stops at the first character that is no digit. The bound of 700 leaves 100
      // ms of margin below the 800 ms hold.
      EXPECT_GE(std::stol(line.text.substr(executed + 10)), 700) << line.text;
      EXPECT_NE(line.text.find("ms after the last run"), std::string::npos) << line.text;
      EXPECT_EQ(line.level, qtx::utils::logger::kWarning);
      ++late;
    }
    if (late == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Each scan reads the log from its start, but the loop ends after the first scan that finds a
  // warning. No line is therefore counted twice, and a result of 2 would mean two separate
  // warnings.
  EXPECT_EQ(late, 1);
}

TEST(SipCallManager, ShutdownEndsTheThreadPromptly) {
  // Taken before construction, so the 3 second limit covers the start, the thread and the
  // destructor that runs at the end of the inner scope.
  const auto start = std::chrono::steady_clock::now();
  {
    SipCallManager manager(nullptr, nullptr, 0, -1, -1, true);
    ASSERT_TRUE(manager.IsRunning());
  }
  // Without usages DUM reports its shutdown at once: no 4 s wait for a forced one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The entries through a started engine: the host fills its table first, which registers the
// managers of engine start-up.
using SipEntries = enginetest::HostTableTest;

// Most entries answer -7 without a running manager, but the SIP port is returned directly and
// reads 0. The refused port queries must leave the caller's variable at 12345.
TEST_F(SipEntries, BeforeInitialisation) {
  qtx::hooktest::LogCapture log;
  int port = 12345;
  EXPECT_EQ(qtxSetRTPSessionName("x"), -7);
  EXPECT_EQ(qtxSetRTPUsername("x"), -7);
  EXPECT_EQ(qtxSetRTPUrl("x"), -7);
  EXPECT_EQ(qtxSetRTPEmail("x"), -7);
  EXPECT_EQ(qtxGetSipPort(), 0);
  EXPECT_EQ(qtxGetSipTcpPort(&port), -7);
  EXPECT_EQ(qtxGetSipTlsPort(&port), -7);
  EXPECT_EQ(qtxInitIPv6(), -7);
  EXPECT_EQ(port, 12345);
  EXPECT_TRUE(log.Has("SetRTPUsername: Not initialized!"));
  EXPECT_TRUE(log.Has("GetSipTcpPort: Not initialized!"));
}

TEST_F(SipEntries, PortsAndTextsOfTheRunningManager) {
  const auto saved = qtx::GetEngineStartSettings();
  // A port free for TCP too: one the system picks for UDP may be some other socket's TCP port,
  // and TCP then rightly takes the next one. A port probed free can still be taken by another
  // test before the manager binds it: the manager is started again on another port then.
  int sipPort = 0;
  int udp = 0;
  int tcp = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_EQ(qtxSetSipTlsPort(5071), 0);
    sipPort = peertest::FreeLoopbackPort(true);
    ASSERT_GT(sipPort, 0);
    ASSERT_EQ(qtxInitCallManager(callbacks_, static_cast<uint16_t>(sipPort), 0), 0);
    udp = static_cast<int>(qtxGetSipPort());
    EXPECT_EQ(qtxGetSipTcpPort(&tcp), 0);
    // Leaving here keeps the engine running for the checks below. Otherwise it is destroyed so
    // that the next attempt can start, and after five misses the expectations that follow fail.
    if (udp == sipPort && tcp == udp) break;
    ASSERT_EQ(qtxDestroyCallManager(), 0);
  }
  qtx::SetEngineStartSettings(saved);
  EXPECT_EQ(udp, sipPort);
  int tls = 0;
  EXPECT_EQ(tcp, udp);
  EXPECT_EQ(qtxGetSipTlsPort(&tls), 0);
  EXPECT_EQ(tls, 5071);
  EXPECT_EQ(qtxGetSipTcpPort(nullptr), -1);
  EXPECT_EQ(qtxGetSipTlsPort(nullptr), -1);
  int running = 0;
  EXPECT_EQ(qtxIsCallManagerRunning(qtx::PROTO_SIP, &running), 0);
  // The running value is the UDP port itself, not a plain 1.
  EXPECT_EQ(running, udp);
  EXPECT_EQ(AskOptions(udp, "entries-1").rfind("SIP/2.0 ", 0), 0u);

  EXPECT_EQ(qtxSetRTPSessionName("Vorlan"), 0);
  // The entry refuses null with -1, whereas the manager's own setter stores an empty text for it.
  // An empty string is accepted, as the URL below shows.
  EXPECT_EQ(qtxSetRTPSessionName(nullptr), -1);
  EXPECT_EQ(qtxSetRTPUsername("bob"), 0);
  EXPECT_EQ(qtxSetRTPUrl(""), 0);
  EXPECT_EQ(qtxSetRTPEmail("bob@example.com"), 0);

  // IPv6 transports: added once; a second call adds nothing.
  EXPECT_EQ(qtxInitIPv6(), 0);
  EXPECT_EQ(qtxInitIPv6(), 0);

  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(qtxGetSipPort(), 0);
  // The port is free again once the engine stopped.
  const int fd = BoundUdp(udp);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST(SipCallManager, InitIPv6AddsTransportsOnce) {
  SipCallManager manager(nullptr, nullptr, 0, -1, -1, false);
  const size_t before = manager.Stack().transports().size();
  // These are UDP and TCP: TCP is on because -1 makes it follow the UDP port, while TLS is off.
  ASSERT_EQ(before, 2u);
  EXPECT_EQ(manager.InitIPv6(), 0);
  const size_t after = manager.Stack().transports().size();
  // Finds out whether this machine can open IPv6 sockets at all. Where it cannot, the count of
  // four is not demanded, but the second call must still succeed and change nothing.
  const int v6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
  const bool haveV6 = v6 >= 0;
  if (v6 >= 0) ::close(v6);
  if (haveV6) {
    EXPECT_EQ(after, 4u);
    // New transports are expected behind the existing ones, so with two before and four after,
    // positions 2 and 3 must be IPv6.
    for (size_t i = before; i < after; ++i) EXPECT_EQ(manager.Stack().transports()[i]->ipVersion(), sip::V6);
  }
  EXPECT_EQ(manager.InitIPv6(), 0);
  EXPECT_EQ(manager.Stack().transports().size(), after);
}

}  // namespace
