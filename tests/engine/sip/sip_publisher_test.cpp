// SipPublisher: the publication table (state × answer → state, events 56/57/58, the stack's
// retry time and the local retry), updates collapsed while a PUBLISH is out, removal in each
// state, the give-up codes and publishing again after a registration, on a fake DUM and a
// recorded timer.
#include "engine/sip/sip_publisher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/core/publication_events.h"
#include "sip/dum/Handle.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

std::vector<std::string> g_events;

class FakeDum : public SipPublisher::Dum {
 public:
  std::unique_ptr<sip::Contents> MakePidf(uint64_t userId, int status, const sip::Data& note) override {
    if (accountGone) return nullptr;
    return std::make_unique<sip::PlainContents>(
        sip::Data(std::to_string(userId) + (status == 1 ? " open " : " closed ") + note.c_str()));
  }
  bool Publish(uint64_t, std::unique_ptr<sip::Contents> body, uint32_t expires,
               sip::ClientPublicationHandle& handle) override {
    if (publishRefused) return false;
    handle = sip::ClientPublicationHandle(registry, ++last);
    sent.push_back("PUBLISH " + std::to_string(last) + " " + std::to_string(expires) + " " +
                   body->getBodyData().c_str());
    return true;
  }
  void Update(const sip::ClientPublicationHandle& h, std::unique_ptr<sip::Contents> body) override {
    sent.push_back("UPDATE " + std::to_string(h.getId()) + " " + body->getBodyData().c_str());
  }
  void End(const sip::ClientPublicationHandle& h) override { sent.push_back("END " + std::to_string(h.getId())); }
  void Post(std::function<void()> task) override { posted.push_back(std::move(task)); }

  bool accountGone = false;
  bool publishRefused = false;  // Publish finds the account gone
  std::shared_ptr<sip::HandleRegistry> registry = std::make_shared<sip::HandleRegistry>();
  uint64_t last = 0;
  std::vector<std::string> sent;
  std::vector<std::function<void()>> posted;
};

struct Fixture {
  Fixture() {
    g_events.clear();
    publisher.SetDialogUsageManager(&dum);
    publisher.SetScheduler([this](uint64_t ms, std::function<void()> task) {
      delays.push_back(static_cast<int64_t>(ms / 1000));
      timers.push_back(std::move(task));
    });
    publisher.SetEventSink([](IEvent* e) {
      std::unique_ptr<IEvent> owned(e);
      std::vector<qtx_slot> table(kCallbackTableSlots, nullptr);
      table[56] = reinterpret_cast<qtx_slot>(+[](qtx_id u) { g_events.push_back("56:" + std::to_string(u)); });
      table[57] = reinterpret_cast<qtx_slot>(+[](qtx_id u) { g_events.push_back("57:" + std::to_string(u)); });
      table[58] = reinterpret_cast<qtx_slot>(+[](qtx_id u) { g_events.push_back("58:" + std::to_string(u)); });
      owned->Invoke(table.data());
    });
  }
  sip::ClientPublicationHandle H(uint64_t id) { return sip::ClientPublicationHandle(dum.registry, id); }
  // Runs what was posted to the SIP thread: a new publication's PUBLISH among it.
  void RunPosted() {
    auto p = std::move(dum.posted);
    dum.posted.clear();
    for (auto& f : p) f();
  }
  // Adds a new publication and lets the SIP thread send its PUBLISH.
  int AddSent(uint64_t userId, int status, const char* note, int64_t expires) {
    const int result = publisher.Add(userId, status, note, expires);
    RunPosted();
    return result;
  }
  void RunTimers() {
    auto t = std::move(timers);
    timers.clear();
    for (auto& f : t) f();
    auto p = std::move(dum.posted);
    dum.posted.clear();
    for (auto& f : p) f();
  }

  FakeDum dum;
  SipPublisher publisher;
  std::vector<int64_t> delays;
  std::vector<std::function<void()>> timers;
};

std::unique_ptr<sip::SipMessage> Response(int code) {
  return sip::SipMessage::make(
      sip::Data("SIP/2.0 " + std::to_string(code) +
                " X\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\n"
                "Call-ID: p1\r\nCSeq: 1 PUBLISH\r\nSIP-ETag: e1\r\nContent-Length: 0\r\n\r\n"));
}

