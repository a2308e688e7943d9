// The log manager's start banner lists the audio devices through the device manager, on the
// ALSA test devices of a private configuration. The device manager logs while it holds its
// lock and the log manager asks it for the list while configuring: the second test runs both
// at once so that a lock taken in the opposite order shows up (ThreadSanitizer) or hangs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "engine/audio/pa_manager.h"
#include "engine/core/log_manager.h"

namespace {

using qtx::LogManager;
using qtx::audio::PaManager;

std::string Home() { return ::testing::TempDir() + "vorlan_alsa_log_home"; }

// Runs before PortAudio is first initialised: two named test devices besides the default.
const bool kAlsaReady = [] {
  ::mkdir(Home().c_str(), 0700);
  std::ofstream rc(Home() + "/.asoundrc");
  rc << "pcm.!default { type null }\n"
     << "pcm.vorlan_log_in { type null }\n"
     << "pcm.vorlan_log_out { type null }\n";
  rc.close();
  ::setenv("HOME", Home().c_str(), 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  return true;
}();

struct HostLog {
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(m);
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }
};

void OnLine(int, const char*, const char*, int, const char* message, const char*, int* handled, void* context) {
  auto* host = static_cast<HostLog*>(context);
  std::lock_guard<std::mutex> l(host->m);
  host->lines.emplace_back(message);
  *handled = 1;
}

constexpr int kCallbackOnly = LogManager::kFlagCallback | LogManager::kFlagNoFile | LogManager::kFlagNoHeaders;

int IndexOf(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

TEST(DeviceLog, StartBannerListsEveryDeviceAfterItsLineAndQuietLogsListNothing) {
  ASSERT_TRUE(kAlsaReady);
  HostLog host;
  LogManager& log = LogManager::GetInstance();
  log.SetCallback(&OnLine, &host);
  ASSERT_EQ(log.Configure(nullptr, nullptr, 5, 0, kCallbackOnly), 0);
  const auto lines = host.Take();
  const int info = IndexOf(lines, "Audio device info");
  ASSERT_GE(info, 0);
  const int found = IndexOf(lines, "Found ", info);
  ASSERT_GT(found, info);
  const int count = PaManager::GetInstance().GetCount();
  EXPECT_EQ(lines[found], "Found " + std::to_string(count) + " audio devices:");
  ASSERT_GT(count, 0);
  ASSERT_LE(found + count, static_cast<int>(lines.size()) - 1);
  bool sawIn = false;
  for (int i = 0; i < count; ++i) {
    const std::string& l = lines[found + 1 + i];
    EXPECT_EQ(l.rfind("  #" + std::to_string(i) + ", '", 0), 0u) << l;
    if (l.find("'vorlan_log_in', ") != std::string::npos) {
      sawIn = true;
      EXPECT_NE(l.find(" input + "), std::string::npos);
      EXPECT_EQ(l.substr(l.size() - 7), " output");
    }
  }
  EXPECT_TRUE(sawIn) << "the test device is listed by name";

  ASSERT_EQ(log.Configure(nullptr, nullptr, 5, 0, kCallbackOnly | LogManager::kFlagQuiet), 0);
  const auto quiet = host.Take();
  EXPECT_EQ(IndexOf(quiet, "Audio device info"), -1);
  EXPECT_EQ(IndexOf(quiet, "Found "), -1);
  log.Close();
  log.SetCallback(nullptr, nullptr);
}

TEST(DeviceLog, ConfiguringTheLogWhileTheDeviceManagerLogsUnderItsLockNeverInvertsTheLocks) {
  HostLog host;
  LogManager& log = LogManager::GetInstance();
  log.SetCallback(&OnLine, &host);
  ASSERT_EQ(log.Configure(nullptr, nullptr, 5, 0, kCallbackOnly), 0);
  PaManager& pa = PaManager::GetInstance();
  constexpr int kRounds = 40;
  std::thread devices([&pa] {
    // Each refused selection logs its error while the device manager's lock is held.
    PaManager::DeviceState state;
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(pa.SetCurrentInputDevice(100000 + i), -2);
      pa.GetInputDeviceState(state);
    }
  });
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(log.Configure(nullptr, nullptr, 5, 0, kCallbackOnly), 0);
  devices.join();
  const auto lines = host.Take();
  int lists = 0, refusals = 0;
  for (const auto& l : lines) {
    lists += l.rfind("Found ", 0) == 0 ? 1 : 0;
    refusals += l.rfind("SetInput: Invalid Input device id: ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(lists, kRounds + 1);
  EXPECT_EQ(refusals, kRounds);
  log.Close();
  log.SetCallback(nullptr, nullptr);
}

}  // namespace
