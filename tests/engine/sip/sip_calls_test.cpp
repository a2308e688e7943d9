// SIP calls through the engine's entries, against sipp on 127.0.0.1: outgoing calls that ring,
// connect, hold, unhold and end (BYE, CANCEL), or are turned down; incoming calls that ring,
// are answered or turned down (486, no common codec), come without offer, or come for an
// unknown user (a temporary account that goes with the call); the dialled text's target;
// the lookups by dialog set; an account removed while its call runs; shutdown with calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "baresip/baresip_process.h"
#include "engine/sip/fixed_registrar.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_entries.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "engine/sip/sip_user_part.h"
#include "sip/dum/SippUas.h"
#include "sip/dum/Subscription.h"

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
  {
    // The dialled party's host goes with its user into the peer's report (no scheme).
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> made = Manager().GetSipCall(call);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetRemoteHost(), target.substr(4));
  }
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
  EXPECT_EQ(sipp.poll(), 0) << "dtmf-relay 200, text/plain 415 with Accept: application/dtmf-relay, empty 200";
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
  const qtx_id user = RegisteredAliceAt(registrar.port());
  ASSERT_NE(user, 0u);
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

// A replaced registration (a new network, server or STUN mapping) moves each call of the account
// with one re-INVITE; a registration of the account after it (asked again, as after a failure or
// a retry) moves nothing, where the replacement's mark stayed and each such success sent every
// call a re-INVITE more.
TEST_F(Calls, AReplacedRegistrationMovesTheCallOnceAndTheNextRegistrationDoesNot) {
  sipenginetest::FixedRegistrar registrar(200);
  Start();
  const qtx_id user = RegisteredAliceAt(registrar.port());
  ASSERT_NE(user, 0u);
  auto registered = [user] { return Registered(user); };
  // The call's session: connected with no re-INVITE of ours in flight.
  auto settled = [](qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    sip::InviteSession* session = c ? c->GetInviteSession() : nullptr;
    return session != nullptr && session->state() == sip::InviteSession::Connected;
  };
  sip::test::SippUas peer(Scenario("uas_call_reoffered.xml"));  // takes one re-INVITE, then the BYE
  ASSERT_TRUE(peer.started());
  const qtx_id call = CallSipp(user, peer);
  ASSERT_NE(call, 0u);
  ASSERT_TRUE(PumpUntil([&] { return settled(call); }));
  const uint64_t before = SdpVersion(call);

  size_t registers = registrar.Requests().size();
  ASSERT_EQ(qtxReplaceUserRegistration(user), 0);
  ASSERT_TRUE(PumpUntil([&] { return registrar.Requests().size() >= registers + 2 && registered(); }))
      << "the bindings removed and registered again";
  ASSERT_TRUE(PumpUntil([&] { return SdpVersion(call) > before && settled(call); })) << "the call moved";

  registers = registrar.Requests().size();
  ASSERT_EQ(qtxRegisterUser(user), 0);
  ASSERT_TRUE(PumpUntil([&] { return registrar.Requests().size() > registers && registered(); }));
  // The success's moves are made on its turn: a re-INVITE would be in flight by now.
  EXPECT_TRUE(settled(call)) << "a re-INVITE after a registration that moved nothing";

  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(peer));
  EXPECT_EQ(peer.poll(), 0) << "one re-INVITE, the replacement's";
}

// A call ringing out when the account's registration is replaced (the phone moved) cannot move
// in its early dialog without an UPDATE: once answered and its ACK gone, one re-INVITE moves it,
// where it kept the INVITE's Contact and media address until some later refresh.
TEST_F(Calls, ACallRingingOutWhenTheRegistrationIsReplacedMovesOnceAnswered) {
  using P = sipenginetest::ScriptedPeer;
  sipenginetest::FixedRegistrar registrar(200);
  Start();
  const qtx_id user = RegisteredAliceAt(registrar.port());
  ASSERT_NE(user, 0u);
  auto registered = [user] { return Registered(user); };
  P peer;
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(user, ("sip:service@127.0.0.1:" + std::to_string(peer.port())).c_str(), &call), 0);
  const std::string invite = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(invite.empty());
  peer.Reply(invite, 180);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 11); }));

  const size_t registers = registrar.Requests().size();
  ASSERT_EQ(qtxReplaceUserRegistration(user), 0);
  ASSERT_TRUE(PumpUntil([&] { return registrar.Requests().size() >= registers + 2 && registered(); }));
  ASSERT_NE(StateOf(call), qtx::SipCall::State::Connected) << "replaced while the call rang";

  peer.Reply(invite, 200, "", "application/sdp", peer.Sdp("sendrecv", 1));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  std::string move;
  do {
    move = peer.AwaitRequest("INVITE");  // past a copy of the first INVITE, should one come late
  } while (!move.empty() && P::Header(move, "CSeq") == P::Header(invite, "CSeq"));
  ASSERT_FALSE(move.empty()) << "a re-INVITE once answered";
  EXPECT_EQ(P::Header(move, "Call-ID"), P::Header(invite, "Call-ID"));
  peer.Reply(move, 200, "", "application/sdp", peer.Sdp("sendrecv", 2));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  EXPECT_TRUE(peer.AwaitRequest("INVITE", 1).empty()) << "one re-INVITE";
  ASSERT_EQ(qtxCallHangup(call), 0);
  const std::string bye = peer.AwaitRequest("BYE");
  ASSERT_FALSE(bye.empty());
  peer.Reply(bye, 200);
}

