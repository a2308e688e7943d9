// The engine's commands on DUM usages, posted with the DUM's post and run by its process
// loop, against sipp on 127.0.0.1 as subscriber and as pager peer: accept (202), update (an
// active NOTIFY with the body), end without a body (a bodiless terminating NOTIFY), page and
// send; a command for a subscription the peer withdrew first does nothing, and so do copies.
#include "engine/sip/dum_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/sip/dum_loop.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/dum/SippUas.h"
#include "sip/dum/SubscriptionHandler.h"
#include "sip/message/PlainContents.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace {

// Notes what the DUM sends: "NOTIFY", "MESSAGE", "OPTIONS", or the status code of a response.
class SentLog : public sip::MessageDecorator {
 public:
  void decorateMessage(sip::SipMessage& msg, const sip::Tuple&, const sip::Tuple&, const sip::Data&) override {
    sent.push_back(msg.isRequest() ? std::string(sip::getMethodName(msg.method()).c_str())
                                   : std::to_string(msg.getResponseCode()));
  }
  void rollbackMessage(sip::SipMessage&) override {}
  std::unique_ptr<sip::MessageDecorator> clone() const override { return nullptr; }
  int Count(const std::string& what) const {
    int n = 0;
    for (const auto& s : sent) n += s == what ? 1 : 0;
    return n;
  }
  std::vector<std::string> sent;
};

struct Notifier : sip::ServerSubscriptionHandler, sip::ClientPagerMessageHandler, sip::OutOfDialogHandler {
  Notifier() : dum(stack), log(std::make_shared<SentLog>()) {
    transport = stack.addTransport(sip::UDP, 0, sip::V4, sip::StunDisabled, "127.0.0.1");
    auto& master = *dum.getMasterProfile();
    master.setDefaultFrom(sip::NameAddr(sip::Uri("sip:alice@127.0.0.1")));
    master.addSupportedMethod(sip::SUBSCRIBE);
    master.addSupportedMethod(sip::NOTIFY);
    master.addSupportedMethod(sip::MESSAGE);
    master.setOutboundDecorator(log);
    dum.addServerSubscriptionHandler("presence", this);
    dum.setClientPagerMessageHandler(this);
    dum.addOutOfDialogHandler(sip::OPTIONS, this);
  }
  void onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage&) override { subscription = h; }
  void onTerminated(sip::ServerSubscriptionHandle) override { ++terminated; }
  void onSuccess(sip::ClientPagerMessageHandle, const sip::SipMessage&) override { ++paged; }
  void onFailure(sip::ClientPagerMessageHandle, const sip::SipMessage&, std::unique_ptr<sip::Contents>) override {
    ++pageFailures;
  }
  void onSuccess(sip::ClientOutOfDialogReqHandle, const sip::SipMessage&) override { ++answered; }
  void onFailure(sip::ClientOutOfDialogReqHandle, const sip::SipMessage&) override {}
  void onReceivedRequest(sip::ServerOutOfDialogReqHandle, const sip::SipMessage&) override {}

  bool RunUntil(const std::function<bool()>& done) { return qtx::siptest::RunUntil(stack, dum, done); }
  void Settle() { qtx::siptest::Settle(stack, dum); }
  std::vector<std::string> Subscriber() const { return {"-s", "alice", "127.0.0.1:" + std::to_string(transport->port())}; }

  sip::SipStack stack;
  sip::Transport* transport = nullptr;
  sip::DialogUsageManager dum;
  std::shared_ptr<SentLog> log;
  sip::ServerSubscriptionHandle subscription;
  int terminated = 0;
  int paged = 0;
  int pageFailures = 0;
  int answered = 0;
};

std::shared_ptr<const sip::Contents> Body(const char* text) {
  return std::make_shared<sip::PlainContents>(sip::Data(text));
}

