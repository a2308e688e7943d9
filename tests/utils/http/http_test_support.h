// Shared helpers of the HTTP tests: a handler that records the one outcome of a request,
// and a capture of every log line (installed before main, so before any worker logs).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "utils/http/curl_http_request.h"

namespace vorlan_test {

class RecordingHttpHandler : public qtx::utils::CurlHttpHandler {
 public:
  enum Kind { None, CurlFailure, HttpFailure, Success };
  struct Outcome {
    Kind kind = None;
    int code = 0;
    std::string text;  // libcurl text or reason phrase
    std::string body;
  };

  void OnCurlFailure(int curlCode, const std::string& curlText) override;
  void OnHttpFailure(int statusCode, const std::string& reason, const std::string& body) override;
  void OnSuccess(int statusCode, const std::string& reason, const std::string& body) override;
  int OnProgress(int64_t now, int64_t total) override;

  // Waits (bounded) for the first outcome.
  bool Wait(int timeoutMs = 15000);
  Outcome First();
  size_t OutcomeCount();
  std::vector<std::pair<int64_t, int64_t>> Progress();
  void AbortProgress(bool abort) { abortProgress_ = abort; }

 private:
  void Record(Outcome outcome);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
  bool abortProgress_ = false;
};

// Every log line since the process started (or since Clear), any thread.
std::vector<std::string> LoggedLines();
void ClearLoggedLines();
bool LogContains(const std::string& fragment);

// Runs once all tasks already queued on the timer queue have run.
void DrainTimerQueue();

}  // namespace vorlan_test
