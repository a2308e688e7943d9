// One blocking HTTP transfer over a libcurl easy handle, made anew for every request of a
// contact source and run on its worker thread. Peers and host names are verified against the
// system CA bundle ($SSL_CERT_FILE when set); the whole transfer may take 600 seconds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace XCommonImp {

class HttpRequest {
 public:
  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  void Get(const std::string& url);
  void Post(const std::string& url);
  void SetUserAgent(const std::string& agent);
  // Sent as "user:password" with any scheme the server offers.
  void SetCredentials(const std::string& user, const std::string& password);
  // Keeps a copy and adds "Content-Type: <type>".
  void SetBody(const char* bytes, size_t length, const std::string& contentType);
  void AddHeader(const std::string& name, const std::string& value);

  // The libcurl error code of a failed transfer (6 unresolved host, 7 unreachable, ...),
  // otherwise the HTTP status, with every 2xx answered as 200.
  int Perform();
  std::string TakeResponse();
  static bool IsSuccess(int status) { return status >= 200 && status <= 299; }

 private:
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static int OnSeek(void* self, long long offset, int origin);

  void* easy_ = nullptr;  // CURL*
  std::vector<std::string> headers_;
  std::string body_;
  size_t readPosition_ = 0;
  std::string response_;
  std::string url_;
  bool post_ = false;
};

// application/x-www-form-urlencoded and query values: every byte but the unreserved
// characters of RFC 3986 as %XX.
std::string PercentEncode(const std::string& value);
// The reverse for a value taken from a query: %XX become their bytes; a "%" without two hex
// digits stays as it is.
std::string PercentDecode(const std::string& value);
// "scheme://host[:port]/path" of a URL, without user information or query, for the log.
std::string UrlForLog(const std::string& url);

}  // namespace XCommonImp
