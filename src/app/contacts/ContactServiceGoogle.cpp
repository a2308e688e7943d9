// The Google contact service: its sign-in over the loopback listener, the tokens, settings
// and API class. Application thread.
#include "app/contacts/ContactServiceGoogle.h"

#include <cstdlib>

#include "app/contacts/HiddenAccessor.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "xservice/web/HttpRequest.h"

namespace {

constexpr char kSource[] = "ContactServiceGoogle";

void Log(const std::u16string& text) { LogApp(kSource, __LINE__, eLogLevelDebug, text); }

std::u16string Text(const XCommon::XString& view) { return view.ToU16String(); }

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Google's public endpoints, unless the environment names others (a stand-in under test).
XContact::GoogleEndpoints EndpointsFromEnvironment() {
  return XContact::GoogleEndpoints{FromEnvironment("VORLAN_GOOGLE_AUTH_URL"),
                                   FromEnvironment("VORLAN_GOOGLE_TOKEN_URL"), "",
                                   FromEnvironment("VORLAN_GOOGLE_PEOPLE_URL")};
}

}  // namespace

CContactServiceGoogle::CContactServiceGoogle(CPhone* phone, Callback registerCallback, Callback unregisterCallback)
    : CContactService(phone, GetContactServiceGoogleClass(APITypeKey<CContactServiceGoogle>()),
                      std::move(registerCallback), std::move(unregisterCallback)),
      clientId(UTF8ToU16(VORLAN_GOOGLE_CLIENT_ID)), clientSecret(UTF8ToU16(VORLAN_GOOGLE_CLIENT_SECRET)),
      endpoints(EndpointsFromEnvironment()) {
  CContactServiceGoogle::Reset();
  type.SetValue(ECONTACT_SERVICE_GOOGLE);
  authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE;
}

CContactServiceGoogle::~CContactServiceGoogle() {
  listener_.reset();
  ReleaseAuthorization();
}

void CContactServiceGoogle::Fire(const char16_t* text) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackContactService, {CVariant(this), CVariant(text)});
}

void CContactServiceGoogle::ReleaseAuthorization() {
  if (authorize_) authorize_->Release();
  authorize_ = nullptr;
}

void CContactServiceGoogle::SetNameAndLimit(const std::u16string& text, int value) {
  name = CPropertyString(text);
  name.SetModified(true);
  limit = CPropertyIntegerBase<int>(value);
  limit.SetModified(true);
}

bool CContactServiceGoogle::IsAllowed() const { return IsPhoneFeatureEnabled(GetPhone(), u"contacts_google"); }

void CContactServiceGoogle::CreateXService() {
  XContact::CreateGoogle(clientId.data(), static_cast<uint32_t>(clientId.size()), clientSecret.data(),
                         static_cast<uint32_t>(clientSecret.size()), GetServiceFlags(), &xService_, &authorize_,
                         &endpoints);
  CContactService::CreateXService();
  if (!authorize_ || refreshToken.GetValue().empty()) return;
  const std::u16string& refresh = refreshToken.GetValue();
  const std::u16string& access = accessToken.GetValue();
  authorize_->SetRefreshToken(refresh.data(), static_cast<uint32_t>(refresh.size()));
  authorize_->SetAccessToken(access.empty() ? nullptr : access.data(), static_cast<uint32_t>(access.size()));
}

void CContactServiceGoogle::Apply(bool force) {
  if (!IsAllowed()) return;
  const bool changed = limit.IsModified() || force;
  if (enabled.IsModified() || changed) ReleaseAuthorization();
  CContactService::Apply(changed);
}

int CContactServiceGoogle::StartAuthorization() {
  if (!enabled || IsSafeMode() || !authorize_) return 1;
  // Without the application's OAuth client Google refuses every sign-in: say so instead of
  // opening a page that can only fail.
  if (clientId.empty() || clientSecret.empty()) {
    LogApp(kSource, __LINE__, eLogLevelWarning, u"Google sign-in is not configured in this build");
    return 1;
  }
  listener_.reset();  // a report the earlier listener queued goes with it
  listener_ = std::make_unique<COAuthWebServer>(this);
  if (!listener_->Listen()) return 1;
  const int port = listener_->GetImpl()->GetPort();
  Log(u"OAuth Simple WebServer - Started listening on port : " + Int64ToU16(port));
  const std::u16string redirect = u"http://127.0.0.1:" + Int64ToU16(port);
  // The listener takes only the redirect that carries this sign-in's random state, so no
  // other local request (nor a page that sends the browser there) can slip a code in.
  const std::u16string state = listener_->RequireState();
  if (state.empty()) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Google sign-in: no random state for the request");
    listener_.reset();
    return 1;
  }
  XCommon::XString url;
  authorize_->GetAuthorizationUrl(redirect.data(), static_cast<uint32_t>(redirect.size()), &url);
  loginURL = CPropertyString(Text(url) + u"&state=" + state);
  accessCode = CPropertyString(u"");
  authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_PENDING;
  Fire(u"authorization_started");
  return 0;
}

