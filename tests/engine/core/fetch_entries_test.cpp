// Fetch entries end to end against a loopback HTTP server: the events reach slots 137 to
// 140 in order with the fetch id and user data, argument clamps (method, verification flag,
// authentication flags) and argument errors.
#include "engine/core/fetch_entries.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/fetch_events.h"
#include "engine/core/log_capture.h"
#include "utils/http/test_server.h"

namespace {

struct Seen {
  int slot;
  qtx_id fetch;
  uint64_t userData;
  std::string a, b;  // name/value, content type/body
  int x = 0, y = 0;  // progress/transferred, result/code
};

std::mutex gMutex;
std::vector<Seen> gSeen;

void OnProgress(qtx_id f, uint64_t u, int32_t p, int32_t t) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({137, f, u, "", "", p, t});
}
void OnHeader(qtx_id f, uint64_t u, const char* n, const char* v) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({138, f, u, n, v});
}
void OnBody(qtx_id f, uint64_t u, const char* ct, const void* body, size_t len) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({139, f, u, ct, std::string(static_cast<const char*>(body), len)});
}
void OnComplete(qtx_id f, uint64_t u, int32_t r, int32_t c) {
  std::lock_guard<std::mutex> l(gMutex);
  gSeen.push_back({140, f, u, "", "", r, c});
}

class FetchEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    table_[qtx::kSlotFetchProgress] = reinterpret_cast<qtx_slot>(&OnProgress);
    table_[qtx::kSlotFetchHeader] = reinterpret_cast<qtx_slot>(&OnHeader);
    table_[qtx::kSlotFetchBody] = reinterpret_cast<qtx_slot>(&OnBody);
    table_[qtx::kSlotFetchComplete] = reinterpret_cast<qtx_slot>(&OnComplete);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_);
    std::lock_guard<std::mutex> l(gMutex);
    gSeen.clear();
  }
  void TearDown() override { qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }

  // Polls until the fetch's completion arrived; returns every event seen.
  std::vector<Seen> RunUntilComplete() {
    vorlan_test::WaitUntil([] {
      qtx::ApplEventQueue::GetInstance().Poll();
      std::lock_guard<std::mutex> l(gMutex);
      return !gSeen.empty() && gSeen.back().slot == 140;
    });
    std::lock_guard<std::mutex> l(gMutex);
    return gSeen;
  }

  qtx_slot table_[qtx::kCallbackTableSlots] = {};
};

TEST_F(FetchEntries, SuccessDeliversHeadersThenBodyThenCompletion) {
  vorlan_test::TestHttpServer server([](const vorlan_test::HttpRequestSeen&) {
    return vorlan_test::HttpReply::Make(200, "OK", "hello",
                                        {{"Content-Type", "text/plain"}, {"X-Extra", "1"}});
  });
  uint64_t id = 0;
  // Method 9 is unknown: sent as GET.
  ASSERT_EQ(qtxFetchCreate(9, (server.BaseUrl() + "/x").c_str(), 0, 77, &id), 0);
  ASSERT_EQ(qtxFetchStart(id), 0);
  const auto seen = RunUntilComplete();
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "GET");

  // 137* 138+ 139 140, every one with the fetch id first and the user data second.
  size_t i = 0;
  while (i < seen.size() && seen[i].slot == 137) ++i;
  const size_t firstHeader = i;
  bool sawExtra = false;
  while (i < seen.size() && seen[i].slot == 138) {
    sawExtra |= seen[i].a == "X-Extra" && seen[i].b == "1";
    ++i;
  }
  EXPECT_GT(i, firstHeader);
  EXPECT_TRUE(sawExtra);
  ASSERT_EQ(i + 2, seen.size());
  EXPECT_EQ(seen[i].slot, 139);
  EXPECT_EQ(seen[i].a, "text/plain");
  EXPECT_EQ(seen[i].b, "hello");
  EXPECT_EQ(seen[i + 1].slot, 140);
  EXPECT_EQ(seen[i + 1].x, 0);
  EXPECT_EQ(seen[i + 1].y, 200);
  for (const auto& s : seen) {
    EXPECT_EQ(s.fetch, id);
    EXPECT_EQ(s.userData, 77u);
  }
}

