// CProxyOptions: which proxy the system's own HTTP requests use (none, the system's, or a
// server of the user's), the section "proxy" of Config.xml. Apply writes the engine's proxy
// registry for HTTPS and HTTP. Application thread only.
#pragma once

#include "app/options/ProxyInfo.h"
#include "app/options/ProxyMode.h"

class CProxyOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  CProxyOptions();
  ~CProxyOptions() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  // Mode "system" and an empty server; neither credential pair is touched.
  void Reset() override;
  // Writes the registry when the mode changed or when forced; false when the engine refused.
  bool Apply(bool force);

  void MethodApply(TAPIMethodContext& context);

  CPropertyProxyMode mode;
  CProxyInfo customProxy;    // the server and credentials of the manual mode
  CPropertyString username;  // credentials of the system mode
  CPropertyPassword password;
};

CAPIClass* GetProxyOptionsClass(uint64_t typeKey);
