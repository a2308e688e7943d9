// The engine's dialog sets and dialogs: the factory the DUM asks for every request from
// outside, with and without a UAS select handler (sipp calling on 127.0.0.1, each INVITE
// turned down with 486), the ids a dialog takes from its set, a set built on an account's
// profile, the base set's profile choice, and the print forms and lifetime lines.
#include "engine/sip/app_dialog_set_factory.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/sip/app_dialog.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/base_dialog_set.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/dum_loop.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/MasterProfile.h"
#include "sip/dum/QuietInviteHandler.h"
#include "sip/dum/SippUas.h"
#include "sip/message/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/Transport.h"

namespace {

std::unique_ptr<sip::SipMessage> Invite() {
  const std::string text =
      "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKd1\r\n"
      "To: <sip:alice@127.0.0.1>\r\nFrom: <sip:bob@127.0.0.1>;tag=1\r\nCall-ID: ds1\r\nCSeq: 1 INVITE\r\n"
      "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  return sip::SipMessage::parse(text.data(), text.size(), false);
}

int CountStarting(const qtx::hooktest::LogCapture& log, const std::string& prefix) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Answers for the factory as the SIP call manager does, with a set of its own kind.
class TestSelectHandler : public qtx::UASSelectHandler {
 public:
  explicit TestSelectHandler(std::shared_ptr<sip::UserProfile> profile) : profile_(std::move(profile)) {}
  std::shared_ptr<sip::UserProfile> onSelectUASUserProfile(const sip::SipMessage&) override {
    ++selected;
    return profile_;
  }
  std::unique_ptr<sip::AppDialogSet> onCreateAppDialogSet(sip::DialogUsageManager& dum,
                                                          const sip::SipMessage&) override {
    ++created;
    auto set = std::make_unique<qtx::AppDialogSet>(dum, profile_);
    set->SetCallId(4242);
    return set;
  }
  int selected = 0;
  int created = 0;

 private:
  std::shared_ptr<sip::UserProfile> profile_;
};

// The engine's factory, noting the print form of every set it answers with.
class NotingFactory : public qtx::AppDialogSetFactory {
 public:
  using AppDialogSetFactory::AppDialogSetFactory;
  std::unique_ptr<sip::AppDialogSet> createAppDialogSet(std::shared_ptr<sip::HandleRegistry> registry,
                                                        const sip::SipMessage& request) override {
    std::unique_ptr<sip::AppDialogSet> set = AppDialogSetFactory::createAppDialogSet(std::move(registry), request);
    sets->push_back(set ? set->toText().str() : std::string("none"));
    return set;
  }
  std::vector<std::string>* sets = nullptr;
};

// A DUM on 127.0.0.1 that turns every INVITE down with 486.
struct Callee : sip::test::QuietInviteHandler {
  explicit Callee(qtx::UASSelectHandler* handler) : dum(stack) {
    transport = stack.addTransport(sip::UDP, 0, sip::V4, sip::StunDisabled, "127.0.0.1");
    dum.getMasterProfile()->setDefaultFrom(sip::NameAddr(sip::Uri("sip:master@127.0.0.1")));
    dum.getMasterProfile()->addSupportedMimeType(sip::INVITE, sip::Mime("application", "sdp"));
    dum.setInviteSessionHandler(this);
    auto factory = std::make_unique<NotingFactory>(dum, handler);
    factory->sets = &sets;
    dum.setAppDialogSetFactory(std::move(factory));
  }
  void onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType, const sip::SipMessage&) override {
    ++sessions;
    h->reject(486);
  }
  // One call from sipp, turned down; true when sipp saw the 486 it expects.
  bool TakeOneCall() {
    sip::test::SippUas sipp("../../../engine/sip/sipp/uac_invite_rejected.xml",
                            {"-s", "alice", "127.0.0.1:" + std::to_string(transport->port())});
    if (!sipp.started()) return false;
    const int before = sessions;
    qtx::siptest::RunUntil(stack, dum, [&] { return sessions > before && sipp.poll() >= 0; }, 20000);
    return sipp.poll() == 0;
  }

  sip::SipStack stack;
  sip::Transport* transport = nullptr;
  sip::DialogUsageManager dum;
  std::vector<std::string> sets;
  int sessions = 0;
};

TEST(AppDialogSetFactory, WithoutHandlerEachRequestGetsAMasterProfileSetAndOneWarning) {
  qtx::hooktest::LogCapture log;
  Callee callee(nullptr);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(callee.TakeOneCall());
    EXPECT_EQ(callee.sessions, call);
    ASSERT_EQ(callee.sets.size(), static_cast<size_t>(call));
    const std::string& set = callee.sets.back();
    EXPECT_NE(set.find(" userId=-1 callId=-1"), std::string::npos) << set;
    EXPECT_NE(set.find(" aor=<sip:master@127.0.0.1>"), std::string::npos) << set;
    EXPECT_EQ(CountStarting(log, "AppDialogSetFactory: UASSelectHandler==nullptr!!!"), call);
    EXPECT_EQ(CountStarting(log, "AppDialogSetFactory: new set for "), call);
  }
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(log.Has("AppDialogSetFactory: UASSelectHandler==nullptr!!!", &line));
  EXPECT_EQ(line.level, 3);
}

