// The account entries that store one value or call one operation of an account, through
// the engine's function table: -7 before start, -1 for unknown ids and missing texts, each
// entry's stored value, the texts refused because they would break the headers they go
// into, and what the next REGISTER carries (rport, Contact parameters, SIP instance,
// outbound proxy) as a registrar on loopback sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/codec/codec_list.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/msrp/msrp_account_entries.h"
#include "engine/msrp/msrp_component.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/sip/push_entries.h"
#include "engine/sip/account_value_entries.h"
#include "engine/sip/fixed_registrar.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_account_entries.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_settings_entries.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_user_entries.h"

namespace {

using qtx::SipUser;
using sipenginetest::FixedRegistrar;
using sipenginetest::LogContains;
using sipenginetest::PumpUntil;

// Fixture for the tests below. SetUp registers the components and makes the callback table but
// does not start the engine. A test calls Start() itself, so BeforeTheEngineRuns can call the
// entries while nothing runs.
class AccountEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The component registry is shared by the process, so it is emptied before registering and
    // again in TearDown. Otherwise a second test would register the same three components on top
    // of the first test's. MSRP is among them because qtxSetUserEnableMsrpTls stores its value in
    // the MSRP manager.
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageMsrp, "MsrpManager", &qtx::CreateMsrpComponent);
    // A failure here is fatal in SetUp: gtest then skips the test body but still runs TearDown.
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
  }
  void TearDown() override {
    // The call manager goes first because Start() handed it callbacks_, and the table must outlive
    // its user. This also runs after BeforeTheEngineRuns, where no call manager was ever started.
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  // Kept out of SetUp so that a test chooses when the engine starts. It returns void because
  // ASSERT_EQ can only be used in such a function.
  void Start() { ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0); }

  // Dereferences the pointer as it comes, so it is for use after Start().
  static qtx::SipCallManager& Manager() { return *qtx::GetSipCallManager(); }
  // Tests rely on the default name: "alice" is what the authentication name falls back to when it
  // is set to an empty text.
  static qtx_id AddAccount(const char* realm = "example.com", const char* name = "alice") {
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, name, "secret", "", realm, "Alice", "100"));
  }
  // Looks the account up and runs `read` under the manager's mutex, so a test sees one consistent
  // state. The plain `auto` return type makes the result a value, so it stays usable after the
  // lock is released. A callback must not hand out pointers or references into the account.
  template <typename Fn>
  static auto Read(qtx_id id, Fn read) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<SipUser> user = Manager().GetSipUser(id);
    EXPECT_TRUE(user);
    return read(*user);
  }

  // Owned by the fixture: filled in SetUp, passed to the engine by Start(), and destroyed in
  // TearDown.
  qtx_slot* callbacks_ = nullptr;
};

// Every entry of the account files with harmless arguments.
struct Entry {
  // More than a label: the entry's log line must begin with this text ("SetUserFlags: Not
  // initialized!"), so it has to match what the entry logs, without the qtx prefix.
  const char* name;
  // Takes the id alone. The other arguments are fixed to values that give the entry no reason of
  // its own to refuse, so the result depends on the engine's state and the id.
  std::function<qtx_result(qtx_id)> call;
  bool anyAccount;  // looked up among every protocol's accounts ("GetUser: ..." line)
};

