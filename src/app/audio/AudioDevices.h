// CAudioDevices and CAudioDevice: the engine's sound devices (PortAudio's, on ALSA here) as
// API objects, read from the engine whenever asked; and CAudioLevel, the meter that turns the
// engine's dBFS levels into levels above the quietest one seen. Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

// One device as the engine listed it when the object was made: it keeps no index, so it
// still reads its old name and direction after the device went.
class CAudioDevice : public CAPIObject, public TRefCount {
 public:
  // index: 0 <= index < the engine's device count (the caller checks).
  explicit CAudioDevice(int32_t index);

  const std::u16string& GetName() const { return name_; }
  // 0 input only, 1 output only, 2 both, -1 neither.
  int32_t GetType() const { return type_; }

 private:
  std::u16string name_;  // empty when the engine's name is not valid UTF-8
  int32_t type_ = -1;
};

// The device list: holds nothing, asks the engine on every read. A member of the audio
// options, handed out without a reference.
class CAudioDevices : public CAPIObject {
 public:
  CAudioDevices();

  // "itemAt" (index LONG, callback SCRIPTOBJECT): a new device for an index below the count.
  void APIItemAt(TAPIMethodContext& context);
};

CAPIClass* GetAudioDeviceClass(uint64_t typeKey);
CAPIClass* GetAudioDevicesClass(uint64_t typeKey);

// A level relative to the quietest accepted so far. The engine's floor is -99 dB, so -100 and
// below (and NaN) are ignored; a lowest level of exactly 0 means none was accepted yet.
class CAudioLevel : public IResettable {
 public:
  // The new relative level, or level itself when it is ignored.
  double Update(double level);
  void Reset() override;
  double GetLevel() const { return relative_; }

 private:
  double lowest_ = 0;
  double relative_ = 0;
};
