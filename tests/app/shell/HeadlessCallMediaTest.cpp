// What a call to baresip carries, end to end through the real headless program: the
// program's microphone is an ALSA file device of the test reading a 700 Hz tone, baresip
// (bob) plays 400 Hz and dumps what it decodes. bob hears our tone before a hold and again
// after the resume; a recording of the call ("record") holds bob's tone. In a namespace of
// the test's own.
#include <algorithm>

#include "HeadlessCallSetUp.h"
#include "MicrophoneFile.h"
#include "ToneLevel.h"

namespace {

using namespace headless;

// Capture from the microphone file, playback into nothing.
const char kCallDevices[] = "pcm.!default { type asym playback.pcm \"null\" capture.pcm \"vorlan_mic\" }\n";

constexpr double kBobTone = 400;

// Whether samples (at rate) hold frequency far above a neighbour (1300 Hz) and loud enough.
bool HoldsTone(const std::vector<int16_t>& samples, double frequency, double rate = kRate) {
  const double wanted = Power(samples, 1, rate, frequency);
  return wanted > 1e5 && wanted > 50 * Power(samples, 1, rate, 1300);
}

// What bob decoded from sample from on.
std::vector<int16_t> DecodedSince(baresiptest::Process& bob, size_t from) {
  const std::vector<int16_t> all = baresiptest::ReadWavSamples(bob.FileEndingIn("-dec.wav"));
  if (all.size() <= from) return {};
  return std::vector<int16_t>(all.begin() + static_cast<long>(from), all.end());
}

// Answers the callbacks until a second that bob decoded holds our tone; false when bob decoded
// nothing more or never our tone within the client's limits.
bool BobHearsUs(AccountClient& client, baresiptest::Process& bob) {
  bool heard = false, stalled = false;
  client.AnswerUntil([&] {
    if (heard || stalled) return true;
    const size_t at = baresiptest::ReadWavSamples(bob.FileEndingIn("-dec.wav")).size();
    stalled = !client.AnswerUntil([&] { return DecodedSince(bob, at).size() >= static_cast<size_t>(kRate); });
    heard = !stalled && HoldsTone(DecodedSince(bob, at), MicrophoneFile::kTone);
    return heard || stalled;
  });
  return heard;
}

// A call to bob placed through "createCall" and answered there; empty when it was not.
std::string CallBob(AccountClient& client) {
  const std::string created = CallAnswering(
      client.ws, Request(++client.id, "execute", client.root + R"(,"createCall","bob",false,"",)" + kCreateCallback),
      client.callbacks);
  if (created.find(R"("result":0)") == std::string::npos) return "";
  const std::string call = CreatedCall(client.callbacks);
  if (call.empty() || !client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }))
    return "";
  return call;
}

int Count(const std::vector<std::string>& callbacks, const std::string& call, const std::string& name) {
  const std::vector<std::string> names = CallEvents(callbacks, call);
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// body (given the set-up and the call to bob, answered) in a namespace of its own, with the
// program's microphone the tone file: its step, or the set-up's; skipped without baresip's modules.
template <typename Body>
void WithCallToBob(Body body) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const MicrophoneFile microphone;
  ASSERT_FALSE(microphone.folder.empty());
  ExpectPassed(WithCallSetUp(
      "auto",
      [&body](CallSetUp& setUp) {
        const std::string call = CallBob(setUp.client);
        CHILD_CHECK(!call.empty(), 20);
        return body(setUp, call);
      },
      "", microphone.Asoundrc(kCallDevices)));
}

// Disabled: baresip 1.0.0's own behaviour, not ours. Once a re-INVITE has taken receiving away
// (a hold, "inactive" or "sendonly"), its decode dump (sndfile's "-dec.wav", what this row
// reads) never grows again after the resume, although our RTP reaches it (same SSRC,
// continuous sequence numbers, PCMU; its status line counts 64 kbit/s received). Two baresip
// 1.0.0 peers calling each other directly show the same: after one's "/hold" and "/resume"
// neither dump grows again, with or without an ALSA player. Step 26 fails on it.
TEST(HeadlessCallMedia, DISABLED_AHeldAndResumedPeerHearsUsAgain) {
  WithCallToBob([](CallSetUp& setUp, const std::string& call) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(BobHearsUs(client, setUp.bob), 21);
    // Each comes when asked and again when the re-INVITE is answered.
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 22);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client.callbacks, call, "hold") == 2; }), 23);
    CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 24);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client.callbacks, call, "unhold") == 2; }), 25);
    const bool again = BobHearsUs(client, setUp.bob);
    if (!again) std::fprintf(stderr, "%s\n", setUp.bob.Log().c_str());
    CHILD_CHECK(again, 26);
    // A second round: the resumed stream is resumed as well as the first.
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 27);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client.callbacks, call, "hold") == 4; }), 28);
    CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 29);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client.callbacks, call, "unhold") == 4; }), 30);
    CHILD_CHECK(BobHearsUs(client, setUp.bob), 31);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  });
}

TEST(HeadlessCallMedia, ARecordingOfTheCallHoldsThePeersTone) {
  WithCallToBob([](CallSetUp& setUp, const std::string& call) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(client.Get(call, "isRecording") == "false", 21);
    CHILD_CHECK(setUp.Execute(call, "record", "true").find(R"("result":0)") != std::string::npos, 22);
    CHILD_CHECK(client.Get(call, "isRecording") == "true", 23);
    std::string file = client.Get(call, "recordingFilename");
    CHILD_CHECK(file.size() > 2 && file.front() == '"' && file.back() == '"', 24);
    file = file.substr(1, file.size() - 2);
    // The file grows while the call is recorded; three seconds of it hold bob's tone.
    const auto recorded = [&] {
      const std::vector<int16_t> samples = baresiptest::ReadWavSamples(file);
      const int rate = baresiptest::WavRate(file);
      return samples.size() >= static_cast<size_t>(3 * rate) &&
             HoldsTone(std::vector<int16_t>(samples.end() - 2 * rate, samples.end()), kBobTone, rate);
    };
    bool held = false;
    client.AnswerUntil([&] { return held || (held = recorded()); });
    if (!held) std::fprintf(stderr, "%s: %zu samples\n", file.c_str(), baresiptest::ReadWavSamples(file).size());
    CHILD_CHECK(held, 25);
    CHILD_CHECK(setUp.Execute(call, "record", "false").find(R"("result":0)") != std::string::npos, 26);
    CHILD_CHECK(client.Get(call, "isRecording") == "false", 27);
    const size_t length = baresiptest::ReadWavSamples(file).size();
    CHILD_CHECK(length >= static_cast<size_t>(3 * baresiptest::WavRate(file)), 28);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  });
}

}  // namespace