// Every call of the account moves when its registration is replaced, whatever its state: one
// the phone holds, one the peer holds, and one whose hold re-INVITE is still unanswered (it
// moves once that is answered) each get one re-INVITE whose description keeps the call held,
// and stay held. Before, only a call in talk moved: the held ones kept the gone address.
TEST_F(Calls, EveryCallMovesHeldOrWithItsReinviteUnderWayAndStaysHeld) {
  using P = sipenginetest::ScriptedPeer;
  sipenginetest::FixedRegistrar registrar(200);
  Start();
  const qtx_id user = RegisteredAliceAt(registrar.port());
  ASSERT_NE(user, 0u);
  struct Row {
    const char* name;
    P peer;
    qtx_id call = 0;
    std::string held;  // the hold re-INVITE of the phone, unanswered in the last row
  } rows[3] = {{"held here"}, {"held by the peer"}, {"hold under way"}};
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(qtxCallCreate(user, ("sip:service@127.0.0.1:" + std::to_string(row.peer.port())).c_str(), &row.call), 0);
    const std::string invite = row.peer.AwaitRequest("INVITE");
    ASSERT_FALSE(invite.empty());
    row.peer.Reply(invite, 200, "", "application/sdp", row.peer.Sdp("sendrecv", 1));
    ASSERT_FALSE(row.peer.AwaitRequest("ACK").empty());
    ASSERT_TRUE(PumpUntil([&] { return Has(row.call, 8); }));
  }
  // Held here: the hold answered.
  ASSERT_EQ(qtxCallHold(rows[0].call), 0);
  rows[0].held = rows[0].peer.AwaitRequest("INVITE");
  ASSERT_NE(P::Body(rows[0].held).find("a=inactive"), std::string::npos);
  rows[0].peer.Reply(rows[0].held, 200, "", "application/sdp", rows[0].peer.Sdp("inactive", 2));
  ASSERT_FALSE(rows[0].peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return Has(rows[0].call, 98); }));
  // Held by the peer.
  const int hold = rows[1].peer.Request("INVITE", "", "application/sdp", rows[1].peer.Sdp("sendonly", 2));
  const std::string taken = rows[1].peer.AwaitFinal(hold, "INVITE");
  ASSERT_EQ(P::Status(taken), 200);
  rows[1].peer.Confirm(taken);
  ASSERT_TRUE(PumpUntil([&] { return StateOf(rows[1].call) == qtx::SipCall::State::IncomingHold; }));
  // The hold under way.
  ASSERT_EQ(qtxCallHold(rows[2].call), 0);
  rows[2].held = rows[2].peer.AwaitRequest("INVITE");
  ASSERT_FALSE(rows[2].held.empty());

  const size_t registers = registrar.Requests().size();
  ASSERT_EQ(qtxReplaceUserRegistration(user), 0);
  ASSERT_TRUE(PumpUntil([&] { return registrar.Requests().size() >= registers + 2 && Registered(user); }));
  rows[2].peer.Reply(rows[2].held, 200, "", "application/sdp", rows[2].peer.Sdp("inactive", 2));
  ASSERT_FALSE(rows[2].peer.AwaitRequest("ACK").empty());

  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The direction the call's last description gave (the phone answers a peer's hold so too).
    const std::string move = row.peer.AwaitRequest("INVITE", 5);
    ASSERT_FALSE(move.empty()) << "no re-INVITE moved the call";
    EXPECT_NE(P::Body(move).find("a=inactive"), std::string::npos) << P::Body(move);
    row.peer.Reply(move, 200, "", "application/sdp", row.peer.Sdp("inactive", 3));
    ASSERT_FALSE(row.peer.AwaitRequest("ACK").empty());
  }
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.peer.AwaitRequest("INVITE", 1).empty()) << "one re-INVITE";
    EXPECT_EQ(StateOf(row.call), &row == &rows[1] ? qtx::SipCall::State::IncomingHold : qtx::SipCall::State::Hold);
    ASSERT_EQ(qtxCallHangup(row.call), 0);
    const std::string bye = row.peer.AwaitRequest("BYE");
    ASSERT_FALSE(bye.empty());
    row.peer.Reply(bye, 200);
  }
}

}  // namespace

// ---- requests of the peer inside a call: MESSAGE, REFER, NOTIFY "talk" ----

TEST_F(Calls, InDialogMessageReferAndTalkFromThePeer) {
  Start();
  AddAccount();
  sip::test::SippUas sipp(Scenario("uac_call_message_refer.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  auto count = [&](int slot) {
    int n = 0;
    for (const auto& e : Events(call)) n += e.slot == slot ? 1 : 0;
    return n;
  };
  // The REFER waits for the host: refused with the host's failure code, then with 488 for a
  // code that is no failure.
  ASSERT_TRUE(PumpUntil([&] { return count(16) == 1; })) << "CCallTransferStarted";
  {
    // Under the manager's lock sipp's next REFER, sent as the 486 reaches it, waits until
    // both answers are in.
    std::lock_guard lock(Manager().Mutex());
    ASSERT_EQ(qtxTransferReject(call, 486), 0);
    EXPECT_EQ(qtxTransferReject(call, 486), -2) << "answered already";
  }
  ASSERT_TRUE(PumpUntil([&] { return count(16) == 2; }));
  qtx_id none = 0;
  ASSERT_EQ(qtxTransferReject(call, 200), 0);
  EXPECT_EQ(qtxTransferAccept(call, &none), -1) << "no pending REFER any more";
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "MESSAGEs 200, REFERs 486 and 488, NOTIFY 200";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); }));
  std::vector<std::string> texts;
  std::vector<std::string> transfers;
  for (const auto& e : Events(call)) {
    if (e.slot == 25) texts.push_back(e.text);
    if (e.slot == 16) transfers.push_back(e.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"hello from sipp\r\n"})) << "only the text/plain MESSAGE is text";
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0], "Carol|carol|carol@127.0.0.1:5999");
  EXPECT_EQ(transfers[1], "dave|dave|dave@127.0.0.1");
  EXPECT_FALSE(Has(call, 106)) << "a talk request from anyone but the account's server answers nothing";
}

// ---- presence subscriptions to our accounts ----

TEST_F(Calls, PresenceSubscriptionAcceptedOpenClosedThenRejected) {
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas sipp(Scenario("uac_presence_decided.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(51) != 0; })) << "CSubscriptionRequest";
  const qtx_id subscriber = FirstCallWith(51);
  const HostEvent request = Events(subscriber).front();
  EXPECT_EQ(request.a, static_cast<int64_t>(user));
  // The watcher's place as its From writes it, its port with it (sipp names its own).
  EXPECT_EQ(request.text, "bob|Bob Watcher|127.0.0.1:" + std::to_string(sipp.port()));
  EXPECT_EQ(qtxSubscriptionAccept(subscriber, 2, nullptr), -2) << "no such status: nothing sent";
  ASSERT_EQ(qtxSubscriptionAccept(subscriber, 1, nullptr), 0);
  ASSERT_EQ(qtxSubscriptionAccept(subscriber, 0, "away"), 0);
  ASSERT_EQ(qtxSubscriptionReject(subscriber, 0, 0), 0);
  EXPECT_EQ(qtxSubscriptionReject(subscriber, 0, 0), -2);
  EXPECT_EQ(qtxSubscriptionAccept(subscriber, 1, nullptr), -2);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "202, pending, open, closed with note, rejected";
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(Manager().Mutex());
    return Manager().PresenceSubscribers().Size() == 0;
  }));
  EXPECT_FALSE(Has(subscriber, 52)) << "ended by the host: no CSubscriptionTerminated";
  EXPECT_EQ(qtxSubscriptionAccept(987654321, 1, nullptr), -2) << "unknown subscriber";
}

