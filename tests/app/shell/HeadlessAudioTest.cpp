// The audio objects through the real headless program and JSON-RPC, on PortAudio over ALSA
// devices the test makes (a null device and a file device writing what it plays into the
// program's home): "optionsAudio" read, set, applied and saved; its device list; the device
// really in use after a selection; a player's test tone found in the file; and a player's
// recording from a microphone file played back into it; a configured device plugged in later
// and unplugged again; the sound devices left alone until their first use, the saved
// selections applied then. In a network namespace of the test's own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "MicrophoneFile.h"
#include "ToneLevel.h"
#include "peer/udev_event.h"

namespace {

using namespace headless;

const char kAsoundrc[] =
    "pcm.!default { type null }\n"
    "pcm.vorlan_null { type null }\n"
    "pcm.vorlan_file { type file slave.pcm \"null\" file \"{HOME}/played.raw\" format \"raw\" }\n";
const char kItemCallback[] = R"({"type":"scriptObject","scriptObject":31})";
const char kPhoneCallback[] = R"({"type":"scriptObject","scriptObject":32})";
const char kPlayerCallback[] = R"({"type":"scriptObject","scriptObject":33})";

// The arguments after handle of the last callback sent to it, as one text; empty when none.
std::string LastArguments(const std::vector<std::string>& callbacks, const std::string& handle) {
  const std::string head = R"("params":[)" + handle + ",";
  for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) {
    const size_t at = it->find(head);
    if (at == std::string::npos) continue;
    const size_t from = at + head.size();
    return it->substr(from, it->rfind(']') - from);
  }
  return "";
}

// The file's last 8 s (at 48 kHz stereo, the most the device may have been opened with) hold
// the tones (480 + 520 Hz: the test tone): for some rate and channel count, each frequency
// stands far above the neighbours (300 and 1000 Hz) in a block. The tone repeats every 6.2 s, so such a window holds one once
// the file has grown by it, whether the device truncated the file when it opened or not.
bool HoldsTones(const std::string& path, const std::vector<double>& tones) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff window = 48000 * 2 * 8 * 2;
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  in.seekg(std::max<std::streamoff>(0, size - window));
  std::vector<int16_t> all(48000 * 2 * 8);
  in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * 2));
  all.resize(static_cast<size_t>(in.gcount()) / 2);
  constexpr size_t kBlock = 16384;
  for (size_t at = 0; at + kBlock <= all.size(); at += kBlock) {
    const std::vector<int16_t> block(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + kBlock));
    for (size_t channels : {1, 2})
      for (double rate : {48000.0, 44100.0, 32000.0, 16000.0, 8000.0}) {
        const double floor = std::max(Power(block, channels, rate, 300), Power(block, channels, rate, 1000));
        if (std::all_of(tones.begin(), tones.end(),
                        [&](double tone) { return Power(block, channels, rate, tone) > 20 * floor; }))
          return true;
      }
  }
  return false;
}

// Opens a client to program with the phone's callback registered and reads "optionsAudio"
// into audio: 0, or the step that failed.
int OpenAudioOptions(const ServedProgram& program, AccountClient& client, std::string& audio) {
  CHILD_CHECK(program.pid > 0, 1);
  CHILD_CHECK(client.Open(program.port), 2);
  CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("phone",)") + kPhoneCallback)
                      .find(R"("result":0)") != std::string::npos,
              3);
  audio = client.Get(client.root, "optionsAudio");
  CHILD_CHECK(!audio.empty() && audio.find("scriptObject") != std::string::npos, 4);
  return 0;
}

