// The audio options (AudioOptions.h): the device selections and their apply, the section
// "audio", the reset, the apply to the engine, the generated tones and the levels.
#include "app/audio/AudioOptions.h"

#include <algorithm>
#include <vector>

#include "app/account/Account.h"
#include "app/account/OptionEnums.h"
#include "app/accounts/Accounts.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/SoundDevices.h"

namespace {

// Keeps the audio settings in memory, loads and saves them, and pushes them to the engine. Changes
// collect as modified flags on the properties until an apply reads and clears them; a forced apply
// sends the settings it handles regardless. Work that needs the sound devices can be put off: the
// apply marks it in a bit set and hands one callback to the glue, which runs it at the devices'
// first use. A device change ends in reading back the name really in use and announcing it to
// clients. Ring tones are either generated here or loaded from a file, with the generated one as
// the fallback.
const char kSource[] = "V:APP";

void Log(int line, int level, const std::u16string& text) { LogApp(kSource, line, level, text); }
void Debug(int line, const std::u16string& text) { Log(line, eLogLevelDebug, text); }

// The generated tones: kind, duration in seconds, and the engine control's repeat and pause.
struct Tone {
  int kind;
  double seconds;
  bool repeat;
  uint16_t pauseMs;
};
// LoadCustomRingTone takes its pause from this entry too, so a change here also alters the pause
// of ring tones played from a file.
constexpr Tone kRingTone{CSound::kRingtone, 1.2, true, 5000};
constexpr Tone kAutoAnswerTone{CSound::kAutoAnswer, 1.0, false, 0};
constexpr Tone kRingbackTone{CSound::kRingback, 1.0, true, 3000};
constexpr int kToneRate = 8000;
constexpr double kToneLevel = 0.4;

TRefCountPtr<CSound> MakeTone(CPhone* phone, const Tone& tone) {
  auto* sound = new CSound(phone, tone.kind, kToneRate, 2, tone.seconds, kToneLevel);
  // AddRef takes the one reference that Adopt then hands to the smart pointer, so the sound is
  // released with its last holder.
  sound->AddRef();
  return TRefCountPtr<CSound>::Adopt(sound);
}

// Takes the same Tone the sound was made from; the rate is shared by both steps. A null sound is
// skipped.
void CreateToneControl(CSound* sound, const Tone& tone) {
  if (sound != nullptr) sound->CreateControl(kToneRate, tone.repeat, tone.pauseMs);
}

// Engine device types and the directions their names are looked up in.
constexpr int32_t kTypeInput = 0;
constexpr int32_t kTypeOutput = 1;
// A role of its own, but its device is looked up among the outputs. These role numbers are not the
// values of CAudioDevice::GetType, where 2 means a device with both directions.
constexpr int32_t kTypeRinging = 2;
constexpr int32_t kDirectionInput = 0;
constexpr int32_t kDirectionOutput = 1;

}  // namespace

void CAudioDeviceSelection::Persist(PropertyBag& bag, bool save) {
  useDefault.Persist(bag, u"use_default", save, false);
  name.Persist(bag, u"name", save, false);
}

bool CAudioDeviceSelection::ResetModified() {
  // Two separate locals, because joining the calls with || would skip the second one when the
  // first is true. The name's flag would then survive and cause another device change at the next
  // apply.
  const bool flag = useDefault.ResetModified();
  const bool text = name.ResetModified();
  return flag || text;
}

void CAudioDeviceSelection::Reset() {
  // The default is to follow the system's device, with no name stored.
  useDefault = CPropertyBoolean(true);
  name = CPropertyString(u"");
}

int32_t FindAudioDeviceIndex(const std::u16string& name, int32_t direction) {
  // The converted string is a temporary that lives until the call returns, so the pointer is good
  // for this call and no longer.
  return XWrapperImp::FindAudioDevice(U16ToUTF8(name).c_str(), direction);
}

