// The update object against HTTPS stand-ins: the check's address and its replies, the reply's
// lists, the installer download and the signed install. A recording provider hears the
// events; a thread of the test stands in for the application thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/framework/APIProvider.h"
#include "app/framework/SchedulerThread.h"
#include "app/update/DownloadAndInstallThread.h"
#include "app/update/PackageSignature.h"
#include "app/update/Update.h"
#include "utils/http/test_server.h"
#include "peer/temp_folder.h"

using app_test::OnAppThread;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::TestHttpServer;
using vorlan_test::TestPki;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

// The download folder is made once per process in the temporary folder: point that at a
// folder of this run's own, removed at the end, so that no downloaded package outlives it.
class TemporaryFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = peertest::MakeTempFolder("vorlan-update-test");
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};
[[maybe_unused]] ::testing::Environment* const kTemporaryFolder =
    ::testing::AddGlobalTestEnvironment(new TemporaryFolder);

struct Event {
  std::vector<CVariant> arguments;
  std::thread::id thread;
};

class RecordingProvider : public IAPIProvider {
 public:
  IAPIBindingBase* CreateBinding(CAPIClass*, CAPIObject*) override { return new IAPIBindingBase(); }
  bool FireCallback(uint32_t kind, const std::vector<CVariant>& arguments) override {
    if (kind != eAPICallbackPhone) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({arguments, std::this_thread::get_id()});
    return true;
  }
  bool ExecuteCallback(const CVariant& callback, const std::vector<CVariant>& arguments) override {
    std::lock_guard<std::mutex> lock(mutex_);
    executed_.push_back({callback, arguments});
    return true;
  }
  void SetRootObject(IPhoneBase*) override {}
  std::vector<Event> Events(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (!e.arguments.empty() && e.arguments[0].GetText() == name) out.push_back(e);
    return out;
  }
  std::vector<Event> WaitFor(const std::u16string& name, size_t count) {
    ::WaitFor([&] { return Events(name).size() >= count; }, kWait);
    return Events(name);
  }
  std::vector<std::pair<CVariant, std::vector<CVariant>>> TakeExecuted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(executed_);
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::pair<CVariant, std::vector<CVariant>>> executed_;
};

CDetailedError* ErrorOf(const CVariant& value) {
  return dynamic_cast<CDetailedError*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}

std::string Reply(const std::string& root, const std::string& inner) {
  return "<?xml version=\"1.0\"?><" + root + ">" + inner + "</" + root + ">";
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok);
    ::setenv("SSL_CERT_FILE", pki_.caCert.c_str(), 1);
    ::setenv("XDG_DATA_HOME", pki_.dir.c_str(), 1);
    server_ = std::make_unique<TestHttpServer>([this](const HttpRequestSeen& r) { return Handle(r); }, pki_.leafCert,
                                               pki_.leafKey);
    ::setenv("VORLAN_UPDATE_URL", (server_->BaseUrl() + "/{OS}").c_str(), 1);
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
    OnAppThread([&] { update_ = std::make_unique<CUpdate>(); });
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = false;  // a failed row must not leave the server's threads waiting
    }
    held_.notify_all();
    OnAppThread([&] { update_.reset(); });
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
    server_.reset();
    ::unsetenv("VORLAN_UPDATE_URL");
  }
  HttpReply Handle(const HttpRequestSeen& request) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    arrivedChanged_.notify_all();
    if (hold_) held_.wait(lock, [this] { return !hold_; });
    if (!replies_.empty()) {
      HttpReply reply = replies_.front();
      if (replies_.size() > 1) replies_.erase(replies_.begin());
      return reply;
    }
    return HttpReply::Make(404, "Not Found", "");
  }
  void Serve(std::vector<HttpReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_ = std::move(replies);
  }
  std::vector<CVariant> Check() {
    const size_t before = provider_.Events(u"update_check").size();
    OnAppThread([&] { EXPECT_TRUE(update_->CheckForUpdates()); });
    auto events = provider_.WaitFor(u"update_check", before + 1);
    return events.size() > before ? events[before].arguments : std::vector<CVariant>{};
  }
  CVariant Call(CAPIObject& object, const std::u16string& method, std::vector<CVariant> arguments) {
    CVariant result;
    OnAppThread([&] {
      TAPIMethodContext context(&provider_, std::move(arguments));
      EXPECT_TRUE(object.CallMethod(method, context)) << U16ToUTF8(method);
      result = context.result;
    });
    return result;
  }
  CVariant Get(CAPIObject& object, const std::u16string& name) {
    CVariant result;
    OnAppThread([&] {
      TAPIGetterContext context(&provider_);
      EXPECT_TRUE(object.GetProperty(name, context)) << U16ToUTF8(name);
      result = context.result;
    });
    return result;
  }
  void WaitForDownloadEnd() {
    ASSERT_TRUE(WaitFor(
        [&] {
          bool downloading = true;
          OnAppThread([&] { downloading = update_->IsDownloading(); });
          return !downloading;
        },
        kWait));
  }

  TestPki pki_;
  RecordingProvider provider_;
  std::unique_ptr<TestHttpServer> server_;
  std::unique_ptr<CUpdate> update_;
  std::mutex mutex_;
  std::condition_variable held_;
  bool hold_ = false;
  int arrived_ = 0;  // requests that reached the handler, held ones too
  std::condition_variable arrivedChanged_;
  bool WaitForArrivals(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrivedChanged_.wait_for(lock, kWait, [&] { return arrived_ >= count; });
  }
  std::vector<HttpReply> replies_;
};

