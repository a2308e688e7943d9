// RPC object bindings and the object-id lookup.
#include "app/rpc/RPCAPIBinding.h"

#include "app/framework/APIProviderManager.h"

CRPCAPIBinding::CRPCAPIBinding(CAPIClass* apiClass, CAPIObject* object) : object_(object) {
  if (!apiClass) return;
  for (const auto& constant : apiClass->GetConstants()) constants_[constant.first] = constant.second;
  for (const auto& property : apiClass->GetProperties()) propertyNames_.push_back(property.first);
  for (const auto& method : apiClass->GetMethods()) methodNames_.push_back(method.first);
}

const CVariant* CRPCAPIBinding::FindConstant(const std::u16string& name) const {
  auto it = constants_.find(name);
  return it == constants_.end() ? nullptr : &it->second;
}

void CRPCAPIBinding::ListProperties(const CRPCAPIBinding& binding, TPropertyArray<CPropertyVariant>& names) {
  for (const auto& constant : binding.constants_) names.Append(new CPropertyVariant(CVariant(constant.first)));
  for (const auto& name : binding.propertyNames_) names.Append(new CPropertyVariant(CVariant(name)));
}

void CRPCAPIBinding::ListMethods(const CRPCAPIBinding& binding, TPropertyArray<CPropertyVariant>& names) {
  for (const auto& name : binding.methodNames_) names.Append(new CPropertyVariant(CVariant(name)));
}

CRPCAPIBinding* GetRPCBinding(uint64_t objectId, IAPIProviderBase* provider) {
  if (objectId == 0) return nullptr;
  CAPIObject* object = CAPIProviderManager::GetInstance().FindLiveObject(objectId);
  if (!object) return nullptr;
  return dynamic_cast<CRPCAPIBinding*>(object->GetBinding(provider));
}
