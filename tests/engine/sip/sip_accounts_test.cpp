// SIP accounts through the engine's entries: the texts an account is refused for, register
// and unregister against kamailio with the events the host receives, a wrong password, the
// contact's secrets kept out of the log, the removal (also while a call runs: no retry, the
// un-REGISTER at once), the timed retry after a 503 with its growing interval, the REGISTER
// time-out that grows with the retry interval while the
// registrar stays silent, and the STUN server and flags of an account with the registration
// replacement they cause, and the reg-event choice by registration state.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/codec/codec_entries.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/sip/fixed_registrar.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/push_entries.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/recording_relay.h"
#include "engine/sip/sip_engine_fixture.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_user_entries.h"
#include "engine/sip/stun_entries.h"
#include "peer/kamailio.h"
#include "sip/base/Tuple.h"
#include "sip/stack/Message.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- events the host receives ----

struct HostEvent {
  int slot;
  qtx_id user;
  int a;
  int b;
  std::string text;
};

std::mutex g_EventsMutex;
std::vector<HostEvent> g_Events;

void Record(HostEvent event) {
  std::lock_guard lock(g_EventsMutex);
  g_Events.push_back(std::move(event));
}

void OnRegistered(qtx_id user, const char* uri, int32_t a, int32_t b) { Record({1, user, a, b, uri ? uri : ""}); }
void OnUnregistered(qtx_id user) { Record({2, user, 0, 0, ""}); }
void OnFailure(qtx_id user, int32_t registering, int32_t code) { Record({3, user, registering, code, ""}); }
void OnRetrying(qtx_id user, int32_t registering, int32_t delay) { Record({4, user, registering, delay, ""}); }
void OnStarting(qtx_id user, int32_t registering, int32_t reason) { Record({131, user, registering, reason, ""}); }
void OnOutboundMissing(qtx_id user) { Record({97, user, 0, 0, ""}); }

std::vector<HostEvent> EventsOf(qtx_id user, int slot) {
  std::lock_guard lock(g_EventsMutex);
  std::vector<HostEvent> out;
  for (const auto& e : g_Events) {
    if (e.user == user && e.slot == slot) out.push_back(e);
  }
  return out;
}

using sipenginetest::FixedRegistrar;
using sipenginetest::LogContains;
using sipenginetest::PumpUntil;

// ---- the engine with its call manager and SIP call manager ----

class Accounts : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_EventsMutex);
      g_Events.clear();
    }
    SipEngineTest::SetUp();
    callbacks_[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
    callbacks_[2] = reinterpret_cast<qtx_slot>(&OnUnregistered);
    callbacks_[3] = reinterpret_cast<qtx_slot>(&OnFailure);
    callbacks_[4] = reinterpret_cast<qtx_slot>(&OnRetrying);
    callbacks_[131] = reinterpret_cast<qtx_slot>(&OnStarting);
    callbacks_[97] = reinterpret_cast<qtx_slot>(&OnOutboundMissing);
  }

  static qtx::UserState_tag StateOf(qtx_id id) {
    std::lock_guard lock(Manager().Mutex());
    auto user = Manager().GetSipUser(id);
    return user ? user->GetState() : static_cast<qtx::UserState_tag>(-1);
  }
  static std::shared_ptr<qtx::StunServer> StunOf(qtx_id id) {
    std::lock_guard lock(Manager().Mutex());
    return Manager().GetSipUser(id)->GetStunServer();
  }
  // A SIP account whose REGISTERs go to 127.0.0.1:port.
  static qtx_id AddAccount(int port, const char* password = "secret", const char* name = "alice") {
    const std::string proxy = "127.0.0.1:" + std::to_string(port);
    return static_cast<qtx_id>(
        qtxAddUser(qtx::PROTO_SIP, name, password, proxy.c_str(), "127.0.0.1", "Alice", "100"));
  }
  static bool Registered(qtx_id id) { return !EventsOf(id, 1).empty(); }
  // An account registered at 127.0.0.1:port; 0 when it did not get there.
  static qtx_id RegisteredAccount(int port) {
    const qtx_id id = AddAccount(port);
    if (id == static_cast<qtx_id>(-1) || qtxRegisterUser(id) != 0) return 0;
    return PumpUntil([&] { return Registered(id); }) ? id : 0;
  }
};

TEST_F(Accounts, EntriesBeforeTheEngineRuns) {
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxAddUser(qtx::PROTO_SIP, "alice", "", "", "127.0.0.1", "", ""), -1);
  EXPECT_TRUE(log.Has("AddUser: Not initialized!"));
  struct Case {
    const char* entry;
    std::function<qtx_result()> call;
  };
  const Case cases[] = {
      {"RemoveUser", [] { return qtxRemoveUser(5); }},
      {"RegisterUser", [] { return qtxRegisterUser(5); }},
      {"UnregisterUser", [] { return qtxUnregisterUser(5); }},
      {"AssignStunServer", [] { return qtxAssignStunServer(5, 6); }},
      {"SetUserStunFlags", [] { return qtxSetUserStunFlags(5, 1); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -7) << c.entry;
    EXPECT_TRUE(log.Has(std::string(c.entry) + ": Not initialized!")) << c.entry;
  }
}

