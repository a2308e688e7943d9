// The account probe: hands the settings to the engine's SIP probe or a temporary IAX2 user
// and relays what they report to the providers.
#include "app/account/ProbeAccount.h"

#include "app/base/SipAccountFields.h"

#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/GlueFunctions.h"

namespace {

constexpr char kSource[] = "ProbeAccount";
// The temporary IAX2 user's registration expiry, seconds.
constexpr int32_t kIaxProbeExpiry = 60;

TRefCountPtr<CDetailedError> NewError() {
  auto* error = new CDetailedError();
  error->AddRef();
  return TRefCountPtr<CDetailedError>::Adopt(error);
}

bool IsFeatureEnabled(CPhone* phone, const char16_t* feature) {
  IPhoneServices* services = GetPhoneServices(phone);
  return services != nullptr && services->GetPermissionsManager().IsFeatureEnabled(feature);
}

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

// The layer code (EAPI_ERROR_INVALID_PARAMS) of an address, server or proxy refused, as an
// account's is.
constexpr int kSipFieldRefused = 3;

// The address, server and proxy as "addAccount" reads them.
bool ReadAsSip(const AccountInitParams& settings, SipAccountTarget& target, std::u16string& why) {
  SipAccountTexts texts{settings.Identity(),      u"address",       settings.Domain(), u"server",
                        settings.OutboundProxy(), u"outbound proxy"};
  texts.userIsAddress = true;
  return ReadSipAccount(texts, SipNamedTransport::kUdp, target, why);
}

// Whether an IAX2 account could have the settings: the server it would register at is a host
// and port as written, with no scheme, parameters or brackets only a SIP address has ("sip:
// host" was looked up in DNS as a name, and failed a run the SIP probe had ended with success),
// and a form no account takes is the SIP probe's to refuse, once.
bool IaxMayTake(const AccountInitParams& settings) {
  SipAccountTarget target;
  std::u16string why;
  return ReadAsSip(settings, target, why) && settings.EffectiveDomain() == target.realm;
}

// The domain the engine's probe registers at: the host and port, with the transport the
// fields name, which the probe then tries alone (the account runs on no other).
std::string ProbedDomain(const SipAccountTarget& target) {
  std::u16string domain = target.realm;
  if (target.named != SipNamedTransport::kNone) domain += u";transport=" + U16ToLower(SipTransportName(target.named));
  return U16ToUTF8(domain);
}

}  // namespace

CProbeAccount::CProbeAccount(CPhone* phone, int32_t protocol)
    : CPhoneAwareClass(phone),
      CAPIObject(GetProbeAccountClass(APITypeKey<CProbeAccount>())),
      protocol_(protocol),
      error_(NewError()) {}

CProbeAccount::CProbeAccount(const CProbeAccount& other)
    : CPhoneAwareClass(other.phone_),
      IUserHandler(),
      IProbeHandler(),
      CAPIObject(GetProbeAccountClass(APITypeKey<CProbeAccount>())),
      protocol_(other.protocol_),
      transport_(other.transport_),
      error_(NewError()) {}

CProbeAccount::~CProbeAccount() {
  error_ = {};
  ReleaseControls();
}

std::u16string CProbeAccount::StageText(int32_t stage) {
  switch (stage) {
    case 1: return u"config";
    case 2: return u"tls";
    case 3: return u"tcp";
    case 4: return u"udp";
    default: return u"unknown";
  }
}