TEST_F(UpdateTest, TheCheckAsksWithBuildIdAndSystem) {
  Serve({HttpReply::Make(200, "OK", Reply("updates", "<status>2</status>"))});
  Check();
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& target = requests[0].target;
  // The upper-case placeholder in the address is filled too.
  const std::string prefix = "/Linux/versions/check_for_updates?build=Vorlan5%205.6.13%20for%20Linux%2064bit&id=";
  ASSERT_EQ(target.compare(0, prefix.size(), prefix), 0) << target;
  const std::string id = target.substr(prefix.size(), 32);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(target.substr(prefix.size() + 32), "&os=Linux");
  // The identifier is kept: a second check sends the same.
  Check();
  EXPECT_EQ(server_->Requests().at(1).target, target);
  struct stat st {};
  ASSERT_EQ(::stat((pki_.dir + "/Vorlan5/installation-id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UpdateTest, RepliesBecomeOneUpdateCheckEach) {
  const std::string offer =
      "<status>0</status><version>6.0.1</version><text>New</text><download_urls><download_url><url>https://x/a.deb</"
      "url><installer_type>deb</installer_type></download_url></download_urls>";
  struct Row {
    const char* what;
    std::vector<HttpReply> replies;
    bool testMode;
    std::u16string url;
    bool available;
    CVariant fifth;
    int layerCode;  // -1: no error
  };
  const Row rows[] = {
      {"an offer under an upper-case root",
       {HttpReply::Make(200, "OK", Reply("UPDATES", offer))},
       false,
       u"https://x/a.deb",
       true,
       CVariant(u"6.0.1"),
       -1},
      {"the root is not \"updates\"",
       {HttpReply::Make(200, "OK", Reply("update", offer))},
       false,
       u"",
       false,
       CVariant(1),
       10},
      {"an offer without download URLs",
       {HttpReply::Make(200, "OK", Reply("updates", "<status>0</status><version>6.0.1</version>"))},
       false,
       u"",
       false,
       CVariant(1),
       3},
      {"no new version",
       {HttpReply::Make(200, "OK", Reply("updates", "<status>2</status>"))},
       false,
       u"",
       false,
       CVariant(u""),
       -1},
      {"not found", {HttpReply::Make(404, "Not Found", "")}, false, u"", false, CVariant(8), 404},
      {"an empty 204", {HttpReply::Make(204, "No Content", "")}, false, u"", false, CVariant(1), 10},
      {"test mode offers the test page",
       {HttpReply::Make(200, "OK", Reply("updates", "<status>2</status>"))},
       true,
       u"https://example.invalid/test",
       true,
       CVariant(u"5.3.8"),
       -1},
  };
  for (const Row& row : rows) {
    Serve(row.replies);
    if (row.testMode)
      OnAppThread([&] {
        update_->SetTestFlag();
        update_->SetTestPage(u"https://example.invalid/test");
      });
    auto args = Check();
    ASSERT_EQ(args.size(), 6u) << row.what;
    EXPECT_EQ(args[1].GetText(), row.url) << row.what;
    EXPECT_EQ(args[2], CVariant(0)) << row.what;
    EXPECT_EQ(args[3].GetBool(), row.available) << row.what;
    EXPECT_EQ(args[4].GetType(), row.fifth.GetType()) << row.what;
    EXPECT_EQ(args[4].GetText(), row.fifth.GetText()) << row.what;
    EXPECT_EQ(args[4].GetNumber(), row.fifth.GetNumber()) << row.what;
    CDetailedError* error = nullptr;
    OnAppThread([&] { error = ErrorOf(args[5]); });
    ASSERT_NE(error, nullptr) << row.what;
    if (row.layerCode < 0) {
      EXPECT_EQ(error->layerCode.GetValue(), 0) << row.what;
    } else {
      EXPECT_EQ(error->cause.GetValue(), 127) << row.what;
      EXPECT_EQ(error->layerCode.GetValue(), row.layerCode) << row.what;
    }
  }
  // The last accepted reply's values stay on the object.
  EXPECT_EQ(Get(*update_, u"status"), CVariant(2));
}

TEST_F(UpdateTest, AClosedPortIsAnHttpFailure) {
  const int port = server_->Port();
  server_.reset();
  (void)port;
  auto args = Check();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[4], CVariant(8));
  EXPECT_FALSE(args[3].GetBool());
}

TEST_F(UpdateTest, TheReplysListsAreItsOwn) {
  const std::string three =
      "<status>0</status><version>6</version><force_update>true</force_update><library_version>L</library_version>"
      "<download_urls>"
      "<download_url><url>https://x/1</url><installer_type>pkg</installer_type></download_url>"
      "<download_url><url>https://x/2</url><installer_type>Pkg</installer_type></download_url>"
      "<download_url><url>https://x/3</url><installer_type>zip</installer_type></download_url>"
      "</download_urls><change_logs>"
      "<change_log><version>6</version><datetime>d</datetime><content>c</content></change_log>"
      "<change_log><version>5</version></change_log></change_logs>";
  Serve({HttpReply::Make(200, "OK", Reply("updates", three))});
  Check();
  EXPECT_EQ(Get(*update_, u"forceUpdate"), CVariant::FromBool(true));
  EXPECT_EQ(Get(*update_, u"libraryVersion"), CVariant(u"L"));
  EXPECT_EQ(Get(update_->downloadURLs, u"count"), CVariant::FromSize(3));
  const CVariant f = CVariant::ScriptHandle(77);
  struct Row {
    std::vector<CVariant> arguments;
    int result;
    bool called;
  };
  const Row rows[] = {
      {{CVariant(0), f}, 0, true}, {{CVariant(3), f}, 12, true},    {{CVariant(-1), f}, 12, true},
      {{CVariant(0)}, 2, false},   {{CVariant(u"0"), f}, 3, false},
  };
  for (const Row& row : rows) {
    provider_.TakeExecuted();
    EXPECT_EQ(Call(update_->downloadURLs, u"itemAt", row.arguments), CVariant(row.result));
    auto executed = provider_.TakeExecuted();
    ASSERT_EQ(executed.size(), row.called ? 1u : 0u);
    if (row.called) {
      EXPECT_EQ(executed[0].second.at(0), CVariant(row.result));
    }
  }
  std::vector<int> types;
  OnAppThread([&] {
    for (auto* item : update_->downloadURLs) types.push_back(item->installerType.GetValue());
  });
  EXPECT_EQ(types, (std::vector<int>{6, 6, 0}));
  EXPECT_EQ(Get(update_->changelogs, u"count"), CVariant::FromSize(2));
  // Read-only: a write is refused and changes nothing.
  OnAppThread([&] {
    TAPISetterContext set(&provider_, CVariant(u"9"));
    EXPECT_FALSE(update_->SetProperty(u"version", set));
  });
  EXPECT_EQ(Get(*update_, u"version"), CVariant(u"6"));

  Serve({HttpReply::Make(200, "OK", Reply("updates", "<status>2</status><change_logs><change_log/></change_logs>"))});
  Check();
  EXPECT_EQ(Get(update_->changelogs, u"count"), CVariant::FromSize(1));
  EXPECT_EQ(Get(update_->downloadURLs, u"count"), CVariant::FromSize(0));
}

TEST_F(UpdateTest, OverlappingChecksKeepOneReplyEach) {
  const std::string reply =
      "<status>0</status><version>6</version><download_urls><download_url><url>https://x/1</url></download_url>"
      "</download_urls>";
  Serve({HttpReply::Make(200, "OK", Reply("updates", reply))});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  OnAppThread([&] {
    EXPECT_TRUE(update_->CheckForUpdates());
    EXPECT_TRUE(update_->CheckForUpdates());
  });
  ASSERT_TRUE(WaitForArrivals(2));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
  }
  held_.notify_all();
  auto events = provider_.WaitFor(u"update_check", 2);
  ASSERT_EQ(events.size(), 2u);
  for (const Event& e : events) EXPECT_EQ(e.arguments[1].GetText(), u"https://x/1");
  EXPECT_EQ(Get(update_->downloadURLs, u"count"), CVariant::FromSize(1));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(UpdateTest, DownloadsReportProgressAndEnd) {
  std::string body(16 << 20, '\0');  // large enough for many pieces, hence many percents
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 4; ++i) chunked += "1000\r\n" + std::string(4096, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Row {
    const char* what;
    HttpReply reply;
    std::string content;  // what the file holds afterwards
    bool sized;
    int layerCode;  // -1: no error
  };
  const Row rows[] = {
      {"a sized download", HttpReply::Make(200, "OK", body), body, true, -1},
      {"a chunked download", HttpReply{chunked}, std::string(4 * 4096, 'c'), false, -1},
      {"not found", HttpReply::Make(404, "Not Found", ""), "", false, 404},
      {"no content", HttpReply::Make(204, "No Content", ""), "", false, -1},
  };
  for (const Row& row : rows) {
    Serve({row.reply});
    const size_t before = provider_.Events(u"update_download").size();
    EXPECT_EQ(Call(*update_, u"downloadUpdates", {CVariant(UTF8ToU16(server_->BaseUrl() + "/u.deb"))}), CVariant(0))
        << row.what;
    WaitForDownloadEnd();
    auto all = provider_.Events(u"update_download");
    std::vector<Event> events(all.begin() + static_cast<long>(before), all.end());
    ASSERT_FALSE(events.empty()) << row.what;
    const Event& last = events.back();
    EXPECT_TRUE(last.arguments[3].GetBool()) << row.what;
    int64_t previous = 0;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
      const int64_t percent = events[i].arguments[2].GetLong();
      EXPECT_FALSE(events[i].arguments[3].GetBool()) << row.what;
      EXPECT_GT(percent, previous) << row.what;
      EXPECT_LE(percent, 99) << row.what;
      previous = percent;
    }
    if (row.sized) {
      EXPECT_GE(events.size(), 2u) << row.what;
    }
    if (!row.sized) {
      EXPECT_EQ(events.size(), 1u) << row.what;
    }
    EXPECT_EQ(last.arguments[2].GetLong(), previous) << row.what;
    const std::string path = U16ToUTF8(last.arguments[1].GetText());
    EXPECT_EQ(path, U16ToUTF8(CDownloadAndInstallThread::GetPrivateFolder()) + "/Update.pkg");
    EXPECT_EQ(ReadFile(path), row.content) << row.what;
    CDetailedError* error = nullptr;
    OnAppThread([&] { error = ErrorOf(last.arguments[5]); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->layerCode.GetValue(), row.layerCode < 0 ? 0 : row.layerCode) << row.what;
  }
  // Progress reached the providers on the application thread only.
  std::thread::id app;
  OnAppThread([&] { app = std::this_thread::get_id(); });
  for (const Event& e : provider_.Events(u"update_download")) EXPECT_EQ(e.thread, app);
  struct stat st {};
  ASSERT_EQ(::stat(U16ToUTF8(CDownloadAndInstallThread::GetPrivateFolder()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdateTest, DownloadsThatCannotStartOrGoOn) {
  // Plain http is refused before anything starts.
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {CVariant(u"http://127.0.0.1:1/u.deb")}), CVariant(1));
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {}), CVariant(2));
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {CVariant(1)}), CVariant(3));

  // A folder of that name that cannot be removed: the download fails before any transfer.
  const std::string file = U16ToUTF8(CDownloadAndInstallThread::GetPrivateFolder()) + "/Update.pkg";
  std::filesystem::remove_all(file);
  std::filesystem::create_directories(file + "/inside");
  Serve({HttpReply::Make(200, "OK", "x")});
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {CVariant(UTF8ToU16(server_->BaseUrl() + "/u.deb"))}), CVariant(0));
  WaitForDownloadEnd();
  auto events = provider_.Events(u"update_download");
  ASSERT_EQ(events.size(), 1u);
  CDetailedError* error = nullptr;
  OnAppThread([&] { error = ErrorOf(events[0].arguments[5]); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->layerCode.GetValue(), 5);
  EXPECT_EQ(server_->RequestCount(), 0u);
  std::filesystem::remove_all(file);

  // An untrusted certificate: the roots no longer hold the test CA.
  ::setenv("SSL_CERT_FILE", (pki_.dir + "/no-such-bundle.pem").c_str(), 1);
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {CVariant(UTF8ToU16(server_->BaseUrl() + "/u.deb"))}), CVariant(0));
  WaitForDownloadEnd();
  events = provider_.Events(u"update_download");
  ASSERT_EQ(events.size(), 2u);
  OnAppThread([&] { error = ErrorOf(events[1].arguments[5]); });
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->layerCode.GetValue(), 0);
  EXPECT_NE(error->layerCode.GetValue(), 200);
}

