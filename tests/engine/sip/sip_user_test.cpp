// Tests of qtx::SipUser: state names, the profile and contact it builds, the STUN attachment,
// the registration state machine, and one registration with its removal through a running
// SIP call manager against sipp acting as registrar on 127.0.0.1.
#include "engine/sip/sip_user.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call_manager.h"
#include "sip/dum/ClientRegistration.h"
#include "sip/message/SipMessage.h"
#include "sip/dum/SippUas.h"

namespace qtx {
namespace {

using namespace std::chrono_literals;

// The log line of the account's "unregistered" event.
std::string ToldUnregistered(uint64_t id) {
  return "onUnregistrationSuccess: Notifying onUserUnregistered( " + std::to_string(id) + " )";
}

std::string Text(const sip::NameAddr& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The manager's service interface as the account sees it; the mutex is the real manager's.
// It knows the accounts a test made through it until the test forgets one (a removal).
class ManagerServices : public SipInversionInterfaces {
 public:
  explicit ManagerServices(SipCallManager& manager) : manager_(manager) {}
  std::shared_ptr<SipUser> GetSipUser(uint64_t id) override {
    for (const std::weak_ptr<SipUser>& known : users)
      if (auto user = known.lock(); user && user->GetId() == id) return user;
    return nullptr;
  }
  void Know(const std::shared_ptr<SipUser>& user) { users.push_back(user); }
  void Forget(const std::shared_ptr<SipUser>& user) {
    std::erase_if(users, [&](const std::weak_ptr<SipUser>& known) { return known.lock() == user; });
  }
  int SetNAT64MappedForceTarget(sip::SipMessage&) override {
    ++nat64Calls;
    return 0;
  }
  void NetworkChanged(bool) override { ++networkChanges; }
  bool HaveIPv6Interface() override { return false; }
  int TerminateUserConnection(const std::shared_ptr<User>&) override {
    ++terminations;
    return 0;
  }
  qtx::SipManagerMutex& Mutex() override { return manager_.Mutex(); }

  std::vector<std::weak_ptr<SipUser>> users;
  int nat64Calls = 0;
  int networkChanges = 0;
  int terminations = 0;

 private:
  SipCallManager& manager_;
};

// Registration callbacks of the stack, doing what the manager's callbacks do for the account
// (store the usage and report success; complete the removal). SIP thread.
class RegistrationCallbacks : public sip::ClientRegistrationHandler {
 public:
  void onSuccess(sip::ClientRegistrationHandle h, const sip::SipMessage& response) override {
    if (auto user = user_.lock()) {
      user->m_Registration = h;
      user->onRegistrationSuccess(response.header(sip::h_From).uri());
    }
    Mark(successes);
  }
  void onRemoved(sip::ClientRegistrationHandle, const sip::SipMessage&) override {
    if (auto user = user_.lock()) {
      user->SetState(USER_UNREGISTERED);
      user->onUnregistrationSuccess();
    }
    Mark(removals);
  }
  int onRequestRetry(sip::ClientRegistrationHandle, int, const sip::SipMessage&) override { return -1; }
  void onFailure(sip::ClientRegistrationHandle, const sip::SipMessage&) override { Mark(failures); }

  void Watch(const std::shared_ptr<SipUser>& user) { user_ = user; }
  bool WaitFor(const int& counter, std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return counter > 0; });
  }

  int successes = 0;
  int removals = 0;
  int failures = 0;

 private:
  void Mark(int& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter;
    cv_.notify_all();
  }
  std::weak_ptr<SipUser> user_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

// A manager without its thread (nothing is sent unless a test polls) and one account on it.
class SipUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(manager_.Mutex());
    manager_.Dum().setClientRegistrationHandler(&callbacks_);
    user_ = MakeUser("", "example.test");
  }
  std::shared_ptr<SipUser> MakeUser(const char* proxy, const char* realm, sip::DialogUsageManager* dum = nullptr) {
    auto user = std::make_shared<SipUser>("alice", "secret", proxy, realm, "Alice", "100", &services_, nullptr, true,
                                          dum ? dum : &manager_.Dum(), manager_.MasterProfile(), false);
    services_.Know(user);
    return user;
  }
  // What the SIP thread would do next: the posted tasks and the requests they hand over.
  void RunSipThreadTurn() {
    while (manager_.Dum().process()) {
    }
  }
  std::shared_ptr<StunServer> NewStunServer() {
    int64_t id = 0;
    EXPECT_EQ(manager_.AddStunServer(id), 0);
    EXPECT_EQ(manager_.SetDefaultStunServer(id), 0);
    return manager_.GetDefaultStunServer();
  }

