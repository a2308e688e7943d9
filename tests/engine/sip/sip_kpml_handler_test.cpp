// The KPML notifier against sipp on 127.0.0.1 as subscriber: a SUBSCRIBE binds to a
// registered call only through the call's whole dialog id (tags in either order), and is
// otherwise answered 202 and ended with KPML 481, or 501 without a usable request; keys
// pressed before and after the subscription are reported in a NOTIFY. Without a peer: the
// DTMF key table and the report queue of one subscription.
#include "engine/sip/sip_kpml_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sip/common_command.h"
#include "engine/sip/dum_loop.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/SippUas.h"
#include "sip/message/Contents.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace {

using qtx::SipKpmlHandler;

const sip::DialogId kCallDialogForBuffer("buffer-call", "l", "r");

TEST(DtmfKeyToKpmlKey, Table) {
  const struct {
    int key;
    char kpml;
  } rows[] = {{0, '0'},  {5, '5'},  {9, '9'}, {10, '*'}, {11, '#'}, {12, 'A'}, {13, 'B'},
              {14, 'C'}, {15, 'D'}, {16, 8},  {17, '*'}, {99, '*'}, {-1, '/'}};
  for (const auto& row : rows) EXPECT_EQ(qtx::DtmfKeyToKpmlKey(row.key), row.kpml) << "key " << row.key;
}

// Keys pressed while nothing watches the call wait; a backspace erases the newest, and one
// with nothing to erase is kept (the digit collection ignores it).
TEST(KpmlCallBuffer, Table) {
  const struct {
    const char* pressed;
    const char* buffered;
  } rows[] = {{"12", "12"}, {"12\b3", "13"}, {"\b1", "\b1"}, {"1\b\b", "\b"}, {"", ""}};
  for (const auto& row : rows) {
    SipKpmlHandler::KpmlCall call(1, kCallDialogForBuffer);
    for (const char* key = row.pressed; *key != 0; ++key) call.KeyPress(*key, 0);
    std::vector<char> out;
    EXPECT_EQ(call.TakeBufferedDigits(out), *row.buffered != 0) << row.pressed;
    EXPECT_EQ(std::string(out.begin(), out.end()), row.buffered) << row.pressed;
    EXPECT_FALSE(call.TakeBufferedDigits(out)) << "taken once";
  }
}

// --- one subscription's report queue --------------------------------------------------

// Counts the reports that reach the DUM's queue and run there.
struct Counted : qtx::CommonCommand {
  explicit Counted(int* ran) : ran_(ran) {}
  void executeCommand() override { ++*ran_; }
  int* ran_;
};

sip::KpmlRequestContents ParsedRequest(const std::string& xml) {
  std::unique_ptr<sip::Contents> body =
      sip::Contents::createContents(sip::KpmlRequestContents::getStaticType(), sip::Data(xml));
  const auto* request = dynamic_cast<const sip::KpmlRequestContents*>(body.get());
  EXPECT_TRUE(request != nullptr && request->isWellFormed());
  return request != nullptr ? *request : sip::KpmlRequestContents();
}

const char* const kRequest =
    "<?xml version=\"1.0\"?><kpml-request xmlns=\"urn:ietf:params:xml:ns:kpml-request\" version=\"1.0\">"
    "<pattern><regex tag=\"pin\">12</regex></pattern></kpml-request>";

struct QueueRow {
  const char* name;
  const char* events;  // P post, A a 2xx to the outstanding NOTIFY, R a refusal of it
  const char* posted;  // reports handed to the DUM after each event
  const char* queued;  // reports waiting after each event
  const char* active;  // 1 while a report is outstanding
};

class ReportQueue : public ::testing::TestWithParam<QueueRow> {};

