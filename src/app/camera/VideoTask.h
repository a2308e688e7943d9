// The capture task: the open cameras and the frame handlers, and one thread that takes each
// new frame from the platform's slot and hands it to every handler, raw I420 or as RGB24.
// Its operations run on the application thread; the handlers are called on the task's thread
// with its lock held, so they must not call back into the task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/camera/RobotCount.h"
#include "app/camera/VideoInterfaces.h"

namespace qtxVideo {

class CYuv2Rgb;

class CVideoTask : public IVideoTask {
 public:
  CVideoTask();
  ~CVideoTask() override;

  int Initialize() override { return 0; }
  int Shutdown() override;
  int AddCapture(IVideoCaptureControl* control) override;
  int RemoveCapture(IVideoCaptureControl* control) override;
  int AddFrameHandler(IVideoCaptureControl* control, IFrameHandler* handler) override;
  int RemoveFrameHandler(IFrameHandler* handler) override;
  int Reserved7() override { return -2; }
  int Reserved8() override { return -2; }
  int Start() override;
  int Stop() override;

  bool IsRunning() const { return running_.load(); }
  int64_t PollingInterval() const { return pollingInterval_.load(); }
  // Passes over the cameras the thread has made, for the tests of its idle behaviour.
  uint64_t PassCount() const { return passes_.load(); }

 private:
  void Run();
  void Pass(std::vector<uint8_t>& frame);
  void RecomputeInterval();
  void Wake();

  std::atomic<bool> running_{false};
  std::unordered_map<IFrameHandler*, IVideoCaptureControl*> handlers_;  // neither owned
  std::vector<IVideoCaptureControl*> captures_;                         // not owned, in registration order
  CYuv2Rgb* converter_ = nullptr;                                       // one reference, made on the first RGB frame
  std::mutex lock_;
  std::unique_ptr<std::thread> thread_;
  std::atomic<int64_t> pollingInterval_{5000};  // milliseconds

  // The thread waits here between passes, and without a limit while no camera is registered,
  // so that an idle phone does not wake every few seconds and Stop does not wait out a sleep.
  std::mutex sleepLock_;
  std::condition_variable sleep_;
  size_t registered_ = 0;  // cameras, under sleepLock_
  bool poked_ = false;     // the list or the interval changed, under sleepLock_
  std::atomic<uint64_t> passes_{0};
};

class CVideoTaskImpl final : public TRobotImpl<CVideoTask, IVideoTask, kIVideoTask> {};

}  // namespace qtxVideo
