// Applying an account's options to its engine user on the recording function table: which
// user-control entries each application reaches, in order, and whether it recreates the
// engine user and registers again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "AccountEngineFixture.h"

namespace accounttest {
namespace {

// The entries an account's application reaches itself (the codec list and the STUN server
// push themselves and are left out).
const std::set<int> kAccountSlots = {11,  12,  13,  14,  17,  18,  129, 130, 134, 135, 162, 163, 168,
                                     170, 179, 187, 194, 224, 227, 299, 349, 350, 389, 402, 406};

std::string AccountCalls() {
  std::string out;
  for (const gluetest::Recorded& r : Recorder::Log()) {
    if (!kAccountSlots.count(r.slot)) continue;
    out += (out.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
  }
  return out;
}

class AccountApplyTest : public AccountEngineTest {};

// The pushes of a new engine user, after its creation: short codec negotiation, DTMF
// autoplay, header dump, transport, KPML then DTMF band, authentication name, keep-alive,
// rport (then rport for media), forced RFC 3264, MWI before registration, video FMTP, the
// RTP profile and feedback; then the registration (expiry, request) and the two settings
// that only their own marks or force push.
const char kCreated[] =
    "11(0,\"alice\",\"secret\",\"\",\"example.org\",\"\",\"\") 194(7,1) 224(7,1) 406(7,0) 194(7,1) 17(7,0) 170(7,0) "
    "129(7,1) 18(7,\"\") 168(7,-1) 162(7,1) 163(7,0) 179(7,0) 135(7,60) 299(7,1) 350(7,1) 349(7,65535) 134(7,60) "
    "13(7)";

struct ApplyRow {
  const char* name;
  bool applyFirst;  // the account's options were applied once before (marks cleared)
  std::function<void(AccountApplyTest&, CAccount&)> change;
  bool force;
  std::string calls;
  bool registered;  // a register request (13) was sent
};

TEST_F(AccountApplyTest, WhatEachApplicationPushes) {
  const std::vector<ApplyRow> rows = {
      {"first application creates the user and pushes every setting", false, {}, false,
       std::string(kCreated) + " 402(7,1) 389(7,120)", true},
      {"a new name pushes only what every application pushes", true,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"user_certificate", false);
         a.name = CPropertyString(u"renamed");
       },
       false, "350(7,1) 349(7,65535)", false},
      {"with the client certificate feature every application registers again", true,
       [](AccountApplyTest&, CAccount& a) { a.name = CPropertyString(u"renamed"); }, false,
       "350(7,1) 349(7,65535) 134(7,60) 13(7)", true},
      {"a new password recreates the user; the two own-mark settings stay", true,
       [](AccountApplyTest&, CAccount& a) { a.password = CPropertyPassword(u"other"); }, false,
       "12(7) " + std::string(kCreated).replace(std::string(kCreated).find("secret"), 6, "other"), true},
      {"force recreates without a change and pushes everything", true, {}, true,
       "12(7) " + std::string(kCreated) + " 402(7,1) 389(7,120)", true},
      {"TLS while sip_tcp_tls is off gets no engine user", false,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"sip_tcp_tls", false);
         a.transportType.SetValue(ETRANSPORT_TYPE_TLS);
       },
       false, "", false},
      {"TLS pushes SDES", false,
       [](AccountApplyTest&, CAccount& a) {
         a.transportType.SetValue(ETRANSPORT_TYPE_TLS);
         a.srtpType.SetValue(ESRTP_NEGOTIATION_TYPE_SDES);
       },
       false, "", true},
      {"SDES over UDP is never pushed", true,
       [](AccountApplyTest&, CAccount& a) { a.srtpType.SetValue(ESRTP_NEGOTIATION_TYPE_SDES); }, false,
       "350(7,1) 349(7,65535) 134(7,60) 13(7)", true},
      {"in-band DTMF without its feature pushes neither band nor KPML", true,
       [](AccountApplyTest&, CAccount& a) {
         a.DTMFMode.SetValue(EACCOUNT_DTMF_MODE_MEDIA_INBAND);
         a.useKPML = CPropertyBoolean(true);
       },
       false, "350(7,1) 349(7,65535) 134(7,60) 13(7)", true},
      {"in-band DTMF with its feature", true,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"inband_dtmf", true);
         a.DTMFMode.SetValue(EACCOUNT_DTMF_MODE_MEDIA_INBAND);
         a.useKPML = CPropertyBoolean(true);
       },
       false, "170(7,1) 129(7,0) 350(7,1) 349(7,65535) 134(7,60) 13(7)", true},
      {"Cisco with an empty device name pushes nothing", true,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"user_certificate", false);
         a.useCisco = CPropertyBoolean(true);
       },
       false, "350(7,1) 349(7,65535)", false},
      {"Cisco with a device name registers again", true,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"user_certificate", false);
         a.useCisco = CPropertyBoolean(true);
         a.ciscoDeviceName = CPropertyString(u"SEP0001");
       },
       false, "187(7,30016,\"SEP0001\") 350(7,1) 349(7,65535) 134(7,60) 13(7)", true},
      {"an authentication name registers again", true,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"user_certificate", false);
         a.useAuthenticationUsername = CPropertyBoolean(true);
         a.authenticationUsername = CPropertyString(u"auth-alice");
       },
       false, "18(7,\"auth-alice\") 350(7,1) 349(7,65535) 134(7,60) 13(7)", true},
      {"custom expiry and keep-alive", true,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"user_certificate", false);
         a.registrationExpiryMode.SetValue(EEXPIRY_MODE_CUSTOM);
         a.registrationExpiryTime = CPropertyIntegerBase<int>(300);
         a.keepAliveMode.SetValue(EACCOUNT_KEEP_ALIVE_MODE_CUSTOM);
       },
       false, "168(7,30) 350(7,1) 349(7,65535) 134(7,300) 13(7)", true},
      {"the two own-mark settings", true,
       [](AccountApplyTest& t, CAccount& a) {
         t.SetFeature(u"user_certificate", false);
         a.rtpCollisionResolution.SetValue(eRTPCollisionLenient);
         a.rejectCallOnTimeoutMode.SetValue(eRejectCallOnTimeoutCustom);
         a.rejectCallOnTimeoutSeconds = CPropertyIntegerBase<int>(45);
       },
       false, "350(7,1) 349(7,65535) 402(7,2) 389(7,45)", false},
      {"an account the user unregistered is not registered again", true,
       [](AccountApplyTest&, CAccount& a) {
         a.registrationWish = CAccount::eWishNeverRegister;
         a.password = CPropertyPassword(u"secret");
       },
       false, "12(7) " + std::string(kCreated).substr(0, std::string(kCreated).find(" 134(")), false},
  };
  for (const ApplyRow& row : rows) {
    SCOPED_TRACE(row.name);
    SetFeature(u"user_certificate", true);
    SetFeature(u"sip_tcp_tls", true);
    SetFeature(u"inband_dtmf", false);
    CAccount* a = AddAccount(u"office", u"alice");
    if (row.applyFirst) a->UpdateOptions(false);
    if (row.change) row.change(*this, *a);
    Clear();
    a->UpdateOptions(row.force);
    if (std::string(row.name) == "TLS pushes SDES") {
      EXPECT_NE(AccountCalls().find("17(7,2)"), std::string::npos) << AccountCalls();
      EXPECT_NE(AccountCalls().find("130(7,1)"), std::string::npos) << AccountCalls();
    } else {
      EXPECT_EQ(AccountCalls(), row.calls);
    }
    EXPECT_EQ(Count(13) == 1, row.registered);
    phone->RemoveAccount(a);
    Clear();
  }
}

