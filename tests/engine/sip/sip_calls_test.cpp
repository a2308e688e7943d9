// SIP calls through the engine's entries, against sipp on 127.0.0.1: outgoing calls that ring,
// connect, hold, unhold and end (BYE, CANCEL), or are turned down; incoming calls that ring,
// are answered or turned down (486, no common codec), come without offer, or come for an
// unknown user (a temporary account that goes with the call); the dialled text's target;
// the lookups by dialog set; an account removed while its call runs; shutdown with calls.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/sip/fixed_registrar.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sip_user_part.h"
#include "sip/dum/SippUas.h"

namespace {

using namespace sipcallstest;

// ---- outgoing calls ----

TEST_F(Calls, OutgoingCallRingsConnectsHoldsUnholdsAndHangsUp) {
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas sipp("../../../engine/sip/sipp/uas_call_hold.xml");
  ASSERT_TRUE(sipp.started());
  qtx_id call = 0;
  const std::string target = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
  ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
  ASSERT_NE(call, 0u);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << "no CCallAccepted";
  std::vector<int> slots = Slots(call);
  ASSERT_GE(slots.size(), 3u);
  EXPECT_EQ(slots[0], 6) << "CCallCreate first";
  EXPECT_EQ(Events(call)[0].text, "service");
  EXPECT_TRUE(Has(call, 11)) << "CCallRinging";
  for (const auto& e : Events(call)) {
    if (e.slot == 8) { EXPECT_EQ(e.a, 0) << "accepted with PCMU (codec 0)"; }
  }

  const uint64_t before = SdpVersion(call);
  ASSERT_EQ(qtxCallHold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 98); }));
  EXPECT_EQ(SdpVersion(call), before + 1) << "the hold offer's origin version is one up";
  ASSERT_EQ(qtxCallUnhold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 99); }));
  EXPECT_EQ(SdpVersion(call), before + 2);
  for (const auto& e : Events(call)) {
    if (e.slot == 98 || e.slot == 99) { EXPECT_EQ(e.a, 0) << e.slot; }
  }

  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "sipp saw the inactive and sendrecv offers and the BYE";
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  int hangups = 0;
  for (int s : Slots(call)) hangups += s == 15 || s == 22;
  EXPECT_EQ(hangups, 1) << "one terminating event";
  EXPECT_EQ(qtxCallHangup(call), -1) << "the call is gone";
}

TEST_F(Calls, OutgoingCallTurnedDownAndCancelled) {
  Start();
  const qtx_id user = AddAccount();
  {
    sip::test::SippUas sipp("../../../engine/sip/sipp/uas_call_busy.xml");
    ASSERT_TRUE(sipp.started());
    qtx_id call = 0;
    const std::string target = "sip:busy@127.0.0.1:" + std::to_string(sipp.port());
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 12); })) << "CCallRejected";
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0);
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
    EXPECT_FALSE(Has(call, 22)) << "the termination's failure is discarded after the rejection";
  }
  {
    sip::test::SippUas sipp("../../../engine/sip/sipp/uas_call_cancelled.xml");
    ASSERT_TRUE(sipp.started());
    qtx_id call = 0;
    const std::string target = "sip:ringing@127.0.0.1:" + std::to_string(sipp.port());
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 11); }));
    ASSERT_EQ(qtxCallHangup(call), 0);
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0) << "CANCEL sent";
    EXPECT_TRUE(Has(call, 15));
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
}

// Delimiters, blanks and line breaks never leave the user part; received "%HH" escapes stay
// escapes only when asked.
TEST(EscapeUserPart, Table) {
  const struct {
    const char* text;
    bool keepEscapes;
    const char* escaped;
  } rows[] = {{"100", false, "100"},
              {"a&=+$,;?/-_.!~*'()z", false, "a&=+$,;?/-_.!~*'()z"},
              {"bob@evil>\r\n x", false, "bob%40evil%3E%0D%0A%20x"},
              {"50%25 off", false, "50%2525%20off"},
              {"50%25 off", true, "50%25%20off"},
              {"%4", true, "%254"},
              {"%zz%41%", true, "%25zz%41%25"},
              {"", true, ""}};
  for (const auto& row : rows) {
    EXPECT_EQ(qtx::EscapeUserPart(sip::Data(row.text), row.keepEscapes), sip::Data(row.escaped)) << row.text;
  }
}

