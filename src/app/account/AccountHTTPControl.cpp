// HTTP phone control: an account of the protocol "http_phone_control" remote-controls a
// telephone device by plain HTTP GET requests (dial, answer, hang up) built from its options.
// URLs are built on the application thread; each request runs on a worker thread of its own
// and its completion returns to the application thread.
#include "app/account/Account.h"
#include "app/account/AccountPhone.h"
#include "app/account/HTTPControlRequestAsync.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

constexpr char kSource[] = "Account";

// A host text that could end the authority part early, and so send the request (with the
// device's credentials) to another host or path: "/", "?", "#", "@", white space and other
// control characters.
bool IsSafeHost(const std::u16string& host) {
  for (char16_t c : host) {
    if (c == u'/' || c == u'?' || c == u'#' || c == u'@' || c == u'\\' || c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The URL as an error text: the password of the user information left out.
std::u16string WithoutPassword(const std::u16string& url) {
  const size_t authority = url.find(u"://");
  if (authority == std::u16string::npos) return url;
  const size_t start = authority + 3;
  const size_t at = url.find(u'@', start);
  const size_t end = url.find_first_of(u"/?#", start);
  if (at == std::u16string::npos || (end != std::u16string::npos && end < at)) return url;
  const size_t colon = url.find(u':', start);
  if (colon == std::u16string::npos || colon > at) return url;
  return url.substr(0, colon) + url.substr(at);
}

}  // namespace

std::u16string CAccount::GetHTTPControlURL() const {
  const std::u16string& hostText = host.GetValue();
  if (!IsSafeHost(hostText)) return {};
  std::u16string url = u"http://";
  const std::u16string& user = username.GetValue();
  const std::u16string& secret = password.GetValue();
  // Percent-encoded (RFC 3986 3.2.1): a password such as "p@ss/x" stays inside the user
  // information instead of naming the host and path the request goes to.
  if (!user.empty() && !secret.empty()) url += Concat(U16URLEncodeComponent(user), u":", U16URLEncodeComponent(secret), u"@");
  return Concat(url, hostText, u"/", context.GetValue(), u"?");
}

void CAccount::HTTPControlDial(const std::u16string& number) {
  const std::u16string base = GetHTTPControlURL();
  if (base.empty()) return RefuseHTTPControlHost();
  std::u16string url = Concat(base, httpPhoneControlParamNumber.GetValue(), U16URLEncode(number));
  if (!httpPhoneControlParamOutgoingURI.GetValue().empty())
    url += Concat(u"&", httpPhoneControlParamOutgoingURI.GetValue());
  HTTPControlSend(url);
}

void CAccount::HTTPControlAnswer() {
  const std::u16string base = GetHTTPControlURL();
  if (base.empty()) return RefuseHTTPControlHost();
  HTTPControlSend(Concat(base, httpPhoneControlParamAnswer.GetValue()));
}

void CAccount::HTTPControlHangup() {
  const std::u16string base = GetHTTPControlURL();
  if (base.empty()) return RefuseHTTPControlHost();
  HTTPControlSend(Concat(base, httpPhoneControlParamHangup.GetValue()));
}

void CAccount::RefuseHTTPControlHost() {
  // Control characters are shown as "?": the text goes into the log and to the user interface.
  std::u16string shown = host.GetValue();
  for (char16_t& c : shown)
    if (c < 0x20 || c == 0x7F) c = u'?';
  LogApp(kSource, __LINE__, eLogLevelError,
         Concat(u"Account (", name, u"): HTTP phone control host '", shown, u"' is not a host name; nothing sent."));
  ClearDetailedError();
  detailedError->Set(127, Concat(u"Invalid HTTP phone control host: ", shown), EERROR_LAYER_APPLICATION,
                     kHTTPControlInvalidHost, 0);
  if (IAccountPhone* phone = GetAccountPhone(GetPhone())) phone->OnAccountHTTPControlRequest(this);
}

void CAccount::HTTPControlSend(const std::u16string& url) {
  auto* request = new CHTTPControlRequestAsync(url);
  // The account may be removed while the device is slow to answer: the completion then finds
  // it gone and touches nothing.
  TWeakPtr<CAccount> account(this);
  const bool started = request->Start([account](CWorkerThread& worker) {
    auto& finished = static_cast<CHTTPControlRequestAsync&>(worker);
    if (TRefCountPtr<CAccount> held = account.Lock()) {
      held->OnHTTPControlResult(finished.GetResult(), finished.GetURL());
    } else {
      LogApp(kSource, __LINE__, eLogLevelDebug, u"HTTP control request finished after its account was removed.");
    }
    return true;
  });
  // The worker-thread service has logged the failure; no completion will run.
  if (!started) delete request;
}

void CAccount::OnHTTPControlResult(int64_t result, const std::u16string& url) {
  ClearDetailedError();
  if (result != 200) {
    detailedError->Set(127, WithoutPassword(url), EERROR_LAYER_HTTP, static_cast<int>(result), 0);
  }
  if (IAccountPhone* phone = GetAccountPhone(GetPhone())) phone->OnAccountHTTPControlRequest(this);
}