TEST(SipPublisher, PublishUpdateAndCollapse) {
  Fixture f;
  EXPECT_EQ(f.publisher.Add(7, 1, "here", 600), 0);
  // The caller builds no PUBLISH: the SIP thread does, from a posted task.
  EXPECT_TRUE(f.dum.sent.empty());
  EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kPublishing);
  f.RunPosted();
  // Unchanged: nothing sent, even with another expiry.
  EXPECT_EQ(f.publisher.Add(7, 1, "here", 60), 1);
  // Three changes while the PUBLISH is out make one update with the last values.
  EXPECT_EQ(f.publisher.Add(7, 0, "a", 600), 1);
  EXPECT_EQ(f.publisher.Add(7, 1, "b", 600), 1);
  EXPECT_EQ(f.publisher.Add(7, 0, "away", 600), 1);
  EXPECT_EQ(f.dum.sent, (std::vector<std::string>{"PUBLISH 1 600 7 open here"}));
  f.publisher.onSuccess(f.H(1), *Response(200));
  EXPECT_EQ(f.dum.sent.back(), "UPDATE 1 7 closed away");
  EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kUpdating);
  f.publisher.onSuccess(f.H(1), *Response(200));
  f.publisher.onSuccess(f.H(1), *Response(200));  // the stack's refresh: no event
  EXPECT_EQ(g_events, (std::vector<std::string>{"56:7", "56:7"}));
  EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kPublished);
  // A change of a published one goes at once.
  EXPECT_EQ(f.publisher.Add(7, 1, "back", 600), 1);
  EXPECT_EQ(f.dum.sent.back(), "UPDATE 1 7 open back");
  // Removal expires it; its answer forgets it.
  f.publisher.onSuccess(f.H(1), *Response(200));
  EXPECT_EQ(f.publisher.Remove(7), 0);
  EXPECT_EQ(f.dum.sent.back(), "END 1");
  f.publisher.onRemove(f.H(1), *Response(200));
  EXPECT_EQ(f.publisher.Remove(7), -2);
  EXPECT_EQ(f.publisher.StateOf(7), -1);
}

// Failures: the give-up codes post 58 and refuse publishing until the account registers
// again; other codes retry locally after 2, 4, 8, 16, 30, 30 s, each with 57 and a new PUBLISH.
TEST(SipPublisher, FailuresGiveUpOrRetry) {
  for (int code : {401, 403, 405, 407, 489, 501}) {
    SCOPED_TRACE(code);
    Fixture f;
    ASSERT_EQ(f.AddSent(7, 1, "", 600), 0);
    f.publisher.onFailure(f.H(1), *Response(code));
    EXPECT_EQ(g_events, (std::vector<std::string>{"58:7"}));
    EXPECT_EQ(f.publisher.Add(7, 1, "", 600), -2);
    f.publisher.AllowPublishing(7);
    EXPECT_EQ(f.publisher.Add(7, 1, "", 600), 0);
    EXPECT_TRUE(f.timers.empty());
  }
  Fixture f;
  ASSERT_EQ(f.AddSent(7, 1, "", 600), 0);
  for (int i = 0; i < 6; ++i) {
    f.publisher.onFailure(f.H(f.dum.last), *Response(i % 2 == 0 ? 500 : 408));
    EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kRetryingLocal);
    f.RunTimers();
    EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kPublishing);
  }
  EXPECT_EQ(f.delays, (std::vector<int64_t>{2, 4, 8, 16, 30, 30}));
  EXPECT_EQ(g_events, std::vector<std::string>(6, "57:7"));
  EXPECT_EQ(f.dum.sent.size(), 7u);
  // An accepted PUBLISH starts the back-off again.
  f.publisher.onSuccess(f.H(f.dum.last), *Response(200));
  f.publisher.onFailure(f.H(f.dum.last), *Response(500));
  EXPECT_EQ(f.delays.back(), 2);
}

TEST(SipPublisher, StackRetriesAndRemovalTimeouts) {
  Fixture f;
  ASSERT_EQ(f.AddSent(7, 1, "", 600), 0);
  EXPECT_EQ(f.publisher.onRequestRetry(f.H(1), 60, *Response(503)), 60);
  EXPECT_EQ(f.publisher.onRequestRetry(f.H(1), 0, *Response(503)), 4);
  f.publisher.onSuccess(f.H(1), *Response(200));
  EXPECT_EQ(g_events, (std::vector<std::string>{"57:7", "57:7", "56:7"}));
  ASSERT_EQ(f.publisher.Remove(7), 0);
  // A removal is sent again once, then given up.
  EXPECT_EQ(f.publisher.onRequestRetry(f.H(1), 0, *Response(408)), 2);
  EXPECT_EQ(f.publisher.onRequestRetry(f.H(1), 0, *Response(408)), -1);
  // Unknown publications are refused.
  EXPECT_EQ(f.publisher.onRequestRetry(f.H(99), 5, *Response(408)), -1);
  f.publisher.onSuccess(f.H(99), *Response(200));
  EXPECT_EQ(f.dum.sent.back(), "END 99");
}