TEST_F(Accounts, AddUserRefusesAndCreatesNothing) {
  Start();
  qtx::hooktest::LogCapture log;
  struct Case {
    int protocol;
    const char* name;
    const char* proxy;
    const char* realm;
    const char* line;  // expected log text (a part of it)
  };
  const Case cases[] = {
      {qtx::PROTO_SIP, "", "", "example.com", "AddUser: No username!"},
      {qtx::PROTO_SIP, nullptr, "", "example.com", "AddUser: No username!"},
      {qtx::PROTO_SIP, "alice", "", "", "AddUser: No realm!"},
      {qtx::PROTO_SIP, "alice", "", "exa mple.com", "AddUser: Invalid input; "},
      {qtx::PROTO_SIP, "alice", "bad proxy", "example.com", "AddUser: Invalid input; "},
      // A line break would end a header of every request early and start one of its own.
      {qtx::PROTO_SIP, "alice\r\nX-Injected: 1", "", "example.com", "AddUser: Invalid input; control character"},
      {qtx::PROTO_SIP, "alice", "", "example.com\n", "AddUser: Invalid input; control character"},
      {qtx::PROTO_IAX, "alice", "iax.example.com", "example.com", "AddUser: protocol PROTO_IAX not initialized!"},
      {qtx::PROTO_NA, "alice", "", "example.com", "AddUser id= 0xffffffffffffffff"},
      {7, "alice", "", "example.com", "AddUser id= 0xffffffffffffffff"},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_EQ(qtxAddUser(c.protocol, c.name, "pw", c.proxy, c.realm, "A", "1"), -1) << c.line;
    EXPECT_TRUE(LogContains(log, c.line)) << c.line;
    EXPECT_TRUE(log.Has("AddUser id= 0xffffffffffffffff")) << c.line;
  }
  EXPECT_EQ(Manager().UserCount(), 0u);

  // Null texts are empty; an empty proxy checks only the address of record.
  log.Clear();
  const qtx_result id = qtxAddUser(qtx::PROTO_SIP, "bob", nullptr, nullptr, "example.com", nullptr, nullptr);
  ASSERT_GT(id, 0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "AddUser id= 0x%lx", static_cast<unsigned long>(id));
  EXPECT_TRUE(log.Has(expected));
  EXPECT_FALSE(LogContains(log, "AddUser: Proxy= "));
  EXPECT_EQ(Manager().UserCount(), 1u);
  EXPECT_EQ(StateOf(static_cast<qtx_id>(id)), qtx::USER_UNREGISTERED);
  // The password never reaches the log.
  log.Clear();
  ASSERT_GT(qtxAddUser(qtx::PROTO_SIP, "carol", "s3cr3t-pw", "", "example.com", "", ""), 0);
  EXPECT_FALSE(LogContains(log, "s3cr3t-pw"));
}

TEST_F(Accounts, UnknownIdsAnswerMinusOne) {
  Start();
  qtx::hooktest::LogCapture log;
  const qtx_id unknown = 987654321;
  EXPECT_EQ(qtxRegisterUser(unknown), -1);
  EXPECT_TRUE(LogContains(log, "InternalRegisterUser: user 987654321 no longer exists"));
  EXPECT_EQ(qtxUnregisterUser(unknown), -1);
  EXPECT_TRUE(LogContains(log, "UnregisterUser: Invalid userId= 987654321"));
  EXPECT_EQ(qtxRemoveUser(unknown), -1);
  EXPECT_TRUE(log.Has("RemoveUser: Invalid userId= 987654321"));
  EXPECT_TRUE(log.Has("RemoveUser result= "));
  EXPECT_EQ(qtxAssignStunServer(unknown, static_cast<qtx_id>(-1)), -1);
  EXPECT_TRUE(log.Has("AssignStunServer: Invalid userId= 987654321"));
  EXPECT_EQ(qtxSetUserStunFlags(unknown, 3), -1);
}

TEST_F(Accounts, RegisterAndUnregisterAgainstKamailio) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  Start();
  const qtx_id id = RegisteredAccount(kamailio.port());
  ASSERT_NE(id, 0u);
  const HostEvent success = EventsOf(id, 1).front();
  EXPECT_NE(success.text.find("alice@127.0.0.1"), std::string::npos) << success.text;
  EXPECT_EQ(success.a, -1);
  EXPECT_EQ(success.b, -1);
  EXPECT_EQ(StateOf(id), qtx::USER_REGISTERED);
  EXPECT_TRUE(EventsOf(id, 3).empty());

  // Registering again refreshes a registered account.
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id, 1).size() >= 2; }));

  ASSERT_EQ(qtxUnregisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 2).empty(); }));
  EXPECT_TRUE(PumpUntil([&] { return StateOf(id) == qtx::USER_UNREGISTERED; }));
  // Nothing left to remove.
  EXPECT_EQ(qtxUnregisterUser(id), -2);
}

// A wrong password: the first refusal is tried again after the back-off without telling it,
// the second is told with the response's error. Registered again, the first refusal's
// waiting retry is cancelled by unregistering: when its time comes it does nothing.
TEST_F(Accounts, WrongPasswordFailsWithTheResponsesErrorAndRetries) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  Start();
  const qtx_id id = AddAccount(kamailio.port(), "wrong");
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 4).empty(); }));
  EXPECT_TRUE(EventsOf(id, 3).empty());
  EXPECT_TRUE(EventsOf(id, 4).front().b >= 2 && EventsOf(id, 4).front().b < 4) << EventsOf(id, 4).front().b;
  EXPECT_EQ(StateOf(id), qtx::USER_LOCALRETRY);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 3).empty(); }));
  const auto failures = EventsOf(id, 3);
  EXPECT_EQ(failures.front().a, 1);
  // Without the error map the code is the Q.850 cause of 401.
  EXPECT_EQ(failures.front().b, 57);
  EXPECT_EQ(StateOf(id), qtx::USER_FAILURE);
  EXPECT_FALSE(Registered(id));
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id, 4).size() == 2; }));
  EXPECT_EQ(StateOf(id), qtx::USER_LOCALRETRY);
  qtx::hooktest::LogCapture log;
  EXPECT_EQ(qtxUnregisterUser(id), 0);
  EXPECT_EQ(StateOf(id), qtx::USER_UNREGISTERED);
  EXPECT_TRUE(PumpUntil([&] {
    return log.Has("InternalRegisterUser: not retrying for " + std::to_string(id) + ", state= 0");
  }));
  EXPECT_EQ(StateOf(id), qtx::USER_UNREGISTERED);
}

