// The SIP call manager's STUN servers: ids, the refused and quiet cases of each operation,
// configuration of a running server, the default server, discovery driven by the SIP thread
// against an in-test responder (with the poll wait it sets and the port entries it walks, also
// those of a server removed while they wait, and those of one call due in one pass), and
// the host's set-up order through the C entries against coturn.
#include "engine/sip/sip_call_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/engine_components.h"
#include "engine/core/engine_events.h"
#include "engine/core/hook_log_capture.h"
#include "engine/net/coturn_peer.h"
#include "engine/net/stun_responder.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/stun_entries.h"
#include "engine/sip/stun_server_table.h"
#include "sip/stack/UdpTransport.h"
#include "utils/base/object_id_counter.h"

#include <openssl/crypto.h>

namespace {

// OpenSSL's exit handler must run after the timer queue's thread has ended, or the state that
// thread's digests made is never freed; initialising OpenSSL first orders the exit handlers.
const int kOpenSslFirst = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);

using qtx::SipCallManager;
using qtx::StunServer;
using nettest::MediaSocket;
using nettest::StunResponder;

// Waits for the condition with a generous bound: the SIP thread, the DNS manager and the
// responder all run on threads of their own.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int64_t Loopback() { return static_cast<int64_t>(static_cast<uint32_t>(htonl(INADDR_LOOPBACK))); }

// A manager with its SIP thread on a system-chosen UDP port; the log capture is installed
// before the thread starts and removed after it ended.
class ManagerStun : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.emplace(nullptr, nullptr, 0, -1, -1, true);
    ASSERT_TRUE(manager_->IsRunning());
  }
  void TearDown() override { manager_.reset(); }

  // A server configured for the responder and made the default, so that the test reaches
  // the server object. Loopback is a private address, which a server refuses unless told
  // otherwise (an account's STUN flags do that).
  int64_t AddResponderServer(uint16_t port) {
    int64_t id = -1;
    EXPECT_EQ(manager_->AddStunServer(id), 0);
    EXPECT_EQ(manager_->SetStunServerAddress(id, "127.0.0.1"), 0);
    EXPECT_EQ(manager_->SetStunServerPort(id, port), 0);
    EXPECT_EQ(manager_->SetDefaultStunServer(id), 0);
    manager_->GetDefaultStunServer()->SetUseStunOnPrivateIp(true);
    return id;
  }

  qtx::StunState State() { return manager_->GetDefaultStunServer()->GetStunState(); }

  bool LoggedWith(const std::string& part) {
    for (const auto& line : log_.Lines())
      if (line.text.find(part) != std::string::npos) return true;
    return false;
  }

  qtx::hooktest::LogCapture log_;
  std::optional<SipCallManager> manager_;
};

TEST_F(ManagerStun, IdsComeFromTheSharedCounter) {
  int64_t first = -1;
  int64_t second = -1;
  ASSERT_EQ(manager_->AddStunServer(first), 0);
  const auto between = static_cast<int64_t>(qtx::utils::GetObjectIdCounter().NextId());
  ASSERT_EQ(manager_->AddStunServer(second), 0);
  // The counter also numbers accounts and calls: an id drawn between the two lies between them.
  EXPECT_LT(first, between);
  EXPECT_LT(between, second);
}

TEST_F(ManagerStun, NewServerAnswersItsInitialValues) {
  int64_t id = -1;
  ASSERT_EQ(manager_->AddStunServer(id), 0);
  ASSERT_NE(manager_->GetStunServerAddress(id), nullptr);
  EXPECT_STREQ(manager_->GetStunServerAddress(id), "");
  EXPECT_EQ(manager_->GetStunServerPort(id), 0);
  EXPECT_EQ(manager_->GetStunResolvedAddress(id), 0);
  EXPECT_EQ(manager_->GetStunResolvedPort(id), 0);
  EXPECT_EQ(manager_->GetStunNetworkType(id), 255);
  EXPECT_EQ(manager_->IsStunEnabled(id), 0);
  EXPECT_EQ(manager_->IsStunResolved(id), 0);
  // Never started: nothing to stop.
  EXPECT_EQ(manager_->StopStunServer(id), -2);
  EXPECT_EQ(manager_->SetStunServerAddress(id, "stun.example.org"), 0);
  EXPECT_STREQ(manager_->GetStunServerAddress(id), "stun.example.org");
}

