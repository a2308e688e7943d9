// IProvisionPhone: what provisioning asks of the phone that owns it: the options root into
// which replies are loaded and provider accounts are added. The phone sits above this
// library and implements the face. Application thread only.
#pragma once

class COptions;
class CPhone;

class IProvisionPhone {
 public:
  virtual COptions& GetOptions() = 0;

 protected:
  ~IProvisionPhone() = default;
};

// Null for a null phone, or a phone without this face.
IProvisionPhone* GetProvisionPhone(CPhone* phone);
