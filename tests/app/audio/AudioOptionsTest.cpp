// The audio options on the recording function table: the device selections and the names
// they put in use, the "audio" section (new layout, older flat keys, AGC texts), the apply
// table, the tones, volumes written through the API and the API class itself.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "AudioFixture.h"
#include "app/account/OptionEnums.h"
#include "app/audio/AudioOptions.h"
#include "app/glue/GlueFunctions.h"

namespace audiotest {
namespace {

using gluetest::Recorder;
using gluetest::Script;

// Drives CAudioOptions directly and through its API against the recording function table, and
// compares the engine calls, the device states sent, the events fired and the log lines. Each of
// these records is emptied when it is taken, so a test clears what setup caused, makes its change
// and then takes only the effect. The scripted device state in states_ is written by the
// selections themselves, so tests that select repeatedly set it back first. Settings are marked
// modified when assigned, and an unforced Apply acts on those marks.
class AudioOptionsTest : public AudioTest {
 protected:
  // The engine calls since the last Take, without the device-list reads (49, 52, 53).
  std::string TakeEngine() {
    std::string out;
    for (const auto& r : Recorder::Log()) {
      // The number of list reads depends on how a name is looked up, so leaving them out keeps the
      // expected strings to the calls that change or read state.
      if (r.slot == 49 || r.slot == 52 || r.slot == 53) continue;
      // Gives calls in order, separated by one blank, for example "203(1)" or "392(1,12) 83()
      // 84()".
      out += (out.empty() ? "" : " ") + std::to_string(r.slot) + "(" + r.args + ")";
    }
    Recorder::Clear();
    return out;
  }
  void Settle(CAudioOptions& audio) {
    // A new object has every setting marked modified, so the first apply sends them all. Run and
    // discarded here, it leaves later applies with only the changes a test makes.
    audio.Apply(false);
    TakeEngine();
    TakeSent();
    TakeLogs();
    TakeSelectionEvents();
  }
};

TEST_F(AudioOptionsTest, SelectionRows) {
  const struct {
    const char* name;
    // Null where the defaults themselves are tested.
    std::function<void(CAudioOptions&)> prepare;
    std::function<bool(CAudioOptions&)> apply;
    // An index of -1 means that no usable device carries the configured name; the fixture then
    // keeps the device it had, as its slot 399 does.
    std::vector<std::string> sent;  // kind:followDefault,device
    // Names the device read back from the engine after sending, whereas the log line names the
    // configured one. An absent "USB Headset" therefore logs its own name but announces "null",
    // device 0.
    std::vector<std::string> events;
    std::string log;
  } rows[] = {
      {"defaults: follow, no index",
       nullptr,
       [](CAudioOptions& a) { return a.ApplyInputDevice(); },
       {"0:1,-1"},
       {"audio_input_selected:null"},
       "5:Selected input audio device: "},
      {"an absent name keeps the engine's device",
       [](CAudioOptions& a) {
         a.selectedInputDevice.useDefault = CPropertyBoolean(false);
         a.selectedInputDevice.name = CPropertyString(u"USB Headset");
       },
       [](CAudioOptions& a) { return a.ApplyInputDevice(); },
       {"0:0,-1"},
       {"audio_input_selected:null"},
       "5:Selected input audio device: USB Headset"},
      {"a both-directions device as input",
       [](CAudioOptions& a) { a.selectedInputDevice.name = CPropertyString(u"null"); },
       [](CAudioOptions& a) { return a.ApplyInputDevice(); },
       {"0:1,0"},
       {"audio_input_selected:null"},
       "5:Selected input audio device: null"},
      {"a both-directions device as output",
       [](CAudioOptions& a) { a.selectedOutputDevice.name = CPropertyString(u"null"); },
       [](CAudioOptions& a) { return a.ApplyOutputDevice(); },
       {"1:1,0"},
       {"audio_output_selected:null"},
       "5:Selected output audio device: null"},
      {"an input-only device is no output",
       [](CAudioOptions& a) { a.selectedOutputDevice.name = CPropertyString(u"Mic"); },
       [](CAudioOptions& a) { return a.ApplyOutputDevice(); },
       {"1:1,-1"},
       {"audio_output_selected:null"},
       "5:Selected output audio device: Mic"},
      {"an input-only device does not ring",
       [](CAudioOptions& a) { a.selectedRingingDevice.name = CPropertyString(u"Mic"); },
       [](CAudioOptions& a) { return a.ApplyRingingDevice(); },
       {"2:1,-1"},
       {"audio_ringing_selected:null"},
       "5:Selected ringing audio device: Mic"},
      {"the in-use name is the engine's device, not the configured one",
       [](CAudioOptions& a) { a.selectedInputDevice.name = CPropertyString(u"Mic"); },
       [](CAudioOptions& a) { return a.ApplyInputDevice(); },
       {"0:1,1"},
       {"audio_input_selected:Mic"},
       "5:Selected input audio device: Mic"},
      {"speakerphone mode: the speaker selection, still \"input\"",
       [](CAudioOptions& a) {
         // With this switch on, the input comes from the speaker selection; selectedInputDevice is
         // left empty here, so index 1 can only come from the name Mic set below.
         a.useSpeakerPhone = CPropertyBoolean(true);
         a.selectedSpeakerInputDevice.name = CPropertyString(u"Mic");
       },
       [](CAudioOptions& a) { return a.ApplyInputDevice(); },
       {"0:1,1"},
       {"audio_input_selected:Mic"},
       "5:Selected input audio device: Mic"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // An earlier row's selection has been stored here by the scripted engine and would change the
    // name read back in this row.
    states_ = {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}};
    CAudioOptions audio(nullptr);
    if (r.prepare) r.prepare(audio);
    // Drops what creating and preparing the object logged.
    TakeLogs();
    EXPECT_TRUE(r.apply(audio));
    EXPECT_EQ(TakeSent(), r.sent);
    EXPECT_EQ(TakeSelectionEvents(), r.events);
    EXPECT_EQ(TakeLogs(), std::vector<std::string>{r.log});
  }
}

// Fails the two engine steps in turn, the state read and then the state write. Both must return
// false, log one line and fire no event.
TEST_F(AudioOptionsTest, SelectionFailures) {
  CAudioOptions audio(nullptr);
  audio.selectedOutputDevice.name = CPropertyString(u"Speaker");
  TakeLogs();
  getFails_ = true;
  EXPECT_FALSE(audio.ApplyOutputDevice());
  EXPECT_TRUE(TakeSent().empty()) << "nothing is sent when the state cannot be read";
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"2:Can't get current output audio device state"});
  getFails_ = false;
  // The read works again, so this failure comes from the write alone, and its text includes the
  // configured name.
  setFails_ = true;
  EXPECT_FALSE(audio.ApplyOutputDevice());
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"2:Can't set output device to: Speaker"});
  EXPECT_TRUE(TakeSelectionEvents().empty());
  EXPECT_EQ(U16ToUTF8(audio.GetOutputInUse()), "") << "a failed selection names nothing";
}

