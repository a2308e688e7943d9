// CAudioPlayer and CAudioPlayers: test players of the phone's "audioPlayers". A player plays
// the 480+520 Hz test tone on a named output device, records a short sample from a named
// input device and plays it back; "stop" hands the devices back to the audio options'
// configured ones. The list creates, numbers and deletes the players. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyArray.h"
#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"
#include "app/media/Sound.h"

class CAudioOptions;

// What a player asks of the phone: its audio options (the configured devices a stop selects
// again, and the levels). The phone implements it.
class IAudioPlayerPhone {
 public:
  virtual CAudioOptions& GetAudioOptions() = 0;

 protected:
  ~IAudioPlayerPhone() = default;
};

class CAudioPlayer : public CPhoneAwareClass,
                     public CPersistent,
                     public XWrapperImp::IRecordHandler,
                     public XWrapperImp::ISoundHandler,
                     public CAPIObject,
                     public IResettable {
 public:
  // host: the phone's face for players; null plays and records without re-selecting.
  CAudioPlayer(CPhone* phone, IAudioPlayerPhone* host, int id);
  // Stops first: "stopped" fires and the configured devices are selected again.
  ~CAudioPlayer() override;
  CAudioPlayer(const CAudioPlayer&) = delete;
  CAudioPlayer& operator=(const CAudioPlayer&) = delete;

  void Reset() override {}

  // 0 done, 1 failed (the methods' result codes).
  int PlaySound(const std::u16string& device, const std::u16string& sound);
  int RecordSound(const std::u16string& device, int32_t lengthMs);
  int PlayRecording(const std::u16string& device);
  void Stop();

  void OnLevel(double level) override;
  void OnRecordingFinished() override;
  void OnPlaybackFinished() override;
  void OnLoadCompleted(int64_t, int32_t) override {}

  bool HoldsTone() const { return static_cast<bool>(tone_); }
  bool HoldsRecording() const { return recording_ != nullptr; }

  CPropertyIntegerBase<int> id;
  CPropertyString device;  // the device name of the last operation that got as far

 private:
  // Stores the name and makes the device of that name the engine's current one.
  void UseDevice(const std::u16string& name, bool output);
  void DropRecording();
  void Fire(const char16_t* state);

  IAudioPlayerPhone* host_;
  TRefCountPtr<CSound> tone_;                         // the only reference
  XWrapperImp::IRecordControl* recording_ = nullptr;  // owned; released through Release()
};

class CAudioPlayers : public TPhoneAwarePropertyArray<CAudioPlayer>, public CAPIObject {
 public:
  CAudioPlayers(CPhone* phone, IAudioPlayerPhone* host);
  ~CAudioPlayers() override;

  // A new player with the next number of the process, appended.
  CAudioPlayer* Add();
  // Deletes player when listed; false when not.
  bool Remove(CAudioPlayer* player);

  void APIItemAt(TAPIMethodContext& context);
  void APIAddPlayer(TAPIMethodContext& context);
  void APIRemovePlayer(TAPIMethodContext& context);

 private:
  IAudioPlayerPhone* host_;
};

CAPIClass* GetAudioPlayerClass(uint64_t typeKey);
CAPIClass* GetAudioPlayersClass(uint64_t typeKey);