// The certificate file may hold a private key: it is the user's alone.
TEST_F(AccountApplyTest, ConfiguredCertificateIsWrittenPrivateAndCheckedBeforeUse) {
  struct UmaskScope {
    mode_t old = ::umask(022);
    ~UmaskScope() { ::umask(old); }
  } umaskScope;
  CAccount* a = AddAccount();
  a->transportType.SetValue(ETRANSPORT_TYPE_TLS);
  a->customCertificateUsage.SetValue(EACCOUNT_CERTIFICATE_MODE_CONFIGURATION);
  a->customCertificate = CPropertyString(u"-----BEGIN CERTIFICATE-----\nnot a real one\n-----END CERTIFICATE-----\n");
  Clear();
  a->UpdateOptions(false);
  const std::string path = DataFolder() + "/custom_certificate.pem";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The recording engine does not vouch for the pair: no TLS configuration is pushed.
  EXPECT_EQ(Count(227), 0);
  EXPECT_TRUE(log_.Contains("Error initializing TLS client"));
}

TEST_F(AccountApplyTest, TlsWithoutItsFeatureLeavesTheReasonAndStaysNotRegistered) {
  SetFeature(u"sip_tcp_tls", false);
  CAccount* a = AddAccount();
  a->transportType.SetValue(ETRANSPORT_TYPE_TLS);
  Clear();
  a->UpdateOptions(false);
  EXPECT_EQ(Count(11), 0);
  EXPECT_FALSE(a->userControl);
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  EXPECT_TRUE(a->detailedError->IsError());
  EXPECT_EQ(a->detailedError->text.GetValue(), u"TLS transport is not enabled");
  // No user, so no "updated": the state change, then the reason.
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"reg_state:1", "reg_state:1:127"}));
}