TEST_F(ManagerStun, UnknownIdsAnswerTheInvalidValuesAndLogTheOperation) {
  const int64_t unknown = static_cast<int64_t>(qtx::utils::GetObjectIdCounter().NextId());
  const std::string suffix = ": Invalid stunId= " + std::to_string(unknown);
  struct Case {
    const char* operation;
    std::function<int64_t()> call;
    int64_t invalid;
  };
  SipCallManager& m = *manager_;
  const Case cases[] = {
      {"SetStunServerAddress", [&] { return m.SetStunServerAddress(unknown, "127.0.0.1"); }, -1},
      {"SetStunServerPort", [&] { return m.SetStunServerPort(unknown, 3478); }, -1},
      {"SetStunServerRefreshPeriod", [&] { return m.SetStunServerRefreshPeriod(unknown, 5000); }, -1},
      {"StartStunServer", [&] { return m.StartStunServer(unknown); }, -1},
      {"StopStunServer", [&] { return m.StopStunServer(unknown); }, -1},
      {"GetStunServerAddress", [&] { return m.GetStunServerAddress(unknown) == nullptr ? 0 : 1; }, 0},
      {"GetStunServerPort", [&] { return m.GetStunServerPort(unknown); }, 0},
      {"GetStunResolvedAddress", [&] { return m.GetStunResolvedAddress(unknown); }, -1},
      {"GetStunResolvedPort", [&] { return m.GetStunResolvedPort(unknown); }, 0},
      {"GetStunNetworkType", [&] { return m.GetStunNetworkType(unknown); }, 255},
      {"IsStunEnabled", [&] { return m.IsStunEnabled(unknown); }, -1},
      {"IsStunResolved", [&] { return m.IsStunResolved(unknown); }, -1},
  };
  for (const Case& c : cases) {
    log_.Clear();
    EXPECT_EQ(c.call(), c.invalid) << c.operation;
    qtx::hooktest::LoggedLine line;
    ASSERT_TRUE(log_.Has(c.operation + suffix, &line)) << c.operation;
    EXPECT_EQ(line.level, qtx::utils::logger::kError) << c.operation;
  }

  // A null address is refused with the same line, also for a known server.
  int64_t id = -1;
  ASSERT_EQ(m.AddStunServer(id), 0);
  log_.Clear();
  EXPECT_EQ(m.SetStunServerAddress(id, nullptr), -1);
  EXPECT_TRUE(log_.Has("SetStunServerAddress: Invalid stunId= " + std::to_string(id)));

  // Remove and SetDefault answer an unknown id by their result alone.
  log_.Clear();
  EXPECT_EQ(m.RemoveStunServer(-1), -1);
  EXPECT_EQ(m.RemoveStunServer(unknown), -1);
  EXPECT_EQ(m.SetDefaultStunServer(unknown), -1);
  EXPECT_FALSE(LoggedWith("RemoveStunServer"));
  EXPECT_FALSE(LoggedWith("SetDefaultStunServer"));
  EXPECT_EQ(m.RemoveStunServer(id), 0);
  EXPECT_EQ(m.RemoveStunServer(id), -1);
  EXPECT_EQ(m.IsStunEnabled(id), -1);
}

// The address text belongs to the caller's thread: changing or removing the server behind
// it leaves the text readable until the thread asks again.
TEST_F(ManagerStun, AddressTextOutlivesTheServerChange) {
  int64_t first = 0;
  int64_t second = 0;
  ASSERT_EQ(manager_->AddStunServer(first), 0);
  ASSERT_EQ(manager_->AddStunServer(second), 0);
  ASSERT_EQ(manager_->SetStunServerAddress(first, "stun.first.example.org"), 0);
  ASSERT_EQ(manager_->SetStunServerAddress(second, "stun.second.example.org"), 0);

  const char* text = manager_->GetStunServerAddress(first);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(manager_->SetStunServerAddress(first, "a.much.longer.replacement.name.example.org"), 0);
  ASSERT_EQ(manager_->RemoveStunServer(first), 0);
  ASSERT_EQ(manager_->SetStunServerAddress(second, "stun.third.example.org"), 0);
  EXPECT_STREQ(text, "stun.first.example.org");

  // Another thread's answer does not touch this thread's text.
  std::string other;
  std::thread([&] { other = manager_->GetStunServerAddress(second); }).join();
  EXPECT_EQ(other, "stun.third.example.org");
  EXPECT_STREQ(text, "stun.first.example.org");
  EXPECT_STREQ(manager_->GetStunServerAddress(second), "stun.third.example.org");
}

