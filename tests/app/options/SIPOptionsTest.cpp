// SIP options: one apply table on the recording function table (set, apply and reset steps
// → engine calls in order, "tls_status" codes), the API's access rules, and Config.xml
// section fixtures.
#include <gtest/gtest.h>

#include <functional>

#include "OptionsTestSupport.h"
#include "app/options/SIPOptions.h"

namespace optionstest {
namespace {

using gluetest::Script;

class SIPOptionsTest : public OptionsEngineTest {
 protected:
  void SetUp() override {
    OptionsEngineTest::SetUp();
    options_ = std::make_unique<CSIPOptions>(&phone_);
  }
  void TearDown() override {
    options_.reset();
    OptionsEngineTest::TearDown();
  }
  // The certificate check answers this status for every file and password.
  static void CheckAnswers(int status) {
    Script<226>() = [status](int, const char*, const char*, int* result, int*) {
      *result = status;
      return qtx_result{0};
    };
  }
  std::unique_ptr<CSIPOptions> options_;
};

struct ApplyCase {
  const char* name;
  std::function<void(CSIPOptions&, EventProvider&)> prepare;  // before the first apply
  bool force;
  const char* engine;
  std::vector<int> codes;
  // Then a second step: changes and an unforced apply through the API.
  std::function<void(CSIPOptions&, EventProvider&)> change = nullptr;
  const char* engineAfter = "";
  std::vector<int> codesAfter = {};
};

TEST_F(SIPOptionsTest, ApplyTable) {
  const char* kPlainTls = "200(0,3,null,null,null)";
  std::vector<ApplyCase> cases = {
      {"defaults forced", nullptr, true, "202(0) 200(0,3,null,null,null)", {0},
       // nothing changed since: nothing at all
       [](CSIPOptions&, EventProvider&) {}, "", {}},
      {"first unforced apply pushes what the constructor marked", nullptr, false, "202(0) 200(0,3,null,null,null)", {0}},
      {"unloadable trusted file, TLS still set up",
       [](CSIPOptions& o, EventProvider& p) {
         p.Set(o, u"tlsCertificateFile", CVariant(u"/missing/ca.pem"));
         gluetest::Recorder::Answers()[160] = -1;
       },
       false, "202(0) 160(\"/missing/ca.pem\") 200(0,3,null,null,null)", {5, 0}},
      {"key needing a password, then the password set again",
       [](CSIPOptions& o, EventProvider& p) {
         p.Set(o, u"useDomainCertificate", CVariant::FromBool(true));
         p.Set(o, u"domainCertificateFile", CVariant(u"/etc/d.pem"));
         p.Set(o, u"domainCertificatePassword", CVariant(u"early"));  // emptied: set before the file was applied
         CheckAnswers(7);
       },
       false, "202(0) 226(3,\"/etc/d.pem\",\"\",ptr,ptr)", {6, 1},
       [](CSIPOptions& o, EventProvider& p) {
         p.Set(o, u"domainCertificatePassword", CVariant(u"secret"));
         CheckAnswers(0);
       },
       "226(3,\"/etc/d.pem\",\"secret\",ptr,ptr) 200(0,3,\"\",\"/etc/d.pem\",\"secret\")", {0}},
      {"domain certificate with an empty file fails without the engine",
       [](CSIPOptions& o, EventProvider& p) { p.Set(o, u"useDomainCertificate", CVariant::FromBool(true)); }, false,
       "202(0)", {1}},
      {"override without a domain certificate fails",
       [](CSIPOptions& o, EventProvider& p) { p.Set(o, u"overrideDomainName", CVariant::FromBool(true)); }, false,
       "202(0)", {1}},
      {"a good certificate hands over the domain even without override",
       [](CSIPOptions& o, EventProvider& p) {
         p.Set(o, u"useDomainCertificate", CVariant::FromBool(true));
         p.Set(o, u"domainName", CVariant(u"pbx.example"));
         p.Set(o, u"useStrongCiphers", CVariant::FromBool(true));
         p.Set(o, u"protocolSuite", CVariant(4));
         o.domainCertificateFile = CPropertyString(u"/etc/d.pem");
         o.domainCertificateFile.ResetModified();  // as after an earlier apply
         CheckAnswers(0);
       },
       false, "202(0) 226(4,\"/etc/d.pem\",\"\",ptr,ptr) 200(1,4,\"pbx.example\",\"/etc/d.pem\",\"\")", {0}},
      {"engine refuses TLS", [](CSIPOptions&, EventProvider&) { gluetest::Recorder::Answers()[200] = -7; }, true,
       "202(0) 200(0,3,null,null,null)", {1}},
      {"verification switched off at run time, then only it changes",
       [](CSIPOptions& o, EventProvider& p) { p.Set(o, u"disableCertificateVerify", CVariant::FromBool(true)); },
       false, "202(1) 200(0,3,null,null,null)", {0},
       [](CSIPOptions& o, EventProvider& p) { p.Set(o, u"disableCertificateVerify", CVariant::FromBool(false)); },
       "202(0)", {}},
      {"reset sets TLS up again but does not push the emptied trusted file", nullptr, true,
       "202(0) 200(0,3,null,null,null)", {0},
       [](CSIPOptions& o, EventProvider&) { o.Reset(); }, kPlainTls, {0}},
  };
  for (ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    options_ = std::make_unique<CSIPOptions>(&phone_);
    gluetest::Recorder::Answers().clear();
    gluetest::ResetScripts();
    ClearRecord();
    if (c.prepare) c.prepare(*options_, provider_);
    options_->Apply(c.force);
    EXPECT_EQ(Calls(), c.engine);
    EXPECT_EQ(provider_.TlsCodes(), c.codes);
    if (!c.change) continue;
    ClearRecord();
    c.change(*options_, provider_);
    provider_.Call(*options_, u"apply");
    EXPECT_EQ(Calls(), c.engineAfter);
    EXPECT_EQ(provider_.TlsCodes(), c.codesAfter);
  }
}

TEST_F(SIPOptionsTest, ForcedDefaultsLogInOrder) {
  ClearRecord();
  options_->Apply(true);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"SIP options. Set disable certificate verification.",
                                                 "SIP options. Set TLS certificate file.", "SIP options. Init TLS.",
                                                 "SIP TLS options applied"}));
  ASSERT_EQ(provider_.fired.size(), 1u);
  const std::vector<CVariant>& args = provider_.fired[0].second;
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1].GetType(), CVariant::STRING);
  EXPECT_EQ(args[2].GetType(), CVariant::LONG);
  EXPECT_EQ(args[3].GetType(), CVariant::BOOLEAN);
  EXPECT_EQ(args[4].GetLong(), 0);
}

