// The IAX2 manager and accounts in a real call manager: the reader socket and its port, DSCP,
// start and teardown, the socket lost and reopened, accounts registering at the in-test
// registrar, and the routing of incoming calls to accounts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/call/user_default.h"
#include "engine/core/error_msg.h"
#include "engine/core/hook_log_capture.h"
#include "engine/iax2/iax2_call_manager.h"
#include "engine/iax2/iax2_clock.h"
#include "engine/iax2/iax2_engine_events.h"
#include "engine/iax2/iax2_manager.h"
#include "engine/iax2/iax2_user.h"
#include "engine/net/network_helper.h"
#include "iax2/wire.h"
#include "peer/descriptor_limit.h"
#include "peer/iax2_registrar.h"
#include "peer/peer_port.h"
#include "utils/base/timer_queue.h"

namespace {

using qtx::Iax2Manager;
using qtx::Iax2User;
using qtx::hooktest::LogCapture;

// The call manager with its protocol hooks reachable.
class TestCallManager : public qtx::Iax2CallManager {
 public:
  std::shared_ptr<Iax2Manager> Iax() {
    std::shared_ptr<qtx::ProtocolManager> manager;
    if (!GetProtocolManager(qtx::PROTO_IAX, manager)) return nullptr;
    return std::dynamic_pointer_cast<Iax2Manager>(manager);
  }
};

bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Logged(const LogCapture& log, const std::string& part) {
  for (const auto& line : log.Lines()) {
    if (line.text.find(part) != std::string::npos) return true;
  }
  return false;
}

int Tos(int fd) {
  int tos = -1;
  socklen_t length = sizeof(tos);
  if (::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &length) != 0) return -1;
  return tos;
}

// A UDP socket on the port, held for the test (the manager must go elsewhere).
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  explicit HeldPort(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~HeldPort() { ::close(fd); }
  bool bound = false;
};

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(Iax2Manager, ReaderPortFreeTakenAndSystemChosen) {
  LogCapture log;
  const int free = peertest::FreeLoopbackPort();
  {
    TestCallManager cm;
    ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, free), 0);
    EXPECT_EQ(cm.Iax()->GetPort(), free);
    EXPECT_TRUE(Logged(log, "Iax2Manager::CreateReader: reader initialized on 0.0.0.0:" + std::to_string(free)));
    // Started once only.
    EXPECT_EQ(cm.Iax()->Init(uint16_t(free)), -2);
    EXPECT_TRUE(Logged(log, "Iax2Manager::Init: invalid state"));
    // Adding it again finds it running.
    EXPECT_EQ(cm.AddProtocol(qtx::PROTO_IAX, free), 0);
  }
  const int taken = peertest::FreeLoopbackPort();
  HeldPort held(taken);
  ASSERT_TRUE(held.bound);
  log.Clear();
  for (int port : {taken, 0}) {
    TestCallManager cm;
    ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, port), 0) << port;
    EXPECT_NE(cm.Iax()->GetPort(), 0) << port;
    EXPECT_NE(cm.Iax()->GetPort(), taken) << port;
  }
  EXPECT_TRUE(Logged(log, "Iax2Manager::CreateReader: port already in use; using random port"));
}

TEST(Iax2Manager, DscpMarksTheSocket) {
  struct Row {
    int dscp;
    int tos;
  };
  for (const Row& row : {Row{-1, 0}, Row{46, 184}}) {
    qtx::NetworkHelper::SetRtpDscp(row.dscp);
    TestCallManager cm;
    ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, 0), 0);
    EXPECT_EQ(Tos(cm.Iax()->GetReaderSocket()), row.tos) << row.dscp;
  }
  qtx::NetworkHelper::SetRtpDscp(-1);
}