TEST_F(Calls, CreateRefusesUnknownAccountAndNullCallee) {
  Start();
  qtx_id call = 77;
  EXPECT_EQ(qtxCallCreate(987654321, "sip:x@127.0.0.1", &call), -1);
  EXPECT_EQ(call, 77u) << "no id for a call that never existed";
  const qtx_id user = AddAccount();
  EXPECT_EQ(qtxCallCreate(user, nullptr, &call), -1);
  EXPECT_EQ(qtxCallCreate(user, "", &call), -1);
  EXPECT_EQ(qtxCallCreate(user, "100", nullptr), -1);
  EXPECT_EQ(Manager().CallCount(), 0u);
}

TEST_F(Calls, DialledTextBecomesTarget) {
  Start();
  const qtx_id user = AddAccount();
  struct Row {
    const char* dialled;
    const char* target;  // the URI as sent
  };
  const Row rows[] = {
      {"1234", "sip:1234@127.0.0.1"},
      {"sip:bob@example.com", "sip:bob@example.com"},
      {"\"Bob\" <sip:bob@example.com:5080>", "sip:bob@example.com:5080"},
      {"sips:carol@example.org", "sips:carol@example.org"},
      {"bob@example.com", "sip:bob%40example.com@127.0.0.1"},
      {"tel:+1-555-0100", "sip:+1-555-0100@127.0.0.1;user=phone"},
      {"iax:200@pbx", "sip:iax%3A200%40pbx@127.0.0.1"},
      {"a b>c", "sip:a%20b%3Ec@127.0.0.1"},
  };
  for (const Row& row : rows) {
    const sip::NameAddr target = Manager().DialledTarget(user, row.dialled);
    EXPECT_EQ(target.uri().toString().str(), row.target) << row.dialled;
  }
  EXPECT_TRUE(Manager().DialledTarget(987654321, "1234").uri().scheme().empty()) << "no account, no target";
}

// ---- incoming calls ----

TEST_F(Calls, IncomingCallRingsIsAnsweredAndEndedByThePeer) {
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_call_answered.xml", Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "no CCallCreated";
  const qtx_id call = FirstCallWith(7);
  const HostEvent created = Events(call).front();
  EXPECT_EQ(created.slot, 7);
  EXPECT_EQ(static_cast<qtx_id>(created.a), user);
  EXPECT_EQ(created.text, "Sipp Caller|alice");
  EXPECT_EQ(created.b, -1) << "no answer-after";
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "180, 200 with PCMU, and the BYE answered";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); })) << "CCallHangup after the peer's BYE";
  EXPECT_TRUE(Has(call, 8));
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

TEST_F(Calls, PeerHoldsAndResumesTheCall) {
  Start();
  AddAccount();
  sip::test::SippUas sipp(Scenario("uac_call_held.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "inactive in the answer to sendonly, sendrecv to sendrecv";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); }));
  std::vector<int> order;
  for (int s : Slots(call)) {
    if (s == 8 || s == 13 || s == 14 || s == 15) order.push_back(s);
  }
  EXPECT_EQ(order, (std::vector<int>{8, 13, 14, 15})) << "accepted, held, resumed, ended";
}

TEST_F(Calls, PeerCancelsARingingCall) {
  Start();
  AddAccount();
  sip::test::SippUas sipp(Scenario("uac_call_cancelled.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "CANCEL answered, INVITE ended 487";
  EXPECT_TRUE(PumpUntil([&] { return Has(call, 15); })) << "CCallHangup";
  EXPECT_FALSE(Has(call, 8));
  EXPECT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; }));
}

TEST_F(Calls, InfoInACallCarriesDtmfKeysOnly) {
  Start();
  AddAccount();
  sip::test::SippUas sipp(Scenario("uac_call_info.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "dtmf-relay 200, text/plain 488, empty 200";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); }));
  std::vector<int64_t> keys;
  for (const auto& e : Events(call)) {
    if (e.slot == 19) keys.push_back(e.a);
  }
  EXPECT_EQ(keys, (std::vector<int64_t>{11})) << "one key, #";
}

TEST_F(Calls, IncomingCallTurnedDown) {
  Start();
  AddAccount();
  struct Row {
    const char* name;
    const char* scenario;
    bool hangUp;  // the host hangs up after the call is announced
  };
  const Row rows[] = {
      {"hang-up while ringing: 486", "uac_call_busy.xml", true},
      {"no common codec: 415", "uac_call_no_codec.xml", false},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard lock(g_EventsMutex);
      g_Events.clear();
    }
    sip::test::SippUas sipp(Scenario(row.scenario), Caller("alice"));
    ASSERT_TRUE(sipp.started()) << row.name;
    ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << row.name;
    const qtx_id call = FirstCallWith(7);
    if (row.hangUp) {
      ASSERT_EQ(qtxCallRinging(call), 0);
      ASSERT_EQ(qtxCallHangup(call), 0);
    }
    ASSERT_TRUE(SippDone(sipp)) << row.name;
    EXPECT_EQ(sipp.poll(), 0) << row.name;
    EXPECT_TRUE(PumpUntil([&] { return Has(call, 15) || Has(call, 22); })) << row.name;
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; })) << row.name;
  }
}

