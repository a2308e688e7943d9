// Proxy options: one apply table on the recording function table (steps → registry writes
// in order, result), the API's access rules and the "proxy" section of Config.xml.
#include <gtest/gtest.h>

#include <functional>

#include "OptionsTestSupport.h"
#include "app/options/ProxyOptions.h"

namespace optionstest {
namespace {

class ProxyOptionsTest : public OptionsEngineTest {
 protected:
  EventProvider& api() { return provider_; }
};

struct ProxyCase {
  const char* name;
  std::function<void(CProxyOptions&, EventProvider&)> prepare;
  std::map<int, int64_t> answers;
  const char* engine;
  int result;  // of the API's "apply"
};

TEST_F(ProxyOptionsTest, ApplyTable) {
  auto manual = [](const char16_t* host, int port) {
    return [host, port](CProxyOptions& o, EventProvider& p) {
      p.Set(o, u"proxyMode", CVariant(EPROXY_MODE_MANUAL));
      o.customProxy.hostname = CPropertyString(host);
      o.customProxy.port = CPropertyIntegerBase<int>(port);
      o.username = CPropertyString(u"group-user");  // never taken in manual mode
      o.customProxy.username = CPropertyString(u"alice");
      o.customProxy.password = CPropertyPassword(u"pw");
    };
  };
  std::vector<ProxyCase> cases = {
      {"constructed: disabled", nullptr, {}, "360(1,0,null,0) 360(0,0,null,0)", 0},
      {"system with credentials",
       [](CProxyOptions& o, EventProvider& p) {
         p.Set(o, u"proxyMode", CVariant(EPROXY_MODE_SYSTEM));
         p.Set(o, u"username", CVariant(u"bob"));
         p.Set(o, u"password", CVariant(u"s3"));
         o.customProxy.username = CPropertyString(u"alice");  // never taken in system mode
       },
       {},
       "360(1,1,null,0) 360(0,1,null,0) 421(1,\"bob\",\"s3\") 421(0,\"bob\",\"s3\")",
       0},
      {"system without a user name sends no credentials",
       [](CProxyOptions& o, EventProvider& p) { p.Set(o, u"proxyMode", CVariant(EPROXY_MODE_SYSTEM)); },
       {},
       "360(1,1,null,0) 360(0,1,null,0)",
       0},
      {"manual takes the server's credentials",
       manual(u"proxy.lan", 3128),
       {},
       "360(1,2,\"proxy.lan\",3128) 360(0,2,\"proxy.lan\",3128) 421(1,\"alice\",\"pw\") 421(0,\"alice\",\"pw\")",
       0},
      {"manual with an empty host", manual(u"", 3128), {{360, -1}}, "360(1,2,\"\",3128) 360(0,2,\"\",3128)", 1},
      {"system without an HTTPS proxy: HTTP still set, no credentials",
       [](CProxyOptions& o, EventProvider& p) {
         p.Set(o, u"proxyMode", CVariant(EPROXY_MODE_SYSTEM));
         o.username = CPropertyString(u"bob");
         gluetest::Script<360>() = [](int protocol, int, const char*, int) { return qtx_result(protocol == 1 ? -4 : 0); };
       },
       {},
       "360(1,1,null,0) 360(0,1,null,0)",
       1},
      {"a mode outside the table is refused: the mode kept is sent",
       [manual](CProxyOptions& o, EventProvider& p) {
         manual(u"proxy.lan", 3128)(o, p);
         EXPECT_FALSE(p.Set(o, u"proxyMode", CVariant(3)));
       },
       {},
       "360(1,2,\"proxy.lan\",3128) 360(0,2,\"proxy.lan\",3128) 421(1,\"alice\",\"pw\") 421(0,\"alice\",\"pw\")",
       0},
      {"reset: system mode, empty server",
       [](CProxyOptions& o, EventProvider&) { o.Reset(); },
       {},
       "360(1,1,null,0) 360(0,1,null,0)",
       0},
  };
  for (ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    gluetest::ResetScripts();
    gluetest::Recorder::Answers() = c.answers;
    CProxyOptions options;
    if (c.prepare) c.prepare(options, api());
    ClearRecord();
    EXPECT_EQ(api().Call(options, u"apply").GetLong(), c.result);
    EXPECT_EQ(Calls(), c.engine);
    // A second unforced apply finds nothing to do.
    ClearRecord();
    EXPECT_EQ(api().Call(options, u"apply").GetLong(), 0);
    EXPECT_EQ(Calls(), "");
    // Neither result nor step writes a credential to the log.
    for (const std::string& line : TakeLog()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
  }
}

TEST_F(ProxyOptionsTest, OnlyTheModeTriggersAnUnforcedApply) {
  CProxyOptions options;
  api().Set(options, u"proxyMode", CVariant(EPROXY_MODE_MANUAL));
  options.customProxy.hostname = CPropertyString(u"old.lan");
  options.customProxy.port = CPropertyIntegerBase<int>(8080);
  EXPECT_TRUE(options.Apply(false));
  // A new host alone is not sent ...
  CVariant proxy = api().Get(options, u"customProxy").second;
  ASSERT_EQ(proxy.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_EQ(proxy.GetNumber(), options.customProxy.GetIdentity());
  EXPECT_TRUE(api().Set(options.customProxy, u"hostname", CVariant(u"new.lan")));
  ClearRecord();
  EXPECT_EQ(api().Call(options, u"apply").GetLong(), 0);
  EXPECT_EQ(Calls(), "");
  // ... until the mode is written again, with the same number.
  api().Set(options, u"proxyMode", CVariant(EPROXY_MODE_MANUAL));
  EXPECT_EQ(api().Call(options, u"apply").GetLong(), 0);
  EXPECT_EQ(Calls(), "360(1,2,\"new.lan\",8080) 360(0,2,\"new.lan\",8080)");
  // A forced apply sends everything whatever the flags.
  ClearRecord();
  EXPECT_TRUE(options.Apply(true));
  EXPECT_EQ(Calls(), "360(1,2,\"new.lan\",8080) 360(0,2,\"new.lan\",8080)");
}

TEST_F(ProxyOptionsTest, ApiAccess) {
  CProxyOptions options;
  CProxyInfo other(u"h", 1);
  EXPECT_EQ(options.customProxy.GetAPIClass(), other.GetAPIClass());
  EXPECT_FALSE(api().Set(options, u"customProxy", CVariant(1)));
  for (CAPIObject* object : {static_cast<CAPIObject*>(&options), static_cast<CAPIObject*>(&options.customProxy)}) {
    EXPECT_TRUE(api().Set(*object, u"password", CVariant(u"secret")));
    EXPECT_FALSE(api().Get(*object, u"password").first);
  }
  EXPECT_EQ(options.password.GetValue(), u"secret");
  EXPECT_EQ(options.customProxy.password.GetValue(), u"secret");
  options.customProxy.port.ResetModified();
  EXPECT_TRUE(api().Set(options.customProxy, u"port", CVariant(3128)));
  EXPECT_EQ(options.customProxy.port.GetValue(), 3128);
  EXPECT_TRUE(options.customProxy.port.IsModified());
  // The mode takes its table's numbers only: another was kept with an empty text.
  EXPECT_TRUE(api().Set(options, u"proxyMode", CVariant(EPROXY_MODE_SYSTEM)));
  EXPECT_FALSE(api().Set(options, u"proxyMode", CVariant(3)));
  EXPECT_EQ(api().Get(options, u"proxyMode").second.GetLong(), EPROXY_MODE_SYSTEM);
  EXPECT_EQ(options.mode.GetText(), u"system");
}

struct ConfigCase {
  const char* name;
  std::string stored;
  eProxyModes mode;
  std::vector<std::string> saved;
};

TEST_F(ProxyOptionsTest, ConfigSection) {
  std::vector<ConfigCase> cases = {
      {"mode in other capitals is kept as written", "<proxy><mode>Manual</mode></proxy>", EPROXY_MODE_MANUAL,
       {"<mode>Manual</mode>"}},
      {"an unknown mode text keeps the value", "<proxy><mode>pac</mode></proxy>", EPROXY_MODE_DISABLED,
       {"<mode>disabled</mode>"}},
      {"missing keys", "<proxy/>", EPROXY_MODE_DISABLED,
       {"<mode>disabled</mode>", "<custom_proxy>", "<hostname></hostname>", "<port>0</port>"}},
      {"every key",
       "<proxy><mode>system</mode><custom_proxy><hostname>p.lan</hostname><port>3128</port>"
       "<username>a</username></custom_proxy><username>b</username></proxy>",
       EPROXY_MODE_SYSTEM, {"<hostname>p.lan</hostname>", "<port>3128</port>", "<username>a</username>",
                            "<username>b</username>"}},
  };
  for (ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    CProxyOptions options;
    options.password = CPropertyPassword(u"group-secret");
    options.customProxy.password = CPropertyPassword(u"server-secret");
    std::string saved = LoadAndSave(options, u"proxy", c.stored);
    EXPECT_EQ(options.mode.GetValue(), c.mode);
    for (const std::string& text : c.saved) EXPECT_NE(saved.find(text), std::string::npos) << text << "\n" << saved;
    // Passwords are never written in the clear.
    EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
  }
}

}  // namespace
}  // namespace optionstest