TEST_F(Calls, AcceptedPresenceSubscriptionEndsAtEngineStop) {
  Start();
  AddAccount();
  sip::test::SippUas sipp(Scenario("uac_presence_ended.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(51) != 0; }));
  ASSERT_EQ(qtxSubscriptionAccept(FirstCallWith(51), 1, nullptr), 0);
  ASSERT_TRUE(PumpUntil([] {
    std::lock_guard lock(Manager().Mutex());
    const qtx::SipSubscriber* s = Manager().PresenceSubscribers().Find(static_cast<int64_t>(FirstCallWith(51)));
    return s != nullptr && s->handle.isValid() && s->handle->state() == sip::ServerSubscription::Active;
  })) << "the open NOTIFY went out";
  qtxDestroyCallManager();
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "open, then terminated;reason=deactivated";
}

TEST_F(Calls, ExtensionEntriesForUnknownIds) {
  Start();
  const qtx_id user = AddAccount();
  qtx_id newCall = 0;
  EXPECT_EQ(qtxTransferAccept(424242, &newCall), -1);
  EXPECT_EQ(qtxTransferAccept(424242, nullptr), -1);
  EXPECT_EQ(qtxTransferReject(424242, 486), -1);
  EXPECT_EQ(qtxCallEnableVideo(424242), -1);
  EXPECT_EQ(qtxCallDisableVideo(424242), -1);
  EXPECT_EQ(qtxSubscriptionReject(424242, 0, 0), -2);
  EXPECT_EQ(qtxSetUserDtmfBand(424242, 1), -1);
  EXPECT_EQ(qtxSetUserDtmfBand(user, 1), 0);
  EXPECT_EQ(qtxSetUserDtmfBand(user, 1), 0) << "unchanged: nothing to re-offer";
}

TEST_F(Calls, MessageEntriesRefuseBadArgumentsBeforeAnyLookUp) {
  Start();
  const char text[] = "hi";
  struct Row {
    const char* name;
    const char* type;
    int length;
    const void* data;
  };
  const Row rows[] = {
      {"negative length", "text/plain", -1, text},
      {"no MIME type", nullptr, 2, text},
      {"no data", "text/plain", 2, nullptr},
  };
  for (const Row& row : rows) {
    qtx_id message = 77;
    EXPECT_EQ(qtxSendCustomMessage(1234, row.type, row.length, row.data, &message), -1) << row.name;
    EXPECT_EQ(message, 77u) << row.name << ": nothing written";
  }
  // The plain entry refuses a null text the same way.
  qtx_id message = 77;
  EXPECT_EQ(qtxSendPlainMessage(1234, 2, nullptr, &message), -1);
  EXPECT_EQ(message, 77u) << "plain, no text: nothing written";
}

// ---- our blind transfer: the REFER's sipfrag NOTIFYs decide it ----

TEST_F(Calls, BlindTransferOutcomeBySipfrag) {
  Start();
  const qtx_id user = AddAccount();
  struct Row {
    const char* name;
    const char* first;   // body of the first NOTIFY
    const char* final;   // body of the terminating NOTIFY
    bool succeeds;
  };
  const Row rows[] = {
      {"100 then 200", "SIP/2.0 100 Trying", "SIP/2.0 200 OK", true},
      {"180 then 299", "SIP/2.0 180 Ringing", "SIP/2.0 299 Accepted Elsewhere", true},
      {"a request line changes nothing", "INVITE sip:carol@127.0.0.1 SIP/2.0", "SIP/2.0 200 OK", true},
      {"no body changes nothing", "", "SIP/2.0 200 OK", true},
      {"100 then 486", "SIP/2.0 100 Trying", "SIP/2.0 486 Busy Here", false},
      {"180 then 300", "SIP/2.0 180 Ringing", "SIP/2.0 300 Multiple Choices", false},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard lock(g_EventsMutex);
      g_Events.clear();
    }
    sip::test::SippUas sipp(Scenario(row.succeeds ? "uas_transfer_succeeded.xml" : "uas_transfer_failed.xml"),
                            {"-key", "body1", row.first, "-key", "body2", row.final, "-rsa",
                             "127.0.0.1:" + std::to_string(port_)});
    ASSERT_TRUE(sipp.started()) << row.name;
    const qtx_id call = CallSipp(user, sipp);
    ASSERT_NE(call, 0u) << row.name;
    ASSERT_EQ(qtxUnattendedCallTransfer(call, "carol"), 0) << row.name;
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 17) || Has(call, 18); })) << row.name;
    EXPECT_EQ(Has(call, 17), row.succeeds) << row.name;
    EXPECT_EQ(Has(call, 18), !row.succeeds) << row.name;
    if (!row.succeeds) {
      // The call resumes; the host ends it once the resuming re-INVITE is answered (a BYE
      // while it is pending would cross it at sipp).
      ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(Manager().Mutex());
        std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
        if (!c || c->GetState() != qtx::SipCall::State::Connected) return false;
        const sip::InviteSession* session = c->GetInviteSession();
        return session != nullptr && session->state() == sip::InviteSession::Connected;
      })) << row.name;
      ASSERT_EQ(qtxCallHangup(call), 0) << row.name;
    }
    ASSERT_TRUE(SippDone(sipp)) << row.name;
    EXPECT_EQ(sipp.poll(), 0) << row.name;
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; })) << row.name;
  }
}

// A call to peer, answered, then blindly transferred to carol: the hold's re-INVITE the
// transfer sends first taken (not answered yet).
void ConnectAndTransfer(sipenginetest::ScriptedPeer& peer, qtx_id user, qtx_id& call, std::string& hold) {
  using P = sipenginetest::ScriptedPeer;
  ASSERT_EQ(qtxCallCreate(user, ("sip:service@127.0.0.1:" + std::to_string(peer.port())).c_str(), &call), 0);
  const std::string invite = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(invite.empty());
  peer.Reply(invite, 200, "", "application/sdp", peer.Sdp("sendrecv", 1));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); }));
  ASSERT_EQ(qtxUnattendedCallTransfer(call, "carol"), 0);
  hold = peer.AwaitRequest("INVITE");
  ASSERT_NE(P::Body(hold).find("a=inactive"), std::string::npos) << hold;
}

// The same, the hold answered and the REFER it is followed by taken (not answered yet).
void ConnectHoldAndRefer(sipenginetest::ScriptedPeer& peer, qtx_id user, qtx_id& call, std::string& refer) {
  using P = sipenginetest::ScriptedPeer;
  std::string hold;
  ASSERT_NO_FATAL_FAILURE(ConnectAndTransfer(peer, user, call, hold));
  peer.Reply(hold, 200, "", "application/sdp", peer.Sdp("inactive", 2));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  refer = peer.AwaitRequest("REFER");
  ASSERT_NE(P::Header(refer, "Refer-To").find("sip:carol@"), std::string::npos) << refer;
}

