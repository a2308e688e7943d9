// One host HTTP request, named by a fetch id: an HTTP request that is its own handler and
// translates the outcome into FetchHandler calls. Settings come through the fetch manager
// (under its lock); outcomes arrive on the timer-queue thread, progress on the transfer
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "utils/http/curl_http_request.h"
#include "utils/http/fetch_handler.h"

namespace qtx::utils {

class FetchRequest : public CurlHttpRequest, public CurlHttpHandler {
 public:
  enum BodyKind : int { BodyNone = 0, BodyRaw = 1, BodyMultipart = 2 };

  FetchRequest(const std::string& url, FetchHandler* handler, uint64_t userData);

  uint64_t GetId() const { return id_; }
  int GetBodyKind() const { return bodyKind_; }

  int AddUrlParam(const std::string& name, const std::string& value);
  // -6 once form parts were added.
  int SetBody(const std::string& contentType, const std::string& body);
  // -6 once a raw body is set; -2 when no boundary can be made.
  int AddFormField(const std::string& name, const std::string& value, const std::string& contentType);
  // -2 when the file cannot be opened or read (nothing added).
  int AddFormFile(const std::string& name, const std::string& fileName, const std::string& path);
  int AddFormFileDirect(const std::string& name, const std::string& fileName, const std::string& data);

  int Start() override;

  // Outcome of the transfer (timer-queue thread).
  void OnCurlFailure(int curlCode, const std::string& curlText) override;
  void OnHttpFailure(int statusCode, const std::string& reason, const std::string& body) override;
  void OnSuccess(int statusCode, const std::string& reason, const std::string& body) override;
  // Transfer thread.
  int OnProgress(int64_t now, int64_t total) override;
  using CurlHttpRequest::OnProgress;

  // A name or file name as it may stand between the quotes of a Content-Disposition line:
  // '"', CR and LF percent-encoded.
  static std::string QuoteSafe(const std::string& text);
  // 36-character text of a random version-4 UUID; empty when no random bytes are available.
  static std::string MakeBoundary();

 private:
  int PrepareMultipart();
  void AddPart(const std::string& name, const std::string& content, const std::string* fileName,
               const std::string& contentType);
  int CloseMultipart();
  // The outcome has reached the handler: the manager lets the request go.
  void Finished();

  const uint64_t id_;
  FetchHandler* fetchHandler_;  // not owned; lives as long as the process
  const uint64_t userData_;
  std::string boundary_;
  int bodyKind_ = BodyNone;
  bool formClosed_ = false;  // the body ends with the closing delimiter (after a start)
};

}  // namespace qtx::utils
