// The audio device list, one device's description and the level meter (AudioDevices.h).
#include "app/audio/AudioDevices.h"

#include <memory>
#include <vector>

#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "app/glue/GlueFunctions.h"

// Answers script queries about the engine's sound devices and turns raw levels into relative ones.
// The list stores nothing: its count and item reads go to the engine each time, and an item read
// copies one record into a new object that no longer depends on the index. The level meter shares
// no state with the devices.
CAudioDevice::CAudioDevice(int32_t index) : CAPIObject(GetAudioDeviceClass(APITypeKey<CAudioDevice>())) {
  std::string name;
  // On a failed read the object stays usable, with an empty name and type -1.
  if (!XWrapperImp::GetAudioDeviceRecord(index, &name, &type_)) return;
  name_ = UTF8ToU16(name);
}

CAudioDevices::CAudioDevices() : CAPIObject(GetAudioDevicesClass(APITypeKey<CAudioDevices>())) {}

void CAudioDevices::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const uint32_t index = context.IndexArgument(0);
  std::vector<CVariant> answer{CVariant(12), CVariant()};
  const int count = XWrapperImp::GetAudioDeviceCount();
  // The sign is tested before the cast, since a negative count would turn into a huge unsigned
  // limit.
  if (count > 0 && index < static_cast<uint32_t>(count)) {
    auto* device = new CAudioDevice(static_cast<int>(index));
    device->AddRef();
    // Holds the device until the callback has returned.
    TRefCountPtr<CAudioDevice> held = TRefCountPtr<CAudioDevice>::Adopt(device);
    answer = {CVariant(0), CVariant(device)};
  }
  context.result = answer[0];
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

CAPIClass* GetAudioDeviceClass(uint64_t typeKey) {
  // Built on the first call; later calls return the same class and ignore their typeKey.
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CAudioDevice;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"name", NewReadOnlyAccessor<C>([](C& d) { return CVariant(d.GetName()); }));
    c->AddProperty(u"type", NewReadOnlyAccessor<C>([](C& d) { return CVariant(d.GetType()); }));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAPIClass* GetAudioDevicesClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CAudioDevices;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count",
                   NewReadOnlyAccessor<C>([](C&) { return CVariant::FromLong(XWrapperImp::GetAudioDeviceCount()); }));
    c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt), {IndexAt(0)});
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

double CAudioLevel::Update(double level) {
  // Written as a negation so that NaN, which fails every comparison, is ignored too.
  if (!(level > -100.0)) return level;
  if (lowest_ == 0 || level < lowest_) lowest_ = level;
  // Levels -60, -40, -70, -40 give 0, 20, 0, 30: a new lowest moves the base for later levels.
  relative_ = level - lowest_;
  return relative_;
}

void CAudioLevel::Reset() {
  lowest_ = 0;
  relative_ = 0;
}
