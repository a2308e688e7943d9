// Accounts on the real engine against kamailio on 127.0.0.1 (digest "secret", 401 then
// accepted): an applied account registers and announces each step, a wrong password leaves
// it not registered with the cause in its error record, and it unregisters; registration over
// UDP, TCP and TLS (kamailio's CA trusted through the SIP options) with the expiry kamailio
// grants; an account's codecs are what its calls offer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../phone/PhoneTestHost.h"
#include "AccountEventProvider.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"
#include "app/options/Codecs.h"
#include "engine/sip/loopback_uas.h"
#include "peer/kamailio.h"

namespace accounttest {
namespace {

// Runs the application loop until done, also polling the engine's queue itself: in the test
// host the engine's wake-up alone was seen to leave a second burst of events undelivered
// (the engine wakes the host only when its queue was empty).
bool RunUntil(const std::function<bool()>& done) {
  return phonetest::RunUntil([&done] {
    XWrapperImp::PollEvents();
    return done();
  });
}

// Whether this host holds an established TCP connection to 127.0.0.1:port (/proc/net/tcp:
// the remote address in hex, state 01).
bool TcpConnectedTo(int port) {
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && state == "01") return true;
  }
  return false;
}


class AccountKamailioTest : public ::testing::Test, public phonetest::PhoneHostFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kamailio_.ok());
    ASSERT_NE(StartPhone(), nullptr);
    CAPIProviderManager::GetInstance().AddProvider(&events_);
    phone->ApplyOptions();
    ASSERT_TRUE(XWrapperImp::IsEngineRunning());
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&events_);
    provider.fired.clear();
    events_.events.clear();
    StopPhone();
  }
  // A SIP account at kamailio through its address as outbound proxy (its TLS port for TLS).
  CAccount* AddAccount(const std::u16string& password, const std::u16string& user = u"alice",
                       int transport = ETRANSPORT_TYPE_UDP) {
    auto* account = new CAccount(phone);
    account->AddRef();
    TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
    account->name = CPropertyString(u"office");
    account->username = CPropertyString(user);
    account->password = CPropertyPassword(password);
    account->context = CPropertyString(u"127.0.0.1");
    account->useOutboundProxy = CPropertyBoolean(true);
    const int port = transport == ETRANSPORT_TYPE_TLS ? kamailio_.tlsPort() : kamailio_.port();
    account->host = CPropertyString(UTF8ToU16("127.0.0.1:" + std::to_string(port)));
    account->transportType.SetValue(static_cast<eUserTransport_tag>(transport));
    // No STUN server in the test's network: the registration does not wait for discovery.
    account->optionsSTUN.mode.SetValue(eSTUNModeDisabled);
    phone->AddAccount(account);
    return account;
  }
  // The "reg_state" events since the last take.
  std::vector<std::string> TakeRegStates() {
    std::vector<std::string> out;
    for (const std::string& e : events_.events)
      if (e.rfind("reg_state:", 0) == 0) out.push_back(e);
    events_.events.clear();
    return out;
  }

  // What the registrar granted the account's registration; -1 when the engine does not say.
  static int GrantedExpiry(CAccount* a) {
    int seconds = -1;
    if (!a->userControl || XWrapperImp::Engine().GetUserRegistrationTime(a->userControl->GetHandle(), &seconds) != 0)
      return -1;
    return seconds;
  }
  void SetFeature(const std::u16string& feature, bool on) {
    TRefCountPtr<CFeaturePermission> entry = phone->GetPermissionsManager().FindByName(feature);
    ASSERT_TRUE(entry) << U16ToUTF8(feature);
    entry->enabled = CPropertyBoolean(on);
  }

  // Also listening for TLS, with a certificate of a CA made at its start.
  peertest::Kamailio kamailio_{{0, 0}, true};
  AccountEventProvider events_;
  LogCapture log_;
};

TEST_F(AccountKamailioTest, AppliedAccountRegistersAndUnregisters) {
  CAccount* a = AddAccount(u"secret");
  a->UpdateOptions(false);
  ASSERT_TRUE(RunUntil([a] { return a->state.GetValue() == EACCOUNT_STATE_REGISTERED; }))
      << "state " << a->state.GetValue();
  EXPECT_FALSE(a->detailedError->IsError());
  // Made (not registered), then the engine's start and its success.
  EXPECT_EQ(TakeRegStates(), (std::vector<std::string>{"reg_state:1", "reg_state:2", "reg_state:3"}));

  ASSERT_TRUE(a->Unregister());
  ASSERT_TRUE(RunUntil([a] { return a->state.GetValue() == EACCOUNT_STATE_NOT_REGISTERED; }))
      << ::testing::PrintToString(events_.events) << " state " << a->state.GetValue();
  EXPECT_FALSE(a->detailedError->IsError());
  const std::vector<std::string> states = TakeRegStates();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "reg_state:1");
  EXPECT_NE(std::find(states.begin(), states.end(), "reg_state:5"), states.end());
}

TEST_F(AccountKamailioTest, WrongPasswordLeavesTheAccountNotRegisteredWithTheCause) {
  CAccount* a = AddAccount(u"wrong");
  a->UpdateOptions(false);
  ASSERT_TRUE(RunUntil([this] {
    const auto& e = events_.events;
    return std::find(e.begin(), e.end(), "reg_state:2") != e.end() && !e.empty() &&
           e.back().rfind("reg_state:1:", 0) == 0;
  })) << ::testing::PrintToString(events_.events);
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  EXPECT_TRUE(a->detailedError->IsError());
  EXPECT_NE(a->detailedError->cause.GetValue(), 0);
  // The failed attempt is new history, announced before the state.
  EXPECT_EQ(a->GetHistoryNewCount(), 1);
  const auto& e = events_.events;
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[e.size() - 2].rfind("updated:1:", 0), 0u) << e[e.size() - 2];
  EXPECT_TRUE(log_.Contains("Account (office) - register failed ("));
}

