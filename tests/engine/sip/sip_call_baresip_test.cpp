// A real call through a real proxy: kamailio on 127.0.0.1 as registrar and proxy, baresip
// registered there as "bob" (auto-answer, playing a tone from a WAV file, dumping what it
// decodes), the engine registered as "alice" calling "bob" through kamailio. Media both
// ways: the engine's recording of the far side carries baresip's tone; baresip decodes the
// engine's audio stream (silence from the test host's virtual device) and reports the
// telephone event of a key the engine sends on it. Hang-up from the engine, then a second
// call that baresip hangs up. Skipped only when baresip or one of its modules is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "baresip/baresip_process.h"
#include "engine/api/entries.h"
#include "engine/rtp/stream_test_util.h"
#include "engine/sip/sip_calls_fixture.h"
#include "engine/sip/sip_user.h"
#include "peer/kamailio.h"

namespace {

using namespace sipcallstest;

constexpr int kRate = 8000;
constexpr double kPeerTone = 400.0;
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

class BaresipCall : public Calls {
 protected:
  // baresip as "bob" registering at kamailio with the test password, answering by itself.
  bool StartBob(int kamailioPort) {
    baresiptest::WriteWav(bob_.Dir() + "/tone.wav", kRate, Tone(kPeerTone, kRate * 60));
    bob_.SetAccountLine("<sip:bob@127.0.0.1:" + std::to_string(kamailioPort) +
                        ">;auth_pass=secret;regint=60;answermode=auto;audio_codecs=PCMU");
    return bob_.Start(std::string("sip_trans_def udp\nnet_interface 127.0.0.1\n"
                                  "module stdio.so\nmodule g711.so\nmodule aufile.so\nmodule sndfile.so\n"
                                  "module_app account.so\nmodule_app menu.so\n"
                                  "audio_source aufile,") + bob_.Dir() + "/tone.wav\nsnd_path " + bob_.Dir() + "\n",
                      "");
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
  // A connected call from alice to bob, with its id; 0 when it did not connect.
  qtx_id Call(qtx_id alice) {
    qtx_id call = 0;
    if (qtxCallCreate(alice, "bob", &call) != 0 || call == 0) return 0;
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

  std::vector<int16_t> decoded;
  ASSERT_TRUE(PumpUntil([&] {
    decoded = baresiptest::ReadWavSamples(bob_.FileEndingIn("-dec.wav"));
    return decoded.size() >= static_cast<size_t>(2 * kRate);
  })) << "bob decoded nothing";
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

}  // namespace
