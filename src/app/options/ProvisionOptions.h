// CProvisionOptions: what the user types into the provisioning login (user name, password,
// whether to remember them and to log in automatically) and whether the phone has been
// provisioned. The section "provision" of Config.xml and the phone's "optionsProvision".
// Application thread only.
#pragma once

#include <cstdint>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"

class CProvisionOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  CProvisionOptions();
  ~CProvisionOptions() override = default;

  using CPersistent::Persist;
  // The user name and password are read and written only while "remember" is true.
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  CPropertyString username;
  CPropertyPassword password;  // scrambled in Config.xml
  CPropertyBoolean remember;
  CPropertyBoolean autoLogin;
  CPropertyBoolean provisioned;
};

CAPIClass* GetProvisionOptionsClass(uint64_t typeKey);