// Removal while a request or a retry is out; and a new publication while the old one ends.
TEST(SipPublisher, RemoveWhileBusy) {
  {
    Fixture f;
    ASSERT_EQ(f.AddSent(7, 1, "", 600), 0);
    ASSERT_EQ(f.publisher.Remove(7), 0);
    f.publisher.onSuccess(f.H(1), *Response(200));
    EXPECT_EQ(f.dum.sent.back(), "END 1");
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(f.publisher.onRequestRetry(f.H(1), 0, *Response(408)), 2);  // the removal, once
  }
  {
    Fixture f;
    ASSERT_EQ(f.AddSent(7, 1, "", 600), 0);
    f.publisher.onFailure(f.H(1), *Response(500));
    ASSERT_EQ(f.publisher.Remove(7), 0);
    f.RunTimers();  // the retry finds it unlisted and sends nothing
    EXPECT_EQ(f.dum.sent.size(), 1u);
  }
  {
    Fixture f;
    ASSERT_EQ(f.AddSent(7, 1, "", 600), 0);
    f.publisher.onSuccess(f.H(1), *Response(200));
    ASSERT_EQ(f.publisher.Remove(7), 0);
    ASSERT_EQ(f.AddSent(7, 0, "new", 600), 0);
    f.publisher.onRemove(f.H(1), *Response(200));  // the old one's end leaves the new entry
    EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kPublishing);
    EXPECT_EQ(f.publisher.Remove(7), 0);
  }
  {
    Fixture f;
    f.dum.accountGone = true;
    EXPECT_EQ(f.publisher.Add(7, 1, "", 600), -2);
    EXPECT_EQ(f.publisher.StateOf(7), -1);
  }
  {
    // Removed before the SIP thread sent it: nothing goes out, nothing is to be ended.
    Fixture f;
    ASSERT_EQ(f.publisher.Add(7, 1, "", 600), 0);
    ASSERT_EQ(f.publisher.Remove(7), 0);
    f.RunPosted();
    EXPECT_TRUE(f.dum.sent.empty());
    EXPECT_EQ(f.publisher.StateOf(7), -1);
    EXPECT_TRUE(g_events.empty());
  }
  {
    // The account went between the request and the SIP thread's turn: retried later.
    Fixture f;
    f.dum.publishRefused = true;
    ASSERT_EQ(f.publisher.Add(7, 1, "", 600), 0);
    f.RunPosted();
    EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kRetryingLocal);
    EXPECT_EQ(g_events, (std::vector<std::string>{"57:7"}));
    f.dum.publishRefused = false;
    f.RunTimers();
    EXPECT_EQ(f.dum.sent.size(), 1u);
    EXPECT_EQ(f.publisher.StateOf(7), SipPublisher::kPublishing);
  }
}

// The warnings of the publication as the log got them.
std::vector<std::string> Warnings(const hooktest::LogCapture& log) {
  std::vector<std::string> found;
  for (const auto& l : log.Lines())
    if (l.level == utils::logger::kWarning && l.text.find("presence publication") != std::string::npos)
      found.push_back(l.text);
  return found;
}

// No client is told of the publication: one the server never takes is warned of in the log
// once, with the server's code, however often it is tried again on the back-off (412 each
// time, 500, a time-out) or when it is refused for good (401 after the challenges); once a
// publication succeeds, its next failure is warned of anew.
TEST(SipPublisher, AFailingPublicationIsWarnedOfOnceWithTheServersCode) {
  const struct {
    int code;
    bool retried;  // tried again on the back-off, else refused until the next registration
    const char* warning;
  } cases[] = {
      {412, true, "the presence publication of user 7 failed: 412 X; tried again on the back-off"},
      {500, true, "the presence publication of user 7 failed: 500 X; tried again on the back-off"},
      {401, false, "the presence publication of user 7 failed: 401 X; not published again until the account registers again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Fixture f;
    hooktest::LogCapture log;
    ASSERT_EQ(f.AddSent(7, 1, "here", 600), 0);
    for (int attempt = 0; attempt < (c.retried ? 4 : 1); ++attempt) {
      f.publisher.onFailure(f.H(f.dum.last), *Response(c.code));
      f.RunTimers();
    }
    EXPECT_EQ(Warnings(log), (std::vector<std::string>{c.warning}));
    if (!c.retried) continue;
    // It succeeds, then fails again: told once more.
    f.publisher.onSuccess(f.H(f.dum.last), *Response(200));
    f.publisher.onFailure(f.H(f.dum.last), *Response(c.code));
    EXPECT_EQ(Warnings(log).size(), 2u);
  }
  // A time-out the stack retries is warned of once too.
  Fixture f;
  hooktest::LogCapture log;
  ASSERT_EQ(f.AddSent(7, 1, "here", 600), 0);
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_GT(f.publisher.onRequestRetry(f.H(1), 0, *Response(408)), 0);
  EXPECT_EQ(Warnings(log), (std::vector<std::string>{"the presence publication of user 7 failed: 408 X; tried again on the back-off"}));
}

}  // namespace
}  // namespace qtx