TEST_F(AudioOptionsTest, TakeModifiedClearsBothFlags) {
  CAudioDeviceSelection selection;
  // A new selection starts out modified; this clears it so that the assignments below are the only
  // marks.
  selection.ResetModified();
  selection.useDefault = CPropertyBoolean(true);
  selection.name = CPropertyString(u"x");
  // Both marks must go in this one call. Were the second skipped once the first was found set, the
  // next call would still answer true.
  EXPECT_TRUE(selection.ResetModified());
  EXPECT_FALSE(selection.useDefault.IsModified());
  EXPECT_FALSE(selection.name.IsModified());
  EXPECT_FALSE(selection.ResetModified());
  selection.useDefault = CPropertyBoolean(false);  // only the first
  EXPECT_TRUE(selection.ResetModified());
  EXPECT_FALSE(selection.ResetModified());
}

// What a save writes after the older file below is loaded, not the section of an untouched object:
// the speaker output is Head without the default, and the AGC text is in capitals.
const char kDefaultSection[] =
    "<audio>\n"
    "    <selected_input_device>\n      <use_default>true</use_default>\n      <name></name>\n"
    "    </selected_input_device>\n"
    "    <selected_output_device>\n      <use_default>true</use_default>\n      <name></name>\n"
    "    </selected_output_device>\n"
    "    <selected_ringing_device>\n      <use_default>true</use_default>\n      <name></name>\n"
    "    </selected_ringing_device>\n"
    "    <selected_speaker_input_device>\n      <use_default>true</use_default>\n      <name></name>\n"
    "    </selected_speaker_input_device>\n"
    "    <selected_speaker_output_device>\n      <use_default>false</use_default>\n      <name>Head</name>\n"
    "    </selected_speaker_output_device>\n"
    "    <use_mic_boost>false</use_mic_boost>\n    <use_echo_cancellation>true</use_echo_cancellation>\n"
    "    <use_global_custom_ringtone>false</use_global_custom_ringtone>\n    <ring_tone_file></ring_tone_file>\n"
    "    <mute_on_early_media>false</mute_on_early_media>\n    <ring_when_talking>true</ring_when_talking>\n"
    "    <disable_dtmf_sounds>false</disable_dtmf_sounds>\n    <input_volume>50</input_volume>\n"
    "    <output_volume>50</output_volume>\n    <use_alternate_timer>false</use_alternate_timer>\n"
    "    <use_auto_mic_selection>false</use_auto_mic_selection>\n    <use_agc>true</use_agc>\n"
    "    <agc_mode>HYBRID</agc_mode>\n    <agc_gain>20</agc_gain>\n"
    "    <use_high_pass_filter>false</use_high_pass_filter>\n    <use_pre_amplifier>false</use_pre_amplifier>\n"
    "    <pre_amplifier_gain>1</pre_amplifier_gain>\n    <use_noise_suppression>true</use_noise_suppression>\n"
    "    <disable_ringing_sound>false</disable_ringing_sound>\n  </audio>\n";

