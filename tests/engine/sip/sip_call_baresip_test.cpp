// A real call through a real proxy: kamailio on 127.0.0.1 as registrar and proxy, baresip
// registered there as "bob" (auto-answer, playing a tone from a WAV file, dumping what it
// decodes), the engine registered as "alice" calling "bob" through kamailio. Media both
// ways: the engine's recording of the far side carries baresip's tone; baresip decodes the
// engine's audio stream (silence from the test host's virtual device) and reports the
// telephone event of a key the engine sends on it. Hang-up from the engine, then a second
// call that baresip hangs up. Then two real calls joined into the engine's audio conference:
// each baresip hears the other's tone through the engine's mixer. Skipped only when baresip
// or one of its modules is missing. And kamailio forking the engine's INVITE to two sipp user
// agents that both answer: the first answer keeps the call, the other fork ends (our BYE, or
// kamailio's CANCEL) without ending the call.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "baresip/baresip_process.h"
#include "engine/api/entries.h"
#include "engine/audio/conference/conference_component.h"
#include "engine/core/engine_components.h"
#include "engine/rtp/stream_test_util.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_user.h"
#include "peer/kamailio.h"
#include "sip/message/SipMessage.h"
#include "sip/dum/SippUas.h"

namespace {

using namespace sipcallstest;

constexpr int kRate = 8000;
constexpr double kPeerTone = 400.0;
constexpr double kOtherTone = 700.0;   // the second peer's, in the conference
constexpr int kKey = 5;

std::vector<int16_t> Tone(double freq, size_t samples) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * freq * i / kRate));
  return out;
}

long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// baresip answering by itself on PCMU, playing a tone and dumping what it decodes; account
// line: empty for its own address without registration.
bool StartPeer(baresiptest::Process& peer, double tone, const std::string& accountLine) {
  baresiptest::WriteWav(peer.Dir() + "/tone.wav", kRate, Tone(tone, kRate * 60));
  if (!accountLine.empty()) peer.SetAccountLine(accountLine);
  return peer.Start(std::string("sip_trans_def udp\nnet_interface 127.0.0.1\n"
                                "module stdio.so\nmodule g711.so\nmodule aufile.so\nmodule sndfile.so\n"
                                "module_app account.so\nmodule_app menu.so\n"
                                "audio_source aufile,") + peer.Dir() + "/tone.wav\nsnd_path " + peer.Dir() + "\n",
                    ";answermode=auto;audio_codecs=PCMU");
}

// What the peer decoded so far.
std::vector<int16_t> Decoded(const baresiptest::Process& peer) {
  return baresiptest::ReadWavSamples(peer.FileEndingIn("-dec.wav"));
}

class BaresipCall : public Calls {
 protected:
  void SetUp() override {
    Calls::SetUp();
    qtx::RegisterEngineComponent(qtx::kStageConference, "ConferenceManager", &qtx::audio::CreateConferenceComponent);
  }
  // baresip as "bob" registering at kamailio with the test password, answering by itself.
  bool StartBob(int kamailioPort) {
    return StartPeer(bob_, kPeerTone,
                     "<sip:bob@127.0.0.1:" + std::to_string(kamailioPort) +
                         ">;auth_pass=secret;regint=60;answermode=auto;audio_codecs=PCMU");
  }
  // The engine's account "alice" at kamailio, registered; 0 when it did not get there.
  qtx_id RegisteredAlice(int kamailioPort) {
    const std::string proxy = "127.0.0.1:" + std::to_string(kamailioPort);
    const auto id = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", proxy.c_str(), "127.0.0.1", "Alice", "100"));
    if (id == static_cast<qtx_id>(-1)) return 0;
    qtxAddUserCodec(id, 0);
    if (qtxRegisterUser(id) != 0) return 0;
    return PumpUntil([&] { return StateOf(id) == qtx::USER_REGISTERED; }) ? id : 0;
  }
  static qtx::UserState_tag StateOf(qtx_id id) {
    std::lock_guard lock(Manager().Mutex());
    auto user = Manager().GetSipUser(id);
    return user ? user->GetState() : static_cast<qtx::UserState_tag>(-1);
  }
  // A connected call from alice to `to`, with its id; 0 when it did not connect.
  qtx_id Call(qtx_id alice, const std::string& to = "bob") {
    qtx_id call = 0;
    if (qtxCallCreate(alice, to.c_str(), &call) != 0 || call == 0) return 0;
    return PumpUntil([&] { return Has(call, 8) || Has(call, 12) || Has(call, 22); }) && Has(call, 8) ? call : 0;
  }
  bool BobRegistered() {
    return PumpUntil([&] { return bob_.Log().find("200 OK") != std::string::npos; });
  }