// What a registration request does in each state, without a registrar.
TEST_F(Accounts, RegistrationRequestsByState) {
  Start();
  const qtx_id id = AddAccount(5060);
  struct Case {
    qtx::UserState_tag state;
    bool force;
    bool retry;
    const char* line;
  };
  const std::string n = std::to_string(id);
  const Case cases[] = {
      {qtx::USER_RPORTDEL, true, false, "InternalRegisterUser: not forcing rport/replace state for "},
      {qtx::USER_REPLACEDEL, true, false, "InternalRegisterUser: not forcing rport/replace state for "},
      {qtx::USER_REGISTERING, false, false, "InternalRegisterUser: already registered/registering "},
      {qtx::USER_REGISTERED, false, false, "InternalRegisterUser: already registered/registering "},
      {qtx::USER_UNREGISTERED, false, true, "InternalRegisterUser: not retrying for "},
      {qtx::USER_FAILURE, false, true, "InternalRegisterUser: not retrying for "},
  };
  qtx::hooktest::LogCapture log;
  for (const Case& c : cases) {
    log.Clear();
    std::lock_guard lock(Manager().Mutex());
    Manager().GetSipUser(id)->SetState(c.state);
    EXPECT_EQ(Manager().InternalRegisterUser(id, c.retry ? 3 : 0, c.force, c.retry), 0) << c.line;
    EXPECT_TRUE(LogContains(log, c.line + n)) << c.line;
    EXPECT_EQ(Manager().GetSipUser(id)->GetState(), c.state) << c.line;
    EXPECT_FALSE(LogContains(log, "InternalRegisterUser: registering ")) << c.line;
  }
}

// The reg-event choice by registration state: stored always, the subscription asked for
// only once registered (and once while it runs), with the requested expiry plus a tenth.
TEST_F(Accounts, RegEventByState) {
  Start();
  const qtx_id id = AddAccount(5060);
  struct Case {
    qtx::UserState_tag state;
    int enable;
    int result;
    const char* line;
  };
  const Case cases[] = {
      {qtx::USER_UNREGISTERED, 1, 0, "Postponing reg event until we have a completed registration"},
      {qtx::USER_REGISTERING, 1, 0, "Postponing reg event until we have a completed registration"},
      {qtx::USER_FAILURE, 1, 0, "Postponing reg event until we have a completed registration"},
      {qtx::USER_REGISTERED, 1, 0, "Adding reg event subscription for state 2"},
      {qtx::USER_REGISTERED, 1, 0, nullptr},  // the running subscription goes on
      {qtx::USER_REGISTERED, 0, 0, nullptr},
      {qtx::USER_REREGISTERING, 1, 0, "Adding reg event subscription for state 3"},
      {qtx::USER_REGISTERED, 0, 0, nullptr},
  };
  qtx::hooktest::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.enable));
    log.Clear();
    {
      std::lock_guard lock(Manager().Mutex());
      Manager().GetSipUser(id)->SetState(c.state);
    }
    EXPECT_EQ(qtxSetUserRegEvent(id, c.enable), c.result);
    EXPECT_TRUE(log.Has("SetUserRegEvent userId= " + std::to_string(id) + " enable= " + std::to_string(c.enable)));
    if (c.line) {
      EXPECT_TRUE(LogContains(log, c.line));
    }
    if (c.line != nullptr && std::string(c.line).rfind("Adding", 0) == 0) {
      EXPECT_TRUE(LogContains(log, "expiry= 77 sec"));  // 70 s asked for
    } else {
      EXPECT_FALSE(LogContains(log, "Adding reg event subscription"));
    }
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().GetSipUser(id)->m_RegEventSubscription, c.enable != 0);
  }
  EXPECT_EQ(qtxSetUserRegEvent(id + 1000, 1), -1);
  EXPECT_TRUE(log.Has("SetUserRegEvent: Invalid userId= " + std::to_string(id + 1000)));
  std::lock_guard lock(Manager().Mutex());
  Manager().GetSipUser(id)->SetState(qtx::USER_UNREGISTERED);
}

// A reg event wished before registering is asked for by the registration's success.
TEST_F(Accounts, RegEventFollowsTheRegistration) {
  FixedRegistrar registrar(200);
  Start();
  const qtx_id id = AddAccount(registrar.port());
  ASSERT_EQ(qtxSetUserRegEvent(id, 1), 0);
  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return Registered(id); }));
  EXPECT_TRUE(log.Has("Applying reg event subscription"));
  EXPECT_TRUE(LogContains(log, "Adding reg event subscription for state 2"));
}

// RFC 3581: the registrar saw another address than the Contact announced; the bindings are
// removed and registered again with the address seen, once, and the host hears one start and
// one success.
TEST_F(Accounts, RportAnswerRebindsOnce) {
  FixedRegistrar registrar(200, ";rport=5062;received=203.0.113.7");
  Start();
  const qtx_id id = AddAccount(registrar.port());
  {
    std::lock_guard lock(Manager().Mutex());
    Manager().GetSipUser(id)->SetRport(true);
  }
  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 1).empty() && StateOf(id) == qtx::USER_REGISTERED; }));
  EXPECT_TRUE(log.Has("onSuccess: dropping binding"));
  EXPECT_TRUE(log.Has("onSuccess: will not re-bind the previous contact"));
  EXPECT_TRUE(log.Has("onRemoved: binding dropped; fixing (rport/replace)"));
  // The re-binding is a step of the registration: the host hears its start ("registering")
  // and its end ("registered") once, no unregistration nor a second start between.
  PumpUntil([] { return false; }, 1);
  EXPECT_EQ(EventsOf(id, 1).size(), 1u);
  EXPECT_TRUE(EventsOf(id, 2).empty());
  ASSERT_EQ(EventsOf(id, 131).size(), 1u);
  EXPECT_EQ(EventsOf(id, 131)[0].a, 1);
  std::lock_guard lock(Manager().Mutex());
  auto user = Manager().GetSipUser(id);
  EXPECT_EQ(user->m_ReceivedHost, "203.0.113.7");
  EXPECT_EQ(ntohs(user->m_ReceivedAddress.v4.sin_port), 5062);
}