TEST_F(ManagerStun, RefreshPeriodBelowTheMinimumBecomesOneSecond) {
  int64_t id = -1;
  ASSERT_EQ(manager_->AddStunServer(id), 0);
  const std::string raised = "SetStunRefreshPeriod: Too small refreshPeriod! Using the minimum allowed one= 1000";
  EXPECT_EQ(manager_->SetStunServerRefreshPeriod(id, 5000), 0);
  EXPECT_FALSE(log_.Has(raised));
  EXPECT_EQ(manager_->SetStunServerRefreshPeriod(id, 500), 0);
  EXPECT_TRUE(log_.Has(raised));
}

TEST_F(ManagerStun, RemovedDefaultStaysDefaultUntilReplaced) {
  int64_t id = -1;
  int64_t other = -1;
  ASSERT_EQ(manager_->AddStunServer(id), 0);
  ASSERT_EQ(manager_->AddStunServer(other), 0);
  EXPECT_EQ(manager_->GetDefaultStunServer(), nullptr);
  ASSERT_EQ(manager_->SetDefaultStunServer(id), 0);
  ASSERT_EQ(manager_->RemoveStunServer(id), 0);
  std::shared_ptr<StunServer> kept = manager_->GetDefaultStunServer();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->GetStunId(), static_cast<int>(id));
  // Gone from the map, so it cannot be named again; a refused id leaves the default alone.
  EXPECT_EQ(manager_->SetDefaultStunServer(id), -1);
  EXPECT_EQ(manager_->GetDefaultStunServer(), kept);
  EXPECT_EQ(manager_->SetDefaultStunServer(other), 0);
  EXPECT_EQ(manager_->GetDefaultStunServer()->GetStunId(), static_cast<int>(other));
  EXPECT_EQ(manager_->SetDefaultStunServer(-1), 0);
  EXPECT_EQ(manager_->GetDefaultStunServer(), nullptr);
}

TEST(ManagerStunWithoutUdp, AddStunServerNeedsTheUdpTransport) {
  qtx::hooktest::LogCapture log;
  {
    SipCallManager manager(nullptr, nullptr, -1, -1, -1, true);
    ASSERT_FALSE(manager.HasUdpTransport());
    int64_t id = 77;
    EXPECT_EQ(manager.AddStunServer(id), -7);
    EXPECT_EQ(id, 77);
    qtx::hooktest::LoggedLine line;
    ASSERT_TRUE(log.Has("AddStunServer: Not initialized!", &line));
    EXPECT_EQ(line.level, qtx::utils::logger::kError);
  }
}