  RegistrationCallbacks callbacks_;
  SipCallManager manager_{nullptr, nullptr, 0, -1, -1, false};
  ManagerServices services_{manager_};
  std::shared_ptr<SipUser> user_;
};

TEST(SipUserState, NamesByValue) {
  const struct {
    int value;
    const char* name;
  } cases[] = {{0, "USER_UNREGISTERED"}, {1, "USER_REGISTERING"},   {2, "USER_REGISTERED"},
               {3, "USER_REREGISTERING"}, {4, "USER_UNREGISTERING"}, {5, "USER_REGCANCEL"},
               {6, "USER_RPORTDEL"},      {7, "USER_RPORTREG"},      {8, "USER_REPLACEDEL"},
               {9, "USER_REPLACEREG"},    {10, "USER_FAILURE"},      {11, "USER_RESOLVING"},
               {12, "USER_LOCALRETRY"},   {13, ""},                  {-1, ""}};
  for (const auto& c : cases) {
    EXPECT_STREQ(ToString(static_cast<UserState_tag>(c.value)), c.name) << c.value;
  }
}

TEST_F(SipUserTest, AddressOfRecordFollowsRealmAndTransport) {
  EXPECT_EQ(user_->GetAor().uri().toString(), "sip:alice@example.test;transport=UDP");
  EXPECT_EQ(user_->GetAor().displayName(), "Alice");
  EXPECT_EQ(user_->GetProfile()->getDefaultFrom().uri(), user_->GetAor().uri());
  EXPECT_EQ(user_->GetProfile()->GetUserId(), user_->GetId());
  EXPECT_EQ(user_->GetProfile()->getDefaultRegistrationTime(), 70u);
  const auto* credential = user_->GetProfile()->getDigestCredential("example.test");
  ASSERT_NE(credential, nullptr);
  EXPECT_EQ(credential->user, "alice");

  user_->SetTransport(sip::TCP);
  EXPECT_EQ(user_->GetAor().uri().param(sip::p_transport), "TCP");
  user_->SetTransport(sip::TLS);
  EXPECT_EQ(user_->GetAor().uri().param(sip::p_transport), "TLS");

  user_->SetAuthUsername("auth-alice");
  EXPECT_EQ(user_->GetProfile()->getDigestCredential("example.test")->user, "auth-alice");
  user_->SetAuthUsername("");
  EXPECT_EQ(user_->GetProfile()->getDigestCredential("example.test")->user, "alice");

  // The account's one set of credentials answers a realm that is not its host too (a
  // registrar's or proxy's word of its own, or its host with the port) for a request to the
  // account's domain; a request straight to another host gets them for the own realm only.
  const sip::Uri domain("sip:bob@example.test"), elsewhere("sip:bob@other.test");
  for (const char* realm : {"example.test", "edge", "example.test:5080"}) {
    const auto* any = user_->GetProfile()->getDigestCredential(realm, domain);
    ASSERT_NE(any, nullptr) << realm;
    EXPECT_EQ(any->user, "alice") << realm;
    EXPECT_EQ(any->password, user_->GetPassword()) << realm;
    EXPECT_EQ(user_->GetProfile()->getDigestCredential(realm, elsewhere) != nullptr,
              std::string(realm) == "example.test")
        << realm;
  }
  user_->SetAuthUsername("auth-alice");
  EXPECT_EQ(user_->GetProfile()->getDigestCredential("edge", domain)->user, "auth-alice");
  user_->SetAuthUsername("");

  user_->SetPrivacy(true);
  EXPECT_EQ(user_->GetProfile()->getDefaultFrom().uri().toString(), "sip:anonymous@anonymous.invalid");
  EXPECT_EQ(user_->GetProfile()->getDefaultFrom().displayName(), "Anonymous");
  user_->SetPrivacy(false);
  EXPECT_EQ(user_->GetProfile()->getDefaultFrom().uri(), user_->GetAor().uri());
}

