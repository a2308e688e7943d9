// The proxy options: Config.xml, the registry writes of each mode and the API class.
#include "app/options/ProxyOptions.h"

#include <memory>
#include <string>

#include "app/framework/TextConvert.h"
#include "app/framework/TextEnumAccessor.h"
#include "app/glue/EngineTable.h"
#include "app/options/OptionApply.h"

namespace {

constexpr int kHttps = 1;
constexpr int kHttp = 0;

// Both protocols' calls are made before either answer is looked at.
bool BothSucceed(int64_t first, int64_t second) { return first == 0 && second == 0; }

}  // namespace

CProxyOptions::CProxyOptions()
    : CAPIObject(GetProxyOptionsClass(APITypeKey<CProxyOptions>())), mode(EPROXY_MODE_DISABLED) {}

void CProxyOptions::Persist(PropertyBag& bag, bool save) {
  mode.Persist(bag, u"mode", save, false);
  customProxy.Persist(bag, u"custom_proxy", save, false);
  username.Persist(bag, u"username", save, false);
  password.Persist(bag, u"password", save, false);
  CPersistent::Persist(bag, save);
}

void CProxyOptions::Reset() {
  mode = EPROXY_MODE_SYSTEM;
  customProxy.Reset();
}

// Nothing is logged here, so no credential can reach the log.
bool CProxyOptions::Apply(bool force) {
  if (!TakeForApply(mode, force)) return true;
  const XWrapperImp::CEngineTable& engine = XWrapperImp::Engine();
  const char* none = nullptr;
  switch (mode.GetValue()) {
    case EPROXY_MODE_DISABLED: {
      int64_t https = engine.ProxySet(kHttps, 0, none, 0);
      int64_t http = engine.ProxySet(kHttp, 0, none, 0);
      return BothSucceed(https, http);
    }
    case EPROXY_MODE_SYSTEM:
    case EPROXY_MODE_MANUAL: {
      const bool manual = mode.GetValue() == EPROXY_MODE_MANUAL;
      std::string host = manual ? U16ToUTF8(customProxy.hostname.GetValue()) : std::string();
      const int port = manual ? customProxy.port.GetValue() : 0;
      const int engineMode = manual ? 2 : 1;
      int64_t https = engine.ProxySet(kHttps, engineMode, manual ? host.c_str() : none, port);
      int64_t http = engine.ProxySet(kHttp, engineMode, manual ? host.c_str() : none, port);
      if (!BothSucceed(https, http)) return false;
      const std::u16string& user = manual ? customProxy.username.GetValue() : username.GetValue();
      if (user.empty()) return true;
      std::string user8 = U16ToUTF8(user);
      std::string secret = U16ToUTF8(manual ? customProxy.password.GetValue() : password.GetValue());
      https = engine.ProxySetCredentials(kHttps, user8.c_str(), secret.c_str());
      http = engine.ProxySetCredentials(kHttp, user8.c_str(), secret.c_str());
      return BothSucceed(https, http);
    }
  }
  return true;  // a mode outside the table sends nothing
}

void CProxyOptions::MethodApply(TAPIMethodContext& context) { context.result = CVariant(Apply(false) ? 0 : 1); }

CAPIClass* GetProxyOptionsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CProxyOptions;
  c->AddProperty(u"proxyMode", NewTextEnumNumberAccessor(&T::mode));
  c->AddProperty(u"customProxy", new CAccessorCustom<T>(
                                     [](T& t, TAPIGetterContext& ctx) {
                                       // The member lives as long as the group: no reference to hold.
                                       ctx.result = CVariant::ScriptHandle(t.customProxy.GetIdentity());
                                       return true;
                                     },
                                     nullptr));
  c->AddProperty(u"username", new CAccessorBasic<T, CPropertyString>(&T::username));
  // Write-only through every provider: a password is set, never read back.
  c->AddProperty(u"password", new CAccessorBasic<T, CPropertyPassword>(&T::password, eAccessWriteOnly));
  c->AddMethod(u"apply", new CMethod<T>(&T::MethodApply));
  AddCommonMethods<T>(c);
  return c;
}
