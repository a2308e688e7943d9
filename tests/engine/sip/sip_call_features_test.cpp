// SIP calls through the engine's entries against sipp on 127.0.0.1, for the call features
// beyond set-up and tear-down: the user's keys and the inter-digit timeout reaching a KPML
// subscriber of the call (from a SIP thread that sleeps between the digit timers), a
// redirection (also one whose Contact does not parse), INVITEs with Replaces taking over a
// call (with and without offer, and one whose replaced call ends before the answer), the
// reg event's revoked registration, calls that wait for their RTP ports' STUN mapping (a
// video call for both); and
// the port check of peers' texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/entries.h"
#include "engine/core/hook_log_capture.h"
#include "engine/net/stun_responder.h"
#include "engine/net/stun_software.h"
#include "engine/net/network_helper.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_text_checks.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/video_entries.h"
#include "engine/video/recording_video_engine.h"
#include "sip/dum/InviteSession.h"

namespace {

using namespace sipcallstest;

// The keys pressed through qtxCallSendDtmf reach the subscriber that names the call's dialog,
// whether they come before its SUBSCRIBE (kept for it) or after.
TEST_F(Calls, KeysOfAKpmlCallReachItsSubscriber) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserKpmlEnabled(user, 1), 0);
  sip::test::SippUas sipp(Scenario("uac_call_kpml.xml"), Caller("alice", {"-cid_str", "kp%u-%p"}));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "no CCallCreated";
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << "no CCallAccepted";
  EXPECT_EQ(qtxCallSendDtmf(call, 1), 0);
  EXPECT_EQ(qtxCallSendDtmf(call, 2), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "202, the empty NOTIFY, then digits 12 tagged pin";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); })) << "CCallHangup after the peer's BYE";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

// The SIP thread sleeps between a KPML subscription's steps (it polled every 100 ms once) and
// still reports the inter-digit timer's expiry (KPML 423) and, woken by the keys, the digits;
// the key after the match stays buffered, so no second timeout races the hang-up.
TEST_F(Calls, ASleepingThreadReportsTheKpmlTimeoutAndTheKeys) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserKpmlEnabled(user, 1), 0);
  sip::test::SippUas sipp(Scenario("uac_call_kpml_timeout.xml"), Caller("alice", {"-cid_str", "kt%u-%p"}));
  ASSERT_TRUE(sipp.started());
  const qtx_id call = AcceptFirstIncomingCall();
  ASSERT_NE(call, 0) << "no call, or it could not be rung and accepted";
  ASSERT_TRUE(PumpUntil([&] { return Manager().KpmlSubscriptionCount() == 1; })) << "no subscription";
  // The 423 is due within 1 s; once it is answered the subscription has nothing due.
  ASSERT_TRUE(PumpUntil([&] { return Manager().PollWaitMs() > 2000; })) << "the SIP thread still polls";
  EXPECT_EQ(Manager().KpmlSubscriptionCount(), 1u);
  for (int key : {1, 2, 3}) EXPECT_EQ(qtxCallSendDtmf(call, key), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "202, the empty NOTIFY, the 423, then digits 12 tagged pin";
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 15); })) << "CCallHangup after the peer's BYE";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

void OnRedirected(qtx_id call, const char* display, const char* user, const char* uri) {
  Record({26, call, 0, 0, std::string(display) + "|" + user + "|" + uri});
}

// 302: the first Contact's display name (else its user part), user part and address; a
// Contact that does not parse redirects nowhere, and the call still ends as turned down.
TEST_F(Calls, RedirectionNamesTheNewTarget) {
  callbacks_[26] = reinterpret_cast<qtx_slot>(&OnRedirected);
  Start();
  const qtx_id user = AddAccount();
  const struct {
    const char* contact;
    const char* event;  // empty: none
  } rows[] = {
      {"\"Carol\" <sip:carol@example.com:5070>", "Carol|carol|carol@example.com:5070"},
      {"<sip:1002@127.0.0.1>", "1002|1002|1002@127.0.0.1"},
      {"<sip:bad@[::1>", ""},
  };
  for (const auto& row : rows) {
    sip::test::SippUas sipp(Scenario("uas_call_redirected.xml"), {"-key", "contact", row.contact});
    ASSERT_TRUE(sipp.started());
    qtx_id call = 0;
    const std::string target = "sip:moved@127.0.0.1:" + std::to_string(sipp.port());
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 12) || Has(call, 22); })) << row.contact;
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0) << row.contact;
    std::string redirected;
    for (const auto& e : Events(call)) {
      if (e.slot == 26) redirected = e.text;
    }
    EXPECT_EQ(redirected, row.event) << row.contact;
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
}

