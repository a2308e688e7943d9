// Tests of device change handling on a fake device list: bursts merged into one restart,
// added and removed devices reported by name, the error restart limit, default-device
// changes, and the detector forwarding the device layer's hooks (also from the hot-plug
// watcher) with its state mapping.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_test_util.h"
#include "engine/audio/device/audio_detector.h"
#include "engine/audio/device/device_change_handler.h"
#include "engine/audio/device/device_events.h"
#include "engine/core/appl_event_queue.h"
#include "platform/audio_hotplug/audio_hotplug.h"

namespace {

using namespace qtx::audio;
using Clock = std::chrono::steady_clock;

struct Posted {
  int slot;
  std::string id;
  std::string name;
  int state;
};
std::mutex gPostedMutex;
std::vector<Posted> gPosted;

void OnState(const char* id, const char* name, int32_t state) {
  std::lock_guard<std::mutex> lock(gPostedMutex);
  gPosted.push_back({qtx::kSlotAudioDeviceStateChange, id, name, state});
}
void OnError(const char* id, const char* name, int32_t state) {
  std::lock_guard<std::mutex> lock(gPostedMutex);
  gPosted.push_back({qtx::kSlotAudioDeviceError, id, name, state});
}

// The device list before and after a restart, and the restarts seen.
class FakeDevices {
 public:
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(m_);
    return current_;
  }
  void Restart() {
    std::lock_guard<std::mutex> lock(m_);
    current_ = next_;
    restarts_.push_back(Clock::now());
  }
  void SetNext(std::vector<std::string> n) {
    std::lock_guard<std::mutex> lock(m_);
    next_ = std::move(n);
  }
  void SetBoth(std::vector<std::string> n) {
    std::lock_guard<std::mutex> lock(m_);
    current_ = n;
    next_ = std::move(n);
  }
  std::vector<Clock::time_point> Restarts() {
    std::lock_guard<std::mutex> lock(m_);
    return restarts_;
  }
  DeviceChangeHandler::Hooks Hooks() {
    return {[this] { return Names(); }, [this] { Restart(); }};
  }

 private:
  std::mutex m_;
  std::vector<std::string> current_{"PCH"};
  std::vector<std::string> next_{"PCH"};
  std::vector<Clock::time_point> restarts_;
};

class DeviceChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.assign(qtx::kCallbackTableSlots, nullptr);
    qtx::WriteTableVersion(table_.data(), qtx::kCallbackTableVersion);
    table_[qtx::kSlotAudioDeviceStateChange] = reinterpret_cast<qtx_slot>(&OnState);
    table_[qtx::kSlotAudioDeviceError] = reinterpret_cast<qtx_slot>(&OnError);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    Take();
  }
  void TearDown() override { qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr); }
  static std::vector<Posted> Take() {
    qtx::ApplEventQueue::GetInstance().Poll();
    std::lock_guard<std::mutex> lock(gPostedMutex);
    auto out = gPosted;
    gPosted.clear();
    return out;
  }
  static void WaitForRestarts(FakeDevices& d, size_t n) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (d.Restarts().size() < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<qtx_slot> table_;
};

TEST_F(DeviceChangeTest, ABurstOfNotificationsMakesOneRestartAfterTheLast) {
  // The burst only means something when its gaps stay well under the delay: a test thread
  // held off the processor past it between two notifications lets a timer fire in between,
  // so such a burst is made again.
  const auto delay = std::chrono::milliseconds(DeviceChangeHandler::kNotifyDelayMs);
  for (int attempt = 0; attempt < 5; ++attempt) {
    FakeDevices devices;
    DeviceChangeHandler handler(devices.Hooks());
    Clock::time_point last;
    bool stalled = false;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto now = Clock::now();
      if (i > 0 && now - last >= delay - std::chrono::milliseconds(100)) stalled = true;
      last = now;
      handler.OnAudioDeviceChanged("id", "", 0);
    }
    if (stalled) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto early = devices.Restarts();
    // Judged by the time that really passed: the sleep may well overrun the delay.
    if (Clock::now() - last < delay - std::chrono::milliseconds(50)) {
      EXPECT_TRUE(early.empty());
    }
    WaitForRestarts(devices, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto restarts = devices.Restarts();
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_GE(restarts[0] - last, delay - std::chrono::milliseconds(50));
    EXPECT_TRUE(Take().empty());  // nothing came or went
    return;
  }
  FAIL() << "every burst was held up past the delay between two notifications";
}