TEST_F(FetchEntries, HttpErrorGivesOnlyTheCompletion) {
  vorlan_test::TestHttpServer server([](const vorlan_test::HttpRequestSeen&) {
    return vorlan_test::HttpReply::Make(404, "Not Found", "nope", {{"Content-Type", "text/plain"}});
  });
  uint64_t id = 0;
  ASSERT_EQ(qtxFetchCreate(1, (server.BaseUrl() + "/missing").c_str(), 0, 5, &id), 0);
  ASSERT_EQ(qtxFetchStart(id), 0);
  const auto seen = RunUntilComplete();
  for (const auto& s : seen) EXPECT_TRUE(s.slot == 137 || s.slot == 140) << s.slot;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().x, -2);
  EXPECT_EQ(seen.back().y, 404);
}

TEST_F(FetchEntries, UnknownAuthenticationFlagsNeverSendBasicInClear) {
  // Asks for Basic; a client that offers Basic over plain HTTP sends the password readable.
  vorlan_test::TestHttpServer server([](const vorlan_test::HttpRequestSeen& r) {
    if (!r.Header("Authorization").empty()) return vorlan_test::HttpReply::Make(200, "OK", "in");
    return vorlan_test::HttpReply::Make(401, "Unauthorized", "",
                                        {{"WWW-Authenticate", "Basic realm=\"t\""}});
  });
  for (int flags : {0, 4, -1}) {
    {
      std::lock_guard<std::mutex> l(gMutex);
      gSeen.clear();
    }
    uint64_t id = 0;
    ASSERT_EQ(qtxFetchCreate(1, (server.BaseUrl() + "/auth").c_str(), 0, 1, &id), 0);
    ASSERT_EQ(qtxFetchSetAuthentication(id, flags, "user", "secret"), 0);
    ASSERT_EQ(qtxFetchStart(id), 0);
    const auto seen = RunUntilComplete();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().y, 401) << "flags " << flags;
  }
  for (const auto& r : server.Requests()) EXPECT_EQ(r.Header("Authorization"), "");
}

TEST_F(FetchEntries, SkippingVerificationIsLoggedEveryTime) {
  qtx::test::LogCapture log;
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(qtxFetchCreate(1, "https://127.0.0.1:9/", 1, 0, &a), 0);
  ASSERT_EQ(qtxFetchCreate(1, "https://127.0.0.1:9/", 1, 0, &b), 0);
  ASSERT_EQ(qtxFetchCreate(1, "https://127.0.0.1:9/", 2, 0, &c), 0);  // only 1 skips
  int warnings = 0;
  for (const auto& l : log.Lines()) {
    if (l.text.rfind("FetchCreate: certificate verification switched off", 0) == 0) {
      ++warnings;
      EXPECT_EQ(l.level, 3);
    }
  }
  EXPECT_EQ(warnings, 2);
  qtxFetchCancel(a);
  qtxFetchCancel(b);
  qtxFetchCancel(c);
}

TEST_F(FetchEntries, ArgumentErrorsAndUnknownIds) {
  uint64_t id = 0;
  EXPECT_EQ(qtxFetchCreate(1, nullptr, 0, 0, &id), -1);
  EXPECT_EQ(qtxFetchCreate(1, "http://127.0.0.1:9/", 0, 0, nullptr), -1);
  ASSERT_EQ(qtxFetchCreate(1, "http://127.0.0.1:9/", 0, 0, &id), 0);
  EXPECT_EQ(qtxFetchAddHeader(id, nullptr, "v"), -1);
  EXPECT_EQ(qtxFetchAddUrlParam(id, "n", nullptr), -1);
  EXPECT_EQ(qtxFetchSetUserAgent(id, nullptr), -1);
  EXPECT_EQ(qtxFetchSetBody(id, "text/plain", nullptr, 0), -1);
  EXPECT_EQ(qtxFetchSetBody(id, "text/plain", "x", -1), -1);
  EXPECT_EQ(qtxFetchSetProxy(id, 2, nullptr, "u", "p"), -1);
  EXPECT_EQ(qtxFetchAddFormFileDirect(id, "f", 0, "n", 0, "t", nullptr, 1), -1);
  EXPECT_EQ(qtxFetchAddHeader(id, "X-A", "1"), 0);

  const uint64_t unknown = id + 1000000;
  EXPECT_EQ(qtxFetchAddHeader(unknown, "X-A", "1"), -2);
  EXPECT_EQ(qtxFetchStart(unknown), -2);
  EXPECT_EQ(qtxFetchCancel(unknown), -2);
  qtxFetchCancel(id);
}

}  // namespace
