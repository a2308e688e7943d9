// Audio hot-plug: hook storage and raising, ALSA card enumeration, and the watcher thread
// that turns udev sound events and changed device lists into hook calls. Any thread for the
// hooks; the watcher thread for the rest.
#include "platform/audio_hotplug/audio_hotplug.h"

#include <alsa/asoundlib.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qtx::platform {
namespace {

std::atomic<AudioDeviceChangedHook> gChanged{nullptr};
std::atomic<AudioDeviceErrorHook> gError{nullptr};
std::atomic<AudioDefaultDeviceChangedHook> gDefault{nullptr};

const char* Text(const char* s) { return s != nullptr ? s : ""; }

struct UdevHandles {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
};

// Whether udev events reach a monitor here: libudev subscribes only where a udev daemon runs
// or /dev is the kernel's devtmpfs (elsewhere, a container, its socket hears nothing).
bool UdevDelivers() {
  if (::access("/run/udev/control", F_OK) == 0) return true;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, field;
    if (!(fields >> id >> parent >> numbers >> root >> point) || point != "/dev") continue;
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (fields >> type && type == "devtmpfs") return true;
  }
  return false;
}

void CloseUdev(UdevHandles* h) {
  if (h == nullptr) return;
  if (h->monitor != nullptr) udev_monitor_unref(h->monitor);
  if (h->context != nullptr) udev_unref(h->context);
  delete h;
}

}  // namespace

void SetAudioDeviceChangedHook(AudioDeviceChangedHook hook) { gChanged.store(hook); }
void SetAudioDeviceErrorHook(AudioDeviceErrorHook hook) { gError.store(hook); }
void SetAudioDefaultDeviceChangedHook(AudioDefaultDeviceChangedHook hook) { gDefault.store(hook); }

void RaiseAudioDeviceChanged(const char* deviceId, const char* deviceName, unsigned kind) {
  if (auto hook = gChanged.load()) hook(Text(deviceId), Text(deviceName), kind);
}
void RaiseAudioDeviceError(const char* deviceId, const char* deviceName, unsigned kind) {
  if (auto hook = gError.load()) hook(Text(deviceId), Text(deviceName), kind);
}
void RaiseAudioDefaultDeviceChanged() {
  if (auto hook = gDefault.load()) hook();
}

std::vector<std::string> EnumerateAlsaCards() {
  std::vector<std::string> out;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char* name = nullptr;
    std::string entry = "hw:" + std::to_string(card);
    if (snd_card_get_name(card, &name) == 0 && name != nullptr) {
      entry += " ";
      entry += name;
      free(name);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

AudioHotplugWatcher::AudioHotplugWatcher(Options options) : options_(std::move(options)) {
  if (!options_.enumerate) options_.enumerate = &EnumerateAlsaCards;
  // A zero or negative period would spin the thread.
  options_.pollIntervalMs = std::clamp(options_.pollIntervalMs, 10, 60000);
}

AudioHotplugWatcher::~AudioHotplugWatcher() {
  Stop();
  if (stopFd_ >= 0) ::close(stopFd_);
}

bool AudioHotplugWatcher::Start() {
  if (running_.load()) return false;
  lastDevices_ = options_.enumerate();
  std::sort(lastDevices_.begin(), lastDevices_.end());
  lastDefault_ = options_.defaultDevice ? options_.defaultDevice() : std::string();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  if (stopFd_ < 0) stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  uint64_t pending = 0;
  if (stopFd_ >= 0 && ::read(stopFd_, &pending, sizeof pending) < 0) pending = 0;  // a Stop before this Start
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void AudioHotplugWatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  const uint64_t one = 1;
  if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) < 0) {
    // The counter cannot overflow from one write per Stop; nothing else can fail here.
  }
  if (thread_.joinable()) thread_.join();
  running_ = false;
  usingUdev_ = false;
}

bool AudioHotplugWatcher::WaitStop(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
  return stop_;
}

void* AudioHotplugWatcher::OpenUdev() {
  if (!options_.useUdev) return nullptr;
  auto* h = new UdevHandles;
  h->context = udev_new();
  if (h->context != nullptr) h->monitor = udev_monitor_new_from_netlink(h->context, "udev");
  if (h->monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(h->monitor, "sound", nullptr) < 0 ||
      udev_monitor_enable_receiving(h->monitor) < 0) {
    CloseUdev(h);
    return nullptr;
  }
  return h;
}

void AudioHotplugWatcher::CheckLists() {
  std::vector<std::string> now = options_.enumerate();
  std::sort(now.begin(), now.end());
  if (now != lastDevices_) {
    lastDevices_ = std::move(now);
    // Like the desktop layer, a list change carries no id or name: the manager compares the
    // lists itself after its restart.
    RaiseAudioDeviceChanged("", "", kHotplugActive);
  }
  if (options_.defaultDevice) {
    std::string def = options_.defaultDevice();
    if (def != lastDefault_) {
      lastDefault_ = std::move(def);
      RaiseAudioDefaultDeviceChanged();
    }
  }
}

void AudioHotplugWatcher::ReceiveUdev(void* handles) {
  auto* h = static_cast<UdevHandles*>(handles);
  udev_device* dev = udev_monitor_receive_device(h->monitor);
  if (dev == nullptr) return;
  const char* action = Text(udev_device_get_action(dev));
  const char* id = Text(udev_device_get_syspath(dev));
  const char* model = udev_device_get_property_value(dev, "ID_MODEL_FROM_DATABASE");
  const char* name = model != nullptr ? model : Text(udev_device_get_sysname(dev));
  // Cards announce themselves with "change" once all their devices exist.
  unsigned kind = kHotplugUnknown;
  if (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0) kind = kHotplugActive;
  if (std::strcmp(action, "remove") == 0) kind = kHotplugUnplugged;
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping = stop_;
  }
  if (!stopping) RaiseAudioDeviceChanged(id, name, kind);
  udev_device_unref(dev);
}

// Asleep until an event, the stop or the next comparison of the lists; never on a tick. Where
// udev delivers, the cards announce themselves and the lists are read again only to follow
// the default device.
void AudioHotplugWatcher::Run() {
  auto* udevHandles = static_cast<UdevHandles*>(OpenUdev());
  usingUdev_ = udevHandles != nullptr;
  const bool periodic = udevHandles == nullptr || !UdevDelivers() || static_cast<bool>(options_.defaultDevice);
  const auto period = std::chrono::milliseconds(options_.pollIntervalMs);
  auto nextCheck = std::chrono::steady_clock::now() + period;
  for (;;) {
    int timeout = -1;
    if (periodic) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextCheck - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (udevHandles != nullptr && stopFd_ >= 0) {
      pollfd p[2] = {{udev_monitor_get_fd(udevHandles->monitor), POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(p, 2, timeout) > 0 && (p[0].revents & POLLIN) != 0) ReceiveUdev(udevHandles);
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
    } else if (WaitStop(timeout < 0 ? options_.pollIntervalMs : timeout)) {
      break;
    }
    if (periodic && std::chrono::steady_clock::now() >= nextCheck) {
      nextCheck = std::chrono::steady_clock::now() + period;
      CheckLists();
    }
  }
  CloseUdev(udevHandles);
}

}  // namespace qtx::platform