// Loads three texts in turn. The second load goes into the same object on purpose, since it has to
// show which values survive it.
TEST_F(AudioOptionsTest, SectionRows) {
  CAudioOptions audio(nullptr);
  audio.useSpeakerPhone = CPropertyBoolean(true);
  // An older file: a flat device name wins over the child element, an empty one changes
  // nothing, and the AGC text keeps its capitals.
  optionstest::LoadSection(audio, "audio",
                           "<audio><selected_speaker_output_device><use_default>true</use_default><name>Other</name>"
                           "</selected_speaker_output_device><speaker_device>Head</speaker_device>"
                           "<input_device></input_device><agc_mode>HYBRID</agc_mode></audio>");
  EXPECT_EQ(audio.agc_mode.GetValue(), EAGC_MODE_HYBRID);
  EXPECT_FALSE(audio.useSpeakerPhone.GetValue()) << "a load always ends speakerphone mode";
  // The empty flat input_device leaves the selection following the default, while the non-empty
  // speaker_device replaces Other by Head and turns its use_default off.
  EXPECT_TRUE(audio.selectedInputDevice.useDefault.GetValue());
  EXPECT_EQ(optionstest::SaveSection(audio, "audio"), kDefaultSection);

  // An unknown AGC text keeps the mode and its text.
  optionstest::LoadSection(audio, "audio", "<audio><agc_mode>loud</agc_mode><agc_gain>9</agc_gain></audio>");
  EXPECT_EQ(audio.agc_mode.GetValue(), EAGC_MODE_HYBRID);
  EXPECT_EQ(U16ToUTF8(audio.agc_mode.GetText()), "HYBRID");
  // Only the unknown mode is passed over; the gain in the same section is still read.
  EXPECT_EQ(audio.agc_gain.GetValue(), 9);

  // The new layout round trip: every value read is saved back the same.
  CAudioOptions second(nullptr);
  std::string changed = kDefaultSection;
  auto replace = [&changed](const std::string& from, const std::string& to) {
    // The searched text must occur in the section: for a text not found, replace would throw
    // std::out_of_range.
    changed.replace(changed.find(from), from.size(), to);
  };
  replace("<use_mic_boost>false", "<use_mic_boost>true");
  replace("<input_volume>50", "<input_volume>70");
  // A lower-case text this time, which must also come back in the case it was read.
  replace("<agc_mode>HYBRID", "<agc_mode>digital_v2");
  replace("<ring_tone_file></ring_tone_file>", "<ring_tone_file>/tmp/r.wav</ring_tone_file>");
  std::string loaded = changed;
  // Cuts off the indented closing tag and the line end after it; the load below gets a plain
  // closing tag, while changed keeps the saved form for the comparison.
  loaded.resize(loaded.rfind("  </audio>"));
  optionstest::LoadSection(second, "audio", loaded + "</audio>");
  EXPECT_EQ(second.agc_mode.GetValue(), EAGC_MODE_DIGITAL_V2);
  EXPECT_EQ(optionstest::SaveSection(second, "audio"), changed);
}