TEST_F(UpdateTest, DownloadsStayOnHttpsThroughRedirects) {
  TestHttpServer plain([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "plain"); });
  struct Row {
    const char* what;
    std::string location;
    std::string content;  // what the file holds afterwards
    bool failed;
  };
  const Row rows[] = {
      {"to https", server_->BaseUrl() + "/final", "payload", false},
      {"to plain http", plain.BaseUrl() + "/u.deb", "", true},
  };
  for (const Row& row : rows) {
    Serve({HttpReply::Make(302, "Found", "", {{"Location", row.location}}), HttpReply::Make(200, "OK", "payload")});
    const size_t before = provider_.Events(u"update_download").size();
    EXPECT_EQ(Call(*update_, u"downloadUpdates", {CVariant(UTF8ToU16(server_->BaseUrl() + "/u.deb"))}), CVariant(0))
        << row.what;
    WaitForDownloadEnd();
    auto events = provider_.Events(u"update_download");
    ASSERT_GT(events.size(), before) << row.what;
    const Event& last = events.back();
    EXPECT_TRUE(last.arguments[3].GetBool()) << row.what;
    EXPECT_EQ(ReadFile(U16ToUTF8(last.arguments[1].GetText())), row.content) << row.what;
    CDetailedError* error = nullptr;
    OnAppThread([&] { error = ErrorOf(last.arguments[5]); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->layerCode.GetValue() != 0, row.failed) << row.what << ": " << error->layerCode.GetValue();
  }
  EXPECT_EQ(plain.RequestCount(), 0u);
}