// Discovery through the SIP thread: the responder maps the real source, and its alternate
// address (127.0.0.2) answers from the same source, so the second phase sees the same
// mapping as the first: a NAT that keeps the mapping, at the SIP socket's own port (the
// socket is bound to the wildcard address, so the first phase cannot call it open).
TEST_F(ManagerStun, DiscoveryOnTheSipThreadAndARestart) {
  StunResponder responder;
  const int64_t id = AddResponderServer(responder.PrimaryPort());
  EXPECT_EQ(manager_->StartStunServer(id), 0);
  EXPECT_EQ(manager_->IsStunEnabled(id), 1);
  ASSERT_TRUE(WaitFor([&] { return manager_->IsStunResolved(id) == 1; }));
  EXPECT_EQ(manager_->GetStunNetworkType(id), qtx::E_NETWORK_NOT_SYMMETRIC_NAT);
  EXPECT_EQ(manager_->GetStunResolvedAddress(id), Loopback());
  EXPECT_EQ(manager_->GetStunResolvedPort(id), manager_->GetUdpPort());

  // A running server keeps its address and port and says so.
  EXPECT_EQ(manager_->SetStunServerPort(id, 9), -2);
  EXPECT_EQ(manager_->SetStunServerAddress(id, "192.0.2.1"), -2);
  EXPECT_EQ(manager_->GetStunServerPort(id), responder.PrimaryPort());
  EXPECT_STREQ(manager_->GetStunServerAddress(id), "127.0.0.1");

  EXPECT_EQ(manager_->StopStunServer(id), 0);
  EXPECT_TRUE(LoggedWith("StunServer::StopUsingStun: "));
  EXPECT_EQ(manager_->IsStunEnabled(id), 0);
  EXPECT_EQ(manager_->StopStunServer(id), -2);
  EXPECT_EQ(manager_->SetStunServerPort(id, 9), 0);
  EXPECT_EQ(manager_->GetStunServerPort(id), 9);
  EXPECT_EQ(manager_->SetStunServerPort(id, responder.PrimaryPort()), 0);

  // A restart forgets the result until the type is found anew.
  EXPECT_EQ(manager_->StartStunServer(id), 0);
  EXPECT_EQ(manager_->IsStunResolved(id), 0);
  EXPECT_EQ(manager_->GetStunNetworkType(id), 255);
  ASSERT_TRUE(WaitFor([&] { return manager_->IsStunResolved(id) == 1; }));
  EXPECT_EQ(manager_->GetStunResolvedPort(id), manager_->GetUdpPort());
}

TEST_F(ManagerStun, IPv6MappingHasNoIPv4Address) {
  StunResponder responder;
  responder.SetMapping(StunResponder::kPrimary, {"2001:db8::5", 40000});
  responder.SetMapping(StunResponder::kAltSamePort, {"2001:db8::5", 40000});
  const int64_t id = AddResponderServer(responder.PrimaryPort());
  ASSERT_EQ(manager_->StartStunServer(id), 0);
  ASSERT_TRUE(WaitFor([&] { return manager_->IsStunResolved(id) == 1; }));
  EXPECT_EQ(manager_->GetStunNetworkType(id), qtx::E_NETWORK_NOT_SYMMETRIC_NAT);
  EXPECT_EQ(manager_->GetStunResolvedPort(id), 40000);
  EXPECT_EQ(manager_->GetStunResolvedAddress(id), 0);
}

// The wait is the time to the server's next step, never a polling interval: nothing while
// it is not started, a retransmission while it waits for answers (which only the thread's
// own timers send: nothing else wakes it), the refresh period once it has its address.
TEST_F(ManagerStun, PollWaitFollowsTheServerState) {
  StunResponder responder;
  responder.SetDrop(true);
  const int64_t id = AddResponderServer(responder.PrimaryPort());
  ASSERT_EQ(manager_->SetStunServerRefreshPeriod(id, 5000), 0);
  EXPECT_GT(manager_->PollWaitMs(), 60000u);
  ASSERT_EQ(manager_->StartStunServer(id), 0);
  // Two requests per send: the first send and two retransmissions.
  ASSERT_TRUE(WaitFor([&] { return responder.Arrivals().size() >= 6; }));
  {
    // Held, so the SIP thread cannot move the state between the two reads.
    std::lock_guard lock(manager_->Mutex());
    if (State() == qtx::AddressResolving) {
      EXPECT_LE(manager_->PollWaitMs(), 3100u);
    }
  }
  responder.SetDrop(false);
  ASSERT_TRUE(WaitFor([&] { return manager_->IsStunResolved(id) == 1; }));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(manager_->Mutex());
    const unsigned wait = manager_->PollWaitMs();
    EXPECT_LE(wait, 5000u);
    return State() == qtx::AddressAcquired && wait > 1000;
  }));
}