std::u16string GetAudioDeviceInUse(int32_t type) {
  qtx_audio_device_state state{};
  // Three cases give an empty name: the state can't be read, the engine has no device for this
  // type, or the record behind the index can't be read.
  if (XWrapperImp::GetAudioDevice(type, &state) != 0 || state.device < 0) return {};
  std::string name;
  int32_t direction = -1;
  if (!XWrapperImp::GetAudioDeviceRecord(state.device, &name, &direction)) return {};
  return UTF8ToU16(name);
}

bool ApplyDeviceSelection(const CAudioDeviceSelection& selection, const std::u16string& role, int32_t direction,
                          int32_t type) {
  qtx_audio_device_state state{};
  // The current state is read first and then changed in two fields, so whatever else it holds goes
  // back to the engine as it was.
  if (XWrapperImp::GetAudioDevice(type, &state) != 0) {
    Log(__LINE__, eLogLevelError, Concat(u"Can't get current ", role, u" audio device state"));
    return false;
  }
  // A name that is not found gives -1 here and is still sent, together with the default flag. With
  // useDefault off and an absent device the engine gets device -1 and followDefault 0.
  state.device = FindAudioDeviceIndex(selection.name.GetValue(), direction);
  state.followDefault = selection.useDefault.GetValue() ? 1 : 0;
  if (XWrapperImp::SetAudioDevice(type, state) != 0) {
    Log(__LINE__, eLogLevelError, Concat(u"Can't set ", role, u" device to: ", selection.name.GetValue()));
    return false;
  }
  Debug(__LINE__, Concat(u"Selected ", role, u" audio device: ", selection.name.GetValue()));
  return true;
}

