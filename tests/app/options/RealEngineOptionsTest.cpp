// The option groups applied on the real engine, bound by the glue in the test process: the
// codec data the engine reports, the proxy registry each proxy mode leaves (the system mode
// from http_proxy and https_proxy), and passwords stored scrambled.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>

#include "OptionsTestSupport.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/LibraryWrapper.h"
#include "app/options/Codecs.h"
#include "app/options/ProvisionOptions.h"
#include "app/options/ProxyOptions.h"
#include "app/options/SIPOptions.h"
#include "../framework/LoopbackHttpServer.h"
#include "app/framework/UpDown.h"
#include "app/glue/GlueFunctions.h"
#include "peer/peer_port.h"

namespace optionstest {
namespace {

using namespace XWrapperImp;

class RealEngineOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The phone has bound the engine (its own library wrapper); the test starts it.
    ASSERT_EQ(CreateHandleRegistry(static_cast<uint16_t>(peertest::FreeLoopbackPort()), nullptr, 0), 0);
  }
  void TearDown() override {
    CProxyOptions off;
    off.Apply(true);  // leaves the process's registry empty for the next test
  }
  // The registry's answer for a URL: "host:port", or "" when it gives no proxy.
  static std::string ProxyFor(const char* url) {
    char host[128] = {};
    int port = 0;
    if (Engine().ProxyGetForUrl(url, host, &port) != 0) return "";
    return std::string(host) + ":" + std::to_string(port);
  }

  CPhone phone_;
};

TEST_F(RealEngineOptionsTest, CodecListCarriesTheEngineData) {
  CCodecs list(&phone_);
  ASSERT_EQ(list.GetCount(), 18u);
  CCodec* g722 = list.FindCodec(ECODEC_G722).Get();
  EXPECT_FALSE(g722->name.GetValue().empty());
  EXPECT_NE(g722->capabilities & CCodec::eCapAudio, 0);
  for (const auto& codec : list) {
    char name[256] = {};
    int minimum = 0, maximum = 0, fallback = 0, flags = 0;
    if (Engine().GetCodecInfo(codec->GetId(), &minimum, &maximum, &fallback, &flags, name, 256) != 0) continue;
    EXPECT_EQ(U16ToUTF8(codec->name.GetValue()), name);
    EXPECT_EQ(codec->maxBitrate, maximum);
    EXPECT_EQ(codec->capabilities, flags);
  }
  list.Apply(nullptr);  // the engine takes the global list
}

TEST_F(RealEngineOptionsTest, ProxyModesLeaveTheRegistry) {
  ScopedEnv http{"http_proxy", "http://127.0.0.1:3128"};
  ScopedEnv https{"https_proxy", nullptr};
  ScopedEnv httpUpper{"HTTP_PROXY", nullptr};
  ScopedEnv httpsUpper{"HTTPS_PROXY", nullptr};
  ScopedEnv noProxy{"no_proxy", nullptr};
  CProxyOptions options;

  options.mode = EPROXY_MODE_MANUAL;
  options.customProxy.hostname = CPropertyString(u"127.0.0.1");
  options.customProxy.port = CPropertyIntegerBase<int>(8080);
  options.customProxy.username = CPropertyString(u"alice");
  options.customProxy.password = CPropertyPassword(u"pw");
  EXPECT_TRUE(options.Apply(false));
  EXPECT_EQ(ProxyFor("http://example.invalid/x"), "127.0.0.1:8080");
  EXPECT_EQ(ProxyFor("https://example.invalid/x"), "127.0.0.1:8080");

  // An empty host is refused for both protocols, and no credentials follow.
  options.customProxy.hostname = CPropertyString();
  options.mode = EPROXY_MODE_MANUAL;
  EXPECT_FALSE(options.Apply(false));

  // System mode without an HTTPS proxy: HTTP is still set, the result is a failure.
  options.mode = EPROXY_MODE_SYSTEM;
  EXPECT_FALSE(options.Apply(false));
  EXPECT_EQ(ProxyFor("http://example.invalid/x"), "127.0.0.1:3128");

  options.mode = EPROXY_MODE_DISABLED;
  EXPECT_TRUE(options.Apply(false));
  EXPECT_EQ(ProxyFor("http://example.invalid/x"), "");
  EXPECT_EQ(ProxyFor("https://example.invalid/x"), "");
}

TEST_F(RealEngineOptionsTest, PasswordsAreStoredScrambled) {
  CProxyOptions options;
  options.password = CPropertyPassword(u"group-secret");
  options.customProxy.password = CPropertyPassword(u"server-secret");
  TempDir dir;
  ASSERT_TRUE(options.PersistXMLFile(dir.File("p.xml"), u"proxy", true, true));
  std::string saved = ReadBytes(dir.File8("p.xml"));
  EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
  CProxyOptions loaded;
  ASSERT_TRUE(loaded.PersistXMLFile(dir.File("p.xml"), u"proxy", false, false));
  EXPECT_EQ(loaded.password.GetValue(), u"group-secret");
  EXPECT_EQ(loaded.customProxy.password.GetValue(), u"server-secret");

  // The provisioning login keeps its remembered password the same way.
  CProvisionOptions login;
  login.remember = CPropertyBoolean(true);
  login.password = CPropertyPassword(u"login-secret");
  ASSERT_TRUE(login.PersistXMLFile(dir.File("l.xml"), u"provision", true, true));
  saved = ReadBytes(dir.File8("l.xml"));
  EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<password>"), std::string::npos) << saved;
  CProvisionOptions loadedLogin;
  ASSERT_TRUE(loadedLogin.PersistXMLFile(dir.File("l.xml"), u"provision", false, false));
  EXPECT_EQ(loadedLogin.password.GetValue(), u"login-secret");
}

