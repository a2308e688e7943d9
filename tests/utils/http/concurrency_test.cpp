// Thread tests of the shared HTTP registries: the fetch manager and the proxy registry
// used from several threads at once, and a transfer manager destroyed with transfers in
// flight.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "utils/http/curl_http_request.h"
#include "utils/http/curl_manager.h"
#include "utils/http/fetch_manager.h"
#include "utils/http/http_test_support.h"
#include "utils/http/proxy_manager.h"
#include "utils/http/test_server.h"

using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::TestHttpServer;

namespace {

class CountingFetchHandler : public qtx::utils::FetchHandler {
 public:
  int OnProgress(uint64_t, uint64_t, int, int) override { return 0; }
  void OnHeader(uint64_t, uint64_t, const std::string&, const std::string&) override {}
  void OnBody(uint64_t, uint64_t, const std::string&, const std::string&) override {}
  int OnComplete(uint64_t, uint64_t, int result, int) override {
    if (result == 0) ++succeeded;
    ++completed;
    return 0;
  }
  std::atomic<int> completed{0};
  std::atomic<int> succeeded{0};
};

TEST(HttpRegistriesThreads, FetchesFromManyThreads) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "x", {{"Content-Type", "a/b"}}); });
  qtx::utils::FetchManager& manager = qtx::utils::FetchManager::GetInstance();
  CountingFetchHandler handler;
  constexpr int kThreads = 6;
  constexpr int kEach = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kEach; ++k) {
        uint64_t id = 0;
        ASSERT_EQ(manager.FetchCreate(1, (server.BaseUrl() + "/f").c_str(), false, &handler, 0, &id), 0);
        ASSERT_EQ(manager.AddHeader(id, "X-N", "1"), 0);
        ASSERT_EQ(manager.AddUrlParam(id, "k", "v"), 0);
        ASSERT_EQ(manager.FetchStart(id), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(vorlan_test::WaitUntil([&] { return handler.completed.load() == kThreads * kEach; }, 20000));
  EXPECT_EQ(handler.succeeded.load(), kThreads * kEach);
}

TEST(HttpRegistriesThreads, ProxyRegistryReadersAndWriters) {
  qtx::utils::ProxyManager& registry = qtx::utils::ProxyManager::GetInstance();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      registry.Set(i % 4, 2, ("proxy" + std::to_string(i)).c_str(), 1000 + i);
      registry.SetCredentials(i % 4, "u", "p");
      if (i % 7 == 0) registry.Set(i % 4, 0, nullptr, 0);
    }
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      auto result = registry.GetForUrl("https://example.com/");
      if (result.HasEntry()) {
        EXPECT_EQ(result.Entry().host.rfind("proxy", 0), 0u);
      }
      registry.Get(0, 1);
    }
  });
  writer.join();
  reader.join();
  for (int p = 0; p <= 3; ++p) registry.Set(p, 0, nullptr, 0);
}

// A request whose easy handle is made without registering it anywhere.
class PreparedRequest : public qtx::utils::CurlHttpRequest {
 public:
  PreparedRequest(const std::string& url, qtx::utils::CurlHttpHandler* handler) : CurlHttpRequest(url, handler, false) {}
  void Prepare() { CurlRequest::Init(); }
  void OnComplete(CURL* easy, CURLcode result) override { ++completions; }
  std::atomic<int> completions{0};
};

TEST(HttpRegistriesThreads, ManagerDestroyedWithTransfersInFlight) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestHttpServer server([&](const HttpRequestSeen&) {
    released.wait_for(std::chrono::seconds(5));
    return HttpReply::Make(200, "OK", "");
  });
  vorlan_test::RecordingHttpHandler handler;
  std::vector<std::shared_ptr<PreparedRequest>> requests;
  {
    qtx::utils::CurlManager manager;
    for (int i = 0; i < 4; ++i) {
      requests.push_back(std::make_shared<PreparedRequest>(server.BaseUrl() + "/hang", &handler));
      requests.back()->Prepare();
      ASSERT_EQ(manager.AddRequest(requests.back()), 0);
      // And some that only the manager holds: they go with it.
      auto orphan = std::make_shared<PreparedRequest>(server.BaseUrl() + "/hang", &handler);
      orphan->Prepare();
      ASSERT_EQ(manager.AddRequest(orphan), 0);
    }
    ASSERT_TRUE(server.WaitForRequests(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  release.set_value();
  for (auto& r : requests) EXPECT_EQ(r->completions.load(), 0);
}

}  // namespace