TEST_F(Accounts, SecretsInTheRegisteredContactReachTheLogByLengthOnly) {
  FixedRegistrar registrar(200);
  Start();
  const qtx_id id = AddAccount(registrar.port());
  const std::string token = "pushtok-5f2b9c0e7d1a4b6f8e3c";
  const std::string key = "k3y-0a9b8c7d";
  {
    std::lock_guard lock(Manager().Mutex());
    auto user = Manager().GetSipUser(id);
    user->SetPushToken(token);
    user->AddContactParam(false, "x-device-key", key);
    user->AddContactParam(true, "x-line", "7");
  }
  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return Registered(id); }));
  bool contactLogged = false;
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
    if (line.text.find("X-PUSH=<" + std::to_string(token.size()) + " bytes>") != std::string::npos) {
      contactLogged = true;
      EXPECT_NE(line.text.find("x-device-key=<" + std::to_string(key.size()) + " bytes>"), std::string::npos)
          << line.text;
      EXPECT_NE(line.text.find("x-line=7"), std::string::npos) << line.text;  // not a secret: shown
    }
  }
  EXPECT_TRUE(contactLogged);
}

TEST_F(Accounts, RemoveUser) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  Start();
  qtx::hooktest::LogCapture log;
  // Not registered: removed without an un-REGISTER.
  const qtx_id idle = AddAccount(kamailio.port(), "secret", "idle");
  EXPECT_EQ(qtxRemoveUser(idle), 0);
  EXPECT_TRUE(log.Has("RemoveUser result= Ok"));
  EXPECT_FALSE(LogContains(log, "UnregisterUser " + std::to_string(idle)));
  EXPECT_EQ(Manager().UserCount(), 0u);

  // Registered: the un-REGISTER goes out before the account is forgotten.
  const qtx_id id = RegisteredAccount(kamailio.port());
  ASSERT_NE(id, 0u);
  log.Clear();
  EXPECT_EQ(qtxRemoveUser(id), 0);
  EXPECT_TRUE(log.Has("UnregisterUser " + std::to_string(id)));
  EXPECT_TRUE(log.Has("UnregisterUser: User::Unregister " + std::to_string(id) + " scheduled"));
  EXPECT_EQ(Manager().UserCount(), 0u);
  EXPECT_EQ(qtxRemoveUser(id), -1);
  EXPECT_EQ(qtxRegisterUser(id), -1);
  // The answer to the un-REGISTER ends the registration; it finds no account to tell.
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard lock(Manager().Mutex());
    return Manager().Dum().usageCount() == 0;
  }));
  EXPECT_TRUE(EventsOf(id, 2).empty());
}

// An account removed while its call still runs (an INVITE nobody answers) waits for the call
// before it goes, but its registration ends at once: the retry it had planned after a 503
// never goes out.
TEST_F(Accounts, AccountRemovedDuringACallRegistersNoMore) {
  FixedRegistrar registrar(503);  // takes the INVITE too, and answers it never
  Start();
  const qtx_id id = AddAccount(registrar.port());
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 4).empty(); }));  // a retry is planned
  qtxAddCodec(0);
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(id, "sip:bob@127.0.0.1", &call), 0);
  ASSERT_EQ(Manager().CallCount(), 1u);
  ASSERT_EQ(qtxRemoveUser(id), 0);
  EXPECT_EQ(Manager().UserCount(), 1u) << "postponed while the call runs";
  const size_t sent = registrar.Transactions().size();
  // Past the first retry interval (2 s) and into the second.
  PumpUntil([] { return false; }, 5);
  EXPECT_EQ(registrar.Transactions().size(), sent) << "a REGISTER left for the removed account";
  ASSERT_EQ(qtxCallHangup(call), 0);
  // The INVITE, never answered, ends at its time-out (Timer B, 32 s), and the account with it.
  EXPECT_TRUE(PumpUntil([] { return Manager().CallCount() == 0 && Manager().UserCount() == 0; }, 60));
}

// A registered account removed while its call still runs (an INVITE nobody answers) ends its
// binding at once: the un-REGISTER (Expires 0) leaves without waiting for the call.
TEST_F(Accounts, AccountRemovedDuringACallUnregistersAtOnce) {
  FixedRegistrar registrar(200);  // takes the INVITE too, and answers it never
  Start();
  const qtx_id id = RegisteredAccount(registrar.port());
  ASSERT_NE(id, 0u);
  qtxAddCodec(0);
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(id, "sip:bob@127.0.0.1", &call), 0);
  ASSERT_EQ(Manager().CallCount(), 1u);
  const size_t sent = registrar.Requests().size();
  ASSERT_EQ(qtxRemoveUser(id), 0);
  EXPECT_EQ(Manager().UserCount(), 1u) << "postponed while the call runs";
  const auto unregistered = [&] {
    const std::vector<std::string> requests = registrar.Requests();
    for (size_t i = sent; i < requests.size(); ++i)
      if (requests[i].find("\r\nExpires: 0\r\n") != std::string::npos ||
          requests[i].find(";expires=0") != std::string::npos)
        return true;
    return false;
  };
  // Well inside the INVITE's time-out (Timer B, 32 s): the call is still up meanwhile.
  EXPECT_TRUE(PumpUntil(unregistered, 5)) << "no un-REGISTER while the call runs";
  EXPECT_EQ(Manager().CallCount(), 1u);
  ASSERT_EQ(qtxCallHangup(call), 0);
}