TEST(DumCommands, AcceptUpdateAndEndASubscription) {
  Notifier n;
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_subscribe_notified.xml", n.Subscriber());
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(n.RunUntil([&] { return n.subscription.isValid(); }));
  // A copy runs first and must not answer: the peer would see a second 202 or none at all.
  qtx::ServerSubscriptionAcceptCommand accept(n.subscription, 202);
  n.dum.post(accept.clone());
  n.Settle();
  EXPECT_EQ(n.log->Count("202"), 0);
  n.dum.post(std::make_unique<qtx::ServerSubscriptionAcceptCommand>(n.subscription, 202));
  ASSERT_TRUE(n.RunUntil([&] { return n.log->Count("202") == 1; }));
  n.dum.post(std::make_unique<qtx::ServerSubscriptionUpdateCommand>(n.subscription, Body("vorlan-update-body")));
  ASSERT_TRUE(n.RunUntil([&] { return n.log->Count("NOTIFY") == 1; }));
  n.dum.post(std::make_unique<qtx::ServerSubscriptionEndCommand>(
      n.subscription, static_cast<int32_t>(sip::SubscriptionEndReason::NoResource)));
  ASSERT_TRUE(n.RunUntil([&] { return n.terminated == 1 && sipp.poll() >= 0; }));
  EXPECT_EQ(sipp.poll(), 0) << "sipp saw the answer or a NOTIFY not as expected";
  EXPECT_EQ(n.log->Count("NOTIFY"), 2);
}

TEST(DumCommands, CommandsForASubscriptionThePeerWithdrewDoNothing) {
  Notifier n;
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_subscribe_withdrawn.xml", n.Subscriber());
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(n.RunUntil([&] { return n.subscription.isValid(); }));
  const sip::ServerSubscriptionHandle handle = n.subscription;
  n.dum.post(std::make_unique<qtx::ServerSubscriptionAcceptCommand>(handle, 202));
  ASSERT_TRUE(n.RunUntil([&] { return n.terminated == 1 && sipp.poll() >= 0; }));
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_FALSE(handle.isValid());
  const size_t before = n.log->sent.size();
  n.dum.post(std::make_unique<qtx::ServerSubscriptionAcceptCommand>(handle, 202));
  n.dum.post(std::make_unique<qtx::ServerSubscriptionUpdateCommand>(handle, Body("late")));
  n.dum.post(std::make_unique<qtx::ServerSubscriptionEndCommand>(handle, 0, std::make_unique<sip::PlainContents>(
                                                                                sip::Data("late"))));
  n.Settle();
  EXPECT_EQ(n.log->sent.size(), before) << "nothing was sent for the withdrawn subscription";
}

TEST(DumCommands, PageThroughThePagerUsage) {
  Notifier n;
  sip::test::SippUas sipp("../../../engine/sip/sipp/uas_message.xml");
  ASSERT_TRUE(sipp.started());
  const sip::NameAddr peer(sip::Uri("sip:sipp@127.0.0.1:" + std::to_string(sipp.port())));
  sip::ClientPagerMessageHandle pager = n.dum.makePagerMessage(peer, n.dum.getMasterProfile());
  ASSERT_TRUE(pager.isValid());
  qtx::ClientPagerPageCommand page(pager, Body("vorlan-page-body"));
  n.dum.post(page.clone());
  n.Settle();
  EXPECT_EQ(n.log->Count("MESSAGE"), 0) << "a copy sends nothing";
  n.dum.post(std::make_unique<qtx::ClientPagerPageCommand>(pager, Body("vorlan-page-body")));
  ASSERT_TRUE(n.RunUntil([&] { return n.paged == 1 && sipp.poll() >= 0; }));
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_EQ(n.log->Count("MESSAGE"), 1);
  EXPECT_EQ(n.pageFailures, 0);
}

TEST(DumCommands, SendHandsTheMessageToTheDum) {
  Notifier n;
  sip::test::SippUas sipp("../../../engine/sip/sipp/uas_options.xml");
  ASSERT_TRUE(sipp.started());
  const sip::NameAddr peer(sip::Uri("sip:sipp@127.0.0.1:" + std::to_string(sipp.port())));
  std::shared_ptr<const sip::SipMessage> options =
      n.dum.makeOutOfDialogRequest(peer, n.dum.getMasterProfile(), sip::OPTIONS);
  n.dum.post(std::make_unique<qtx::DumSendCommand>(&n.dum, options));
  ASSERT_TRUE(n.RunUntil([&] { return n.answered == 1 && sipp.poll() >= 0; }));
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_EQ(n.log->Count("OPTIONS"), 1);
}

TEST(DumCommands, CopiesArePlainAndPrintNothing) {
  qtx::DumSendCommand send(nullptr, nullptr);
  std::unique_ptr<qtx::CommonCommand> copy = send.clone();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->brief().empty());
  std::ostringstream out;
  copy->encode(out);
  EXPECT_TRUE(out.str().empty());
  copy->executeCommand();  // does nothing, with no DUM to reach
}

}  // namespace