TEST_F(DeviceChangeTest, AddedAndRemovedDevicesAreReportedByName) {
  struct Case {
    std::vector<std::string> before, after;
    std::vector<std::pair<std::string, int>> events;
  };
  const Case cases[] = {
      // A headset with an input and an output of the same name is one device.
      {{"PCH"}, {"PCH", "Headset", "Headset"}, {{"Headset", 0}}},
      {{"PCH", "Headset", "Headset"}, {"PCH"}, {{"Headset", 3}}},
      // A device that only moved to another index is neither added nor removed.
      {{"A", "B"}, {"B", "A"}, {}},
      // Added first, then removed, each in byte order; unnamed records are skipped.
      {{"b", "a", ""}, {"d", "c"}, {{"c", 0}, {"d", 0}, {"a", 3}, {"b", 3}}},
  };
  for (const Case& c : cases) {
    FakeDevices devices;
    devices.SetBoth(c.before);
    devices.SetNext(c.after);
    DeviceChangeHandler handler(devices.Hooks());
    handler.OnAudioDeviceCallback(0);
    EXPECT_EQ(devices.Restarts().size(), 1u);
    const auto posted = Take();
    ASSERT_EQ(posted.size(), c.events.size());
    for (size_t i = 0; i < posted.size(); ++i) {
      EXPECT_EQ(posted[i].slot, qtx::kSlotAudioDeviceStateChange);
      EXPECT_EQ(posted[i].id, "");
      EXPECT_EQ(posted[i].name, c.events[i].first);
      EXPECT_EQ(posted[i].state, c.events[i].second);
    }
  }
}

TEST_F(DeviceChangeTest, StatesAboveFourStartNoTimer) {
  struct Case {
    int state;
    bool restarts;
  };
  const Case cases[] = {{0, true}, {3, true}, {4, true}, {5, false}};
  for (const Case& c : cases) {
    FakeDevices devices;
    DeviceChangeHandler handler(devices.Hooks(), 20);
    handler.OnAudioDeviceChanged("", "", c.state);
    handler.OnAudioDeviceError("", "", c.state);
    if (c.restarts)
      WaitForRestarts(devices, 2);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(devices.Restarts().size(), c.restarts ? 2u : 0u) << c.state;
  }
}

TEST_F(DeviceChangeTest, DeviceErrorsRestartAtMostThreeTimesUntilQuiet) {
  FakeDevices devices;
  audio_test::LogCapture log;
  DeviceChangeHandler handler(devices.Hooks(), 20, 300);
  devices.SetNext({"PCH", "USB"});
  for (int i = 0; i < 4; ++i) handler.OnAudioDeviceCallback(1);
  EXPECT_EQ(devices.Restarts().size(), 3u);
  EXPECT_EQ(handler.ErrorRestartCount(), 3);
  EXPECT_TRUE(log.Contains("OnAudioDeviceCallback: Restart due to ErrorReport= 3"));
  const auto posted = Take();
  ASSERT_EQ(posted.size(), 1u);  // the first restart brought "USB"
  EXPECT_EQ(posted[0].slot, qtx::kSlotAudioDeviceError);
  EXPECT_EQ(posted[0].name, "USB");
  EXPECT_EQ(posted[0].state, 0);
  // Ten quiet seconds (shortened here) clear the count; list changes were never limited.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (handler.ErrorRestartCount() != 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(handler.ErrorRestartCount(), 0);
  handler.OnAudioDeviceCallback(1);
  EXPECT_EQ(devices.Restarts().size(), 4u);
  handler.OnAudioDeviceCallback(0);
  EXPECT_EQ(devices.Restarts().size(), 5u);
}

TEST_F(DeviceChangeTest, ADefaultDeviceChangeRestartsOnceAndTellsTheApplication) {
  FakeDevices devices;
  DeviceChangeHandler handler(devices.Hooks(), 20);
  handler.OnAudioDeviceDefaultChanged();
  handler.OnAudioDeviceDefaultChanged();
  WaitForRestarts(devices, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(devices.Restarts().size(), 1u);
  const auto posted = Take();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].slot, qtx::kSlotAudioDeviceStateChange);
  EXPECT_EQ(posted[0].id, "");
  EXPECT_EQ(posted[0].name, "");
  EXPECT_EQ(posted[0].state, qtx::E_AUDIO_DEVICE_STATE_DEFAULT_CHANGED);
}