// Over TCP: the INVITE leaves on a connection of its own (Via and Contact say TCP); each final
// refusal (after a 180 or without one) ends the call with its event and nothing after its ACK
// (a CANCEL would find nothing left to cancel: sipp fails on it), and the peer then closing
// the connection touches nothing more. A 503 also closes the account's own connection (none
// while unregistered).
TEST_F(Calls, RefusalsOverTcp) {
  callbacks_[26] = reinterpret_cast<qtx_slot>(&OnRedirected);
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserTransport(user, 1), 0);
  ASSERT_EQ(qtxEnableErrorMap(1), 0);
  const struct {
    int code;
    bool ringing;  // a 180 first: the call's session exists when the refusal comes
    int slot;   // the terminating event: CCallRejected or CCallFailure
    int cause;  // its Q.850 cause
    const char* redirected;  // CCallRedirected's texts; empty: none
  } rows[] = {{302, false, 22, 127, "Carol|carol|carol@example.com:5070"},
              {486, false, 12, 17, ""},
              {503, false, 12, 63, ""},
              {486, true, 12, 17, ""},
              {503, true, 12, 63, ""},
              {603, true, 12, 21, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.code) + (row.ringing ? " after a 180" : ""));
    qtx::hooktest::LogCapture log;
    sip::test::SippUas sipp(Scenario("uas_call_refused_tcp.xml"),
                            {"-key", "contact", "\"Carol\" <sip:carol@example.com:5070>"},
                            true);
    ASSERT_TRUE(sipp.started());
    qtx_id call = 0;
    const std::string target = "sip:" + std::string(row.ringing ? "ring" : "") + std::to_string(row.code) +
                               "@127.0.0.1:" + std::to_string(sipp.port()) + ";transport=tcp";
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 12) || Has(call, 22); })) << row.code;
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0) << row.code << ": INVITE over TCP, ACK of the refusal, no CANCEL";
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; })) << row.code;
    std::string redirected;
    int ended = 0;
    for (const auto& e : Events(call)) {
      if (e.slot == 26) redirected = e.text;
      if (e.slot == 12 || e.slot == 22) {
        ++ended;
        EXPECT_EQ(e.slot, row.slot) << row.code;
        const ErrorInfo info = ErrorRecord(e.a);
        EXPECT_EQ(info.cause, row.cause) << row.code;
        EXPECT_EQ(info.layerCode, row.code) << row.code;
      }
    }
    EXPECT_EQ(ended, 1) << row.code << ": one terminating event";
    EXPECT_EQ(redirected, row.redirected) << row.code;
    EXPECT_EQ(log.Has("TerminateUserConnection: userId= " + std::to_string(user)), row.code == 503) << row.code;
  }
}

// A callee over TCP that goes away in the call (its process ends: its connection and its
// port close): the closed connection alone does not end a dialog, but the session refresh it
// sends over a new connection finds no one, so the call ends at once with "Network connection
// lost" rather than standing until the person hangs up. With a re-INVITE of ours under way
// (a hold the callee never answers) the refresh follows that one's end.
TEST_F(Calls, ACallWhosePeerGoesAwayOverTcpEndsWithTheConnectionLost) {
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxSetUserTransport(user, 1), 0);
  ASSERT_EQ(qtxEnableErrorMap(1), 0);
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "with a re-INVITE under way" : "idle");
    ClearEvents();
    sip::test::SippUas sipp(Scenario("uas_call_answered_then_gone_tcp.xml"), {}, true);
    ASSERT_TRUE(sipp.started());
    qtx_id call = 0;
    const std::string target = std::string("sip:") + (busy ? "busy" : "idle") + "@127.0.0.1:" +
                               std::to_string(sipp.port()) + ";transport=tcp";
    ASSERT_EQ(qtxCallCreate(user, target.c_str(), &call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); }));
    if (busy) {
      ASSERT_EQ(qtxCallHold(call), 0);
    }
    ASSERT_TRUE(SippDone(sipp));
    EXPECT_EQ(sipp.poll(), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(call, 22) || Has(call, 15); }));
    int failures = 0;
    for (const auto& e : Events(call)) {
      if (e.slot != 22) continue;
      ++failures;
      EXPECT_EQ(ErrorRecord(e.a).text, "Network connection lost");
    }
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
}