TEST(HeadlessAudio, OptionsDevicesAndATestTone) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("", kAsoundrc);
    AccountClient client;
    std::string audio;
    if (const int step = OpenAudioOptions(program, client, audio)) return step;

    // Settings read and set; a volume beyond 100 is kept at 100.
    CHILD_CHECK(client.Get(audio, "useEchoCancellation") == "true", 5);
    CHILD_CHECK(client.Set(audio, "useEchoCancellation", "false"), 6);
    CHILD_CHECK(client.Get(audio, "useEchoCancellation") == "false", 7);
    CHILD_CHECK(client.Set(audio, "inputVolume", "150") && client.Get(audio, "inputVolume") == "100", 8);
    CHILD_CHECK(client.Set(audio, "automaticGainControlMode", "4"), 9);
    // The level is readable; the RPC provider sends no "audio-level".
    CHILD_CHECK(!client.Get(audio, "inputLevel").empty(), 10);

    // The devices: at least the test's two are listed, one object per index. (A device
    // object is made for the callback alone and goes with it unless the client pins it
    // through "activeObjects"; names and directions are the recording-table rows'.)
    const std::string devices = client.Get(audio, "devices");
    CHILD_CHECK(!devices.empty(), 11);
    const int count = std::atoi(client.Get(devices, "count").c_str());
    CHILD_CHECK(count >= 2, 12);
    for (int i = 0; i < count; ++i) {
      CHILD_CHECK(client.Execute(devices, "itemAt", std::to_string(i) + "," + kItemCallback).find(R"("result":0)") !=
                      std::string::npos,
                  13);
      CHILD_CHECK(LastArguments(client.callbacks, kItemCallback).rfind("0,{\"type\":\"scriptObject\"", 0) == 0, 14);
    }
    CHILD_CHECK(client.Execute(devices, "itemAt", std::to_string(count) + "," + kItemCallback).find(R"("result":12)") !=
                    std::string::npos,
                16);

    // The output device chosen and applied: the event and "selectedOutputDevice" name the
    // device the engine then uses; an absent input device leaves the engine on its own one.
    client.callbacks.clear();
    CHILD_CHECK(client.Set(audio, "outputDevice", "\"vorlan_file\"") &&
                    client.Set(audio, "useDefaultOutputDevice", "false") &&
                    client.Set(audio, "inputDevice", "\"no such microphone\""),
                17);
    CHILD_CHECK(client.Execute(audio, "apply").find("error") == std::string::npos, 18);
    const std::string selected = LastArguments(client.callbacks, kPhoneCallback);
    CHILD_CHECK(client.Get(audio, "selectedOutputDevice") == "\"vorlan_file\"", 19);
    const std::string inUse = client.Get(audio, "selectedInputDevice");
    CHILD_CHECK(inUse != "\"no such microphone\"", 20);
    CHILD_CHECK(client.Get(audio, "inputDevice") == "\"no such microphone\"", 21);
    bool outputEvent = false;
    for (const std::string& c : client.callbacks)
      if (c.find(std::string(R"("params":[)") + kPhoneCallback + R"(,"audio_output_selected","vorlan_file")") !=
          std::string::npos)
        outputEvent = true;
    CHILD_CHECK(outputEvent || selected.find("audio_output_selected") != std::string::npos, 22);

    // Saved: the section "audio" of Config.xml holds the choices.
    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 23);
    std::ifstream file(program.sandbox.Config());
    const std::string config((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::regex output(
        R"re(<selected_output_device>\s*<use_default>false</use_default>\s*<name>vorlan_file</name>)re");
    CHILD_CHECK(std::regex_search(config, output), 24);
    CHILD_CHECK(config.find("<use_echo_cancellation>false</use_echo_cancellation>") != std::string::npos, 25);
    CHILD_CHECK(config.find("<agc_mode>hybrid</agc_mode>") != std::string::npos, 26);

    // A player's test tone on the file device, found in the file; "stop" ends it.
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("audio-player",)") + kPlayerCallback)
                        .find(R"("result":0)") != std::string::npos,
                27);
    const std::string players = client.Get(client.root, "audioPlayers");
    CHILD_CHECK(client.Execute(players, "addPlayer").find(R"("result":0)") != std::string::npos, 28);
    CHILD_CHECK(
        client.Execute(players, "itemAt", std::string("0,") + kItemCallback).find(R"("result":0)") != std::string::npos,
        29);
    const std::string player = ObjectOf(LastArguments(client.callbacks, kItemCallback));
    CHILD_CHECK(!player.empty(), 30);
    // Another output device first, so that the player's choice is what moves it.
    CHILD_CHECK(client.Set(audio, "outputDevice", "\"vorlan_null\"") && client.Execute(audio, "apply").size() > 0, 31);
    client.callbacks.clear();
    CHILD_CHECK(client.Execute(player, "playSound", R"("vorlan_file","")").find(R"("result":0)") != std::string::npos,
                32);
    CHILD_CHECK(LastArguments(client.callbacks, kPlayerCallback).find("\"sound_playing\"") == 0, 33);
    CHILD_CHECK(client.Get(player, "device") == "\"vorlan_file\"", 34);
    // The tone sounds for 1.2 s; the file is read until it holds it, for at most 30 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool heard = false;
    while (!(heard = HoldsTones(program.sandbox.Root() + "/played.raw", {480, 520})) &&
           std::chrono::steady_clock::now() < deadline)
      ::poll(nullptr, 0, 200);
    if (!heard) {
      std::error_code ignored;
      std::fprintf(stderr, "played.raw: %lld bytes\n",
                   static_cast<long long>(std::filesystem::file_size(program.sandbox.Root() + "/played.raw", ignored)));
    }
    CHILD_CHECK(heard, 35);
    client.callbacks.clear();
    CHILD_CHECK(client.Execute(player, "stop").find("error") == std::string::npos, 36);
    CHILD_CHECK(LastArguments(client.callbacks, kPlayerCallback).find("\"stopped\"") == 0, 37);
    CHILD_CHECK(client.Execute(players, "removePlayer", player).find(R"("result":0)") != std::string::npos, 38);
    CHILD_CHECK(client.Get(players, "count") == "0", 39);
    return 0;
  }));
}

