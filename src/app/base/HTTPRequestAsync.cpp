// The asynchronous HTTP request: the transfer on its worker thread and the callback that
// reports it on the application thread.
#include "app/base/HTTPRequestAsync.h"

#include <utility>
#include <vector>

#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TextConvert.h"
#include "app/framework/UpDown.h"
#include "app/framework/Variant.h"

namespace {
constexpr const char16_t* kFormContentType = u"application/x-www-form-urlencoded";
constexpr int kNoAuthentication = 1;
}  // namespace

CHTTPRequestAsync::CHTTPRequestAsync(int64_t requestId, int32_t method, std::u16string url, std::u16string data)
    : CWorkerThread(u"HTTP request async"),
      requestId_(requestId),
      url_(std::move(url)),
      data_(std::move(data)),
      method_(method) {}

bool CHTTPRequestAsync::Launch(int64_t requestId, int32_t method, const std::u16string& url,
                               const std::u16string& data) {
  auto* request = new CHTTPRequestAsync(requestId, method, url, data);
  if (request->Start([request](CWorkerThread&) { return request->Complete(); })) return true;
  // No thread, so no completion will ever delete it.
  delete request;
  return false;
}

bool CHTTPRequestAsync::IsAllowedURL(const std::u16string& url) {
  // Schemes are case-insensitive (RFC 3986 3.1); only the scheme's length is lowered.
  const std::u16string scheme = U16ToLower(url.substr(0, 8));
  return U16StartsWith(scheme, u"http://") || U16StartsWith(scheme, u"https://");
}

std::u16string CHTTPRequestAsync::GetURL(const std::u16string& url, const std::u16string& data) {
  if (data.empty()) return url;
  return url + (url.find(u'?') == std::u16string::npos ? u"?" : u"&") + U16URLEncode(data);
}

void CHTTPRequestAsync::Run() {
  if ((method_ != kGet && method_ != kPost) || !IsAllowedURL(url_)) return;
  CUpDown client(nullptr);
  if (method_ == kPost) {
    std::istringstream body(U16ToUTF8(data_));
    resultCode_ = client.Post(url_, &body_, &body, kFormContentType, u"", u"", kNoAuthentication);
    return;
  }
  resultCode_ = client.Get(GetURL(url_, data_), &body_, u"", u"", kNoAuthentication);
}

bool CHTTPRequestAsync::Complete() {
  const std::string bytes = body_.str();
  std::vector<CVariant> arguments = {CVariant::FromLong(requestId_), CVariant(url_), CVariant::FromLong(resultCode_),
                                     CVariant(UTF8ToU16(bytes.c_str()))};
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackHttpRequest, arguments);
  return true;
}
