// CCurlHelper: the hub client's transfer, one libcurl easy handle writing reply bodies into a
// file, with the base URL of the hub's interface ("%s://%s:%d/Spokes/"). Used under the hub
// client's lock, by whichever thread sends.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

typedef void CURL;

class CCurlHelper {
 public:
  // A hub that accepts and never answers would otherwise hold the client's lock, and with it
  // the polling thread and the host's thread, for good.
  static constexpr long kConnectLimitMs = 2000;
  static constexpr long kRequestLimitMs = 5000;

  explicit CCurlHelper(FILE* target);
  ~CCurlHelper();
  CCurlHelper(const CCurlHelper&) = delete;
  CCurlHelper& operator=(const CCurlHelper&) = delete;

  // Drops and re-creates the handle, configured; false when that fails.
  bool Reset();
  void SetFile(FILE* target);
  void SetBaseUrl(const std::string& protocol, const std::string& address, int port);
  void SetProtocol(const std::string& protocol);
  void SetAddress(const std::string& address);
  void SetPortNumber(int port);
  void UpdateUrl();
  const std::string& GetBaseUrl() const { return baseUrl_; }

  // GET of the base URL + command; true when the transfer completed, whatever its status.
  bool Perform(const std::string& command);
  // Every byte but ASCII letters, digits and "-._~" as "%XX"; none without a handle.
  std::optional<std::string> UrlEscape(const std::string& text);
  bool IsInit() const { return handle_ != nullptr; }
  void Cleanup();

 private:
  CURL* handle_ = nullptr;
  FILE* target_;  // not owned
  std::string protocol_ = "http";
  std::string address_ = "localhost";
  int port_ = 32017;
  std::string baseUrl_;
};
