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

#include <algorithm>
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
// extraModule: one more module to load ("" none); extraParams: more account parameters.
bool StartPeer(baresiptest::Process& peer, double tone, const std::string& accountLine,
               const std::string& extraModule = "", const std::string& extraParams = "") {
  baresiptest::WriteWav(peer.Dir() + "/tone.wav", kRate, Tone(tone, kRate * 60));
  if (!accountLine.empty()) peer.SetAccountLine(accountLine);
  const std::string more = extraModule.empty() ? "" : "module " + extraModule + ".so\n";
  return peer.Start(std::string("sip_trans_def udp\nnet_interface 127.0.0.1\n"
                                "module stdio.so\nmodule g711.so\nmodule aufile.so\nmodule sndfile.so\n") +
                        more + "module_app account.so\nmodule_app menu.so\naudio_source aufile," + peer.Dir() +
                        "/tone.wav\nsnd_path " + peer.Dir() + "\n",
                    ";answermode=auto;audio_codecs=PCMU" + extraParams);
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
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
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
  EXPECT_TRUE(PumpUntil([&] { return bob_.CallsClosed() == 1; })) << bob_.Log();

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
  if (!kamailio.ok()) GTEST_SKIP() << kamailio.whyNotStarted();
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

namespace {

// What the engine's recording of the far side holds after `seconds` of it: true when its
// last second carries bob's tone.
bool RecordingCarriesTone(qtx_id call, const std::string& name) {
  const std::string recording = ::testing::TempDir() + "/" + name;
  ::unlink(recording.c_str());
  if (qtxCallOpenFile(call, recording.c_str(), 2 /* the remote side */) != 0 || qtxCallStartRecordInFile(call) != 0) {
    return false;
  }
  const bool filled = PumpUntil([&] { return FileSize(recording) > 44 + 2 * kRate * 2; });
  qtxCallCloseFile(call);
  const std::vector<int16_t> heard = baresiptest::ReadWavSamples(recording);
  ::unlink(recording.c_str());
  if (!filled || heard.size() < static_cast<size_t>(kRate)) return false;
  const std::vector<int16_t> lastSecond(heard.end() - kRate, heard.end());
  return rtptest::ToneShare(lastSecond, kRate, kPeerTone) > 0.8;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The strongest share of one DTMF key's two tones in any 50 ms of the samples.
double DtmfShare(const std::vector<int16_t>& x, double low, double high) {
  constexpr size_t kWindow = kRate / 20;
  double best = 0;
  for (size_t at = 0; at + kWindow <= x.size(); at += kWindow / 4) {
    const std::vector<int16_t> w(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + kWindow));
    best = std::max(best, rtptest::ToneShare(w, kRate, low) + rtptest::ToneShare(w, kRate, high));
  }
  return best;
}

}  // namespace

// SDES-SRTP (RFC 4568) both ways with baresip's srtp module, which takes only the 128-bit
// suites of our offer: the call uses AES_CM_128_HMAC_SHA1_80 with the tag we offered it
// under, each side decodes the other (bob's tone in our recording, our stream in bob's dump)
// and bob never fails to unprotect a media packet.
TEST_F(BaresipCall, SdesSrtpBothWays) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account", "srtp"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ASSERT_TRUE(StartPeer(bob_, kPeerTone, "", "srtp", ";mediaenc=srtp-mand")) << bob_.Log();
  Start();
  const qtx_id alice = AddAccount();
  ASSERT_EQ(qtxSetUserSrtp(alice, 1), 0);

  auto checkCall = [&](qtx_id call, const char* name) {
    {
      std::lock_guard lock(Manager().Mutex());
      std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(call);
      ASSERT_TRUE(c);
      const qtx::SdpCryptoAttr& remote = c->GetRemoteCryptoAttr(false);
      ASSERT_TRUE(remote.valid) << name;
      EXPECT_STREQ(qtx::SdpCryptoAttr::Suite(remote.suite).name, "AES_CM_128_HMAC_SHA1_80") << name;
    }
    EXPECT_TRUE(RecordingCarriesTone(call, std::string(name) + ".wav")) << name << ": bob's tone, decrypted";
    const size_t from = Decoded(bob_).size();
    EXPECT_TRUE(PumpUntil([&] { return Decoded(bob_).size() >= from + kRate; })) << name << ": bob decodes ours";
  };

  // Ours to bob: our offer, bob's answer.
  const qtx_id out = Call(alice, bob_.Aor());
  ASSERT_NE(out, 0u) << bob_.Log();
  checkCall(out, "outgoing");
  EXPECT_NE(bob_.Log().find("SRTP is Enabled (cryptosuite=AES_CM_128_HMAC_SHA1_80)"), std::string::npos)
      << bob_.Log();
  {
    std::lock_guard lock(Manager().Mutex());
    std::shared_ptr<qtx::SipCall> c = Manager().GetSipCall(out);
    ASSERT_TRUE(c);
    // Our offer lists AES_CM_128_HMAC_SHA1_80 under tag 1; the answer keeps it.
    EXPECT_EQ(c->GetRemoteCryptoAttr(false).tag, 1);
  }
  ASSERT_EQ(qtxCallHangup(out), 0);
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));

  // Bob's to us: bob's offer, our answer.
  ASSERT_TRUE(bob_.Command("/dial sip:alice@127.0.0.1:" + std::to_string(port_)));
  ASSERT_TRUE(PumpUntil([] { return FirstCallWith(7) != 0; })) << bob_.Log();
  const qtx_id in = FirstCallWith(7);
  ASSERT_EQ(qtxCallRinging(in), 0);
  ASSERT_EQ(qtxCallAccept(in), 0);
  ASSERT_TRUE(PumpUntil([&] { return Has(in, 8); })) << bob_.Log();
  checkCall(in, "incoming");
  EXPECT_TRUE(PumpUntil([&] { return Count(bob_.Log(), "SRTP is Enabled") >= 2; })) << bob_.Log();
  ASSERT_EQ(qtxCallHangup(in), 0);
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
  // Every media packet unprotects. (The one packet a new stream sends to open the path,
  // payload type 95, is taken for RTCP under rtcp-mux and fails as such: RFC 5761 section 4.)
  EXPECT_EQ(bob_.Log().find("failed to decrypt RTP packet"), std::string::npos) << bob_.Log();
  EXPECT_LE(Count(bob_.Log(), "failed to decrypt RTCP packet with 23 bytes"), 2u) << bob_.Log();
  EXPECT_EQ(Count(bob_.Log(), "failed to decrypt RTCP packet"),
            Count(bob_.Log(), "failed to decrypt RTCP packet with 23 bytes"))
      << bob_.Log();
}

