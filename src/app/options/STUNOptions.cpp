// The STUN options: persistence with the older key names, the creation and sharing of the
// engine STUN servers, and the API class.
#include "app/options/STUNOptions.h"

#include "app/accounts/Accounts.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextEnumAccessor.h"
#include "app/glue/GlueFunctions.h"

namespace {
constexpr int kDefaultSTUNPort = 3478;  // RFC 8489 §18.6
constexpr int kDefaultRefreshSeconds = 30;
}  // namespace

const TEnumTuples& CPropertyAccountSTUNModeStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"disabled", 0}, {u"default", 1}, {u"custom", 2}};
  return table;
}

CAPIClass* GetSTUNOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CSTUNOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"STUNMode", NewTextEnumNumberAccessor(&C::mode));
    c->AddProperty(u"host", new CAccessorBasic<C, CPropertyString>(&C::host));
    c->AddProperty(u"port", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::port));
    c->AddProperty(u"refreshPeriod", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::refresh_period));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CSTUNOptions::CSTUNOptions(CAccounts* accounts, CSTUNServerUser* account)
    : CAPIObject(GetSTUNOptionsClass(APITypeKey<CSTUNOptions>())), port(0), refresh_period(0), accounts_(accounts),
      ofAccount_(account != nullptr), account_(account) {
  Reset();
}

// Members go in reverse order: the server first (its discovery stops), then its handler,
// then the weak reference.
CSTUNOptions::~CSTUNOptions() = default;

void CSTUNOptions::Reset() {
  mode = eSTUNModeDefault;
  host = CPropertyString(UTF8ToU16(VORLAN_MAKER_STUN_HOST));
  port = CPropertyIntegerBase<int>(kDefaultSTUNPort);
  refresh_period = CPropertyIntegerBase<int>(kDefaultRefreshSeconds);
}

void CSTUNOptions::Persist(PropertyBag& bag, bool save) {
  mode.Persist(bag, u"use_stun", save, false);
  if (save) {
    host.Persist(bag, u"stun_host", true, false);
    port.Persist(bag, u"stun_port", true, false);
    refresh_period.Persist(bag, u"stun_refresh_period", true, false);
    CPersistent::Persist(bag, save);
    return;
  }
  // Older files hold "host", "port" and "refresh_period"; a non-empty, non-zero older value
  // wins over the current key.
  CPropertyString oldHost;
  oldHost.Persist(bag, u"host", false, false);
  if (!oldHost.GetValue().empty()) {
    host = oldHost;
  } else {
    host.Persist(bag, u"stun_host", false, false);
  }
  for (auto [property, oldKey, key] : {std::tuple{&port, u"port", u"stun_port"},
                                       std::tuple{&refresh_period, u"refresh_period", u"stun_refresh_period"}}) {
    CPropertyIntegerBase<int> old(0);
    old.Persist(bag, oldKey, false, false);
    if (old.GetValue() != 0) {
      property->SetRaw(old.GetValue());
      property->SetModified(true);
    } else {
      property->Persist(bag, key, false, false);
    }
  }
  CPersistent::Persist(bag, save);
}

void CSTUNOptions::AssignServer(CSTUNServerUser* live, XWrapperImp::ISTUNControl* stun) {
  if (live) {
    live->AssignSTUNServer(stun);
  } else if (accounts_) {
    accounts_->AssignDefaultSTUNServer(stun);
  }
}

void CSTUNOptions::DropControl() {
  if (!control_) return;
  control_.reset();
  LogApp(__FILE__, __LINE__, eLogLevelDebug, u"STUN server deleted");
}

bool CSTUNOptions::Apply(bool force) {
  // All four flags are taken every time.
  bool changed = mode.ResetModified();
  changed = host.ResetModified() || changed;
  changed = refresh_period.ResetModified() || changed;
  changed = port.ResetModified() || changed;
  if (!changed && !force) return false;

  TRefCountPtr<CSTUNServerUser> live = account_.Lock();  // held for the whole call
  // Without its account an account's options have nothing to give a server to: the shared
  // one is the global options' alone to make and hand out.
  if (ofAccount_ && !live) return false;
  switch (mode.GetValue()) {
    case eSTUNModeDisabled:
      AssignServer(live.Get(), nullptr);
      DropControl();
      return true;
    case eSTUNModeDefault:
      if (live) {
        CSTUNOptions* global = accounts_ ? accounts_->GetGlobalSTUNOptions() : nullptr;
        const bool assigned = live->AssignSTUNServer(global ? global->GetSTUNControl() : nullptr);
        DropControl();
        return assigned;
      }
      if (host.GetValue().empty()) return NoServer(live.Get());
      LogApp(__FILE__, __LINE__, eLogLevelDebug, u"Creating the default STUN server");
      return CreateServer();
    case eSTUNModeCustom:
      if (host.GetValue().empty()) return NoServer(live.Get());
      return CreateServer();
  }
  return false;
}

// An empty host names no server: one made of it could only fail, and every account given it
// would fail to register. They get none and go on as without STUN.
bool CSTUNOptions::NoServer(CSTUNServerUser* live) {
  LogApp(__FILE__, __LINE__, eLogLevelDebug, u"No STUN server is made: its host is empty");
  AssignServer(live, nullptr);
  DropControl();
  return true;
}

bool CSTUNOptions::CreateServer() {
  TRefCountPtr<CSTUNServerUser> live = account_.Lock();
  handler_ = std::make_unique<CSTUN>(host.GetValue());  // the previous handler goes first
  LogApp(__FILE__, __LINE__, eLogLevelDebug, Concat(u"Creating STUN server : ", host.GetValue(), port.GetValue()));
  XWrapperImp::ISTUNControl* created = nullptr;
  // The port's low 16 bits (65536 + 3478 goes as 3478), the period in milliseconds.
  const int64_t result =
      XWrapperImp::CreateSTUN(U16ToUTF8(host.GetValue()).c_str(), static_cast<uint16_t>(port.GetValue()),
                              static_cast<uint32_t>(static_cast<int64_t>(refresh_period.GetValue()) * 1000),
                              account_.IsAlive(), handler_.get(), &created);
  if (result != 0) {
    LogApp(__FILE__, __LINE__, eLogLevelError, Concat(u"STUN server creation failed - ", host.GetValue()));
    // The accounts still on the server about to be released would keep a server whose
    // discovery has stopped: they get none instead.
    if (control_) AssignServer(live.Get(), nullptr);
    DropControl();
    return false;
  }
  std::unique_ptr<XWrapperImp::ISTUNControl, ControlRelease> fresh(created);
  AssignServer(live.Get(), fresh.get());
  DropControl();  // only after the accounts moved to the new server
  control_ = std::move(fresh);
  return true;
}

void CSTUNOptions::APIApply(TAPIMethodContext&) { Apply(false); }
