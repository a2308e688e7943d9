// The call's engine events with sipp as the far party on 127.0.0.1: a phone on the real
// engine with one SIP account (alice, never registering), called by sipp or calling it.
// REFER refused and accepted by the transfer-request style, INVITEs asking for an automatic
// answer after 0 and 5 seconds (each answered once), and ringing followed by early media.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../phone/PhoneTestHost.h"
#include "app/accounts/Account.h"
#include "app/call/Call.h"
#include "app/glue/GlueFunctions.h"
#include "peer/peer_port.h"
#include "sip/dum/SippUas.h"

namespace phonetest {
namespace {

// The scenarios of this folder and of the engine's tests, from the sipp helper's folder.
std::string Scenario(const char* name) { return std::string("../../../app/call/sipp/") + name; }
std::string EngineScenario(const char* name) { return std::string("../../../engine/sip/sipp/") + name; }

class CallPeersTest : public ::testing::Test, public PhoneHostFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(StartPhone(), nullptr);
    port_ = peertest::FreeLoopbackPort();
    ASSERT_GT(port_, 0);
    phone->GetOptions().sip.useRandomPort = CPropertyBoolean(false);
    phone->GetOptions().sip.port = CPropertyIntegerBase<int>(port_);
    // No STUN: an incoming call would wait for a mapping that never comes on loopback.
    phone->GetOptions().stun.mode = eSTUNModeDisabled;
    phone->ApplyOptions();
    ASSERT_TRUE(XWrapperImp::IsEngineRunning());
    auto* created = new CAccount(phone, u"alice", EACCOUNT_PROTOCOL_SIP,
                                 AccountInitParams(u"alice", u"secret", u"127.0.0.1", u"", u""), ETRANSPORT_TYPE_UDP);
    created->AddRef();
    account_ = TRefCountPtr<CAccount>::Adopt(created);
    account_->registrationWish = CAccount::eWishNeverRegister;
    account_->optionsSTUN.mode = eSTUNModeDisabled;
    phone->AddAccount(account_.Get());
    account_->UpdateOptions(false);
    ASSERT_TRUE(account_->userControl);
  }
  void TearDown() override {
    // The phone's log tells what the far party's exit status does not.
    if (::testing::Test::HasFailure())
      for (const auto& l : log_.Lines()) std::printf("LOG %s\n", l.text.c_str());
    provider.fired.clear();
    account_ = TRefCountPtr<CAccount>();
    StopPhone();
  }
  // sipp calling alice at the phone.
  std::vector<std::string> Caller(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-key", "callee", "alice"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("127.0.0.1:" + std::to_string(port_));
    return args;
  }
  // The phone's first call, or none.
  TRefCountPtr<CCall> FirstCall() {
    CCalls& calls = phone->GetCalls();
    return TRefCountPtr<CCall>(calls.GetAt(0));
  }
  // The names of the "call" events so far, in order.
  std::vector<std::string> CallEvents() const {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind == eAPICallbackCall && args.size() >= 2) out.push_back(U16ToUTF8(args[1].GetText()));
    }
    return out;
  }
  int CountEvent(const std::string& name) const {
    int n = 0;
    for (const std::string& e : CallEvents()) n += e == name ? 1 : 0;
    return n;
  }
  static std::string Join(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& e : list) out += (out.empty() ? "" : " ") + e;
    return out;
  }
  // Runs the application loop until sipp has ended (bounded by the loop helper's limit,
  // again while sipp still runs within its own timeout).
  bool AwaitSipp(sip::test::SippUas& sipp) {
    for (int i = 0; i < 6 && sipp.poll() < 0; ++i) Await([&] { return sipp.poll() >= 0; });
    return sipp.poll() >= 0;
  }

  // The application loop until done holds (at most 5 s). The loop takes posts from other
  // threads only while it runs a slice, so a wake-up between slices can be missed: each
  // slice also delivers the engine's events and runs the scheduler's due jobs itself.
  bool Await(const std::function<bool()>& done) {
    return RunUntil([&] {
      phone->PollEngineEvents();
      CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
      return done();
    });
  }

  int port_ = 0;
  TRefCountPtr<CAccount> account_;
  LogCapture log_;
};

TEST_F(CallPeersTest, AnswerAfterAnswersOnce) {
  phone->GetForwardingOptions().acceptServerSideAutoAnswer = CPropertyBoolean(true);
  ASSERT_TRUE(phone->GetPermissionsManager().IsFeatureEnabled(u"server_auto_answer"));
  for (const char* delay : {"0", "5"}) {
    SCOPED_TRACE(delay);
    provider.fired.clear();
    sip::test::SippUas sipp(Scenario("uac_answer_after.xml"), Caller({"-key", "delay", delay}));
    ASSERT_TRUE(sipp.started());
    ASSERT_TRUE(AwaitSipp(sipp));
    EXPECT_EQ(sipp.poll(), 0) << "one 200, then the BYE answered";
    ASSERT_TRUE(Await([&] { return phone->GetCalls().GetCount() == 0; }));
    EXPECT_EQ(CountEvent("auto_answering_header"), 1) << Join(CallEvents());
    EXPECT_EQ(CountEvent("accepted"), 1) << Join(CallEvents());
  }
}

