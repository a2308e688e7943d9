// CHTTPControlRequestAsync: one HTTP phone control request in flight (dial, answer or hang up
// on the remote-controlled device). Made and started on the application thread by
// CAccount::HTTPControlSend; Run sends the GET on the request's own thread and touches only
// the request; the completion, back on the application thread, hands the result to the
// account when it still exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/framework/WorkerThread.h"

class CHTTPControlRequestAsync : public CWorkerThread {
 public:
  explicit CHTTPControlRequestAsync(std::u16string url);
  ~CHTTPControlRequestAsync() override;

  // Requests made and not yet destroyed (their completion has not run): what a shutdown
  // would leave unanswered.
  static int InFlight() { return inFlight_.load(); }

  // Worker thread: one GET without separate credentials (the URL's user information is the
  // device's only authentication); the reply body is not used.
  void Run() override;
  // A GET in progress cannot be interrupted; it ends at the latest at the client's limit.
  bool Stop() override { return true; }

  const std::u16string& GetURL() const { return url_; }
  // 200 for any 2xx, another HTTP status as it is, or the transfer library's error code.
  int64_t GetResult() const { return result_; }

 private:
  static inline std::atomic<int> inFlight_{0};
  const std::u16string url_;
  int64_t result_ = 0;  // written once by Run, read by the completion
};
