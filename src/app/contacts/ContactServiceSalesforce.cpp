// The Salesforce contact service: the sign-in address, the code the user interface brings
// back, the tokens, settings and API class. Application thread.
#include "app/contacts/ContactServiceSalesforce.h"

#include <cstdlib>

#include "app/contacts/HiddenAccessor.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

constexpr char kSource[] = "ContactServiceSalesforce";
constexpr char16_t kRedirectPage[] = u"/en/oauth2/success?source=salesforce";

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

CContactServiceSalesforce::CContactServiceSalesforce(CPhone* phone, Callback registerCallback,
                                                     Callback unregisterCallback)
    : CContactService(phone, GetContactServiceSalesforceClass(APITypeKey<CContactServiceSalesforce>()),
                      std::move(registerCallback), std::move(unregisterCallback)),
      clientId(UTF8ToU16(VORLAN_SALESFORCE_CLIENT_ID)), clientSecret(UTF8ToU16(VORLAN_SALESFORCE_CLIENT_SECRET)),
      redirectHost(UTF8ToU16(VORLAN_SALESFORCE_REDIRECT_HOST)),
      // Salesforce's public login host, unless the environment names another (a stand-in under test).
      endpoints{FromEnvironment("VORLAN_SALESFORCE_AUTH_URL"), FromEnvironment("VORLAN_SALESFORCE_TOKEN_URL")} {
  CContactServiceSalesforce::Reset();
  type.SetValue(ECONTACT_SERVICE_SALESFORCE);
  authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE;
}

CContactServiceSalesforce::~CContactServiceSalesforce() { ReleaseAuthorization(); }

void CContactServiceSalesforce::ReleaseAuthorization() {
  if (authorize_) authorize_->Release();
  authorize_ = nullptr;
}

void CContactServiceSalesforce::SetNameAndLimit(const std::u16string& text, int value) {
  name = CPropertyString(text);
  name.SetModified(true);
  limit = CPropertyIntegerBase<int>(value);
  limit.SetModified(true);
}

bool CContactServiceSalesforce::IsAllowed() const { return IsPhoneFeatureEnabled(GetPhone(), u"contacts_salesforce"); }

std::u16string CContactServiceSalesforce::RedirectAddress() const {
  return redirectHost.empty() ? std::u16string() : u"https://" + redirectHost + kRedirectPage;
}

void CContactServiceSalesforce::CreateXService() {
  // No field list: the source queries its default fields. No "created" line for this kind.
  XContact::CreateSalesForce(clientId.data(), static_cast<uint32_t>(clientId.size()), clientSecret.data(),
                             static_cast<uint32_t>(clientSecret.size()), GetServiceFlags(), &xService_, nullptr, 0,
                             &authorize_, &endpoints);
  if (!authorize_ || refreshToken.GetValue().empty()) return;
  const std::u16string& refresh = refreshToken.GetValue();
  const std::u16string& access = accessToken.GetValue();
  authorize_->SetRefreshToken(refresh.data(), static_cast<uint32_t>(refresh.size()));
  authorize_->SetAccessToken(access.empty() ? nullptr : access.data(), static_cast<uint32_t>(access.size()));
}

void CContactServiceSalesforce::Apply(bool force) {
  const bool changed = limit.IsModified() || force;
  // Source and authorisation interface go together: the interface is dropped whenever the
  // base may re-create the source, also while the feature is off.
  if (enabled.IsModified() || changed) ReleaseAuthorization();
  if (!IsAllowed()) return;
  CContactService::Apply(changed);
}

// A disabled service, a phone shutting down or a service without a source answers 1: an
// answer of 0 would tell the user interface that a sign-in page is ready when none is.
int CContactServiceSalesforce::StartAuthorization() {
  if (!enabled || IsSafeMode() || !authorize_) return 1;
  const std::u16string redirect = RedirectAddress();
  // Without the application's OAuth client and its redirect page Salesforce refuses every
  // sign-in: say so instead of offering a page that can only fail.
  if (clientId.empty() || clientSecret.empty() || redirect.empty()) {
    LogApp(kSource, __LINE__, eLogLevelWarning, u"Salesforce sign-in is not configured in this build");
    return 1;
  }
  // The address carries a fresh PKCE challenge; the source keeps its verifier and the
  // redirect for the code exchange, so a code obtained for another sign-in is refused.
  XCommon::XString url;
  if (authorize_->GetAuthorizationUrl(redirect.data(), static_cast<uint32_t>(redirect.size()), &url) != 0) return 1;
  loginURL = CPropertyString(url.ToU16String());
  loginURL.SetModified(true);
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackContactService,
                                                  {CVariant(this), CVariant(u"auth_initialized")});
  return 0;
}

int CContactServiceSalesforce::FinishAuthorization() {
  if (!enabled || IsSafeMode()) return 1;
  const std::u16string& code = accessCode.GetValue();
  if (code.empty()) return 3;
  if (!authorize_) return 1;
  authorize_->SetAuthorizationCode(code.data(), static_cast<uint32_t>(code.size()));
  return 0;
}

void CContactServiceSalesforce::OnStatusChanged(int32_t status) {
  if (status == XContact::kReady && authorize_) {
    XCommon::XString access, refresh;
    authorize_->GetAccessToken(&access);
    authorize_->GetRefreshToken(&refresh);
    accessToken = CPropertyPassword(access.ToU16String());
    accessToken.SetModified(true);
    refreshToken = CPropertyPassword(refresh.ToU16String());
    refreshToken.SetModified(true);
  }
  CContactService::OnStatusChanged(status);
}

void CContactServiceSalesforce::Persist(PropertyBag& bag, bool save) {
  CContactService::Persist(bag, save);
  limit.Persist(bag, u"limit", save, false);
  refreshToken.Persist(bag, u"refresh_token", save, false);
}

void CContactServiceSalesforce::Reset() {
  CContactService::Reset();
  limit = CPropertyIntegerBase<int>(0);
  limit.SetModified(true);
  accessToken = CPropertyPassword(u"");
  accessToken.SetModified(true);
  refreshToken = CPropertyPassword(u"");
  refreshToken.SetModified(true);
}

CAPIClass* GetContactServiceSalesforceClass(uint64_t typeKey) {
  using S = CContactServiceSalesforce;
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    c->AddProperty(u"limit", new CAccessorBasic<S, CPropertyIntegerBase<int>>(&S::limit, eAccessReadWrite));
    c->AddProperty(u"loginURL", new CAccessorBasic<S, CPropertyString>(&S::loginURL, eAccessReadOnly));
    c->AddProperty(u"accessToken", NewHiddenAccessor<S>());
    c->AddProperty(u"refreshToken", NewHiddenAccessor<S>());
    c->AddProperty(u"accessCode", new CAccessorBasic<S, CPropertyString>(&S::accessCode, eAccessReadWrite));
    AddCommonMethods<S>(c.get());
    return c;
  }();
  return descriptor.get();
}
