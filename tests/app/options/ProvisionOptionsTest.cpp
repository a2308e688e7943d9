// The provisioning options: defaults and API access (the password write-only), the section
// "provision" with and without "remember", and the reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OptionsTestSupport.h"
#include "app/options/ProvisionOptions.h"

namespace optionstest {
namespace {

class ProvisionOptionsTest : public ::testing::Test {
 protected:
  RecordingProvider provider_;
};

TEST_F(ProvisionOptionsTest, DefaultsAndApiAccess) {
  CProvisionOptions options;
  for (const char16_t* flag : {u"remember", u"autoLogin", u"provisioned"}) {
    auto [ok, value] = provider_.Get(options, flag);
    EXPECT_TRUE(ok) << U16ToUTF8(flag);
    EXPECT_EQ(value, CVariant::FromBool(false)) << U16ToUTF8(flag);
    EXPECT_TRUE(provider_.Set(options, flag, CVariant::FromBool(true))) << U16ToUTF8(flag);
  }
  EXPECT_TRUE(options.remember && options.autoLogin && options.provisioned);
  EXPECT_TRUE(provider_.Set(options, u"username", CVariant(u"alice")));
  EXPECT_EQ(provider_.Get(options, u"username").second.GetText(), u"alice");
  // The password is set, never read back.
  EXPECT_TRUE(provider_.Set(options, u"password", CVariant(u"s3cret")));
  EXPECT_EQ(options.password.GetValue(), u"s3cret");
  auto [read, value] = provider_.Get(options, u"password");
  EXPECT_FALSE(read);
  EXPECT_TRUE(value.IsEmpty());
}

struct SectionCase {
  const char* name;
  bool rememberBefore;  // in memory before the load
  std::string stored;
  bool remember;            // after the load
  std::u16string user;      // after the load
  bool credentialsWritten;  // "username" in the saved section
};

TEST_F(ProvisionOptionsTest, SectionWithAndWithoutRemember) {
  const std::vector<SectionCase> cases = {
      {"remember false: stored credentials ignored and dropped", true,
       "<provision><remember_username_password>false</remember_username_password>"
       "<username>old</username><password>old</password></provision>",
       false, u"mem", false},
      {"remember true: read and written", false,
       "<provision><remember_username_password>true</remember_username_password>"
       "<username>old</username></provision>",
       true, u"old", true},
      {"no remember key: the flag in memory decides", true, "<provision><username>old</username></provision>", true,
       u"old", true},
      {"no remember key, flag false", false, "<provision><username>old</username></provision>", false, u"mem", false},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    CProvisionOptions options;
    options.remember = CPropertyBoolean(c.rememberBefore);
    options.username = CPropertyString(u"mem");
    options.password = CPropertyPassword(u"Pa55word");
    const std::string saved = LoadAndSave(options, u"provision", c.stored);
    EXPECT_EQ(options.remember.GetValue(), c.remember);
    EXPECT_EQ(options.username.GetValue(), c.user);
    EXPECT_EQ(saved.find("<username>") != std::string::npos, c.credentialsWritten) << saved;
    // Never in clear on disk (without an engine nothing scrambles, so nothing is written;
    // the scrambled round trip is a row of the real engine's tests).
    EXPECT_EQ(saved.find("Pa55word"), std::string::npos) << saved;
    for (const char* key : {"<login_automatically>false</login_automatically>", "<provisioned>false</provisioned>"})
      EXPECT_NE(saved.find(key), std::string::npos) << key << "\n" << saved;
  }
}

TEST_F(ProvisionOptionsTest, ResetClearsAllFive) {
  CProvisionOptions options;
  options.username = CPropertyString(u"u");
  options.password = CPropertyPassword(u"p");
  options.remember = CPropertyBoolean(true);
  options.autoLogin = CPropertyBoolean(true);
  options.provisioned = CPropertyBoolean(true);
  options.Reset();
  EXPECT_EQ(options.username.GetValue(), u"");
  EXPECT_EQ(options.password.GetValue(), u"");
  EXPECT_FALSE(options.remember || options.autoLogin || options.provisioned);
}

}  // namespace
}  // namespace optionstest