TEST_F(Calls, RingingCallIsRejectedAfterTheAccountsTimeout) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserCallAutoRejectTimeout(user, 1), 0);
  sip::test::SippUas sipp(Scenario("uac_call_unanswered.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  ASSERT_EQ(qtxCallRinging(FirstCallWith(7)), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "480 once the second passed";
  EXPECT_TRUE(PumpUntil([] { return Manager().CallCount() == 0; }));
}

TEST_F(Calls, AutomaticRejectionDueAfterShutdownDoesNothing) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserCallAutoRejectTimeout(user, 1), 0);
  sip::test::SippUas sipp(Scenario("uac_call_unanswered.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  ASSERT_EQ(qtxCallRinging(FirstCallWith(7)), 0);
  qtxDestroyCallManager();
  // The rejection was due a second after the ringing; the manager it would reach is gone.
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  EXPECT_TRUE(PumpUntil([&] { return std::chrono::steady_clock::now() > due; }));
  EXPECT_EQ(qtx::GetSipCallManager(), nullptr);
}

TEST_F(Calls, OfferlessIncomingCallIsAnsweredWithOurOffer) {
  Start();
  AddAccount();
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_call_offerless.xml", Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "the 200 carried our offer";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); }));
  EXPECT_TRUE(Has(call, 8)) << "accepted once the ACK answered";
}

TEST_F(Calls, UnknownUserGetsATemporaryAccountThatGoesWithTheCall) {
  Start();
  // No account: the called party gets one of its own, with the engine's codecs.
  qtxAddCodec(0);
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_call_answered.xml", Caller("nobody"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(23) != 0; })) << "announced as an unknown call";
  const qtx_id call = FirstCallWith(23);
  EXPECT_EQ(Events(call).front().text, "Sipp Caller|nobody");
  EXPECT_EQ(Manager().UserCount(), 1u);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_TRUE(PumpUntil([] { return Manager().CallCount() == 0 && Manager().UserCount() == 0; }))
      << "the temporary account left with its only call";
}

TEST_F(Calls, AccountRemovedDuringACallGoesWhenTheCallEnds) {
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas sipp("../../../engine/sip/sipp/uac_call_answered.xml", Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxRemoveUser(user), 0);
  EXPECT_EQ(Manager().UserCount(), 1u) << "postponed while the call runs";
  {
    std::lock_guard lock(Manager().Mutex());
    EXPECT_EQ(Manager().DeleteCallById(call + 100000), -2) << "unknown id";
  }
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0);
  EXPECT_TRUE(PumpUntil([] { return Manager().CallCount() == 0 && Manager().UserCount() == 0; }));
}

// ---- lookups ----