TEST_F(SipUserTest, ProfileSettings) {
  auto& profile = *user_->GetProfile();
  EXPECT_FALSE(profile.getRportEnabled() && profile.hasOverrideHostAndPort());
  user_->SetRport(true);
  EXPECT_TRUE(profile.getRportEnabled());
  user_->SetRport(false);
  EXPECT_FALSE(profile.getRportEnabled());

  user_->SetKeepAliveTime(25);
  EXPECT_EQ(profile.getKeepAliveTimeForDatagram(), 25);
  EXPECT_EQ(profile.getKeepAliveTimeForStream(), 25);
  user_->SetKeepAliveTime(-1);
  EXPECT_EQ(profile.getKeepAliveTimeForDatagram(), manager_.MasterProfile()->getKeepAliveTimeForDatagram());

  // Session timers: refused below 90 s unless off; accepted values reach the profile.
  EXPECT_EQ(user_->SetSessionTimers(1, 89), -1);
  EXPECT_EQ(user_->SetSessionTimers(1, 90), 0);
  EXPECT_EQ(profile.getDefaultSessionTime(), 90u);
  EXPECT_EQ(profile.getDefaultSessionTimerMode(), sip::Profile::PreferCallerRefreshes);
  EXPECT_EQ(user_->SetSessionTimers(4, 0), 0);
  EXPECT_EQ(profile.getDefaultSessionTime(), manager_.MasterProfile()->getDefaultSessionTime());

  user_->SetTlsConfig("tls.example.test");
  EXPECT_EQ(profile.getTlsConfig(), "tls.example.test");
}

TEST_F(SipUserTest, ReceivedAddressOverridesTheContact) {
  auto& profile = *user_->GetProfile();
  EXPECT_FALSE(profile.hasOverrideHostAndPort());
  SocketAddress received;
  EXPECT_FALSE(user_->GetReceivedAddress(received));

  user_->SetReceivedAddress("192.0.2.7", 5099);
  ASSERT_TRUE(profile.hasOverrideHostAndPort());
  EXPECT_EQ(profile.getOverrideHostAndPort().host(), "192.0.2.7");
  EXPECT_EQ(profile.getOverrideHostAndPort().port(), 5099);
  EXPECT_EQ(profile.getOverrideHostAndPort().param(sip::p_transport), "UDP");
  EXPECT_TRUE(user_->GetReceivedAddress(received));
  EXPECT_EQ(NetworkHelper::GetPort(received), 5099);

  // A host name in other letter case with the same port is the same address.
  user_->SetReceivedAddress("Host.Example", 5100);
  profile.unsetOverrideHostAndPort();
  user_->SetReceivedAddress("host.example", 5100);
  EXPECT_FALSE(profile.hasOverrideHostAndPort());

  user_->SetReceivedAddress("", 0);
  EXPECT_FALSE(profile.hasOverrideHostAndPort());
  EXPECT_FALSE(user_->GetReceivedAddress(received));
}