// The account's DTMF band decides how a key leaves: band 0 as the key's two tones in our
// audio (bob decodes 770 and 1336 Hz for 5), band 2 as a SIP INFO with a dtmf-relay body
// (bob reports the key and its 250 ms); band 1 (RFC 4733) is the first row's.
TEST_F(BaresipCall, DtmfInBandAndBySipInfo) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ASSERT_TRUE(StartPeer(bob_, kPeerTone, "")) << bob_.Log();
  Start();
  const qtx_id alice = AddAccount();

  ASSERT_EQ(qtxSetUserDtmfBand(alice, 0), 0);
  const qtx_id tones = Call(alice, bob_.Aor());
  ASSERT_NE(tones, 0u) << bob_.Log();
  ASSERT_TRUE(PumpUntil([&] { return Decoded(bob_).size() >= static_cast<size_t>(kRate / 2); }));
  const size_t from = Decoded(bob_).size();
  EXPECT_EQ(qtxCallSendDtmf(tones, kKey), 0);
  ASSERT_TRUE(PumpUntil([&] { return Decoded(bob_).size() >= from + kRate; }));
  const std::vector<int16_t> decoded = Decoded(bob_);
  const std::vector<int16_t> after(decoded.begin() + static_cast<long>(from), decoded.end());
  EXPECT_GT(DtmfShare(after, 770, 1336), 0.8) << "the key's tones in our audio";
  EXPECT_LT(DtmfShare(after, 697, 1209), 0.2) << "not another key's";
  EXPECT_EQ(bob_.Log().find("received event"), std::string::npos) << "no telephone event in band 0";
  ASSERT_EQ(qtxCallHangup(tones), 0);
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));

  ASSERT_EQ(qtxSetUserDtmfBand(alice, 2), 0);
  const qtx_id info = Call(alice, bob_.Aor());
  ASSERT_NE(info, 0u) << bob_.Log();
  EXPECT_EQ(qtxCallSendDtmf(info, kKey), 0);
  EXPECT_TRUE(PumpUntil([&] { return bob_.Log().find("call: received DTMF: '5' (duration=250)") != std::string::npos; }))
      << bob_.Log();
  ASSERT_EQ(qtxCallHangup(info), 0);
  ASSERT_TRUE(PumpUntil([&] { return Manager().CallCount() == 0; }));
}