TEST_F(Calls, LookupsByDialogSetRefuseStaleAndForeignHandles) {
  Start();
  qtx::hooktest::LogCapture log;
  std::lock_guard lock(Manager().Mutex());
  EXPECT_EQ(Manager().GetSipCall(sip::AppDialogSetHandle()), nullptr);
  EXPECT_TRUE(sipenginetest::LogContains(log, "GetSipCall: Handle not valid"));
  EXPECT_EQ(Manager().GetSipUser(sip::AppDialogSetHandle()), nullptr);
  EXPECT_EQ(Manager().GetSipCall(uint64_t{424242}), nullptr);
  EXPECT_TRUE(sipenginetest::LogContains(log, "GetSipCall: Call 424242 does not exist"));
  EXPECT_EQ(Manager().GetCall(424242), nullptr);
}

TEST_F(Calls, EntriesAnswerMinusSevenBeforeStartAndMinusOneForUnknownCalls) {
  qtx_id call = 0;
  EXPECT_EQ(qtxCallCreate(1, "100", &call), -7);
  EXPECT_EQ(qtxCallHangup(1), -7);
  EXPECT_EQ(qtxCallHold(1), -7);
  EXPECT_EQ(qtxCallMuteLocal(1, 1), -7);
  Start();
  const qtx_id unknown = 31337;
  for (auto entry : {&qtxCallRinging, &qtxCallAccept, &qtxCallHangup, &qtxCallHold, &qtxCallUnhold,
                     &qtxCallStartRecordInFile, &qtxCallRefresh}) {
    EXPECT_EQ(entry(unknown), -1);
  }
  EXPECT_EQ(qtxCallSendDtmf(unknown, 1), -1);
  EXPECT_EQ(qtxCallMuteRemote(unknown, 1), -1);
  EXPECT_EQ(qtxSetCallMixType(unknown, 7), -1);
  EXPECT_EQ(qtxAttendedCallTransfer(unknown, unknown + 1), -1);
  EXPECT_EQ(qtxTakeCall(1, 2, &call), -4);
}

// ---- shutdown ----

TEST_F(Calls, ShutdownEndsEveryCall) {
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas first("../../../engine/sip/sipp/uas_call_hold.xml");
  ASSERT_TRUE(first.started());
  qtx_id call = 0;
  const std::string target = "sip:service@127.0.0.1:" + std::to_string(first.port());
  ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); }));
  ASSERT_EQ(qtxCallHold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 98); }));
  ASSERT_EQ(qtxCallUnhold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 99); }));
  qtxDestroyCallManager();
  ASSERT_TRUE(PumpUntil([&] { return first.poll() >= 0; }));
  EXPECT_EQ(first.poll(), 0) << "the BYE went out before the stack stopped";
}

TEST_F(Calls, ShutdownHangsUpEveryCallThenUnregisters) {
  sipenginetest::FixedRegistrar registrar(200);
  Start();
  // The registrar is the account's domain; calls go straight to their targets.
  const std::string realm = "127.0.0.1:" + std::to_string(registrar.port());
  const auto user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "A", "1"));
  qtxAddUserCodec(user, 0);
  ASSERT_EQ(qtxRegisterUser(user), 0);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(Manager().Mutex());
    auto account = Manager().GetSipUser(user);
    return account && account->GetState() == qtx::USER_REGISTERED;
  }));
  sip::test::SippUas first(Scenario("uas_call_answered.xml"));
  sip::test::SippUas second(Scenario("uas_call_answered.xml"));
  ASSERT_TRUE(first.started() && second.started());
  qtx_id calls[2] = {0, 0};
  int i = 0;
  for (auto* sipp : {&first, &second}) {
    const std::string target = "sip:service@127.0.0.1:" + std::to_string(sipp->port());
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &calls[i]), 0);
    const qtx_id call = calls[i++];
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); }));
  }
  const size_t registers = registrar.Requests().size();
  qtxDestroyCallManager();
  ASSERT_TRUE(PumpUntil([&] { return first.poll() >= 0 && second.poll() >= 0; }));
  EXPECT_EQ(first.poll(), 0) << "BYE of the first call";
  EXPECT_EQ(second.poll(), 0) << "BYE of the second call";
  const std::vector<std::string> requests = registrar.Requests();
  ASSERT_GT(requests.size(), registers) << "the un-REGISTER came";
  const std::string& last = requests.back();
  EXPECT_TRUE(last.find("expires=0") != std::string::npos || last.find("Expires: 0") != std::string::npos) << last;
}

}  // namespace