CAudioOptions::CAudioOptions(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetAudioOptionsClass(APITypeKey<CAudioOptions>())) {
  auto* error = new CDetailedError();
  error->AddRef();
  ringToneError_ = TRefCountPtr<CDetailedError>::Adopt(error);
  ringSound = MakeTone(phone, kRingTone);
  autoAnswerSound = MakeTone(phone, kAutoAnswerTone);
  ringbackSound = MakeTone(phone, kRingbackTone);
  // The reset comes before the listeners are attached, so filling in the defaults is not reported
  // as a change made by a client.
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

CAudioOptions::~CAudioOptions() {
  // The callback given to the glue captures this object. It has to be withdrawn before the members
  // go, or the first sound use would run on a destroyed object.
  if (handedOver_) XWrapperImp::SetSoundDevicesFirstUse(nullptr);
  ringbackSound.Reset();
  autoAnswerSound.Reset();
  ringSound.Reset();
  ringToneError_.Reset();
}

void CAudioOptions::Persist(PropertyBag& bag, bool save) {
  // Same order as the legacy keys below, since the loop pairs the two arrays by position. A new
  // entry in one needs its partner at the same index in the other.
  CAudioDeviceSelection* selections[] = {&selectedInputDevice, &selectedOutputDevice, &selectedRingingDevice,
                                         &selectedSpeakerInputDevice, &selectedSpeakerOutputDevice};
  selectedInputDevice.Persist(bag, u"selected_input_device", save, false);
  selectedOutputDevice.Persist(bag, u"selected_output_device", save, false);
  selectedRingingDevice.Persist(bag, u"selected_ringing_device", save, false);
  selectedSpeakerInputDevice.Persist(bag, u"selected_speaker_input_device", save, false);
  selectedSpeakerOutputDevice.Persist(bag, u"selected_speaker_output_device", save, false);
  if (!save) {
    // Older files name the devices in flat keys; a name there wins over a child element.
    const char16_t* legacy[] = {u"input_device", u"output_device", u"ringing_device", u"speaker_input_device",
                                u"speaker_device"};
    for (size_t i = 0; i < std::size(legacy); ++i) {
      CPropertyString old;
      old.Persist(bag, legacy[i], false, false);
      if (old.GetValue().empty()) continue;
      // A device named in the old form was an explicit choice, so following the default is
      // switched off. With "input_device" set to "Headset", the input selection ends as name
      // "Headset" and useDefault false, whatever its child element said.
      selections[i]->useDefault = CPropertyBoolean(false);
      selections[i]->name = CPropertyString(old.GetValue());
    }
  }
  use_mic_boost.Persist(bag, u"use_mic_boost", save, false);
  use_echo_cancellation.Persist(bag, u"use_echo_cancellation", save, false);
  use_global_custom_ringtone.Persist(bag, u"use_global_custom_ringtone", save, false);
  ring_tone_file.Persist(bag, u"ring_tone_file", save, false);
  mute_on_early_media.Persist(bag, u"mute_on_early_media", save, false);
  ring_when_talking.Persist(bag, u"ring_when_talking", save, false);
  disable_dtmf_sounds.Persist(bag, u"disable_dtmf_sounds", save, false);
  input_volume.Persist(bag, u"input_volume", save, false);
  output_volume.Persist(bag, u"output_volume", save, false);
  use_alternate_timer.Persist(bag, u"use_alternate_timer", save, false);
  use_auto_mic_selection.Persist(bag, u"use_auto_mic_selection", save, false);
  use_agc.Persist(bag, u"use_agc", save, false);
  agc_mode.Persist(bag, u"agc_mode", save, false);
  agc_gain.Persist(bag, u"agc_gain", save, false);
  use_high_pass_filter.Persist(bag, u"use_high_pass_filter", save, false);
  use_pre_amplifier.Persist(bag, u"use_pre_amplifier", save, false);
  pre_amplifier_gain.Persist(bag, u"pre_amplifier_gain", save, false);
  use_noise_suppression.Persist(bag, u"use_noise_suppression", save, false);
  disable_ringing_sound.Persist(bag, u"disable_ringing_sound", save, false);
  // Speakerphone mode is not stored, so each load starts outside it, with the normal selections
  // active.
  if (!save) useSpeakerPhone = CPropertyBoolean(false);
}

// Changes the stored values only. The engine and the current ring sound stay as they are until an
// apply, while device work already waiting reads the selections when it runs and so uses the reset
// ones.
void CAudioOptions::Reset() {
  selectedInputDevice.Reset();
  selectedOutputDevice.Reset();
  selectedRingingDevice.Reset();
  selectedSpeakerInputDevice.Reset();
  selectedSpeakerOutputDevice.Reset();
  use_mic_boost = CPropertyBoolean(false);
  use_echo_cancellation = CPropertyBoolean(true);
  use_global_custom_ringtone = CPropertyBoolean(false);
  ring_tone_file = CPropertyString(u"");
  mute_on_early_media = CPropertyBoolean(false);
  ring_when_talking = CPropertyBoolean(true);
  disable_dtmf_sounds = CPropertyBoolean(false);
  input_volume = CPropertyIntegerBase<int>(50);
  output_volume = CPropertyIntegerBase<int>(50);
  use_alternate_timer = CPropertyBoolean(false);
  use_auto_mic_selection = CPropertyBoolean(false);
  use_agc = CPropertyBoolean(true);
  agc_mode = EAGC_MODE_ANALOG;
  agc_gain = CPropertyIntegerBase<int>(20);
  use_noise_suppression = CPropertyBoolean(true);
  use_high_pass_filter = CPropertyBoolean(false);
  use_pre_amplifier = CPropertyBoolean(false);
  pre_amplifier_gain = CPropertyIntegerBase<int>(1);
  disable_ringing_sound = CPropertyBoolean(false);
  useWMME = CPropertyBoolean(false);
  useSpeakerPhone = CPropertyBoolean(false);
}

void CAudioOptions::Apply(bool force) {
  const bool wait = waitNextApply_;
  // Cleared at once, so that just this one apply is put off and the following ones reach the
  // devices directly.
  waitNextApply_ = false;
  unsigned waitFor = 0;
  // In these tests ResetModified stands before force on purpose: the flag is cleared in a forced
  // apply as well, and the next ordinary apply doesn't send the same value again.
  if (use_auto_mic_selection.ResetModified() || force) {
    Debug(__LINE__, u"Audio options. Set auto mic selection.");
    XWrapperImp::SetAutoMicSelection(use_auto_mic_selection.GetValue());
  }
  {
    // All three flags are read and cleared before the decision.
    const bool on = use_agc.ResetModified();
    const bool mode = agc_mode.ResetModified();
    const bool gain = agc_gain.ResetModified();
    if (on || mode || gain || force) {
      Debug(__LINE__, u"Audio options. Set auto gain control.");
      if (use_agc.GetValue()) {
        XWrapperImp::SetAGCMode(agc_mode.GetValue(), static_cast<float>(agc_gain.GetValue()));
        // The gain control moves the volumes: keep what the engine now uses.
        if (wait) {
          waitFor |= kWaitVolumes;
        } else {
          ReadVolumes();
        }
      } else {
        // Switching the control off leaves agc_mode and agc_gain untouched, so switching it on
        // again restores the user's choice.
        XWrapperImp::SetAGCMode(kAgcModeNone, 0.0F);
      }
    }
  }
  if (use_noise_suppression.ResetModified() || force) {
    Debug(__LINE__, u"Audio options. Set noise suppression.");
    XWrapperImp::SetNS(use_noise_suppression.GetValue());
  }
  if (use_high_pass_filter.ResetModified() || force) {
    Debug(__LINE__, u"Audio options. Set high pass filter.");
    XWrapperImp::SetHighPass(use_high_pass_filter.GetValue());
  }
  if (use_pre_amplifier.ResetModified() || force) {
    Debug(__LINE__, u"Audio options. Set pre amplifier.");
    XWrapperImp::SetPreAmplifier(use_pre_amplifier.GetValue(), static_cast<float>(pre_amplifier_gain.GetValue()));
  }
  {
    const bool input = selectedInputDevice.ResetModified() || force;
    const bool output = selectedOutputDevice.ResetModified() || force;
    const bool ringing = selectedRingingDevice.ResetModified() || force;
    // The speakerphone switch changes which selections are active, so it counts as a change of
    // both input and output.
    const bool speaker = useSpeakerPhone.ResetModified() || force;
    if (wait) {
      // A forced apply at the start marks 1 + 2 + 4 = 7, and 15 with the 8 from gain control
      // above. If only the speakerphone switch changed, the result is 1 + 2 = 3.
      waitFor |= (input || speaker ? kWaitInput : 0U) | (output || speaker ? kWaitOutput : 0U) |
                 (ringing ? kWaitRinging : 0U);
    } else {
      if (input) ApplyInputDevice();
      if (output) ApplyOutputDevice();
      if (ringing) ApplyRingingDevice();
      if (speaker) {
        ApplyInputDevice();
        ApplyOutputDevice();
      }
    }
  }
  if (use_mic_boost.ResetModified() || force) {
    Debug(__LINE__, u"Audio options. Set mic boost.");
    XWrapperImp::NoOperation82(use_mic_boost.GetValue() ? 1 : 0);
  }
  if (use_echo_cancellation.ResetModified() || force) {
    Debug(__LINE__, u"Audio options. Set echo cancellation.");
    XWrapperImp::SetAEC(use_echo_cancellation.GetValue());
  }
  {
    const bool file = ring_tone_file.ResetModified();
    const bool custom = use_global_custom_ringtone.ResetModified();
    if (file || custom || force) {
      Debug(__LINE__, u"Audio options. Set global ringtone file.");
      // The conditions run from left to right, so the file is opened only when custom ring tones
      // are on and a name is set. A failed load has already replaced ringSound, which is why the
      // generated tone must be put back afterwards.
      const bool loaded =
          use_global_custom_ringtone.GetValue() && !ring_tone_file.GetValue().empty() && LoadCustomRingTone();
      if (!loaded) UseDefaultRingTone();
    }
  }
  if (disable_dtmf_sounds.ResetModified() || force) {
    Debug(__LINE__, u"Audio options. Set Disable DTMF sounds.");
    IPhoneServices* services = GetPhoneServices(GetPhone());
    CAccounts* accounts = services != nullptr ? services->GetAccounts() : nullptr;
    // Without services there is no account list and the loop does nothing. Accounts without a user
    // control are passed over.
    for (size_t i = 0; accounts != nullptr && i < accounts->GetCount(); ++i) {
      CAccount* account = accounts->GetAt(i);
      if (account->userControl) account->userControl->SetDtmfAutoplay(!disable_dtmf_sounds.GetValue());
    }
  }
  // Handed over last, as one set, after the settings that don't have to wait have gone to the
  // engine.
  if (waitFor != 0) WaitFor(waitFor);
}

void CAudioOptions::UseSoundDevices() { XWrapperImp::SoundDevicesInUse(); }

void CAudioOptions::ReadVolumes() {
  waiting_ &= ~kWaitVolumes;
  // Stored here without being sent back: Apply doesn't look at the change flags of the two
  // volumes.
  input_volume = CPropertyIntegerBase<int>(static_cast<int>(XWrapperImp::GetInputVolume()));
  output_volume = CPropertyIntegerBase<int>(static_cast<int>(XWrapperImp::GetOutputVolume()));
}

void CAudioOptions::WaitFor(unsigned what) {
  // Added to what already waits, so marks of an earlier call are kept. Both fields are set before
  // the callback is handed over, so RunWaiting finds them however soon it is called.
  waiting_ |= what;
  handedOver_ = true;
  XWrapperImp::SetSoundDevicesFirstUse([this] { RunWaiting(); });
}

void CAudioOptions::RunWaiting() {
  // The callback is being used up now, so the destructor has nothing left to withdraw.
  handedOver_ = false;
  // In the order of the start's apply; each step clears its own mark before it reaches the
  // engine, so what it calls there finds nothing more waiting for it.
  if ((waiting_ & kWaitVolumes) != 0 && use_agc.GetValue()) ReadVolumes();
  if ((waiting_ & kWaitInput) != 0) ApplyInputDevice();
  if ((waiting_ & kWaitOutput) != 0) ApplyOutputDevice();
  if ((waiting_ & kWaitRinging) != 0) ApplyRingingDevice();
  // Drops the volume mark too when the read above was skipped.
  waiting_ = 0;
}

bool CAudioOptions::ApplyRole(const CAudioDeviceSelection& selection, const char16_t* role, int32_t direction,
                              int32_t type, const char16_t* event, std::u16string* inUse) {
  // This role's own waiting selection is the one applied now; the others still waiting run
  // on the engine's first device entry below, before this one.
  waiting_ &= ~(type == kTypeInput ? kWaitInput : type == kTypeOutput ? kWaitOutput : kWaitRinging);
  // On failure inUse keeps the name of the last successful selection and no event is fired.
  if (!ApplyDeviceSelection(selection, role, direction, type)) return false;
  // The event names the device really in use, which differs from the configured one when
  // that one is absent or the engine follows the system's default.
  *inUse = GetAudioDeviceInUse(type);
  // Fired after the name is stored, so a client that reads the device in use from inside the
  // callback gets the new one.
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackPhone, {CVariant(event), CVariant(*inUse)});
  return true;
}

