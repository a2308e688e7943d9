// Tests of the audio hot-plug layer: hooks raised and cleared, the re-enumeration watcher on a
// fake device list (list changes, default-device changes, nothing after Stop), and ALSA card
// enumeration on a machine without cards.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_hotplug/audio_hotplug.h"

namespace {

using namespace qtx::platform;

struct Raised {
  std::string kind;
  std::string id;
  std::string name;
  unsigned state;
};
std::mutex gMutex;
std::vector<Raised> gRaised;

void OnChanged(const char* id, const char* name, unsigned state) {
  std::lock_guard<std::mutex> lock(gMutex);
  gRaised.push_back({"changed", id, name, state});
}
void OnError(const char* id, const char* name, unsigned state) {
  std::lock_guard<std::mutex> lock(gMutex);
  gRaised.push_back({"error", id, name, state});
}
void OnDefault() {
  std::lock_guard<std::mutex> lock(gMutex);
  gRaised.push_back({"default", "", "", 0});
}

class HotplugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAudioDeviceChangedHook(&OnChanged);
    SetAudioDeviceErrorHook(&OnError);
    SetAudioDefaultDeviceChangedHook(&OnDefault);
    Take();
  }
  void TearDown() override {
    SetAudioDeviceChangedHook(nullptr);
    SetAudioDeviceErrorHook(nullptr);
    SetAudioDefaultDeviceChangedHook(nullptr);
  }
  static std::vector<Raised> Take() {
    std::lock_guard<std::mutex> lock(gMutex);
    auto out = gRaised;
    gRaised.clear();
    return out;
  }
  // Waits until `count` hooks were raised (or a bounded time passed).
  static std::vector<Raised> WaitFor(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gRaised.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Take();
  }

  std::mutex listMutex_;
  std::vector<std::string> devices_{"hw:0 PCH"};
  std::string default_ = "hw:0";
  AudioHotplugWatcher::Options FakeOptions() {
    AudioHotplugWatcher::Options o;
    o.useUdev = false;
    o.pollIntervalMs = 20;
    o.enumerate = [this] {
      std::lock_guard<std::mutex> lock(listMutex_);
      return devices_;
    };
    o.defaultDevice = [this] {
      std::lock_guard<std::mutex> lock(listMutex_);
      return default_;
    };
    return o;
  }
  void SetDevices(std::vector<std::string> d) {
    std::lock_guard<std::mutex> lock(listMutex_);
    devices_ = std::move(d);
  }
  void SetDefault(std::string d) {
    std::lock_guard<std::mutex> lock(listMutex_);
    default_ = std::move(d);
  }
};

TEST_F(HotplugTest, HooksCarryTheirArgumentsAndNullTextsBecomeEmpty) {
  RaiseAudioDeviceChanged("id1", "Headset", 3);
  RaiseAudioDeviceError(nullptr, nullptr, 2);
  RaiseAudioDefaultDeviceChanged();
  auto r = Take();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].kind, "changed");
  EXPECT_EQ(r[0].id, "id1");
  EXPECT_EQ(r[0].name, "Headset");
  EXPECT_EQ(r[0].state, 3u);
  EXPECT_EQ(r[1].kind, "error");
  EXPECT_EQ(r[1].id, "");
  EXPECT_EQ(r[1].state, 2u);
  EXPECT_EQ(r[2].kind, "default");

  SetAudioDeviceChangedHook(nullptr);
  SetAudioDeviceErrorHook(nullptr);
  SetAudioDefaultDeviceChangedHook(nullptr);
  RaiseAudioDeviceChanged("x", "y", 0);
  RaiseAudioDeviceError("x", "y", 0);
  RaiseAudioDefaultDeviceChanged();
  EXPECT_TRUE(Take().empty());
}

TEST_F(HotplugTest, ReEnumerationRaisesListAndDefaultChanges) {
  AudioHotplugWatcher w(FakeOptions());
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.Start());
  EXPECT_FALSE(w.UsingUdev());
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_TRUE(Take().empty());  // nothing changed yet

  SetDevices({"hw:1 USB Headset", "hw:0 PCH"});
  auto added = WaitFor(1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].kind, "changed");
  EXPECT_EQ(added[0].state, kHotplugActive);
  EXPECT_EQ(added[0].name, "");

  // The same devices in another order are no change.
  SetDevices({"hw:0 PCH", "hw:1 USB Headset"});
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_TRUE(Take().empty());

  SetDefault("hw:1");
  auto def = WaitFor(1);
  ASSERT_EQ(def.size(), 1u);
  EXPECT_EQ(def[0].kind, "default");

  w.Stop();
  EXPECT_FALSE(w.IsRunning());
  SetDevices({});
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_TRUE(Take().empty());
}

TEST_F(HotplugTest, RestartsAfterStopAndClampsItsPeriod) {
  auto o = FakeOptions();
  o.pollIntervalMs = 0;  // would spin; held at a floor
  AudioHotplugWatcher w(o);
  ASSERT_TRUE(w.Start());
  w.Stop();
  ASSERT_TRUE(w.Start());
  SetDevices({});
  auto r = WaitFor(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, "changed");
}

TEST_F(HotplugTest, UdevWatcherStartsAndStopsWithOrWithoutADaemon) {
  AudioHotplugWatcher::Options o;
  o.pollIntervalMs = 50;
  o.enumerate = [] { return std::vector<std::string>{}; };
  AudioHotplugWatcher w(o);
  ASSERT_TRUE(w.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  w.Stop();
  EXPECT_TRUE(Take().empty());
}

TEST(AlsaCards, EnumerationAnswersAListEvenWithoutCards) {
  const auto cards = EnumerateAlsaCards();
  for (const auto& c : cards) EXPECT_EQ(c.rfind("hw:", 0), 0u) << c;
}

}  // namespace
