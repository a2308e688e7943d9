// One exchange of the transcription-service client: verb, address, query or form parameters,
// an explicit body or uploaded files, started with the current access token over the
// utility library's HTTP request, retried on transient failures, ending in one reported
// state. CommonRequest hands a typed request's usable reply to OnDone, an unusable one to
// OnError and a failure to OnFailed. Completions arrive on the timer-queue thread, progress
// on the transfer thread; the entries call in from the application thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/callback_slots.h"
#include "utils/base/exception.h"
#include "utils/base/url_encoding.h"
#include "utils/http/curl_http_request.h"

namespace qtx::narvio {

enum class RequestState : int32_t {
  Created = 0,  // also while a retry is pending
  Running = 1,
  Progress = 2,  // reported only
  Done = 3,
  Canceled = 4,
  Failed = 5,
  Error = 6,  // reported only: a 2xx reply that could not be used
};
const char* RequestStateName(RequestState state);

enum eNarvioRequestError_tag : int32_t {
  E_NARVIO_REQUEST_ERROR_EMPTY_RESPONSE = 0,
  E_NARVIO_REQUEST_ERROR_PARSE_RESPONSE = 1,
  E_NARVIO_REQUEST_ERROR_DESERIALIZE_RESPONSE = 2,
};
const char* RequestErrorName(int32_t error);

struct RequestResult {
  RequestState state = RequestState::Created;
  int32_t httpCode = 200;  // HTTP status, or the transport error code after a transport failure
  int32_t error = 0;       // eNarvioRequestError_tag, only with Error
  std::string reason;
  std::string response;
  int64_t percent = -1;
  int64_t transferred = -1;
  int64_t total = -1;
};

// The C form of a result; its texts point into `result`.
NarvioRequestResultInfo ToInfo(const RequestResult& result);

enum ParameterKind : int32_t { Query = 0, Form = 1 };

class Request : public utils::CurlHttpHandler, public std::enable_shared_from_this<Request> {
 public:
  // A transfer slower than this many bytes a second for kStallSeconds ends as a time-out
  // (transport failure 28), which the retry rule treats as transient: without it a peer that
  // stops answering would hold the request Running for ever.
  static constexpr long kStallBytesPerSecond = 1;
  static constexpr long kStallSeconds = 60;

  Request(int verb, std::string address, bool reportProgress, bool postStateEvents);
  ~Request() override;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  uint64_t GetRequestId() const { return requestId_; }
  std::string GetAddress() const;
  RequestResult GetResult() const;

  int AddParameter(int32_t kind, const std::string& name, const std::string& value);
  int SetBody(const std::string& contentType, const std::string& body);
  int AddFormFile(const std::string& fieldName, const std::string& fileName, const std::string& contentType,
                  const std::string& filePath);
  // An empty token sends no Authorization header.
  int Start(const std::string& accessToken);
  int Cancel(bool silent);

  // utils::CurlHttpHandler: the HTTP layer's outcomes.
  void OnCurlFailure(int curlCode, const std::string& curlText) override;
  void OnHttpFailure(int statusCode, const std::string& reason, const std::string& body) override;
  void OnSuccess(int statusCode, const std::string& reason, const std::string& body) override;
  int OnProgress(int64_t transferred, int64_t total) override;

  // For tests: the stall limit's time (seconds), process-wide.
  static void SetStallSecondsForTesting(long seconds);

 protected:
  // Called without the request lock.
  virtual void OnStateChanged(const RequestResult& result);

 private:
  std::string BuildParameters(int32_t kind) const;
  std::string Prefix() const;
  void OnFailure(int code, const std::string& text, const std::string& response);
  // Caller holds `lock`; it is released around the reports.
  void SetState(RequestState state, std::unique_lock<std::mutex>& lock);
  void Retry();
  void StopTransfer();
  bool IsMultipart() const;

  uint64_t timerOwner_ = 0;  // every retry task runs under it; released at destruction
  const uint64_t requestId_;
  mutable std::mutex mutex_;  // guards every field below
  RequestResult result_;
  const int verb_;
  std::shared_ptr<utils::CurlHttpRequest> transfer_;                   // empty when no transfer exists
  std::string address_;                                                // without query
  std::map<std::string, std::pair<int32_t, std::string>> parameters_;  // name → (kind, value)
  std::string contentType_;
  std::string body_;
  std::string boundary_;  // version-4 UUID text, the multipart boundary
  int32_t retryCount_ = 0;
  int64_t lastTransferred_ = -1;  // the last progress reported
  const bool reportProgress_;
  const bool postStateEvents_;
};

class CommonRequest : public Request {
 public:
  class MissingDataException : public utils::ExceptionBase {
   public:
    MissingDataException(const std::string& key, const std::string& reason)
        : ExceptionBase("Missing '" + key + "' required because " + reason) {}
  };

  CommonRequest(int verb, std::string address) : Request(verb, std::move(address), false, false) {}

 protected:
  void OnStateChanged(const RequestResult& result) override;
  // May throw utils::ExceptionBase: the reply is then reported as Error.
  virtual void OnDone(const RequestResult& result) = 0;
  virtual void OnError(const RequestResult& result) = 0;
  virtual void OnFailed(const RequestResult& result) = 0;
};

}  // namespace qtx::narvio