// The table that the not-started and unknown-id tests both walk; an entry added here is covered by
// both. Entries that take two ids get the same one twice, so both are unknown together.
const std::vector<Entry>& Entries() {
  // Receives the output of GetUserRegistrationTime. Being static, it can be used by a lambda
  // without a capture, and its address stays valid for as long as the table does.
  static int seconds = 0;
  static const std::vector<Entry> entries = {
      {"SetUserRegistrationTime", [](qtx_id id) { return qtxSetUserRegistrationTime(id, 60); }, true},
      {"GetUserRegistrationTime", [](qtx_id id) { return qtxGetUserRegistrationTime(id, &seconds); }, true},
      {"SetUserFlags", [](qtx_id id) { return qtxSetUserFlags(id, 1); }, true},
      {"ResetUserFlags", [](qtx_id id) { return qtxResetUserFlags(id, 1); }, true},
      {"SetUserMixType", [](qtx_id id) { return qtxSetUserMixType(id, 1); }, true},
      {"SetUserMusicService", [](qtx_id id) { return qtxSetUserMusicService(id, 1); }, true},
      {"SetUserForceIPv4", [](qtx_id id) { return qtxSetUserForceIPv4(id, 1); }, true},
      {"SetUserCallAutoRejectTimeout", [](qtx_id id) { return qtxSetUserCallAutoRejectTimeout(id, 30); }, true},
      {"SetUserRtpCollisionState", [](qtx_id id) { return qtxSetUserRtpCollisionState(id, 2); }, true},
      {"SetUserDtmfAutoplay", [](qtx_id id) { return qtxSetUserDtmfAutoplay(id, 1); }, true},
      {"AddUserCodec", [](qtx_id id) { return qtxAddUserCodec(id, 0); }, true},
      {"ClearUserCodecList", [](qtx_id id) { return qtxClearUserCodecList(id); }, true},
      {"SetUserCodecParameters", [](qtx_id id) { return qtxSetUserCodecParameters(id, 0, 64000, 0, 0); }, true},
      {"SetVideoFMTPEnabled", [](qtx_id id) { return qtxSetVideoFMTPEnabled(id, 1); }, true},
      {"SetAuthUsername", [](qtx_id id) { return qtxSetAuthUsername(id, "auth"); }, false},
      {"AddUserOutboundProxyUrl", [](qtx_id id) { return qtxAddUserOutboundProxyUrl(id, "sip:p.example"); }, false},
      {"ClearUserOutboundProxyUrls", [](qtx_id id) { return qtxClearUserOutboundProxyUrls(id); }, false},
      {"ConfigureUserOutboundProxy", [](qtx_id id) { return qtxConfigureUserOutboundProxy(id, 1, 3, 2, 200); },
       false},
      {"SetUserTransport", [](qtx_id id) { return qtxSetUserTransport(id, 1); }, false},
      {"SetUserRport", [](qtx_id id) { return qtxSetUserRport(id, 1); }, false},
      {"SetUserKeepAliveTime", [](qtx_id id) { return qtxSetUserKeepAliveTime(id, 30); }, false},
      {"SetUserCiscoDevice", [](qtx_id id) { return qtxSetUserCiscoDevice(id, 7, "SEP1"); }, false},
      {"SetUserSipOutbound", [](qtx_id id) { return qtxSetUserSipOutbound(id, 1); }, false},
      {"SetUserPrivacy", [](qtx_id id) { return qtxSetUserPrivacy(id, 1); }, false},
      {"SetUserSessionTimers", [](qtx_id id) { return qtxSetUserSessionTimers(id, 1, 90); }, false},
      {"AddUserBindingParam", [](qtx_id id) { return qtxAddUserBindingParam(id, 1, "line", "1"); }, false},
      {"ClearUserBindingParams", [](qtx_id id) { return qtxClearUserBindingParams(id); }, false},
      {"ReplaceUserRegistration", [](qtx_id id) { return qtxReplaceUserRegistration(id); }, false},
      {"TerminateUserConnection", [](qtx_id id) { return qtxTerminateUserConnection(id); }, false},
      {"SetUserForceMediasec", [](qtx_id id) { return qtxSetUserForceMediasec(id, 0); }, false},
      {"SetUserSipInstance", [](qtx_id id) { return qtxSetUserSipInstance(id, "urn:uuid:1"); }, false},
      {"SetUserEnableMsrpTls", [](qtx_id id) { return qtxSetUserEnableMsrpTls(id, 1); }, false},
      {"SetUserRegEvent", [](qtx_id id) { return qtxSetUserRegEvent(id, 1); }, false},
      {"PublishPushToken",
       [](qtx_id id) { return qtxPublishPushToken(id, "dev", 0, reinterpret_cast<const uint8_t*>("t"), 0, 60); },
       false},
      {"RequestProviderToken", [](qtx_id id) { return qtxRequestProviderToken(id, id, "p", nullptr, 60); }, false},
      {"RemoveProviderToken", [](qtx_id id) { return qtxRemoveProviderToken(id, id, "p", nullptr); }, false},
  };
  return entries;
}

