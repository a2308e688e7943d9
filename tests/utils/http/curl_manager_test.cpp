// Tests of the curl transfer manager: registration rules, removal without completion, the
// timer callback, and adds/removes from many threads while transfers run (TSAN).
#include "utils/http/curl_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "utils/http/curl_http_request.h"
#include "utils/http/http_test_support.h"
#include "utils/http/test_server.h"

using qtx::utils::CurlHttpRequest;
using qtx::utils::CurlManager;
using qtx::utils::CurlRequest;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::RecordingHttpHandler;
using vorlan_test::TestHttpServer;

namespace {

// A request whose completion the test can count; its setup is that of a plain GET.
class CountingRequest : public CurlHttpRequest {
 public:
  CountingRequest(const std::string& url, qtx::utils::CurlHttpHandler* handler) : CurlHttpRequest(url, handler, false) {}
  void OnComplete(CURL* easy, CURLcode result) override {
    ++completions;
    CurlHttpRequest::OnComplete(easy, result);
  }
  // Makes an easy handle without registering it.
  void Prepare() { CurlRequest::Init(); }
  std::atomic<int> completions{0};
};

TEST(CurlManager, TimerCallbackTable) {
  CurlManager& manager = CurlManager::GetInstance();
  struct Case {
    long given;
    int64_t expected;
  };
  for (const Case c : {Case{0, 60000}, Case{-1, 60000}, Case{250, 250}, Case{1, 1}, Case{-1, 60000}}) {
    EXPECT_EQ(CurlManager::CurlTimerCallback(nullptr, c.given, &manager), 0);
    EXPECT_EQ(manager.GetPollTimeoutMs(), c.expected) << c.given;
  }
}

TEST(CurlManager, AddTwiceAndRemoveTwiceAreRefused) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestHttpServer server([&](const HttpRequestSeen&) {
    released.wait_for(std::chrono::seconds(5));
    return HttpReply::Make(200, "OK", "");
  });
  RecordingHttpHandler handler;
  auto request = std::make_shared<CountingRequest>(server.BaseUrl() + "/", &handler);
  request->Prepare();
  CurlManager& manager = CurlManager::GetInstance();
  vorlan_test::ClearLoggedLines();
  ASSERT_EQ(manager.AddRequest(request), 0);
  EXPECT_EQ(manager.AddRequest(request), -2);
  EXPECT_TRUE(vorlan_test::LogContains("AddRequest: Already added!"));
  EXPECT_EQ(manager.RemoveRequest(request), 0);
  EXPECT_EQ(manager.RemoveRequest(request), -2);
  EXPECT_TRUE(vorlan_test::LogContains("RemoveRequest: Already removed!"));
  release.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  vorlan_test::DrainTimerQueue();
  EXPECT_EQ(request->completions.load(), 0);
  EXPECT_EQ(handler.OutcomeCount(), 0u);
}

TEST(CurlManager, UserAgentChangeAffectsLaterRequestsOnly) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", ""); });
  CurlManager& manager = CurlManager::GetInstance();
  const std::string original = manager.GetUserAgent();
  RecordingHttpHandler before;
  auto early = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/early", &before, false);
  manager.SetUserAgent("Vorlan v2.10.20.14");
  RecordingHttpHandler after;
  auto late = std::make_shared<CurlHttpRequest>(server.BaseUrl() + "/late", &after, false);
  manager.SetUserAgent(original);
  ASSERT_EQ(early->Start(), 0);
  ASSERT_TRUE(before.Wait());
  ASSERT_EQ(late->Start(), 0);
  ASSERT_TRUE(after.Wait());
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("User-Agent"), original);
  EXPECT_EQ(seen[1].Header("User-Agent"), "Vorlan v2.10.20.14");
}

TEST(CurlManager, RequestWithoutHandleIsRefused) {
  RecordingHttpHandler handler;
  auto request = std::make_shared<CountingRequest>("http://127.0.0.1:1/", &handler);
  vorlan_test::ClearLoggedLines();
  EXPECT_EQ(CurlManager::GetInstance().AddRequest(request), -2);
  EXPECT_TRUE(vorlan_test::LogContains("AddRequest: Has no easy handle!"));
}

