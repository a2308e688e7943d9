// One HTTP exchange over libcurl; see curl_http_request.h. The response header block is
// parsed line by line as libcurl hands it over (on the transfer thread); outcomes go to the
// timer queue so that owners never run on the transfer thread.
#include "utils/http/curl_http_request.h"

#include <openssl/ssl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/trust/root_certificates.h"
#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"
#include "utils/http/curl_manager.h"
#include "utils/http/proxy_manager.h"
#include "utils/security/security.h"

namespace qtx::utils {
namespace {

constexpr const char* kBlanks = " \t";

// A server names the size it will send; reserving more than this up front would let any
// peer make us commit memory it never sends. Bodies still grow to kMaxBody as they arrive.
constexpr size_t kMaxReserve = size_t{64} << 20;

long AuthMask(int kind) {
  switch (kind) {
    case SafeOnly: return static_cast<long>(CURLAUTH_ANYSAFE);
    case Any: return static_cast<long>(CURLAUTH_ANY);
    default: return static_cast<long>(CURLAUTH_NONE);
  }
}

// Why a server's certificate could not be checked on a machine without a CA bundle.
std::string MissingBundleText(const std::string& bundle) {
  return "the system has no CA bundle (" + bundle +
         " is missing or unreadable): install the package ca-certificates, or name a bundle in SSL_CERT_FILE";
}

}  // namespace

const char* FetchAuthFlagsName(int flags) {
  switch (flags) {
    case AllowUnsafe: return "AllowUnsafe";
    case SafeOnly: return "SafeOnly";
    case Any: return "Any";
    default: return "";
  }
}

const char* CurlHttpRequest::StateName(int state) {
  switch (state) {
    case Init: return "Init";
    case Working: return "Working";
    case Complete: return "Complete";
    default: return "";
  }
}

CurlHttpRequest::CurlHttpRequest(const std::string& url, CurlHttpHandler* handler, bool wantsProgress)
    : url_(url), userAgent_(CurlManager::GetUserAgent()), handler_(handler),
      wantsProgress_(wantsProgress) {
  TimerQueue::NewOwnerId(ownerId_);
  QTX_UTILS_LOG(logger::kDebug, "CurlHttpRequest: " << static_cast<const void*>(this));
}

CurlHttpRequest::~CurlHttpRequest() {
  QTX_UTILS_LOG(logger::kDebug, "~CurlHttpRequest: " << static_cast<const void*>(this));
  // Working here means the manager itself is going away and releasing its references: it
  // cannot be called back, and no shared_ptr to this request can be made any more.
  if (state_.load() != Working) Stop();
  if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  TimerQueue::ReleaseOwner(&ownerId_);
}

void CurlHttpRequest::SetMethod(int method, const std::string& customMethod) {
  method_ = method;
  customMethod_ = customMethod;
}

void CurlHttpRequest::AddHeader(const std::string& name, const std::string& value) {
  requestHeaders_.emplace(name, value);
}

void CurlHttpRequest::RemoveHeader(const std::string& name) { requestHeaders_.erase(name); }

void CurlHttpRequest::SetBody(const std::string& contentType, const std::string& body) {
  contentType_ = contentType;
  sendBody_ = body;
}

void CurlHttpRequest::SetBody(const std::string& contentType, std::string&& body) {
  contentType_ = contentType;
  sendBody_ = std::move(body);
}

void CurlHttpRequest::ClearBody() {
  contentType_.clear();
  sendBody_.clear();
}

void CurlHttpRequest::SetAuthentication(int kind, const std::string& userName, const std::string& password) {
  authKind_ = kind;
  userName_ = userName;
  password_ = password;
}

void CurlHttpRequest::SetProxyAuthentication(int kind, const std::string& userName,
                                             const std::string& password) {
  proxyAuthKind_ = kind;
  proxyUserName_ = userName;
  proxyPassword_ = password;
}

void CurlHttpRequest::SetState(int state) {
  QTX_UTILS_LOG(logger::kDebug, "State: " << static_cast<const void*>(this) << "; "
                                          << StateName(state_.load()) << " -> " << StateName(state));
  state_.store(state);
}

int CurlHttpRequest::Start() {
  QTX_UTILS_LOG(logger::kDebug, "Start: " << static_cast<const void*>(this));
  if (state_.load() == Working) {
    SetState(Init);
    if (int result = InternalStop(); result != 0) return result;
  }
  SetState(Working);
  const int result = InternalStart();
  // A request the manager refused is not running: leaving it Working would make every
  // later Stop and Start fail against the manager.
  if (result != 0) SetState(Init);
  return result;
}

int CurlHttpRequest::Stop() {
  QTX_UTILS_LOG(logger::kDebug, "Stop: " << static_cast<const void*>(this));
  if (state_.load() == Working) {
    if (int result = InternalStop(); result != 0) return result;
  }
  SetState(Init);
  return 0;
}

int CurlHttpRequest::InternalStart() {
  std::shared_ptr<CurlRequest> self = shared_from_this();  // throws std::bad_weak_ptr
  CurlRequest::Init();
  const int result = CurlManager::GetInstance().AddRequest(self);
  if (result != 0) {
    QTX_UTILS_LOG(logger::kError,
                  "InternalStart: " << static_cast<const void*>(this) << "; Failed to add request");
  }
  return result;
}

int CurlHttpRequest::InternalStop() {
  const int result = CurlManager::GetInstance().RemoveRequest(shared_from_this());
  if (result != 0) {
    QTX_UTILS_LOG(logger::kError,
                  "InternalStop: " << static_cast<const void*>(this) << "; Failed to remove request");
  }
  return result;
}

void CurlHttpRequest::OnSetup(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  // TLS 1.0 and 1.1 are broken (RFC 8996): nothing older than 1.2, checked or not. libcurl's
  // detail (the TLS alert, say) goes with the failure.
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  errorText_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, followLocation_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, unrestrictedAuth_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, stallSeconds_ > 0 ? stallBytesPerSecond_ : 0L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds_ > 0 ? stallSeconds_ : 0L);

