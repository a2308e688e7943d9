// The usage analytics object against a TLS stand-in collector: its defaults, the exact hit
// payloads, batches of ten in order, the feature switch, the 32- and 64-bit values, and a
// collector that never answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/analytics/GoogleAnalytics.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/SchedulerThread.h"
#include "app/framework/TextConvert.h"
#include "utils/http/test_server.h"

using app_test::OnAppThread;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;

namespace {

// Runs CGoogleAnalytics on the application thread, through its API methods and properties, against
// a local TLS server whose handler can be held back. The fixture sets the certificate and host
// variables before it creates the object, and teardown destroys the object before the server. A
// test sends hits with Call, then looks at the queue count or at the request bodies the server
// recorded. The handler runs apart from the test, so hold_ and arrived_ are shared under mutex_
// and every change to them is followed by a notification on changed_.
const std::string kApp = "an=Vorlan5&av=5.6.13&aid=Vorlan5&aiid=Vorlan5%205.6.13%20for%20Linux%2064bit";

// Answers for one feature name only; a question about another name reads as off, so a changed name
// in the analytics object would show up as hits that never arrive.
class Features : public IFeaturePermissionChecker {
 public:
  bool IsFeatureEnabled(const std::u16string& name) override { return on && name == u"google_analytics"; }
  bool on = true;
};

class Analytics : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs; it copes because
    // resetting the empty pointers does nothing.
    ASSERT_TRUE(pki_.ok);
    ::setenv("SSL_CERT_FILE", pki_.caCert.c_str(), 1);
    server_ = std::make_unique<vorlan_test::TestHttpServer>(
        [this](const HttpRequestSeen&) {
          std::unique_lock<std::mutex> lock(mutex_);
          // The arrival is counted before the wait, so a test can see that a request has come in
          // while its answer is still held.
          ++arrived_;
          changed_.notify_all();
          // Returns at once while hold_ is false. While it waits the mutex is free, which lets the
          // test thread read arrived_ and call Release.
          changed_.wait(lock, [this] { return !hold_; });
          return HttpReply::Make(200, "OK", "");
        },
        pki_.leafCert, pki_.leafKey);
    ::setenv("VORLAN_ANALYTICS_HOST", ("127.0.0.1:" + std::to_string(server_->Port())).c_str(), 1);
    OnAppThread([&] {
      analytics_ = std::make_unique<CGoogleAnalytics>(&features_);
      analytics_->SetTrackingId(u"UA-12345678-9");
    });
  }
  // Release comes first: a handler still waiting on hold_ would otherwise never return. The object
  // then goes on its own thread while the server still exists.
  void TearDown() override {
    Release();
    OnAppThread([&] { analytics_.reset(); });
    server_.reset();
    ::unsetenv("VORLAN_ANALYTICS_HOST");
  }
  void Release() {
    {
      // The flag changes under the mutex so that a handler between testing it and falling asleep
      // cannot miss the notification.
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  // Expects the method to be accepted and returns its result code. A refused hit is still an
  // accepted call with a code other than 0; a call that fails outright needs its own context.
  CVariant Call(const std::u16string& method, std::vector<CVariant> arguments) {
    CVariant result;
    OnAppThread([&] {
      TAPIMethodContext context(nullptr, std::move(arguments));
      EXPECT_TRUE(analytics_->CallMethod(method, context));
      result = context.result;
    });
    return result;
  }
  void Enable() {
    OnAppThread([&] {
      TAPISetterContext set(nullptr, CVariant(1));
      EXPECT_TRUE(analytics_->SetProperty(u"enabled", set));
    });
  }
  // Waits up to 30 seconds for count requests, then checks and returns every request recorded so
  // far. That can be more than count, so callers compare the size as well.
  std::vector<std::string> Bodies(size_t count) {
    EXPECT_TRUE(server_->WaitForRequests(count, 30000));
    std::vector<std::string> bodies;
    for (const HttpRequestSeen& r : server_->Requests()) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, "/collect");
      EXPECT_EQ(r.Header("Content-Type"), "text/plain");
      bodies.push_back(r.body);
    }
    return bodies;
  }

  vorlan_test::TestPki pki_;
  Features features_;
  // Declared after features_, whose address the object holds, so the checker outlives its user
  // even without TearDown.
  std::unique_ptr<vorlan_test::TestHttpServer> server_;
  std::unique_ptr<CGoogleAnalytics> analytics_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  int arrived_ = 0;
};