TEST_F(AccountEntries, BeforeTheEngineRuns) {
  qtx::hooktest::LogCapture log;
  // No Start() before this loop. The id 5 names no account either, so getting -7 rather than -1
  // shows that the running check comes before the lookup.
  for (const Entry& e : Entries()) {
    log.Clear();
    EXPECT_EQ(e.call(5), -7) << e.name;
    EXPECT_TRUE(log.Has(std::string(e.name) + ": Not initialized!")) << e.name;
  }
}

TEST_F(AccountEntries, UnknownIdsAnswerMinusOne) {
  Start();
  qtx::hooktest::LogCapture log;
  for (const Entry& e : Entries()) {
    // Needed for the check below: the "GetUser" line is the same text for each entry, so without
    // clearing, the line logged by the first entry would satisfy the check for the later ones.
    log.Clear();
    EXPECT_EQ(e.call(987654321), -1) << e.name;
    if (e.anyAccount) { EXPECT_TRUE(LogContains(log, "GetUser: User 987654321 does not exist!")) << e.name; }
  }
}

TEST_F(AccountEntries, MissingTextsAnswerMinusOneBeforeAnyEffect) {
  Start();
  // A real account, so that the -1 results below come from the missing text and not from an
  // unknown id.
  const qtx_id id = AddAccount();
  EXPECT_EQ(qtxSetAuthUsername(id, nullptr), -1);
  EXPECT_EQ(qtxAddUserOutboundProxyUrl(id, nullptr), -1);
  EXPECT_EQ(qtxAddUserBindingParam(id, 1, nullptr, "1"), -1);
  EXPECT_EQ(qtxAddUserBindingParam(id, 1, "line", nullptr), -1);
  EXPECT_EQ(qtxSetUserSipInstance(id, nullptr), -1);
  EXPECT_EQ(qtxGetUserRegistrationTime(id, nullptr), -1);
  // A refused call must leave nothing behind, not even a parameter with one half missing: both the
  // null name and the null value were tried above.
  EXPECT_TRUE(Read(id, [](const SipUser& u) { return u.m_ContactParams.empty() && u.m_SipInstance.empty(); }));
  // A null device name is an empty one.
  EXPECT_EQ(qtxSetUserCiscoDevice(id, 9, nullptr), 0);
  // The account is still marked as a Cisco device; only the name is empty.
  EXPECT_TRUE(Read(id, [](const SipUser& u) { return u.m_CiscoDevice && u.m_CiscoDeviceName.empty(); }));
}

TEST_F(AccountEntries, ValuesOfTheAccountBase) {
  Start();
  const qtx_id id = AddAccount();
  // Starts at -1 so that the 0 expected below proves the entry wrote to it.
  int seconds = -1;
  ASSERT_EQ(qtxGetUserRegistrationTime(id, &seconds), 0);
  EXPECT_EQ(seconds, 0);  // nothing granted yet
  // A time of 5 reads back as 20, so values that are too short are raised, not refused. This is
  // the time to ask for, while qtxGetUserRegistrationTime above reports the time granted.
  ASSERT_EQ(qtxSetUserRegistrationTime(id, 5), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetRegistrationExpiry(); }), 20);

  // 5 is the bits 4 and 1. Resetting 4 clears that bit alone and leaves 1, so the argument is a
  // mask and not a new value.
  ASSERT_EQ(qtxSetUserFlags(id, 5), 0);
  ASSERT_EQ(qtxResetUserFlags(id, 4), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetFlags(); }), 1u);

  qtx::hooktest::LogCapture log;
  ASSERT_EQ(qtxSetUserMixType(id, 7), 0);
  EXPECT_TRUE(LogContains(log, "SetUserMixType: userId= " + std::to_string(id) + " mixType= 7, ???"));
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetMixType(); }), 7);

  // The entry takes seconds and the account keeps milliseconds: 30 reads back as 30000.
  ASSERT_EQ(qtxSetUserCallAutoRejectTimeout(id, 30), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetIncomingCallAutoRejectTimeout(); }), 30000);
  ASSERT_EQ(qtxSetUserRtpCollisionState(id, 2), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return static_cast<int>(u.GetRtpCollisionState()); }), 2);
  ASSERT_EQ(qtxSetUserDtmfAutoplay(id, 0), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetDtmfAutoplay(); }), 0);
  ASSERT_EQ(qtxSetUserMusicService(id, 1), 0);
  EXPECT_TRUE(Read(id, [](SipUser& u) { return u.GetMusicService(); }));
  // -1 is the default account, which needs no lookup.
  EXPECT_EQ(qtxSetUserMusicService(qtx::kNoId, 1), 0);
}

