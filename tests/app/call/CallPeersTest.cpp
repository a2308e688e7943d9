// The call's engine events with sipp as the far party on 127.0.0.1: a phone on the real
// engine with one SIP account (alice, never registering), called by sipp or calling it.
// REFER refused and accepted by the transfer-request style, INVITEs asking for an automatic
// answer after 0 and 5 seconds (each answered once), ringing followed by early media, and
// the phone's own attended transfer between two of its calls, and an INVITE with Replaces
// taking over a call of the phone.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../phone/PhoneTestHost.h"
#include "app/account/Account.h"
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

  // A call from the phone to user at sipp, once it is established (none if it never is).
  TRefCountPtr<CCall> CallSipp(const std::string& user, const sip::test::SippUas& sipp) {
    const std::string target = "sip:" + user + "@127.0.0.1:" + std::to_string(sipp.port());
    TRefCountPtr<CCall> call = phone->CreateCall(account_.Get(), nullptr, UTF8ToU16(target), CVariant(), false);
    if (!call || !Await([&] { return call->state == ECALL_STATE_ESTABLISHED; })) return TRefCountPtr<CCall>();
    return call;
  }
  // The text after prefix on the first line of a sipp log (-trace_logs) that holds it.
  static std::string LoggedAfter(const std::string& file, const std::string& prefix) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(prefix);
      if (at == std::string::npos) continue;
      const size_t from = line.find_first_not_of(' ', at + prefix.size());
      return from == std::string::npos ? "" : line.substr(from);
    }
    return "";
  }
  // A URI header's value with its %XX escapes undone (RFC 3261 section 19.1.1).
  static std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }
  std::string LogFile(const char* name) const {
    return ::testing::TempDir() + "vorlan_call_peers_" + std::to_string(port_) + "_" + name + ".log";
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

// The phone transfers its call with bob to carol, whom it called first: the REFER to bob
// names carol with a Replaces of the phone's dialog with her (RFC 3891, RFC 5589); bob's
// NOTIFYs report success and the phone ends its call with him.
TEST_F(CallPeersTest, AttendedTransferRefersWithReplacesOfTheOtherCall) {
  const std::string targetLog = LogFile("target");
  const std::string transfereeLog = LogFile("transferee");
  std::remove(targetLog.c_str());
  std::remove(transfereeLog.c_str());
  sip::test::SippUas target(Scenario("uas_transfer_target.xml"), {"-trace_logs", "-log_file", targetLog});
  ASSERT_TRUE(target.started());
  const TRefCountPtr<CCall> carol = CallSipp("carol", target);
  ASSERT_TRUE(carol);
  sip::test::SippUas transferee(Scenario("uas_transfer_attended.xml"), {"-trace_logs", "-log_file", transfereeLog});
  ASSERT_TRUE(transferee.started());
  const TRefCountPtr<CCall> bob = CallSipp("bob", transferee);
  ASSERT_TRUE(bob);

  ASSERT_TRUE(bob->TransferAttended(carol.Get()));
  EXPECT_TRUE(bob->isTransferSource && bob->attendedTransfer);
  EXPECT_TRUE(carol->isTransferTarget && carol->attendedTransfer);
  EXPECT_EQ(CountEvent("transfer_started"), 1) << Join(CallEvents());
  ASSERT_TRUE(AwaitSipp(transferee));
  EXPECT_EQ(transferee.poll(), 0) << "hold, a REFER with Replaces, the NOTIFYs answered, then our BYE";
  ASSERT_TRUE(Await([&] { return bob->state == ECALL_STATE_DISCONNECTED; }));
  EXPECT_EQ(CountEvent("transfer_success"), 1) << Join(CallEvents());
  EXPECT_EQ(CountEvent("transfer_failed"), 0);
  EXPECT_EQ(carol->state, ECALL_STATE_ESTABLISHED) << "the target's own call ends from its side";

  ASSERT_TRUE(carol->Hangup());
  ASSERT_TRUE(AwaitSipp(target));
  EXPECT_EQ(target.poll(), 0);
  ASSERT_TRUE(Await([&] { return phone->GetCalls().GetCount() == 0; }));

  // The Refer-To bob received names carol at the account's domain (the transferee reaches
  // her through the account's server) and, as Replaces, the dialog carol knows: its Call-ID,
  // her tag as to-tag and the phone's as from-tag.
  const std::string referTo = LoggedAfter(transfereeLog, "Refer-To: ");
  const std::string dialog = LoggedAfter(targetLog, "Dialog: ");
  ASSERT_FALSE(dialog.empty());
  EXPECT_NE(referTo.find("<sip:carol@127.0.0.1?"), std::string::npos) << referTo;
  const size_t at = referTo.find("?Replaces=");
  ASSERT_NE(at, std::string::npos) << referTo;
  const size_t start = at + std::string("?Replaces=").size();
  const std::string replaces = referTo.substr(start, referTo.find_first_of(">&", start) - start);
  EXPECT_EQ(Unescaped(replaces), dialog) << referTo;
  std::remove(targetLog.c_str());
  std::remove(transfereeLog.c_str());
}

// The transfer target's INVITE with Replaces naming the phone's answered call from the
// transferor: the same call object carries on with the target (RFC 3891), "replaced", the
// transferor's dialog ended by the phone, and the call ends with the target's BYE.
TEST_F(CallPeersTest, InviteWithReplacesTakesOverThePhonesCall) {
  const std::string transferorLog = LogFile("transferor");
  std::remove(transferorLog.c_str());
  sip::test::SippUas transferor(Scenario("uac_call_replaced_logged.xml"),
                                Caller({"-cid_str", "rp%u-%p", "-trace_logs", "-log_file", transferorLog}));
  ASSERT_TRUE(transferor.started());
  ASSERT_TRUE(Await([&] { return FirstCall() && FirstCall()->state == ECALL_STATE_RINGING; }));
  const TRefCountPtr<CCall> call = FirstCall();
  ASSERT_TRUE(call->Answer());
  ASSERT_TRUE(Await([&] { return call->state == ECALL_STATE_ESTABLISHED; }));
  std::string dialog;
  ASSERT_TRUE(Await([&] { return !(dialog = LoggedAfter(transferorLog, "Dialog: ")).empty(); }));

  sip::test::SippUas target(EngineScenario("uac_invite_replaces.xml"), Caller({"-key", "replaces", dialog}));
  ASSERT_TRUE(target.started());
  ASSERT_TRUE(Await([&] { return CountEvent("replaced") == 1; })) << Join(CallEvents());
  EXPECT_EQ(phone->GetCalls().GetCount(), 1u) << "no second call object for the new dialog";
  EXPECT_EQ(FirstCall().Get(), call.Get());
  EXPECT_EQ(call->number, u"target");
  EXPECT_EQ(call->name, u"Target");
  EXPECT_EQ(call->state, ECALL_STATE_ESTABLISHED);
  ASSERT_TRUE(AwaitSipp(transferor));
  EXPECT_EQ(transferor.poll(), 0) << "the replaced dialog got the phone's BYE";
  EXPECT_EQ(CountEvent("hangup"), 0) << "the replaced dialog's end is not the call's";
  EXPECT_EQ(call->state, ECALL_STATE_ESTABLISHED);

  ASSERT_TRUE(AwaitSipp(target));
  EXPECT_EQ(target.poll(), 0) << "a 200 with an answer, then the BYE answered";
  ASSERT_TRUE(Await([&] { return phone->GetCalls().GetCount() == 0; }));
  EXPECT_EQ(call->state, ECALL_STATE_DISCONNECTED);
  EXPECT_EQ(call->terminationOrigin, EORIGIN_REMOTE);
  EXPECT_EQ(CountEvent("hangup"), 1) << Join(CallEvents());
  std::remove(transferorLog.c_str());
}

}  // namespace
}  // namespace phonetest