TEST_F(Accounts, RefusedRegistrationIsRetriedWithAGrowingInterval) {
  FixedRegistrar registrar(503);
  Start();
  const qtx_id id = AddAccount(registrar.port());
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id, 4).size() >= 2; }, 30));
  // Each wait drawn within its step: 2 to 4 s, then 4 to 8 s.
  const auto retrying = EventsOf(id, 4);
  EXPECT_TRUE(retrying[0].b >= 2 && retrying[0].b < 4) << retrying[0].b;
  EXPECT_TRUE(retrying[1].b >= 4 && retrying[1].b < 8) << retrying[1].b;
  const auto failures = EventsOf(id, 3);
  ASSERT_GE(failures.size(), 2u);
  EXPECT_EQ(failures[0].b, 63);  // the Q.850 cause of 503
  const auto sent = registrar.Transactions();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_GE(sent[1] - sent[0], std::chrono::milliseconds(1900));
  EXPECT_EQ(StateOf(id), qtx::USER_LOCALRETRY);
}

// Twenty accounts refused together (a registrar answering 500 to all): each comes back within
// its back-off's steps, 2 to 4 s, then 4 to 8 s after its refusal, and the accounts come back
// spread over those steps, where all twenty came back in the same instant at every step.
TEST_F(Accounts, RetriesOfAccountsRefusedTogetherAreSpread) {
  FixedRegistrar registrar(500);
  Start();
  constexpr int kAccounts = 20;
  std::vector<qtx_id> ids;
  for (int i = 0; i < kAccounts; ++i) ids.push_back(AddAccount(registrar.port(), "secret", ("u" + std::to_string(i)).c_str()));
  for (qtx_id id : ids) ASSERT_EQ(qtxRegisterUser(id), 0);
  // The REGISTERs of each account, by the user its From names.
  const auto byAccount = [&] {
    std::vector<std::vector<std::chrono::steady_clock::time_point>> sent(kAccounts);
    const auto requests = registrar.Requests();
    const auto times = registrar.Transactions();
    for (size_t r = 0; r < requests.size() && r < times.size(); ++r) {
      const std::string from = FixedRegistrar::Line(requests[r], "From");
      const size_t at = from.find("sip:u");
      if (at != std::string::npos) sent[std::stoul(from.substr(at + 5))].push_back(times[r]);
    }
    return sent;
  };
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& s : byAccount())
          if (s.size() < 3) return false;
        return true;
      },
      40));
  const auto sent = byAccount();
  const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double first = 1e9, last = 0;
  for (const auto& s : sent) {
    EXPECT_GE(seconds(s[1] - s[0]), 1.9);
    EXPECT_LT(seconds(s[1] - s[0]), 4.5);
    EXPECT_GE(seconds(s[2] - s[1]), 3.9);
    EXPECT_LT(seconds(s[2] - s[1]), 8.5);
    const double third = seconds(s[2] - sent[0][0]);
    first = std::min(first, third);
    last = std::max(last, third);
  }
  std::fprintf(stderr, "the third REGISTERs came over %.3f s\n", last - first);
  EXPECT_GE(last - first, 1.0);
  for (qtx_id id : ids) EXPECT_EQ(qtxRemoveUser(id), 0);
}

// A 503 to a REGISTER with these header lines.
std::unique_ptr<sip::SipMessage> RefusedWith(const std::string& headers) {
  const std::string text = std::string("SIP/2.0 503 Service Unavailable\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
                                       "From: <sip:alice@127.0.0.1>;tag=a\r\nTo: <sip:alice@127.0.0.1>;tag=b\r\n"
                                       "Call-ID: c\r\nCSeq: 1 REGISTER\r\n") +
                           headers + "Content-Length: 0\r\n\r\n";
  return sip::SipMessage::parse(text.data(), text.size(), false);
}

// A refusal's Retry-After is the least wait before the next try (RFC 3261 §20.33): a longer
// back-off stands, a value beyond an hour is an hour, and a value that is no number is none.
TEST(RegistrationRetry, RetryAfterIsTheLeastWait) {
  const struct {
    const char* header;
    int64_t backOff;
    int64_t delay;
  } cases[] = {
      {"", 2, 2},
      {"Retry-After: 30\r\n", 2, 30},
      {"Retry-After: 6 (maintenance);duration=60\r\n", 4, 6},
      {"Retry-After: 1\r\n", 8, 8},
      {"Retry-After: 0\r\n", 2, 2},
      {"Retry-After: 3601\r\n", 2, 3600},
      {"Retry-After: 99999999999\r\n", 32, 3600},
      {"Retry-After: soon\r\n", 4, 4},
  };
  for (const auto& c : cases) {
    auto response = RefusedWith(c.header);
    ASSERT_TRUE(response) << c.header;
    EXPECT_EQ(qtx::RegistrationRetryDelay(c.backOff, *response), c.delay) << c.header;
  }
}

// Accounts a server sent away together with one Retry-After come back spread past it: each
// wait lies within a window after the time asked for (as long as it, at most the longest
// back-off step), and a hundred draws cover most of it; without a longer Retry-After the
// back-off's own step holds.
TEST(RegistrationRetry, ARetryAfterIsSpreadPastTheTimeAsked) {
  const struct {
    const char* header;
    int64_t backOff;
    int64_t low, high;  // ms, the high end excluded
  } cases[] = {
      {"Retry-After: 30\r\n", 2, 30000, 60000},
      {"Retry-After: 6\r\n", 2, 6000, 12000},
      {"Retry-After: 3600\r\n", 32, 3600000, 3632000},
      {"", 4, 4000, 8000},
      {"Retry-After: 1\r\n", 8, 8000, 16000},
  };
  for (const auto& c : cases) {
    auto response = RefusedWith(c.header);
    ASSERT_TRUE(response) << c.header;
    int64_t least = INT64_MAX, most = 0;
    for (int i = 0; i < 100; ++i) {
      const int64_t ms = qtx::RegistrationRetryWaitMs(c.backOff, *response);
      least = std::min(least, ms);
      most = std::max(most, ms);
    }
    EXPECT_GE(least, c.low) << c.header;
    EXPECT_LT(most, c.high) << c.header;
    EXPECT_GT(most - least, (c.high - c.low) / 2) << c.header;
  }
}

