// CCheckForUpdatesThread: one update check, a GET of the check URL on a worker thread of its
// own; its reply and result are read by the update object's completion on the application
// thread after Run has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/framework/PersistentParser.h"
#include "app/framework/UpDown.h"
#include "app/framework/WorkerThread.h"

class CCheckForUpdatesThread : public CWorkerThread, public CUpDownProgressHandler {
 public:
  // done runs on the worker thread once the GET has ended; it schedules the completion.
  CCheckForUpdatesThread(std::u16string url, std::function<void(CCheckForUpdatesThread*)> done);
  ~CCheckForUpdatesThread() override;

  void Run() override;
  bool Stop() override { return true; }
  int OnProgress(uint64_t, uint64_t) override { return 0; }

  const std::u16string& GetUrl() const { return url_; }
  CXMLParser& GetReply() { return reply_; }
  int64_t GetResult() const { return result_; }

 private:
  std::u16string url_;
  CXMLParser reply_;  // empty until a 2xx with a body came
  int64_t result_ = 0;
  std::function<void(CCheckForUpdatesThread*)> done_;
};