// The peer's NOTIFY of the "refer" subscription the REFER made (its Event id the REFER's CSeq
// number, RFC 3515) in the state given, with the sipfrag; the status of its answer.
int NotifyOfRefer(sipenginetest::ScriptedPeer& peer, const std::string& refer, const std::string& state,
                  const char* frag) {
  using P = sipenginetest::ScriptedPeer;
  const std::string cseq = P::Header(refer, "CSeq");
  const std::string event = "Event: refer;id=" + cseq.substr(0, cseq.find(' ')) + "\r\n";
  const int sent = peer.Request("NOTIFY", event + "Subscription-State: " + state + "\r\n", "message/sipfrag", frag);
  return P::Status(peer.AwaitFinal(sent, "NOTIFY"));
}

// A call whose transfer failed, after its resuming re-INVITE (taken already): the re-INVITE
// answered, the call connected again, then hung up and its BYE answered.
void AnswerResumeAndHangUp(sipenginetest::ScriptedPeer& peer, qtx_id call, const std::string& resume) {
  peer.Reply(resume, 200, "", "application/sdp", peer.Sdp("sendrecv", 3));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_TRUE(PumpUntil([&] {
    qtx::SipCallManager& manager = *qtx::GetSipCallManager();
    std::lock_guard lock(manager.Mutex());
    std::shared_ptr<qtx::SipCall> c = manager.GetSipCall(call);
    return c && c->GetState() == qtx::SipCall::State::Connected;
  }));
  ASSERT_EQ(qtxCallHangup(call), 0);
  const std::string bye = peer.AwaitRequest("BYE");
  ASSERT_FALSE(bye.empty());
  peer.Reply(bye, 200);
}

// A second final sipfrag after the one that ended the "refer" subscription, while our BYE
// (sent with the first) waits for its answer and after it is answered: the transfer succeeds
// once, the late NOTIFY is refused as one of no dialog (RFC 6665 section 4.1.3), and the
// call ends.
TEST_F(Calls, SecondFinalSipfragChangesNothing) {
  Start();
  const qtx_id user = AddAccount();
  for (const bool afterBye : {false, true}) {
    ClearEvents();
    sipenginetest::ScriptedPeer peer;
    qtx_id call = 0;
    std::string refer;
    ASSERT_NO_FATAL_FAILURE(ConnectHoldAndRefer(peer, user, call, refer));
    peer.Reply(refer, 202);
    auto notify = [&](const char* state, const char* frag) { return NotifyOfRefer(peer, refer, state, frag); };
    EXPECT_EQ(notify("active;expires=60", "SIP/2.0 100 Trying\r\n"), 200);
    EXPECT_EQ(notify("terminated;reason=noresource", "SIP/2.0 200 OK\r\n"), 200);
    if (!afterBye) {
      EXPECT_EQ(notify("terminated;reason=noresource", "SIP/2.0 200 OK\r\n"), 481) << "while the BYE waits";
    }
    const std::string bye = peer.AwaitRequest("BYE");
    ASSERT_FALSE(bye.empty());
    peer.Reply(bye, 200);
    if (afterBye) {
      EXPECT_EQ(notify("terminated;reason=noresource", "SIP/2.0 200 OK\r\n"), 481) << "after the BYE's answer";
    }
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
    int succeeded = 0;
    for (int slot : Slots(call)) succeeded += slot == 17;
    EXPECT_EQ(succeeded, 1) << afterBye;
    EXPECT_FALSE(Has(call, 18)) << afterBye;
  }
}