// RFC 3325: an INVITE's P-Asserted-Identity names the caller only when the account's own
// server sent it; from anyone else the From stands.
TEST_F(Calls, AssertedIdentityCountsOnlyFromTheAccountsServer) {
  Start();
  {
    sip::test::SippUas registrar(Scenario("uas_register_then_asserted_call.xml"));
    ASSERT_TRUE(registrar.started());
    const std::string server = "127.0.0.1:" + std::to_string(registrar.port());
    const auto user =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", server.c_str(), "Alice", "100"));
    ASSERT_EQ(qtxAddUserCodec(user, 0), 0);
    ASSERT_EQ(qtxRegisterUser(user), 0);
    ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "no call from the registrar";
    const qtx_id call = FirstCallWith(7);
    EXPECT_EQ(Events(call).front().text, "Carol|alice");
    ASSERT_EQ(qtxCallHangup(call), 0);
    ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
    ASSERT_EQ(qtxUnregisterUser(user), 0);
    ASSERT_TRUE(SippDone(registrar));
    EXPECT_EQ(registrar.poll(), 0) << "the call turned down, the registration removed";
    ASSERT_EQ(qtxRemoveUser(user), 0);
  }
  ClearEvents();
  AddAccount();
  sip::test::SippUas stranger(Scenario("uac_call_asserted.xml"), Caller("alice"));
  ASSERT_TRUE(stranger.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; }));
  const qtx_id call = FirstCallWith(7);
  EXPECT_EQ(Events(call).front().text, "Bob|alice");
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(SippDone(stranger));
  EXPECT_EQ(stranger.poll(), 0);
}

void OnReplaced(int64_t result, qtx_id replaced, qtx_id replacing, const char* name, const char*, const char*) {
  Record({27, replacing, static_cast<int64_t>(replaced), result, name});
}
void OnCodecInfo(qtx_id call, int32_t codec, int32_t) { Record({10, call, codec, 0, ""}); }

// An INVITE with Replaces naming a connected call of ours: the new call takes its place.
class Replaces : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    callbacks_[27] = reinterpret_cast<qtx_slot>(&OnReplaced);
    callbacks_[10] = reinterpret_cast<qtx_slot>(&OnCodecInfo);
  }
  // The connected call from sipp that is replaced (-cid_str: its Call-ID fits a header
  // parameter as it stands); its sipp waits for our BYE.
  qtx_id ConnectedCall(std::unique_ptr<sip::test::SippUas>& sipp) {
    sipp = std::make_unique<sip::test::SippUas>(Scenario("uac_call_replaced.xml"),
                                                Caller("alice", {"-cid_str", "rp%u-%p"}));
    if (!sipp->started() || !PumpUntil([] { return FirstCallWith(7) != 0; })) return 0;
    const qtx_id call = FirstCallWith(7);
    if (qtxCallAccept(call) != 0 || !PumpUntil([&] { return Has(call, 8); })) return 0;
    return call;
  }
  // The Replaces header value naming that call's dialog, as its peer's side would write it.
  static std::string ReplacesOf(qtx_id call) {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    if (!c || c->GetInviteSession() == nullptr) return "";
    const sip::DialogId& id = c->GetInviteSession()->getDialogId();
    return id.getCallId().str() + ";to-tag=" + id.getLocalTag().str() + ";from-tag=" + id.getRemoteTag().str();
  }
  // The call that replaced `replaced` (0 while none did).
  static qtx_id ReplacingCall(qtx_id replaced) {
    std::lock_guard lock(g_EventsMutex);
    for (const auto& e : g_Events) {
      if (e.slot == 27 && static_cast<qtx_id>(e.a) == replaced) return e.call;
    }
    return 0;
  }
};

