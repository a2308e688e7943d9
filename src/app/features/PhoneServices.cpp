#include "app/features/PhoneServices.h"

#include <atomic>

namespace {
std::atomic<IPhoneServices* (*)(CPhone*)> g_lookup{nullptr};
}

IPhoneServices* GetPhoneServices(CPhone* phone) {
  auto* lookup = g_lookup.load();
  return phone && lookup ? lookup(phone) : nullptr;
}

void SetPhoneServicesLookup(IPhoneServices* (*lookup)(CPhone*)) { g_lookup.store(lookup); }

bool IsPhoneFeatureEnabled(CPhone* phone, const std::u16string& feature) {
  IPhoneServices* services = GetPhoneServices(phone);
  return services != nullptr && services->GetPermissionsManager().IsFeatureEnabled(feature);
}