// A player's recording from the microphone file: "record_started", then "record_finished" once
// its length is recorded; played back into the file device ("record_playing"), it holds the
// microphone's tone.
// The start brings up no sound device: PortAudio, JACK and ALSA's devices come with the first
// request that needs them, and that request finds the saved selections applied. Each request
// kind that is a first use, in a program of its own.
TEST(HeadlessAudio, TheSoundDevicesComeUpOnFirstUseWithTheSavedSelections) {
  const char kSaved[] =
      "<audio>\n  <selected_output_device><use_default>false</use_default><name>vorlan_file</name>"
      "</selected_output_device>\n  <selected_ringing_device><use_default>false</use_default>"
      "<name>vorlan_null</name></selected_ringing_device>\n</audio>\n";
  const struct {
    const char* name;
    std::function<bool(AccountClient&, const std::string& audio)> firstUse;
  } rows[] = {
      {"the device in use read", [](AccountClient& c, const std::string& a) {
         return c.Get(a, "selectedOutputDevice") == "\"vorlan_file\"";
       }},
      {"the device list read", [](AccountClient& c, const std::string& a) {
         return std::atoi(c.Get(c.Get(a, "devices"), "count").c_str()) >= 2;
       }},
      {"a volume read", [](AccountClient& c, const std::string& a) { return !c.Get(a, "outputVolume").empty(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&] {
      ServedProgram program(kSaved, kAsoundrc);
      AccountClient client;
      std::string audio;
      if (const int step = OpenAudioOptions(program, client, audio)) return step;
      // Served, with the audio options read and set: nothing of the sound layer yet.
      CHILD_CHECK(client.Set(audio, "useEchoCancellation", "false"), 5);
      CHILD_CHECK(MappedOf(program.pid, {"libportaudio", "libjack", "libdb-"}).empty(), 6);
      CHILD_CHECK(row.firstUse(client, audio), 7);
      CHILD_CHECK(MappedOf(program.pid, {"libportaudio"}) == "libportaudio ", 8);
      // The saved selections reached the engine with that first use.
      CHILD_CHECK(client.Get(audio, "selectedOutputDevice") == "\"vorlan_file\"", 9);
      CHILD_CHECK(client.Get(audio, "selectedRingingDevice") == "\"vorlan_null\"", 10);
      return 0;
    }));
  }
}