// Against kamailio: a 403 ends the tries at once (RFC 3261 §21.4.4), a wrong password after
// its second refusal (the first is retried after the back-off, not told); the person's
// register tries again, once, the back-off started over.
TEST_F(Accounts, ForbiddenAndATwiceRefusedPasswordEndTheTries) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  Start();
  const qtx_id blocked = AddAccount(kamailio.port(), "secret", "blocked");
  const qtx_id wrong = AddAccount(kamailio.port(), "wrong");
  ASSERT_EQ(qtxRegisterUser(blocked), 0);
  ASSERT_EQ(qtxRegisterUser(wrong), 0);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(wrong, 3).empty(); }, 30));
  EXPECT_EQ(StateOf(wrong), qtx::USER_FAILURE);
  EXPECT_EQ(EventsOf(wrong, 3).size(), 1u);  // told once, at the end of the tries
  EXPECT_EQ(EventsOf(wrong, 4).size(), 1u);  // the one retry, after 2 s
  EXPECT_EQ(StateOf(blocked), qtx::USER_FAILURE);
  EXPECT_EQ(EventsOf(blocked, 3).size(), 1u);
  EXPECT_TRUE(EventsOf(blocked, 4).empty());
  // The next back-off step (4 s) passes without a try.
  PumpUntil([] { return false; }, 5);
  EXPECT_EQ(EventsOf(wrong, 3).size(), 1u);
  EXPECT_EQ(EventsOf(blocked, 3).size(), 1u);
  ASSERT_EQ(qtxRegisterUser(blocked), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(blocked, 3).size() == 2; }));
  EXPECT_EQ(StateOf(blocked), qtx::USER_FAILURE);
  ASSERT_EQ(qtxRegisterUser(wrong), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(wrong, 4).size() == 2; }));
  EXPECT_EQ(StateOf(wrong), qtx::USER_LOCALRETRY);
  // The back-off starts over: the one retry comes 2 to 4 s after the refusal, not 4 to 8.
  EXPECT_LT(EventsOf(wrong, 4).back().b, 4);
}

// 400 and 405 end in USER_FAILURE while the account may still retry otherwise (a new
// connection), and are retried on the timer once it may not; 439 says the first hop lacks
// outbound support and is retried.
TEST_F(Accounts, FailureCodesAndTheirRetry) {
  struct Case {
    int status;
    bool canRetry;  // false: no connection terminations allowed
    bool timedRetry;
    bool outboundMissing;
  } cases[] = {
      {400, true, false, false}, {405, true, false, false}, {400, false, true, false},
      {405, false, true, false}, {439, true, true, true},
  };
  Start();
  for (const auto& c : cases) {
    FixedRegistrar registrar(c.status);
    const qtx_id id = AddAccount(registrar.port());
    if (!c.canRetry) { ASSERT_EQ(qtxConfigureUserOutboundProxy(id, 0, -1, 0, 0), 0); }
    ASSERT_EQ(qtxRegisterUser(id), 0);
    ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 3).empty(); })) << c.status;
    if (c.timedRetry) { ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 4).empty(); })) << c.status; }
    EXPECT_EQ(StateOf(id), c.timedRetry ? qtx::USER_LOCALRETRY : qtx::USER_FAILURE) << c.status;
    EXPECT_EQ(EventsOf(id, 4).empty(), !c.timedRetry) << c.status;
    EXPECT_EQ(EventsOf(id, 97).size(), c.outboundMissing ? 1u : 0u) << c.status;
    EXPECT_EQ(qtxRemoveUser(id), 0);
  }
}

// The stack's own refresh of a short registration is announced as starting (1, 1).
TEST_F(Accounts, StackRefreshIsAnnounced) {
  FixedRegistrar registrar(200, "", 6);  // refreshed 1 s after each success
  Start();
  const qtx_id id = AddAccount(registrar.port());
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return Registered(id); }));
  {
    std::lock_guard lock(g_EventsMutex);
    g_Events.clear();
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : EventsOf(id, 131)) {
      if (e.a == 1 && e.b == 1) return true;
    }
    return false;
  }));
  // The start is announced as the refresh is sent; the registrar's thread records it a moment later.
  EXPECT_TRUE(PumpUntil([&] { return registrar.Transactions().size() >= 2u; }));  // it went out
  EXPECT_TRUE(EventsOf(id, 3).empty());
}

// The stack's notice that its retry timer fired (called as the stack calls it: our own
// retries answer at once, so the stack waits only for a registration of no account) is
// announced as starting (1, 4) for the account of that registration, and for no other.
TEST_F(Accounts, StackRetryIsAnnounced) {
  FixedRegistrar registrar(200);
  Start();
  const qtx_id id = RegisteredAccount(registrar.port());
  ASSERT_NE(id, 0u);
  {
    std::lock_guard lock(g_EventsMutex);
    g_Events.clear();
  }
  {
    std::lock_guard lock(Manager().Mutex());
    Manager().onRegistrationRetry(sip::ClientRegistrationHandle(), true);  // no account's
    Manager().onRegistrationRetry(Manager().GetSipUser(id)->m_Registration, false);
  }
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 131).empty(); }));
  const auto events = EventsOf(id, 131);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].a, 1);
  EXPECT_EQ(events[0].b, 4);
  std::lock_guard lock(g_EventsMutex);
  EXPECT_EQ(g_Events.size(), 1u);
}

