// The capture task and its polling thread.

#include "app/camera/VideoTask.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/camera/VideoLibrary.h"
#include "app/camera/Yuv2Rgb.h"

namespace qtxVideo {

// Polls the registered cameras on one thread and passes their frames to the handlers, while the
// application changes the lists and starts or stops the thread. lock_ guards the cameras and
// handlers; sleepLock_ guards what the thread sleeps on, with registered_ as a copy of the camera
// count so that sleeping needs no lock_. Where both are held, lock_ is taken first, and the thread
// lets go of sleepLock_ before a pass. Changes to the camera list recompute the interval and wake
// the thread.
CVideoTask::CVideoTask() = default;

// Shutdown joins the thread first: destroying a joinable std::thread would end the process, and
// the converter is in use on that thread until then.
CVideoTask::~CVideoTask() {
  Shutdown();
  thread_.reset();
  if (converter_) converter_->Release();
}

// Stop takes lock_ itself, so it must run before the lock is taken here; the mutex is not
// recursive.
int CVideoTask::Shutdown() {
  Stop();
  std::lock_guard<std::mutex> hold(lock_);
  handlers_.clear();
  captures_.clear();
  {
    std::lock_guard<std::mutex> sleep(sleepLock_);
    registered_ = 0;
  }
  return 0;
}

// The caller holds lock_, because captures_ is read here. poked_ stays set until the thread starts
// its next pass, so a wake that arrives while no one waits is not lost.
void CVideoTask::Wake() {
  {
    std::lock_guard<std::mutex> sleep(sleepLock_);
    registered_ = captures_.size();
    poked_ = true;
  }
  sleep_.notify_all();
}

int CVideoTask::AddCapture(IVideoCaptureControl* control) {
  std::lock_guard<std::mutex> hold(lock_);
  if (std::find(captures_.begin(), captures_.end(), control) != captures_.end()) return -15;
  captures_.push_back(control);
  // While the task is stopped the camera is only listed, and Start opens it later.
  if (running_.load()) control->Start();  // a camera that does not open stays registered
  RecomputeInterval();
  Wake();
  return 0;
}

int CVideoTask::RemoveCapture(IVideoCaptureControl* control) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto at = std::find(captures_.begin(), captures_.end(), control);
  if (at == captures_.end()) return -14;
  if (running_.load()) control->Stop();
  // Drops the handlers registered for this camera; erase returns the next valid iterator, so the
  // loop advances only when nothing was erased.
  for (auto it = handlers_.begin(); it != handlers_.end();) it = it->second == control ? handlers_.erase(it) : ++it;
  captures_.erase(at);
  RecomputeInterval();
  Wake();
  return 0;
}

// A handler is the key of the map, so it can be registered for one camera at a time; a second call
// gives -14 and keeps the first camera.
int CVideoTask::AddFrameHandler(IVideoCaptureControl* control, IFrameHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  if (handlers_.count(handler) != 0) return -14;
  handlers_.emplace(handler, control);
  return 0;
}

int CVideoTask::RemoveFrameHandler(IFrameHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  return handlers_.erase(handler) == 0 ? -14 : 0;
}

int CVideoTask::Start() {
  if (running_.load()) Stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (IVideoCaptureControl* control : captures_) control->Start();
  }
  // Must be set before the thread exists, or Run could see false and leave at once.
  running_.store(true);
  try {
    thread_ = std::make_unique<std::thread>([this] { Run(); });
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "thread constructor failed");
  }
  return 0;
}

// Can be called again, or before any Start: a joined thread is no longer joinable, and the cameras
// are simply told to stop once more.
int CVideoTask::Stop() {
  {
    std::lock_guard<std::mutex> sleep(sleepLock_);
    // Changed under sleepLock_ so that the thread cannot test the flag, miss the notification and
    // then fall asleep.
    running_.store(false);
  }
  sleep_.notify_all();
  if (thread_ && thread_->joinable()) thread_->join();
  std::lock_guard<std::mutex> hold(lock_);
  // The cameras close only after the join, when no pass can still be reading from them.
  for (IVideoCaptureControl* control : captures_) control->Stop();
  return 0;
}

// Derives the wait from the highest frame rate, with lock_ held by the caller. Rates of 15 and 30
// give 1000 / 30, cut to 33 ms; no rate at all gives 5000 ms. A rate above 1000 gives 0, and Run
// then does not wait between passes.
void CVideoTask::RecomputeInterval() {
  float fastest = 0;
  for (IVideoCaptureControl* control : captures_) {
    IVideoFormatInfo* format = nullptr;
    if (control->GetFormat(&format) != 0) break;  // the cameras after a formatless one are not looked at
    float rate = 0;
    format->GetFrameRate(&rate, nullptr);
    format->Release();
    fastest = std::max(fastest, rate);
  }
  pollingInterval_.store(fastest != 0 ? static_cast<int64_t>(1000.0f / fastest) : 5000);
}

void CVideoTask::Run() {
  // Kept across passes so that frames of an unchanged length reuse the same memory.
  std::vector<uint8_t> frame;
  std::unique_lock<std::mutex> sleep(sleepLock_);
  while (running_.load()) {
    if (registered_ == 0) {
      sleep_.wait(sleep, [this] { return !running_.load() || registered_ != 0; });
      continue;
    }
    // Cleared before the pass, not after it: a change made during the pass sets it again, and the
    // wait below then ends at once with the new interval.
    poked_ = false;
    sleep.unlock();
    Pass(frame);
    ++passes_;
    sleep.lock();
    const int64_t interval = pollingInterval_.load();
    if (interval > 0)
      sleep_.wait_for(sleep, std::chrono::milliseconds(interval), [this] { return !running_.load() || poked_; });
  }
}

void CVideoTask::Pass(std::vector<uint8_t>& frame) {
  std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
  if (!hold.owns_lock()) return;  // the application thread is inside an operation: skip this pass
  platform::CameraPlatform& camera = PlatformCamera();
  for (IVideoCaptureControl* control : captures_) {
    int index = 0;
    control->GetIndex(&index);
    const auto device = static_cast<uint64_t>(index);
    if (!camera.IsFrameAvailable(device)) continue;
    uint64_t length = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    camera.GetFrameParams(device, &length, &width, &height);
    if (frame.size() != length) frame.assign(length, 0);
    if (length == 0) break;
    uint64_t size = length;
    if (camera.GetFrame(device, frame.data(), &size) != 0) continue;
    for (const auto& [handler, owner] : handlers_) {
      // Zero means the handler takes the raw frame; other answers lead to the RGB conversion
      // below.
      if (handler->AcceptsFormat(kPixelI420) == 0) {
        handler->OnFrame(frame.data(), length);
        continue;
      }
      const int w = static_cast<int>(width);
      const int h = static_cast<int>(height);
      if (converter_ == nullptr || converter_->Width() != w || converter_->Height() != h) {
        auto* fresh = new CYuv2Rgb(w, h);
        fresh->AddRef();
        if (converter_) converter_->Release();
        converter_ = fresh;
      }
      converter_->Convert(frame.data(), length);
      // The output buffer is overwritten by the next conversion, so a handler that needs the
      // picture later must copy it during the call.
      handler->OnRgbFrame(converter_->Width(), converter_->Height(), converter_->Output(), converter_->OutputSize());
    }
  }
}

}  // namespace qtxVideo
