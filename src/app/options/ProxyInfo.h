// CProxyInfo: one proxy server entry (host name, port, user name, password), held by the
// proxy options as their custom proxy. Application thread only.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"

class CProxyInfo : public CPersistent, public CAPIObject, public IResettable {
 public:
  CProxyInfo();
  CProxyInfo(const std::u16string& host, int port);
  ~CProxyInfo() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  // Empties the server; the credentials stay.
  void Reset() override;

  // The class function; an instance's own descriptor stays reachable beside it.
  static CAPIClass* GetAPIClass(uint64_t typeKey);
  using CAPIObject::GetAPIClass;

  CPropertyString hostname;
  CPropertyIntegerBase<int> port;
  CPropertyString username;
  CPropertyPassword password;  // stored scrambled; never shown through the API
};