TEST(Iax2Manager, AccountsNeedANameAndAServer) {
  LogCapture log;
  TestCallManager cm;
  ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, 0), 0);
  auto iax = cm.Iax();
  EXPECT_EQ(iax->CreateUser("", "pw", "127.0.0.1", "", "", ""), nullptr);
  EXPECT_TRUE(Logged(log, "CreateUser: No username!"));
  EXPECT_EQ(iax->CreateUser("bob", "pw", "", "", "", ""), nullptr);
  EXPECT_TRUE(Logged(log, "CreateUser bob: no outboundProxy/server!"));
  EXPECT_EQ(cm.AddUser(qtx::PROTO_IAX, "", "", "127.0.0.1", "", "", ""), -1);
  // The default account: "anonymous" at "localhost", parent of every account.
  auto master = iax->GetMasterUser();
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->GetName(), "anonymous");
  EXPECT_EQ(master->GetProxy(), "localhost");
  auto account = iax->CreateUser("bob", "pw", "127.0.0.1:4570", "", "", "");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->GetParent(), master);
  EXPECT_EQ(account->GetProtocol(), qtx::PROTO_IAX);
}

TEST(Iax2Manager, DestroyTwiceAndRightAfterInit) {
  LogCapture log;
  Iax2Manager manager(nullptr, nullptr);
  ASSERT_EQ(manager.Init(0), 0);
  manager.Destroy();  // the reader thread may not have entered its loop yet
  EXPECT_TRUE(Logged(log, "Iax2Manager::thread: reader exited"));
  EXPECT_EQ(manager.GetReaderSocket(), -1);
  log.Clear();
  manager.Destroy();
  EXPECT_TRUE(Logged(log, "Iax2Manager::Destroy"));
  EXPECT_TRUE(Logged(log, "~Iax2Dispatcher: done"));
  EXPECT_EQ(manager.Init(0), -2) << "not restarted after Destroy";
}

TEST(Iax2Manager, SocketClosedFromOutsideIsReopenedOnTheSamePortAndMarkedAgain) {
  LogCapture log;
  iax2enginetest::EventRecorder events;
  qtx::NetworkHelper::SetRtpDscp(46);
  TestCallManager cm;
  ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, 0), 0);
  auto iax = cm.Iax();
  const int port = iax->GetPort();
  ASSERT_TRUE(WaitFor([&] { return Logged(log, "Iax2Manager::thread: running reader"); }));
  // With no account the reader sleeps on the socket: the next datagram shows it closed. The
  // sender is made first, or it would take the closed number, which the wait looks at again.
  iax2test::PeerSocket sender;
  ::close(iax->GetReaderSocket());
  sender.send_to(iax2test::loopback(htons(static_cast<uint16_t>(port))), iax2test::Bytes(12, 0));
  ASSERT_TRUE(WaitFor([&] { return Logged(log, "Iax2Manager::thread: reader socket reset to "); }));
  EXPECT_TRUE(Logged(log, "Iax2Manager::thread: reader socket went away, errno: 9"));
  EXPECT_EQ(iax->GetPort(), port);
  const int fd = iax->GetReaderSocket();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Tos(fd), 184);
  EXPECT_EQ(events.Count("general"), 0);
  qtx::NetworkHelper::SetRtpDscp(-1);
  // Still receiving: an account registers through the new socket.
  peertest::Iax2Registrar registrar({});
  const int64_t id =
      cm.AddUser(qtx::PROTO_IAX, "alice", "secret", Loopback(ntohs(registrar.address().sin_port)), "", "", "");
  ASSERT_GT(id, 0);
  ASSERT_EQ(cm.GetUser(qtx_id(id))->Register(0), 0);
  EXPECT_NE(events.WaitFor("success " + std::to_string(id)), "");
}