// A phone with its address found and a media socket kept alive sleeps until the refresh:
// the entry's answer, its failure and the refresh are the thread's only wake-ups.
TEST_F(ManagerStun, ResolvedServerAndKeepAliveEntryLetTheThreadSleep) {
  StunResponder responder;
  const int64_t id = AddResponderServer(responder.PrimaryPort());
  ASSERT_EQ(manager_->SetStunServerRefreshPeriod(id, 60000), 0);
  ASSERT_EQ(manager_->StartStunServer(id), 0);
  ASSERT_TRUE(WaitFor([&] { return manager_->IsStunResolved(id) == 1; }));
  std::shared_ptr<StunServer> server = manager_->GetDefaultStunServer();
  MediaSocket keepAlive;
  {
    std::unique_ptr<qtx::IEvent> none;
    std::lock_guard lock(manager_->Mutex());
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    ASSERT_EQ(server->AddStunPort(1, keepAlive.fd, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                                  qtx::KeepAlive, -1, none),
              0);
    // Waiting for its answer on the media socket, which the select does not watch.
    EXPECT_LE(manager_->PollWaitMs(), static_cast<unsigned>(StunServer::kPortAnswerPollMs));
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(manager_->Mutex());
    return server->FindStunPort(keepAlive.fd, true) != nullptr;
  }));
  std::lock_guard lock(manager_->Mutex());
  EXPECT_GT(manager_->PollWaitMs(), 50000u);
}

// Port entries walked by the SIP thread: a keep-alive entry that resolved stays with the
// server, one that failed goes; an entry whose call is gone goes without a word, and an
// incoming call's entry goes with its prepared event unposted and the error line.
TEST_F(ManagerStun, PortEntriesOnTheSipThread) {
  StunResponder responder;
  const int64_t id = AddResponderServer(responder.PrimaryPort());
  ASSERT_EQ(manager_->StartStunServer(id), 0);
  ASSERT_TRUE(WaitFor([&] { return manager_->IsStunResolved(id) == 1; }));
  std::shared_ptr<StunServer> server = manager_->GetDefaultStunServer();

  MediaSocket keepAlive, outgoing, incoming, failing;
  const auto add = [&](const MediaSocket& s, qtx::StunPortAction action, int64_t call, bool withEvent) {
    std::unique_ptr<qtx::IEvent> event;
    if (withEvent) event = std::make_unique<qtx::CNetworkChangeDetected>();
    std::lock_guard lock(manager_->Mutex());
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return server->AddStunPort(1, s.fd, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), action,
                               call, event);
  };
  const auto present = [&](const MediaSocket& s, bool onlyResolved) {
    std::lock_guard lock(manager_->Mutex());
    return server->FindStunPort(s.fd, onlyResolved) != nullptr;
  };
  ASSERT_EQ(add(keepAlive, qtx::KeepAlive, -1, false), 0);
  ASSERT_EQ(add(outgoing, qtx::OutgoingCall, 4242, false), 0);
  ASSERT_EQ(add(incoming, qtx::IncomingCall, 4343, true), 0);
  ASSERT_TRUE(WaitFor([&] { return present(keepAlive, true); }));
  ASSERT_TRUE(WaitFor([&] { return !present(outgoing, false) && !present(incoming, false); }));
  EXPECT_TRUE(
      log_.Has("ProcessStunList: STUNPORT_INCOMING: No prepared message/no CallHandle and no notification sent"));
  EXPECT_TRUE(present(keepAlive, true));

  // No answer to the next entry: it fails after its retransmissions and goes.
  responder.SetDrop(true);
  ASSERT_EQ(add(failing, qtx::KeepAlive, -1, false), 0);
  EXPECT_TRUE(present(failing, false));
  ASSERT_TRUE(WaitFor([&] { return !present(failing, false); }));
  EXPECT_TRUE(present(keepAlive, false));
}