void CContactServiceGoogle::OnOAuthResult(int state, const std::u16string& code) {
  if (state == COAuthWebServer::kCodeReceived) {
    Log(u"OAuth Simple WebServer - Success");
    // The browser brings the code as a query value ("4%2F0A..."); the token request
    // encodes it again, so it is kept as the provider issued it.
    accessCode = CPropertyString(UTF8ToU16(XCommonImp::PercentDecode(U16ToUTF8(code))));
  } else if (state >= 0 && state <= COAuthWebServer::kListenFailed) {
    Log(u"OAuth Simple WebServer - Error no code");
  }
  webServerResult_ = state;
  FinishAuthorization();
}

int CContactServiceGoogle::FinishAuthorization() {
  if (IsSafeMode() || authorizationState_ != ECONTACT_SERVICE_AUTHORIZATION_STATE_PENDING) return 1;
  listener_.reset();
  const std::u16string& code = accessCode.GetValue();
  if (!code.empty() && authorize_) {
    authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_OBTAINING_TOKENS;
    authorize_->SetAuthorizationCode(code.data(), static_cast<uint32_t>(code.size()));
    return 0;
  }
  // No code, or the source went away (switched off) while the browser was open: the
  // sign-in ends without one.
  authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE;
  Fire(u"authorization_finished");
  return 0;
}

void CContactServiceGoogle::StoreTokens() {
  if (!authorize_) return;
  XCommon::XString access, refresh;
  authorize_->GetAccessToken(&access);
  authorize_->GetRefreshToken(&refresh);
  accessToken = CPropertyPassword(Text(access));
  accessToken.SetModified(true);
  refreshToken = CPropertyPassword(Text(refresh));
  refreshToken.SetModified(true);
}

void CContactServiceGoogle::OnStatusChanged(int32_t status) {
  if (status == XContact::kReady) {
    StoreTokens();
    if (authorizationState_ == ECONTACT_SERVICE_AUTHORIZATION_STATE_OBTAINING_TOKENS) {
      authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_DONE;
      Fire(u"authorization_finished");
    }
  } else if (status == XContact::kError &&
             authorizationState_ == ECONTACT_SERVICE_AUTHORIZATION_STATE_OBTAINING_TOKENS) {
    authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_NONE;
    Fire(u"authorization_finished");
  }
  CContactService::OnStatusChanged(status);
}

void CContactServiceGoogle::Persist(PropertyBag& bag, bool save) {
  CContactService::Persist(bag, save);
  limit.Persist(bag, u"limit", save, false);
  refreshToken.Persist(bag, u"refresh_token", save, false);
  if (!save && !refreshToken.GetValue().empty()) authorizationState_ = ECONTACT_SERVICE_AUTHORIZATION_STATE_DONE;
}

void CContactServiceGoogle::Reset() {
  CContactService::Reset();
  limit = CPropertyIntegerBase<int>(0);
  accessToken = CPropertyPassword(u"");
  refreshToken = CPropertyPassword(u"");
}

namespace {

using G = CContactServiceGoogle;

}  // namespace

CAPIClass* GetContactServiceGoogleClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    c->AddProperty(u"limit", new CAccessorBasic<G, CPropertyIntegerBase<int>>(&G::limit, eAccessReadWrite));
    c->AddProperty(u"loginURL", new CAccessorBasic<G, CPropertyString>(&G::loginURL, eAccessReadOnly));
    c->AddProperty(u"accessToken", NewHiddenAccessor<G>());
    c->AddProperty(u"refreshToken", NewHiddenAccessor<G>());
    c->AddProperty(u"accessCode", new CAccessorBasic<G, CPropertyString>(&G::accessCode, eAccessReadWrite));
    c->AddProperty(u"webServerResult", NewReadOnlyAccessor<G>([](G& g) { return CVariant(g.GetWebServerResult()); }));
    AddCommonMethods<G>(c.get());
    return c;
  }();
  return descriptor.get();
}