TEST_F(UpdateTest, AnUpdateDestroyedMidTransferGetsNoCompletion) {
  Serve({HttpReply::Make(200, "OK", std::string(100000, 'x'))});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  OnAppThread([&] { EXPECT_TRUE(update_->CheckForUpdates()); });
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {CVariant(UTF8ToU16(server_->BaseUrl() + "/u.deb"))}), CVariant(0));
  ASSERT_TRUE(WaitForArrivals(2));
  // The destruction is queued first; the transfers end while it is queued or running, so
  // their completions come after it either way.
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [this, destroyed] {
        update_.reset();
        destroyed->store(true);
      },
      std::chrono::milliseconds(0), 0, u"test");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
  }
  held_.notify_all();
  ASSERT_TRUE(WaitFor([&] { return destroyed->load(); }, kWait));
  OnAppThread([] {});
  EXPECT_TRUE(provider_.Events(u"update_check").empty());
  EXPECT_TRUE(provider_.Events(u"update_download").empty());
}

TEST_F(UpdateTest, ACancelledDownloadSendsNothingMore) {
  Serve({HttpReply::Make(200, "OK", std::string(100000, 'x'))});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  const CVariant url(UTF8ToU16(server_->BaseUrl() + "/u.deb"));
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {url}), CVariant(0));
  ASSERT_TRUE(WaitForArrivals(1));
  Call(*update_, u"cancelDownload", {});
  EXPECT_EQ(Call(*update_, u"downloadUpdates", {url}), CVariant(11));  // until the completion has run
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
  }
  held_.notify_all();
  WaitForDownloadEnd();
  OnAppThread([] {});
  EXPECT_TRUE(provider_.Events(u"update_download").empty());
}

