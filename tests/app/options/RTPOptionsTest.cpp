// The RTP options: what each sequence of writes, applies and resets pushes to the engine and
// logs, and the section "rtp_options" with its load-time clean-up of the SDP texts.
#include "app/options/RTPOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

using RTPOptionsTest = OptionsTest;

// Test builds leave the maker's web address and e-mail empty.
const char kAllTexts[] = "37(\"V\") 40(\"V\") 41(\"\") 42(\"\")";

TEST_F(RTPOptionsTest, ApplyTable) {
  struct Step {
    const char* what;
    std::function<void(CRTPOptions&)> run;
    std::string calls;
  };
  std::vector<Step> steps = {
      {"new object, unforced", [](CRTPOptions& o) { o.Apply(false); }, std::string("36(0) ") + kAllTexts},
      {"nothing changed", [](CRTPOptions& o) { Call(o, u"apply"); }, ""},
      {"port while random",
       [](CRTPOptions& o) {
         Set(o, u"port", CVariant::FromLong(9000));
         Call(o, u"apply");
       },
       ""},
      {"random switched off pushes the port",
       [](CRTPOptions& o) {
         Set(o, u"useRandomPort", CVariant::FromBool(false));
         Call(o, u"apply");
       },
       "36(9000)"},
      {"port cut to 16 bits",
       [](CRTPOptions& o) {
         Set(o, u"port", CVariant::FromLong(70000));
         Call(o, u"apply");
       },
       "36(4464)"},
      {"port -1", [](CRTPOptions& o) {
         Set(o, u"port", CVariant::FromLong(-1));
         Call(o, u"apply");
       }, "36(65535)"},
      {"port 0 without random", [](CRTPOptions& o) {
         Set(o, u"port", CVariant::FromLong(0));
         Call(o, u"apply");
       }, "36(0)"},
      {"empty session name through the API stays empty",
       [](CRTPOptions& o) {
         Set(o, u"sessionName", CVariant(std::u16string()));
         Call(o, u"apply");
       },
       "37(\"\")"},
      {"forced", [](CRTPOptions& o) { o.Apply(true); }, "36(0) 37(\"\") 40(\"V\") 41(\"\") 42(\"\")"},
      {"reset pushes everything again",
       [](CRTPOptions& o) {
         o.Reset();
         Call(o, u"apply");
       },
       std::string("36(0) ") + kAllTexts},
  };
  CRTPOptions rtp(nullptr);
  EXPECT_EQ(rtp.port.GetValue(), 8000);
  for (const Step& step : steps) {
    step.run(rtp);
    EXPECT_EQ(TakeCalls(), step.calls) << step.what;
  }
}

TEST_F(RTPOptionsTest, LogsEachPushAndEachFailure) {
  CRTPOptions rtp(nullptr);
  gluetest::Recorder::Answers()[37] = -7;
  gluetest::Recorder::Answers()[42] = -7;
  rtp.Apply(false);
  EXPECT_EQ(TakeLogs(), (std::vector<std::string>{
                            "5:RTP options. Set use random port.", "5:RTP options. Set session name.",
                            "2:Cannot set RTP session name.", "5:RTP options. Set user name.",
                            "5:RTP options. Set URL.", "5:RTP options. Set email.", "2:Cannot set RTP e-mail."}));
  rtp.Apply(false);  // a failed push is not retried unforced
  EXPECT_TRUE(TakeLogs().empty());
}

TEST_F(RTPOptionsTest, ConfigSectionTable) {
  struct Case {
    const char* xml;
    int port;
    bool random;
    const char16_t* session;
    const char16_t* user;
    bool userModified;
  } cases[] = {
      {"<rtp_options><port>10000</port><use_random_port>false</use_random_port>"
       "<session_name>Talk</session_name><user_name> a b  c </user_name></rtp_options>",
       10000, false, u"Talk", u"abc", true},
      {"<rtp_options><user_name>   </user_name><session_name></session_name></rtp_options>", 8000, true, u"V", u"V",
       true},
      {"<rtp_options/>", 8000, true, u"V", u"V", false},
  };
  for (const Case& c : cases) {
    CRTPOptions rtp(nullptr);
    rtp.user_name.ResetModified();
    LoadSection(rtp, "rtp_options", c.xml);
    EXPECT_EQ(rtp.port.GetValue(), c.port) << c.xml;
    EXPECT_EQ(rtp.use_random_port.GetValue(), c.random) << c.xml;
    EXPECT_EQ(rtp.session_name.GetValue(), c.session) << c.xml;
    EXPECT_EQ(rtp.user_name.GetValue(), c.user) << c.xml;
    EXPECT_EQ(rtp.user_name.IsModified(), c.userModified) << c.xml;
  }
  CRTPOptions rtp(nullptr);
  Set(rtp, u"username", CVariant(std::u16string(u"bob")));
  EXPECT_EQ(SaveSection(rtp, "rtp_options"),
            "<rtp_options>\n    <port>8000</port>\n    <use_random_port>true</use_random_port>\n"
            "    <session_name>V</session_name>\n    <user_name>bob</user_name>\n    <url></url>\n"
            "    <email></email>\n  </rtp_options>\n");
}

}  // namespace
}  // namespace optionstest
