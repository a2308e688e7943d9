// CAudioOptions: the phone's audio settings, the section "audio" of Config.xml and the
// phone's "optionsAudio". Holds the five device choices (CAudioDeviceSelection), the
// processing switches, volumes and ring choices, the device list, the three generated tones
// the phone and the calls play, and the last audio levels. Pushes its settings to the engine
// through the glue ("apply"). Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/audio/AudioDevices.h"
#include "app/base/DetailedError.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"
#include "app/media/Sound.h"

// One device choice: follow the system's default, or the device of this name.
class CAudioDeviceSelection : public CPersistent, public IResettable {
 public:
  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  // Reads and clears both flags, always both.
  bool ResetModified() override;
  void Reset() override;

  CPropertyBoolean useDefault;  // "use_default"
  CPropertyString name;         // "name": as the engine lists the device
};

// Pushes one selection to the engine's device of `type` (0 input, 1 output, 2 ringing),
// looking the name up among devices of `direction`. True when the engine took it; a name no
// present device carries still counts (the engine then keeps its device and takes the flag).
bool ApplyDeviceSelection(const CAudioDeviceSelection& selection, const std::u16string& role, int32_t direction,
                          int32_t type);
// The engine's index of the device called name for direction; -1 when none.
int32_t FindAudioDeviceIndex(const std::u16string& name, int32_t direction);
// The name of the device the engine uses for type now; empty when it uses none.
std::u16string GetAudioDeviceInUse(int32_t type);

// The AGC modes and their texts are the accounts' (app/accounts/OptionEnums.h, included where
// the mode is set or read); declared only here, as the phone's headers cannot take that one.
enum eAgcMode_tag : int;
struct CPropertyAGCModeStrings;
// The AGC mode before the first reset: no entry of the table, no text.
constexpr eAgcMode_tag kAgcModeNone = static_cast<eAgcMode_tag>(0);
using CPropertyAGCMode = TPropertyTextEnum<CPropertyAGCModeStrings, eAgcMode_tag, kAgcModeNone>;

class CAudioOptions : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  explicit CAudioOptions(CPhone* phone);
  ~CAudioOptions() override;
  CAudioOptions(const CAudioOptions&) = delete;
  CAudioOptions& operator=(const CAudioOptions&) = delete;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  // Each setting the apply handles goes to the engine when it changed, or always with force.
  void Apply(bool force);
  // The next apply (the start's) leaves the device selections and the system volume read to
  // the sound devices' first use (app/glue/SoundDevices.h): they need the engine's device
  // list, which brings PortAudio, ALSA and JACK up, and an idle phone needs none of them.
  void WaitForFirstSoundUse() { waitNextApply_ = true; }
  // Runs what waits for the sound devices now (an API read of a device or a volume, whose
  // answer needs them); nothing when nothing waits.
  static void UseSoundDevices();
  // After an engine (re)start: everything again.
  bool Activate() {
    Apply(true);
    return true;
  }

  // The active selection of the role to the engine, announced with the name now in use.
  bool ApplyInputDevice();
  bool ApplyOutputDevice();
  bool ApplyRingingDevice();

  // The engine sound controls of the three tones; the engine must run.
  void CreateSoundControls();
  // The ring tone from "ring_tone_file": true when the engine took the file.
  bool LoadCustomRingTone();
  // A new generated ring tone with its engine control.
  void UseDefaultRingTone();
  // Stores the levels, then announces them ("audio-level").
  void SetAudioLevels(int32_t input, int32_t output);

  // The active selections in speakerphone mode or out of it.
  const CAudioDeviceSelection& ActiveInputSelection() const {
    return useSpeakerPhone ? selectedSpeakerInputDevice : selectedInputDevice;
  }
  const CAudioDeviceSelection& ActiveOutputSelection() const {
    return useSpeakerPhone ? selectedSpeakerOutputDevice : selectedOutputDevice;
  }

  // Volume writes through the API: clamped to 0..100, stored and sent at once.
  void SetInputVolume(int32_t value);
  void SetOutputVolume(int32_t value);

  void APIApply(TAPIMethodContext&) {
    UseSoundDevices();
    Apply(false);
  }
  void APIResetAudioDriver(TAPIMethodContext& context);

  CAudioDevices& GetDevices() { return devices_; }
  CDetailedError* GetRingToneError() const { return ringToneError_.Get(); }
  const std::u16string& GetInputInUse() const { return inputInUse_; }
  const std::u16string& GetOutputInUse() const { return outputInUse_; }
  const std::u16string& GetRingingInUse() const { return ringingInUse_; }

  // The five device choices, in file order.
  CAudioDeviceSelection selectedInputDevice;
  CAudioDeviceSelection selectedOutputDevice;
  CAudioDeviceSelection selectedRingingDevice;
  CAudioDeviceSelection selectedSpeakerInputDevice;
  CAudioDeviceSelection selectedSpeakerOutputDevice;

  // Persisted settings, named after their keys.
  CPropertyBoolean use_mic_boost;
  CPropertyBoolean use_echo_cancellation;
  CPropertyBoolean use_global_custom_ringtone;
  CPropertyString ring_tone_file;
  CPropertyBoolean mute_on_early_media;
  CPropertyBoolean ring_when_talking;
  CPropertyBoolean disable_dtmf_sounds;
  CPropertyIntegerBase<int> input_volume;
  CPropertyIntegerBase<int> output_volume;
  CPropertyBoolean use_alternate_timer;  // acted on by the phone: a restart of the engine
  CPropertyBoolean use_auto_mic_selection;
  CPropertyBoolean use_agc;
  CPropertyAGCMode agc_mode;
  CPropertyIntegerBase<int> agc_gain;
  CPropertyBoolean use_noise_suppression;
  CPropertyBoolean use_high_pass_filter;
  CPropertyBoolean use_pre_amplifier;
  CPropertyIntegerBase<int> pre_amplifier_gain;
  CPropertyBoolean disable_ringing_sound;

  // In memory only.
  CPropertyBoolean useSpeakerPhone;  // makes the speakerphone selections the active ones
  CPropertyBoolean pcSpeakerRing;    // kept for clients; a reset leaves it
  CPropertyBoolean useWMME;          // kept for clients; nothing acts on it here
  int32_t inputLevel = 0;
  int32_t outputLevel = 0;

  // The generated tones (the ring tone may be a file's sound instead).
  TRefCountPtr<CSound> ringSound;
  TRefCountPtr<CSound> autoAnswerSound;  // 440 Hz, once
  TRefCountPtr<CSound> ringbackSound;

 private:
  // Runs the selection and, on success, reads back the name the engine now uses into inUse.
  bool ApplyRole(const CAudioDeviceSelection& selection, const char16_t* role, int32_t direction, int32_t type,
                 const char16_t* event, std::u16string* inUse);
  // The engine's current volumes into input_volume and output_volume.
  void ReadVolumes();
  // Hands the waiting work to the first use; RunWaiting is that work.
  void WaitFor(unsigned what);
  void RunWaiting();

  // What waits for the sound devices' first use.
  enum : unsigned { kWaitInput = 1, kWaitOutput = 2, kWaitRinging = 4, kWaitVolumes = 8 };
  unsigned waiting_ = 0;
  bool waitNextApply_ = false;
  bool handedOver_ = false;  // RunWaiting is the first use's work

  CAudioDevices devices_;
  TRefCountPtr<CDetailedError> ringToneError_;
  // The devices the engine uses since the last successful selection of each role.
  std::u16string inputInUse_;
  std::u16string outputInUse_;
  std::u16string ringingInUse_;
};

CAPIClass* GetAudioOptionsClass(uint64_t typeKey);