// Once the REFER is out the call cannot be taken back: the peer may be calling the target
// already (RFC 3515 has no way to call a REFER back). "unhold" is refused and sends nothing,
// and the transfer's outcome is still told: when the peer takes the REFER without a
// subscription (RFC 4488) nothing more will come, so the call ends as transferred; when its
// subscription ends with no final status, the transfer fails and the call resumes.
TEST_F(Calls, AReferOutIsNotTakenBackAndItsOutcomeIsToldEvenWithoutAFinalNotify) {
  Start();
  const qtx_id user = AddAccount();
  enum class Answer { NoSubscription, EndsUndecided };
  for (const Answer answer : {Answer::NoSubscription, Answer::EndsUndecided}) {
    const bool withoutSubscription = answer == Answer::NoSubscription;
    SCOPED_TRACE(withoutSubscription ? "202 with Refer-Sub: false" : "terminated while trying");
    ClearEvents();
    sipenginetest::ScriptedPeer peer;
    using P = sipenginetest::ScriptedPeer;
    qtx_id call = 0;
    std::string refer;
    ASSERT_NO_FATAL_FAILURE(ConnectHoldAndRefer(peer, user, call, refer));
    // Refused before and after the REFER's answer; no resuming re-INVITE goes out.
    EXPECT_EQ(qtxCallUnhold(call), -2);
    peer.Reply(refer, 202, withoutSubscription ? "Refer-Sub: false\r\n" : "");
    if (withoutSubscription) {
      ASSERT_TRUE(PumpUntil([&] { return Has(call, 17); }));
      const std::string bye = peer.AwaitRequest("BYE");
      ASSERT_FALSE(bye.empty());
      peer.Reply(bye, 200);
      EXPECT_FALSE(Has(call, 18));
    } else {
      EXPECT_EQ(qtxCallUnhold(call), -2);
      EXPECT_EQ(NotifyOfRefer(peer, refer, "terminated;reason=noresource", "SIP/2.0 100 Trying\r\n"), 200);
      ASSERT_TRUE(PumpUntil([&] { return Has(call, 18); }));
      EXPECT_FALSE(Has(call, 17));
      const std::string resume = peer.AwaitRequest("INVITE");
      ASSERT_NE(P::Body(resume).find("a=sendrecv"), std::string::npos) << resume;
      ASSERT_NO_FATAL_FAILURE(AnswerResumeAndHangUp(peer, call, resume));
    }
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
}

// "unhold" asked while the hold a blind transfer waits for is still out takes the call back
// before the REFER: the hold's answer sends no REFER, and the call resumes.
TEST_F(Calls, AnUnholdWhileTheTransfersHoldIsOutSendsNoRefer) {
  Start();
  const qtx_id user = AddAccount();
  sipenginetest::ScriptedPeer peer;
  using P = sipenginetest::ScriptedPeer;
  qtx_id call = 0;
  std::string hold;
  ASSERT_NO_FATAL_FAILURE(ConnectAndTransfer(peer, user, call, hold));
  EXPECT_EQ(qtxCallUnhold(call), 0);  // waits for the hold's answer
  peer.Reply(hold, 200, "", "application/sdp", peer.Sdp("inactive", 2));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  const std::string next = peer.Await([](const std::string& m) {
    return m.rfind("INVITE ", 0) == 0 || m.rfind("REFER ", 0) == 0;
  });
  ASSERT_EQ(next.rfind("INVITE ", 0), 0u) << next;
  EXPECT_NE(P::Body(next).find("a=sendrecv"), std::string::npos) << next;
  peer.Reply(next, 200, "", "application/sdp", peer.Sdp("sendrecv", 3));
  ASSERT_FALSE(peer.AwaitRequest("ACK").empty());
  ASSERT_EQ(qtxCallHangup(call), 0);
  const std::string bye = peer.AwaitRequest("BYE");
  ASSERT_FALSE(bye.empty());
  peer.Reply(bye, 200);
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  EXPECT_FALSE(Has(call, 17));
}

// A REFER the peer answers with 491 Request Pending (its own re-INVITE was under way) goes
// again once, after a random wait of 2.1 to 4 s since this side sent the INVITE and owns the
// Call-ID (RFC 3261 §14.1); only a second refusal fails the transfer. Before, the first 491
// reported the failure at once.
TEST_F(Calls, ReferMetBy491GoesAgainOnceAfterAWait) {
  Start();
  const qtx_id user = AddAccount();
  for (const int second : {202, 491}) {
    SCOPED_TRACE(second);
    ClearEvents();
    sipenginetest::ScriptedPeer peer;
    using P = sipenginetest::ScriptedPeer;
    qtx_id call = 0;
    std::string refer;
    ASSERT_NO_FATAL_FAILURE(ConnectHoldAndRefer(peer, user, call, refer));
    peer.Reply(refer, 491);
    const auto refused = std::chrono::steady_clock::now();
    const std::string again = peer.AwaitRequest("REFER", 10);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - refused).count();
    ASSERT_FALSE(again.empty());
    EXPECT_GE(waited, 2.1);
    EXPECT_LE(waited, 4.0 + 1.0) << "a loaded machine may run the timer late, never early";
    EXPECT_FALSE(Has(call, 18)) << "the first 491 failed the transfer";
    EXPECT_NE(P::Header(again, "Refer-To").find("sip:carol@"), std::string::npos) << again;
    EXPECT_NE(P::Header(again, "CSeq"), P::Header(refer, "CSeq"));
    peer.Reply(again, second);
    if (second == 202) {
      EXPECT_EQ(NotifyOfRefer(peer, again, "terminated;reason=noresource", "SIP/2.0 200 OK\r\n"), 200);
      ASSERT_TRUE(PumpUntil([&] { return Has(call, 17); })) << "CCallTransferSucceeded";
      const std::string bye = peer.AwaitRequest("BYE");
      ASSERT_FALSE(bye.empty());
      peer.Reply(bye, 200);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return Has(call, 18); })) << "CCallTransferFailure";
      // The call resumes; ended once that re-INVITE is answered.
      const std::string resume = peer.AwaitRequest("INVITE");
      ASSERT_FALSE(resume.empty());
      ASSERT_NO_FATAL_FAILURE(AnswerResumeAndHangUp(peer, call, resume));
    }
    EXPECT_EQ(Has(call, 17), second == 202);
    EXPECT_EQ(Has(call, 18), second != 202);
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
}

// The other side of RFC 3261 §14.1's waits: up to 2 s for the side that does not own the
// Call-ID, 2.1 to 4 s for the one that does; a few hundred draws cover both ends.
TEST(ReferRetry, WaitsLieInTheirRanges) {
  for (const bool owns : {true, false}) {
    uint64_t low = ~uint64_t{0}, high = 0;
    for (int i = 0; i < 400; ++i) {
      const uint64_t w = qtx::SipCallManager::ReferRetryWait(owns);
      low = std::min(low, w);
      high = std::max(high, w);
    }
    EXPECT_GE(low, owns ? 2100u : 0u) << owns;
    EXPECT_LE(high, owns ? 4000u : 2000u) << owns;
    EXPECT_LT(low, owns ? 2400u : 300u) << owns;
    EXPECT_GT(high, owns ? 3700u : 1700u) << owns;
  }
}

// ---- a REFER received in a call and accepted: a new call to the target ----

TEST_F(Calls, AcceptedReferCallsTheTargetAndReportsToTheTransferor) {
  Start();
  AddAccount();
  struct Row {
    const char* name;
    const char* targetScenario;
    const char* uriTail;  // after the target's address in the Refer-To
  };
  const Row rows[] = {
      {"blind", "uas_call_answered.xml", ""},
      {"attended: the INVITE carries the Replaces the Refer-To names", "uas_call_replacing.xml",
       "?Replaces=abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2"},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard lock(g_EventsMutex);
      g_Events.clear();
    }
    sip::test::SippUas target(Scenario(row.targetScenario));
    ASSERT_TRUE(target.started());
    const std::string to = "carol@127.0.0.1:" + std::to_string(target.port());
    sip::test::SippUas transferor(Scenario("uac_call_refer_accepted.xml"),
                                  Caller("alice", {"-key", "target", to + row.uriTail}));
    ASSERT_TRUE(transferor.started());
    ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
    const qtx_id call = FirstCallWith(7);
    ASSERT_EQ(qtxCallRinging(call), 0);
    ASSERT_EQ(qtxCallAccept(call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 16); })) << "CCallTransferStarted";
    qtx_id newCall = 0;
    ASSERT_EQ(qtxTransferAccept(call, &newCall), 0);
    ASSERT_NE(newCall, 0u);
    EXPECT_NE(newCall, call);
    {
      std::lock_guard lock(Manager().Mutex());
      std::shared_ptr<qtx::SipCall> old = Manager().GetSipCall(call);
      ASSERT_TRUE(old);
      EXPECT_EQ(old->GetState(), qtx::SipCall::State::IncomingTransfer);
      std::shared_ptr<qtx::SipCall> made = Manager().GetSipCall(newCall);
      ASSERT_TRUE(made);
      EXPECT_EQ(made->GetRemoteUser(), "carol");
      EXPECT_EQ(made->GetRemoteHost(), to) << "user@host:port, no scheme";
      EXPECT_EQ(made->GetRemoteName(), "carol") << "no display name: the user part";
    }
    EXPECT_EQ(qtxTransferAccept(call, &newCall), -1) << "the REFER went with the new call";
    ASSERT_TRUE(PumpUntil([&] { return Has(newCall, 8); })) << "the target answered";
    EXPECT_FALSE(Has(newCall, 6)) << "no CCallCreate: the host has the id from TransferAccept";
    ASSERT_TRUE(SippDone(transferor));
    EXPECT_EQ(transferor.poll(), 0) << "202 with Expires 18000, sipfrags 100, 180, 200";
    ASSERT_EQ(qtxCallHangup(newCall), 0);
    ASSERT_TRUE(SippDone(target));
    EXPECT_EQ(target.poll(), 0) << row.name;
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; })) << row.name;
  }
}