TEST_F(SipUserTest, RegisterContactDecoration) {
  user_->SetCiscoDevice(true);
  user_->SetCiscoDeviceInfo("SEP001122334455", 36213);
  user_->AddContactParam(true, "line", "1");
  user_->AddContactParam(false, "+sip.feature", "old");
  user_->AddContactParam(false, "+sip.feature", "new");
  user_->SetPushToken("tok");
  user_->SetRegisterForSMS(true);

  sip::NameAddr contact(sip::Uri("sips:alice@192.0.2.1:5060;rinstance=abc123"));
  const sip::NameAddr decorated = user_->DecorateRegisterContact(contact);
  const std::string text = Text(decorated);
  EXPECT_EQ(user_->GetRinstance(), "abc123");
  EXPECT_EQ(decorated.uri().scheme(), "sip");
  EXPECT_EQ(decorated.uri().param(sip::p_transport), "UDP");
  EXPECT_EQ(decorated.uri().params().get("line"), "1");
  EXPECT_EQ(decorated.uri().params().get("X-PUSH"), "tok");
  EXPECT_EQ(decorated.params().get("+sip.feature"), "new");
  EXPECT_NE(text.find("+u.sip!devicename.ccm.cisco.com=\"SEP001122334455\""), std::string::npos) << text;
  EXPECT_NE(text.find("+u.sip!model.ccm.cisco.com=\"36213\""), std::string::npos) << text;
  EXPECT_NE(text.find(";+g.3gpp.smsip"), std::string::npos) << text;

  user_->ClearContactParams();
  user_->SetCiscoDevice(false);
  user_->SetPushToken("");
  user_->SetRegisterForSMS(false);
  const sip::NameAddr plain = user_->DecorateRegisterContact(sip::NameAddr(sip::Uri("sip:alice@192.0.2.1")));
  EXPECT_EQ(Text(plain), "<sip:alice@192.0.2.1;transport=UDP>");
}

TEST_F(SipUserTest, OutboundProxyAndSipOutbound) {
  auto user = MakeUser("192.0.2.10:5070", "example.test");
  auto& profile = *user->GetProfile();
  // Not started: the proxy cannot be named yet.
  EXPECT_FALSE(user->UpdateContact());
  user->GetProxyManager().onRegistrationStart();
  user->SetSipOutbound(true);
  EXPECT_TRUE(user->UpdateContact());
  ASSERT_TRUE(profile.hasOutboundProxy());
  EXPECT_EQ(profile.getOutboundProxy().toString(), "sip:192.0.2.10:5070;transport=UDP");
  EXPECT_FALSE(profile.clientOutboundEnabled());  // no instance yet
  user->SetSipInstance("urn:uuid:00000000-0000-0000-0000-000000000001");
  EXPECT_TRUE(profile.clientOutboundEnabled());
  EXPECT_EQ(profile.getRegId(), 1);

  // Without a configured proxy the outbound flag is cleared.
  user->ClearOutboundProxyUrls();
  EXPECT_TRUE(user->UpdateContact());
  EXPECT_FALSE(profile.clientOutboundEnabled());
}

TEST_F(SipUserTest, AssignStunServerReportsChanges) {
  std::shared_ptr<StunServer> first = NewStunServer();
  std::shared_ptr<StunServer> second = NewStunServer();
  ASSERT_TRUE(first && second && first != second);
  const struct {
    std::shared_ptr<StunServer> server;
    bool changed;
  } steps[] = {{nullptr, false}, {first, true}, {first, false}, {second, true}, {nullptr, true}, {nullptr, false}};
  int step = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(user_->AssignStunServer(s.server), s.changed) << "step " << step;
    EXPECT_EQ(user_->GetStunServer(), s.server) << "step " << step;
    ++step;
  }
}

TEST_F(SipUserTest, StunServerDisabledForAPrivateServer) {
  SocketAddress server;
  ASSERT_TRUE(NetworkHelper::ParseAddress("10.1.2.3", server, false));
  NetworkHelper::SetPort(5060, server);
  user_->SetResolvedServer(server);
  std::shared_ptr<StunServer> stun = NewStunServer();
  hooktest::LogCapture log;
  EXPECT_TRUE(user_->AssignStunServer(stun));
  EXPECT_TRUE(log.Has("Disable: old= 0, new= 1"));
  // Bit 2 keeps STUN on for a private server.
  log.Clear();
  user_->SetStunFlags(2);
  EXPECT_TRUE(log.Has("SetStunFlags: old= 0, new= 2"));
  EXPECT_TRUE(log.Has("Disable: old= 1, new= 0"));
}

