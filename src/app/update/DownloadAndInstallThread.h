// CDownloadAndInstallThread: downloads an installer into "Update.pkg" in a folder private to
// this process, on a worker thread of its own. Progress goes to the owner as whole percents;
// a failure is recorded in the thread's error record. It neither opens nor installs anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/RefCount.h"
#include "app/framework/UpDown.h"
#include "app/framework/WorkerThread.h"

class CDownloadAndInstallThread : public CWorkerThread, public CUpDownProgressHandler {
 public:
  using Progress = std::function<void(int64_t percent)>;
  // progress and done run on the worker thread: the owner turns them into jobs.
  CDownloadAndInstallThread(std::u16string url, Progress progress, std::function<void()> done);
  ~CDownloadAndInstallThread() override;

  void Run() override;
  bool Stop() override { return true; }
  int OnProgress(uint64_t done, uint64_t total) override;

  // The process's own download folder (mkdtemp, 0700, made once); empty when it cannot be made.
  static std::u16string GetPrivateFolder();
  const std::u16string& GetFilePath() const { return path_; }
  int64_t GetLastPercent() const { return lastPercent_.load(); }
  CDetailedError* GetError() const { return error_.Get(); }

 private:
  void Fail(const std::u16string& text, eErrorLayer_tag layer, int layerCode);

  TRefCountPtr<CDetailedError> error_;  // no error until a failure is recorded
  std::atomic<int64_t> lastPercent_{0};
  std::u16string url_;
  std::u16string path_;
  Progress progress_;
  std::function<void()> done_;
};