TEST_F(Accounts, SilentRegistrarTimesOutAfterTheRetryInterval) {
  FixedRegistrar registrar(0);
  Start();
  const qtx_id id = AddAccount(registrar.port());
  // The account must know its server, or the stack's retry is given up at once.
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(Manager().Mutex());
    return Manager().GetSipUser(id)->HasResolvedServer();
  }));
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return registrar.Transactions().size() >= 3; }, 40));
  const auto sent = registrar.Transactions();
  // Time-outs of 2 s (the first interval), 2 s again, then 4 s.
  EXPECT_GE(sent[1] - sent[0], std::chrono::milliseconds(1900));
  EXPECT_GE(sent[2] - sent[1], std::chrono::milliseconds(1900));
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id, 4).size() >= 2; }));
  for (const auto& e : EventsOf(id, 4)) EXPECT_EQ(e.b, 0);  // sent again at once
  EXPECT_EQ(EventsOf(id, 3).front().b, 102);  // the Q.850 cause of 408
  EXPECT_EQ(StateOf(id), qtx::USER_REGISTERING);
}

TEST_F(Accounts, StunServerOfAnUnregisteredAccount) {
  Start();
  qtx::hooktest::LogCapture log;
  const qtx_id id = AddAccount(5060);
  qtx_id stun = 0;
  ASSERT_EQ(qtxAddStunServer(&stun), 0);
  const std::string replacing = "ReplaceUserRegistrationInLock: id= " + std::to_string(id);
  struct Case {
    qtx_id server;
    qtx_result result;
    bool replaced;
    bool attached;
  };
  const Case cases[] = {
      {static_cast<qtx_id>(-1), 0, false, false},  // none to none: no change
      {stun, 0, true, true},
      {stun, 0, false, true},                      // the same server again
      {stun + 100000, -1, false, true},            // unknown server keeps the current one
      {static_cast<qtx_id>(-1), 0, true, false},
  };
  for (const Case& c : cases) {
    log.Clear();
    EXPECT_EQ(qtxAssignStunServer(id, c.server), c.result) << c.server;
    EXPECT_EQ(LogContains(log, replacing), c.replaced) << c.server;
    EXPECT_EQ(StunOf(id) != nullptr, c.attached) << c.server;
  }
  // An unregistered account is not registered by the replacement.
  EXPECT_TRUE(LogContains(log, "Ignoring in state 0"));
  EXPECT_EQ(StateOf(id), qtx::USER_UNREGISTERED);

  log.Clear();
  EXPECT_EQ(qtxSetUserStunFlags(id, 3), 0);
  EXPECT_TRUE(LogContains(log, "SetStunFlags: old= 0, new= 3"));
}

// By user id against kamailio over TCP: closing the account's connection makes it register
// again over a new one, and a replacement registers afresh; a UDP account has no
// connection to close.
TEST_F(Accounts, TerminateAndReplaceByIdOverTcp) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  Start();
  const qtx_id id = AddAccount(kamailio.port());
  ASSERT_EQ(qtxSetUserTransport(id, 1), 0);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return Registered(id) && StateOf(id) == qtx::USER_REGISTERED; }));
  sip::Tuple first;
  {
    std::lock_guard lock(Manager().Mutex());
    first = Manager().GetSipUser(id)->m_RegistrationFlow;
  }
  EXPECT_EQ(first.getType(), sip::TCP);

  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxTerminateUserConnection(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id, 1).size() >= 2 && StateOf(id) == qtx::USER_REGISTERED; }));
  EXPECT_TRUE(LogContains(log, "post: Got connection terminated message"));

  const size_t before = EventsOf(id, 1).size();
  ASSERT_EQ(qtxReplaceUserRegistration(id), 0);
  ASSERT_TRUE(
      PumpUntil([&] { return EventsOf(id, 1).size() > before && StateOf(id) == qtx::USER_REGISTERED; }));

  const qtx_id udp = RegisteredAccount(kamailio.port());
  ASSERT_NE(udp, 0u);
  EXPECT_EQ(qtxTerminateUserConnection(udp), -1);
}

// The REGISTER that answers kamailio's 401 is decorated again: each custom value, and each
// value added to a standard header, goes out once in it.
TEST_F(Accounts, ChallengedRegisterCarriesEachCustomValueOnce) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  sipenginetest::RecordingRelay relay(kamailio.port());
  Start();
  const qtx_id id = AddAccount(relay.port());
  ASSERT_EQ(qtxSipUserAddHeaderEx(id, "X-Custom", "one", 8), 0);
  ASSERT_EQ(qtxSipUserAddHeaderEx(id, "X-Custom", "two", 8), 0);
  ASSERT_EQ(qtxSipUserAddHeaderEx(id, "Supported", "x-ext", 8), 0);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return Registered(id); }));
  std::string answer;
  for (const std::string& r : relay.Requests()) {
    if (r.rfind("REGISTER ", 0) == 0 && r.find("\r\nAuthorization:") != std::string::npos) answer = r;
  }
  ASSERT_FALSE(answer.empty());
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = answer.find(part); at != std::string::npos; at = answer.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("one"), 1u) << answer;
  EXPECT_EQ(count("two"), 1u) << answer;
  EXPECT_EQ(count("x-ext"), 1u) << answer;
}

// A STUN server that cannot be reached fails the registration at once, and the host's
// register call says so instead of reporting success.
TEST_F(Accounts, RegisterWithABrokenStunServerAnswersMinusTwo) {
  Start();
  const qtx_id id = AddAccount(5060);
  qtx_id stun = 0;
  ASSERT_EQ(qtxAddStunServer(&stun), 0);
  ASSERT_EQ(qtxSetStunServer(stun, "stun.invalid"), 0);
  // Loopback account and server: the flags keep STUN in use for them.
  ASSERT_EQ(qtxSetUserStunFlags(id, 3), 0);
  ASSERT_EQ(qtxAssignStunServer(id, stun), 0);
  ASSERT_EQ(qtxStartStunResolve(stun), 0);
  ASSERT_TRUE(PumpUntil([&] { return StunOf(id)->GetStunState() == qtx::Broken; }));
  EXPECT_EQ(qtxRegisterUser(id), -2);
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 3).empty(); }));
  EXPECT_EQ(StateOf(id), qtx::USER_FAILURE);
}