// A TCP account that picks its outbound proxy by connect time waits for that selection before
// its first REGISTER, trying again every 100 ms: the log tells of the wait once as it begins
// and once as it ends, however many tries it takes (each try wrote it before).
TEST_F(SipUserTest, TheWaitForTheOutboundProxySelectionIsLoggedAtItsEnds) {
  const std::string began = "Register: Waiting for outbound proxy discovery and latency measurement to finish";
  const std::string ended = "Register: No longer waiting for outbound proxy discovery";
  const auto count = [](const hooktest::LogCapture& log, const std::string& text) {
    int n = 0;
    for (const hooktest::LoggedLine& line : log.Lines()) n += line.text == text ? 1 : 0;
    return n;
  };
  std::lock_guard lock(manager_.Mutex());
  auto user = MakeUser("", "example.test");
  user->SetTransport(sip::TCP);
  user->AddOutboundProxyUrl("proxy.invalid");
  OutboundProxyManager& proxies = user->GetProxyManager();
  proxies.Configure(OutboundProxyManager::kLatencySorting, 3, 100);
  hooktest::LogCapture log;
  // The lookup's answer comes on the timer queue 10 ms later at the earliest: these tries all
  // find the selection running.
  EXPECT_EQ(user->Register(0), 0);
  ASSERT_EQ(proxies.GetProxyState(), OutboundProxyManager::kResolving);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(user->Register(1), 0);
  EXPECT_EQ(count(log, began), 1);
  EXPECT_EQ(count(log, ended), 0);
  // The selection ends (here by falling back to the configured order), and the next try goes on.
  proxies.Configure(OutboundProxyManager::kDefaultOrder, 3, 100);
  proxies.onRegistrationFailure();
  for (int i = 0; i < 3 && count(log, ended) == 0; ++i) user->Register(1);
  EXPECT_EQ(count(log, began), 1);
  EXPECT_EQ(count(log, ended), 1);
}

TEST_F(SipUserTest, StateMachineWithoutSending) {
  std::lock_guard lock(manager_.Mutex());
  // Nothing to remove.
  EXPECT_EQ(user_->Unregister(0), -2);

  // Already registering: nothing is built.
  user_->SetState(USER_REGISTERING);
  EXPECT_EQ(user_->Register(0), 0);
  EXPECT_TRUE(user_->GetCallIdOfRegister().empty());
  EXPECT_EQ(user_->GetState(), USER_REGISTERING);

  // Re-registering after a replacement removal: cancelled at once, then taken back.
  user_->SetState(USER_REPLACEREG);
  EXPECT_EQ(user_->Unregister(0), 0);
  EXPECT_EQ(user_->GetState(), USER_REGCANCEL);
  EXPECT_EQ(user_->Unregister(0), 1);  // ignored while cancelled
  EXPECT_EQ(user_->Register(0), 0);
  EXPECT_EQ(user_->GetState(), USER_REGISTERING);
  EXPECT_TRUE(user_->GetCallIdOfRegister().empty());

  const struct {
    UserState_tag from;
    int result;
    UserState_tag to;
  } removals[] = {{USER_FAILURE, 0, USER_UNREGISTERED},  {USER_LOCALRETRY, 0, USER_UNREGISTERED},
                  {USER_RPORTDEL, 1, USER_UNREGISTERING}, {USER_REPLACEDEL, 1, USER_UNREGISTERING},
                  {USER_RESOLVING, 0, USER_REGCANCEL},    {USER_REGISTERED, 0, USER_UNREGISTERED}};
  // Every removal that ends at once is told at once (0): nothing else would tell it.
  const std::string told = ToldUnregistered(user_->GetId());
  for (const auto& r : removals) {
    user_->SetState(r.from);
    hooktest::LogCapture log;
    EXPECT_EQ(user_->Unregister(0), r.result) << ToString(r.from);
    EXPECT_EQ(user_->GetState(), r.to) << ToString(r.from);
    EXPECT_EQ(log.Has(told), r.result == 0) << ToString(r.from);
  }

  user_->SetState(USER_RESOLVING);
  EXPECT_EQ(user_->Register(0), -2);

  auto orphan = MakeUser("", "example.test", nullptr);
  orphan->m_Dum = nullptr;
  EXPECT_EQ(orphan->Register(0), -2);
}