// ---- provisional answers without To tag ----

TEST_F(Calls, ProvisionalsWithoutDialog) {
  Start();
  const qtx_id user = AddAccount();
  auto state = [](qtx_id call) { return StateOf(call); };
  struct Row {
    const char* name;
    const char* scenario;
    int ringing;  // CCallRinging events
    bool earlyMedia;
  };
  const Row rows[] = {
      {"100 ignored, 183 and 180 without SDP ring once", "uas_untagged_ringing.xml", 1, false},
      {"183 with SDP: early media, no ringing", "uas_untagged_early_media.xml", 0, true},
  };
  for (const Row& row : rows) {
    {
      std::lock_guard lock(g_EventsMutex);
      g_Events.clear();
    }
    sip::test::SippUas sipp(Scenario(row.scenario));
    ASSERT_TRUE(sipp.started()) << row.name;
    qtx_id call = 0;
    const std::string target = "sip:service@127.0.0.1:" + std::to_string(sipp.port());
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0) << row.name;
    if (row.earlyMedia) {
      EXPECT_TRUE(PumpUntil([&] { return state(call) == qtx::SipCall::State::EarlyMedia || Has(call, 8); }));
      EXPECT_EQ(state(call), qtx::SipCall::State::EarlyMedia) << row.name << ": before the 200";
    }
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << row.name;
    int ringing = 0;
    for (const auto& e : Events(call)) ringing += e.slot == 11 ? 1 : 0;
    EXPECT_EQ(ringing, row.ringing) << row.name;
    ASSERT_EQ(qtxCallHangup(call), 0);
    ASSERT_TRUE(SippDone(sipp)) << row.name;
    EXPECT_EQ(sipp.poll(), 0) << row.name;
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; })) << row.name;
  }
}

// ---- the DTMF band of an account re-offers its calls, once each ----

TEST_F(Calls, DtmfBandChangeReoffersEachCallOfTheAccountOnce) {
  Start();
  const qtx_id alice = AddAccount("alice");
  const qtx_id bob = AddAccount("bob");
  sip::test::SippUas first(Scenario("uas_call_reoffered.xml"));
  sip::test::SippUas second(Scenario("uas_call_reoffered.xml"));
  sip::test::SippUas other(Scenario("uas_call_answered.xml"));  // a re-INVITE fails it
  ASSERT_TRUE(first.started() && second.started() && other.started());
  const qtx_id calls[] = {CallSipp(alice, first), CallSipp(alice, second), CallSipp(bob, other)};
  for (qtx_id call : calls) ASSERT_NE(call, 0u);
  auto connected = [](qtx_id call) { return StateOf(call) == qtx::SipCall::State::Connected; };
  int band = 0;
  {
    std::lock_guard lock(Manager().Mutex());
    band = Manager().GetSipUser(alice)->GetDtmfBand();
  }
  ASSERT_EQ(qtxSetUserDtmfBand(alice, band == 1 ? 2 : 1), 0);
  ASSERT_EQ(qtxSetUserDtmfBand(alice, band == 1 ? 2 : 1), 0) << "the same band again re-offers nothing";
  ASSERT_TRUE(PumpUntil([&] { return connected(calls[0]) && connected(calls[1]); })) << "both re-offers answered";
  for (qtx_id call : calls) ASSERT_EQ(qtxCallHangup(call), 0);
  for (auto* peer : {&first, &second, &other}) {
    ASSERT_TRUE(SippDone(*peer));
    EXPECT_EQ(peer->poll(), 0) << "one re-INVITE for each of alice's calls, none for bob's";
  }
}

// ---- video added to a running call, by the call's state ----

TEST_F(Calls, VideoOperationsByCallState) {
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas sipp(Scenario("uas_call_video_offered.xml"));
  ASSERT_TRUE(sipp.started());
  const qtx_id call = CallSipp(user, sipp);
  ASSERT_NE(call, 0u);
  auto state = [&] { return StateOf(call); };
  EXPECT_EQ(qtxCallDisableVideo(call), 0) << "no video to drop: nothing sent";
  EXPECT_EQ(state(), qtx::SipCall::State::Connected);
  {
    // Under the manager's lock the peer's answer waits: on a loaded machine it came before
    // the checks of the offer still out.
    std::lock_guard lock(Manager().Mutex());
    ASSERT_EQ(qtxCallEnableVideo(call), 0) << "a re-offer with a video line";
    EXPECT_EQ(state(), qtx::SipCall::State::OutgoingVideo);
    EXPECT_EQ(qtxCallEnableVideo(call), 0) << "the video offer is already out";
    // Kept until the answer, which declines the video: nothing is left to drop then.
    EXPECT_EQ(qtxCallDisableVideo(call), 0);
  }
  ASSERT_TRUE(PumpUntil([&] { return state() != qtx::SipCall::State::OutgoingVideo; })) << "the peer answered";
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "one re-INVITE carrying m=video";
}

// ---- baresip as the peer: its presence module watching alice ----

// baresip's contact list ("/contacts") shows the status once more after the log's last
// listing; true once it names `status` (10 s at most).
bool ShowsStatus(baresiptest::Process& peer, const std::string& status) {
  for (int i = 0; i < 20; ++i) {
    const size_t before = peer.Log().size();
    if (!peer.Command("/contacts")) return false;
    if (PumpUntil([&] { return peer.Log().find(status, before) != std::string::npos; }, 1)) return true;
  }
  return false;
}

// baresip's presence module watching alice (contact list with presence=p2p); `subscriber_`
// is the subscription once its SUBSCRIBE reached the host.
class BaresipPresence : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    if (const std::string missing = baresiptest::Missing({"presence", "contact", "account", "stdio"});
        !missing.empty()) {
      GTEST_SKIP() << missing << " is not installed";
    }
    Start();
    AddAccount();
    ASSERT_FALSE(peer_.Dir().empty());
    const std::string alice = "sip:alice@127.0.0.1:" + std::to_string(port_);
    std::ofstream(peer_.Dir() + "/contacts") << "\"Alice\" <" << alice << ">;presence=p2p\n";
    ASSERT_TRUE(peer_.Start("module stdio.so\nmodule_app account.so\nmodule_app contact.so\nmodule_app menu.so\n"
                            "module_app presence.so\nsip_trans_def udp\n",
                            "")) << peer_.Log();
    ASSERT_TRUE(PumpUntil([] { return FirstCallWith(51) != 0; })) << peer_.Log();
    subscriber_ = FirstCallWith(51);
  }
  baresiptest::Process peer_;
  qtx_id subscriber_ = 0;
};