TEST_F(AccountKamailioTest, ForbiddenLeavesTheAccountNotRegisteredWith403) {
  CAccount* a = AddAccount(u"secret", u"blocked");
  a->UpdateOptions(false);
  ASSERT_TRUE(RunUntil([this] {
    const auto& e = events_.events;
    return !e.empty() && e.back().rfind("reg_state:1:", 0) == 0;
  })) << ::testing::PrintToString(events_.events);
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  // The registrar's status is the error's SIP-layer code (the cause is the engine's Q.931
  // mapping of it).
  EXPECT_EQ(a->detailedError->layer.GetValue(), EERROR_LAYER_SIP);
  EXPECT_EQ(a->detailedError->layerCode.GetValue(), 403);
  EXPECT_TRUE(log_.Contains("Account (office) - register failed ("));
}

// One row per registration: the transport, the expiry asked for (0: the account's default)
// → the expiry kamailio grants (its registrar allows 30 to 3600 s) and whether a TCP
// connection to kamailio's plain port carries it.
struct ExpiryRow {
  const char* name;
  int transport;
  int customExpiry;
  int granted;
  bool overTcp;
};

TEST_F(AccountKamailioTest, RegistersOverEachTransportWithTheExpiryKamailioGrants) {
  const ExpiryRow rows[] = {
      {"UDP, the default 60 s", ETRANSPORT_TYPE_UDP, 0, 60, false},
      {"TLS, the default 600 s", ETRANSPORT_TYPE_TLS, 0, 600, false},
      {"UDP, 7200 s is cut to the registrar's 3600", ETRANSPORT_TYPE_UDP, 7200, 3600, false},
      {"UDP, 20 s is raised to the registrar's Min-Expires 30 (423, then again)", ETRANSPORT_TYPE_UDP, 20, 30, false},
      // Last: the stack keeps its connection after the account goes.
      {"TCP, the default 600 s", ETRANSPORT_TYPE_TCP, 0, 600, true},
  };
  // TLS: the feature on and kamailio's CA among the trusted certificates.
  SetFeature(u"sip_tcp_tls", true);
  phone->GetOptions().sip.tlsCertificateFile = CPropertyString(UTF8ToU16(kamailio_.dir() + "/ca.crt"));
  phone->ApplyOptions();
  for (const ExpiryRow& row : rows) {
    SCOPED_TRACE(row.name);
    CAccount* a = AddAccount(u"secret", u"alice", row.transport);
    if (row.customExpiry != 0) {
      a->registrationExpiryMode.SetValue(EEXPIRY_MODE_CUSTOM);
      a->registrationExpiryTime = CPropertyIntegerBase<int>(row.customExpiry);
    }
    a->UpdateOptions(false);
    ASSERT_TRUE(RunUntil([a] { return a->state.GetValue() == EACCOUNT_STATE_REGISTERED; }))
        << "state " << a->state.GetValue() << " " << ::testing::PrintToString(events_.events);
    EXPECT_EQ(GrantedExpiry(a), row.granted);
    EXPECT_EQ(TcpConnectedTo(kamailio_.port()), row.overTcp);
    ASSERT_TRUE(a->Unregister());
    ASSERT_TRUE(RunUntil([a] { return a->state.GetValue() == EACCOUNT_STATE_NOT_REGISTERED; }));
    phone->RemoveAccount(a);
    TakeRegStates();
  }
}

// The account's own codec list reaches the engine: with PCMA alone selected, a call from the
// account offers PCMA and the telephone events, nothing else. The far end is a loopback user
// agent, also the account's domain (no proxy), accepting its registration and refusing calls.
TEST_F(AccountKamailioTest, AccountsCodecsAreWhatItsCallsOffer) {
  sipenginetest::LoopbackUas peer([](const std::string& request) {
    return sipenginetest::LoopbackUas::Answer{request.rfind("INVITE ", 0) == 0 ? 486 : 200, ""};
  });
  CAccount* a = AddAccount(u"secret");
  a->useOutboundProxy = CPropertyBoolean(false);
  a->context = CPropertyString(UTF8ToU16("127.0.0.1:" + std::to_string(peer.port())));
  bool pcma = false;
  for (const TRefCountPtr<CCodec>& codec : a->codecs) {
    codec->selected = CPropertyBoolean(codec->GetId() == ECODEC_PCMA);
    pcma = pcma || (codec->GetId() == ECODEC_PCMA && codec->IsAvailable());
  }
  ASSERT_TRUE(pcma) << "PCMA is among the account's codecs";
  a->UpdateOptions(false);
  ASSERT_TRUE(a->userControl);
  XWrapperImp::ICallControl* call = nullptr;
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(peer.port());
  ASSERT_EQ(a->userControl->CreateCall(target.c_str(), nullptr, &call), 0);
  ASSERT_TRUE(RunUntil([&] { return !peer.Requests("INVITE").empty(); }));
  EXPECT_EQ(sipenginetest::AudioPayloads(peer.Requests("INVITE").front()), (std::vector<int>{8, 101}));
  call->Release();
}

}  // namespace
}  // namespace accounttest