  // Only the registry and the owner decide about proxies: an empty proxy text keeps libcurl
  // from picking one up from the environment on its own, and an empty no-proxy list keeps
  // the environment's exceptions from applying to a proxy the user typed in.
  const ProxyResult registry = ProxyManager::GetInstance().GetForUrl(url_.c_str());
  std::string proxy;
  std::string noProxy;
  if (registry.HasEntry()) {
    const ProxyEntry& entry = registry.Entry();
    proxy = entry.host;
    noProxy = entry.noProxy;
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(entry.port));
    if (entry.credentials) {
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANYSAFE));
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, entry.credentials->userName.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, entry.credentials->password.c_str());
    }
  }

  if (verifyPeer_) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlHttpRequest::OnSslContext);
    // The roots are the system bundle's, the one the context callback loads (SSL_CERT_FILE
    // may name another). Without a bundle libcurl would refuse every request before the
    // handshake, servers the user accepted too, with a text that names no file: the request
    // goes on with the user's certificates alone and its failure says what is missing.
    const std::string bundle = platform::trust::SystemBundlePath();
    if (::access(bundle.c_str(), R_OK) == 0) {
      missingBundle_.clear();
      curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
    } else {
      missingBundle_ = bundle;
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
  } else {
    missingBundle_.clear();
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  }

  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, AuthMask(authKind_));
  if (authKind_ == SafeOnly || authKind_ == Any) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, userName_.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password_.c_str());
  }

  if (!proxyUrl_.empty()) {
    proxy = proxyUrl_;
    noProxy.clear();
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, AuthMask(proxyAuthKind_));
    if (proxyAuthKind_ == SafeOnly || proxyAuthKind_ == Any) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxyUserName_.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
    }
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());

  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent_.c_str());

  if (!sendBody_.empty()) {
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(sendBody_.size()));
  }
  if (!contentType_.empty()) {
    RemoveHeader("Content-Type");
    AddHeader("Content-Type", contentType_);
  }

  switch (method_) {
    case HttpPost:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sendBody_.size()));
      break;
    case HttpPut:
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      break;
    case HttpDelete:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case HttpUpdate:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "UPDATE");
      break;
    case HttpPropfind:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PROPFIND");
      break;
    default:  // 1, 5 and unknown codes
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
  }
  if (!customMethod_.empty()) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, customMethod_.c_str());

  if (!requestHeaders_.empty()) {
    BuildHeaderList();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);
  }

  ResetResponse();
  uploadPos_ = 0;
}

