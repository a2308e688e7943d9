// What a call to baresip carries, end to end through the real headless program: the
// program's microphone is an ALSA file device of the test reading a 700 Hz tone, baresip
// (bob) plays 400 Hz and dumps what it decodes. bob hears our tone; after a hold and a resume
// both tones travel again; a recording of the call ("record") holds bob's tone. In a namespace of
// the test's own.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "HeadlessCallSetUp.h"
#include "MicrophoneFile.h"
#include "ToneLevel.h"
#include "peer/loopback_capture.h"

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
void WithCallToBob(Body body, std::string (*devices)(const MicrophoneFile&) = nullptr) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const MicrophoneFile microphone;
  ASSERT_FALSE(microphone.folder.empty());
  ExpectPassed(WithCallSetUp(
      "auto",
      [&body, &microphone](CallSetUp& setUp) {
        const std::string call = CallBob(setUp.client);
        CHILD_CHECK(!call.empty(), 20);
        return body(setUp, call, microphone.folder);
      },
      "", microphone.Asoundrc(devices ? devices(microphone) : kCallDevices)));
}

// The PCMU streams on loopback, by SSRC: their decoded samples and last sequence number.
struct PcmuStreams {
  struct Stream {
    std::vector<int16_t> samples;
    uint16_t lastSequence = 0;
  };
  std::map<uint32_t, Stream> bySsrc;

  void Add(const std::vector<std::string>& datagrams) {
    for (const std::string& d : datagrams) {
      // RTP version 2, no padding, extension or CSRC, payload type 0 (the marker bit aside).
      if (d.size() <= 12 || static_cast<uint8_t>(d[0]) != 0x80 || (static_cast<uint8_t>(d[1]) & 0x7F) != 0) continue;
      const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(d[i])); };
      Stream& stream = bySsrc[byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11)];
      stream.lastSequence = static_cast<uint16_t>(byte(2) << 8 | byte(3));
      for (size_t i = 12; i < d.size(); ++i) stream.samples.push_back(FromMuLaw(static_cast<uint8_t>(d[i])));
    }
  }
  // The stream whose last second holds frequency; 0 when none does yet.
  uint32_t Carrying(double frequency) const {
    for (const auto& [ssrc, stream] : bySsrc)
      if (stream.samples.size() >= static_cast<size_t>(kRate) &&
          HoldsTone(std::vector<int16_t>(stream.samples.end() - kRate, stream.samples.end()), frequency))
        return ssrc;
    return 0;
  }
};

// Answers the callbacks until a stream on the wire has carried a fresh second of frequency
// (ours unless given); its SSRC and last sequence number, or SSRC 0 when none did.
std::pair<uint32_t, uint16_t> StreamOnTheWire(AccountClient& client, peertest::LoopbackCapture& wire,
                                              double frequency = MicrophoneFile::kTone) {
  PcmuStreams streams;
  wire.Drain();
  uint32_t ours = 0;
  client.AnswerUntil([&] {
    streams.Add(wire.Drain());
    return (ours = streams.Carrying(frequency)) != 0;
  });
  return {ours, ours == 0 ? 0 : streams.bySsrc[ours].lastSequence};
}

// Capture from the microphone file, playback into the loudspeaker file of the microphone's
// folder (emptied at every opening of the device: a hold and a resume reopen it).
std::string HeldDevices(const MicrophoneFile& microphone) {
  return "pcm.vorlan_spkfile { type file slave.pcm \"null\" file \"" + microphone.folder +
         "/played.raw\" format \"raw\" }\n"
         "pcm.!default { type asym playback.pcm \"vorlan_spkfile\" capture.pcm \"vorlan_mic\" }\n";
}

// The loudspeaker file's samples (8 kHz).
std::vector<int16_t> Played(const std::string& folder) {
  const std::string bytes = baresiptest::ReadFile(folder + "/played.raw");
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Answers the callbacks until a second played from now on holds bob's tone: we hear him.
bool WeHearBob(AccountClient& client, const std::string& folder) {
  size_t from = Played(folder).size();
  bool heard = false;
  client.AnswerUntil([&] {
    const std::vector<int16_t> played = Played(folder);
    from = std::min(from, played.size());  // the device was opened again
    return heard = played.size() >= from + kRate &&
                   HoldsTone(std::vector<int16_t>(played.end() - kRate, played.end()), kBobTone);
  });
  return heard;
}

// After a hold and a resume both ways carry their tones again, twice over. What bob hears is
// read off the wire: baresip 1.0.0 stops writing its decode dump at the first re-INVITE that
// changes the direction (two baresip peers do the same to each other) although it goes on
// counting our RTP. Our stream keeps its SSRC and its sequence numbers go on; what we hear is
// what the program plays.
TEST(HeadlessCallMedia, AHeldAndResumedCallCarriesBothTonesAgain) {
  WithCallToBob(
      [](CallSetUp& setUp, const std::string& call, const std::string& folder) {
        AccountClient& client = setUp.client;
        peertest::LoopbackCapture wire(0);
        CHILD_CHECK(wire.ok(), 21);
        CHILD_CHECK(BobHearsUs(client, setUp.bob), 22);
        const auto [ssrc, sequence] = StreamOnTheWire(client, wire);
        CHILD_CHECK(ssrc != 0, 23);
        uint16_t last = sequence;
        for (int round = 1; round <= 2; ++round) {
          const int step = 20 + 10 * round;
          // Each comes once, when asked; the re-INVITE's answer is waited for.
          const auto settle = [&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
          };
          CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, step + 1);
          settle();
          CHILD_CHECK(Count(client.callbacks, call, "hold") == round, step + 2);
          CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, step + 3);
          settle();
          CHILD_CHECK(client.AnswerUntil([&] { return Count(client.callbacks, call, "unhold") == round; }),
                      step + 4);
          const auto [again, now] = StreamOnTheWire(client, wire);
          CHILD_CHECK(again == ssrc, step + 5);
          CHILD_CHECK(static_cast<int16_t>(now - last) > 0, step + 6);
          last = now;
          CHILD_CHECK(WeHearBob(client, folder), step + 7);
        }
        CHILD_CHECK(setUp.Stop(), 50);
        return 0;
      },
      HeldDevices);
}

TEST(HeadlessCallMedia, ARecordingOfTheCallHoldsThePeersTone) {
  WithCallToBob([](CallSetUp& setUp, const std::string& call, const std::string&) {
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
