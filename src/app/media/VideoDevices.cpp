// The camera list API objects.

#include "app/media/VideoDevices.h"

#include <memory>
#include <vector>

#include "app/framework/APIProviderManager.h"

namespace {

// "itemAt" (index LONG, callback SCRIPTOBJECT): 0 and the item, or 12 and nothing.
template <class List>
void ItemAt(List& list, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const auto index = static_cast<uint64_t>(context.arguments[0].GetNumber());
  std::vector<CVariant> answer{CVariant(12), CVariant()};
  if (index < list.GetCount()) answer = {CVariant(0), CVariant(list.GetAt(static_cast<size_t>(index)))};
  context.result = answer[0];
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

}  // namespace

CVideoDeviceResolution::CVideoDeviceResolution(int32_t width, int32_t height)
    : CAPIObject(GetVideoDeviceResolutionClass(APITypeKey<CVideoDeviceResolution>())), width_(width),
      height_(height) {}

CVideoDeviceResolutions::CVideoDeviceResolutions()
    : CAPIObject(GetVideoDeviceResolutionsClass(APITypeKey<CVideoDeviceResolutions>())) {}

void CVideoDeviceResolutions::APIItemAt(TAPIMethodContext& context) { ItemAt(*this, context); }

CVideoDevice::CVideoDevice(std::u16string name)
    : CAPIObject(GetVideoDeviceClass(APITypeKey<CVideoDevice>())), name_(std::move(name)),
      resolutions_(MakeCounted<CVideoDeviceResolutions>()) {}

void CVideoDevice::AddResolution(int32_t width, int32_t height) {
  for (const auto& entry : *resolutions_)
    if (entry->GetWidth() == width && entry->GetHeight() == height) return;
  resolutions_->Append(MakeCounted<CVideoDeviceResolution>(width, height));
}

CVideoDevices::CVideoDevices() : CAPIObject(GetVideoDevicesClass(APITypeKey<CVideoDevices>())) {}

void CVideoDevices::APIItemAt(TAPIMethodContext& context) { ItemAt(*this, context); }

CAPIClass* GetVideoDeviceResolutionClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CVideoDeviceResolution;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"width", NewReadOnlyAccessor<C>([](C& r) { return CVariant::FromLong(r.GetWidth()); }));
    c->AddProperty(u"height", NewReadOnlyAccessor<C>([](C& r) { return CVariant::FromLong(r.GetHeight()); }));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAPIClass* GetVideoDeviceResolutionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CVideoDeviceResolutions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<C>([](C& l) { return CVariant::FromSize(l.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt), {IndexAt(0)});
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAPIClass* GetVideoDeviceClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CVideoDevice;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"name", NewReadOnlyAccessor<C>([](C& d) { return CVariant(d.GetName()); }));
    c->AddProperty(u"resolutions", NewReadOnlyAccessor<C>([](C& d) { return CVariant(d.GetResolutions()); }));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAPIClass* GetVideoDevicesClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CVideoDevices;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<C>([](C& l) { return CVariant::FromSize(l.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt), {IndexAt(0)});
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