// No descriptor left for a new socket: the reader ends and the application hears why.
TEST(Iax2Manager, SocketThatCannotBeReopenedIsAGeneralFailure) {
#if defined(__SANITIZE_ADDRESS__)
  // The address build also checks dynamic types, and that check opens a pipe for each type it
  // has not seen: with no descriptor left it reports any of them, on any thread, as having an
  // invalid vptr. The row runs in the optimised and thread trees.
  GTEST_SKIP() << "needs a free descriptor for the sanitiser's own checks";
#endif
  LogCapture log;
  iax2enginetest::EventRecorder events;
  qtx::ErrorMap::SetEnabled(true);
  TestCallManager cm;
  ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, 0), 0);
  auto iax = cm.Iax();
  ASSERT_TRUE(WaitFor([&] { return Logged(log, "Iax2Manager::thread: running reader"); }));
  std::string failure;
  iax2test::PeerSocket sender;  // wakes the sleeping reader: made while descriptors are left
  {
    const int fd = iax->GetReaderSocket();
    peertest::NoMoreDescriptors none(fd);
    ::close(fd);
    sender.send_to(iax2test::loopback(htons(static_cast<uint16_t>(iax->GetPort()))), iax2test::Bytes(12, 0));
    failure = events.WaitFor("general ");
    ASSERT_TRUE(WaitFor([&] { return Logged(log, "Iax2Manager::thread: reader exited"); }));
  }
  const std::string prefix = "general IAX reader socket went away ";
  ASSERT_EQ(failure.compare(0, prefix.size(), prefix), 0) << failure;
  const int code = std::stoi(failure.substr(prefix.size()));
  auto error = qtx::ErrorMap::GetInstance().Find(code);
  qtx::ErrorMap::SetEnabled(false);
  ASSERT_NE(error, nullptr) << code;
  EXPECT_EQ(error->layer, qtx::kErrorLayerIaxLocal);
  EXPECT_EQ(error->layerCode, 27);
  EXPECT_TRUE(Logged(log, "Iax2Manager::thread: failed to reset reader on the same port"));
  EXPECT_TRUE(Logged(log, "Iax2Manager::thread: failed to reset reader on a free port"));
  qtx::ErrorMap::GetInstance().Remove(code);
}

TEST(Iax2Account, ServerTextsGivePortAndHost) {
  struct Row {
    const char* proxy;
    const char* host;
    int port;
  };
  const Row rows[] = {
      {"127.0.0.1:65535", "127.0.0.1", 4569}, {"127.0.0.1:4570", "127.0.0.1", 4570}, {"127.0.0.1", "127.0.0.1", 4569},
      {"127.0.0.1:0", "127.0.0.1", 4569},     {"127.0.0.1:-5", "127.0.0.1", 4569},   {"[::1]:4570", "::1", 4570},
  };
  TestCallManager cm;
  ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, 0), 0);
  for (const Row& row : rows) {
    auto user = std::dynamic_pointer_cast<Iax2User>(cm.Iax()->CreateUser("bob", "", row.proxy, "", "", ""));
    ASSERT_NE(user, nullptr) << row.proxy;
    EXPECT_EQ(user->GetHost(), row.host) << row.proxy;
    EXPECT_EQ(qtx::NetworkHelper::GetPort(user->GetResolvedServer()), row.port) << row.proxy;
  }
}

struct AccountFixture : ::testing::Test {
  LogCapture log;
  iax2enginetest::EventRecorder events;
  TestCallManager cm;
  void SetUp() override { ASSERT_EQ(cm.AddProtocol(qtx::PROTO_IAX, 0), 0); }
  std::shared_ptr<qtx::User> Add(const std::string& name, const std::string& password, uint16_t port) {
    const int64_t id = cm.AddUser(qtx::PROTO_IAX, name.c_str(), password.c_str(), Loopback(port).c_str(), "", "", "");
    return id > 0 ? cm.GetUser(qtx_id(id)) : nullptr;
  }
  static std::string Id(const std::shared_ptr<qtx::User>& user) { return std::to_string(user->GetId()); }
  // alice and bob, both at one server (nothing listens there).
  void TwoOnOneServer() {
    server = uint16_t(peertest::FreeLoopbackPort());
    alice = Add("alice", "", server);
    bob = Add("bob", "", server);
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
  }
  uint16_t server = 0;
  std::shared_ptr<qtx::User> alice;
  std::shared_ptr<qtx::User> bob;
};