TEST_F(AccountEntries, CodecListOfAnAccount) {
  Start();
  const qtx_id id = AddAccount();
  // Collects the codec ids in list order, which the order check below depends on.
  auto ids = [&] {
    return Read(id, [](SipUser& u) {
      std::vector<int> out;
      const auto list = u.GetCodecList();  // the copy must outlive the loop
      for (const auto& p : list->Profiles()) out.push_back(p->CodecId());
      return out;
    });
  };
  // H.264 with payload type 118 brings the one with 119 first.
  ASSERT_EQ(qtxAddUserCodec(id, 32), 0);
  // One copy for both searches: iterators from two separate ids() calls would belong to different
  // vectors and could not be compared.
  std::vector<int> list = ids();
  const auto at44 = std::find(list.begin(), list.end(), 44);
  const auto at32 = std::find(list.begin(), list.end(), 32);
  ASSERT_NE(at44, list.end());
  // Without this check a list holding 44 but not 32 would still pass the comparison below, since
  // at32 would be end() and any found position lies before it.
  ASSERT_NE(at32, list.end());
  EXPECT_LT(at44, at32);
  EXPECT_EQ(qtxAddUserCodec(id, 2), -2);  // a row without a codec
  ASSERT_EQ(qtxClearUserCodecList(id), 0);
  EXPECT_TRUE(ids().empty());
  // The list was just emptied, so codec 0 is put back before its parameters are set.
  ASSERT_EQ(qtxAddUserCodec(id, 0), 0);
  EXPECT_EQ(qtxSetUserCodecParameters(id, 0, 64000, 1, 0), -2);  // G.711 has no DTX
  // Differs from the refused call above in the fourth argument alone, so the -2 there is due to
  // that argument and not to the codec or the rate.
  EXPECT_EQ(qtxSetUserCodecParameters(id, 0, 64000, 0, 0), 0);
  ASSERT_EQ(qtxSetVideoFMTPEnabled(id, 0), 0);
  EXPECT_FALSE(Read(id, [](SipUser& u) { return u.GetVideoFmtpEnabled(); }));
}