TEST(HeadlessAudio, APlayerRecordsTheMicrophoneAndPlaysTheRecordingBack) {
  const MicrophoneFile microphone;
  ASSERT_FALSE(microphone.folder.empty());
  const std::string asoundrc = microphone.Asoundrc(
      "pcm.!default { type null }\n"
      "pcm.vorlan_file { type file slave.pcm \"null\" file \"{HOME}/played.raw\" format \"raw\" }\n");
  ExpectPassed(peertest::InLoopbackNamespace([&asoundrc] {
    ServedProgram program("", asoundrc);
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("audio-player",)") + kPlayerCallback)
                        .find(R"("result":0)") != std::string::npos,
                3);
    const std::string players = client.Get(client.root, "audioPlayers");
    CHILD_CHECK(client.Execute(players, "addPlayer").find(R"("result":0)") != std::string::npos, 4);
    CHILD_CHECK(
        client.Execute(players, "itemAt", std::string("0,") + kItemCallback).find(R"("result":0)") != std::string::npos,
        5);
    const std::string player = ObjectOf(LastArguments(client.callbacks, kItemCallback));
    CHILD_CHECK(!player.empty(), 6);
    const auto has = [&](const std::string& state) {
      for (const std::string& c : client.callbacks)
        if (c.find(std::string(R"("params":[)") + kPlayerCallback + ",\"" + state + "\"") != std::string::npos)
          return true;
      return false;
    };
    CHILD_CHECK(client.Execute(player, "recordSound", R"("vorlan_mic",1500)").find(R"("result":0)") !=
                    std::string::npos,
                7);
    CHILD_CHECK(has("record_started"), 8);
    const bool finished = client.AnswerUntil([&] { return has("record_finished"); });
    if (!finished) std::fprintf(stderr, "%s\n", ReadBytes(program.sandbox.Output()).c_str());
    CHILD_CHECK(finished, 9);
    CHILD_CHECK(client.Execute(player, "playRecording", R"("vorlan_file")").find(R"("result":0)") !=
                    std::string::npos,
                10);
    CHILD_CHECK(has("record_playing"), 11);
    bool heard = false;
    client.AnswerUntil([&] {
      return heard || (heard = HoldsTones(program.sandbox.Root() + "/played.raw", {MicrophoneFile::kTone}));
    });
    CHILD_CHECK(heard, 12);
    CHILD_CHECK(client.Execute(player, "stop").find("error") == std::string::npos, 13);
    CHILD_CHECK(has("stopped"), 14);
    return 0;
  }));
}

// Whether a callback to the phone's handle announced device as detected (present) or gone.
bool Detected(const std::vector<std::string>& callbacks, const std::string& device, bool present) {
  const std::string event = std::string(R"("params":[)") + kPhoneCallback + R"(,"audio_detected",")" + device +
                            R"(",0,)" + (present ? "true" : "false");
  return std::any_of(callbacks.begin(), callbacks.end(),
                     [&](const std::string& c) { return c.find(event) != std::string::npos; });
}

// A configured loudspeaker plugged in after the start is taken up without the user's help, and
// its unplugging is announced. Plugging it in is its entry appearing in the program's ALSA
// configuration and a card's udev event, sent as udevd sends it (no sound module can be loaded
// here); the program's hot-plug watcher hears it and the device list is read again.
TEST(HeadlessAudio, AConfiguredDevicePluggedInLaterIsTakenUpAndItsUnpluggingAnnounced) {
  if (!peertest::UdevMonitorsListen()) GTEST_SKIP() << "libudev monitors hear no events here (no udevd, no devtmpfs)";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("", kAsoundrc);
    AccountClient client;
    std::string audio;
    if (const int step = OpenAudioOptions(program, client, audio)) return step;
    const std::string devices = client.Get(audio, "devices");
    const int before = std::atoi(client.Get(devices, "count").c_str());
    CHILD_CHECK(before >= 2, 5);
    // Configured while absent: the engine stays on another device.
    CHILD_CHECK(
        client.Set(audio, "outputDevice", "\"vorlan_usb\"") && client.Set(audio, "useDefaultOutputDevice", "false"), 6);
    CHILD_CHECK(client.Execute(audio, "apply").find("error") == std::string::npos, 7);
    CHILD_CHECK(client.Get(audio, "selectedOutputDevice") != "\"vorlan_usb\"", 8);

    const std::string asoundrc = program.sandbox.Root() + "/.asoundrc";
    std::ofstream(asoundrc, std::ios::app) << "pcm.vorlan_usb { type null }\n";
    CHILD_CHECK(peertest::SendUdevEvent("add", "/devices/virtual/sound/card7", "sound", 1), 9);
    CHILD_CHECK(client.AnswerUntil([&] { return Detected(client.callbacks, "vorlan_usb", true); }), 10);
    CHILD_CHECK(client.Get(audio, "selectedOutputDevice") == "\"vorlan_usb\"", 11);
    CHILD_CHECK(std::atoi(client.Get(devices, "count").c_str()) == before + 1, 12);

    std::ofstream(asoundrc, std::ios::trunc) << kAsoundrc;
    CHILD_CHECK(peertest::SendUdevEvent("remove", "/devices/virtual/sound/card7", "sound", 2), 13);
    CHILD_CHECK(client.AnswerUntil([&] { return Detected(client.callbacks, "vorlan_usb", false); }), 14);
    CHILD_CHECK(std::atoi(client.Get(devices, "count").c_str()) == before, 15);
    return 0;
  }));
}

}  // namespace
