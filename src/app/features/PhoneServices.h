// What the option groups, accounts and URL actions ask of the phone they belong to: its
// feature permissions, its channel to the shell, its account list, the profile's state and
// the history service.
// They sit below the phone library, so they reach the phone through this face; the phone
// installs the lookup when it is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/Variant.h"

class CAccounts;
class CHistoryService;
class CPhone;

class IPhoneServices {
 public:
  virtual CFeaturePermissionsManager& GetPermissionsManager() = 0;
  // False when the phone has no shell to send to, or the shell refused.
  virtual bool SendMessageToApplication(const std::u16string& name, const std::vector<CVariant>& arguments) = 0;
  // The phone's account list (a member of its options).
  virtual CAccounts* GetAccounts() = 0;
  // The engine-wide ZID cache file of ZRTP: in the per-user data folder.
  virtual std::u16string GetZrtpCachePath() = 0;
  // The number of the user's current presence state (ePresenceState_tag); 0 without a profile.
  virtual int32_t GetPresenceState() { return 0; }
  // The phone's history service; null where there is none.
  virtual CHistoryService* GetHistoryService() { return nullptr; }

 protected:
  ~IPhoneServices() = default;
};

// Null for a null phone, and before any phone installed the lookup.
IPhoneServices* GetPhoneServices(CPhone* phone);
// The phone's feature permission; false without a phone.
bool IsPhoneFeatureEnabled(CPhone* phone, const std::u16string& feature);
void SetPhoneServicesLookup(IPhoneServices* (*lookup)(CPhone*));