TEST_F(AccountApplyTest, EngineNotRunningAppliesNothingAndKeepsTheMarks) {
  CAccount* a = AddAccount();
  XWrapperImp::DeleteHandleRegistry();
  Clear();
  a->UpdateOptions(false);
  EXPECT_EQ(AccountCalls(), "");
  EXPECT_TRUE(a->username.IsModified());
}

// The STUN server an account's application hands to the account's own engine user (7): its
// own server in mode "custom", the global one in mode "default"; the global options keep
// their server, which no account's application makes or replaces.
TEST_F(AccountApplyTest, STUNServerReachesTheAccountsOwnEngineUser) {
  qtx_id next = 40;
  Script<57>() = [&next](qtx_id* id) {
    *id = next++;
    return qtx_result{0};
  };
  CSTUNOptions& global = phone->GetGlobalSTUNOptions();
  global.mode.SetValue(eSTUNModeDefault);
  global.host = CPropertyString(u"global.example.org");
  ASSERT_TRUE(global.Apply(true));
  ASSERT_NE(global.GetSTUNControl(), nullptr);
  const uint64_t shared = global.GetSTUNControl()->GetHandle();
  struct Row {
    const char* name;
    eAccountSTUNMode_tag mode;
    int created;  // servers the application made
    bool own;     // the account's own server reached its user, else the global one
  };
  const Row rows[] = {
      {"custom: its own server", eSTUNModeCustom, 1, true},
      {"default: the global server", eSTUNModeDefault, 0, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetFeature(u"user_certificate", false);
    CAccount* a = AddAccount(u"stun" + UTF8ToU16(std::to_string(++n)));
    a->optionsSTUN.mode.SetValue(row.mode);
    a->optionsSTUN.host = CPropertyString(u"own.example.org");
    Clear();
    a->UpdateOptions(false);
    EXPECT_EQ(Count(57), row.created);
    ASSERT_EQ(row.own, a->optionsSTUN.GetSTUNControl() != nullptr);
    const uint64_t expected = row.own ? a->optionsSTUN.GetSTUNControl()->GetHandle() : shared;
    EXPECT_EQ(ArgsOf(59), "7," + std::to_string(expected));
    EXPECT_EQ(Count(59), 1);
    ASSERT_NE(global.GetSTUNControl(), nullptr);
    EXPECT_EQ(global.GetSTUNControl()->GetHandle(), shared);
  }
}

TEST_F(AccountApplyTest, RecreationAnnouncesNotRegisteredBeforeRegisteringAgain) {
  CAccount* a = AddAccount();
  a->UpdateOptions(false);
  a->SetState(EACCOUNT_STATE_REGISTERED);
  Clear();
  a->password = CPropertyPassword(u"new");
  a->UpdateOptions(false);
  EXPECT_TRUE(log_.Contains("Account (office) recreating account."));
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"reg_state:1", "updated:1"}));
}

TEST_F(AccountApplyTest, TextsOfLogLines) {
  CAccount* a = AddAccount(u"office", u"");
  EXPECT_EQ(a->GetUserAtHost(), u"@example.org");
  a->username = CPropertyString(u"bob");
  a->context = CPropertyString(u"");
  EXPECT_EQ(a->GetUserAtHost(), u"bob");
  a->protocolType.SetValue(EACCOUNT_PROTOCOL_IAX);
  a->host = CPropertyString(u"pbx");
  EXPECT_EQ(a->GetUserAtHost(), u"bob@pbx");
  EXPECT_EQ(a->GetProtocolTypeName(), u"IAX");
  a->protocolType.SetValue(EACCOUNT_PROTOCOL_RTSP);
  EXPECT_EQ(a->GetProtocolTypeName(), u"N/A");
  EXPECT_EQ(a->GetUserAtHost(), u"bob");
}