bool CProbeAccount::Start(const std::u16string& name, const AccountInitParams& settings) {
  if (!XWrapperImp::IsEngineRunning()) return false;
  name_ = name;
  settings_ = settings;
  const std::string user = U16ToUTF8(settings.UserName());
  const std::string domain = U16ToUTF8(settings.EffectiveDomain());
  const std::string password = U16ToUTF8(settings.Password());
  const std::string proxy = U16ToUTF8(settings.OutboundProxy());
  const std::string authUser = U16ToUTF8(settings.AuthenticationUsername());
  // The run in progress is abandoned: releasing its control stops its notifications.
  ReleaseControls();
  if (protocol_ == EACCOUNT_PROTOCOL_SIP && IsFeatureEnabled(phone_, u"sip")) {
    // The address, server and proxy as the account reads them: the probe finds the transport
    // itself unless they name one, and a form no account could take ends the run at once,
    // saying why.
    SipAccountTarget target;
    std::u16string why;
    if (!ReadAsSip(settings, target, why)) {
      Debug(__LINE__, u"Probe refused: " + why);
      error_->Clear();
      error_->Set(127, why, EERROR_LAYER_APPLICATION, kSipFieldRefused, 0);
      End(u"failed");
      return false;
    }
    const std::string sipUser = U16ToUTF8(target.user);
    const std::string sipDomain = ProbedDomain(target);
    const std::string sipProxy = U16ToUTF8(target.proxy);
    XWrapperImp::IProbeControl* probe = nullptr;
    const int64_t result = XWrapperImp::ProbeSipTransport(sipUser.c_str(), password.c_str(), sipDomain.c_str(),
                                                          sipProxy.c_str(), authUser.c_str(), this, &probe);
    if (result != 0) return false;
    probeControl_.reset(probe);
    return true;
  }
  if (protocol_ == EACCOUNT_PROTOCOL_IAX && IsFeatureEnabled(phone_, u"iax") && IaxMayTake(settings)) {
    XWrapperImp::IUserControl* iaxUser = nullptr;
    const int64_t result = XWrapperImp::CreateIAXUser(user.c_str(), password.c_str(), domain.c_str(), "", "", "",
                                                      this, &iaxUser);
    if (result != 0) return false;
    userControl_.reset(iaxUser);
    userControl_->Register(kIaxProbeExpiry);
    return true;
  }
  return false;
}

void CProbeAccount::Cancel() { ReleaseControls(); }

void CProbeAccount::ReleaseControls() {
  userControl_.reset();
  probeControl_.reset();
}

void CProbeAccount::End(const std::u16string& status) {
  if (!outcomeGate_ || outcomeGate_(*this, status == u"success")) Fire(status);
}

void CProbeAccount::Fire(const std::u16string& status) {
  CAPIProviderManager::GetInstance().FireCallback(
      eAPICallbackProbeAccount,
      {CVariant::ScriptHandle(GetIdentity()), CVariant(status), CVariant(error_.Get())});
}

void CProbeAccount::OnRegistered(const char*, int32_t, int32_t) {
  Debug(__LINE__, u"Test account registered");
  error_->Clear();
  End(u"success");
  ReleaseControls();
}

void CProbeAccount::OnUnregistered() { Debug(__LINE__, u"Test account unregister"); }

void CProbeAccount::OnRegistrationFailed(int32_t, int32_t code) {
  Debug(__LINE__, u"Test account register fail");
  error_->SetFromEngineError(static_cast<unsigned>(code));
  End(u"failed");
  ReleaseControls();
}

void CProbeAccount::OnError(int32_t stage, int32_t code) {
  error_->SetFromEngineError(static_cast<unsigned>(code));
  Debug(__LINE__, u"Probe error");
  Fire(StageText(stage));
}

void CProbeAccount::OnState(int32_t stage) {
  Debug(__LINE__, u"Probe state");
  Fire(StageText(stage));
}

void CProbeAccount::OnSuccess(int32_t transport) {
  Debug(__LINE__, u"Probe success");
  error_->Clear();
  transport_ = transport;
  End(u"success");
  ReleaseControls();
}

void CProbeAccount::OnFailed(int32_t code) {
  error_->SetFromEngineError(static_cast<unsigned>(code));
  End(u"failed");
  ReleaseControls();
}

CAPIClass* GetProbeAccountClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using P = CProbeAccount;
  c->AddProperty(u"name", new CAccessorCustom<P>(
                              [](P& p, TAPIGetterContext& ctx) {
                                ctx.result = CVariant(p.GetName());
                                return true;
                              },
                              nullptr));
  c->AddProperty(u"type", new CAccessorCustom<P>(
                              [](P& p, TAPIGetterContext& ctx) {
                                ctx.result = CVariant(static_cast<int>(p.GetProtocol()));
                                return true;
                              },
                              nullptr));
  AddCommonMethods<P>(c);
  return c;
}