TEST_F(SIPOptionsTest, FeatureOffDoesNothingAndKeepsFlags) {
  DisableFeature(u"sip_tcp_tls");
  ClearRecord();
  options_->Apply(true);
  EXPECT_EQ(Calls(), "");
  EXPECT_TRUE(provider_.fired.empty());
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(options_->disableCertificateVerify.IsModified());
  EXPECT_TRUE(options_->protocolSuite.IsModified());
  EXPECT_TRUE(options_->tlsCertificateFile.IsModified());
}

TEST_F(SIPOptionsTest, ApiAccess) {
  EventProvider& p = provider_;
  // The password can be set and never read back, by any provider.
  EXPECT_TRUE(p.Set(*options_, u"domainCertificatePassword", CVariant(u"secret")));
  EXPECT_FALSE(p.Get(*options_, u"domainCertificatePassword").first);
  EXPECT_EQ(options_->domainCertificatePassword.GetValue(), u"secret");
  // openedPort is read only; 0 before the engine reports a port.
  EXPECT_FALSE(p.Set(*options_, u"openedPort", CVariant(5)));
  gluetest::Recorder::Answers()[217] = -2;
  EXPECT_EQ(p.Get(*options_, u"openedPort").second.GetLong(), 0);
  Script<217>() = [](int protocol, int* port) {
    *port = protocol == 0 ? 41234 : 1;
    return qtx_result{0};
  };
  EXPECT_EQ(p.Get(*options_, u"openedPort").second.GetLong(), 41234);
  // No range checks.
  for (int port : {70000, -1}) {
    EXPECT_TRUE(p.Set(*options_, u"port", CVariant(port)));
    EXPECT_EQ(p.Get(*options_, u"port").second.GetLong(), port);
  }
  // The suite takes its table's numbers only: 7 was kept with an empty text.
  EXPECT_FALSE(p.Set(*options_, u"protocolSuite", CVariant(7)));
  EXPECT_EQ(p.Get(*options_, u"protocolSuite").second.GetLong(), eSecureSuiteTLSv1_2);
  EXPECT_EQ(options_->protocolSuite.GetText(), u"tlsv1_2");
  // Reset restores the defaults but keeps what was set for this run.
  p.Set(*options_, u"disableCertificateVerify", CVariant::FromBool(true));
  p.Set(*options_, u"domainName", CVariant(u"x"));
  options_->Reset();
  EXPECT_EQ(options_->port.GetValue(), 5060);
  EXPECT_TRUE(options_->useRandomPort.GetValue());
  EXPECT_EQ(options_->protocolSuite.GetValue(), eSecureSuiteTLSv1_2);
  EXPECT_EQ(options_->domainName.GetValue(), u"");
  EXPECT_EQ(options_->domainCertificatePassword.GetValue(), u"secret");
  EXPECT_TRUE(options_->disableCertificateVerify.GetValue());
}

