// libcurl opened on the first call: not open before it, and every kind of variadic value
// (long, object pointer, function pointer, curl_off_t, blob; information written through a
// pointer; the multi handle's options) reaches libcurl as the type libcurl reads it as.
#include "platform/curl_library/curl_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "utils/http/test_server.h"

namespace {

using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;
using vorlan_test::TestHttpServer;

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The first test of the program: nothing before it made a curl call.
TEST(CurlLibrary, IsOpenedByTheFirstCallNotBefore) {
  EXPECT_FALSE(qtx::platform::CurlLibraryLoaded());
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_TRUE(qtx::platform::CurlLibraryLoaded());
  curl_easy_cleanup(easy);
  std::string why = "left over";
  EXPECT_TRUE(qtx::platform::LoadCurlLibrary(why));
  EXPECT_EQ(why, "");
}

TEST(CurlLibrary, EachKindOfOptionAndInformationReachesLibcurl) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "0123456789"); });
  const std::string url = server.BaseUrl() + "/probe";
  struct Row {
    const char* label;
    curl_off_t largest;  // CURLOPT_MAXFILESIZE_LARGE, 0 for none
    CURLcode result;
    const char* body;
  };
  const Row rows[] = {{"no bound", 0, CURLE_OK, "0123456789"},
                      {"bound above the body", 10, CURLE_OK, "0123456789"},
                      {"bound below the body", 4, CURLE_FILESIZE_EXCEEDED, ""}};
  for (const Row& row : rows) {
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    std::string body;
    curl_slist* headers = curl_slist_append(nullptr, "X-Probe: forwarded");
    static const char kNoCertificates[] = "";
    curl_blob noCertificates{const_cast<char*>(kNoCertificates), 0, CURL_BLOB_COPY};
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK) << row.label;         // object pointer
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), CURLE_OK) << row.label;             // long
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect), CURLE_OK) << row.label;  // function pointer
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK) << row.label;
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK) << row.label;
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, row.largest), CURLE_OK) << row.label;  // curl_off_t
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &noCertificates), CURLE_OK) << row.label;    // blob
    EXPECT_EQ(curl_easy_perform(easy), row.result) << row.label << ": " << curl_easy_strerror(row.result);
    EXPECT_EQ(body, row.body) << row.label;
    long status = 0;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK) << row.label;
    EXPECT_EQ(status, 200) << row.label;
    char* effective = nullptr;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK) << row.label;
    EXPECT_EQ(std::string(effective ? effective : ""), url) << row.label;
    curl_off_t received = -1;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received), CURLE_OK) << row.label;
    EXPECT_EQ(received, static_cast<curl_off_t>(std::string(row.body).size())) << row.label;
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  const std::vector<HttpRequestSeen> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const HttpRequestSeen& request : seen) EXPECT_EQ(request.Header("X-Probe"), "forwarded");
}

int OnTimer(CURLM*, long, void* calls) {
  ++*static_cast<int*>(calls);
  return 0;
}

TEST(CurlLibrary, TheMultiHandlesOptionsAndTransfersReachLibcurl) {
  TestHttpServer server([](const HttpRequestSeen&) { return HttpReply::Make(200, "OK", "multi"); });
  CURLM* multi = curl_multi_init();
  ASSERT_NE(multi, nullptr);
  int timerCalls = 0;
  EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L), CURLM_OK);
  EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &OnTimer), CURLM_OK);
  EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &timerCalls), CURLM_OK);
  EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 2L), CURLM_OK);
  CURL* easy = curl_easy_init();
  std::string body;
  const std::string url = server.BaseUrl() + "/multi";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_multi_add_handle(multi, easy), CURLM_OK);
  EXPECT_GT(timerCalls, 0);  // libcurl called the timer set through the forwarded option
  int running = 1;
  CURLcode result = CURLE_AGAIN;
  for (int round = 0; round < 1000 && result == CURLE_AGAIN; ++round) {
    ASSERT_EQ(curl_multi_perform(multi, &running), CURLM_OK);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    if (result == CURLE_AGAIN) {
      long wait = -1;
      curl_multi_timeout(multi, &wait);
      int ready = 0;
      ASSERT_EQ(curl_multi_poll(multi, nullptr, 0, wait < 0 || wait > 100 ? 100 : static_cast<int>(wait), &ready),
                CURLM_OK);
    }
  }
  EXPECT_EQ(result, CURLE_OK);
  EXPECT_EQ(body, "multi");
  EXPECT_EQ(curl_multi_wakeup(multi), CURLM_OK);
  EXPECT_EQ(curl_multi_remove_handle(multi, easy), CURLM_OK);
  EXPECT_STREQ(curl_multi_strerror(CURLM_OK), "No error");
  curl_easy_cleanup(easy);
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
}

}  // namespace