TEST_F(AudioOptionsTest, NewObjectDefaultsAndTones) {
  CAudioOptions audio(nullptr);
  EXPECT_TRUE(audio.use_echo_cancellation.GetValue() && audio.use_agc.GetValue() &&
              audio.use_noise_suppression.GetValue() && audio.ring_when_talking.GetValue());
  // The default mode is analog, unlike the HYBRID that the section test loads from its file.
  EXPECT_EQ(audio.agc_mode.GetValue(), EAGC_MODE_ANALOG);
  EXPECT_EQ(U16ToUTF8(audio.agc_mode.GetText()), "analog");
  // This is what makes the first unforced apply of a new object send its settings.
  EXPECT_TRUE(audio.input_volume.IsModified() && audio.use_mic_boost.IsModified()) << "every setting starts modified";
  const struct {
    const char* name;
    CSound* sound;
    uint64_t samples;
    // The byte count is the sample count times the width of 2: 9600 samples make 19200 bytes,
    // which last 1.2 seconds at a rate of 8000.
    std::string control;  // AddSound (74): bytes, width, rate, repeat, pause
  } tones[] = {{"ring tone", audio.ringSound.Get(), 9600, "74(ptr,19200,2,8000,1,5000)"},
               {"ringback tone", audio.ringbackSound.Get(), 8000, "74(ptr,16000,2,8000,1,3000)"},
               {"440 Hz tone", audio.autoAnswerSound.Get(), 8000, "74(ptr,16000,2,8000,0,0)"}};
  for (const auto& t : tones) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(t.sound, nullptr);
    EXPECT_EQ(t.sound->GetSampleCount(), t.samples);
    EXPECT_FALSE(t.sound->HasControl()) << "no engine call before the engine starts";
  }
  // The tones were generated by the constructor, yet nothing has reached the engine until
  // CreateSoundControls is called.
  EXPECT_EQ(TakeEngine(), "");
  audio.CreateSoundControls();
  // The controls are made in a fixed order: ring tone, ringback tone, 440 Hz tone.
  EXPECT_EQ(TakeEngine(), tones[0].control + " " + tones[1].control + " " + tones[2].control);
}