TEST_F(BaresipPresence, AcceptedOnlineOfflineThenDeactivatedAtStop) {
  EXPECT_EQ(Events(subscriber_).front().text.substr(0, 4), "bob|");
  EXPECT_TRUE(ShowsStatus(peer_, "Unknown")) << "pending: nothing told before the user decides\n" << peer_.Log();
  ASSERT_EQ(qtxSubscriptionAccept(subscriber_, 1, "here"), 0) << peer_.Log();
  EXPECT_TRUE(ShowsStatus(peer_, "Online")) << peer_.Log();
  ASSERT_EQ(qtxSubscriptionAccept(subscriber_, 0, nullptr), 0);
  EXPECT_TRUE(ShowsStatus(peer_, "Offline")) << peer_.Log();
  const size_t before = peer_.Log().size();
  qtxDestroyCallManager();
  EXPECT_TRUE(PumpUntil([&] { return peer_.Log().find("deactivated", before) != std::string::npos; }, 10))
      << "the terminating NOTIFY at engine stop\n" << peer_.Log();
}

TEST_F(BaresipPresence, Rejected) {
  const size_t before = peer_.Log().size();
  ASSERT_EQ(qtxSubscriptionReject(subscriber_, 0, 0), 0);
  EXPECT_TRUE(PumpUntil([&] { return peer_.Log().find("rejected", before) != std::string::npos; }, 10))
      << "the terminating NOTIFY with reason=rejected closes baresip's subscriber\n" << peer_.Log();
  EXPECT_TRUE(ShowsStatus(peer_, "Unknown")) << "nothing told of alice's status\n" << peer_.Log();
  EXPECT_EQ(qtxSubscriptionAccept(subscriber_, 1, nullptr), -2) << "the subscription is gone";
}

// ---- blind transfer with baresip, both ways ----

TEST_F(Calls, BaresipBlindTransferBothWays) {
  if (const std::string missing = baresiptest::Missing({"g711", "aufile", "account", "contact", "menu", "stdio"});
      !missing.empty()) {
    GTEST_SKIP() << missing << " is not installed";
  }
  Start();
  sip::test::SippUas carol(Scenario("uas_call_answered.xml"));
  sip::test::SippUas dave(Scenario("uas_call_answered.xml"));
  ASSERT_TRUE(carol.started() && dave.started());
  // The account's realm is carol's sipp: "carol" dialled as a transfer target lands there.
  const std::string realm = "127.0.0.1:" + std::to_string(carol.port());
  const auto user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
  qtxAddUserCodec(user, 0);
  baresiptest::Process peer;
  ASSERT_FALSE(peer.Dir().empty());
  baresiptest::WriteWav(peer.Dir() + "/in.wav", 8000, std::vector<int16_t>(8000 * 60, 0));
  ASSERT_TRUE(peer.Start("module stdio.so\nmodule g711.so\nmodule aufile.so\n"
                         "module_app account.so\nmodule_app contact.so\nmodule_app menu.so\n"
                         "audio_source aufile," + peer.Dir() + "/in.wav\nsip_trans_def udp\n",
                         "")) << peer.Log();
  auto callTo = [&]() {
    qtx_id call = 0;
    EXPECT_EQ(qtxCallCreate(user, peer.Aor().c_str(), &call), 0);
    EXPECT_TRUE(PumpUntil([&] { return Has(call, 11); })) << peer.Log();
    EXPECT_TRUE(peer.Command("/accept"));
    EXPECT_TRUE(PumpUntil([&] { return Has(call, 8); })) << peer.Log();
    return call;
  };

  // We transfer baresip to carol: it calls her and reports the outcome.
  const qtx_id first = callTo();
  ASSERT_EQ(qtxUnattendedCallTransfer(first, "carol"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(first, 17) || Has(first, 18); })) << peer.Log();
  EXPECT_TRUE(Has(first, 17)) << "CCallTransferSucceeded\n" << peer.Log();
  ASSERT_TRUE(PumpUntil([&] { return Has(first, 15) || Has(first, 22); })) << "our call ends after the transfer";
  ASSERT_TRUE(peer.Command("/hangup"));
  ASSERT_TRUE(SippDone(carol));
  EXPECT_EQ(carol.poll(), 0) << "carol was called and hung up by baresip";

  // baresip transfers us to dave: the host accepts, a new call reaches him.
  const qtx_id second = callTo();
  ASSERT_TRUE(peer.Command("/transfer sip:dave@127.0.0.1:" + std::to_string(dave.port())));
  ASSERT_TRUE(PumpUntil([&] { return Has(second, 16); })) << "CCallTransferStarted\n" << peer.Log();
  qtx_id target = 0;
  ASSERT_EQ(qtxTransferAccept(second, &target), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(target, 8); })) << "dave answered\n" << peer.Log();
  ASSERT_EQ(qtxCallHangup(target), 0);
  ASSERT_TRUE(SippDone(dave));
  EXPECT_EQ(dave.poll(), 0);
  qtxCallHangup(second);
}

TEST_F(Calls, ReferRefusedByThePeerResumesTheCall) {
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas sipp(Scenario("uas_transfer_refused.xml"));
  ASSERT_TRUE(sipp.started());
  const qtx_id call = CallSipp(user, sipp);
  ASSERT_NE(call, 0u);
  ASSERT_EQ(qtxUnattendedCallTransfer(call, "carol"), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 18); })) << "CCallTransferFailure";
  EXPECT_FALSE(Has(call, 17));
  // Resumed once the unhold re-INVITE is answered: the call is Connected as the re-INVITE
  // leaves, its session only after the peer's 200 (a BYE before that broke sipp's script).
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    const sip::InviteSession* session = c ? c->GetInviteSession() : nullptr;
    return c && c->GetState() == qtx::SipCall::State::Connected && session != nullptr &&
           session->state() == sip::InviteSession::Connected;
  })) << "resumed";
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "603 to the REFER, then the unhold re-INVITE and the BYE";
}

