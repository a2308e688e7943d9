// The RTSP client against a stand-in server of the test: the outcome each kind of reply (or
// none) reaches the handler as, the requests one at a time, the Range header on PLAY only,
// stopping inside a callback, shutting down, detaching the handler; and the Q.850 causes of
// RTSP status codes and libcurl results.
#include "engine/rtsp/rtsp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/rtsp/rtsp_causes.h"
#include "engine/rtsp/rtsp_stand_in_server.h"
#include "peer/peer_port.h"

namespace {

using qtx::RtspClient;
using qtx::RtspMessage;
using qtx::RtspUrl;
using rtsptest::StandInServer;

// What the handler was told, in order: "success 200", "failure 404", "failure-no-response",
// "timeout", "local 7".
class Outcomes : public qtx::RtspHandler {
 public:
  // The hook runs before the outcome is recorded, so once Wait(1) returns after a success,
  // whatever onSuccess does has already been done. The tests that stop the client or hold the
  // callback open rely on this order.
  void OnSuccess(RtspClient*, const RtspMessage& reply) override {
    if (onSuccess) onSuccess();
    Add("success " + std::to_string(reply.GetStatusCode()));
  }
  void OnFailure(RtspClient*, const RtspMessage& reply) override {
    // NoResponse() is tested before the status code is used, so a failure that carries no usable
    // reply gets its own text instead of a number. The RTSP/1.1 row below ends here.
    Add(reply.NoResponse() ? std::string("failure-no-response") : "failure " + std::to_string(reply.GetStatusCode()));
  }
  void OnTimeout(RtspClient*) override { Add("timeout"); }
  // The text is stored before Add() announces the outcome, so a test that has waited for the
  // outcome can read localText without taking the mutex. The inner scope releases m first because
  // Add() locks it again and std::mutex is not recursive.
  void OnLocalFailure(RtspClient*, int code, const char* text) override {
    {
      std::lock_guard lock(m);
      localText = text;
    }
    Add("local " + std::to_string(code));
  }
  // Returns true as soon as at least n outcomes are recorded, even if they came before the call,
  // and false when the time runs out. It does not prove that no further outcome follows; tests
  // compare Got() for that.
  bool Wait(size_t n, int seconds = 30) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return got.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can compare it while callbacks go on adding.
  std::vector<std::string> Got() {
    std::lock_guard lock(m);
    return got;
  }
  void Add(const std::string& what) {
    {
      std::lock_guard lock(m);
      got.push_back(what);
    }
    changed.notify_all();
  }