// Fixes the result codes: 1 while switched off, 2 for too few arguments, 3 for an argument of the
// wrong type. The two-argument event gets 2 while the object is still off, so the argument count
// is judged before the switch.
TEST_F(Analytics, StartsOffAndRefusesHits) {
  CVariant enabled, count;
  OnAppThread([&] {
    TAPIGetterContext e(nullptr), q(nullptr);
    analytics_->GetProperty(u"enabled", e);
    analytics_->GetProperty(u"queueCount", q);
    enabled = e.result;
    count = q.result;
    TAPISetterContext set(nullptr, CVariant(5));
    EXPECT_FALSE(analytics_->SetProperty(u"queueCount", set));
  });
  EXPECT_FALSE(enabled.GetBool());
  // This is the batch size, not the number of waiting hits: GetQueuedCount is 0 at the end of this
  // same test.
  EXPECT_EQ(count.GetLong(), 10);
  EXPECT_EQ(Call(u"pageViewHit", {CVariant(u"p"), CVariant(u"t")}), CVariant(1));
  EXPECT_EQ(Call(u"flushData", {}), CVariant(1));
  EXPECT_EQ(Call(u"eventHit", {CVariant(u"a"), CVariant(u"b")}), CVariant(2));
  Enable();
  // The fourth argument is the text "1"; it is not converted to a number but refused.
  EXPECT_EQ(Call(u"eventHit", {CVariant(u"a"), CVariant(u"b"), CVariant(u"c"), CVariant(u"1")}), CVariant(3));
  OnAppThread([&] { EXPECT_EQ(analytics_->GetQueuedCount(), 0u); });
}

TEST_F(Analytics, HitsAreSentAsTheyWereBuiltInOrder) {
  Enable();
  struct Row {
    std::u16string method;
    std::vector<CVariant> arguments;
    std::string payload;
  };
  // Ends in an ampersand and the rows add another, so the expected payloads do hold two in a row,
  // as in "tid=UA-12345678-9&&dp=".
  const std::string common = "&v=1&tid=UA-12345678-9&";
  const Row rows[] = {
      {u"pageViewHit",
       {CVariant(u"/main page"), CVariant(u"Main~")},
       "t=pageview" + common + "&dp=/main%20page&dt=Main%7E"},
      {u"screenViewHit", {CVariant(u"Dialer")}, "t=screenview" + common + "&" + kApp + "&cd=Dialer"},
      {u"eventHit",
       {CVariant(u"General"), CVariant(u"Call"), CVariant(u"Hold"), CVariant(0)},
       "t=event" + common + "&" + kApp + "&ec=General&ea=Call&el=Hold&ev=0"},
      {u"eventHit",
       {CVariant(u"a"), CVariant(u"b"), CVariant(u""), CVariant::FromLong(4294967294)},
       "t=event" + common + "&" + kApp + "&ec=a&ea=b&el=&ev=4294967294"},
      {u"eventHit",
       {CVariant(u"a"), CVariant(u"b"), CVariant(u"c"), CVariant::FromLong(4294967295)},
       "t=event" + common + "&" + kApp + "&ec=a&ea=b&el=c&ev=4294967295"},
      {u"timingHit",
       {CVariant(u"Call"), CVariant(u"Duration"), CVariant(u"An audio call"), CVariant::FromLong(4294967297)},
       "t=timing" + common + "&" + kApp + "&utc=Call&utv=Duration&utl=An%20audio%20call&utt=4294967297"},
      {u"timingHit",
       {CVariant(u"c"), CVariant(u"v"), CVariant(u"l"), CVariant::FromLong(9223372036854775807LL)},
       "t=timing" + common + "&" + kApp + "&utc=c&utv=v&utl=l&utt=9223372036854775807"},
  };
  // Filled in the order of the calls, so one comparison of the two lists checks content, order and
  // number together.
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    EXPECT_EQ(Call(row.method, row.arguments), CVariant(0)) << row.payload;
    expected.push_back(row.payload);
  }
  // Three more make ten: the tenth hands the batch over without a flush.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Call(u"screenViewHit", {CVariant(UTF8ToU16("s" + std::to_string(i)))}), CVariant(0));
    expected.push_back("t=screenview" + common + "&" + kApp + "&cd=s" + std::to_string(i));
  }
  // Seven rows and three more hits reach the batch size of 10, and the queue must be empty as soon
  // as the tenth call has returned.
  OnAppThread([&] { EXPECT_EQ(analytics_->GetQueuedCount(), 0u); });
  EXPECT_EQ(Bodies(10), expected);
}

