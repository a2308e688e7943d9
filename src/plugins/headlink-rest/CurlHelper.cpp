// The hub client's transfer.
#include "plugins/headlink-rest/CurlHelper.h"

#include <curl/curl.h>

// Runs blocking GET requests over one easy handle that is kept between requests. The setters of
// the address parts only rebuild the base URL text; libcurl gets the full URL at each Perform. A
// handle that could not be set up is left null, and the next Perform tries Reset again.
CCurlHelper::CCurlHelper(FILE* target) : target_(target) {
  UpdateUrl();
  Reset();
}

CCurlHelper::~CCurlHelper() { Cleanup(); }

bool CCurlHelper::Reset() {
  Cleanup();
  handle_ = curl_easy_init();
  if (handle_ == nullptr) return false;
  // The chain stops at the first option that is refused.
  bool ok = curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
            curl_easy_setopt(handle_, CURLOPT_WRITEDATA, target_) == CURLE_OK &&
            // The library's threads must not take signals for name look-ups.
            curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs) == CURLE_OK &&
            curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, kRequestLimitMs) == CURLE_OK &&
            // The hub runs on this machine: a proxy named by the environment has no part in it.
            curl_easy_setopt(handle_, CURLOPT_PROXY, "") == CURLE_OK;
  // A half-configured handle is not kept, so IsInit() being true means that every option above was
  // accepted.
  if (!ok) Cleanup();
  return ok;
}

void CCurlHelper::SetFile(FILE* target) {
  target_ = target;
  // Without a handle, storing the target is enough, because Reset hands target_ to the handle it
  // creates.
  if (handle_ != nullptr) curl_easy_setopt(handle_, CURLOPT_WRITEDATA, target_);
}

void CCurlHelper::SetBaseUrl(const std::string& protocol, const std::string& address, int port) {
  protocol_ = protocol;
  address_ = address;
  port_ = port;
  UpdateUrl();
}

void CCurlHelper::SetProtocol(const std::string& protocol) {
  protocol_ = protocol;
  UpdateUrl();
}

void CCurlHelper::SetAddress(const std::string& address) {
  address_ = address;
  UpdateUrl();
}

void CCurlHelper::SetPortNumber(int port) {
  port_ = port;
  UpdateUrl();
}

void CCurlHelper::UpdateUrl() {
  char url[1024];
  std::snprintf(url, sizeof url, "%s://%s:%d/Spokes/", protocol_.c_str(), address_.c_str(), port_);
  baseUrl_ = url;
}

bool CCurlHelper::Perform(const std::string& command) {
  if (handle_ == nullptr && !Reset()) return false;
  const std::string url = baseUrl_ + command;
  if (curl_easy_setopt(handle_, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
  // No option makes libcurl fail on an HTTP error status, so an error page also counts as
  // completed and its body lands in the file.
  return curl_easy_perform(handle_) == CURLE_OK;
}

std::optional<std::string> CCurlHelper::UrlEscape(const std::string& text) {
  if (handle_ == nullptr) return std::nullopt;
  // For length 0 libcurl measures the text itself, so an empty value yields an empty result, not a
  // failure.
  char* escaped = curl_easy_escape(handle_, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return std::nullopt;
  std::string result = escaped;
  curl_free(escaped);
  return result;
}

void CCurlHelper::Cleanup() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  // The null lets Cleanup run twice: CHubBasic's destructor calls it, and this class's destructor
  // calls it again.
  handle_ = nullptr;
}
