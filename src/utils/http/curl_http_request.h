// One HTTP exchange over libcurl: the owner sets URL, method, headers, body, credentials
// and proxy, starts it, and receives exactly one outcome through CurlHttpHandler on the
// timer-queue thread (progress reports excepted: those come from the transfer thread).
// Settings and Start/Stop belong to the owner's thread; libcurl's callbacks run on the
// transfer manager's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "utils/http/curl_request.h"
#include "utils/http/http_text.h"

namespace qtx::utils {

// The kind of authentication for the server and, separately, for the owner's proxy.
enum FetchAuthFlags : int {
  AllowUnsafe = 1,  // no HTTP authentication, credentials unused
  SafeOnly = 2,     // CURLAUTH_ANYSAFE: every method except Basic
  Any = 3,          // CURLAUTH_ANY: every method, Basic included
};
const char* FetchAuthFlagsName(int flags);

// Method codes; 5 has no verb of its own and is sent as GET.
enum HttpMethod : int {
  HttpGet = 1,
  HttpPost = 2,
  HttpPut = 3,
  HttpDelete = 4,
  HttpGetAlias = 5,
  HttpUpdate = 6,
  HttpPropfind = 7,
};

using HeaderMap = std::multimap<std::string, std::string, HeaderNameLess>;

class CurlHttpHandler {
 public:
  virtual ~CurlHttpHandler() = default;
  virtual void OnCurlFailure(int curlCode, const std::string& curlText) = 0;
  // reason and body refer to the request's members: copy them before releasing it.
  virtual void OnHttpFailure(int statusCode, const std::string& reason, const std::string& body) = 0;
  virtual void OnSuccess(int statusCode, const std::string& reason, const std::string& body) = 0;
  // Called on the transfer thread; non-zero aborts. Must not start or stop any request.
  virtual int OnProgress(int64_t now, int64_t total) = 0;
};

class CurlHttpRequest : public CurlRequest {
 public:
  enum State : int { Init = 0, Working = 1, Complete = 2 };
  static const char* StateName(int state);

  // Responses larger than this are cut here (the truncation flag tells).
  static constexpr size_t kMaxBody = 2147483647;

  CurlHttpRequest(const std::string& url, CurlHttpHandler* handler, bool wantsProgress);
  ~CurlHttpRequest() override;

  // Settings: only while the request is not Working.
  void SetUrl(const std::string& url) { url_ = url; }
  const std::string& GetUrl() const { return url_; }
  void SetMethod(int method, const std::string& customMethod);
  void AddHeader(const std::string& name, const std::string& value);
  void RemoveHeader(const std::string& name);
  void ClearHeaders() { requestHeaders_.clear(); }
  HeaderMap& GetRequestHeaders() { return requestHeaders_; }
  const HeaderMap& GetRequestHeaders() const { return requestHeaders_; }
  void SetBody(const std::string& contentType, const std::string& body);
  // Takes the bytes over: a large upload is not held twice.
  void SetBody(const std::string& contentType, std::string&& body);
  void ClearBody();
  void SetAuthentication(int kind, const std::string& userName, const std::string& password);
  void SetProxy(const std::string& proxyUrl) { proxyUrl_ = proxyUrl; }
  void SetProxyAuthentication(int kind, const std::string& userName, const std::string& password);
  void SetUserAgent(const std::string& userAgent) { userAgent_ = userAgent; }
  void SetFollowLocation(bool follow) { followLocation_ = follow; }
  void SetUnrestrictedAuth(bool unrestricted) { unrestrictedAuth_ = unrestricted; }
  void SetVerifyPeer(bool verify) { verifyPeer_ = verify; }
  // Ends the transfer as a time-out (CURLE_OPERATION_TIMEDOUT) once it runs below
  // bytesPerSecond for `seconds`; 0 seconds: no limit (the default).
  void SetStallLimit(long bytesPerSecond, long seconds) {
    stallBytesPerSecond_ = bytesPerSecond;
    stallSeconds_ = seconds;
  }