TEST_F(DeviceChangeTest, TheDetectorForwardsHooksWhileStarted) {
  FakeDevices devices;
  audio_test::LogCapture log;
  DeviceChangeHandler handler(devices.Hooks(), 20);
  DeviceChangeHandler::SetInstance(&handler);
  auto detector = CreateAudioDetector();
  ASSERT_EQ(detector->Start(), 0);

  // Raw kind 7 arrives as 5: logged, no restart.
  qtx::platform::RaiseAudioDeviceChanged("dev", "Headset", 7);
  EXPECT_TRUE(log.Contains("OnAudioDeviceChanged: deviceId=dev, deviceName=Headset, with state=E_AUDIO_DEVICE_STATE_UNKNOWN"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(devices.Restarts().empty());

  devices.SetNext({"PCH", "Headset"});
  qtx::platform::RaiseAudioDeviceChanged("dev", "Headset", 0);
  WaitForRestarts(devices, 1);
  EXPECT_EQ(devices.Restarts().size(), 1u);
  qtx::platform::RaiseAudioDeviceError("", "", 2);
  WaitForRestarts(devices, 2);
  EXPECT_EQ(devices.Restarts().size(), 2u);
  qtx::platform::RaiseAudioDefaultDeviceChanged();
  WaitForRestarts(devices, 3);
  EXPECT_EQ(devices.Restarts().size(), 3u);

  detector->Stop();
  qtx::platform::RaiseAudioDeviceChanged("", "", 0);
  qtx::platform::RaiseAudioDefaultDeviceChanged();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(devices.Restarts().size(), 3u);

  // Started again but with no handler registered: the hooks reach nobody.
  detector->Start();
  DeviceChangeHandler::SetInstance(nullptr);
  qtx::platform::RaiseAudioDeviceChanged("", "", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(devices.Restarts().size(), 3u);
  detector.reset();  // destruction stops it as well
}

// A card appearing in the re-enumerated list reaches the handler through the detector and
// ends as one "added" event.
TEST_F(DeviceChangeTest, HotplugWatcherDrivesARestartEndToEnd) {
  FakeDevices devices;
  DeviceChangeHandler handler(devices.Hooks(), 20);
  DeviceChangeHandler::SetInstance(&handler);
  auto detector = CreateAudioDetector();
  detector->Start();
  std::mutex m;
  std::vector<std::string> cards{"hw:0 PCH"};
  qtx::platform::AudioHotplugWatcher::Options o;
  o.useUdev = false;
  o.pollIntervalMs = 20;
  o.enumerate = [&] {
    std::lock_guard<std::mutex> lock(m);
    return cards;
  };
  qtx::platform::AudioHotplugWatcher watcher(o);
  ASSERT_TRUE(watcher.Start());
  devices.SetNext({"PCH", "USB Headset"});
  {
    std::lock_guard<std::mutex> lock(m);
    cards.push_back("hw:1 USB Headset");
  }
  WaitForRestarts(devices, 1);
  // The handler posts the event after the restart it counts, on its own thread.
  std::vector<Posted> posted;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (posted.empty() && Clock::now() < deadline) {
    for (auto& p : Take()) posted.push_back(p);
    if (posted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  watcher.Stop();
  detector->Stop();
  DeviceChangeHandler::SetInstance(nullptr);
  for (auto& p : Take()) posted.push_back(p);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "USB Headset");
  EXPECT_EQ(posted[0].state, qtx::E_AUDIO_DEVICE_STATE_ACTIVE);
}

TEST(DeviceEvents, StateNamesAndMapping) {
  EXPECT_STREQ(qtx::AudioDeviceStateName(3), "E_AUDIO_DEVICE_STATE_UNPLUGGED");
  EXPECT_STREQ(qtx::AudioDeviceStateName(6), "");
  EXPECT_STREQ(qtx::AudioDeviceStateName(-1), "");
  const unsigned raw[] = {0, 1, 2, 3, 4, 7, 0xFFFFFFFFu};
  const int mapped[] = {0, 1, 2, 3, 5, 5, 5};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(AudioDetectorStub::MapKind(raw[i]), mapped[i]) << raw[i];
}

}  // namespace
