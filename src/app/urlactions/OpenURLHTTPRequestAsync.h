// COpenURLHTTPRequestAsync: the REST request of a URL action, one plain HTTP GET on a thread
// of its own whose result is only logged. Made, started, stopped and destroyed on the
// application thread by the action that owns it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/framework/UpDown.h"
#include "app/framework/WorkerThread.h"

class COpenURLHTTPRequestAsync : public CWorkerThread {
 public:
  // finished runs on the worker thread once the transfer has ended (the last thing Run does).
  COpenURLHTTPRequestAsync(const std::u16string& url, std::function<void()> finished);
  // Waits for the worker thread to end.
  ~COpenURLHTTPRequestAsync() override;

  void Run() override;
  // Ends a transfer in flight at its next progress report (libcurl reports at least once a
  // second, also while the peer sends nothing).
  bool Stop() override;

  // The URL without its query and user information, as every log line of a request gives it:
  // a hook's key usually travels in the query.
  static std::u16string ForLog(const std::u16string& url);
  // Only http and https are requested: libcurl would read a "file:" URL from the local disk.
  static bool IsRequestable(const std::u16string& url);

 private:
  class StopHandler : public CUpDownProgressHandler {
   public:
    int OnProgress(uint64_t, uint64_t) override { return stop.load() ? 1 : 0; }
    std::atomic<bool> stop{false};
  };

  std::u16string url_;
  std::function<void()> finished_;
  StopHandler handler_;
};