bool CAudioOptions::ApplyInputDevice() {
  // The selection is picked at the time of the call, so work that waited follows the speakerphone
  // mode of the moment it runs.
  return ApplyRole(ActiveInputSelection(), u"input", kDirectionInput, kTypeInput, u"audio_input_selected",
                   &inputInUse_);
}

bool CAudioOptions::ApplyOutputDevice() {
  return ApplyRole(ActiveOutputSelection(), u"output", kDirectionOutput, kTypeOutput, u"audio_output_selected",
                   &outputInUse_);
}

bool CAudioOptions::ApplyRingingDevice() {
  // Ringing has a single selection, which speakerphone mode doesn't change.
  return ApplyRole(selectedRingingDevice, u"ringing", kDirectionOutput, kTypeRinging, u"audio_ringing_selected",
                   &ringingInUse_);
}

void CAudioOptions::CreateSoundControls() {
  CreateToneControl(ringSound.Get(), kRingTone);
  CreateToneControl(ringbackSound.Get(), kRingbackTone);
  CreateToneControl(autoAnswerSound.Get(), kAutoAnswerTone);
}

bool CAudioOptions::LoadCustomRingTone() {
  int32_t errorCode = 0;
  // The file name is not checked here; Apply rules out an empty one before it calls.
  auto* sound = new CSound(GetPhone(), ring_tone_file.GetValue(), true, kRingTone.pauseMs, false, &errorCode);
  sound->AddRef();
  // The smart pointer now owns the sound, which keeps the raw pointer valid for the check at the
  // end. The previous ring sound is let go whether or not the new file turns out to be playable.
  ringSound = TRefCountPtr<CSound>::Adopt(sound);
  // Set after each attempt, so a successful load also replaces the error of an earlier one.
  ringToneError_->SetFromEngineError(static_cast<unsigned>(errorCode));
  // A file the engine could not read leaves the sound without control, whatever code came back.
  return sound->HasControl() && !ringToneError_->IsError();
}