TEST_F(Replaces, InviteWithReplacesTakesOverTheCallWithAndWithoutOffer) {
  Start();
  AddAccount();
  for (const char* scenario : {"uac_invite_replaces.xml", "uac_invite_replaces_offerless.xml"}) {
    {
      std::lock_guard lock(g_EventsMutex);
      g_Events.clear();
    }
    std::unique_ptr<sip::test::SippUas> transferor;
    const qtx_id old = ConnectedCall(transferor);
    ASSERT_NE(old, 0u) << scenario;
    const std::string replaces = ReplacesOf(old);
    ASSERT_FALSE(replaces.empty());
    sip::test::SippUas target(Scenario(scenario), Caller("alice", {"-key", "replaces", replaces}));
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(PumpUntil([&] { return ReplacingCall(old) != 0; })) << scenario << ": no CCallReplace";
    const qtx_id replacing = ReplacingCall(old);
    EXPECT_NE(replacing, old);
    ASSERT_TRUE(PumpUntil([&] { return Has(replacing, 14); })) << scenario << ": no CCallUnhold";
    // Announced by the replacement; the codec is reported as negotiated and again with it.
    EXPECT_EQ(Slots(replacing), (std::vector<int>{27, 10, 10, 14})) << scenario << ": no CCallCreated nor CCallAccepted";
    for (const auto& e : Events(replacing)) {
      if (e.slot == 27) {
        EXPECT_EQ(e.text, "Target") << scenario;
      } else if (e.slot == 10) {
        EXPECT_EQ(e.a, 0) << scenario << ": PCMU";
      }
    }
    ASSERT_TRUE(SippDone(*transferor));
    EXPECT_EQ(transferor->poll(), 0) << scenario << ": the replaced call got our BYE";
    ASSERT_TRUE(PumpUntil([&] { return Has(old, 15); })) << scenario;
    ASSERT_TRUE(SippDone(target));
    EXPECT_EQ(target.poll(), 0) << scenario;
    ASSERT_TRUE(PumpUntil([&] { return Has(replacing, 15); })) << scenario << ": the new call ends with its BYE";
    EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  }
}

// The replaced call ends while our offer waits for its answer: the new call fails with local
// error 5 and is hung up.
TEST_F(Replaces, ReplacedCallGoneBeforeTheAnswerFailsTheNewCall) {
  ASSERT_EQ(qtxEnableErrorMap(1), 0);  // the failure's code then names its detailed record
  Start();
  AddAccount();
  std::unique_ptr<sip::test::SippUas> transferor;
  const qtx_id old = ConnectedCall(transferor);
  ASSERT_NE(old, 0u);
  sip::test::SippUas target(Scenario("uac_invite_replaces_late_answer.xml"),
                            Caller("alice", {"-key", "replaces", ReplacesOf(old)}));
  ASSERT_TRUE(target.started());
  ASSERT_TRUE(PumpUntil([] { return Manager().CallCount() == 2; })) << "the new call";
  ASSERT_EQ(qtxCallHangup(old), 0);
  ASSERT_TRUE(SippDone(*transferor));
  ASSERT_TRUE(SippDone(target));
  EXPECT_EQ(target.poll(), 0) << "our offer in the 200, then our BYE after its answer";
  qtx_id failed = 0;
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(g_EventsMutex);
    for (const auto& e : g_Events) {
      if (e.slot == 22 && e.call != old) failed = e.call;
    }
    return failed != 0;
  })) << "CCallFailure for the new call";
  EXPECT_EQ(ReplacingCall(old), 0u) << "no replacement announced";
  for (const auto& e : Events(failed)) {
    if (e.slot == 22) {
      EXPECT_EQ(ErrorRecord(e.a).text, "Replaced call went away");
    }
  }
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

void OnRegistrationFailure(qtx_id user, int32_t registering, int32_t code) { Record({3, user, registering, code, ""}); }

// The reg event package reports the account's binding removed: a registered account hears
// of it (error "Registration revoked by server") and replaces its registration; in any other
// state nothing happens.
TEST_F(Calls, RegInfoErrorPerState) {
  callbacks_[3] = reinterpret_cast<qtx_slot>(&OnRegistrationFailure);
  ASSERT_EQ(qtxEnableErrorMap(1), 0);
  Start();
  const struct {
    qtx::UserState_tag state;
    bool notified;
  } rows[] = {{qtx::USER_REGISTERED, true}, {qtx::USER_REGISTERING, false}, {qtx::USER_UNREGISTERED, false},
              {qtx::USER_FAILURE, false}};
  for (const auto& row : rows) {
    const qtx_id id = AddAccount();
    {
      std::lock_guard lock(Manager().Mutex());
      std::shared_ptr<qtx::SipUser> user = Manager().GetSipUser(id);
      ASSERT_TRUE(user);
      user->SetState(row.state);
      Manager().OnRegInfoError(user);
      if (!row.notified) {
        EXPECT_EQ(user->GetState(), row.state) << row.state << ": untouched";
      }
    }
    bool failure = false;
    PumpUntil([&] { return failure = Has(id, 3); }, row.notified ? 30 : 1);
    EXPECT_EQ(failure, row.notified) << row.state;
    for (const auto& e : Events(id)) {
      if (e.slot != 3) continue;
      EXPECT_EQ(e.a, 1) << "registering";
      const ErrorInfo info = ErrorRecord(e.b);
      EXPECT_EQ(info.text, "Registration revoked by server");
      EXPECT_EQ(info.cause, 50);
    }
    ASSERT_EQ(qtxRemoveUser(id), 0);
  }
}