  std::mutex m;
  std::condition_variable changed;
  std::vector<std::string> got;
  std::string localText;
  // Called on the thread that delivers the callback and read without the mutex, so tests set it
  // before they send the first request.
  std::function<void()> onSuccess;
};

TEST(RtspClient, RepliesReachTheHandlerAs) {
  struct Row {
    const char* name;
    const char* statusLine;  // null: the server never answers
    const char* outcome;
  };
  const Row rows[] = {
      {"200", "RTSP/1.0 200 OK", "success 200"},
      {"302 as failure", "RTSP/1.0 302 Moved Temporarily", "failure 302"},
      {"404", "RTSP/1.0 404 Not Found", "failure 404"},
      {"401 without a challenge", "RTSP/1.0 401 Unauthorized", "failure 401"},
      {"RTSP/1.1", "RTSP/1.1 200 OK", "failure-no-response"},
      {"a 1xx alone: libcurl waits for the final reply", "RTSP/1.0 100 Continue", "timeout"},
      {"silence", nullptr, "timeout"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // An empty string from this lambda makes the server stay silent, which is how the null status
    // line becomes a request without an answer.
    StandInServer server([&](const std::string& request) {
      return r.statusLine ? StandInServer::Reply(request, r.statusLine) : std::string();
    });
    // Declared before the client so that it is destroyed after it: the client holds a plain
    // pointer to this handler. The other tests keep the same order.
    Outcomes outcomes;
    RtspClient client(&outcomes);
    const auto start = std::chrono::steady_clock::now();
    // Zero only means that the request was accepted; its result arrives later through the handler.
    ASSERT_EQ(client.Options(RtspUrl(server.Url("/live"), "")), 0);
    ASSERT_TRUE(outcomes.Wait(1));
    EXPECT_EQ(outcomes.Got(), std::vector<std::string>{r.outcome});
    if (std::string(r.outcome) == "timeout") {
      // The clock started before the request was made, so the measured time covers the whole wait.
      // The 500 ms of slack tolerates a timer that fires slightly early, while a time-out reported
      // at once still fails.
      EXPECT_GE(std::chrono::steady_clock::now() - start,
                std::chrono::milliseconds(RtspClient::kResponseTimeoutMs - 500))
          << "the response time-out";
    }
    // The client goes on with the next request after any outcome.
    ASSERT_EQ(client.Options(RtspUrl(server.Url("/live"), "")), 0);
    // Only the arrival of the second request is checked, not its outcome, which spares the silent
    // rows a second full response time-out.
    EXPECT_TRUE(server.WaitRequests(2));
  }
}

TEST(RtspClient, UnreachablePortIsALocalFailure) {
  Outcomes outcomes;
  RtspClient client(&outcomes);
  const int port = peertest::FreeLoopbackPort();
  // A refused connection is not reported by the return value, which is still 0, but through
  // OnLocalFailure with libcurl's own code: CURLE_COULDNT_CONNECT is 7, so the outcome reads
  // "local 7".
  ASSERT_EQ(client.Describe(RtspUrl("rtsp://127.0.0.1:" + std::to_string(port) + "/x", "")), 0);
  ASSERT_TRUE(outcomes.Wait(1));
  EXPECT_EQ(outcomes.Got(), std::vector<std::string>{"local " + std::to_string(CURLE_COULDNT_CONNECT)});
  EXPECT_EQ(outcomes.localText, curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

TEST(RtspClient, StatesOfTheFirstRequestAndOneRequestAtATime) {
  StandInServer server([](const std::string& request) { return StandInServer::Reply(request, "RTSP/1.0 200 OK"); });
  Outcomes outcomes;
  qtx::hooktest::LogCapture log;
  RtspClient client(&outcomes);
  size_t seenInFirstCallback = 0;
  outcomes.onSuccess = [&] {
    // Zero marks "not recorded yet", so only the first callback stores a count. The request being
    // answered has already reached the server, so the count is at least 1; it would be 2 if
    // DESCRIBE had been sent without waiting for this callback.
    if (seenInFirstCallback == 0) seenInFirstCallback = server.Requests().size();
  };
  const RtspUrl url(server.Url("/s"), "");
  ASSERT_EQ(client.Options(url), 0);
  ASSERT_EQ(client.Describe(url), 0);
  ASSERT_TRUE(outcomes.Wait(2));
  EXPECT_EQ(seenInFirstCallback, 1u) << "the second request waited for the first's callback";
  // The last transition, 3 back to 2, belongs to the second request: the client returns to state 2
  // rather than starting again from 0. Each line is looked up by itself, so the loop does not
  // check their order.
  for (const char* line : {"State: 0 -> 1", "State: 1 -> 2", "State: 2 -> 3", "State: 3 -> 2"})
    EXPECT_TRUE(log.Has(line)) << line;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(StandInServer::Method(requests[0]), "OPTIONS");
  EXPECT_EQ(StandInServer::Method(requests[1]), "DESCRIBE");
}

TEST(RtspClient, RangeGoesWithPlayOnly) {
  StandInServer server([](const std::string& request) {
    // Only the SETUP reply names a session. The later requests must therefore get the identifier
    // from what libcurl remembered, without the ";timeout=60" parameter being part of it.
    return StandInServer::Reply(request, "RTSP/1.0 200 OK",
                                StandInServer::Method(request) == "SETUP" ? "Session: 1234ABCD;timeout=60\r\n" : "");
  });
  Outcomes outcomes;
  RtspClient client(&outcomes);
  const RtspUrl url(server.Url("/av"), "");
  qtx::rtsp::TransportHeader transport;
  qtx::rtsp::TransportSpec spec;
  spec.hasClientPort = true;
  spec.clientPort = {40000, 40001};
  transport.Append(spec);
  // The relative control URL is resolved against the base by appending: "trackID=0" with a base
  // ending in "/av" gives "/av/trackID=0", which the last check of this test looks for in the
  // request.
  ASSERT_EQ(client.Setup(RtspUrl("trackID=0", url.ToString()), transport), 0);
  ASSERT_EQ(client.Play(url, "npt=0-"), 0);
  ASSERT_EQ(client.Options(url), 0);
  ASSERT_EQ(client.Teardown(url), 0);
  ASSERT_TRUE(outcomes.Wait(4));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* methods[] = {"SETUP", "PLAY", "OPTIONS", "TEARDOWN"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(StandInServer::Method(requests[i]), methods[i]);
    // Comparing the search result with i == 1 checks both directions at once: the header must be
    // present on PLAY and absent from the other three.
    EXPECT_EQ(requests[i].find("Range: npt=0-") != std::string::npos, i == 1);
    EXPECT_NE(requests[i].find("User-Agent: "), std::string::npos);
    EXPECT_NE(requests[i].find("CSeq: "), std::string::npos);
    if (i > 0) {
      EXPECT_NE(requests[i].find("Session: 1234ABCD"), std::string::npos) << "libcurl keeps the session";
    }
  }
  EXPECT_NE(requests[0].find("Transport: RTP/AVP;unicast;client_port=40000-40001"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("rtsp://127.0.0.1:" + std::to_string(server.port()) + "/av/trackID=0"), std::string::npos);
}

// The account's password goes out only when the server asks for it, in the strongest scheme
// it offers: never in clear with the first request (libcurl's default, Basic, did that to
// every server), and Digest where the server offers Digest.
TEST(RtspClient, CredentialsOnlyAsTheServerAsks) {
  struct Row {
    const char* name;
    const char* challenge;                    // null: the server asks for none
    std::vector<std::string> authorizations;  // scheme of each request's Authorization, "-" for none
  };
  const Row rows[] = {
      {"no challenge", nullptr, {"-"}},
      {"Digest", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"a1b2c3\"\r\n", {"-", "Digest"}},
      {"Digest beside Basic",
       "WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"a1b2c3\"\r\n",
       {"-", "Digest"}},
      // Kept: many cameras offer nothing else.
      {"Basic alone", "WWW-Authenticate: Basic realm=\"cam\"\r\n", {"-", "Basic"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StandInServer server([&](const std::string& request) {
      // The server challenges until a request carries an Authorization header and then accepts it
      // whatever it contains, so the test covers the choice of scheme and not the correctness of
      // the digest. The leading line break makes the search match only at the start of a header
      // line.
      if (r.challenge != nullptr && request.find("\r\nAuthorization: ") == std::string::npos)
        return StandInServer::Reply(request, "RTSP/1.0 401 Unauthorized", r.challenge);
      return StandInServer::Reply(request, "RTSP/1.0 200 OK");
    });
    Outcomes outcomes;
    RtspClient client(&outcomes);
    client.SetUsername("user");
    client.SetPassword("secret");
    ASSERT_EQ(client.Describe(RtspUrl(server.Url("/cam"), "")), 0);
    ASSERT_TRUE(outcomes.Wait(1));
    // The 401 that led to the second attempt is not reported; the handler hears only the final
    // result. A 401 without a challenge, in the first test, does reach it as a failure.
    EXPECT_EQ(outcomes.Got(), std::vector<std::string>{"success 200"});
    std::vector<std::string> schemes;
    for (const std::string& request : server.Requests()) {
      const size_t at = request.find("\r\nAuthorization: ");
      // 17 is the length of the searched text: two for the line break, 13 for the name, two for
      // the colon and space. The scheme runs from there to the next space, so "Authorization:
      // Digest username=..." yields "Digest".
      schemes.push_back(at == std::string::npos ? "-" : request.substr(at + 17, request.find(' ', at + 17) - at - 17));
      EXPECT_EQ(request.find("secret"), std::string::npos) << "the password itself never goes out";
    }
    // Comparing whole lists also fixes the number of requests: one without a challenge, two with
    // one.
    EXPECT_EQ(schemes, r.authorizations);
  }
}

TEST(RtspClient, StopInsideACallback) {
  StandInServer server([](const std::string& request) { return StandInServer::Reply(request, "RTSP/1.0 200 OK"); });
  Outcomes outcomes;
  RtspClient client(&outcomes);
  outcomes.onSuccess = [&] { client.Stop(); };
  const RtspUrl url(server.Url("/s"), "");
  ASSERT_EQ(client.Options(url), 0);
  ASSERT_EQ(client.Describe(url), 0);  // queued behind the first, never started
  ASSERT_TRUE(outcomes.Wait(1));
  // Stop() is called from within the callback, so kStopped may be reached only after the outcome
  // was recorded. The loop polls for it, with a limit of ten seconds so that a client that never
  // stops fails the test instead of hanging it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client.GetState() != RtspClient::kStopped && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(client.GetState(), RtspClient::kStopped);
  EXPECT_EQ(client.Options(url), -2);
  client.Shutdown();
  EXPECT_EQ(outcomes.Got().size(), 1u);
  EXPECT_EQ(server.Requests().size(), 1u) << "the queued DESCRIBE never left";
}

TEST(RtspClient, ShutdownAndDetachingTheHandler) {
  {
    Outcomes outcomes;
    RtspClient idle(&outcomes);
    idle.Shutdown();  // never started: returns at once
    EXPECT_EQ(idle.GetState(), RtspClient::kIdle);
  }
  StandInServer server([](const std::string& request) { return StandInServer::Reply(request, "RTSP/1.0 200 OK"); });
  Outcomes outcomes;
  RtspClient client(&outcomes);
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::vector<std::string> order;
  outcomes.onSuccess = [&] {
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    // Waiting releases m, so the main thread can set release and the detaching thread can add its
    // entry meanwhile. The time limit keeps a failed test from blocking the callback for good.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    order.push_back("callback returned");
  };
  ASSERT_EQ(client.Options(RtspUrl(server.Url("/s"), "")), 0);
  {
    std::unique_lock lock(m);
    // The handler is detached only once the callback is known to be running; otherwise
    // SetHandler() could finish first and the order would prove nothing.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
  }
  // SetHandler() has to block until the running callback returns, so it needs a thread of its own:
  // the main thread must stay free to set release.
  std::thread detach([&] {
    client.SetHandler(nullptr);
    std::lock_guard lock(m);
    order.push_back("handler detached");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a detach that does not wait
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // After the join both entries have been written, so order can be read without the lock.
  detach.join();
  EXPECT_EQ(order, (std::vector<std::string>{"callback returned", "handler detached"}));
  // The client still sends requests without a handler. The single outcome counted at the end is
  // the one from the first request, recorded after its hook returned.
  ASSERT_EQ(client.Options(RtspUrl(server.Url("/s"), "")), 0);
  ASSERT_TRUE(server.WaitRequests(2));
  client.Shutdown();
  EXPECT_EQ(client.GetState(), RtspClient::kStopped);
  EXPECT_EQ(outcomes.Got().size(), 1u) << "nothing reaches a detached handler";
}

TEST(RtspCauses, StatusCodesAndCurlResults) {
  // Pairs of RTSP status and expected cause. 200 and 299 probe both ends of the success range,
  // while 100, 0 and 500 show that codes from quite different ranges share cause 127.
  const std::pair<int, int> statuses[] = {{200, 16}, {299, 16}, {301, 41},  {302, 41},  {401, 57}, {403, 127},
                                          {404, 3},  {407, 57}, {408, 127}, {100, 127}, {0, 127},  {500, 127}};
  for (const auto& [status, cause] : statuses) EXPECT_EQ(qtx::RtspStatusToCause(status), cause) << status;
  // Pairs of libcurl result and expected cause. Failed name lookups (5 for the proxy, 6 for the
  // host) give 38, but a refused connection (7) gives 127, and a time-out (28) gives 102.
  const std::pair<int, int> results[] = {{0, 16},  {5, 38},  {6, 38},  {7, 127}, {28, 102},
                                         {67, 57}, {85, 41}, {86, 79}, {35, 127}};
  for (const auto& [code, cause] : results) EXPECT_EQ(qtx::CurlCodeToCause(code), cause) << code;
}

}  // namespace
