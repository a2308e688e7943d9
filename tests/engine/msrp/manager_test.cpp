// The MSRP manager's core: initialisation and its preconditions, the listening ports and
// their fall-back, hang-ups by account and contact, the registries, the graylist, deferred
// call work on the timer queue and DNS answers handed to a session; then the port entry on a
// started engine, with a TCP client on loopback talking to the listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/host_table_fixture.h"
#include "engine/call/user_default.h"
#include "engine/core/hook_log_capture.h"
#include "engine/msrp/msrp_component.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_entries.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "msrp/msrp_limits.h"
#include "sip/message/Uri.h"
#include "utils/base/timer_queue.h"

namespace {

using qtx::MsrpCall;
using qtx::MsrpManager;
using qtx::hooktest::LogCapture;

bool Logged(const LogCapture& log, const std::string& part) {
  for (const auto& line : log.Lines()) {
    if (line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

int CountLogged(const LogCapture& log, const std::string& part) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.text.find(part) != std::string::npos;
  return n;
}

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

sockaddr_in Ipv4(uint32_t host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(host);
  return a;
}

// A TCP socket bound to the IPv4 wildcard at `port` (0: any), listening; -1 when taken.
int ListenOn(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Ipv4(INADDR_ANY, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A port p with p and p + 1 free right now (another process may still take one meanwhile).
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int probe = ListenOn(0);
    const uint16_t port = BoundPort(probe);
    ::close(probe);
    if (port >= 65535) continue;
    const int a = ListenOn(port);
    const int b = ListenOn(static_cast<uint16_t>(port + 1));
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    if (a >= 0 && b >= 0) return port;
  }
  return 0;
}

bool PortFree(uint16_t port) {
  const int fd = ListenOn(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A connected client socket to 127.0.0.1:port, or -1.
int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Ipv4(INADDR_LOOPBACK, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

sip::NameAddr Target(const char* uri) { return sip::NameAddr(sip::Uri(sip::Data(uri))); }

// A SIP call manager without transports or thread gives the MSRP manager its owner and DUM.
class MsrpManagerTest : public ::testing::Test {
 protected:
  MsrpManagerTest() : scm_(nullptr, nullptr, -1, -1, -1, false) {}

  std::unique_ptr<MsrpManager> Running() {
    auto manager = std::make_unique<MsrpManager>(&scm_);
    manager->SetDum(&scm_.Dum());
    EXPECT_EQ(manager->Init(), 0);
    return manager;
  }

  // A registered call of the user with the contact.
  std::shared_ptr<MsrpCall> Registered(MsrpManager& manager, const std::shared_ptr<qtx::User>& user, int64_t contact) {
    auto call = manager.CreateCall(user, contact, Target("sip:peer@example.test"));
    EXPECT_TRUE(manager.RegisterCall(call));
    return call;
  }

  qtx::SipCallManager scm_;
};

TEST_F(MsrpManagerTest, ConstructionRaisesTheReceiveLimitAndInitTheSendLimit) {
  msrp::SendLimit.store(0);
  MsrpManager manager(&scm_);
  EXPECT_EQ(msrp::ReceiveLimit.load(), 8192u);
  EXPECT_EQ(manager.GetState(), MsrpManager::kIdle);
  manager.SetDum(&scm_.Dum());
  ASSERT_EQ(manager.Init(), 0);
  EXPECT_EQ(msrp::SendLimit.load(), 2048u);
  EXPECT_EQ(manager.GetTcpPort(), 2855);
  EXPECT_EQ(manager.GetTlsPort(), 2856);
}

TEST_F(MsrpManagerTest, InitNeedsOwnerAndDum) {
  struct Case {
    const char* name;
    bool withOwner;
    bool withDum;
    int result;
    const char* log;
    int state;
  } cases[] = {
      {"no SIP call manager", false, true, -2, "SCM not set", MsrpManager::kIdle},
      {"no DUM", true, false, -2, "DUM not set", MsrpManager::kIdle},
      {"both", true, true, 0, "idle -> running", MsrpManager::kRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    MsrpManager manager(c.withOwner ? &scm_ : nullptr);
    if (c.withDum) manager.SetDum(&scm_.Dum());
    EXPECT_EQ(manager.Init(), c.result);
    EXPECT_TRUE(Logged(log, c.log));
    EXPECT_EQ(manager.GetState(), c.state);
  }
}

TEST_F(MsrpManagerTest, SecondInitAndShutdownWhileIdleMakeNoTransition) {
  LogCapture log;
  auto manager = Running();
  EXPECT_EQ(manager->Init(), 0);
  EXPECT_EQ(CountLogged(log, "Transition "), 1);
  EXPECT_EQ(manager->Shutdown(), 0);
  EXPECT_TRUE(Logged(log, "running -> idle"));
  log.Clear();
  EXPECT_EQ(manager->Shutdown(), 0);
  EXPECT_TRUE(Logged(log, "Shutdown "));
  EXPECT_FALSE(Logged(log, "Transition "));
}

TEST_F(MsrpManagerTest, SetDumWhileRunningKeepsTheFirst) {
  auto manager = Running();
  sip::DialogUsageManager* first = manager->GetDum();
  LogCapture log;
  qtx::SipCallManager other(nullptr, nullptr, -1, -1, -1, false);
  manager->SetDum(&other.Dum());
  EXPECT_EQ(manager->GetDum(), first);
  EXPECT_TRUE(log.Has("Invalid state running"));
}

TEST_F(MsrpManagerTest, OperationsThatNeedRunningRefuseWhileIdle) {
  MsrpManager manager(&scm_);
  sip::FdSet fds;
  struct Case {
    const char* name;
    std::function<int()> op;
    const char* log;  // null: nothing logged
  } cases[] = {
      {"BuildFdSet", [&] { return manager.BuildFdSet(fds); }, nullptr},
      {"Process", [&] { return manager.Process(fds); }, nullptr},
      {"TerminateAllCalls", [&] { return manager.TerminateAllCalls(-1); }, "Invalid state idle"},
      {"TerminateByContact", [&] { return manager.TerminateByContact(7); }, "Invalid state idle"},
      {"PostCallCommand", [&] { return manager.PostCallCommand(1, &MsrpCall::PollEvents, 0); }, "Invalid state: idle"},
      {"PostCallTimer", [&] { return manager.PostCallTimer(1, [](MsrpCall*) {}, 0, 0); }, "Invalid state: idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(c.op(), -2);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Has(c.log));
    } else {
      EXPECT_FALSE(Logged(log, "Invalid state"));
    }
  }
}

TEST_F(MsrpManagerTest, SetTcpPortWhileIdleStoresValidPortsOnly) {
  MsrpManager manager(&scm_);
  const uint16_t free = FreePortPair();
  ASSERT_NE(free, 0);
  struct Case {
    int64_t port;
    int result;
    int stored;
  } cases[] = {
      {0, -2, 2855}, {65536, -2, 2855}, {-1, -2, 2855}, {free, 0, free}, {70000, -2, free}, {1, 0, 1}, {65535, 0, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    LogCapture log;
    EXPECT_EQ(manager.SetTcpPort(c.port), c.result);
    EXPECT_EQ(manager.GetTcpPort(), c.stored);
    EXPECT_EQ(log.Has("Invalid port " + std::to_string(c.port)), c.result != 0);
  }
  // Stored only: nothing listens at the port while the manager is idle.
  EXPECT_TRUE(PortFree(free));
}

TEST_F(MsrpManagerTest, RunningListenerTakesThePortOrTheNextFreeOne) {
  auto manager = Running();
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  struct Case {
    const char* name;
    bool blockFirst;
    int bound;  // offset from port
  } cases[] = {{"free", false, 0}, {"taken", true, 1}};
  uint16_t base = port;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.blockFirst) base = FreePortPair();
    ASSERT_NE(base, 0);
    const int blocker = c.blockFirst ? ListenOn(base) : -1;
    ASSERT_EQ(manager->SetTcpPort(base), 0);
    EXPECT_EQ(manager->GetTcpPort(), base + c.bound);
    const int client = ConnectTo(static_cast<uint16_t>(base + c.bound));
    EXPECT_GE(client, 0);
    if (client >= 0) ::close(client);
    if (blocker >= 0) ::close(blocker);
  }
  // The listener of the first port stays open next to the later one.
  const int again = ConnectTo(port);
  EXPECT_GE(again, 0);
  if (again >= 0) ::close(again);
}

TEST_F(MsrpManagerTest, EnsureOpensEachListenerOnce) {
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  // Stored while running would open at once; store it idle first.
  MsrpManager idle(&scm_);
  ASSERT_EQ(idle.SetTcpPort(port), 0);
  idle.SetDum(&scm_.Dum());
  ASSERT_EQ(idle.Init(), 0);
  idle.EnsureTcpTransport();
  EXPECT_EQ(idle.GetTcpPort(), port);
  // A second call opens no second listener: the next port stays free.
  idle.EnsureTcpTransport();
  EXPECT_EQ(idle.GetTcpPort(), port);
  EXPECT_TRUE(PortFree(static_cast<uint16_t>(port + 1)));
  const int client = ConnectTo(port);
  EXPECT_GE(client, 0);
  if (client >= 0) ::close(client);
}

TEST_F(MsrpManagerTest, TlsListenerNeedsACertificateStore) {
  auto manager = Running();
  LogCapture log;
  manager->EnsureTlsTransport();
  EXPECT_TRUE(Logged(log, "no security handler"));
  // Not marked started: a later attempt (with a store) tries again.
  log.Clear();
  manager->EnsureTlsTransport();
  EXPECT_TRUE(Logged(log, "no security handler"));
}

TEST_F(MsrpManagerTest, TerminateHangsUpTheMatchingCalls) {
  auto manager = Running();
  auto alice = std::make_shared<qtx::UserDefault>();
  auto bob = std::make_shared<qtx::UserDefault>();
  auto gone = std::make_shared<qtx::UserDefault>();
  const auto a1 = Registered(*manager, alice, 10);
  const auto a2 = Registered(*manager, alice, 11);
  const auto b1 = Registered(*manager, bob, 10);
  const auto g1 = Registered(*manager, gone, 12);
  const int64_t goneId = static_cast<int64_t>(gone->GetId());
  gone.reset();
  const std::vector<std::shared_ptr<MsrpCall>> all = {a1, a2, b1, g1};

  struct Case {
    const char* name;
    std::function<int()> op;
    std::vector<std::shared_ptr<MsrpCall>> hungUp;
  } cases[] = {
      {"every call", [&] { return manager->TerminateAllCalls(-1); }, all},
      {"one account", [&] { return manager->TerminateAllCalls(static_cast<int64_t>(alice->GetId())); }, {a1, a2}},
      {"account without calls", [&] { return manager->TerminateAllCalls(static_cast<int64_t>(~0ull >> 2)); }, {}},
      {"account that is gone", [&] { return manager->TerminateAllCalls(goneId); }, {}},
      {"one contact", [&] { return manager->TerminateByContact(10); }, {a1, b1}},
      {"contact without calls", [&] { return manager->TerminateByContact(99); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(c.op(), 0);
    for (const auto& call : all) {
      const bool expected = std::find(c.hungUp.begin(), c.hungUp.end(), call) != c.hungUp.end();
      EXPECT_EQ(Logged(log, " id= " + Hex(call->GetId()) + " contactId= "), expected) << Hex(call->GetId());
    }
    EXPECT_EQ(CountLogged(log, "Hangup "), static_cast<int>(c.hungUp.size()));
  }
  // Hang-ups leave the registries alone: removal comes through RemoveCall.
  for (const auto& call : all) EXPECT_EQ(manager->GetCall(call->GetId()), call);
}

TEST_F(MsrpManagerTest, CallCarriesItsIdentity) {
  auto manager = Running();
  auto account = std::make_shared<qtx::UserDefault>();
  const auto before = qtx::utils::GetObjectIdCounter().NextId();
  const auto call = manager->CreateCall(account, 42, Target("sip:bob@example.test"));
  const auto after = qtx::utils::GetObjectIdCounter().NextId();
  // Call and file-transfer ids come from the shared counter, so they are new and distinct.
  EXPECT_GT(call->GetId(), before);
  EXPECT_LT(call->GetId(), after);
  EXPECT_GT(call->GetFileTransferId(), before);
  EXPECT_LT(call->GetFileTransferId(), after);
  EXPECT_NE(call->GetId(), call->GetFileTransferId());
  EXPECT_EQ(call->GetState(), MsrpCall::idle);
  EXPECT_EQ(call->GetContactId(), 42);
  EXPECT_EQ(call->GetManager(), manager.get());
  EXPECT_EQ(call->GetDum(), &scm_.Dum());
  EXPECT_EQ(call->GetUserId(), static_cast<int64_t>(account->GetId()));
  EXPECT_FALSE(call->IsChat());
  EXPECT_FALSE(call->IsEstablished());
  EXPECT_FALSE(call->IsTlsEnabled());
  // Created, not registered.
  EXPECT_EQ(manager->GetCall(call->GetId()), nullptr);

  LogCapture log;
  account.reset();
  EXPECT_EQ(call->GetUserId(), -1);
  EXPECT_TRUE(log.Has("GetUserId: Stale SipUser!"));

  struct Name {
    int state;
    const char* name;
  } names[] = {{0, "idle"},         {3, "outgoing_session_create"}, {12, "incoming_file_wait_connection"},
               {13, "established"}, {18, "terminated"},             {19, "unknown"},
               {-1, "unknown"}};
  for (const auto& n : names) EXPECT_STREQ(MsrpCall::StateName(n.state), n.name) << n.state;
}

TEST_F(MsrpManagerTest, CallCopiesTheAccountsTlsSetting) {
  auto manager = Running();
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    const int64_t id = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
    std::shared_ptr<qtx::SipUser> account = scm_.GetSipUser(static_cast<uint64_t>(id));
    ASSERT_NE(account, nullptr);
    manager->UpdateAccountSettings(account->GetId(), [&](qtx::MsrpAccountSettings& s) { s.tls = tls; });
    LogCapture log;
    const auto call = manager->CreateCall(account, -1, Target("sip:bob@example.test"));
    EXPECT_EQ(call->IsTlsEnabled(), tls);
    // A later change of the account does not reach a call already built.
    manager->UpdateAccountSettings(account->GetId(), [&](qtx::MsrpAccountSettings& s) { s.tls = !tls; });
    EXPECT_EQ(call->IsTlsEnabled(), tls);
    EXPECT_TRUE(Logged(log, std::string(" TLS= ") + (tls ? "1" : "0")));
  }
}

TEST_F(MsrpManagerTest, SetChatKeepsOneDefaultPerContact) {
  auto manager = Running();
  auto account = std::make_shared<qtx::UserDefault>();
  const auto first = Registered(*manager, account, 5);
  const auto second = Registered(*manager, account, 5);
  const auto unregistered = manager->CreateCall(account, 5, Target("sip:x@example.test"));
  struct Case {
    const char* name;
    uint64_t call;
    int64_t contact;
    std::string log;
    uint64_t defaultAfter;  // call id of contact 5's default chat, 0 for none
  } cases[] = {
      {"no contact", first->GetId(), -1, "Contact is unknown", 0},
      {"unregistered call", unregistered->GetId(), 5, "Chat session (" + Hex(unregistered->GetId()) + ") not registered",
       0},
      {"other contact", first->GetId(), 6, "Chat session contact id mismatch: 0x5", 0},
      {"first default", first->GetId(), 5, "Setting default session for contact 0x5 to chat " + Hex(first->GetId()),
       first->GetId()},
      {"already set", second->GetId(), 5, "Default session for 0x5 already set to chatId= " + Hex(first->GetId()),
       first->GetId()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    manager->SetChat(c.call, c.contact);
    EXPECT_TRUE(log.Has(c.log));
    const auto chat = manager->GetContactChat(5);
    EXPECT_EQ(chat != nullptr ? chat->GetId() : 0, c.defaultAfter);
  }
  EXPECT_EQ(manager->GetContactChat(6), nullptr);
}

TEST_F(MsrpManagerTest, RemoveCallDropsOnlyItsOwnEntries) {
  auto manager = Running();
  auto account = std::make_shared<qtx::UserDefault>();
  const auto chat = Registered(*manager, account, 5);
  const auto other = Registered(*manager, account, 5);
  manager->SetChat(chat->GetId(), 5);
  manager->SetFileTransfer(other->GetId(), other->GetFileTransferId());
  // A file-transfer id already filed keeps its call; an unknown call files nothing.
  manager->SetFileTransfer(chat->GetId(), other->GetFileTransferId());
  manager->SetFileTransfer(12345, 777);
  EXPECT_EQ(manager->GetFileTransferCall(other->GetFileTransferId()), other);
  EXPECT_EQ(manager->GetFileTransferCall(777), nullptr);

  // The second call is no default chat: removing it keeps the contact's default.
  manager->RemoveCall(other->GetId());
  EXPECT_EQ(manager->GetCall(other->GetId()), nullptr);
  EXPECT_EQ(manager->GetFileTransferCall(other->GetFileTransferId()), nullptr);
  EXPECT_EQ(manager->GetContactChat(5), chat);
  // Unknown ids change nothing.
  manager->RemoveCall(other->GetId());
  manager->RemoveCall(987654321);
  EXPECT_EQ(manager->GetCall(chat->GetId()), chat);

  manager->RemoveCall(chat->GetId());
  EXPECT_EQ(manager->GetContactChat(5), nullptr);
  EXPECT_EQ(manager->GetCall(chat->GetId()), nullptr);
  // Registering again under a known id keeps the first call.
  EXPECT_TRUE(manager->RegisterCall(chat));
  EXPECT_FALSE(manager->RegisterCall(chat));
}

// The absolute expiry a Graylist line logged for the contact.
int64_t LoggedExpiry(const LogCapture& log, int64_t contact) {
  const std::string prefix = "Graylist " + Hex(static_cast<uint64_t>(contact)) + " absolute expiry ";
  int64_t expiry = -1;
  for (const auto& line : log.Lines()) {
    if (line.text.rfind(prefix, 0) == 0) expiry = std::stoll(line.text.substr(prefix.size()));
  }
  return expiry;
}

TEST_F(MsrpManagerTest, GraylistExpiryByDuration) {
  MsrpManager manager(&scm_);  // works in either state
  struct Case {
    int64_t ms;
    int64_t expected;
  } cases[] = {{0, 5000}, {-3, 5000}, {1, 1}, {250, 250}, {60000, 60000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    LogCapture log;
    const int64_t before = NowMs();
    manager.Graylist(77, c.ms);
    const int64_t after = NowMs();
    const int64_t expiry = LoggedExpiry(log, 77);
    EXPECT_GE(expiry, before + c.expected);
    EXPECT_LE(expiry, after + c.expected);
  }
  // Contact -1 stands for no contact and is never graylisted.
  LogCapture log;
  manager.Graylist(-1, 0);
  EXPECT_FALSE(Logged(log, "Graylist "));
  EXPECT_FALSE(manager.IsGraylisted(-1));
}

TEST_F(MsrpManagerTest, GraylistLastsFiveSecondsThenIsPurged) {
  MsrpManager manager(&scm_);
  LogCapture log;
  manager.Graylist(3, 0);
  const int64_t expiry = LoggedExpiry(log, 3);
  ASSERT_GT(expiry, 0);
  EXPECT_TRUE(manager.IsGraylisted(3));
  EXPECT_TRUE(Logged(log, "Contact 0x3 graylisted, left= "));
  EXPECT_FALSE(manager.IsGraylisted(4));
  // Still listed up to and including its expiry millisecond; gone after it.
  ASSERT_TRUE(WaitFor([&] { return !manager.IsGraylisted(3); }, 30));
  EXPECT_GT(NowMs(), expiry);
  log.Clear();
  EXPECT_FALSE(manager.IsGraylisted(3));
  EXPECT_FALSE(Logged(log, "graylisted"));
}

TEST_F(MsrpManagerTest, GraylistAgainReplacesTheExpiry) {
  MsrpManager manager(&scm_);
  {
    // A later failure extends the hold from its own time.
    LogCapture log;
    manager.Graylist(8, 0);
    const int64_t first = LoggedExpiry(log, 8);
    ASSERT_TRUE(WaitFor([&] { return NowMs() > first - 5000 + 20; }));
    log.Clear();
    manager.Graylist(8, 0);
    EXPECT_GE(LoggedExpiry(log, 8), first + 20);
  }
  // An earlier expiry replaces a later one too.
  LogCapture log;
  manager.Graylist(9, 60000);
  manager.Graylist(9, 1);
  const int64_t expiry = LoggedExpiry(log, 9);
  ASSERT_TRUE(WaitFor([&] { return NowMs() > expiry; }));
  EXPECT_FALSE(manager.IsGraylisted(9));
}

// Counts runs of deferred work and when they happened.
struct Runs {
  void Add(uint64_t tag) {
    std::lock_guard lock(mutex);
    tags.push_back(tag);
    times.push_back(NowMs());
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return tags.size();
  }
  std::mutex mutex;
  std::vector<uint64_t> tags;
  std::vector<int64_t> times;
};

// Returns once every timer-queue task due within `ms` from now has run: the queue runs its
// tasks one by one in due order, so a later task's run shows that the earlier ones ended.
void DrainTimerQueue(uint64_t ms) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  qtx::utils::TimerQueue::GetInstance().Schedule(
      [&] {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
      },
      qtx::utils::kNoId, ms);
  std::unique_lock lock(mutex);
  cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
}

TEST_F(MsrpManagerTest, PostCallTimerRestartsPerKeyAndTag) {
  auto manager = Running();
  auto account = std::make_shared<qtx::UserDefault>();
  const auto call = Registered(*manager, account, 1);
  Runs runs;
  auto work = [&runs](uint64_t tag) {
    return [&runs, tag](MsrpCall*) { runs.Add(tag); };
  };
  const int64_t firstPost = NowMs();
  ASSERT_EQ(manager->PostCallTimer(call->GetId(), work(1), 300, 1), 0);
  ASSERT_EQ(manager->PostCallTimer(call->GetId(), work(2), 300, 2), 0);
  ASSERT_TRUE(WaitFor([&] { return NowMs() >= firstPost + 100; }));
  const int64_t secondPost = NowMs();
  ASSERT_EQ(manager->PostCallTimer(call->GetId(), work(11), 300, 1), 0);
  DrainTimerQueue(700);
  std::lock_guard lock(runs.mutex);
  // Tag 1: only the second post ran, a delay after it; tag 2 ran as posted.
  ASSERT_EQ(runs.tags.size(), 2u);
  EXPECT_EQ(runs.tags[0], 2u);
  EXPECT_EQ(runs.tags[1], 11u);
  EXPECT_GE(runs.times[1], secondPost + 300);
}

TEST_F(MsrpManagerTest, RestartedTimerWhoseTaskAlreadyStartedRunsOnce) {
  auto manager = Running();
  auto account = std::make_shared<qtx::UserDefault>();
  const auto call = Registered(*manager, account, 1);
  Runs runs;
  {
    // With the manager locked, a due task is taken by the worker and waits for the lock;
    // the restart cannot take it back out of the queue.
    std::lock_guard hold(manager->Mutex());
    ASSERT_EQ(manager->PostCallTimer(call->GetId(), [&](MsrpCall*) { runs.Add(1); }, 0, 7), 0);
    const int64_t start = NowMs();
    ASSERT_TRUE(WaitFor([&] { return NowMs() >= start + 50; }));
    ASSERT_EQ(manager->PostCallTimer(call->GetId(), [&](MsrpCall*) { runs.Add(2); }, 100, 7), 0);
  }
  DrainTimerQueue(400);
  std::lock_guard lock(runs.mutex);
  ASSERT_EQ(runs.tags.size(), 1u);
  EXPECT_EQ(runs.tags[0], 2u);
}

TEST_F(MsrpManagerTest, DeferredWorkRunsOnlyForRegisteredCallsUnderTheLock) {
  auto manager = Running();
  auto account = std::make_shared<qtx::UserDefault>();
  const auto kept = Registered(*manager, account, 1);
  const auto removed = Registered(*manager, account, 2);
  Runs runs;
  std::atomic<bool> lockedDuringRun{false};
  std::atomic<MsrpCall*> seen{nullptr};
  auto work = [&](uint64_t tag) {
    return [&, tag](MsrpCall* call) {
      // The recursive lock is held by the worker thread: another thread cannot take it.
      std::thread probe([&] {
        if (!manager->Mutex().try_lock()) {
          lockedDuringRun = true;
        } else {
          manager->Mutex().unlock();
        }
      });
      probe.join();
      seen = call;
      runs.Add(tag);
    };
  };
  ASSERT_EQ(manager->PostCallTimer(kept->GetId(), work(1), 50, 0), 0);
  ASSERT_EQ(manager->PostCallTimer(removed->GetId(), work(2), 50, 0), 0);
  ASSERT_EQ(manager->PostCallCommand(removed->GetId(), &MsrpCall::PollEvents, 50), 0);
  manager->RemoveCall(removed->GetId());
  DrainTimerQueue(300);
  EXPECT_EQ(runs.Count(), 1u);
  EXPECT_EQ(seen.load(), kept.get());
  EXPECT_TRUE(lockedDuringRun.load());

  // Without a timer, at once, on the caller's thread.
  int direct = 0;
  EXPECT_EQ(manager->RunOnCallLocked(kept->GetId(), [&](MsrpCall* call) { direct += call == kept.get(); }), 0);
  EXPECT_EQ(manager->RunOnCallLocked(removed->GetId(), [&](MsrpCall*) { ++direct; }), -4);
  EXPECT_EQ(direct, 1);
}

TEST_F(MsrpManagerTest, DestructionCancelsPendingWork) {
  Runs runs;
  auto account = std::make_shared<qtx::UserDefault>();
  {
    auto manager = Running();
    const auto call = Registered(*manager, account, 1);
    ASSERT_EQ(manager->PostCallTimer(call->GetId(), [&](MsrpCall*) { runs.Add(1); }, 100, 0), 0);
    ASSERT_EQ(manager->PostCallCommand(call->GetId(), &MsrpCall::PollEvents, 100), 0);
  }
  DrainTimerQueue(300);
  EXPECT_EQ(runs.Count(), 0u);
}

// A session's side of one lookup.
struct ResolveSink : msrp::CDnsResolverCallback {
  void OnResolved(const sip::Data& address) override {
    std::lock_guard lock(mutex);
    answer = address.c_str();
    resolved = true;
  }
  void OnResolveFailed() override {
    std::lock_guard lock(mutex);
    failed = true;
  }
  bool Answered() {
    std::lock_guard lock(mutex);
    return resolved || failed;
  }
  std::mutex mutex;
  std::string answer;
  bool resolved = false;
  bool failed = false;
};

TEST_F(MsrpManagerTest, ResolvedAddressReachesTheSessionAsNumericText) {
  auto manager = Running();
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    LogCapture log;
    ResolveSink sink;
    manager->Resolve(host, "msrp", "tcp", &sink);
    EXPECT_TRUE(Logged(log, std::string("Resolving ")));
    ASSERT_TRUE(WaitFor([&] { return sink.Answered(); }));
    EXPECT_TRUE(sink.resolved);
    EXPECT_EQ(sink.answer, host);
  }
}

TEST_F(MsrpManagerTest, AnAttachedManagerRunsOnTheSipDumAndHangsUpTheCallsOfARemovedAccount) {
  MsrpManager manager(&scm_);
  ASSERT_EQ(manager.AttachToSip(), 0);
  EXPECT_EQ(manager.GetState(), MsrpManager::kRunning);
  EXPECT_EQ(manager.GetDum(), &scm_.Dum());
  const int64_t gone = scm_.CreateSipUser("alice", "pw", "", "example.test", "", "", false);
  const int64_t stays = scm_.CreateSipUser("bob", "pw", "", "example.test", "", "", false);
  const auto goneCall = Registered(manager, scm_.GetSipUser(static_cast<uint64_t>(gone)), 1);
  const auto staysCall = Registered(manager, scm_.GetSipUser(static_cast<uint64_t>(stays)), 2);
  LogCapture log;
  ASSERT_EQ(scm_.RemoveUser(static_cast<uint64_t>(gone)), 0);
  EXPECT_TRUE(Logged(log, "TerminateAllCalls "));
  EXPECT_TRUE(Logged(log, " id= " + Hex(goneCall->GetId()) + " contactId= "));
  EXPECT_FALSE(Logged(log, " id= " + Hex(staysCall->GetId()) + " contactId= "));
}

// Run only by FailedLookupReachesTheSession, in a network namespace without any route, where
// every name server is out of reach.
TEST_F(MsrpManagerTest, DISABLED_FailedLookupInAnIsolatedNetwork) {
  auto manager = Running();
  ResolveSink sink;
  manager->Resolve("peer.example.test", "msrp", "tcp", &sink);
  ASSERT_TRUE(WaitFor([&] { return sink.Answered(); }, 60));
  EXPECT_TRUE(sink.failed);
  EXPECT_FALSE(sink.resolved);
}

TEST(MsrpManagerResolve, FailedLookupReachesTheSession) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fresh process in a namespace of its own: no thread of this one comes along.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 && unshare(CLONE_NEWNET) != 0) _exit(77);
    const char* args[] = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                          "--gtest_filter=MsrpManagerTest.DISABLED_FailedLookupInAnIsolatedNetwork", nullptr};
    execv(args[0], const_cast<char* const*>(args));
    _exit(78);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- the entry on a started engine ----

class MsrpPortEntry : public enginetest::HostTableTest {};

TEST_F(MsrpPortEntry, RefusedBeforeStart) {
  LogCapture log;
  EXPECT_EQ(qtxSetMsrpTcpPort(5000), -7);
  EXPECT_TRUE(log.Has("SetMsrpTcpPort: Not initialized!"));
}

TEST_F(MsrpPortEntry, BadPortsAreRefusedAndTakenPortsMoveOn) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  qtx::SipCallManager* scm = qtx::GetSipCallManager();
  ASSERT_NE(scm, nullptr);
  for (int port : {0, 65536, -5}) {
    SCOPED_TRACE(port);
    LogCapture log;
    EXPECT_EQ(qtxSetMsrpTcpPort(port), -2);
    EXPECT_TRUE(log.Has("SetMsrpTcpPort " + std::to_string(port)));
    EXPECT_TRUE(log.Has("Invalid port " + std::to_string(port)));
  }
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  const int blocker = ListenOn(port);
  ASSERT_GE(blocker, 0);
  EXPECT_EQ(qtxSetMsrpTcpPort(port), 0);
  EXPECT_EQ(qtx::GetMsrpManager()->GetTcpPort(), port + 1);
  const int client = ConnectTo(static_cast<uint16_t>(port + 1));
  EXPECT_GE(client, 0);
  if (client >= 0) ::close(client);
  ::close(blocker);
}

// Reads from the socket until `part` shows up or the deadline passes.
std::string ReadUntil(int fd, const std::string& part, int seconds) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (got.find(part) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST_F(MsrpPortEntry, ListenerAnswersASendForAnUnknownSession) {
  ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  ASSERT_EQ(qtxSetMsrpTcpPort(port), 0);
  LogCapture log;
  const int client = ConnectTo(port);
  ASSERT_GE(client, 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  const std::string from = "msrp://127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + "/clientsession;tcp";
  const std::string to = "msrp://127.0.0.1:" + std::to_string(port) + "/nosuchsession;tcp";
  const std::string send = "MSRP t8x1 SEND\r\nTo-Path: " + to + "\r\nFrom-Path: " + from +
                           "\r\nMessage-ID: m1\r\nByte-Range: 1-5/5\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                           "-------t8x1$\r\n";
  ASSERT_EQ(::send(client, send.data(), send.size(), 0), static_cast<ssize_t>(send.size()));
  const std::string answer = ReadUntil(client, "-------t8x1$", 30);
  EXPECT_NE(answer.find("MSRP t8x1 481"), std::string::npos) << answer;
  EXPECT_NE(answer.find("To-Path: " + from), std::string::npos) << answer;
  // The request no session took reached the manager as the stack's default handler.
  EXPECT_TRUE(WaitFor([&] { return Logged(log, "response= MSRP t8x1 SEND"); }));
  ::close(client);
}

}  // namespace