TEST_F(AccountFixture, RegistersWithTheMd5ChallengeAndReleases) {
  peertest::Iax2Registrar registrar({});
  auto user = Add("alice", "secret", ntohs(registrar.address().sin_port));
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->Register(0), 0);
  EXPECT_EQ(user->Register(0), 1) << "a second Register while the first runs";
  const std::string uri = "alice@" + Loopback(ntohs(registrar.address().sin_port));
  EXPECT_EQ(events.WaitFor("success " + Id(user)), "success " + Id(user) + " " + uri + " 0 0");
  EXPECT_EQ(events.Events().front(), "starting " + Id(user) + " 1 0");
  EXPECT_EQ(registrar.registrations(), 1);
  EXPECT_FALSE(registrar.saw_password());
  EXPECT_EQ(std::dynamic_pointer_cast<Iax2User>(user)->GetState(), Iax2User::Registered);
  EXPECT_EQ(user->GetGrantedExpiry(), 60u) << "the server's refresh";

  ASSERT_EQ(user->Unregister(0), 0);
  EXPECT_NE(events.WaitFor("unregistered " + Id(user)), "");
  EXPECT_EQ(std::dynamic_pointer_cast<Iax2User>(user)->GetState(), Iax2User::Unregistered);
  // The secret never reaches the log.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
}

// A REGREJ (a wrong password) is tried once more 2 s later without telling it; the second is
// told with the server's cause and ends the tries: no REGREQ reaches the server in the next
// 8 s (the back-off would have tried at 4 and 8 s). Register tries again at once, and once
// more 2 s later.
TEST_F(AccountFixture, AWrongPasswordIsTriedOnceMoreThenNoMore) {
  peertest::Iax2Registrar registrar({});
  auto user = Add("alice", "wrong", ntohs(registrar.address().sin_port));
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->Register(0), 0);
  EXPECT_EQ(events.WaitFor("retrying " + Id(user)), "retrying " + Id(user) + " 1 2");
  EXPECT_EQ(events.Count("failure " + Id(user)), 0) << "the first refusal is not told";
  EXPECT_EQ(events.WaitFor("failure " + Id(user)), "failure " + Id(user) + " 1 29");
  EXPECT_EQ(std::dynamic_pointer_cast<Iax2User>(user)->GetState(), Iax2User::Unregistered);
  events.Clear();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_EQ(registrar.rejections(), 2);
  EXPECT_EQ(events.Count("retrying " + Id(user)), 0);
  // The person registers it again: tried at once, and once more after the back-off, which
  // starts over.
  ASSERT_EQ(user->Register(0), 0);
  EXPECT_EQ(events.WaitFor("retrying " + Id(user)), "retrying " + Id(user) + " 1 2");
  EXPECT_EQ(registrar.rejections(), 3);
}

// A server that never answers: the registration's time-out is told and the account goes on
// reading it while it tries again, as a SIP account's does: the retry after the back-off is
// no new "registering".
TEST_F(AccountFixture, ATimedOutRegistrationIsToldWhileItIsTriedAgain) {
  auto user = Add("alice", "secret", uint16_t(peertest::FreeLoopbackPort()));
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->Register(0), 0);
  auto iax = std::dynamic_pointer_cast<Iax2User>(user);
  ASSERT_TRUE(WaitFor([&] { return iax->GetState() == Iax2User::Registering; }));
  // What the library hands over once its last retransmission has gone unanswered (a minute
  // and a half on).
  iax2::datum* timeout = iax2::datum_new_command(iax2::TIMEOUTCMD, 1, 0, nullptr, 0);
  iax->HandleIax2Event(timeout);
  iax2::datum_free(timeout, 1);
  EXPECT_NE(events.WaitFor("failure " + Id(user)), "");
  EXPECT_EQ(events.WaitFor("retrying " + Id(user)), "retrying " + Id(user) + " 1 2");
  ASSERT_TRUE(WaitFor([&] { return iax->GetState() == Iax2User::Registering; }));
  EXPECT_EQ(events.Count("starting " + Id(user) + " 1 4"), 0);
}

