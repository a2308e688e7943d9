// The audio device list, one device's description and the level meter (AudioDevices.h).
#include "app/audio/AudioDevices.h"

#include <memory>
#include <vector>

#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "app/glue/GlueFunctions.h"

CAudioDevice::CAudioDevice(int32_t index) : CAPIObject(GetAudioDeviceClass(APITypeKey<CAudioDevice>())) {
  std::string name;
  if (!XWrapperImp::GetAudioDeviceRecord(index, &name, &type_)) return;
  name_ = UTF8ToU16(name);
}

CAudioDevices::CAudioDevices() : CAPIObject(GetAudioDevicesClass(APITypeKey<CAudioDevices>())) {}

void CAudioDevices::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // The low 32 bits, signed: 2^32 + 1 is 1, and a negative index is out of range.
  const auto index = static_cast<int32_t>(static_cast<uint32_t>(context.arguments[0].GetNumber()));
  std::vector<CVariant> answer{CVariant(12), CVariant()};
  if (index >= 0 && index < XWrapperImp::GetAudioDeviceCount()) {
    auto* device = new CAudioDevice(index);
    device->AddRef();
    TRefCountPtr<CAudioDevice> held = TRefCountPtr<CAudioDevice>::Adopt(device);
    answer = {CVariant(0), CVariant(device)};
  }
  context.result = answer[0];
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

CAPIClass* GetAudioDeviceClass(uint64_t typeKey) {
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
    c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

double CAudioLevel::Update(double level) {
  if (!(level > -100.0)) return level;
  if (lowest_ == 0 || level < lowest_) lowest_ = level;
  relative_ = level - lowest_;
  return relative_;
}

void CAudioLevel::Reset() {
  lowest_ = 0;
  relative_ = 0;
}