TEST(AppDialogSetFactory, HandlerDecidesTheSet) {
  qtx::hooktest::LogCapture log;
  sip::SipStack stack;
  sip::DialogUsageManager dum(stack);
  auto profile = std::make_shared<qtx::SipUser::Profile>(dum.getMasterProfile(), 77, "");
  profile->setDefaultFrom(sip::NameAddr(sip::Uri("sip:alice@example.test")));
  TestSelectHandler handler(profile);
  Callee callee(&handler);
  ASSERT_TRUE(callee.TakeOneCall());
  EXPECT_EQ(handler.created, 1);
  ASSERT_EQ(callee.sets.size(), 1u);
  EXPECT_NE(callee.sets[0].find(" userId=77 callId=4242 aor=<sip:alice@example.test>"), std::string::npos)
      << callee.sets[0];
  EXPECT_EQ(CountStarting(log, "AppDialogSetFactory: UASSelectHandler==nullptr!!!"), 0);
  // The set keeps the profile it was made with when the DUM asks.
  EXPECT_EQ(CountStarting(log, "AppDialogSet: fixed profile for "), 1);
}

TEST(AppDialogSet, DialogsTakeTheIdsOfTheirSetWhenMade) {
  qtx::hooktest::LogCapture log;
  sip::SipStack stack;
  sip::DialogUsageManager dum(stack);
  auto request = Invite();
  qtx::AppDialogSet set(dum, dum.getMasterProfile());
  EXPECT_EQ(set.GetUserId(), -1);
  EXPECT_EQ(set.GetCallId(), -1);
  std::unique_ptr<sip::AppDialog> before = set.createAppDialog(*request);
  set.SetUserId(5);
  set.SetCallId(99);
  std::unique_ptr<sip::AppDialog> after = set.createAppDialog(*request);
  auto* first = dynamic_cast<qtx::AppDialog*>(before.get());
  auto* second = dynamic_cast<qtx::AppDialog*>(after.get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetCallId(), -1);
  EXPECT_EQ(second->GetUserId(), 5);
  EXPECT_EQ(second->GetCallId(), 99);
  std::ostringstream text;
  text << *second;
  EXPECT_EQ(text.str().rfind("AppDialog ", 0), 0u);
  EXPECT_NE(text.str().find(" id=" + std::to_string(second->getId()) + " userId=5 callId=99"), std::string::npos);
  EXPECT_TRUE(log.Has(text.str())) << "made";
  after.reset();
  EXPECT_TRUE(log.Has("~" + text.str())) << "destroyed";
  EXPECT_EQ(std::string(qtx::AppDialogSet::ClassName()), "AppDialogSet");
}

TEST(AppDialogSet, AccountProfileGivesTheUserIdOtherProfilesDoNot) {
  qtx::hooktest::LogCapture log;
  sip::SipStack stack;
  sip::DialogUsageManager dum(stack);
  auto account = std::make_shared<qtx::SipUser::Profile>(dum.getMasterProfile(), 31, "");
  {
    qtx::AppDialogSet set(dum, account);
    EXPECT_EQ(set.GetUserId(), 31);
    EXPECT_TRUE(log.Has("User id= 31"));
    set.SetCallId(0x20);
  }
  EXPECT_EQ(CountStarting(log, "~AppDialogSet "), 1);
  bool pointerForm = false;
  for (const auto& line : log.Lines()) {
    pointerForm = pointerForm || (line.text.rfind("~AppDialogSet ", 0) == 0 &&
                                  line.text.find(" user= 0x1f call= 0x20") != std::string::npos);
  }
  EXPECT_TRUE(pointerForm) << "ids in pointer form when destroyed";
  qtx::AppDialogSet plain(dum, std::make_shared<sip::UserProfile>(dum.getMasterProfile()));
  EXPECT_EQ(plain.GetUserId(), -1);
}

TEST(BaseDialogSet, ProfileFromTheHandlerElseTheMasterProfile) {
  qtx::hooktest::LogCapture log;
  sip::SipStack stack;
  sip::DialogUsageManager dum(stack);
  auto request = Invite();
  auto profile = std::make_shared<sip::UserProfile>(dum.getMasterProfile());
  TestSelectHandler handler(profile);
  {
    qtx::BaseDialogSet withHandler(dum, &handler);
    EXPECT_EQ(withHandler.selectUASUserProfile(*request), profile);
    EXPECT_EQ(handler.selected, 1);
    qtx::BaseDialogSet without(dum, nullptr);
    EXPECT_EQ(without.selectUASUserProfile(*request), dum.getMasterProfile());
  }
  EXPECT_EQ(CountStarting(log, "BaseDialogSet: selecting profile for "), 2);
  EXPECT_EQ(CountStarting(log, "BaseDialogSet 0x"), 2);
  EXPECT_EQ(CountStarting(log, "~BaseDialogSet "), 2);
}

}  // namespace