// The account is told unregistered at once, where it returned "scheduled" for a removal nobody
// would ever report and the application went on reading it registering.
TEST_F(SipUserTest, UnregisterBeforeTheFirstAnswerLeavesTheRegisterToUndoItsGrant) {
  std::lock_guard lock(manager_.Mutex());
  auto user = MakeUser("", "127.0.0.1:9");
  EXPECT_EQ(user->Register(0), 0);
  EXPECT_EQ(user->GetState(), USER_REGISTERING);
  RunSipThreadTurn();
  EXPECT_FALSE(user->GetCallIdOfRegister().empty());
  EXPECT_EQ(services_.nat64Calls, 1);
  ASSERT_TRUE(user->m_RegDialogSet.isValid());
  const sip::DialogSetId id = user->m_RegDialogSet->getDialogSetId();
  EXPECT_TRUE(manager_.Dum().findClientRegistration(id).isValid());

  hooktest::LogCapture log;
  EXPECT_EQ(user->Unregister(0), 0);
  EXPECT_EQ(user->GetState(), USER_UNREGISTERED);
  EXPECT_TRUE(log.Has(ToldUnregistered(user->GetId())));
  EXPECT_FALSE(user->m_RegDialogSet.isValid());
  // The account is done with it; the usage waits for the answer so that a granted binding
  // can be removed.
  const sip::ClientRegistrationHandle waiting = manager_.Dum().findClientRegistration(id);
  ASSERT_TRUE(waiting.isValid());
  EXPECT_EQ(waiting->state(), sip::ClientRegistration::Adding);
}

// Register answers with the state and the "registering" event only; the REGISTER is built on
// the SIP thread's turn, and only for a registration still wanted then.
TEST_F(SipUserTest, TheRegisterIsBuiltOnTheSipThreadsTurnOnlyWhenStillWanted) {
  enum class Meanwhile { Nothing, Unregister, Remove, UnregisterAndRegister, CancelRebinding, CancelAndTakeBack };
  const struct {
    const char* name;
    UserState_tag from;
    Meanwhile meanwhile;
    UserState_tag before;  // the state Register leaves
    UserState_tag after;   // the state after the SIP thread's turn
    int registrations;     // REGISTERs handed to the stack
  } cases[] = {
      {"plain", USER_UNREGISTERED, Meanwhile::Nothing, USER_REGISTERING, USER_REGISTERING, 1},
      {"unregistered first", USER_UNREGISTERED, Meanwhile::Unregister, USER_REGISTERING, USER_UNREGISTERED, 0},
      {"removed first", USER_UNREGISTERED, Meanwhile::Remove, USER_REGISTERING, USER_REGISTERING, 0},
      {"unregistered, asked again", USER_FAILURE, Meanwhile::UnregisterAndRegister, USER_REGISTERING,
       USER_REGISTERING, 1},
      {"re-binding", USER_RPORTDEL, Meanwhile::Nothing, USER_RPORTREG, USER_RPORTREG, 1},
      {"re-binding cancelled", USER_RPORTDEL, Meanwhile::CancelRebinding, USER_RPORTREG, USER_UNREGISTERED, 0},
      {"cancelled, taken back", USER_REPLACEDEL, Meanwhile::CancelAndTakeBack, USER_REPLACEREG, USER_REGISTERING, 1},
  };
  std::lock_guard lock(manager_.Mutex());
  for (const auto& c : cases) {
    auto user = MakeUser("", "127.0.0.1:9");
    user->SetState(c.from);
    services_.nat64Calls = 0;
    EXPECT_EQ(user->Register(0), 0) << c.name;
    EXPECT_EQ(user->GetState(), c.before) << c.name;
    // Nothing is built on the caller's thread.
    EXPECT_TRUE(user->GetCallIdOfRegister().empty()) << c.name;
    EXPECT_FALSE(user->m_RegDialogSet.isValid()) << c.name;
    EXPECT_EQ(services_.nat64Calls, 0) << c.name;
    switch (c.meanwhile) {
      case Meanwhile::Nothing: break;
      case Meanwhile::Unregister: EXPECT_EQ(user->Unregister(0), 0) << c.name; break;
      case Meanwhile::Remove: services_.Forget(user); break;
      case Meanwhile::UnregisterAndRegister:
        EXPECT_EQ(user->Unregister(0), 0) << c.name;
        EXPECT_EQ(user->Register(0), 0) << c.name;
        break;
      case Meanwhile::CancelRebinding: EXPECT_EQ(user->Unregister(0), 0) << c.name; break;
      case Meanwhile::CancelAndTakeBack:
        EXPECT_EQ(user->Unregister(0), 0) << c.name;
        EXPECT_EQ(user->Register(0), 0) << c.name;
        break;
    }
    RunSipThreadTurn();
    EXPECT_EQ(user->GetState(), c.after) << c.name;
    EXPECT_EQ(services_.nat64Calls, c.registrations) << c.name;
    EXPECT_EQ(user->m_RegDialogSet.isValid(), c.registrations != 0) << c.name;
    if (c.registrations != 0) {
      ASSERT_TRUE(user->m_RegDialogSet.isValid()) << c.name;
      const sip::ClientRegistrationHandle made =
          manager_.Dum().findClientRegistration(user->m_RegDialogSet->getDialogSetId());
      ASSERT_TRUE(made.isValid()) << c.name;
      EXPECT_EQ(made->state(), sip::ClientRegistration::Adding) << c.name;
      made->end();
      RunSipThreadTurn();
    }
  }
}