  baresiptest::Process bob_;
};

TEST_F(BaresipCall, RegisteredEnginesCallThroughKamailioCarriesAudioBothWays) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  peertest::Kamailio kamailio;
  if (!kamailio.ok()) GTEST_SKIP() << "kamailio did not start";
  ASSERT_TRUE(StartBob(kamailio.port())) << bob_.Log();
  ASSERT_TRUE(BobRegistered()) << bob_.Log();
  Start();
  const qtx_id alice = RegisteredAlice(kamailio.port());
  ASSERT_NE(alice, 0u) << "alice did not register";

  const qtx_id call = Call(alice);
  ASSERT_NE(call, 0u) << bob_.Log();
  std::vector<int> slots = Slots(call);
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots.front(), 6) << "CCallCreate first";
  {
    // Our transport listens on every interface: the Contact names the address our INVITE
    // left from towards kamailio, loopback, so bob's BYE and the ACK come back there (this
    // host's outward address would reach us here too, but not from a namespace of loopback).
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
    ASSERT_TRUE(c && c->GetInviteMessage());
    EXPECT_EQ(c->GetInviteMessage()->header(sip::h_Contacts).front().uri().host(), sip::Data("127.0.0.1"));
  }

  // What bob sends: the engine's recording of the far side carries bob's tone.
  const std::string recording = ::testing::TempDir() + "/bob-heard.wav";
  ::unlink(recording.c_str());
  ASSERT_EQ(qtxCallOpenFile(call, recording.c_str(), 2 /* the remote side */), 0);
  ASSERT_EQ(qtxCallStartRecordInFile(call), 0);
  // What the engine sends: its audio stream, and a key on it (RFC 4733, the account's band 1).
  EXPECT_EQ(qtxCallSendDtmf(call, kKey), 0);
  ASSERT_TRUE(PumpUntil([&] { return FileSize(recording) > 44 + 2 * kRate * 2; })) << "no recording of 2 s";
  ASSERT_EQ(qtxCallCloseFile(call), 0);
  const std::vector<int16_t> heard = baresiptest::ReadWavSamples(recording);
  ASSERT_GE(heard.size(), static_cast<size_t>(kRate));
  const std::vector<int16_t> lastSecond(heard.end() - kRate, heard.end());
  EXPECT_GT(rtptest::ToneShare(lastSecond, kRate, kPeerTone), 0.8) << "bob's tone reached the engine";

  ASSERT_TRUE(PumpUntil([&] { return Decoded(bob_).size() >= static_cast<size_t>(2 * kRate); })) << "bob decoded nothing";
  EXPECT_TRUE(PumpUntil([&] { return bob_.Log().find("received event: '5' (end=1)") != std::string::npos; }))
      << bob_.Log();

  // Hang-up from the engine: its BYE reaches bob through kamailio (bob's Contact and ours
  // name loopback), one terminating event.
  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  int hangups = 0;
  for (int s : Slots(call)) hangups += s == 15 || s == 22;
  EXPECT_EQ(hangups, 1);
  EXPECT_TRUE(PumpUntil([&] { return bob_.Log().find("terminated") != std::string::npos; })) << bob_.Log();

  // Hang-up from bob: his BYE reaches the engine.
  const qtx_id second = Call(alice);
  ASSERT_NE(second, 0u) << bob_.Log();
  ASSERT_TRUE(bob_.Command("/hangup"));
  ASSERT_TRUE(PumpUntil([&] { return Has(second, 15); })) << "CCallHangup after bob's BYE";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