TEST_F(AudioOptionsTest, ApplyTable) {
  // Slots 83 and 84 answer the input and output volume as fractions of 1.
  Script<83>() = [] { return 0.375; };
  Script<84>() = [] { return 0.5; };
  // One input selection: the state is read, sent with the new choice, and read again to learn
  // which device is in use.
  const std::string devices = "400(0,ptr) 399(0,record) 400(0,ptr)";
  const struct {
    const char* name;
    std::function<void(CAudioOptions&)> change;
    bool force;
    std::string engine;
  } rows[] = {
      {"nothing changed", nullptr, false, ""},
      {"auto mic selection", [](CAudioOptions& a) { a.use_auto_mic_selection = CPropertyBoolean(true); }, false,
       "203(1)"},
      {"gain control on: mode, gain, then both volumes read back",
       [](CAudioOptions& a) { a.agc_gain = CPropertyIntegerBase<int>(12); }, false, "392(1,12) 83() 84()"},
      {"gain control off: mode 0, no volume read",
       [](CAudioOptions& a) {
         a.use_agc = CPropertyBoolean(false);
         // The gain is changed as well, but with the control off the call carries 0 for both
         // values and the 12 is not sent.
         a.agc_gain = CPropertyIntegerBase<int>(12);
       },
       false, "392(0,0)"},
      {"the pre-amplifier gain alone sends nothing",
       [](CAudioOptions& a) { a.pre_amplifier_gain = CPropertyIntegerBase<int>(5); }, false, ""},
      {"the pre-amplifier switch sends both values",
       [](CAudioOptions& a) {
         // Changed together with the switch, so the call must carry the new gain of 5. The row
         // before shows that the gain's own mark does not cause a call.
         a.pre_amplifier_gain = CPropertyIntegerBase<int>(5);
         a.use_pre_amplifier = CPropertyBoolean(true);
       },
       false, "394(1,5)"},
      {"noise suppression", [](CAudioOptions& a) { a.use_noise_suppression = CPropertyBoolean(false); }, false,
       "223(0)"},
      {"high-pass filter", [](CAudioOptions& a) { a.use_high_pass_filter = CPropertyBoolean(true); }, false, "393(1)"},
      {"the input selection", [](CAudioOptions& a) { a.selectedInputDevice.name = CPropertyString(u"Mic"); }, false,
       devices},
      {"only the speakerphone output selection sends nothing",
       [](CAudioOptions& a) { a.selectedSpeakerOutputDevice.name = CPropertyString(u"Speaker"); }, false, ""},
      {"speakerphone mode applies input and output",
       [](CAudioOptions& a) { a.useSpeakerPhone = CPropertyBoolean(true); }, false,
       devices + " 400(1,ptr) 399(1,record) 400(1,ptr)"},
      {"mic boost", [](CAudioOptions& a) { a.use_mic_boost = CPropertyBoolean(true); }, false, "82(1)"},
      {"echo cancellation", [](CAudioOptions& a) { a.use_echo_cancellation = CPropertyBoolean(false); }, false,
       "86(0)"},
      {"volumes, early-media mute, ringing flags: not the apply's",
       [](CAudioOptions& a) {
         // None of these four settings may cause an engine call in an apply, even though each one
         // is marked modified.
         a.input_volume = CPropertyIntegerBase<int>(10);
         a.mute_on_early_media = CPropertyBoolean(true);
         a.disable_ringing_sound = CPropertyBoolean(true);
         a.use_alternate_timer = CPropertyBoolean(true);
       },
       false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    states_ = {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}};
    CAudioOptions audio(nullptr);
    // Must come before the change: otherwise the marks of a new object would add nearly every call
    // to the row's result.
    Settle(audio);
    if (r.change) r.change(audio);
    audio.Apply(r.force);
    EXPECT_EQ(TakeEngine(), r.engine);
  }
  // The gain control keeps the engine's volumes: 0.375 is 37.
  states_ = {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}};
  CAudioOptions audio(nullptr);
  audio.Apply(false);
  // 0.375 times 100 is 37.5, and the fraction is dropped, not rounded up.
  EXPECT_EQ(audio.input_volume.GetValue(), 37);
  EXPECT_EQ(audio.output_volume.GetValue(), 50);
  TakeEngine();
  TakeSelectionEvents();
  // A forced apply runs every step; input and output are selected twice.
  audio.Apply(true);
  // Five events for three kinds of device: input, output and ringing in turn, then input and
  // output once more.
  EXPECT_EQ(TakeSelectionEvents(), (std::vector<std::string>{"audio_input_selected:null", "audio_output_selected:null",
                                                             "audio_ringing_selected:null", "audio_input_selected:null",
                                                             "audio_output_selected:null"}));
  const std::string forced = TakeEngine();
  // Searched one by one because only their presence matters here, not the order or the calls
  // between them. The arguments are the default values, sent although nothing had changed.
  for (const char* step : {"203(0)", "392(1,20)", "223(1)", "393(0)", "394(0,1)", "82(0)", "86(1)", "74("})
    EXPECT_NE(forced.find(step), std::string::npos) << step << " in " << forced;
}