// Calls of an account with a STUN server (a responder on loopback) that found its address.
class StunCalls : public Calls {
 protected:
  void StartWithStun() {
    // The requests' SOFTWARE value is derived once per process, with OpenSSL; derived on the
    // timer thread (a DNS answer's), OpenSSL's per-thread state stays with that thread, which
    // lives until the process ends, after the leak check has run.
    (void)qtx::StunSoftware::CurrentValue();
    Start();
    user_ = AddAccount();
    ASSERT_EQ(qtxAddStunServer(&server_), 0);
    ASSERT_EQ(qtxSetStunServer(server_, "127.0.0.1"), 0);
    ASSERT_EQ(qtxSetStunPort(server_, responder_.PrimaryPort()), 0);
    ASSERT_EQ(qtxSetDefaultStunServer(server_), 0);
    // The account's server and registrar are on loopback, a private address: its flags let
    // STUN run there (1: on a private address, 2: with a private server).
    ASSERT_EQ(qtxSetUserStunFlags(user_, 3), 0);
    ASSERT_EQ(qtxAssignStunServer(user_, server_), 0);
    ASSERT_EQ(qtxStartStunResolve(server_), 0);
    ASSERT_TRUE(PumpUntil([&] { return qtxIsStunResolved(server_) == 1; })) << "no STUN address";
  }

  nettest::StunResponder responder_;
  qtx_id user_ = 0;
  qtx_id server_ = 0;
};

// The INVITE leaves once the RTP port is mapped, with the mapped port in its offer.
TEST_F(StunCalls, OutgoingCallOffersItsMappedPort) {
  StartWithStun();
  responder_.SetMapping(nettest::StunResponder::kPrimary, {"127.0.0.1", 40000});
  sip::test::SippUas sipp(Scenario("uas_call_busy_media.xml"));
  ASSERT_TRUE(sipp.started());
  qtx_id call = 0;
  const std::string target = "sip:busy@127.0.0.1:" + std::to_string(sipp.port());
  ASSERT_EQ(qtxCallCreate(user_, target.c_str(), &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 12) || Has(call, 22); }));
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "m=audio 40000 in the offer";
  const std::vector<int> slots = Slots(call);
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots.front(), 6);
  EXPECT_TRUE(Has(call, 12));
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

void VideoFrames(int64_t, void*) {}

