// libcurl easy transfers; see HttpRequest.h.
#include "xservice/web/HttpRequest.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/trust/root_certificates.h"
#include "utils/base/url_encoding.h"

namespace XCommonImp {
namespace {

void InitializeLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kTransferTimeoutSeconds = 600;

}  // namespace

HttpRequest::HttpRequest() {
  InitializeLibrary();
  easy_ = curl_easy_init();
}

HttpRequest::~HttpRequest() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

void HttpRequest::Get(const std::string& url) {
  url_ = url;
  post_ = false;
}

void HttpRequest::Post(const std::string& url) {
  url_ = url;
  post_ = true;
}

void HttpRequest::SetUserAgent(const std::string& agent) {
  if (easy_) curl_easy_setopt(static_cast<CURL*>(easy_), CURLOPT_USERAGENT, agent.c_str());
}

void HttpRequest::SetCredentials(const std::string& user, const std::string& password) {
  if (!easy_) return;
  CURL* easy = static_cast<CURL*>(easy_);
  curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
}

void HttpRequest::SetBody(const char* bytes, size_t length, const std::string& contentType) {
  body_.assign(bytes ? bytes : "", bytes ? length : 0);
  readPosition_ = 0;
  AddHeader("Content-Type", contentType);
}

void HttpRequest::AddHeader(const std::string& name, const std::string& value) {
  headers_.push_back(name + ": " + value);
}

size_t HttpRequest::OnWrite(char* data, size_t size, size_t count, void* self) {
  static_cast<HttpRequest*>(self)->response_.append(data, size * count);
  return size * count;
}

size_t HttpRequest::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* request = static_cast<HttpRequest*>(self);
  const size_t n = std::min(size * count, request->body_.size() - request->readPosition_);
  std::memcpy(buffer, request->body_.data() + request->readPosition_, n);
  request->readPosition_ += n;
  return n;
}

int HttpRequest::OnSeek(void* self, long long offset, int origin) {
  auto* request = static_cast<HttpRequest*>(self);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > request->body_.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  request->readPosition_ = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int HttpRequest::Perform() {
  if (!easy_) return CURLE_OUT_OF_MEMORY;
  CURL* easy = static_cast<CURL*>(easy_);
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string bundle = qtx::platform::trust::SystemBundlePath();
  if (::access(bundle.c_str(), R_OK) == 0) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpRequest::OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  if (post_) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpRequest::OnRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    // An authentication round sends the body again from its start.
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &HttpRequest::OnSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    readPosition_ = 0;
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers_) list = curl_slist_append(list, header.c_str());
  // A small body would otherwise wait a second for "100 Continue".
  if (post_) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  response_.clear();
  const CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (code != CURLE_OK) return static_cast<int>(code);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return IsSuccess(static_cast<int>(status)) ? 200 : static_cast<int>(status);
}

std::string HttpRequest::TakeResponse() { return std::move(response_); }

std::string PercentEncode(const std::string& value) { return qtx::utils::UrlEncodeUnreserved(value); }

std::string PercentDecode(const std::string& value) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
      out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string UrlForLog(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = out.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = out.find('/', start);
  const size_t at = out.rfind('@', slash == std::string::npos ? out.size() : slash);
  if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
  return out;
}

}  // namespace XCommonImp