  // 0 when registered with the manager; a restart when Working. Throws std::bad_weak_ptr
  // when no std::shared_ptr owns the request.
  virtual int Start();
  // Stops a running transfer; nothing is reported for it.
  int Stop();

  // Results, for the handler callbacks.
  const HeaderMap& GetResponseHeaders() const { return responseHeaders_; }
  const std::string& GetResponseBody() const { return body_; }
  const std::string& GetEffectiveUrl() const { return effectiveUrl_; }
  bool IsBodyTruncated() const { return bodyTruncated_; }
  bool IsComplete() const { return state_.load() == Complete; }
  int GetState() const { return state_.load(); }

  // Called by libcurl and the manager on the worker thread.
  void OnSetup(CURL* easy) override;
  void OnComplete(CURL* easy, CURLcode result) override;
  size_t OnHeader(const char* data, size_t length) override;
  size_t OnWrite(const char* data, size_t length) override;
  size_t OnRead(char* buffer, size_t capacity) override;
  int OnSeek(int64_t offset, int origin) override;
  bool WantsProgress() override { return wantsProgress_; }
  int OnProgress(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal,
                 int64_t uploadNow) override;
  static CURLcode OnSslContext(CURL* easy, void* sslContext, void* data);

 protected:
  // For derived requests that build their body in place (multipart forms).
  std::string& MutableBody() { return sendBody_; }
  const std::string& GetContentType() const { return contentType_; }
  void SetContentType(const std::string& contentType) { contentType_ = contentType; }

 private:
  void SetState(int state);
  int InternalStart();
  int InternalStop();
  void ResetResponse();
  void ProcessCurHeader();
  void ProcessRequestLine(const std::string& line);
  void OnHeaderComplete();
  void BuildHeaderList();
  // Posts the outcome; the task finds the request through a weak reference.
  void PostOutcome(CURLcode result);

  // Request settings.
  std::string url_;
  std::string effectiveUrl_;  // final URL after redirects, filled at completion
  std::string proxyUrl_;      // the owner's proxy; empty = none
  bool followLocation_ = true;
  bool unrestrictedAuth_ = false;  // false: credentials are not sent to other hosts
  bool verifyPeer_ = true;
  long stallBytesPerSecond_ = 0;
  long stallSeconds_ = 0;  // 0: no stall limit
  char errorText_[CURL_ERROR_SIZE] = {};  // libcurl's detail of a failure, while working
  std::string failureDetail_;             // that detail, kept at completion
  std::string missingBundle_;             // the CA bundle looked for and not found; empty when found

  // Response state, written by the worker while Working.
  std::string curHeader_;  // the header line being gathered (with its folded parts)
  std::string rawHeaders_;
  std::string protocol_;
  std::string version_;
  int statusCode_ = -1;
  std::string reason_;
  HeaderMap responseHeaders_;

  HeaderMap requestHeaders_;
  curl_slist* headerList_ = nullptr;  // owned, rebuilt at every set-up

  bool statusLineSeen_ = false;
  bool blockComplete_ = false;  // the empty line that ends a header block was seen

  std::string body_;
  bool bodyTruncated_ = false;

  int authKind_ = AllowUnsafe;
  std::string userName_;
  std::string password_;
  int proxyAuthKind_ = AllowUnsafe;
  std::string proxyUserName_;
  std::string proxyPassword_;

  std::string userAgent_;

  std::string sendBody_;  // any bytes
  std::string contentType_;
  uint64_t uploadPos_ = 0;  // next body byte for libcurl

  int method_ = HttpGet;
  std::string customMethod_;

  std::atomic<int> state_{Init};
  CurlHttpHandler* handler_;  // not owned
  const bool wantsProgress_;
  uint64_t ownerId_ = 0;  // timer-queue owner of the posted outcomes
};

}  // namespace qtx::utils