// The start's apply leaves the device selections and the volume read to the first engine entry
// that uses the sound devices (here a device count read); that entry finds them done, once.
TEST_F(AudioOptionsTest, TheStartsApplyLeavesTheDevicesToTheirFirstUse) {
  Script<83>() = [] { return 0.375; };
  Script<84>() = [] { return 0.625; };
  // Lists the slot numbers that touch devices or volumes and empties the whole log, so each check
  // sees only what happened since the one before.
  auto deviceCalls = [] {
    std::string out;
    for (const auto& r : Recorder::Log())
      if (r.slot == 49 || r.slot == 52 || r.slot == 83 || r.slot == 84 || r.slot == 399 || r.slot == 400)
        out += std::to_string(r.slot) + " ";
    Recorder::Clear();
    return out;
  };
  states_ = {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}};
  CAudioOptions audio(nullptr);
  audio.selectedOutputDevice.useDefault = CPropertyBoolean(false);
  audio.selectedOutputDevice.name = CPropertyString(u"Speaker");
  // Clears what creating the object recorded, so that the empty results below speak only for the
  // apply.
  Recorder::Clear();
  TakeSelectionEvents();
  // Has to come before the apply, which would otherwise select the devices itself.
  audio.WaitForFirstSoundUse();
  // Even a forced apply must leave the device work waiting.
  audio.Apply(true);
  EXPECT_EQ(deviceCalls(), "") << "the start reads no device and no volume";
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_TRUE(TakeSelectionEvents().empty());
  // Still the default of 50; the 62 derived from the engine appears only after the first use.
  EXPECT_EQ(audio.output_volume.GetValue(), 50);

  // This engine entry runs the waiting selections and the volume read, and still returns its own
  // answer, the three devices.
  EXPECT_EQ(XWrapperImp::GetAudioDeviceCount(), 3);
  EXPECT_EQ(TakeSelectionEvents(), (std::vector<std::string>{"audio_input_selected:null", "audio_output_selected:Speaker",
                                                             "audio_ringing_selected:null"}));
  // Input and ringing follow the default and have no name, hence -1. The output sends flag 0 and
  // index 2, the place of Speaker in the list.
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"0:1,-1", "1:0,2", "2:1,-1"}));
  EXPECT_EQ(audio.GetOutputInUse(), u"Speaker");
  EXPECT_EQ(audio.input_volume.GetValue(), 37);
  // 0.625 becomes 62.5 and is stored as 62.
  EXPECT_EQ(audio.output_volume.GetValue(), 62);
  // Nothing waits any more: later entries and applies run as ever.
  deviceCalls();
  EXPECT_EQ(XWrapperImp::GetAudioDeviceCount(), 3);
  // Only the count itself: the waiting work ran once and is not repeated by later entries.
  EXPECT_EQ(deviceCalls(), "49 ");
  EXPECT_TRUE(TakeSelectionEvents().empty());
  audio.Apply(true);
  // The same five events as a forced apply on an object that never waited.
  EXPECT_EQ(TakeSelectionEvents().size(), 5u);
}

// Takes one object through a refused file, an accepted file and the switch turned off. Each step
// starts from the sound the step before left in place.
TEST_F(AudioOptionsTest, RingToneChoice) {
  CAudioOptions audio(nullptr);
  Settle(audio);
  // A custom file the engine refuses: the generated tone again, with its control.
  Script<279>() = [](const char*, int, unsigned, int, qtx_id*, int* error) {
    *error = 0;
    // A negative result makes the load fail although the error value is 0.
    return qtx_result{-1};
  };
  audio.use_global_custom_ringtone = CPropertyBoolean(true);
  audio.ring_tone_file = CPropertyString(u"/nowhere/ring.wav");
  audio.Apply(false);
  // The file was tried, then a new generated tone got its control (the old one may have left
  // its address to the new one: compared by what the engine was asked).
  const std::string refused = TakeEngine();
  // The file has to be tried before the generated tone is handed over. If it was never tried, find
  // gives npos, the largest value, and the comparison fails.
  EXPECT_LT(refused.find("279(\"/nowhere/ring.wav\""), refused.find("74(ptr,19200,2,8000,1,5000)")) << refused;
  EXPECT_TRUE(audio.ringSound->HasControl());
  // 9600 samples identify the generated ring tone.
  EXPECT_EQ(audio.ringSound->GetSampleCount(), 9600u);
  // A file the engine takes stays the ring tone.
  Script<279>() = [](const char*, int, unsigned, int, qtx_id* sound, int* error) {
    *sound = 41;
    *error = 0;
    return qtx_result{0};
  };
  audio.ring_tone_file = CPropertyString(u"/tmp/ring.wav");
  audio.Apply(false);
  // The file is given the same repeat of 1 and pause of 5000 as the generated tone.
  EXPECT_NE(TakeEngine().find("279(\"/tmp/ring.wav\",1,5000,0,ptr,ptr)"), std::string::npos);
  // The number the scripted engine wrote, so the ring tone in use is the file's sound.
  EXPECT_EQ(audio.ringSound->GetEngineSound(), 41u);
  // The refusal in the step before must not remain visible once a file has loaded.
  EXPECT_FALSE(audio.GetRingToneError()->IsError());
  // Turned off: a new generated tone although the file had loaded.
  audio.use_global_custom_ringtone = CPropertyBoolean(false);
  audio.Apply(false);
  EXPECT_EQ(audio.ringSound->GetSampleCount(), 9600u);
}