// A server removed while its discovery still runs hands its waiting entries on: the call of
// each goes on without it (here an incoming call the manager no longer knows, which it logs).
TEST_F(ManagerStun, RemovedServerHandsItsWaitingEntriesOn) {
  StunResponder responder;
  responder.SetDrop(true);
  const int64_t id = AddResponderServer(responder.PrimaryPort());
  ASSERT_EQ(manager_->StartStunServer(id), 0);
  std::shared_ptr<StunServer> server = manager_->GetDefaultStunServer();
  MediaSocket incoming;
  {
    std::unique_ptr<qtx::IEvent> event = std::make_unique<qtx::CNetworkChangeDetected>();
    std::lock_guard lock(manager_->Mutex());
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    ASSERT_EQ(server->AddStunPort(1, incoming.fd, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                                  qtx::IncomingCall, 4343, event),
              0);
  }
  EXPECT_FALSE(manager_->IsStunResolved(id) == 1);
  log_.Clear();
  ASSERT_EQ(manager_->RemoveStunServer(id), 0);
  EXPECT_TRUE(
      log_.Has("ProcessStunList: STUNPORT_INCOMING: No prepared message/no CallHandle and no notification sent"));
  std::lock_guard lock(manager_->Mutex());
  EXPECT_EQ(server->FindStunPort(incoming.fd, false), nullptr);
}

// Two port entries of one call that resolve in the same pass are handed on in turn, each
// removed just before: the first finds the call's other entry still waiting, so that the call
// goes on once, with its last entry. A table of its own, over a server on a transport of the
// test's, so that no SIP thread takes the entries first.
TEST(StunServerTablePorts, EntriesOfOneCallDueInOnePassAreHandedOnInTurn) {
  StunResponder responder;
  for (auto socket : {StunResponder::kPrimary, StunResponder::kAltSamePort})
    responder.SetMapping(socket, {"203.0.113.5", 40000});
  sip::UdpTransport udp(sip::V4, 0, "127.0.0.1", true, nullptr);
  auto server = std::make_shared<StunServer>(7, nullptr, &udp, nullptr);
  ASSERT_EQ(server->SetServer("127.0.0.1"), 0);
  ASSERT_EQ(server->SetPort(responder.PrimaryPort()), 0);
  server->SetUseStunOnPrivateIp(true);
  qtx::StunServerTable table;
  table.Insert(7, server);
  MediaSocket audio, video;
  struct Handed {
    int socket;
    bool otherWaits;
  };
  std::vector<Handed> handed;
  const auto pass = [&] {
    sip::FdSet fdset;
    udp.buildFdSet(fdset);
    fdset.selectMilliSeconds(5);
    udp.process(fdset, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count()));
    table.Process([&](qtx::StunServerTable::DuePort& port) {
      const int other = port.socket == audio.fd ? video.fd : audio.fd;
      handed.push_back({port.socket, server->FindStunPort(other, false) != nullptr});
    });
  };
  server->StartUsingStun();
  ASSERT_TRUE(WaitFor([&] {
    pass();
    return server->GetStunNetworkType() == 7;
  }));
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  for (const MediaSocket* socket : {&audio, &video}) {
    std::unique_ptr<qtx::IEvent> none;
    ASSERT_EQ(server->AddStunPort(1, socket->fd, now, qtx::OutgoingCall, 42, none), 0);
  }
  // Both answers wait on their sockets before the one pass that reads them.
  ASSERT_TRUE(WaitFor([&] {
    pollfd fds[2] = {{audio.fd, POLLIN, 0}, {video.fd, POLLIN, 0}};
    return ::poll(fds, 2, 0) == 2;
  }));
  pass();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_TRUE(handed[0].otherWaits);
  EXPECT_FALSE(handed[1].otherWaits);
}

// The C entries, through an engine whose start-up creates only the SIP call manager.
class StunEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
  }
  void TearDown() override {
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  qtx_slot* callbacks_ = nullptr;
};