void CurlHttpRequest::BuildHeaderList() {
  if (headerList_ != nullptr) {
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
  }
  for (const auto& [name, value] : requestHeaders_) {
    // A header text broken by CR or LF would start a header (or a request) of its own.
    const std::string line = StripLineBreaks(name) + ": " + StripLineBreaks(value);
    if (curl_slist* grown = curl_slist_append(headerList_, line.c_str()); grown != nullptr) {
      headerList_ = grown;
    }
  }
}

void CurlHttpRequest::ResetResponse() {
  rawHeaders_.clear();
  curHeader_.clear();
  protocol_.clear();
  version_.clear();
  reason_.clear();
  responseHeaders_.clear();
  body_.clear();
  statusLineSeen_ = false;
  blockComplete_ = false;
  bodyTruncated_ = false;
  statusCode_ = -1;
}

CURLcode CurlHttpRequest::OnSslContext(CURL* easy, void* sslContext, void* data) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  security::LoadSystemCertificates(SSL_CTX_get_cert_store(context));
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, &security::verifyCallback);
  return CURLE_OK;
}

size_t CurlHttpRequest::OnHeader(const char* data, size_t length) {
  if (blockComplete_) ResetResponse();  // a new response (after 1xx or a redirect)
  const std::string line(data, length);
  rawHeaders_ += line;
  const char first = length > 0 ? data[0] : '\n';
  if (first == '\r' || first == '\n') {
    ProcessCurHeader();
    curHeader_.clear();
    OnHeaderComplete();
    blockComplete_ = true;
    return length;
  }
  if (first == ' ' || first == '\t') {
    curHeader_ += ' ';
  } else {
    ProcessCurHeader();
    curHeader_.clear();
  }
  curHeader_ += Trim(line, kBlanks);
  return length;
}

void CurlHttpRequest::ProcessCurHeader() {
  if (curHeader_.empty()) return;
  if (!statusLineSeen_) {
    ProcessRequestLine(curHeader_);
    statusLineSeen_ = true;
    return;
  }
  const size_t colon = curHeader_.find(':');
  if (colon == std::string::npos) {
    QTX_UTILS_LOG(logger::kError, "ProcessCurHeader: " << static_cast<const void*>(this)
                                                       << "; Parse error on header line: " << curHeader_);
    responseHeaders_.emplace(std::string(), std::string());
    return;
  }
  std::string name = Trim(curHeader_.substr(0, colon), kBlanks);
  std::string value = Trim(StripLineBreaks(curHeader_.substr(colon + 1)), kBlanks);
  responseHeaders_.emplace(std::move(name), std::move(value));
}

void CurlHttpRequest::ProcessRequestLine(const std::string& line) {
  auto fail = [&] {
    QTX_UTILS_LOG(logger::kError, "ProcessRequestLine: " << static_cast<const void*>(this)
                                                         << "; Parse error on status line: " << line);
  };
  std::string rest = Trim(line, kBlanks);

  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return fail();
  protocol_ = rest.substr(0, slash);
  rest = Trim(rest.substr(slash), "/");

  size_t blank = rest.find_first_of(kBlanks);
  if (blank == std::string::npos) return fail();
  version_ = rest.substr(0, blank);
  rest = Trim(rest.substr(blank), kBlanks);

  blank = rest.find_first_of(kBlanks);
  try {
    statusCode_ = std::stoi(rest.substr(0, blank));
  } catch (const std::exception&) {
    return fail();
  }
  if (blank == std::string::npos) return fail();
  rest = rest.substr(blank);

  reason_ = Trim(StripLineBreaks(rest), kBlanks);
}

void CurlHttpRequest::OnHeaderComplete() {
  auto length = responseHeaders_.find("content-length");
  if (length == responseHeaders_.end()) return;
  try {
    const unsigned long size = std::stoul(length->second);
    body_.reserve(std::min<unsigned long>(size, kMaxReserve));
  } catch (const std::exception& e) {
    QTX_UTILS_LOG(logger::kError,
                  "OnHeaderComplete: Failed with exception= " << e.what() << ", cl->second= " << length->second);
  }
}