// A listener that reads the level from inside the callback must already get the new value.
TEST_F(AudioOptionsTest, LevelsAreStoredBeforeTheyAreAnnounced) {
  CAudioOptions audio(nullptr);
  int64_t seen = -1;
  struct Reader : RecordingProvider {
    CAudioOptions* audio;
    int64_t* seen;
    bool FireCallback(uint32_t kind, const std::vector<CVariant>& args) override {
      // Reads the property while the event is being delivered; reading it after SetAudioLevels
      // returned could not show the order.
      if (kind == eAPICallbackAudioLevel) *seen = Get(*audio, u"inputLevel").second.GetLong();
      return RecordingProvider::FireCallback(kind, args);
    }
  } reader;
  reader.audio = &audio;
  reader.seen = &seen;
  CAPIProviderManager::GetInstance().AddProvider(&reader);
  audio.SetAudioLevels(5, 0);
  // reader is a local object registered by address, so it is removed before the test can end.
  CAPIProviderManager::GetInstance().RemoveProvider(&reader);
  EXPECT_EQ(seen, 5);
  ASSERT_EQ(reader.fired.size(), 1u);
  // The event carries only the identity of the options object, not the level, so listeners depend
  // on reading it back.
  EXPECT_EQ(reader.fired[0].second.size(), 1u);
  EXPECT_EQ(reader.fired[0].second[0].GetNumber(), audio.GetIdentity());
}

TEST_F(AudioOptionsTest, ApiClass) {
  CAudioOptions audio(nullptr);
  CAPIClass* c = audio.GetAPIClass();
  // A property added to or removed from the class changes this number, which then has to be
  // adjusted here.
  EXPECT_EQ(c->GetProperties().size(), 41u);
  std::set<std::u16string> methods;
  for (const auto& [name, method] : c->GetMethods()) methods.insert(name);
  EXPECT_EQ(methods, (std::set<std::u16string>{u"resetAudioDriver", u"apply", u"setUserData", u"getUserData",
                                               u"setChangeCallback"}));
  for (const char16_t* name :
       {u"devices", u"selectedInputDevice", u"selectedOutputDevice", u"selectedRingingDevice", u"defaultOutputDevice",
        u"defaultInputDevice", u"ringToneError", u"inputLevel", u"outputLevel"}) {
    SCOPED_TRACE(U16ToUTF8(name));
    const CVariant before = provider_.Get(audio, name).second;
    // The setter must refuse the write, and the value read afterwards must be the one from before.
    EXPECT_FALSE(provider_.Set(audio, name, CVariant(3)));
    EXPECT_EQ(provider_.Get(audio, name).second.GetNumber(), before.GetNumber());
  }
  // The AGC mode takes its table's numbers only: 7 or 0 was kept with an empty text, which a
  // save wrote and the next start read as the mode before.
  EXPECT_TRUE(provider_.Set(audio, u"automaticGainControlMode", CVariant(4)));
  EXPECT_EQ(audio.agc_mode.GetText(), u"hybrid");
  // The last value, 5, lies directly past the accepted 4, so the upper end of the range is tested
  // at its edge.
  for (const CVariant& value : {CVariant(7), CVariant(0), CVariant(5)}) {
    EXPECT_FALSE(provider_.Set(audio, u"automaticGainControlMode", value));
    EXPECT_EQ(provider_.Get(audio, u"automaticGainControlMode").second.GetLong(), 4);
  }
  EXPECT_EQ(audio.agc_mode.GetText(), u"hybrid");
  // A boolean from a LONG 2, marked for the next apply only.
  audio.use_noise_suppression = CPropertyBoolean(false);
  // Sends the switched-off state and clears the mark, so that the mark checked below comes from
  // the API setter.
  audio.Apply(false);
  TakeEngine();
  EXPECT_TRUE(provider_.Set(audio, u"useNoiseSuppression", CVariant(2)));
  EXPECT_TRUE(audio.use_noise_suppression.GetValue() && audio.use_noise_suppression.IsModified());
  // Setting the property only marks the value; the engine hears of it from the apply method.
  EXPECT_EQ(TakeEngine(), "");
  provider_.Call(audio, u"apply");
  EXPECT_EQ(TakeEngine(), "223(1)");
  // "resetAudioDriver": 0 when the engine's restart reports 0, else 1.
  EXPECT_EQ(provider_.Call(audio, u"resetAudioDriver").GetLong(), 0);
  // Makes the engine's restart answer -3; the method turns it into 1 and does not pass the number
  // on.
  Recorder::Answers()[111] = -3;
  EXPECT_EQ(provider_.Call(audio, u"resetAudioDriver").GetLong(), 1);
}

