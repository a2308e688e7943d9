// CHTTPRequestAsync: one HTTP GET or POST that an API client starts ("doHTTPRequestAsync")
// without blocking the application thread. The transfer runs on a worker thread of its own;
// the outcome goes to every provider as the callback "http-request" (request id, URL, result
// code, body) on the application thread, after which the object deletes itself.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "app/framework/WorkerThread.h"

class CHTTPRequestAsync : public CWorkerThread {
 public:
  enum Method : int32_t { kGet = 0, kPost = 1 };
  // The code of a request that sent nothing: libcurl's "unsupported protocol".
  static constexpr int64_t kNotSent = 1;

  CHTTPRequestAsync(int64_t requestId, int32_t method, std::u16string url, std::u16string data);
  ~CHTTPRequestAsync() override = default;

  // Creates and starts a request that owns itself from then on. False (and nothing left
  // behind, no callback to come) when its thread could not be started.
  static bool Launch(int64_t requestId, int32_t method, const std::u16string& url, const std::u16string& data);

  // Worker thread: the transfer. Only http and https URLs are fetched; anything else (a
  // "file:" URL could read the user's files into a reply to a remote client) and a method
  // other than GET and POST send nothing and report kNotSent.
  void Run() override;
  // A started transfer cannot be interrupted; it ends at the latest at the client's limit.
  bool Stop() override { return true; }

  // The URL a GET sends: the data, percent-encoded as one item, after "?" or, when the URL
  // already holds one, after "&".
  static std::u16string GetURL(const std::u16string& url, const std::u16string& data);
  static bool IsAllowedURL(const std::u16string& url);

  int64_t GetResultCode() const { return resultCode_; }

 private:
  // Application thread: fires "http-request"; true deletes this.
  bool Complete();

  int64_t requestId_;
  std::u16string url_;
  std::u16string data_;
  int32_t method_;
  int64_t resultCode_ = kNotSent;
  std::ostringstream body_;
};
