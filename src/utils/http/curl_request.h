// Base of every transfer the curl transfer manager runs: owns the libcurl easy handle and
// routes libcurl's callbacks to virtual operations. Set up on the owner's thread; the
// callbacks run on the manager's worker thread inside the manager's lock.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qtx::utils {

class CurlRequest : public std::enable_shared_from_this<CurlRequest> {
 public:
  virtual ~CurlRequest();
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // Sets the request's own options on a newly created easy handle.
  virtual void OnSetup(CURL* easy) = 0;
  // The transfer has finished; the manager has already let go of the handle.
  virtual void OnComplete(CURL* easy, CURLcode result) = 0;
  // One response header line, terminator included; returns the bytes taken.
  virtual size_t OnHeader(const char* data, size_t length) = 0;
  // Response body bytes; returns the bytes taken.
  virtual size_t OnWrite(const char* data, size_t length) = 0;
  // libcurl asks for request body bytes; 0 ends the body.
  virtual size_t OnRead(char* buffer, size_t capacity) = 0;
  // origin 0/1/2 as SEEK_SET/SEEK_CUR/SEEK_END; 0 done, 1 failed.
  virtual int OnSeek(int64_t offset, int origin) = 0;
  virtual bool WantsProgress() = 0;
  // Non-zero aborts the transfer.
  virtual int OnProgress(int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal,
                         int64_t uploadNow) = 0;

  // libcurl's diagnostic output: its informational text and the request headers as sent
  // (credentials left out) go to the log.
  static int OnCurlDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* user);

  // The easy handle of the current transfer; null when none.
  CURL* GetEasyHandle() const { return easy_; }

 protected:
  CurlRequest() = default;

  // Replaces the easy handle with a new one carrying the common options and the request's
  // own (OnSetup). A handle that cannot be created stays null, which the manager refuses.
  int Init();

 private:
  CURL* easy_ = nullptr;  // owned
};

// The request header block as it may be logged: the values of Authorization and
// Proxy-Authorization fields and the query of the request line are replaced by a
// placeholder.
std::string RedactHeaderBlock(const char* data, size_t size);

// The text with the query of every URL in it (after "://", or a request line's target)
// replaced by a placeholder: query parameters often carry tokens and keys.
std::string HideUrlQueries(const std::string& text);

// True for header names whose values are credentials (compared ignoring case).
bool IsCredentialHeader(const std::string& name);

}  // namespace qtx::utils