TEST_F(StunEntries, BeforeInitialisation) {
  qtx::hooktest::LogCapture log;
  qtx_id id = 5;
  struct Case {
    const char* entry;
    std::function<qtx_result()> call;
    qtx_result value;
  };
  const Case cases[] = {
      {"AddStunServer", [&] { return qtxAddStunServer(&id); }, -7},
      {"RemoveStunServer", [] { return qtxRemoveStunServer(1); }, -7},
      {"SetDefaultStunServer", [] { return qtxSetDefaultStunServer(1); }, -7},
      {"SetStunServer", [] { return qtxSetStunServer(1, "127.0.0.1"); }, -7},
      {"SetStunPort", [] { return qtxSetStunPort(1, 3478); }, -7},
      {"SetStunRefreshPeriod", [] { return qtxSetStunRefreshPeriod(1, 5000); }, -7},
      {"StartStunResolve", [] { return qtxStartStunResolve(1); }, -7},
      {"StopStunResolve", [] { return qtxStopStunResolve(1); }, -7},
      {"GetStunServer", [] { return qtxGetStunServer(1) == nullptr ? 0 : 1; }, 0},
      {"GetStunPort", [] { return qtxGetStunPort(1); }, 0},
      {"GetStunResolvedAddress", [] { return qtxGetStunResolvedAddress(1); }, -1},
      {"GetStunResolvedPort", [] { return qtxGetStunResolvedPort(1); }, 0},
      {"GetStunNetworkType", [] { return qtxGetStunNetworkType(1); }, 255},
      {"IsStunEnabled", [] { return qtxIsStunEnabled(1); }, -1},
      {"IsStunResolved", [] { return qtxIsStunResolved(1); }, -1},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_EQ(c.call(), c.value) << c.entry;
    EXPECT_TRUE(log.Has(std::string(c.entry) + ": Not initialized!")) << c.entry;
  }
  EXPECT_EQ(id, 5u);
}

// The host's set-up order against coturn, which answers from its alternate address as well.
TEST_F(StunEntries, HostSetUpAgainstCoturn) {
  if (::access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
  // A port taken between the check and coturn's bind leaves it deaf: start again on others.
  std::optional<nettest::Coturn> coturn;
  bool up = false;
  for (int start = 0; start < 3 && !up; ++start) {
    coturn.reset();
    coturn.emplace();
    ASSERT_NE(coturn->Port(), 0) << "no port free on both 127.0.0.1 and 127.0.0.2";
    qtx::stun::Message answer;
    sockaddr_in local{};
    for (int i = 0; i < 50 && !up; ++i) up = coturn->Ask(answer, local, 100);
  }
  ASSERT_TRUE(up) << "coturn did not answer";

  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  qtx_id id = 0;
  ASSERT_EQ(qtxAddStunServer(&id), 0);
  EXPECT_EQ(qtxAddStunServer(nullptr), -1);
  ASSERT_EQ(qtxSetStunServer(id, "127.0.0.1"), 0);
  EXPECT_EQ(qtxSetStunPort(id, -1), -1);
  EXPECT_EQ(qtxSetStunPort(id, 65536), -1);
  ASSERT_EQ(qtxSetStunPort(id, coturn->Port()), 0);
  ASSERT_EQ(qtxSetStunRefreshPeriod(id, 30000), 0);
  ASSERT_EQ(qtxStartStunResolve(id), 0);
  ASSERT_EQ(qtxSetDefaultStunServer(id), 0);
  // Loopback is private: an account's STUN flags would allow it; here the test does.
  {
    SipCallManager* manager = qtx::GetSipCallManager();
    ASSERT_NE(manager, nullptr);
    manager->GetDefaultStunServer()->SetUseStunOnPrivateIp(true);
  }
  ASSERT_TRUE(WaitFor([&] { return qtxIsStunResolved(id) == 1; }));
  EXPECT_EQ(qtxIsStunEnabled(id), 1);
  EXPECT_STREQ(qtxGetStunServer(id), "127.0.0.1");
  EXPECT_EQ(qtxGetStunPort(id), coturn->Port());
  EXPECT_EQ(qtxGetStunResolvedAddress(id), Loopback());
  EXPECT_EQ(qtxGetStunResolvedPort(id), qtxGetSipPort());
  EXPECT_EQ(qtxGetStunNetworkType(id), qtx::E_NETWORK_NOT_SYMMETRIC_NAT);

  EXPECT_EQ(qtxStopStunResolve(id), 0);
  EXPECT_EQ(qtxStopStunResolve(id), -2);
  EXPECT_EQ(qtxRemoveStunServer(id), 0);
  EXPECT_EQ(qtxIsStunResolved(id), -1);
  EXPECT_EQ(qtxRemoveStunServer(static_cast<qtx_id>(-1)), -1);
  EXPECT_EQ(qtxSetDefaultStunServer(static_cast<qtx_id>(-1)), 0);
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(qtxIsStunResolved(id), -1);
}

}  // namespace
