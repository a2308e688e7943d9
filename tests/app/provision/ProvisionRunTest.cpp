// Provisioning runs against loopback HTTP stand-ins: the events and error record of each
// address, refused schemes, runs that cannot start, the object's end while a request is in
// flight or its completion queued, and no secret in any event or log line.
#include <gtest/gtest.h>

#include <chrono>

#include "ProvisionFixture.h"
#include "app/framework/Tools.h"

namespace provisiontest {
namespace {

// Answers "/missing..." with 404 and everything else with an empty configuration.
HttpResponse Scripted(const HttpRequest& request) {
  if (request.path.rfind("/missing", 0) == 0) return {404, "not here", {}};
  return {200, "<?xml version=\"1.0\"?><options/>", {}};
}

std::vector<std::string> Names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& e : events) names.push_back(e.name);
  return names;
}

class ProvisionRunTest : public ProvisionTest {
 protected:
  LoopbackHttpServer scripted_{Scripted};
  std::string At(const std::string& path) { return scripted_.Url(path); }
};

// Keeps the error record's layer and layer code as each "provisioning_finished" fires (the
// event carries the record itself, which the next address changes).
class ErrorAtFinish : public RecordingProvider {
 public:
  explicit ErrorAtFinish(CProvision& provision) : provision_(provision) {}
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
    if (kind == eAPICallbackPhone && !args.empty() && args[0].GetText() == u"provisioning_finished")
      seen.emplace_back(provision_.GetError().layer.GetValue(), provision_.GetError().layerCode.GetValue());
    return true;
  }
  std::vector<std::pair<int, int>> seen;

 private:
  CProvision& provision_;
};

TEST_F(ProvisionRunTest, FirstAddressFailsSecondIsApplied) {
  ErrorAtFinish errors(*provision_);
  CAPIProviderManager::GetInstance().AddProvider(&errors);
  AddURL(At("/missing?a=1&amp;b=2"));
  AddURL(At("/good"));
  EXPECT_EQ(provider.Call(*provision_, u"apply").GetLong(), 0);
  ASSERT_TRUE(WaitForEvent("provisioning_finished") && phonetest::RunUntil([&] { return !provision_->IsRunning(); }));
  const std::vector<Event> events = TakeEvents();
  ASSERT_EQ(Names(events), (std::vector<std::string>{"provisioning_started", "provisioning_finished",
                                                     "provisioning_started", "provisioning_finished"}));
  EXPECT_EQ(events[0].args[0].GetText(), UTF8ToU16(At("/missing?a=1&b=2")));
  EXPECT_EQ(events[1].args[0].GetText(), UTF8ToU16(At("/missing?a=1&b=2")));
  EXPECT_EQ(events[1].args[3].GetLong(), 1);
  EXPECT_EQ(events[3].args[0].GetText(), UTF8ToU16(At("/good")));
  EXPECT_EQ(events[3].args[1].GetLong(), 0);
  EXPECT_FALSE(events[3].args[2].GetNumber());
  EXPECT_EQ(events[3].args[3].GetLong(), 0);
  EXPECT_TRUE(provision_->IsProvisioned());
  EXPECT_FALSE(provision_->GetError().IsError());
  CAPIProviderManager::GetInstance().RemoveProvider(&errors);
  EXPECT_EQ(errors.seen, (std::vector<std::pair<int, int>>{{EERROR_LAYER_HTTP, 404}, {EERROR_LAYER_UNKNOWN, 0}}));
}

struct FailCase {
  const char* name;
  std::vector<std::string> urls;  // "@" stands for the stand-in's address
  int layerCode;
};

TEST_F(ProvisionRunTest, EveryAddressFails) {
  const std::vector<FailCase> cases = {
      {"two 404", {"@/missing1", "@/missing2"}, 404},
      // As written, a "file:" address would load a local file as the configuration.
      {"file and ftp not fetched", {"file:///etc/hostname", "ftp://127.0.0.1:1/x"}, 1},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    provision_->Reset();
    for (const std::string& url : c.urls) AddURL(url[0] == '@' ? At(url.substr(1)) : url);
    ASSERT_TRUE(provision_->Apply());
    ASSERT_TRUE(WaitForEvent("provisioning_failed"));
    const std::vector<Event> events = TakeEvents();
    EXPECT_EQ(Names(events),
              (std::vector<std::string>{"provisioning_started", "provisioning_finished", "provisioning_started",
                                        "provisioning_finished", "provisioning_failed"}));
    EXPECT_EQ(events.back().args[0].GetText(), u"");
    EXPECT_EQ(events.back().args[3].GetLong(), 1);
    const CDetailedError& error = provision_->GetError();
    EXPECT_EQ(error.cause.GetValue(), 127);
    EXPECT_EQ(error.text.GetValue(), u"HTTP error");
    EXPECT_EQ(error.layer.GetValue(), EERROR_LAYER_HTTP);
    EXPECT_EQ(error.layerCode.GetValue(), c.layerCode);
    EXPECT_FALSE(provision_->IsProvisioned());
    EXPECT_FALSE(provision_->IsRunning());
  }
}

TEST_F(ProvisionRunTest, ApplyThatCannotStart) {
  // An empty list starts nothing and leaves the error record.
  EXPECT_EQ(provider.Call(*provision_, u"apply").GetLong(), 1);
  EXPECT_TRUE(TakeEvents().empty());
  // A second run while one is in flight.
  server_.Hold();
  AddURL(server_.Url("/held"));
  EXPECT_EQ(provider.Call(*provision_, u"apply").GetLong(), 0);
  ASSERT_TRUE(server_.WaitForRequests(1));
  TakeEvents();
  EXPECT_EQ(provider.Call(*provision_, u"apply").GetLong(), 1);
  EXPECT_TRUE(TakeEvents().empty());
  server_.Release();
  ASSERT_TRUE(WaitForEvent("provisioning_failed"));  // the stand-in's empty 200 is no document
}