TEST_F(Accounts, StunServerChangeReplacesTheRegistration) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  Start();
  const qtx_id id = RegisteredAccount(kamailio.port());
  ASSERT_NE(id, 0u);
  qtx_id stun = 0;
  ASSERT_EQ(qtxAddStunServer(&stun), 0);
  ASSERT_EQ(qtxAssignStunServer(id, stun), 0);
  // The own bindings are removed, then registered afresh.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : EventsOf(id, 131)) {
      if (e.a == 0 && e.b == 2) return true;
    }
    return false;
  }));
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id, 1).size() >= 2 && StateOf(id) == qtx::USER_REGISTERED; }));
  EXPECT_FALSE(EventsOf(id, 2).empty());

  // Removing the server detaches it and replaces the registration again.
  ASSERT_EQ(qtxRemoveStunServer(stun), 0);
  EXPECT_EQ(StunOf(id), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return EventsOf(id, 1).size() >= 3 && StateOf(id) == qtx::USER_REGISTERED; }));
}

// A network change replaces a UDP account's registration at once; a change that cannot be
// handled fails a registered account with "Network connection lost".
TEST_F(Accounts, NetworkChangeReplacesOrFailsTheRegistration) {
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
  Start();
  const qtx_id id = RegisteredAccount(kamailio.port());
  ASSERT_NE(id, 0u);
  Manager().HandleNetworkChange();
  ASSERT_TRUE(PumpUntil([&] {
    bool replacing = false;
    for (const auto& e : EventsOf(id, 131)) replacing = replacing || (e.a == 0 && e.b == 2);
    return replacing && EventsOf(id, 1).size() >= 2 && StateOf(id) == qtx::USER_REGISTERED;
  }));
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_FALSE(Manager().GetSipUser(id)->m_ReplaceAfterChange);
  }
  Manager().HandleNetworkChangeFailure();
  ASSERT_TRUE(PumpUntil([&] { return !EventsOf(id, 3).empty(); }));
  EXPECT_EQ(EventsOf(id, 3).front().b, 41);  // the cause of "Network connection lost"
  EXPECT_EQ(StateOf(id), qtx::USER_FAILURE);
}

// A closed TCP/TLS connection reaches the accounts that used it: by their registration
// flow, or by an address of record that names the peer (default port 5060, 5061 for TLS).
TEST_F(Accounts, ClosedConnectionFindsItsAccounts) {
  Start();
  struct Account {
    const char* name;
    const char* realm;
    sip::TransportType transport;
    qtx_id id = 0;
  };
  Account accounts[] = {{"tcp", "example.net", sip::TCP},       {"tls", "example.net", sip::TLS},
                        {"tcp5070", "example.net:5070", sip::TCP}, {"udp", "example.net", sip::UDP},
                        {"flow", "example.org", sip::TCP}};
  for (Account& a : accounts) {
    a.id = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, a.name, "", "", a.realm, "", ""));
    std::lock_guard lock(Manager().Mutex());
    auto user = Manager().GetSipUser(a.id);
    user->SetTransport(a.transport);
    if (std::string(a.name) == "flow") user->m_RegistrationFlow = sip::Tuple("192.0.2.9", 5099, sip::TCP);
  }
  struct Case {
    sip::TransportType type;
    int port;
    const char* domain;
    std::vector<const char*> matched;
  };
  const Case cases[] = {
      {sip::TCP, 5060, "example.net", {"tcp"}},
      {sip::TCP, 5060, "EXAMPLE.NET", {"tcp"}},
      {sip::TLS, 5061, "example.net", {"tls"}},
      {sip::TLS, 5062, "example.net", {}},
      {sip::TCP, 5070, "example.net", {"tcp5070"}},
      {sip::TCP, 5099, "", {}},  // the flow's address, not its port: no
      // The address of record names the peer, but the account registered over another
      // connection: its registration is left alone.
      {sip::TCP, 5060, "example.org", {}},
  };
  qtx::hooktest::LogCapture log;
  for (const Case& c : cases) {
    log.Clear();
    {
      std::lock_guard lock(Manager().Mutex());
      Manager().post(std::make_unique<sip::ConnectionTerminated>(sip::Tuple("192.0.2.1", c.port, c.type, c.domain)));
    }
    for (const Account& a : accounts) {
      bool expected = false;
      for (const char* name : c.matched) expected = expected || std::string(name) == a.name;
      EXPECT_EQ(log.Has("post: Ignoring userId= " + std::to_string(a.id) + " in state= 0"), expected)
          << a.name << " for port " << c.port;
    }
  }
  // The registration flow matches whatever the address of record says, and is forgotten.
  log.Clear();
  {
    std::lock_guard lock(Manager().Mutex());
    Manager().post(std::make_unique<sip::ConnectionTerminated>(sip::Tuple("192.0.2.9", 5099, sip::TCP)));
    EXPECT_TRUE(Manager().GetSipUser(accounts[4].id)->m_RegistrationFlow.empty());
  }
  EXPECT_TRUE(LogContains(log, "post: Matched user's source tuple"));
  EXPECT_TRUE(log.Has("post: Ignoring userId= " + std::to_string(accounts[4].id) + " in state= 0"));
  // An account marked for replacement is replaced at once.
  log.Clear();
  {
    std::lock_guard lock(Manager().Mutex());
    Manager().GetSipUser(accounts[0].id)->m_ReplaceAfterChange = true;
    Manager().post(std::make_unique<sip::ConnectionTerminated>(sip::Tuple("192.0.2.1", 5060, sip::TCP, "example.net")));
    EXPECT_FALSE(Manager().GetSipUser(accounts[0].id)->m_ReplaceAfterChange);
  }
  EXPECT_TRUE(log.Has("post: User is marked for registration replace. Forcing replace..."));
  EXPECT_TRUE(log.Has("ReplaceUserRegistrationInLock: id= " + std::to_string(accounts[0].id) + ", immediate= 1"));
}

}  // namespace
