// The audio options' API class: 41 properties (devices, selections, volumes, levels and the
// settings) and the methods "resetAudioDriver" and "apply".
#include <memory>

#include "app/account/OptionEnums.h"
#include "app/audio/AudioOptions.h"
#include "app/framework/TextConvert.h"
#include "app/framework/TextEnumAccessor.h"
#include "app/glue/GlueFunctions.h"

namespace {

using C = CAudioOptions;
using Accessor = CAccessorCustom<C>;
using Selection = CAudioDeviceSelection C::*;

// A configured device name; an empty one reads as the device in use for its direction.
IAccessorBase* DeviceName(Selection selection, const std::u16string& (C::*inUse)() const) {
  return new Accessor(
      [selection, inUse](C& o, TAPIGetterContext& context) {
        // A configured name is answered as it is, without bringing the devices up. Only an empty
        // name needs them, because the in-use name it falls back to is known no earlier.
        const std::u16string& name = (o.*selection).name.GetValue();
        if (name.empty()) C::UseSoundDevices();
        context.result = CVariant(name.empty() ? (o.*inUse)() : name);
        return true;
      },
      [selection](C& o, TAPISetterContext& context) {
        (o.*selection).name = CPropertyString(context.value.GetText());
        return true;
      });
}

// The switch is stored beside the name in the same selection and neither touches the other:
// turning it on or off leaves the configured device name as it was. Any non-zero number counts as
// on, so 2 reads back as true and 0 as false.
IAccessorBase* UseDefault(Selection selection) {
  return new Accessor(
      [selection](C& o, TAPIGetterContext& context) {
        context.result = CVariant::FromBool((o.*selection).useDefault.GetValue());
        return true;
      },
      [selection](C& o, TAPISetterContext& context) {
        (o.*selection).useDefault = CPropertyBoolean(context.value.GetNumber() != 0);
        return true;
      });
}

// The device in use is known once the saved selections reached the engine's devices.
IAccessorBase* InUse(const std::u16string& (C::*inUse)() const) {
  return NewReadOnlyAccessor<C>([inUse](C& o) {
    C::UseSoundDevices();
    return CVariant((o.*inUse)());
  });
}

// The system's default device of one direction, asked of the engine at every read.
IAccessorBase* DefaultDevice(int64_t (*index)(), const char16_t* unavailable) {
  // No setter is passed: the answer comes from the engine and there is no option behind it to
  // write.
  return new Accessor(
      [index, unavailable](C&, TAPIGetterContext& context) {
        const int64_t device = index();
        std::string name;
        int32_t direction = -1;
        // The range is tested on the 64-bit index before it is narrowed for the record call, and
        // the short circuit keeps a bad index away from that call. With three devices 0 to 2 go
        // through, while -1 and 3 end in the error text.
        if (device < 0 || device >= XWrapperImp::GetAudioDeviceCount() ||
            !XWrapperImp::GetAudioDeviceRecord(static_cast<int32_t>(device), &name, &direction)) {
          // The failure travels in errorText and the result is left unset; the accessor still
          // returns true, as it does on success.
          context.errorText = unavailable;
          return true;
        }
        // The engine's name is UTF-8, while the texts given to clients are UTF-16.
        context.result = CVariant(UTF8ToU16(name));
        return true;
      },
      nullptr);
}

// A volume read is the system's once the devices are up.
IAccessorBase* Volume(CPropertyIntegerBase<int> C::*member, void (C::*set)(int32_t)) {
  // Reading takes the member, but writing goes through the given set method and never straight to
  // the member, so whatever that method does on a change is kept. The client's number arrives as
  // 64 unsigned bits; the two casts keep its low 32 and read them as signed, so -1, sent as all
  // ones, is -1 again.
  return TakingIntegers<int32_t>(new Accessor(
      [member](C& o, TAPIGetterContext& context) {
        C::UseSoundDevices();
        context.result = (o.*member).ToVariant();
        return true;
      },
      [set](C& o, TAPISetterContext& context) {
        (o.*set)(static_cast<int32_t>(static_cast<uint32_t>(context.value.GetNumber())));
        return true;
      }));
}

// Flag and Number bind straight to the option's member: unlike Volume they neither bring the
// devices up nor pass through a method of the options.
IAccessorBase* Flag(CPropertyBoolean C::*member) { return new CAccessorBasic<C, CPropertyBoolean>(member); }
IAccessorBase* Number(CPropertyIntegerBase<int> C::*member) {
  return new CAccessorBasic<C, CPropertyIntegerBase<int>>(member);
}

}  // namespace