// A provisioning object whose next worker start fails.
class FailingStart : public CProvision {
 public:
  using CProvision::CProvision;
  bool failNext = false;

 protected:
  bool StartWorker(CWorkerThread& worker, CWorkerThread::Completion done) override {
    if (failNext) {
      failNext = false;
      return false;
    }
    return CProvision::StartWorker(worker, std::move(done));
  }
};

TEST_F(ProvisionRunTest, AFailedStartBlocksNoLaterRun) {
  FailingStart failing(phone);
  failing.GetURLs().Append(new CProvisionURL(UTF8ToU16(At("/good"))));
  failing.failNext = true;
  EXPECT_FALSE(failing.Apply());
  EXPECT_FALSE(failing.IsRunning());
  failing.failNext = true;
  EXPECT_FALSE(failing.AddProviderProvision(u"n", u"u", u"p", UTF8ToU16(At("/provider"))));
  EXPECT_FALSE(failing.IsProviderRunning());
  TakeEvents();
  EXPECT_TRUE(failing.Apply());
  ASSERT_TRUE(WaitForEvent("provisioning_finished"));
  EXPECT_TRUE(failing.IsProvisioned());
}

TEST_F(ProvisionRunTest, ObjectGoesWithItsCompletionQueued) {
  AddURL(At("/good"));
  ASSERT_TRUE(provision_->Apply());
  // The destructor waits for the transfer; its completion is then queued on the application
  // queue, which this thread has not run yet.
  provision_.reset();
  TakeEvents();
  // A later run's completion is queued after it: once that one ran, the first did too.
  provision_ = std::make_unique<CProvision>(phone);
  AddURL(At("/good"));
  ASSERT_TRUE(provision_->Apply());
  ASSERT_TRUE(WaitForEvent("provisioning_finished"));
  const std::vector<Event> events = TakeEvents();
  EXPECT_EQ(Names(events), (std::vector<std::string>{"provisioning_started", "provisioning_finished"}));
}

TEST_F(ProvisionRunTest, ObjectGoesWhileTheServerHoldsTheTransfer) {
  server_.Hold();
  AddURL(server_.Url("/held"));
  ASSERT_TRUE(provision_->Apply());
  ASSERT_TRUE(provision_->AddProviderProvision(u"n", u"u", u"p", UTF8ToU16(server_.Url("/provider"))));
  // The stand-in serves one connection at a time: the provider request waits behind.
  ASSERT_TRUE(server_.WaitForRequests(1));
  // Without the cancellation the end would wait for the stand-in's own 60 s bound.
  const auto start = std::chrono::steady_clock::now();
  provision_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  server_.Release();
  phonetest::RunUntil([] { return false; });  // the queued completions only delete their workers
  for (const Event& e : TakeEvents()) EXPECT_EQ(e.name.find("finished"), std::string::npos) << e.name;
}

TEST_F(ProvisionRunTest, NoSecretInEventsOrLog) {
  LogCapture log;
  const std::u16string secret = u"Secret-Pw1";
  Options().provision.username = CPropertyString(u"alice");
  Options().provision.password = CPropertyPassword(secret);
  struct SecretCase {
    const char* name;
    int format;
    std::string secretInURL;
  };
  const std::vector<SecretCase> cases = {
      {"plain, in the path and the query", EPASSWORD_FORMAT_PLAIN, "Secret-Pw1"},
      {"MD5, in the path and the query", EPASSWORD_FORMAT_MD5, "871A4FBC223C566D0518E469C56CBC78"},
  };
  for (const SecretCase& c : cases) {
    SCOPED_TRACE(c.name);
    provision_->Reset();
    provision_->GetPreference().passwordFormat = static_cast<ePassowrdFormat_tag>(c.format);
    server_.Forget();
    server_.Reply(200, "<options/>");
    AddURL(server_.Url("/prov/[user]/[pass]?p=[pass]"));
    ASSERT_TRUE(provision_->Apply());
    ASSERT_TRUE(WaitForEvent("provisioning_finished"));
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].path, "/prov/alice/" + c.secretInURL + "?p=" + c.secretInURL);
    EXPECT_EQ(server_.Requests()[0].headers.count("authorization"), 0u);  // type "url"
    for (const Event& e : TakeEvents())
      for (const CVariant& a : e.args)
        EXPECT_EQ(U16ToUTF8(a.ToString()).find(c.secretInURL), std::string::npos) << e.name;
    bool requestLogged = false;
    for (const LogCapture::Line& line : log.Lines()) {
      EXPECT_EQ(line.text.find(c.secretInURL), std::string::npos) << line.text;
      if (line.text.find("GET ") == 0 && line.text.find("/prov/***/***") != std::string::npos) requestLogged = true;
    }
    EXPECT_TRUE(requestLogged);
  }
  // Basic authentication only with the type "basic".
  provision_->Reset();
  provision_->GetPreference().SetAuthenticationType(kAuthBasic);
  server_.Forget();
  AddURL(server_.Url("/basic"));
  ASSERT_TRUE(provision_->Apply());
  ASSERT_TRUE(WaitForEvent("provisioning_finished"));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].headers["authorization"].rfind("Basic ", 0), 0u);
}

}  // namespace
}  // namespace provisiontest