size_t CurlHttpRequest::OnWrite(const char* data, size_t length) {
  if (body_.size() + length <= kMaxBody) {
    body_.append(data, length);
  } else {
    bodyTruncated_ = true;
  }
  return length;
}

size_t CurlHttpRequest::OnRead(char* buffer, size_t capacity) {
  if (uploadPos_ >= sendBody_.size()) return 0;
  const size_t count = std::min<size_t>(sendBody_.size() - uploadPos_, capacity);
  std::memcpy(buffer, sendBody_.data() + uploadPos_, count);
  uploadPos_ += count;
  return count;
}

int CurlHttpRequest::OnSeek(int64_t offset, int origin) {
  if (origin == SEEK_END) {
    offset += static_cast<int64_t>(sendBody_.size());
  } else if (origin == SEEK_CUR) {
    offset += static_cast<int64_t>(uploadPos_);
  } else if (origin != SEEK_SET) {
    return 1;
  }
  if (offset < 0 || static_cast<uint64_t>(offset) > sendBody_.size()) return 1;
  uploadPos_ = static_cast<uint64_t>(offset);
  return 0;
}

int CurlHttpRequest::OnProgress(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal,
                                int64_t uploadNow) {
  if (handler_ == nullptr) return 0;
  if (downloadTotal != 0) return handler_->OnProgress(downloadNow, downloadTotal);
  return handler_->OnProgress(uploadNow, uploadTotal);
}

void CurlHttpRequest::OnComplete(CURL* easy, CURLcode result) {
  ProcessCurHeader();
  curHeader_.clear();
  SetState(Complete);
  // The buffer is the handle's only while it runs: its text is kept now.
  failureDetail_ = result != CURLE_OK ? std::string(errorText_) : std::string();
  if (result == CURLE_OK) {
    char* effective = nullptr;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
      effectiveUrl_ = effective;
    } else {
      QTX_UTILS_LOG(logger::kDebug, "OnComplete: " << static_cast<const void*>(this)
                                                   << "; Failed to retrieve effective URL. Using "
                                                   << HideUrlQueries(url_));
      effectiveUrl_ = url_;
    }
  }
  PostOutcome(result);
}

void CurlHttpRequest::PostOutcome(CURLcode result) {
  // The task holds only a weak reference: an owner that lets the request go before the task
  // runs must not leave it pointing at freed memory (ReleaseOwner cannot withdraw a task
  // that the queue has already taken).
  std::weak_ptr<CurlRequest> weak = weak_from_this();
  TimerQueue::GetInstance().Schedule(
      [weak, result] {
        std::shared_ptr<CurlRequest> strong = weak.lock();
        if (!strong) return;
        auto* request = static_cast<CurlHttpRequest*>(strong.get());
        CurlHttpHandler* handler = request->handler_;
        if (handler == nullptr) return;
        if (result != CURLE_OK) {
          std::string text = curl_easy_strerror(result);
          // A failed TLS handshake says more in libcurl's detail (the alert, say).
          const bool tls = result == CURLE_SSL_CONNECT_ERROR || result == CURLE_PEER_FAILED_VERIFICATION;
          if (tls && !request->failureDetail_.empty()) text += ": " + request->failureDetail_;
          if ((tls || result == CURLE_SSL_CACERT_BADFILE) && !request->missingBundle_.empty()) {
            text += "; " + MissingBundleText(request->missingBundle_);
            QTX_UTILS_LOG(logger::kError, "OnCurlFailure: " << HideUrlQueries(request->url_) << "; " << text);
          }
          handler->OnCurlFailure(result, text);
        } else if (request->statusCode_ >= 200 && request->statusCode_ <= 299) {
          handler->OnSuccess(request->statusCode_, request->reason_, request->body_);
        } else {
          handler->OnHttpFailure(request->statusCode_, request->reason_, request->body_);
        }
      },
      ownerId_, 0);
}

}  // namespace qtx::utils