TEST_F(AccountEntries, SipAccountSettings) {
  Start();
  const qtx_id id = AddAccount();
  // The valid values are 0 for UDP, 1 for TCP and 2 for TLS. 3 is refused, and the account keeps
  // the UDP it started with.
  EXPECT_EQ(qtxSetUserTransport(id, 3), -1);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetTransport(); }), sip::UDP);
  ASSERT_EQ(qtxSetUserTransport(id, 1), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetTransport(); }), sip::TCP);
  ASSERT_EQ(qtxSetUserTransport(id, 2), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetTransport(); }), sip::TLS);
  ASSERT_EQ(qtxSetUserTransport(id, 0), 0);

  // 90 seconds is the lower limit: 89 is refused and 90 accepted. The refused call must not store
  // its mode either, so the mode read next is still the initial 4 and not 1.
  EXPECT_EQ(qtxSetUserSessionTimers(id, 1, 89), -1);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.m_SessionTimerMode; }), 4);
  ASSERT_EQ(qtxSetUserSessionTimers(id, 1, 90), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.m_SessionExpiry; }), 90);
  // The limit does not apply to mode 4, which accepts an expiry of 0.
  ASSERT_EQ(qtxSetUserSessionTimers(id, 4, 0), 0);

  ASSERT_EQ(qtxSetAuthUsername(id, "auth-alice"), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.m_AuthUsername; }), "auth-alice");
  // An empty text does not store an empty name; it brings back the account's own name, "alice".
  ASSERT_EQ(qtxSetAuthUsername(id, ""), 0);
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.m_AuthUsername; }), "alice");

  ASSERT_EQ(qtxSetUserCiscoDevice(id, 36213, "SEP001122334455"), 0);
  EXPECT_TRUE(Read(id, [](SipUser& u) {
    return u.m_CiscoDevice && u.m_CiscoDeviceName == "SEP001122334455" && u.m_CiscoModel == 36213;
  }));

  // Four different values, so that two arguments stored in each other's place would be noticed.
  ASSERT_EQ(qtxConfigureUserOutboundProxy(id, 1, 3, 4, 250), 0);
  EXPECT_TRUE(Read(id, [](SipUser& u) {
    auto& m = u.GetProxyManager();
    return m.GetAlgorithm() == 1 && u.m_MaxConnectionTerminations == 3 && m.GetMaxRetries() == 4 &&
           m.GetLatencyTimeout() == 250;
  }));
  ASSERT_EQ(qtxAddUserOutboundProxyUrl(id, ""), 0);  // ignored
  ASSERT_EQ(qtxAddUserOutboundProxyUrl(id, "sip:p1.example"), 0);
  // A size of 1 after two calls shows that the empty URL was not stored.
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetProxyManager().GetConfigured().size(); }), 1u);
  ASSERT_EQ(qtxClearUserOutboundProxyUrls(id), 0);
  EXPECT_FALSE(Read(id, [](SipUser& u) { return u.GetProxyManager().HasConfigured(); }));

  ASSERT_EQ(qtxSetUserEnableMsrpTls(id, 1), 0);
  // This setting lives in the MSRP manager's settings for the account, not in SipUser, so it is
  // read from there.
  EXPECT_TRUE(qtx::GetMsrpManager()->AccountSettings(id).tls);
}

TEST_F(AccountEntries, ForcedMediasecNeedsSdesSrtp) {
  Start();
  const qtx_id id = AddAccount();
  qtx::hooktest::LogCapture log;
  // A new account has no SRTP, so this is refused with -2, which sets it apart from the -1 of an
  // unknown id.
  EXPECT_EQ(qtxSetUserForceMediasec(id, 1), -2);
  EXPECT_TRUE(LogContains(log, "refusing to force mediasec due to SRTP not being configured"));
  ASSERT_EQ(qtxSetUserSrtp(id, 1), 0);
  EXPECT_EQ(qtxSetUserForceMediasec(id, 1), 0);
  // Switching it off needs nothing.
  ASSERT_EQ(qtxSetUserSrtp(id, 0), 0);
  EXPECT_EQ(qtxSetUserForceMediasec(id, 0), 0);
}

// Texts that would end the header line they go into, or a name that is no token.
TEST_F(AccountEntries, TextsThatWouldBreakHeadersAreRefused) {
  Start();
  const qtx_id id = AddAccount();
  struct Case {
    const char* what;
    // The lambdas capture `id` by reference, so they can run only while this test's body does.
    std::function<qtx_result()> call;
  } cases[] = {
      {"header value with CR", [&] { return qtxSipUserAddHeader(id, "X-Test", "a\rb"); }},
      {"header value with LF", [&] { return qtxSipUserAddHeader(id, "X-Test", "a\nVia: evil"); }},
      {"header name with a blank", [&] { return qtxSipUserAddHeader(id, "X Test", "a"); }},
      {"header name with a colon", [&] { return qtxSipUserAddHeaderEx(id, "X-Test:", "a", 8); }},
      {"binding name with a blank", [&] { return qtxAddUserBindingParam(id, 0, "a b", "1"); }},
      {"binding name empty", [&] { return qtxAddUserBindingParam(id, 0, "", "1"); }},
      {"binding value with LF", [&] { return qtxAddUserBindingParam(id, 1, "line", "1\r\nX: y"); }},
      {"device name with CR", [&] { return qtxSetUserCiscoDevice(id, 1, "SEP\r1"); }},
      {"device name with a quote", [&] { return qtxSetUserCiscoDevice(id, 1, "SEP\"1"); }},
      {"instance with LF", [&] { return qtxSetUserSipInstance(id, "urn:x\nVia: y"); }},
      {"instance with a quote", [&] { return qtxSetUserSipInstance(id, "urn:x\""); }},
  };
  // The account exists and no argument is null, so each -1 comes from the content of the text.
  for (const Case& c : cases) EXPECT_EQ(c.call(), -1) << c.what;
  // Checked once after all cases: none of the refused texts may have been stored, not even in
  // part.
  EXPECT_TRUE(Read(id, [](SipUser& u) {
    return u.m_ContactParams.empty() && u.m_SipInstance.empty() && u.m_CiscoDeviceName.empty() &&
           u.GetCustomHeaders()->GetEntries().empty();
  }));
}

