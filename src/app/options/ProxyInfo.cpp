// The proxy server entry: Config.xml keys and its API class.
#include "app/options/ProxyInfo.h"

#include <memory>

CProxyInfo::CProxyInfo() : CAPIObject(GetAPIClass(APITypeKey<CProxyInfo>())) {
  CProxyInfo::Reset();
  AttachModifiedListeners();
}

CProxyInfo::CProxyInfo(const std::u16string& host, int serverPort)
    : CAPIObject(GetAPIClass(APITypeKey<CProxyInfo>())), hostname(host), port(serverPort) {
  AttachModifiedListeners();
}

void CProxyInfo::Persist(PropertyBag& bag, bool save) {
  hostname.Persist(bag, u"hostname", save, false);
  port.Persist(bag, u"port", save, false);
  username.Persist(bag, u"username", save, false);
  password.Persist(bag, u"password", save, false);
  CPersistent::Persist(bag, save);
}

void CProxyInfo::Reset() {
  hostname = CPropertyString();
  port = CPropertyIntegerBase<int>(0);
}

CAPIClass* CProxyInfo::GetAPIClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CProxyInfo;
  c->AddProperty(u"hostname", new CAccessorBasic<T, CPropertyString>(&T::hostname));
  c->AddProperty(u"port", new CAccessorBasic<T, CPropertyIntegerBase<int>>(&T::port));
  c->AddProperty(u"username", new CAccessorBasic<T, CPropertyString>(&T::username));
  // Write-only through every provider: a password is set, never read back.
  c->AddProperty(u"password", new CAccessorBasic<T, CPropertyPassword>(&T::password, eAccessWriteOnly));
  AddCommonMethods<T>(c);
  return c;
}