struct ConfigCase {
  const char* name;
  std::string stored;
  std::function<void(CSIPOptions&)> check;
  std::vector<std::string> saved;     // texts the saved section holds
  std::vector<std::string> absent{};  // texts it must not hold
};

TEST_F(SIPOptionsTest, ConfigSection) {
  std::vector<ConfigCase> cases = {
      {"suite in other capitals is kept as written",
       "<sip_options><protocol_suite>TLSv1_1</protocol_suite></sip_options>",
       [](CSIPOptions& o) { EXPECT_EQ(o.protocolSuite.GetValue(), eSecureSuiteTLSv1_1); },
       {"<protocol_suite>TLSv1_1</protocol_suite>"}},
      {"an unknown suite text keeps the value",
       "<sip_options><protocol_suite>tlsv2</protocol_suite></sip_options>",
       [](CSIPOptions& o) { EXPECT_EQ(o.protocolSuite.GetValue(), eSecureSuiteTLSv1_2); },
       {"<protocol_suite>tlsv1_2</protocol_suite>"}},
      {"missing keys keep the defaults", "<sip_options/>",
       [](CSIPOptions& o) {
         EXPECT_EQ(o.port.GetValue(), 5060);
         EXPECT_TRUE(o.useRandomPort.GetValue());
       },
       {"<port>5060</port>", "<use_random_port>true</use_random_port>", "<use_only_strong_cipher>false",
        "<use_reliable_provisional>false"}},
      {"every key", 
       "<sip_options><port>70000</port><use_random_port>false</use_random_port><domain>pbx</domain>"
       "<tls_certificate_file>/ca.pem</tls_certificate_file><use_only_strong_cipher>true</use_only_strong_cipher>"
       "<domain_certificate_file>/d.pem</domain_certificate_file><use_domain_certificate>true</use_domain_certificate>"
       "<override_domain_name>true</override_domain_name><use_reliable_provisional>true</use_reliable_provisional>"
       "</sip_options>",
       [](CSIPOptions& o) {
         EXPECT_EQ(o.port.GetValue(), 70000);
         EXPECT_FALSE(o.useRandomPort.GetValue());
         EXPECT_EQ(o.domainName.GetValue(), u"pbx");
         EXPECT_TRUE(o.useStrongCiphers.GetValue());
         EXPECT_TRUE(o.useReliableProvisional.GetValue());
         EXPECT_TRUE(o.overrideDomainName.GetValue());
       },
       {"<port>70000</port>", "<domain>pbx</domain>", "<tls_certificate_file>/ca.pem</tls_certificate_file>",
        "<domain_certificate_file>/d.pem</domain_certificate_file>"}},
  };
  for (ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSIPOptions options(&phone_);
    options.domainCertificatePassword = CPropertyString(u"never-stored");
    options.disableCertificateVerify = CPropertyBoolean(true);
    std::string saved = LoadAndSave(options, u"sip_options", c.stored);
    c.check(options);
    for (const std::string& text : c.saved) EXPECT_NE(saved.find(text), std::string::npos) << text << "\n" << saved;
    EXPECT_EQ(saved.find("never-stored"), std::string::npos);
    EXPECT_EQ(saved.find("verif"), std::string::npos);
  }
}

// A suite outside the table is refused: the one set before is what a save writes and the next
// load reads, where 7 was saved as an empty text that loaded as the default.
TEST_F(SIPOptionsTest, AnOutOfTableSuiteIsRefusedAndTheSuiteKeptIsSavedAndLoaded) {
  EXPECT_TRUE(provider_.Set(*options_, u"protocolSuite", CVariant(eSecureSuiteTLSv1_3)));
  EXPECT_FALSE(provider_.Set(*options_, u"protocolSuite", CVariant(7)));
  TempDir dir;
  ASSERT_TRUE(options_->PersistXMLFile(dir.File("c.xml"), u"sip_options", true, true));
  EXPECT_NE(ReadBytes(dir.File8("c.xml")).find("<protocol_suite>tlsv1_3</protocol_suite>"), std::string::npos)
      << ReadBytes(dir.File8("c.xml"));
  CSIPOptions next(&phone_);
  ASSERT_TRUE(next.PersistXMLFile(dir.File("c.xml"), u"sip_options", false, false));
  EXPECT_EQ(next.protocolSuite.GetValue(), eSecureSuiteTLSv1_3);
}

}  // namespace
}  // namespace optionstest