TEST_F(AccountEntries, SipInstanceForOneOrEveryAccount) {
  Start();
  const qtx_id first = AddAccount();
  qtx::hooktest::LogCapture log;
  // Three forms are tried. A bare "urn:" text gets angle brackets, a bracketed one is kept as it
  // is, and a text that is no URN is stored unchanged with a warning in the log.
  ASSERT_EQ(qtxSetUserSipInstance(first, "urn:one"), 0);
  EXPECT_EQ(Read(first, [](SipUser& u) { return u.m_SipInstance; }), "<urn:one>");
  ASSERT_EQ(qtxSetUserSipInstance(first, "<urn:two>"), 0);
  EXPECT_EQ(Read(first, [](SipUser& u) { return u.m_SipInstance; }), "<urn:two>");
  ASSERT_EQ(qtxSetUserSipInstance(first, "uuid-3"), 0);
  EXPECT_TRUE(LogContains(log, "Warning: potentially broken URN: uuid-3"));
  EXPECT_EQ(Read(first, [](SipUser& u) { return u.m_SipInstance; }), "uuid-3");

  // With kNoId the value replaces the one `first` had set for itself and is also given to accounts
  // added afterwards, which is why the second account is created after this call.
  ASSERT_EQ(qtxSetUserSipInstance(qtx::kNoId, "urn:x"), 0);
  const qtx_id later = AddAccount("example.org", "bob");
  for (qtx_id id : {first, later}) EXPECT_EQ(Read(id, [](SipUser& u) { return u.m_SipInstance; }), "<urn:x>");
}

