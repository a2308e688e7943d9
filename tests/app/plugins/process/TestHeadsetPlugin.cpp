// A headset plug-in library of the tests. Every call is appended as one line to the file
// named by VORLAN_TEST_PLUGIN_LOG; each line "event wParam" written to the FIFO named by
// VORLAN_TEST_PLUGIN_FIFO is raised as a device event on the library's own thread. Built
// three ways: complete, without SetRing (TEST_PLUGIN_NO_RING) and without OpenDevice
// (TEST_PLUGIN_NO_OPEN).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "plugins/interface/HeadsetPlugin.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("VORLAN_TEST_PLUGIN_LOG");
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The device: a thread that reads the FIFO until CloseDevice writes to its stop pipe.
class Device {
 public:
  Device(DeviceEventCallback callback, void* context) : callback_(callback), context_(context) {
    const char* fifo = std::getenv("VORLAN_TEST_PLUGIN_FIFO");
    if (fifo == nullptr || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    // Read-write: opening never blocks for a writer and the end of one writer is no EOF.
    fifo_ = ::open(fifo, O_RDWR | O_CLOEXEC);
    if (fifo_ < 0) return;
    thread_ = std::thread([this] { Read(); });
  }
  ~Device() {
    if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {fifo_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }

 private:
  void Read() {
    std::string pending;
    for (;;) {
      pollfd fds[2] = {{fifo_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      char buffer[256];
      ssize_t n = ::read(fifo_, buffer, sizeof buffer);
      if (n <= 0) continue;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::istringstream line(pending.substr(0, end));
        long event = 0;
        unsigned long wParam = 0;
        if (line >> event) {
          line >> wParam;
          callback_(static_cast<int32_t>(event), static_cast<uint32_t>(wParam), 0, context_);
        }
      }
    }
  }

  DeviceEventCallback callback_;
  void* context_;
  int stop_[2] = {-1, -1};
  int fifo_ = -1;
  std::thread thread_;
};

std::mutex gMutex;
Device* gDevice = nullptr;

}  // namespace

extern "C" {

#ifndef TEST_PLUGIN_NO_OPEN
__attribute__((visibility("default"))) int OpenDevice(DeviceEventCallback callback, void* context) {
  Log("OpenDevice");
  std::lock_guard<std::mutex> lock(gMutex);
  delete gDevice;
  gDevice = new Device(callback, context);
  return 0;
}
#endif

__attribute__((visibility("default"))) int CloseDevice(void) {
  Log("CloseDevice");
  std::lock_guard<std::mutex> lock(gMutex);
  delete gDevice;
  gDevice = nullptr;
  return 0;
}

__attribute__((visibility("default"))) int SetOnHook(int onHook) {
  Log("SetOnHook " + std::to_string(onHook));
  return 0;
}

__attribute__((visibility("default"))) int SetHold(int hold, intptr_t reserved) {
  Log("SetHold " + std::to_string(hold) + " " + std::to_string(static_cast<long long>(reserved)));
  return 0;
}

#ifndef TEST_PLUGIN_NO_RING
__attribute__((visibility("default"))) int SetRing(int ring) {
  Log("SetRing " + std::to_string(ring));
  return 0;
}
#endif

__attribute__((visibility("default"))) int SetMute(int mute) {
  Log("SetMute " + std::to_string(mute));
  return 0;
}

}  // extern "C"
