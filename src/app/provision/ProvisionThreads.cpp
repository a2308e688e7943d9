// The provisioning workers: building the request addresses, the transfer and its refusal
// of any scheme but http and https.
#include "app/provision/ProvisionThreads.h"

#include "app/account/OptionEnums.h"
#include "app/base/HTTPRequestAsync.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"

namespace {

constexpr char16_t kMask[] = u"***";
// A transfer never made: the same code as the other HTTP fetchers give an address of another
// scheme.
constexpr int64_t kRefusedScheme = 1;

std::u16string HostNameUpToDot() {
  std::u16string host = GetHostName();
  return host.substr(0, host.find(u'.'));
}

}  // namespace

std::u16string FillCredentials(std::u16string url, const ProvisionCredentials& credentials, bool masked) {
  U16ReplaceAll(url, u"[user]", masked ? kMask : ProviderProvisionRequest::EncodeComponent(credentials.user));
  switch (credentials.passwordFormat) {
    case EPASSWORD_FORMAT_MD5:
      U16ReplaceAll(url, u"[pass]", masked ? kMask : HashTextHex(credentials.password, eDigestMD5));
      break;
    case EPASSWORD_FORMAT_PLAIN:
      U16ReplaceAll(url, u"[pass]", masked ? kMask : ProviderProvisionRequest::EncodeComponent(credentials.password));
      break;
    default: break;  // "[pass]" stays as written
  }
  return url;
}

std::u16string FillProvisionAddress(std::u16string url, const ProvisionCredentials& credentials, bool masked) {
  U16ReplaceAll(url, u"&amp;", u"&");
  url = FillCredentials(std::move(url), credentials, masked);
  U16ReplaceAll(url, u"[version]", u"1.14");
  U16ReplaceAll(url, u"[pcname]", ProviderProvisionRequest::EncodeComponent(HostNameUpToDot()));
  U16ReplaceAll(url, u"[pcuser]", ProviderProvisionRequest::EncodeComponent(GetUserName()));
  U16ReplaceAll(url, u"[phoneversion]", u"5.6.13");
  return url;
}

void CProvisionWorkerBase::Run() {
  // A "file:" address would load a local file as the configuration.
  if (!CHTTPRequestAsync::IsAllowedURL(url_)) {
    result_ = kRefusedScheme;
    return;
  }
  CUpDown transfer(&progress_);
  transfer.SetUrlForLog(urlForLog_);
  result_ = transfer.Get(url_, document_, user_, password_, authMode_);
}

CProvision::CProvisionThread::CProvisionThread(CPhone* phone, CProvision& provision, size_t index)
    : CProvisionWorkerBase(phone, u"Provisioning thread"), index_(index) {
  const CProvisionURL* entry = provision.GetURLs().GetAt(index);
  eventUrl_ = entry ? entry->url.GetValue() : std::u16string();
  U16ReplaceAll(eventUrl_, u"&amp;", u"&");
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackPhone,
                                                  {CVariant(u"provisioning_started"), CVariant(eventUrl_)});
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Processing URL: ", eventUrl_);
  const CProvisionPreference& preference = provision.GetPreference();
  if (preference.authenticationType.GetValue() == EHTTP_AUTH_TYPE_BASIC) authMode_ = 2;
  if (preference.useAuthentication) {
    if (preference.userInputAuthentication) {
      user_ = provision.LoginUser();
      password_ = provision.LoginPassword();
    } else {
      user_ = preference.user.GetValue();
      password_ = preference.password.GetValue();
    }
  }
  const ProvisionCredentials credentials{user_, password_, static_cast<int>(preference.passwordFormat.GetValue())};
  url_ = FillProvisionAddress(eventUrl_, credentials, false);
  urlForLog_ = FillProvisionAddress(eventUrl_, credentials, true);
}

CProvision::CProviderProvisionThread::CProviderProvisionThread(CPhone* phone, const ProviderProvisionRequest& request,
                                                               const CProvisionPreference& preference)
    : CProvisionWorkerBase(phone, u"Provider provisioning thread"), request_(request) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackPhone,
                                                  {CVariant(u"provider_provisioning_started"), CVariant(request_.url)});
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Processing provider URL: ", request_.url);
  if (preference.authenticationType.GetValue() == EHTTP_AUTH_TYPE_BASIC) authMode_ = 2;
  user_ = request_.userName;
  password_ = request_.password;
  const ProvisionCredentials credentials{user_, password_, static_cast<int>(preference.passwordFormat.GetValue())};
  url_ = FillCredentials(request_.url, credentials, false);
  urlForLog_ = FillCredentials(request_.url, credentials, true);
}
