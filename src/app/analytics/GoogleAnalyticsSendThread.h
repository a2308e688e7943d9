// CGoogleAnalyticsSendThread: posts one batch of analytics hits, one request each, in order,
// on a worker thread of its own. Each request is limited to 10 s; a stop ends the batch after
// the current request and drops the rest.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/framework/UpDown.h"
#include "app/framework/WorkerThread.h"

class CGoogleAnalyticsSendThread : public CWorkerThread, public CUpDownProgressHandler {
 public:
  static constexpr long kRequestLimitSeconds = 10;

  // done runs on the worker thread after the batch: the owner turns it into a job.
  CGoogleAnalyticsSendThread(std::u16string collectUrl, std::vector<std::u16string> batch,
                             std::function<void(CGoogleAnalyticsSendThread*)> done);
  ~CGoogleAnalyticsSendThread() override;

  void Run() override;
  bool Stop() override;
  int OnProgress(uint64_t, uint64_t) override { return 0; }

 private:
  std::u16string collectUrl_;
  std::vector<std::u16string> batch_;
  std::atomic<bool> stop_{false};
  std::function<void(CGoogleAnalyticsSendThread*)> done_;
};
