// The text tables of every enumeration stored as text: each row in order, text to value
// without regard to case (every row read), value to text (the first row with the value),
// values without a row and texts that no row holds.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "app/account/AccountEnums.h"
#include "app/account/OptionEnums.h"
#include "app/options/GeneralOptionsEnums.h"
#include "app/options/NetworkOptions.h"
#include "app/options/ProxyMode.h"
#include "app/options/STUNOptions.h"
#include "app/options/SecureSuite.h"
#include "app/update/Update.h"

namespace accountstest {
namespace {

using Rows = std::vector<std::pair<std::u16string, int32_t>>;

struct Table {
  const char* name;
  const TEnumTuples& (*tuples)();
  std::optional<int> (*toValue)(const std::u16string&);
  std::u16string (*toText)(int);
  Rows rows;  // as the options file knows them, in table order
};

template <class S>
Table Make(const char* name, Rows rows) {
  using P = TPropertyTextEnum<S, int, 0>;
  return {name, &S::ENUMTuples, [](const std::u16string& t) { return P::FromString(t); },
          [](int v) { return P::ToString(v); }, std::move(rows)};
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c < 128) c = static_cast<char16_t>(std::toupper(c));
  return text;
}

std::vector<Table> AllTables() {
  return {
      Make<CPropertyAccountProtocolStrings>("protocol",
                                            {{u"sip", 0}, {u"iax2", 1}, {u"rtsp", 3}, {u"http_phone_control", 4}}),
      Make<CPropertyTransportTypeStrings>("transport", {{u"udp", 0}, {u"tcp", 1}, {u"tls", 2}}),
      Make<CPropertySrtpTypeStrings>("srtp", {{u"none", 0}, {u"sdes", 1}}),
      Make<CPropertyAccountDTMFModeStrings>("dtmf", {{u"inband", 2},
                                                     {u"outband", 0},
                                                     {u"rfc_2833", 0},
                                                     {u"SIP_info_numeric", 1},
                                                     {u"SIP_info_ascii", 1},
                                                     {u"disabled", 3}}),
      Make<CPropertyAccountKeepAliveModeStrings>("keep alive", {{u"disabled", 0}, {u"default", 1}, {u"custom", 2}}),
      Make<CPropertyAccountMWISubscriptionModeStrings>("mwi",
                                                       {{u"disabled", 0}, {u"before", 1}, {u"after", 2}, {u"both", 3}}),
      Make<CPropertyAccountRTPProfileTypeStrings>(
          "rtp profile",
          {{u"avp", 1}, {u"avpf", 2}, {u"both", 3}, {u"avp_removed", 4}, {u"avpf_removed", 8}, {u"both_removed", 12}}),
      Make<CPropertyAccountSTUNModeStrings>("stun mode", {{u"disabled", 0}, {u"default", 1}, {u"custom", 2}}),
      Make<CPropertyModeStrings>("expiry mode", {{u"default", 0}, {u"custom", 1}}),
      Make<CPropertyRTPOptionsCollisionResolutionStrings>("collision",
                                                          {{u"strict", 0}, {u"moderate", 1}, {u"lenient", 2}}),
      Make<CPropertyAccountRejectCallOnTimeoutModeStrings>("reject on timeout",
                                                           {{u"disabled", 0}, {u"default", 1}, {u"custom", 2}}),
      Make<CPropertyAccountRemoteCallsPickupModeStrings>("pickup",
                                                         {{u"disabled", 0}, {u"dialog_info", 1}, {u"direct", 2}}),
      Make<CPorpertyAccountUserCertModeStrings>(
          "certificate", {{u"none", 0}, {u"common", 1}, {u"location", 2}, {u"configuration", 3}, {u"self_signed", 4}}),
      Make<CPropertyProfileStateStrings>("profile state", {{u"not_available", 0},
                                                           {u"offline", 1},
                                                           {u"invisible", 2},
                                                           {u"online", 3},
                                                           {u"away", 4},
                                                           {u"busy", 5},
                                                           {u"phone", 6},
                                                           {u"lunch", 7},
                                                           {u"be_back", 8}}),
      Make<CPropertyHTTPAuthTypeStrings>("http auth", {{u"none", 0}, {u"basic", 1}, {u"url", 2}}),
      Make<CPropertyTranferRequestStyleStrings>("transfer", {{u"accept", 0}, {u"reject", 1}}),
      Make<CPropertyCallRecordingFormatStrings>("recording format", {{u"wav", 0}, {u"mp3", 1}}),
      Make<CPropertyCallRecordingModeStrings>("recording mode",
                                              {{u"mixed", 0}, {u"local", 1}, {u"remote", 2}, {u"stereo", 3}}),
      Make<CPropertyZRTPHashAlgorithmStrings>("zrtp hash", {{u"S256", 0}, {u"S384", 1}}),
      Make<CPropertyZRTPCipherAlgorithmStrings>("zrtp cipher", {{u"AES3", 2}, {u"AES2", 1}, {u"AES1", 0}}),
      Make<CPropertyZRTPKeyAgreementStrings>("zrtp key", {{u"DH2K", 1}, {u"EC25", 2}, {u"DH3K", 0}, {u"EC38", 3}}),
      Make<CPropertyZRTPSASEncodingStrings>("zrtp sas", {{u"B256", 1}, {u"B32", 0}}),
      Make<CPropertyZRTPAuthTagStrings>("zrtp auth tag", {{u"HS32", 0}, {u"HS80", 1}}),
      Make<CPropertyForwardingAndAutoAnswerModeStrings>(
          "forwarding",
          {{u"none", 0}, {u"answer_delay", 1}, {u"answer_instant", 2}, {u"forward_delay", 3}, {u"forward_instant", 4}}),
      Make<CPropertyOpenURLMethodStrings>("url method", {{u"url", 0}, {u"program", 1}, {u"rest_api", 2}}),
      Make<CPropertyOpenURLTypeStrings>("url type", {{u"never", 0}, {u"call", 1}, {u"presence", 2}}),
      Make<CPropertyOpenCallStateURLStrings>(
          "url call state", {{u"ringing", 0}, {u"early_media", 1}, {u"answer", 2}, {u"rejected", 3}, {u"hangup", 4}}),
      Make<CPropertyOpenCallDirURLStrings>("url call direction", {{u"both", 0}, {u"in", 1}, {u"out", 2}}),
      Make<CPropertyContactServiceAuthenticationStrings>(
          "ldap auth", {{u"none", 0}, {u"simple", 1}, {u"sasl_plain", 2}, {u"sasl_login", 4}, {u"sasl_digest_md5", 8}}),
      Make<CPropertyContactServiceTypeStrings>("contact service", {{u"local", 0},
                                                                   {u"ldap", 1},
                                                                   {u"outlook", 2},
                                                                   {u"mac", 3},
                                                                   {u"google", 5},
                                                                   {u"windows", 6},
                                                                   {u"xml", 7},
                                                                   {u"csv", 8},
                                                                   {u"salesforce", 9},
                                                                   {u"narvio", 10}}),
      Make<CPropertyContactServiceAccountMappingTypeStrings>("account mapping",
                                                             {{u"none", 4}, {u"default", 1}, {u"custom", 3}}),
      Make<CUpdate::CPropertyInstallerTypeStrings>(
          "installer", {{u"exe", 1}, {u"msi", 2}, {u"rpm", 3}, {u"deb", 4}, {u"tar", 5}, {u"pkg", 6}, {u"dmg", 7}}),
      Make<CPropertyAGCModeStrings>("agc", {{u"analog", 1}, {u"digital_v1", 2}, {u"digital_v2", 3}, {u"hybrid", 4}}),
      Make<CPropertySecureSuiteStrings>(
          "secure suite", {{u"sslv23-insecure", 0}, {u"tlsv1", 1}, {u"tlsv1_1", 2}, {u"tlsv1_2", 3}, {u"tlsv1_3", 4}}),
      Make<CPropertyDSCPValueStrings>(
          "dscp", {{u"none", -1}, {u"CS0", 0},   {u"CS1", 8},   {u"CS2", 16},  {u"CS3", 24},  {u"CS4", 32},
                   {u"CS5", 40},  {u"CS6", 48},  {u"CS7", 56},  {u"AF11", 10}, {u"AF12", 12}, {u"AF13", 14},
                   {u"AF21", 18}, {u"AF22", 20}, {u"AF23", 22}, {u"AF31", 26}, {u"AF32", 28}, {u"AF33", 30},
                   {u"AF41", 34}, {u"AF42", 36}, {u"AF43", 38}, {u"EF", 46}}),
      Make<CPropertyIPVersionPreferenceStrings>("ip preference", {{u"auto", 0}, {u"ipv4", 1}, {u"ipv6", 2}}),
      Make<CPropertyFrameRateStrings>("frame rate", {{u"5fps", 0}, {u"15fps", 1}, {u"30fps", 2}}),
      Make<hid::thirdParty::CPropertyPluginArchitectureStrings>("plug-in architecture", {{u"x86", 0}, {u"x86_64", 1}}),
      Make<CPropertyProxyModeStrings>("proxy mode", {{u"disabled", 0}, {u"manual", 2}, {u"system", 1}}),
  };
}

TEST(EnumTables, EveryRowBothWays) {
  for (const Table& table : AllTables()) {
    SCOPED_TRACE(table.name);
    ASSERT_EQ(table.tuples().size(), table.rows.size());
    for (size_t i = 0; i < table.rows.size(); ++i) {
      const auto& [text, value] = table.rows[i];
      SCOPED_TRACE(U16ToUTF8(text));
      EXPECT_EQ(table.tuples()[i].first, text);
      EXPECT_EQ(table.tuples()[i].second, value);
      EXPECT_EQ(table.toValue(text), std::optional<int>(value));
      EXPECT_EQ(table.toValue(Upper(text)), std::optional<int>(value));
      // The first row holding the value gives its text.
      std::u16string first;
      for (const auto& row : table.rows)
        if (row.second == value) {
          first = row.first;
          break;
        }
      EXPECT_EQ(table.toText(value), first);
    }
    EXPECT_EQ(table.toValue(u""), std::nullopt);
    EXPECT_EQ(table.toValue(table.rows[0].first + u" "), std::nullopt);  // no trimming
  }
}

struct Lookup {
  const char* table;
  std::u16string text;
  std::optional<int> value;
};

TEST(EnumTables, NamedLookups) {
  const std::vector<Lookup> lookups = {
      {"proxy mode", u"system", 1},
      {"proxy mode", u"manual", 2},
      {"ldap auth", u"SASL_DIGEST_MD5", 8},
      {"dscp", u"none", -1},
      {"dtmf", u"RFC_2833", 0},
      {"dtmf", u"sip_info_ascii", 1},
      {"protocol", u"sip ", std::nullopt},
      {"protocol", u"http-phone-control", std::nullopt},
  };
  const std::vector<Table> tables = AllTables();
  auto find = [&](const char* name) -> const Table& {
    for (const Table& t : tables)
      if (std::string(t.name) == name) return t;
    throw std::runtime_error(name);
  };
  for (const Lookup& l : lookups)
    EXPECT_EQ(find(l.table).toValue(l.text), l.value) << l.table << " " << U16ToUTF8(l.text);

  struct Text {
    const char* table;
    int value;
    std::u16string text;
  };
  const std::vector<Text> texts = {
      {"dtmf", 0, u"outband"},
      {"dtmf", 1, u"SIP_info_numeric"},
      {"dscp", -1, u"none"},
      {"rtp profile", 0, u""},  // values without a row have the empty text
      {"protocol", 2, u""},
      {"protocol", 5, u""},
      {"profile state", 9, u""},
      {"profile state", 10, u""},
      {"agc", 0, u""},
      {"contact service", 4, u""},
      {"account mapping", 0, u""},
      {"installer", 0, u""},
  };
  for (const Text& t : texts) EXPECT_EQ(find(t.table).toText(t.value), t.text) << t.table << " " << t.value;
}

TEST(EnumTables, AccountOptionsStartWithTheirInitialTexts) {
  EXPECT_EQ(TPropertyAccountProtocol(EACCOUNT_PROTOCOL_SIP).GetText(), u"sip");
  EXPECT_EQ(TPropertyTransportType(ETRANSPORT_TYPE_UDP).GetText(), u"udp");
  EXPECT_EQ(TPropertySrtpType(ESRTP_NEGOTIATION_TYPE_NONE).GetText(), u"none");
  EXPECT_EQ(TPropertyDTMFMode(EACCOUNT_DTMF_MODE_MEDIA_OUTBAND).GetText(), u"outband");
  EXPECT_EQ(TPropertyKeepAliveMode(EACCOUNT_KEEP_ALIVE_MODE_DISABLED).GetText(), u"disabled");
  EXPECT_EQ(TPropertyMode(EEXPIRY_MODE_DEFAULT).GetText(), u"default");
  EXPECT_EQ(TPropertyRTPCollisionResolution(eRTPCollisionStrict).GetText(), u"strict");
  EXPECT_EQ(TPropertyUserCertMode(EACCOUNT_CERTIFICATE_MODE_NONE).GetText(), u"none");
  EXPECT_EQ(TPropertyRTPProfileType((eRtpProfileType_tag)0).GetText(), u"");
  EXPECT_EQ(TPropertyProfileState(PRESENCE_NOT_AVAILABLE).GetText(), u"not_available");
}

}  // namespace
}  // namespace accountstest