TEST_F(RealEngineOptionsTest, OpenedPortIsTheEngines) {
  CSIPOptions sip(&phone_);
  EventProvider api;
  int expected = 0;
  ASSERT_EQ(Engine().IsCallManagerRunning(0, &expected), 0);
  EXPECT_EQ(api.Get(sip, u"openedPort").second.GetLong(), expected);
  EXPECT_NE(expected, 0);
}

// Until the engine sets TLS up, a forced apply reports the failure and still switches
// certificate verification.
TEST_F(RealEngineOptionsTest, ForcedSipApplyReportsTlsFailure) {
  CSIPOptions sip(&phone_);
  EventProvider events;
  CAPIProviderManager::GetInstance().AddProvider(&events);
  LogCapture log;
  sip.Apply(true);
  CAPIProviderManager::GetInstance().RemoveProvider(&events);
  std::vector<int> codes = events.TlsCodes();
  ASSERT_EQ(codes.size(), 1u);
  if (codes[0] == 1) {
    bool logged = false;
    for (const auto& line : log.Lines()) logged |= line.text == "Error initializing TLS";
    EXPECT_TRUE(logged);
  } else {
    EXPECT_EQ(codes[0], 0);  // an engine that sets TLS up
  }
}

struct Fetch : IFetchHandler {
  void OnComplete(int32_t r, int32_t s) override {
    done = true;
    result = r;
    status = s;
  }
  bool done = false;
  int32_t result = -1, status = 0;
};

// A proxy that demands Digest: a request without credentials gets 407, one with Digest
// credentials of alice gets the page. Every Proxy-Authorization it saw is kept.
class DigestProxy {
 public:
  DigestProxy()
      : server_([this](const HttpRequest& request) {
          HttpResponse response;
          auto it = request.headers.find("proxy-authorization");
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back(it == request.headers.end() ? "" : it->second);
          if (it == request.headers.end() || it->second.rfind("Digest ", 0) != 0 ||
              it->second.find("username=\"alice\"") == std::string::npos) {
            response.status = 407;
            response.headers["Proxy-Authenticate"] = "Digest realm=\"proxy\", nonce=\"5d1c0e\", qop=\"auth\"";
            return response;
          }
          response.body = "through the proxy";
          return response;
        }) {}
  int Port() const { return server_.Port(); }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
  LoopbackHttpServer server_;
};

TEST_F(RealEngineOptionsTest, ManualProxyCarriesAFetchWithDigest) {
  DigestProxy proxy;
  CProxyOptions options;
  options.mode = EPROXY_MODE_MANUAL;
  options.customProxy.hostname = CPropertyString(u"127.0.0.1");
  options.customProxy.port = CPropertyIntegerBase<int>(proxy.Port());
  options.customProxy.username = CPropertyString(u"alice");
  options.customProxy.password = CPropertyPassword(u"wonderland");
  ASSERT_TRUE(options.Apply(false));

  Fetch handler;
  IFetchControl* fetch = nullptr;
  ASSERT_EQ(CreateFetch(0, "http://example.invalid/page", 0, &handler, &fetch), 0);
  ASSERT_EQ(fetch->Start(), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!handler.done && std::chrono::steady_clock::now() < end) {
    Engine().WaitForEvents(50);
    PollEvents();
  }
  fetch->Release();
  ASSERT_TRUE(handler.done);
  EXPECT_EQ(handler.status, 200);
  // 200 comes only with alice's Digest credentials, which the registry gave the fetch.
  std::vector<std::string> seen = proxy.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().rfind("Digest ", 0), 0u);
  for (const std::string& credentials : seen) EXPECT_EQ(credentials.rfind("Basic", 0), std::string::npos);
}

// The application's HTTP client takes host and port from the registry (no credentials, so
// this proxy asks none).
TEST_F(RealEngineOptionsTest, ManualProxyCarriesAnUpDownRequest) {
  std::mutex mutex;
  std::string target;
  LoopbackHttpServer proxy([&](const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    target = request.path;
    HttpResponse response;
    response.body = "via proxy";
    return response;
  });
  CProxyOptions options;
  options.mode = EPROXY_MODE_MANUAL;
  options.customProxy.hostname = CPropertyString(u"127.0.0.1");
  options.customProxy.port = CPropertyIntegerBase<int>(proxy.Port());
  ASSERT_TRUE(options.Apply(false));

  CUpDown client(nullptr);
  std::ostringstream body;
  EXPECT_EQ(client.Get(u"http://example.invalid/doc", &body, u"", u"", 1), 200);
  EXPECT_EQ(body.str(), "via proxy");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(target, "http://example.invalid/doc");
}

}  // namespace
}  // namespace optionstest