// An out-of-dialog MESSAGE: 404 without an account, 200 for an account's text (the contact
// handler takes it), 400 for an SMS whose body is no RP message (the SMS manager refuses it).
TEST_F(Calls, MessageOutsideDialogAnsweredByWhatTakesIt) {
  Start();
  AddAccount();
  const struct {
    const char* callee;
    const char* scenario;
  } rows[] = {{"nobody", "uac_message_ood_404.xml"},
              {"alice", "uac_message_ood_200.xml"},
              {"alice", "uac_message_ood_sms_400.xml"}};
  for (const auto& row : rows) {
    sip::test::SippUas sipp(Scenario(row.scenario), Caller(row.callee));
    ASSERT_TRUE(sipp.started()) << row.callee;
    ASSERT_TRUE(SippDone(sipp)) << row.callee;
    EXPECT_EQ(sipp.poll(), 0) << row.callee;
  }
}

TEST_F(Calls, PresenceSubscriptionWithdrawnBeforeTheDecision) {
  Start();
  AddAccount();
  sip::test::SippUas sipp(Scenario("uac_presence_withdrawn.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(51) != 0; }));
  const qtx_id subscriber = FirstCallWith(51);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "202, pending, then un-subscribed";
  ASSERT_TRUE(PumpUntil([] {
    std::lock_guard lock(Manager().Mutex());
    return Manager().PresenceSubscribers().Size() == 0;
  }));
  EXPECT_FALSE(Has(subscriber, 52)) << "never accepted: no CSubscriptionTerminated";
  EXPECT_EQ(qtxSubscriptionAccept(subscriber, 1, nullptr), -2) << "gone";
}

TEST_F(Calls, SubscribeForAnotherEventPackageGets489) {
  Start();
  AddAccount();
  for (const char* event : {"dialog", "message-summary", "talk", "reg"}) {
    SCOPED_TRACE(event);
    sip::test::SippUas sipp(Scenario("uac_subscribe_other_event.xml"), Caller("alice", {"-key", "event", event}));
    ASSERT_TRUE(sipp.started());
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0) << "489 with Allow-Events naming presence";
  }
  EXPECT_EQ(FirstCallWith(51), 0u) << "no CSubscriptionRequest";
  std::lock_guard lock(Manager().Mutex());
  EXPECT_EQ(Manager().PresenceSubscribers().Size(), 0u);
}

TEST_F(Calls, ReferOfAHeldCallIsRefusedOnAccept) {
  Start();
  AddAccount();
  sip::test::SippUas sipp(Scenario("uac_call_refer_held.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 16); })) << "CCallTransferStarted";
  ASSERT_EQ(qtxCallHold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 98); })) << "held";
  qtx_id newCall = 0;
  EXPECT_EQ(qtxTransferAccept(call, &newCall), -2) << "Hold takes no transfer: 488";
  EXPECT_EQ(newCall, 0u);
  EXPECT_EQ(qtxTransferAccept(call, &newCall), -1) << "the REFER was answered";
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "hold answered, then 488 to the REFER";
  EXPECT_EQ(Manager().CallCount(), 0u);
}

// A REFER while we hold the call is refused (488) with the state named; while the peer
// holds us it is taken as a pending transfer, and the peer taking the call off hold refuses
// it (408) with the transfer failure.
TEST_F(Calls, ReferWhileHeld) {
  Start();
  AddAccount();
  {
    qtx::hooktest::LogCapture log;
    sip::test::SippUas sipp(Scenario("uac_call_held_then_refer.xml"), Caller("alice"));
    ASSERT_TRUE(sipp.started());
    const qtx_id call = AcceptFirstIncomingCall();
    ASSERT_NE(call, 0u);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << "CCallAccepted once the ACK came";
    ASSERT_EQ(qtxCallHold(call), 0);
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0) << "hold answered, 488 to the REFER, BYE";
    EXPECT_TRUE(log.Has("Rejecting REFER while in incompatible state= Hold"));
    EXPECT_FALSE(Has(call, 16)) << "no CCallTransferStarted";
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
  ClearEvents();
  sip::test::SippUas sipp(Scenario("uac_call_holding_then_refer.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  const qtx_id call = AcceptFirstIncomingCall();
  ASSERT_NE(call, 0u);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "hold answered inactive, the REFER refused with 408 on the unhold, BYE";
  const std::vector<int> slots = Slots(call);
  auto at = [&](int slot) { return std::find(slots.begin(), slots.end(), slot) - slots.begin(); };
  ASSERT_TRUE(Has(call, 13) && Has(call, 16) && Has(call, 18) && Has(call, 14));
  EXPECT_LT(at(13), at(16)) << "held, then the transfer started";
  EXPECT_LT(at(16), at(18)) << "then failed";
  for (const auto& e : Events(call)) {
    if (e.slot == 16) {
      EXPECT_EQ(e.text, "Carol|carol|carol@127.0.0.1:5999");
    }
  }
  qtx_id newCall = 0;
  EXPECT_EQ(qtxTransferAccept(call, &newCall), -1) << "nothing pending any more";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

// The 2xx to our INVITE connects the call with its answer applied; the stack's report of the
// same answer right after applies nothing again: one remote codec list per call, and a
// re-INVITE's answer later is applied as usual.
TEST_F(Calls, OutgoingCallAppliesItsAnswerOnce) {
  callbacks_[76] = reinterpret_cast<qtx_slot>(
      +[](qtx_id c, uint8_t, const int32_t*) { Record({76, c, 0, 0, ""}); });
  Start();
  const qtx_id user = AddAccount();
  sip::test::SippUas sipp(Scenario("uas_call_hold.xml"));
  ASSERT_TRUE(sipp.started());
  const qtx_id call = CallSipp(user, sipp);
  ASSERT_NE(call, 0u);
  auto lists = [&] {
    int n = 0;
    for (int slot : Slots(call)) n += slot == 76;
    return n;
  };
  EXPECT_EQ(lists(), 1) << "the connecting 2xx";
  ASSERT_EQ(qtxCallHold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 98); }));
  EXPECT_EQ(lists(), 2) << "the hold's answer";
  ASSERT_EQ(qtxCallUnhold(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 99); }));
  EXPECT_EQ(lists(), 3) << "the unhold's answer";
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

// RFC 3311 and 3312: a caller whose preconditions are met only through its UPDATE after our
// reliable 183 gets the UPDATE's 200 with our answer, and the call is announced then; the
// host's accept sends the INVITE's 200 without a description.
TEST_F(Calls, PreconditionsMetByTheCallersUpdateAnnounceTheCall) {
  const ScopedStartSettings reliable([](qtx::EngineStartSettings& s) { s.useReliableProvisional = true; });
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserPreconditions(user, 1), 0);
  sip::test::SippUas sipp(Scenario("uac_call_precondition_update.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "CCallCreated once the UPDATE met them";
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "183 PRACKed, the UPDATE's 200 with the answer, the INVITE's 200 without, BYE";
  EXPECT_TRUE(PumpUntil([&] { return Has(call, 15); }));
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}