TEST_F(AudioOptionsTest, DeviceNamesAndDefaults) {
  CAudioOptions audio(nullptr);
  EXPECT_EQ(provider_.Get(audio, u"inputDevice").second.GetText(), u"") << "nothing in use at start";
  // Changes the scripted engine behind the options' back. Neither selection has a name, so -1 is
  // sent, these devices stay, and their names are read back.
  states_[0].device = 1;  // the engine uses the microphone
  states_[1].device = 2;
  EXPECT_TRUE(audio.ApplyInputDevice() && audio.ApplyOutputDevice());
  EXPECT_EQ(provider_.Get(audio, u"selectedInputDevice").second.GetText(), u"Mic");
  EXPECT_EQ(provider_.Get(audio, u"inputDevice").second.GetText(), u"Mic") << "empty name: the one in use";
  // The speakerphone selection has no name of its own either, so it also answers with the output
  // in use.
  EXPECT_EQ(provider_.Get(audio, u"speakerPhoneOutputDevice").second.GetText(), u"Speaker");
  EXPECT_TRUE(provider_.Set(audio, u"outputDevice", CVariant(u"null")));
  // The configured name comes first once there is one, although Speaker is still the device in use
  // until an apply.
  EXPECT_EQ(provider_.Get(audio, u"outputDevice").second.GetText(), u"null");
  EXPECT_TRUE(provider_.Set(audio, u"useDefaultOutputDevice", CVariant(0)));
  EXPECT_FALSE(audio.selectedOutputDevice.useDefault.GetValue());
  EXPECT_TRUE(audio.selectedOutputDevice.name.IsModified()) << "takes effect at the next apply";

  Recorder::Answers()[51] = 2;  // the system's default output device
  // The engine gives only an index; 2 is looked up in the device list and gives Speaker.
  EXPECT_EQ(provider_.Get(audio, u"defaultOutputDevice").second.GetText(), u"Speaker");
  Recorder::Answers()[50] = -1;  // no default input device
  TAPIGetterContext input(&provider_);
  // The getter is called directly because the error text is needed. The property counts as known
  // and returns true, with an empty result and the reason in errorText.
  ASSERT_TRUE(audio.GetProperty(u"defaultInputDevice", input));
  EXPECT_TRUE(input.result.IsEmpty());
  EXPECT_EQ(input.errorText, u"Default input device unavailable");
  // Slot 51 still answers 2, so this case reaches the lookup and fails there, unlike the input
  // case, which fails on the index.
  SetDevices({});  // the engine lists no device: index 2 is beyond the list
  TAPIGetterContext context(&provider_);
  ASSERT_TRUE(audio.GetProperty(u"defaultOutputDevice", context));
  EXPECT_TRUE(context.result.IsEmpty());
  EXPECT_EQ(context.errorText, u"Default output device unavailable");
}

TEST_F(AudioOptionsTest, VolumesThroughTheApi) {
  const struct {
    int from;
    int64_t to;
    // The value held to 0 through 100: -5 is stored as 0 and 150 as 100.
    int stored;
    // Empty where the limited value equals the stored one, as when 150 is set on a volume of 100;
    // otherwise the value divided by 100.
    std::string sent;  // SetInputVolume (80)
  } rows[] = {
      {50, 80, 80, "80(0.8)"}, {50, 50, 50, ""}, {50, -5, 0, "80(0)"}, {50, 150, 100, "80(1)"}, {100, 150, 100, ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.to);
    CAudioOptions audio(nullptr);
    audio.input_volume = CPropertyIntegerBase<int>(r.from);
    // The assignment above marks the setting; without clearing it, the last check of the row could
    // not tell whether the API setter marked it.
    audio.input_volume.ResetModified();
    TakeEngine();
    EXPECT_TRUE(provider_.Set(audio, u"inputVolume", CVariant::FromLong(r.to)));
    EXPECT_EQ(provider_.Get(audio, u"inputVolume").second.GetLong(), r.stored);
    EXPECT_EQ(TakeEngine(), r.sent);
    // The mark and the engine call go together: a set that changes nothing leaves neither.
    EXPECT_EQ(audio.input_volume.IsModified(), !r.sent.empty());
  }
  CAudioOptions audio(nullptr);
  TakeEngine();
  EXPECT_TRUE(provider_.Set(audio, u"outputVolume", CVariant(-1)));
  // The output volume has its own slot, 81, and the same lower limit.
  EXPECT_EQ(TakeEngine(), "81(0)");
}

}  // namespace
}  // namespace audiotest