TEST_F(AccountFixture, UnregisterOnAFreshAccountAndRegisterDuringShutdown) {
  auto user = Add("alice", "secret", 4569);
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->Unregister(0), 0);
  EXPECT_NE(events.WaitFor("unregistered " + Id(user)), "");
  EXPECT_EQ(events.Events().front(), "starting " + Id(user) + " 0 0");
  user->Shutdown();
  EXPECT_EQ(user->Register(0), -2);
  EXPECT_TRUE(Logged(log, "Register: already shutting down"));
}

TEST_F(AccountFixture, IncomingCallsGoToTheAccountOfTheirServer) {
  ASSERT_NO_FATAL_FAILURE(TwoOnOneServer());
  auto iax = cm.Iax();
  auto master = iax->GetMasterUser();
  auto at = [](const char* ip, uint16_t port) {
    qtx::SocketAddress a;
    a.v4.sin_family = AF_INET;
    a.v4.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.v4.sin_addr);
    return a;
  };
  const qtx::SocketAddress fromServer = at("127.0.0.1", server);
  const qtx::SocketAddress otherPort = at("127.0.0.1", uint16_t(server + 1));
  const qtx::SocketAddress otherHost = at("127.0.0.2", server);
  struct Row {
    const char* what;
    const qtx::SocketAddress* peer;
    const char* extension;
    std::shared_ptr<qtx::User> expected;  // null: either account of the server
  };
  const Row rows[] = {
      {"server and name", &fromServer, "BOB", bob},
      {"server, unknown name", &fromServer, "carol", nullptr},
      {"server, no name", &fromServer, "", nullptr},
      {"a name from another host", &otherHost, "alice", master},
      {"the server's address with another port", &otherPort, "alice", master},
      {"no address", nullptr, "alice", master},
  };
  for (const Row& row : rows) {
    auto user = iax->GetUserByMessage(row.peer, row.extension);
    ASSERT_NE(user, nullptr) << row.what;
    if (row.expected) {
      EXPECT_EQ(user, row.expected) << row.what;
    } else {
      EXPECT_TRUE(user == alice || user == bob) << row.what;
    }
  }
}

TEST_F(AccountFixture, RefreshAtTheGrantedTimeAndReleaseAtShutdown) {
  // Granted 2 s: the library's refresh time (three quarters) comes within the test.
  peertest::Iax2Registrar registrar({"alice", "secret", false, false, 2});
  auto user = Add("alice", "secret", ntohs(registrar.address().sin_port));
  ASSERT_NE(user, nullptr);
  auto iax = std::dynamic_pointer_cast<Iax2User>(user);
  ASSERT_EQ(user->Register(0), 0);
  ASSERT_NE(events.WaitFor("success " + Id(user)), "");
  ASSERT_TRUE(WaitFor([&] { return registrar.registrations() >= 2; }));
  ASSERT_TRUE(WaitFor([&] { return iax->GetState() == Iax2User::Registered; }));
  EXPECT_EQ(user->GetGrantedExpiry(), 2u);
  EXPECT_TRUE(Logged(log, "HandleIax2Event: registration time expired"));
  // A refresh posts no second success.
  EXPECT_EQ(events.Count("success " + Id(user)), 1);

  // Shutdown while registered releases at the server and then asks for the removal.
  const qtx_id id = user->GetId();
  iax.reset();
  user.reset();
  ASSERT_EQ(cm.RemoveUser(id), 0);
  EXPECT_NE(events.WaitFor("unregistered " + std::to_string(id)), "");
  EXPECT_TRUE(WaitFor([&] { return cm.GetUser(id) == nullptr; }));
}

