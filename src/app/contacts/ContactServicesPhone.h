// IContactServicesPhone: what the contact services ask of the phone besides its contact
// faces: whether it runs in safe mode (no source is created then) and where the local
// contact database lives. The phone implements it. Application thread only.
#pragma once

#include <string>

class CContactServices;
class CPhone;

class IContactServicesPhone {
 public:
  virtual bool IsContactSafeMode() = 0;
  // The per-user data folder, "/" and the contact database's file name.
  virtual std::u16string GetContactDatabasePath() = 0;
  // The phone's contact service list, in its order; null while it has none.
  virtual CContactServices* GetContactServiceList() = 0;

 protected:
  ~IContactServicesPhone() = default;
};

// Null for a null phone, or a phone without this face.
IContactServicesPhone* GetContactServicesPhone(CPhone* phone);
