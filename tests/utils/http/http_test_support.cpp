// Outcome recorder and log capture of the HTTP tests; see http_test_support.h.
#include "utils/http/http_test_support.h"

#include <chrono>

#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"
#include "utils/base/timer_queue_drain.h"

namespace vorlan_test {
namespace {

// The function-local static is built on first use, so the lock exists as soon as a log line
// arrives, whatever order the program's static objects are initialised in.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

struct InstallLogCapture {
  InstallLogCapture() {
    // Constructed first so that they outlive the managers that log at exit.
    LogMutex();
    LogLines();
    // Runs on whichever thread logs and copies the text into a string under the lock. Nothing in
    // the handler may log: the mutex is not recursive, so a nested line would deadlock.
    qtx::utils::logger::SetLogHandler(
        [](qtx::utils::logger::Level, const char*, const char*, int, const char* text) {
          std::lock_guard<std::mutex> lock(LogMutex());
          LogLines().emplace_back(text);
        });
  }
} installLogCapture;

}  // namespace

void RecordingHttpHandler::Record(Outcome outcome) {
  // Notified under the lock: a waiter may destroy the handler as soon as it can see this.
  std::lock_guard<std::mutex> lock(mutex_);
  outcomes_.push_back(std::move(outcome));
  changed_.notify_all();
}

void RecordingHttpHandler::OnCurlFailure(int curlCode, const std::string& curlText) {
  Record({CurlFailure, curlCode, curlText, std::string()});
}

void RecordingHttpHandler::OnHttpFailure(int statusCode, const std::string& reason, const std::string& body) {
  Record({HttpFailure, statusCode, reason, body});
}

void RecordingHttpHandler::OnSuccess(int statusCode, const std::string& reason, const std::string& body) {
  Record({Success, statusCode, reason, body});
}

int RecordingHttpHandler::OnProgress(int64_t now, int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.emplace_back(now, total);
  return abortProgress_ ? 1 : 0;
}

bool RecordingHttpHandler::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so an outcome recorded before the call returns true
  // at once; false means the time ran out.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !outcomes_.empty(); });
}

RecordingHttpHandler::Outcome RecordingHttpHandler::First() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without an outcome this yields kind None, code 0 and empty strings, so a test that ignored a
  // failed Wait compares against an empty body.
  return outcomes_.empty() ? Outcome{} : outcomes_.front();
}

size_t RecordingHttpHandler::OutcomeCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outcomes_.size();
}

std::vector<std::pair<int64_t, int64_t>> RecordingHttpHandler::Progress() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, which the test can walk without the lock while a transfer still appends.
  return progress_;
}

std::vector<std::string> LoggedLines() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return LogLines();
}

void ClearLoggedLines() {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogLines().clear();
}

bool LogContains(const std::string& fragment) {
  std::lock_guard<std::mutex> lock(LogMutex());
  for (const auto& line : LogLines()) {
    // The fragment must lie within a single line; text spread over two log calls is not found.
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void DrainTimerQueue() { qtx::utils::test::DrainTimerQueue(std::chrono::seconds(10)); }

}  // namespace vorlan_test