TEST_P(ReportQueue, Table) {
  const QueueRow& row = GetParam();
  sip::SipStack stack;
  sip::DialogUsageManager dum(stack);
  SipKpmlHandler::KpmlReq request(&dum, sip::ServerSubscriptionHandle(), ParsedRequest(kRequest),
                                  qtx::siptest::NowMs());
  int ran = 0;
  for (size_t i = 0; row.events[i] != 0; ++i) {
    switch (row.events[i]) {
      case 'P': request.Post(std::make_unique<Counted>(&ran)); break;
      case 'A': request.onUpdateAccepted(); break;
      case 'R': request.onUpdateRejected(); break;
    }
    while (dum.process()) {
    }
    EXPECT_EQ(ran, row.posted[i] - '0') << "after event " << i;
    EXPECT_EQ(request.QueuedReports(), static_cast<size_t>(row.queued[i] - '0')) << "after event " << i;
    EXPECT_EQ(request.IsActive(), row.active[i] == '1') << "after event " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportQueue,
                         ::testing::Values(QueueRow{"secondWaitsForTheFirstAnswer", "PPAA", "1122", "0100", "1110"},
                                           QueueRow{"refusalDropsTheQueue", "PPPRP", "11112", "01200", "11101"},
                                           QueueRow{"answerWhileIdleDoesNothing", "APAP", "0112", "0000", "0101"},
                                           QueueRow{"eachAnswerReleasesOne", "PPPAAA", "111233", "012100", "111110"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- binding against sipp ---------------------------------------------------------------

// The NOTIFYs the DUM sends: Subscription-State and body.
class NotifyLog : public sip::MessageDecorator {
 public:
  void decorateMessage(sip::SipMessage& msg, const sip::Tuple&, const sip::Tuple&, const sip::Data&) override {
    if (!msg.isRequest() || msg.method() != sip::NOTIFY) return;
    states.push_back(msg.header(sip::h_SubscriptionState).value().c_str());
    bodies.push_back(msg.getBodyData().c_str());
  }
  void rollbackMessage(sip::SipMessage&) override {}
  std::unique_ptr<sip::MessageDecorator> clone() const override { return nullptr; }
  std::vector<std::string> states;
  std::vector<std::string> bodies;
};

// The registered call's dialog as the notifier sees it; the subscriber names its own local
// tag "theirs" and its remote tag "ours".
const sip::DialogId kCallDialog("kpml-call-1", "ours", "theirs");
constexpr SipKpmlHandler::CallId kCall = 7;

struct Notifier {
  Notifier() : dum(stack), log(std::make_shared<NotifyLog>()) {
    transport = stack.addTransport(sip::UDP, 0, sip::V4, sip::StunDisabled, "127.0.0.1");
    auto& master = *dum.getMasterProfile();
    master.setDefaultFrom(sip::NameAddr(sip::Uri("sip:alice@127.0.0.1")));
    master.addSupportedMethod(sip::SUBSCRIBE);
    master.addSupportedMethod(sip::NOTIFY);
    master.addSupportedMimeType(sip::SUBSCRIBE, sip::Mime("application", "kpml-request+xml"));
    master.addAllowedEvent(sip::Token("kpml"));
    master.setOutboundDecorator(log);
    handler.SetDum(&dum);
    dum.addServerSubscriptionHandler("kpml", &handler);
    handler.AddCall(kCall, kCallDialog);
  }
  bool RunUntil(const std::function<bool()>& done) { return qtx::siptest::RunUntil(stack, dum, done); }
  std::vector<std::string> Subscriber(const std::string& eventParams) const {
    return {"-s", "alice", "127.0.0.1:" + std::to_string(transport->port()), "-key", "event_params", eventParams};
  }

  SipKpmlHandler handler;  // outlives the DUM that calls it
  sip::SipStack stack;
  sip::Transport* transport = nullptr;
  sip::DialogUsageManager dum;
  std::shared_ptr<NotifyLog> log;
};

struct BindRow {
  const char* name;
  const char* eventParams;
  const char* scenario;
  int kpmlCode;               // 0: bound, reported
  bool rekeyed = false;       // the call moved to the dialog kpml-call-9 first
  const char* digits = "12";  // reported of "1" before the subscription and "2" after
};

class KpmlBinding : public ::testing::TestWithParam<BindRow> {};

TEST_P(KpmlBinding, Rows) {
  const BindRow& row = GetParam();
  Notifier n;
  if (row.rekeyed) n.handler.AddCall(kCall, sip::DialogId("kpml-call-9", "ours", "theirs"));
  // A key before any subscription waits for the first one.
  n.handler.KeyPress(kCall, '1');
  sip::test::SippUas sipp(std::string("../../../engine/sip/sipp/") + row.scenario, n.Subscriber(row.eventParams));
  ASSERT_TRUE(sipp.started());
  if (row.kpmlCode != 0) {
    ASSERT_TRUE(n.RunUntil([&] { return sipp.poll() >= 0; }));
    EXPECT_EQ(sipp.poll(), 0) << "sipp saw no 202 and terminating NOTIFY";
    ASSERT_EQ(n.log->states.size(), 1u);
    EXPECT_EQ(n.log->states[0], "terminated");
    EXPECT_NE(n.log->bodies[0].find("code=\"" + std::to_string(row.kpmlCode) + "\""), std::string::npos)
        << n.log->bodies[0];
    EXPECT_EQ(n.handler.SubscriptionCount(), 0u);
    return;
  }
  ASSERT_TRUE(n.RunUntil([&] { return n.handler.SubscriptionCount() == 1; }));
  n.handler.KeyPress(kCall, '2');
  // Keys take part once they have settled: poll a second ahead.
  ASSERT_TRUE(n.RunUntil([&] {
    n.handler.Poll(qtx::siptest::NowMs() + 1000);
    return sipp.poll() >= 0;
  }));
  EXPECT_EQ(sipp.poll(), 0) << "sipp saw no 202, initial NOTIFY and report";
  ASSERT_EQ(n.log->states.size(), 2u);
  EXPECT_EQ(n.log->bodies[0], "");
  EXPECT_NE(n.log->bodies[1].find(std::string("digits=\"") + row.digits + "\""), std::string::npos) << n.log->bodies[1];
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KpmlBinding,
    ::testing::Values(
        BindRow{"fullId", ";call-id=kpml-call-1;from-tag=theirs;to-tag=ours", "uac_kpml_bound.xml", 0},
        BindRow{"swappedTags", ";call-id=kpml-call-1;from-tag=ours;to-tag=theirs", "uac_kpml_bound.xml", 0},
        BindRow{"localAndRemoteTags", ";call-id=kpml-call-1;local-tag=theirs;remote-tag=ours", "uac_kpml_bound.xml", 0},
        BindRow{"tagInAUri", ";call-id=kpml-call-1;local-tag=\"sip:sipp@127.0.0.1;tag=theirs\";remote-tag=ours",
                "uac_kpml_bound.xml", 0},
        BindRow{"newDialogAfterRekey", ";call-id=kpml-call-9;from-tag=theirs;to-tag=ours", "uac_kpml_bound.xml", 0,
                true},
        BindRow{"oldDialogAfterRekey", ";call-id=kpml-call-1;from-tag=theirs;to-tag=ours", "uac_kpml_refused.xml", 481,
                true},
        BindRow{"flushDropsEarlierKeys", ";call-id=kpml-call-1;from-tag=theirs;to-tag=ours", "uac_kpml_flushed.xml", 0,
                false, "2"},
        BindRow{"callIdOnly", ";call-id=kpml-call-1", "uac_kpml_refused.xml", 481},
        BindRow{"fromTagOnly", ";call-id=kpml-call-1;from-tag=theirs", "uac_kpml_refused.xml", 481},
        BindRow{"toTagOnly", ";call-id=kpml-call-1;to-tag=ours", "uac_kpml_refused.xml", 481},
        BindRow{"otherCallId", ";call-id=kpml-call-2;from-tag=theirs;to-tag=ours", "uac_kpml_refused.xml", 481},
        BindRow{"noDialog", "", "uac_kpml_refused.xml", 481},
        BindRow{"noBody", ";call-id=kpml-call-1;from-tag=theirs;to-tag=ours", "uac_kpml_no_body.xml", 501}),
    [](const auto& info) { return std::string(info.param.name); });

// A call's end ends its subscriptions without a NOTIFY of their own; the subscriber learns
// of it from the INVITE dialog's end.
TEST(KpmlRemoval, EndsTheSubscriptionsWithoutANotify) {
  Notifier n;
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_kpml_bound.xml",
                          n.Subscriber(";call-id=kpml-call-1;from-tag=theirs;to-tag=ours"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(n.RunUntil([&] { return n.handler.SubscriptionCount() == 1; }));
  n.handler.KeyPress(kCall, '1');
  n.handler.KeyPress(kCall, '2');
  ASSERT_TRUE(n.RunUntil([&] {
    n.handler.Poll(qtx::siptest::NowMs() + 1000);
    return sipp.poll() >= 0;
  }));
  ASSERT_EQ(sipp.poll(), 0);
  n.handler.RemoveCall(kCall);
  EXPECT_FALSE(n.handler.HasCall(kCall));
  ASSERT_TRUE(n.RunUntil([&] { return n.handler.SubscriptionCount() == 0; }));
  qtx::siptest::Settle(n.stack, n.dum);
  EXPECT_EQ(n.log->states.size(), 2u) << "no terminating NOTIFY";
  // Keys and polls no longer reach the call.
  n.handler.KeyPress(kCall, '3');
  n.handler.Poll(qtx::siptest::NowMs() + 5000);
  qtx::siptest::Settle(n.stack, n.dum);
  EXPECT_EQ(n.log->states.size(), 2u);
}

// Every subscription on a call gets each key.
TEST(KpmlKeys, TwoSubscriptionsBothReport) {
  Notifier n;
  sip::test::SippUas first("../../../engine/sip/sipp/uac_kpml_bound.xml",
                           n.Subscriber(";call-id=kpml-call-1;from-tag=theirs;to-tag=ours"));
  sip::test::SippUas second("../../../engine/sip/sipp/uac_kpml_bound.xml",
                            n.Subscriber(";call-id=kpml-call-1;from-tag=ours;to-tag=theirs"));
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_TRUE(n.RunUntil([&] { return n.handler.SubscriptionCount() == 2; }));
  n.handler.KeyPress(kCall, '1');
  n.handler.KeyPress(kCall, '2');
  ASSERT_TRUE(n.RunUntil([&] {
    n.handler.Poll(qtx::siptest::NowMs() + 1000);
    return first.poll() >= 0 && second.poll() >= 0;
  }));
  EXPECT_EQ(first.poll(), 0);
  EXPECT_EQ(second.poll(), 0);
}

// A thread that sleeps until NextDueMs is woken by a key that a subscription took (not by
// one only buffered), and the report goes out when the key has settled: nothing else polls.
TEST(KpmlKeys, AKeyWakesTheSleeperAndIsReportedWhenDue) {
  Notifier n;
  int wakeUps = 0;
  n.handler.SetWakeUp([&] { ++wakeUps; });
  EXPECT_EQ(n.handler.NextDueMs(), qtx::KpmlProcess::kNothingDue) << "no subscription";
  n.handler.KeyPress(kCall, '1');
  EXPECT_EQ(wakeUps, 0) << "a buffered key changes no timer";
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_kpml_bound.xml",
                          n.Subscriber(";call-id=kpml-call-1;from-tag=theirs;to-tag=ours"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(n.RunUntil([&] { return n.handler.SubscriptionCount() == 1; }));
  const auto subscribed = static_cast<int64_t>(qtx::siptest::NowMs());
  // The buffered key, handed to the subscription, settles first; the inter-digit timer
  // runs once the buffer is empty.
  EXPECT_LE(n.handler.NextDueMs(), subscribed + qtx::KpmlProcess::kSettleDelay + 1);
  const auto pressed = static_cast<int64_t>(qtx::siptest::NowMs());
  n.handler.KeyPress(kCall, '2');
  EXPECT_EQ(wakeUps, 1);
  EXPECT_LE(n.handler.NextDueMs(), pressed + qtx::KpmlProcess::kSettleDelay + 1);
  ASSERT_TRUE(n.RunUntil([&] {
    const auto now = static_cast<int64_t>(qtx::siptest::NowMs());
    if (n.handler.NextDueMs() <= now) n.handler.Poll(now);
    return sipp.poll() >= 0;
  }));
  EXPECT_EQ(sipp.poll(), 0) << "sipp saw no 202, initial NOTIFY and the report of 12";
  qtx::siptest::Settle(n.stack, n.dum);
  // Persisting with every key reported: only the inter-digit timer is left.
  EXPECT_GT(n.handler.NextDueMs(), static_cast<int64_t>(qtx::siptest::NowMs()));
}

}  // namespace