// An event's value is 32 bits unsigned and a timing's time not negative: one past them fails
// the method with the range and queues no hit, where its low bits went out (2^32+1 as 1, -1 as
// 4294967295, a time of -1 as 18446744073709551615 ms).
TEST_F(Analytics, AnEventValuePastItsRangeFailsAndQueuesNoHit) {
  Enable();
  const std::string event = "argument 4 must be a whole number from 0 to 4294967295";
  const std::string timing = "argument 4 must be a whole number from 0 to 9223372036854775807";
  const struct {
    const char16_t* method;
    CVariant past;
    // A reference to one of the two strings above, which live until the end of the test.
    const std::string& refusal;
  } rows[] = {
      {u"eventHit", CVariant::FromLong(4294967296), event}, {u"eventHit", CVariant::FromLong(4294967297), event},
      {u"eventHit", CVariant(-1), event},                   {u"timingHit", CVariant(-1), timing},
      {u"timingHit", CVariant::FromSize(uint64_t{1} << 63), timing},
  };
  for (const auto& row : rows) {
    OnAppThread([&] {
      // Builds its own context because Call expects success, and because the error text has to be
      // read from it.
      TAPIMethodContext context(nullptr, std::vector<CVariant>{CVariant(u"a"), CVariant(u"b"), CVariant(u"c"), row.past});
      EXPECT_FALSE(analytics_->CallMethod(row.method, context)) << U16ToUTF8(row.past.ToString());
      EXPECT_EQ(U16ToUTF8(context.errorText), row.refusal);
      EXPECT_EQ(analytics_->GetQueuedCount(), 0u);
    });
  }
}

TEST_F(Analytics, WithoutTheFeatureAFlushDropsTheHits) {
  Enable();
  // Only the feature goes off; the object stays enabled. The hit is therefore still accepted with
  // 0, and the flush also answers 0 although it sends nothing.
  features_.on = false;
  EXPECT_EQ(Call(u"screenViewHit", {CVariant(u"x")}), CVariant(0));
  EXPECT_EQ(Call(u"flushData", {}), CVariant(0));
  OnAppThread([&] { EXPECT_EQ(analytics_->GetQueuedCount(), 0u); });
  features_.on = true;
  EXPECT_EQ(Call(u"screenViewHit", {CVariant(u"y")}), CVariant(0));
  EXPECT_EQ(Call(u"flushData", {}), CVariant(0));
  auto bodies = Bodies(1);
  // One body in total shows that the hit for x was dropped by the flush and not kept for the next
  // one.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("&cd=y"), std::string::npos);
}

TEST_F(Analytics, ACollectorThatNeverAnswersDoesNotHoldTheEnd) {
  {
    // Set before the first hit, so that no request can be answered early.
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  Enable();
  for (int i = 0; i < 3; ++i) Call(u"screenViewHit", {CVariant(u"x")});
  // Three hits are fewer than a batch, so without the flush nothing would be sent.
  Call(u"flushData", {});
  {
    // The object may go only after one request has reached the server; otherwise all three hits
    // could be dropped and the count below would be 0.
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= 1; }));
  }
  // Destruction waits for the current request (at most its 10 s limit) and drops the rest.
  std::future<void> destroyed =
      std::async(std::launch::async, [&] { OnAppThread([&] { analytics_.reset(); }, std::chrono::seconds(60)); });
  // hold_ is still true here, so the object has to end without an answer from the server. Release
  // follows only after this check.
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  Release();
  std::lock_guard<std::mutex> lock(mutex_);
  // One arrival out of three hits: the second was not sent while the first was unanswered, and
  // destruction dropped the other two.
  EXPECT_EQ(arrived_, 1);
}

}  // namespace