// Two calls of the engine, to two baresip peers playing 400 and 700 Hz, joined into one
// conference: each peer's decoded audio carries the other's tone (mix-minus: not its own).
TEST_F(BaresipCall, TwoRealCallsJoinedIntoAConferenceHearEachOther) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  baresiptest::Process carol;
  ASSERT_TRUE(StartPeer(bob_, kPeerTone, "")) << bob_.Log();
  ASSERT_TRUE(StartPeer(carol, kOtherTone, "")) << carol.Log();
  Start();
  const qtx_id alice = AddAccount();
  const qtx_id toBob = Call(alice, bob_.Aor());
  ASSERT_NE(toBob, 0u) << bob_.Log();
  const qtx_id toCarol = Call(alice, carol.Aor());
  ASSERT_NE(toCarol, 0u) << carol.Log();

  const qtx_result conference = qtxCreateConference();
  ASSERT_GT(conference, 0);
  ASSERT_EQ(qtxStartConference(), 0);
  ASSERT_EQ(qtxJoinCallToConference(static_cast<qtx_id>(conference), toBob), 0);
  ASSERT_EQ(qtxJoinCallToConference(static_cast<qtx_id>(conference), toCarol), 0);
  uint8_t count = 0;
  ASSERT_EQ(qtxGetNumberOfCallsInConference(static_cast<qtx_id>(conference), &count), 0);
  EXPECT_EQ(count, 2);

  // From the join on, two seconds of each peer's decoded audio; the last second counts.
  const size_t bobFrom = Decoded(bob_).size(), carolFrom = Decoded(carol).size();
  const size_t needed = 2 * kRate;
  ASSERT_TRUE(PumpUntil([&] {
    return Decoded(bob_).size() >= bobFrom + needed && Decoded(carol).size() >= carolFrom + needed;
  })) << "the peers decoded too little";
  const std::vector<int16_t> bobHeard = Decoded(bob_), carolHeard = Decoded(carol);
  const std::vector<int16_t> bobLast(bobHeard.end() - kRate, bobHeard.end());
  const std::vector<int16_t> carolLast(carolHeard.end() - kRate, carolHeard.end());
  EXPECT_GT(rtptest::ToneShare(bobLast, kRate, kOtherTone), 0.5) << "bob hears carol";
  EXPECT_LT(rtptest::ToneShare(bobLast, kRate, kPeerTone), 0.1) << "bob does not hear himself";
  EXPECT_GT(rtptest::ToneShare(carolLast, kRate, kPeerTone), 0.5) << "carol hears bob";
  EXPECT_LT(rtptest::ToneShare(carolLast, kRate, kOtherTone), 0.1) << "carol does not hear herself";

  EXPECT_EQ(qtxDestroyConference(static_cast<qtx_id>(conference)), 0);
  ASSERT_EQ(qtxCallHangup(toBob), 0);
  ASSERT_EQ(qtxCallHangup(toCarol), 0);
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}

TEST_F(BaresipCall, ForkedInviteAnsweredTwiceKeepsTheFirstAnswer) {
  sip::test::SippUas a(Scenario("uas_call_answered.xml")), b(Scenario("uas_call_answered.xml"));
  ASSERT_TRUE(a.started() && b.started());
  peertest::Kamailio kamailio({a.port(), b.port()});
  if (!kamailio.ok()) GTEST_SKIP() << "kamailio did not start";
  Start();
  const qtx_id alice = RegisteredAlice(kamailio.port());
  ASSERT_NE(alice, 0u);
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(alice, "fork", &call), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(call, 8); })) << "no CCallAccepted";
  // The other fork ends while the call goes on: our BYE to its answer, or kamailio's CANCEL
  // when it had not answered yet (its sipp then fails its scenario: that is not checked).
  ASSERT_TRUE(PumpUntil([&] { return a.poll() >= 0 || b.poll() >= 0; })) << "no fork ended";
  sip::test::SippUas& kept = a.poll() >= 0 ? b : a;
  EXPECT_EQ(kept.poll(), -1) << "both forks ended";
  EXPECT_EQ(Manager().CallCount(), 1u);
  EXPECT_FALSE(Has(call, 15) || Has(call, 22)) << "the second fork's end ended the call";
  int accepted = 0;
  for (int s : Slots(call)) accepted += s == 8;
  EXPECT_EQ(accepted, 1);

  ASSERT_EQ(qtxCallHangup(call), 0);
  ASSERT_TRUE(PumpUntil([&] { return kept.poll() >= 0; }));
  EXPECT_EQ(kept.poll(), 0) << "the kept dialog got our BYE";
  EXPECT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  int ends = 0;
  for (int s : Slots(call)) ends += s == 15 || s == 22;
  EXPECT_EQ(ends, 1);
}

}  // namespace