CAPIClass* GetAudioOptionsClass(uint64_t typeKey) {
  // Built once, at the first call, and shared by all options objects; the typeKey of later calls
  // is ignored. The static keeps ownership, so callers get a borrowed pointer and must not delete
  // it.
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"devices", NewReadOnlyAccessor<C>([](C& o) {
                     // A member: handed out without a reference.
                     return CVariant::ScriptHandle(o.GetDevices().GetIdentity());
                   }));
    // The two names differ once a device is configured: this one answers the configured text even
    // when another device is in use, while "selectedInputDevice" always answers the one in use.
    // With nothing configured both give the same name.
    c->AddProperty(u"inputDevice", DeviceName(&C::selectedInputDevice, &C::GetInputInUse));
    c->AddProperty(u"selectedInputDevice", InUse(&C::GetInputInUse));
    c->AddProperty(u"outputDevice", DeviceName(&C::selectedOutputDevice, &C::GetOutputInUse));
    c->AddProperty(u"selectedOutputDevice", InUse(&C::GetOutputInUse));
    c->AddProperty(u"defaultOutputDevice",
                   DefaultDevice(&XWrapperImp::GetDefaultOutputDevice, u"Default output device unavailable"));
    c->AddProperty(u"useDefaultOutputDevice", UseDefault(&C::selectedOutputDevice));
    c->AddProperty(u"defaultInputDevice",
                   DefaultDevice(&XWrapperImp::GetDefaultInputDevice, u"Default input device unavailable"));
    c->AddProperty(u"useDefaultInputDevice", UseDefault(&C::selectedInputDevice));
    c->AddProperty(u"ringingDevice", DeviceName(&C::selectedRingingDevice, &C::GetRingingInUse));
    c->AddProperty(u"selectedRingingDevice", InUse(&C::GetRingingInUse));
    c->AddProperty(u"useDefaultRingingDevice", UseDefault(&C::selectedRingingDevice));
    // The speaker phone has its own configured names and default switches but no in-use name of
    // its own: when empty, these names read as the ordinary input or output device in use.
    c->AddProperty(u"speakerPhoneInputDevice", DeviceName(&C::selectedSpeakerInputDevice, &C::GetInputInUse));
    c->AddProperty(u"useDefaultOutputSpeakerDevice", UseDefault(&C::selectedSpeakerOutputDevice));
    c->AddProperty(u"speakerPhoneOutputDevice", DeviceName(&C::selectedSpeakerOutputDevice, &C::GetOutputInUse));
    c->AddProperty(u"useDefaultInputSpeakerDevice", UseDefault(&C::selectedSpeakerInputDevice));
    c->AddProperty(u"inputVolume", Volume(&C::input_volume, &C::SetInputVolume));
    c->AddProperty(u"outputVolume", Volume(&C::output_volume, &C::SetOutputVolume));
    // The levels are plain integers, not option properties, and clients can only read them.
    c->AddProperty(u"inputLevel", new CAccessorBasic<C, int32_t>(&C::inputLevel, eAccessReadOnly));
    c->AddProperty(u"outputLevel", new CAccessorBasic<C, int32_t>(&C::outputLevel, eAccessReadOnly));
    c->AddProperty(u"useMicBoost", Flag(&C::use_mic_boost));
    c->AddProperty(u"pcSpeakerRing", Flag(&C::pcSpeakerRing));
    c->AddProperty(u"useSpeakerPhone", Flag(&C::useSpeakerPhone));
    c->AddProperty(u"useAutoMicSelection", Flag(&C::use_auto_mic_selection));
    c->AddProperty(u"useAlternateTimer", Flag(&C::use_alternate_timer));
    c->AddProperty(u"useEchoCancellation", Flag(&C::use_echo_cancellation));
    c->AddProperty(u"useAutomaticGainControl", Flag(&C::use_agc));
    c->AddProperty(u"automaticGainControlMode", NewTextEnumNumberAccessor(&C::agc_mode));
    c->AddProperty(u"automaticGainControlGain", Number(&C::agc_gain));
    c->AddProperty(u"useNoiseSuppression", Flag(&C::use_noise_suppression));
    c->AddProperty(u"useHighPassFilter", Flag(&C::use_high_pass_filter));
    c->AddProperty(u"usePreAmplifier", Flag(&C::use_pre_amplifier));
    c->AddProperty(u"preAmplifierGain", Number(&C::pre_amplifier_gain));
    c->AddProperty(u"useWMME", Flag(&C::useWMME));
    c->AddProperty(u"useGlobalCustomRingTone", Flag(&C::use_global_custom_ringtone));
    c->AddProperty(u"ringToneFile", new CAccessorBasic<C, CPropertyString>(&C::ring_tone_file));
    // Asked of the options at each read, so there is no stored property to set or to keep in step
    // with "ringToneFile".
    c->AddProperty(u"ringToneError", NewReadOnlyAccessor<C>([](C& o) { return CVariant(o.GetRingToneError()); }));
    c->AddProperty(u"muteOnEarlyMedia", Flag(&C::mute_on_early_media));
    c->AddProperty(u"ringWhenTalking", Flag(&C::ring_when_talking));
    c->AddProperty(u"disableDTMFSounds", Flag(&C::disable_dtmf_sounds));
    c->AddProperty(u"disableRingingSound", Flag(&C::disable_ringing_sound));
    c->AddMethod(u"resetAudioDriver", new CMethod<C>(&C::APIResetAudioDriver));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
