// The typed views of the plug-in host.
#include "app/plugins/ExternalPluginObjectWrapper.h"

#include <memory>

namespace {
bool NonZero(const CVariant& value) {
  switch (value.GetType()) {
    case CVariant::LONG:
    case CVariant::SIZE:
    case CVariant::BOOLEAN:
    case CVariant::DOUBLE: return value.GetNumber() != 0;
    default: return false;
  }
}

int64_t Count(CExternalPluginAPIBinding* list) {
  CVariant count = list->GetProperty(u"count");
  if (count.GetType() != CVariant::LONG && count.GetType() != CVariant::SIZE) return -1;
  return count.GetLong();
}
}  // namespace

bool CExternalPluginObjectWrapper::GetFlag(const std::u16string& name) const {
  return binding_ != nullptr && NonZero(binding_->GetProperty(name));
}

std::u16string CExternalPluginObjectWrapper::GetText(const std::u16string& name) const {
  if (binding_ == nullptr) return {};
  CVariant value = binding_->GetProperty(name);
  return value.GetType() == CVariant::STRING ? value.GetText() : std::u16string();
}

bool CExternalPluginObjectWrapper::Call(const std::u16string& name, std::vector<CVariant> arguments) const {
  if (binding_ == nullptr) throw CExternalPluginAPIMethodCallFailedException("no object");
  return NonZero(binding_->CallMethod(name, std::move(arguments)));
}

CVariant ReadListItem(CExternalPluginAPIBinding* list, int64_t index) {
  CExternalPluginAPIProvider* provider = list->GetProvider();
  auto callback = std::make_shared<CItemAtCallback>();
  CVariant handle = provider->Register(callback);
  try {
    list->CallMethod(u"itemAt", {CVariant::FromLong(index), handle});
  } catch (...) {
    provider->Unregister(handle);
    throw;
  }
  provider->Unregister(handle);
  return callback->TakeValue();
}

std::vector<CExternalPluginAPIBinding*> ReadListItems(CExternalPluginAPIBinding* list) {
  std::vector<CExternalPluginAPIBinding*> items;
  if (list == nullptr) return items;
  for (int64_t i = 0; i < Count(list); ++i) {
    CExternalPluginAPIBinding* item = list->GetProvider()->FindBinding(ReadListItem(list, i));
    if (item != nullptr) items.push_back(item);
  }
  return items;
}

std::vector<CExternalPluginHIDOptions::CThirdPartyPlugin> CExternalPluginHIDOptions::CThirdPartyPlugins::GetList(
    const std::u16string& name) const {
  std::vector<CThirdPartyPlugin> out;
  if (binding_ == nullptr) return out;
  for (CExternalPluginAPIBinding* item : ReadListItems(binding_->GetObjectProperty(name))) out.emplace_back(item);
  return out;
}

int64_t CExternalPluginCalls::GetCount() const {
  if (binding_ == nullptr) return 0;
  int64_t count = Count(binding_);
  return count < 0 ? 0 : count;
}

CExternalPluginCall CExternalPluginCalls::ItemAt(int64_t index) const {
  if (binding_ == nullptr) throw CInvalidCallIndex();
  CExternalPluginAPIBinding* call = binding_->GetProvider()->FindBinding(ReadListItem(binding_, index));
  if (call == nullptr) throw CInvalidCallIndex();
  return CExternalPluginCall(call);
}

std::vector<CExternalPluginCall> CExternalPluginCalls::GetRingingCalls() const {
  std::vector<CExternalPluginCall> out;
  for (int64_t i = 0; i < GetCount(); ++i) {
    CExternalPluginCall call = ItemAt(i);
    if (call.IsRinging() && !call.IsIgnored()) out.push_back(call);
  }
  return out;
}

std::vector<CExternalPluginCall> CExternalPluginCalls::GetHeldCalls() const {
  std::vector<CExternalPluginCall> out;
  for (int64_t i = 0; i < GetCount(); ++i) {
    CExternalPluginCall call = ItemAt(i);
    if (call.IsHold() && call.IsEstablished()) out.push_back(call);
  }
  return out;
}