// A signing certificate, a package signed with it and one signed with another key.
struct Signing {
  std::string dir;
  std::string fingerprint;
  std::string content = "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n";
  std::string package, foreign, plain;

  explicit Signing(const std::string& folder) : dir(folder) {
    std::ofstream(dir + "/content.deb", std::ios::binary) << content;
    auto run = [](const std::string& command) {
      const int status = std::system((command + " >/dev/null 2>&1").c_str());
      EXPECT_EQ(status, 0) << command;
      return status == 0;
    };
    for (const char* who : {"signer", "other"}) {
      run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + std::string(who) + " -keyout " + dir + "/" +
          who + ".key -out " + dir + "/" + who + ".pem");
      run("openssl cms -sign -binary -nodetach -outform DER -in " + dir + "/content.deb -signer " + dir + "/" + who +
          ".pem -inkey " + dir + "/" + who + ".key -out " + dir + "/" + who + ".p7");
    }
    run("openssl x509 -in " + dir + "/signer.pem -outform DER -out " + dir + "/signer.der");
    fingerprint = CertificateFingerprint(ReadFile(dir + "/signer.der"));
    package = dir + "/signer.p7";
    foreign = dir + "/other.p7";
    plain = dir + "/content.deb";
  }
};

TEST_F(UpdateTest, BeginInstallOpensOnlyWhatTheBuildSigned) {
  Signing signing(pki_.dir);
  ASSERT_EQ(signing.fingerprint.size(), 64u);
  // The recording xdg-open on PATH.
  const std::string bin = pki_.dir + "/bin";
  std::filesystem::create_directory(bin);
  const std::string record = pki_.dir + "/opened";
  {
    std::ofstream script(bin + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << record << ".new\"\ncp \"$1\" \"" << record
           << ".content\"\nmv \"" << record << ".new\" \"" << record << "\"\n";
  }
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  OnAppThread([&] { update_->SetSigningFingerprint(signing.fingerprint); });

  std::string altered = ReadFile(signing.package);
  altered[altered.find("2.0")] = '3';
  std::ofstream(pki_.dir + "/altered.p7", std::ios::binary) << altered;
  const std::string odd = pki_.dir + "/a b;touch INJECTED";
  std::ofstream(odd, std::ios::binary) << signing.content;
  struct Row {
    const char* what;
    std::string file;
  };
  const Row refused[] = {{"a byte altered", pki_.dir + "/altered.p7"},
                         {"a plain file", signing.plain},
                         {"another key", signing.foreign},
                         {"a missing file", pki_.dir + "/missing.p7"},
                         {"an unsigned file at a path with blanks and ;", odd},
                         {"a link to a signed package", pki_.dir + "/link.p7"}};
  std::filesystem::create_symlink(signing.package, pki_.dir + "/link.p7");
  for (const Row& row : refused) {
    EXPECT_EQ(Call(*update_, u"beginInstall", {CVariant(UTF8ToU16(row.file))}).GetType(), CVariant::EMPTY) << row.what;
    EXPECT_FALSE(std::filesystem::exists(record)) << row.what;
  }
  EXPECT_TRUE(provider_.Events(u"shutdown").empty());
  EXPECT_EQ(Call(*update_, u"beginInstall", {}), CVariant(2));

  // A signed package, also under an odd name: opened as one argument naming the verified content.
  std::filesystem::copy_file(signing.package, odd, std::filesystem::copy_options::overwrite_existing);
  Call(*update_, u"beginInstall", {CVariant(UTF8ToU16(odd))});
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record); }, kWait));
  std::ifstream in(record);
  std::string count, opened;
  std::getline(in, count);
  std::getline(in, opened);
  EXPECT_EQ(count, "1");
  EXPECT_NE(opened.find("/Update.deb"), std::string::npos) << opened;
  EXPECT_EQ(ReadFile(record + ".content"), signing.content);
  EXPECT_FALSE(std::filesystem::exists("INJECTED"));
  EXPECT_EQ(provider_.Events(u"shutdown").size(), 1u);
  ::setenv("PATH", path.c_str(), 1);
  std::filesystem::remove_all(std::filesystem::path(opened).parent_path());
}

}  // namespace