// A video call maps both its ports before its INVITE leaves: while the video port's mapping
// is held back (its audio port mapped already, the video request retransmitted since) no
// INVITE comes; once it comes, the INVITE offers both mapped addresses.
TEST_F(StunCalls, VideoCallInviteWaitsForBothMappings) {
  using P = sipenginetest::ScriptedPeer;
  ASSERT_EQ(qtxSetVideoResolution(352, 288, 30.0f), 0);
  ASSERT_EQ(qtxSetVideoCallback(reinterpret_cast<qtx_slot>(&VideoFrames)), 0);
  qtx::test::ScopedVideoEngine engine;
  StartWithStun();
  qtxAddUserCodec(user_, 44);  // H.264
  responder_.SetDrop(true);    // nothing maps before the call's ports are known
  P peer;
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreateVideo(user_, ("sip:service@127.0.0.1:" + std::to_string(peer.port())).c_str(), &call), 0);
  uint16_t audioPort = 0, videoPort = 0;
  {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    ASSERT_TRUE(c);
    audioPort = static_cast<uint16_t>(qtx::NetworkHelper::GetPort(c->GetLocalAudioAddr()));
    videoPort = static_cast<uint16_t>(qtx::NetworkHelper::GetPort(c->GetLocalVideoAddr()));
  }
  ASSERT_NE(videoPort, 0);
  responder_.SetSourceMapping(audioPort, {"192.0.2.7", 40000});
  responder_.SetSourceMapping(videoPort, {"192.0.2.7", 40002});
  responder_.HoldSource(videoPort, true);
  responder_.SetDrop(false);
  auto publicPorts = [&] {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    if (!c) return std::make_pair(-1, -1);
    return std::make_pair(static_cast<int>(qtx::NetworkHelper::GetPort(c->GetPublicAudioAddr())),
                          static_cast<int>(qtx::NetworkHelper::GetPort(c->GetPublicVideoAddr())));
  };
  ASSERT_TRUE(PumpUntil([&] { return publicPorts().first == 40000; })) << "the audio port maps";
  EXPECT_NE(publicPorts().second, 40002);
  // A video retransmission after that shows the engine went on waiting meanwhile.
  auto videoRequests = [&] {
    size_t n = 0;
    for (const auto& a : responder_.Arrivals()) n += a.sourcePort == videoPort ? 1 : 0;
    return n;
  };
  const size_t held = videoRequests();
  ASSERT_TRUE(PumpUntil([&] { return videoRequests() > held; })) << "the video request is retransmitted";
  EXPECT_TRUE(peer.AwaitRequest("INVITE", 0).empty()) << "no INVITE while the video port waits";
  EXPECT_TRUE(Slots(call).empty()) << "nothing announced yet";

  responder_.HoldSource(videoPort, false);
  const std::string invite = peer.AwaitRequest("INVITE");
  ASSERT_FALSE(invite.empty()) << "the INVITE once both ports mapped";
  const std::string offer = P::Body(invite);
  EXPECT_NE(offer.find("c=IN IP4 192.0.2.7\r\n"), std::string::npos) << offer;
  EXPECT_NE(offer.find("m=audio 40000 "), std::string::npos) << offer;
  EXPECT_NE(offer.find("m=video 40002 "), std::string::npos) << offer;
  peer.Reply(invite, 486);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 12); })) << "CCallRejected";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  EXPECT_EQ(engine->StreamsAlive(), 0);
  qtxResetVideoResolution();
  qtxSetVideoCallback(nullptr);
}

// A STUN server that stops answering: the call's port never maps, so the call fails with
// the STUN error before any INVITE and is gone.
TEST_F(StunCalls, SilentServerFailsTheOutgoingCall) {
  StartWithStun();
  ASSERT_EQ(qtxEnableErrorMap(1), 0);
  responder_.SetDrop(true);
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(user_, "sip:nobody@127.0.0.1:9", &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 22); })) << "CCallFailure";
  EXPECT_EQ(Slots(call), (std::vector<int>{6, 22}));
  for (const auto& e : Events(call)) {
    if (e.slot == 22) {
      EXPECT_EQ(ErrorRecord(e.a).layerCode, 57) << ErrorRecord(e.a).text;
    }
  }
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

// An incoming call is announced once its port is mapped, and its offer, kept meanwhile, is
// answered when the host accepts.
TEST_F(StunCalls, IncomingCallIsAnnouncedAfterItsMappingAndItsOfferAnswered) {
  StartWithStun();
  sip::test::SippUas sipp(Scenario("uac_call_answered.xml"), Caller("alice"));
  ASSERT_TRUE(sipp.started());
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << "no CCallCreated";
  const qtx_id call = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(call), 0);
  ASSERT_EQ(qtxCallAccept(call), 0);
  ASSERT_TRUE(SippDone(sipp));
  EXPECT_EQ(sipp.poll(), 0) << "180, 200 with the answer, the BYE answered";
  EXPECT_TRUE(PumpUntil([&] { return Has(call, 15); }));
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

TEST(PortFromText, Table) {
  const struct {
    const char* text;
    int port;
  } rows[] = {{"5060", 5060}, {"1", 1}, {"65535", 65535}, {"65536", 0}, {"0", 0}, {"", 0},
              {"-5", 0},      {"+5", 0}, {"5060x", 0},    {"99999999999", 0}, {" 5", 0}};
  for (const auto& row : rows) EXPECT_EQ(qtx::PortFromText(sip::Data(row.text)), row.port) << row.text;
}

}  // namespace