TEST_F(CallPeersTest, ReferRejectedByStyle) {
  phone->GetOptions().general.onTransferRequestMode = CPropertyTransferRequestStyle(eOnTransferRequestReject);
  sip::test::SippUas sipp(Scenario("uac_refer_rejected.xml"), Caller());
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(Await([&] { return FirstCall() && FirstCall()->state == ECALL_STATE_RINGING; }));
  ASSERT_TRUE(FirstCall()->Answer());
  ASSERT_TRUE(AwaitSipp(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "the REFER refused with 488";
  ASSERT_TRUE(Await([&] { return phone->GetCalls().GetCount() == 0; }));
  EXPECT_EQ(CountEvent("remote_transfer_rejected"), 1) << Join(CallEvents());
  EXPECT_EQ(CountEvent("remote_transfer_accepted"), 0);
}

TEST_F(CallPeersTest, ReferAcceptedByStyleCallsTheTarget) {
  phone->GetOptions().general.onTransferRequestMode = CPropertyTransferRequestStyle(eOnTransferRequestAccept);
  sip::test::SippUas target(EngineScenario("uas_call_answered.xml"));
  ASSERT_TRUE(target.started());
  const std::string to = "carol@127.0.0.1:" + std::to_string(target.port());
  sip::test::SippUas transferor(EngineScenario("uac_call_refer_accepted.xml"), Caller({"-key", "target", to}));
  ASSERT_TRUE(transferor.started());
  ASSERT_TRUE(Await([&] { return FirstCall() && FirstCall()->state == ECALL_STATE_RINGING; }));
  const TRefCountPtr<CCall> transferred = FirstCall();
  ASSERT_TRUE(transferred->Answer());
  // The new call to the target, listed by the phone and answered there.
  TRefCountPtr<CCall> carol;
  ASSERT_TRUE(Await([&] {
    for (size_t i = 0; i < phone->GetCalls().GetCount(); ++i) {
      const TRefCountPtr<CCall> c(phone->GetCalls().GetAt(i));
      if (c->isTransferTarget || c->number == u"carol") carol = c;
    }
    return carol && carol->state == ECALL_STATE_ESTABLISHED;
  }));
  EXPECT_EQ(carol->number, u"carol");
  ASSERT_TRUE(AwaitSipp(transferor));
  EXPECT_EQ(transferor.poll(), 0) << "202, then the sipfrags 100, 180 and 200";
  EXPECT_EQ(CountEvent("remote_transfer_accepted"), 1) << Join(CallEvents());
  EXPECT_EQ(CountEvent("remote_transfer_success"), 1) << Join(CallEvents());
  ASSERT_TRUE(carol->Hangup());
  ASSERT_TRUE(AwaitSipp(target));
  EXPECT_EQ(target.poll(), 0);
  ASSERT_TRUE(Await([&] { return phone->GetCalls().GetCount() == 0; }));
}

TEST_F(CallPeersTest, RingingThenEarlyMedia) {
  sip::test::SippUas sipp(Scenario("uas_ringing_then_early_media.xml"));
  ASSERT_TRUE(sipp.started());
  const std::string target = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
  const TRefCountPtr<CCall> call =
      phone->CreateCall(account_.Get(), nullptr, UTF8ToU16(target), CVariant(), false);
  ASSERT_TRUE(call);
  ASSERT_TRUE(Await([&] { return call->state == ECALL_STATE_EARLY_MEDIA || call->wasEstablished; }));
  EXPECT_EQ(call->state, ECALL_STATE_EARLY_MEDIA) << "before the 200";
  ASSERT_TRUE(Await([&] { return call->state == ECALL_STATE_ESTABLISHED; }));
  ASSERT_TRUE(call->Hangup());
  ASSERT_TRUE(AwaitSipp(sipp));
  EXPECT_EQ(sipp.poll(), 0);
  ASSERT_TRUE(Await([&] { return call->state == ECALL_STATE_DISCONNECTED; }));
  // The call's own events in order (the phone's active-call changes aside).
  std::vector<std::string> order;
  for (const std::string& e : CallEvents()) {
    if (e == "ringing" || e == "early_media" || e == "accepted" || e == "hangup") order.push_back(e);
  }
  EXPECT_EQ(Join(order), "ringing early_media accepted hangup");
  EXPECT_EQ(call->terminationOrigin, EORIGIN_LOCAL);
}

}  // namespace
}  // namespace phonetest