// What the next REGISTER carries, seen by the registrar: the outbound proxy it went to,
// rport in the Via, the binding parameters, the SIP instance and the keep-alive (RFC 5626
// outbound with its reg-id).
TEST_F(AccountEntries, NextRegisterCarriesTheSettings) {
  FixedRegistrar registrar(200);
  Start();
  const qtx_id id = AddAccount("example.com");
  // The account's domain is example.com, but its requests must reach the loopback registrar. The
  // proxy changes where they are sent, while the request line checked below still names
  // example.com.
  const std::string proxy = "127.0.0.1:" + std::to_string(registrar.port());
  ASSERT_EQ(qtxAddUserOutboundProxyUrl(id, proxy.c_str()), 0);
  ASSERT_EQ(qtxSetUserRport(id, 1), 0);
  ASSERT_EQ(qtxSetUserKeepAliveTime(id, 25), 0);
  // The two parameters differ in the second argument, and both must show up in the Contact.
  ASSERT_EQ(qtxAddUserBindingParam(id, 1, "x-line", "7"), 0);
  ASSERT_EQ(qtxAddUserBindingParam(id, 0, "x-feature", "on"), 0);
  ASSERT_EQ(qtxAddUserBindingParam(id, 0, "x-feature", "off"), 0);  // replaces
  // Set through kNoId after the account was added, so the value has to reach an existing account.
  // Outbound registration, switched on next, identifies the device by this instance.
  ASSERT_EQ(qtxSetUserSipInstance(qtx::kNoId, "urn:uuid:00000000-0000-0000-0000-000000000001"), 0);
  ASSERT_EQ(qtxSetUserSipOutbound(id, 1), 0);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  // Keeps the engine's events going while waiting, and makes sure there is a request before
  // front() is used.
  ASSERT_TRUE(PumpUntil([&] { return !registrar.Requests().empty(); }));
  const std::string request = registrar.Requests().front();
  EXPECT_EQ(request.rfind("REGISTER sip:example.com", 0), 0u) << request;
  EXPECT_NE(FixedRegistrar::Line(request, "Via").find(";rport"), std::string::npos) << request;
  const std::string contact = FixedRegistrar::Line(request, "Contact");
  EXPECT_NE(contact.find(";x-line=7"), std::string::npos) << contact;
  EXPECT_NE(contact.find(";x-feature=off"), std::string::npos) << contact;
  // Finding "off" is not enough: if the second call had added a parameter instead of replacing it,
  // the Contact would hold both.
  EXPECT_EQ(contact.find("x-feature=on"), std::string::npos) << contact;
  EXPECT_NE(contact.find("+sip.instance=\"<urn:uuid:00000000-0000-0000-0000-000000000001>\""), std::string::npos)
      << contact;

  // The binding parameters cleared: the next registration carries none. The 200 is waited
  // for, so the un-REGISTER is the registered account's.
  ASSERT_TRUE(PumpUntil([&] { return Read(id, [](SipUser& u) { return u.GetState(); }) == qtx::USER_REGISTERED; }));
  ASSERT_EQ(qtxClearUserBindingParams(id), 0);
  ASSERT_EQ(qtxUnregisterUser(id), 0);
  // The registrar's requests are counted: the first is the REGISTER, the second the un-REGISTER,
  // the third the new REGISTER. Waiting for the second keeps it from being taken for the third.
  ASSERT_TRUE(PumpUntil([&] { return registrar.Requests().size() >= 2; }));
  ASSERT_EQ(qtxRegisterUser(id), 0);
  ASSERT_TRUE(PumpUntil([&] { return registrar.Requests().size() >= 3; }));
  const std::string again = FixedRegistrar::Line(registrar.Requests().back(), "Contact");
  EXPECT_EQ(again.find("x-line"), std::string::npos) << again;
}

// Unregistered before the registrar answered: the account is unregistered at once, and the
// binding the late 200 grants is removed with an un-REGISTER of that REGISTER's Call-ID.
TEST_F(AccountEntries, UnregisterBeforeTheAnswerRemovesTheGrantedBinding) {
  FixedRegistrar registrar(200);
  // Must come before the registration: the registrar then takes the REGISTER but holds back its
  // 200, which could otherwise arrive before the account is unregistered.
  registrar.Hold();
  Start();
  const qtx_id id = AddAccount("example.com");
  const std::string proxy = "127.0.0.1:" + std::to_string(registrar.port());
  ASSERT_EQ(qtxAddUserOutboundProxyUrl(id, proxy.c_str()), 0);
  ASSERT_EQ(qtxRegisterUser(id), 0);
  // The REGISTER has to be at the registrar before the account is unregistered; otherwise there
  // might be no outstanding request to test.
  ASSERT_TRUE(PumpUntil([&] { return !registrar.Requests().empty(); }));
  ASSERT_EQ(qtxUnregisterUser(id), 0);
  // Read without pumping events in between, so the state must have changed within the call itself
  // and not on an answer.
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetState(); }), qtx::USER_UNREGISTERED);
  registrar.Release();
  ASSERT_TRUE(PumpUntil([&] { return registrar.Requests().size() >= 2; }));
  // One copy, so that both requests compared below come from the same moment.
  const std::vector<std::string> requests = registrar.Requests();
  EXPECT_EQ(FixedRegistrar::Line(requests[1], "Call-ID"), FixedRegistrar::Line(requests[0], "Call-ID"));
  EXPECT_NE(FixedRegistrar::Line(requests[1], "Contact").find(";expires=0"), std::string::npos) << requests[1];
  // Checked again because the late 200 has been handled by now: it must not turn the account back
  // to registered.
  EXPECT_EQ(Read(id, [](SipUser& u) { return u.GetState(); }), qtx::USER_UNREGISTERED);
}

}  // namespace