TEST(CurlManager, FinishedTransferIsUnregisteredBeforeCompletion) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "done"); });
  RecordingHttpHandler handler;
  auto request = std::make_shared<CountingRequest>(server.BaseUrl() + "/", &handler);
  ASSERT_EQ(request->Start(), 0);
  ASSERT_TRUE(handler.Wait());
  EXPECT_EQ(request->completions.load(), 1);
  EXPECT_EQ(CurlManager::GetInstance().RemoveRequest(request), -2);
}

// Its easy handle already belongs to another multi handle, so the manager cannot add it.
class UnaddableRequest : public CurlHttpRequest {
 public:
  UnaddableRequest(qtx::utils::CurlHttpHandler* handler)
      : CurlHttpRequest("http://127.0.0.1:1/", handler, false), other_(curl_multi_init()) {}
  ~UnaddableRequest() override {
    if (added_ != nullptr) curl_multi_remove_handle(other_, added_);
    curl_multi_cleanup(other_);
  }
  void OnSetup(CURL* easy) override {
    CurlHttpRequest::OnSetup(easy);
    if (added_ != nullptr) curl_multi_remove_handle(other_, added_);
    curl_multi_add_handle(other_, easy);
    added_ = easy;
  }

 private:
  CURLM* other_;
  CURL* added_ = nullptr;
};

TEST(CurlManager, FailedStartLeavesRequestIdle) {
  RecordingHttpHandler handler;
  auto request = std::make_shared<UnaddableRequest>(&handler);
  vorlan_test::ClearLoggedLines();
  EXPECT_EQ(request->Start(), -2);
  EXPECT_TRUE(vorlan_test::LogContains("AddRequest: curl_multi_add_handle failed with res= "));
  EXPECT_TRUE(vorlan_test::LogContains("; Failed to add request"));
  // Not left Working: stop and a second start behave as for an idle request.
  EXPECT_EQ(request->GetState(), CurlHttpRequest::Init);
  EXPECT_EQ(request->Stop(), 0);
  EXPECT_EQ(request->Start(), -2);
  EXPECT_EQ(request->GetState(), CurlHttpRequest::Init);
}

TEST(CurlManager, ParallelStartsAndStopsFromManyThreads) {
  TestHttpServer server([](const HttpRequestSeen& r) {
    if (r.target == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return HttpReply::Make(200, "OK", "body");
  });
  constexpr int kThreads = 6;
  constexpr int kPerThread = 8;
  std::vector<std::unique_ptr<RecordingHttpHandler>> handlers;
  std::vector<std::shared_ptr<CountingRequest>> requests;
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    handlers.push_back(std::make_unique<RecordingHttpHandler>());
    requests.push_back(std::make_shared<CountingRequest>(server.BaseUrl() + (i % 2 ? "/slow" : "/fast"),
                                                         handlers.back().get()));
  }
  std::vector<std::thread> threads;
  std::atomic<int> stopped{0};
  std::vector<int> wasStopped(requests.size(), 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        const size_t i = static_cast<size_t>(t * kPerThread + k);
        ASSERT_EQ(requests[i]->Start(), 0);
        if (k % 3 == 0 && requests[i]->Stop() == 0) {
          wasStopped[i] = 1;
          ++stopped;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (wasStopped[i]) continue;
    ASSERT_TRUE(handlers[i]->Wait()) << i;
  }
  vorlan_test::DrainTimerQueue();
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    if (wasStopped[i]) {
      // A stop that won the race leaves no outcome behind. A transfer that completed before
      // the stop looked at it is no longer running, so that stop succeeds too, and the
      // outcome already posted arrives.
      const int completions = requests[i]->completions.load();
      EXPECT_LE(completions, 1);
      EXPECT_EQ(handlers[i]->OutcomeCount(), static_cast<size_t>(completions));
    } else {
      EXPECT_EQ(handlers[i]->OutcomeCount(), 1u);
      EXPECT_EQ(handlers[i]->First().kind, RecordingHttpHandler::Success);
    }
  }
}

}  // namespace