TEST_F(AccountFixture, ARetryDueAfterTheAccountIsGoneFindsNothing) {
  peertest::Iax2Registrar registrar({});
  qtx_id id = 0;
  {
    auto user = Add("alice", "wrong", ntohs(registrar.address().sin_port));
    ASSERT_NE(user, nullptr);
    id = user->GetId();
    ASSERT_EQ(user->Register(0), 0);
    ASSERT_NE(events.WaitFor("retrying " + Id(user)), "");
  }
  ASSERT_EQ(cm.RemoveUser(id), 0);
  ASSERT_TRUE(WaitFor([&] { return cm.GetUser(id) == nullptr; }));
  // The retry was due 2 s after the failure; a task queued now for 2.1 s runs after it.
  std::promise<void> later;
  qtx::utils::TimerQueue::GetInstance().Schedule([&later] { later.set_value(); }, qtx::utils::kNoId, 2100);
  later.get_future().wait();
  EXPECT_FALSE(Logged(log, "onLocalTimeout: userId= " + std::to_string(id)));
}

// What a NEW says, as the manager reads it, and the account it goes to. The NEW is built from
// RFC 5456's element layouts and handed over as the destination-0 client hands it.
TEST_F(AccountFixture, NewCallsAreReadAndRouted) {
  ASSERT_NO_FATAL_FAILURE(TwoOnOneServer());
  auto iax = cm.Iax();
  const qtx_id master = iax->GetMasterUser()->GetId();
  using iax2test::Bytes;
  using iax2test::Frame;
  // Version, calling number and name, presentation, CALLINGTON, CALLINGTNS, FORMAT, CAPABILITY.
  auto base = [] {
    Frame f;
    f.subclass = 1;
    f.ie16(11, 2).ie(2, std::string("100")).ie(4, std::string("Carol")).ie(38, Bytes{0}).ie(39, Bytes{0});
    f.ie16(40, 0).ie32(9, 4).ie32(8, 0x0C);
    return f;
  };
  struct Row {
    const char* what;
    std::function<void(Frame&)> edit;
    const char* host;
    uint16_t port;
    const char* logged;  // a line the row must log
    const char* extension;
    const char* dnid;
    int autoAnswer;
    qtx_id user;  // 0: not routed
  };
  const Row rows[] = {
      {"called number and user name", [](Frame& f) { f.ie(1, std::string("bob")).ie(6, std::string("alice")); },
       "127.0.0.1", server, "  callext bob", "bob", "bob", -1, bob->GetId()},
      {"\"s\" gives way to the user name", [](Frame& f) { f.ie(1, std::string("s")).ie(6, std::string("bob")); },
       "127.0.0.1", server, "  username bob", "bob", "s", -1, bob->GetId()},
      {"\"S\" stays", [](Frame& f) { f.ie(1, std::string("S")).ie(6, std::string("bob")); }, "127.0.0.1", server,
       "  callext S", "S", "S", -1, 0},
      {"a DNID of its own", [](Frame& f) { f.ie(1, std::string("bob")).ie(13, std::string("555")); }, "127.0.0.1",
       server, "  dnid 555", "bob", "555", -1, bob->GetId()},
      {"auto-answer", [](Frame& f) { f.ie(1, std::string("alice")).ie(25, Bytes{}); }, "127.0.0.1", server,
       "  autoanswer 1", "alice", "alice", 0, alice->GetId()},
      {"a name from another host", [](Frame& f) { f.ie(1, std::string("alice")); }, "127.0.0.2", server,
       "Iax2Manager::GetUserByMessage: user not matched, returning default id= ", "alice", "alice", -1, master},
      {"the server's address with another port", [](Frame& f) { f.ie(1, std::string("alice")); }, "127.0.0.1",
       uint16_t(server + 1), "user not matched", "alice", "alice", -1, master},
      {"neither CALLINGTON nor CALLINGTNS",
       [](Frame& f) {
         f = Frame{};
         f.subclass = 1;
         f.ie32(9, 4).ie32(8, 4).ie(1, std::string("alice"));
       },
       "127.0.0.1", server, "matched user by saddr+ext", "alice", "alice", -1, alice->GetId()},
      {"no FORMAT",
       [](Frame& f) {
         f = Frame{};
         f.subclass = 1;
         f.ie32(8, 4).ie(1, std::string("alice"));
       },
       "127.0.0.1", server, "  no codecs in the offer", "", "", -1, 0},
      {"no CAPABILITY",
       [](Frame& f) {
         f = Frame{};
         f.subclass = 1;
         f.ie32(9, 4).ie(1, std::string("alice"));
       },
       "127.0.0.1", server, "Iax2Manager::HandleIax2Event: can't process NEW", "", "", -1, 0},
  };
  uint16_t callNumber = 7;
  for (const Row& row : rows) {
    log.Clear();
    ++callNumber;  // a NEW that makes a call keeps its descriptor registered
    Frame f = base();
    row.edit(f);
    const Bytes bytes = f.bytes();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(row.port);
    ::inet_pton(AF_INET, row.host, &peer.sin_addr);
    // Registered on the reader with a clock of its own, as destination 0 hands a NEW over.
    iax2::cdsc* descriptor = iax2::cdsc_new(iax->GetReader(), &peer, callNumber, 0);
    ASSERT_TRUE(iax2::reader_register(descriptor));
    auto* clock = new qtx::Iax2Clock(true);
    iax2::datum* d =
        iax2::datum_new_command_cdsc(iax2::NEW, 1, 0, bytes.data(), int(bytes.size()), descriptor, clock->Get());
    ASSERT_NE(d, nullptr);
    iax->HandleIax2Event(d);
    // A call took them over or the manager gave both back (ASan sees a leak otherwise).
    EXPECT_EQ(d->descriptor, nullptr) << row.what;
    EXPECT_EQ(d->clock, nullptr) << row.what;
    iax2::datum_free(d, 1);
    EXPECT_TRUE(Logged(log, row.logged)) << row.what;
    if (row.user == 0) {
      if (std::string(row.extension).empty()) {
        EXPECT_FALSE(Logged(log, "  matched user")) << row.what;
        continue;
      }
    } else {
      EXPECT_EQ(iax->GetLastNewUser(), row.user) << row.what;
    }
    const qtx::Iax2NewCall call = iax->GetLastNew();
    EXPECT_EQ(call.extension, row.extension) << row.what;
    EXPECT_EQ(call.dnid, row.dnid) << row.what;
    EXPECT_EQ(call.autoAnswer, row.autoAnswer) << row.what;
    EXPECT_EQ(call.callingNumber, std::string(row.what).rfind("neither", 0) == 0 ? "" : "100") << row.what;
  }
  // The destination-0 client's end, and datums the manager does not handle.
  log.Clear();
  iax2::datum* quit = iax2::datum_new_command(iax2::QUITCMD, 1, 0, nullptr, 0);
  iax->HandleIax2Event(quit);
  iax2::datum_free(quit, 1);
  EXPECT_TRUE(Logged(log, "Iax2Manager::HandleIax2Event: destination 0 client exited (no more incoming calls)"));
  iax2::datum* other = iax2::datum_new_command(iax2::PING, 1, 0, nullptr, 0);
  iax->HandleIax2Event(other);
  iax2::datum_free(other, 1);
  EXPECT_TRUE(Logged(log, "Iax2Manager::HandleIax2Event: unhandled control"));
  iax->HandleIax2Event(nullptr);
}

}  // namespace