void CAudioOptions::UseDefaultRingTone() {
  // Leaves ringToneError_ alone, so after a failed load clients can still read why the file was
  // refused while the generated tone is in place.
  ringSound = MakeTone(GetPhone(), kRingTone);
  CreateToneControl(ringSound.Get(), kRingTone);
}

void CAudioOptions::SetAudioLevels(int32_t input, int32_t output) {
  inputLevel = input;
  outputLevel = output;
  // The callback carries this object's handle and no numbers, so both levels have to be stored
  // before it is fired.
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackAudioLevel, {CVariant::ScriptHandle(GetIdentity())});
}

namespace {
// Both ends are included: -5 becomes 0, 130 becomes 100, and 100 stays.
int32_t ClampVolume(int32_t value) { return std::clamp(value, 0, 100); }
}  // namespace

void CAudioOptions::SetInputVolume(int32_t value) {
  // Out-of-range volumes would reach the engine as gains below 0 or above 1.
  value = ClampVolume(value);
  UseSoundDevices();  // the stored volume is compared with the engine's
  // An unchanged volume causes no engine call.
  if (value == input_volume.GetValue()) return;
  input_volume = CPropertyIntegerBase<int>(value);
  // The cast to unsigned relies on the clamp above; a negative value would become a huge one.
  XWrapperImp::SetInputVolume(static_cast<uint64_t>(value));
}

void CAudioOptions::SetOutputVolume(int32_t value) {
  value = ClampVolume(value);
  // Must come before the comparison: a waiting volume read would otherwise run later and overwrite
  // the value stored here. With 50 stored, a request for 130 is clamped to 100, stored and sent; a
  // second one then ends at the comparison.
  UseSoundDevices();
  if (value == output_volume.GetValue()) return;
  output_volume = CPropertyIntegerBase<int>(value);
  XWrapperImp::SetOutputVolume(static_cast<uint64_t>(value));
}

void CAudioOptions::APIResetAudioDriver(TAPIMethodContext& context) {
  Debug(__LINE__, u"Reseting audio driver by UI");
  // Clients get 0 or 1 only: any nonzero answer of the engine is reported as 1.
  context.result = CVariant(XWrapperImp::RestartAudio() != 0 ? 1 : 0);
}