TEST_F(SipUserTest, FailureHandlingTerminatesTheConnectionFirst) {
  sip::SipMessage response;
  response.makeResponse(503, "Service Unavailable");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(user_->CanRetryRegistration());
    user_->HandleRegistrationFailure(response);
  }
  EXPECT_EQ(services_.terminations, 3);
  // Past the limit and without outbound proxies there is nothing left to try.
  EXPECT_FALSE(user_->CanRetryRegistration());
  user_->onRegistrationSuccess(sip::Uri("sip:alice@example.test"));
  EXPECT_TRUE(user_->CanRetryRegistration());
  EXPECT_EQ(user_->GetRetryInterval(), 2);
}

// One registration and its removal through the SIP thread, checked on the wire by sipp.
TEST(SipUserRegistrar, RegisterAndUnregisterAgainstSipp) {
  sip::test::SippUas registrar("../../../engine/sip/sipp/uas_register.xml");
  ASSERT_TRUE(registrar.started());
  RegistrationCallbacks callbacks;
  SipCallManager manager(nullptr, nullptr, 0, -1, -1, true);
  ManagerServices services(manager);
  const std::string proxy = "127.0.0.1:" + std::to_string(registrar.port());
  std::shared_ptr<SipUser> user;
  {
    std::lock_guard lock(manager.Mutex());
    manager.Dum().setClientRegistrationHandler(&callbacks);
    user = std::make_shared<SipUser>("alice", "secret", proxy.c_str(), "example.test", "Alice", "100", &services,
                                     nullptr, false, &manager.Dum(), manager.MasterProfile(), false);
    services.Know(user);
    callbacks.Watch(user);
    user->SetRport(true);
    EXPECT_EQ(user->Register(0), 0);
    EXPECT_EQ(user->GetState(), USER_REGISTERING);
  }
  ASSERT_TRUE(callbacks.WaitFor(callbacks.successes, 30s));
  {
    std::lock_guard lock(manager.Mutex());
    EXPECT_EQ(user->GetState(), USER_REGISTERED);
    EXPECT_EQ(user->Unregister(0), 1);
    EXPECT_EQ(user->GetState(), USER_UNREGISTERING);
  }
  ASSERT_TRUE(callbacks.WaitFor(callbacks.removals, 30s));
  EXPECT_EQ(user->GetState(), USER_UNREGISTERED);
  EXPECT_EQ(callbacks.failures, 0);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int status = -1;
  while ((status = registrar.poll()) < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 0) << "sipp found the REGISTER or its removal not as expected";
}

}  // namespace
}  // namespace qtx