// The account's domain, and its log lines' user@host, are what its fields' reader takes from
// the server (else the address), never the field's text with its scheme or parameters: the
// peer code split "sip:example.org" at its first colon and read the domain "sip".
TEST_F(AccountApplyTest, TheDomainIsTheHostTheFieldsName) {
  const struct {
    const char16_t* username;
    const char16_t* context;
    const char16_t* domain;
    const char16_t* userAtHost;
  } rows[] = {
      {u"bob", u"example.org", u"example.org", u"bob@example.org"},
      {u"bob", u"sip:example.org", u"example.org", u"bob@example.org"},
      {u"bob", u"SIPS:example.org:5061", u"example.org:5061", u"bob@example.org:5061"},
      {u"bob", u"example.org;transport=tcp", u"example.org", u"bob@example.org"},
      {u"bob", u"<sip:[2001:db8::1]:5060;lr>", u"[2001:db8::1]:5060", u"bob@[2001:db8::1]:5060"},
      {u"sip:bob@pbx.example.org", u"", u"pbx.example.org", u"bob@pbx.example.org"},
      {u"Bob <sips:bob@pbx.example.org>", u"", u"pbx.example.org", u"bob@pbx.example.org"},
      {u"bob", u"", u"", u"bob"},
      // Fields that cannot be read name no domain; the log keeps the texts as written.
      {u"bob", u"sip:sip:example.org", u"", u"bob@sip:sip:example.org"},
  };
  CAccount* a = AddAccount();
  for (const auto& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.context));
    a->username = CPropertyString(row.username);
    a->context = CPropertyString(row.context);
    EXPECT_EQ(U16ToUTF8(a->GetSipDomain()), U16ToUTF8(row.domain));
    EXPECT_EQ(U16ToUTF8(a->GetUserAtHost()), U16ToUTF8(row.userAtHost));
  }
  // Another protocol's account has no SIP domain.
  a->context = CPropertyString(u"example.org");
  a->protocolType.SetValue(EACCOUNT_PROTOCOL_IAX);
  EXPECT_EQ(a->GetSipDomain(), u"");
}

// RTSP runs in the engine only: an account of protocol 3 gets no engine user, the log says
// why, and it stays unregistered.
TEST_F(AccountApplyTest, AnRTSPAccountGetsNoEngineUserAndTheLogSaysWhy) {
  CAccount* a = AddAccount();
  a->protocolType.SetValue(EACCOUNT_PROTOCOL_RTSP);
  Clear();
  a->UpdateOptions(false);
  EXPECT_FALSE(a->userControl);
  EXPECT_TRUE(log_.Contains("Failed to create account. Account = office. Unsupported protocol."));
  EXPECT_EQ(a->state.GetValue(), EACCOUNT_STATE_NOT_REGISTERED);
  EXPECT_FALSE(a->Register(true)) << "nothing to register";
}

// "disable_dtmf_sounds" applied: every account of the list that has an engine user gets the
// DTMF autoplay switched (slot 406 with 2 for off, 0 for on), in list order; an account
// without an engine user is skipped; unchanged, a second apply sends nothing.
TEST_F(AccountApplyTest, DtmfSoundsOfEveryAccount) {
  AppliedAccount(u"office", u"alice");
  AddAccount(u"idle", u"carol");  // never applied: no engine user
  AppliedAccount(u"home", u"bob");
  struct Row {
    bool disabled;
    std::vector<std::string> sent;
  };
  const Row rows[] = {{true, {"7,2", "7,2"}}, {false, {"7,0", "7,0"}}};
  CAudioOptions& audio = phone->GetAudioOptions();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.disabled);
    audio.disable_dtmf_sounds = CPropertyBoolean(row.disabled);
    Clear();
    audio.Apply(false);
    std::vector<std::string> sent;
    for (const gluetest::Recorded& r : Recorder::Log())
      if (r.slot == 406) sent.push_back(r.args);
    EXPECT_EQ(sent, row.sent);
    Clear();
    audio.Apply(false);
    EXPECT_EQ(Count(406), 0);
  }
}

}  // namespace
}  // namespace accounttest
