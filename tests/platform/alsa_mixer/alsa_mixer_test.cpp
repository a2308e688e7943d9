// Tests of the ALSA mixer layer: the card behind PortAudio device names, element choice,
// range scaling with clamping, and devices without a mixer (no sound card, plug-in PCMs of an
// ALSA configuration made here) answering as unsupported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <unistd.h>

#include "platform/alsa_mixer/alsa_mixer.h"
#include "utils/base/logger.h"
#include "peer/temp_folder.h"

namespace {

using namespace qtx::platform;

// An ALSA configuration with only a null and a file device, so that nothing reaches a card.
class AlsaConfigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string dir = peertest::TempPattern("alsa-mixer-test-");
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    path_ = dir_ + "/asound.conf";
    std::ofstream f(path_);
    f << "pcm.!default { type null }\n"
         "pcm.nulldev { type null }\n"
         "pcm.filedev { type file slave.pcm \"nulldev\" file \"" << dir_ << "/out.raw\" format \"raw\" }\n"
         "ctl.!default { type hw card 0 }\n";
    f.close();
    setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    std::remove(path_.c_str());
    std::remove((dir_ + "/out.raw").c_str());
    rmdir(dir_.c_str());
  }

 private:
  std::string dir_;
  std::string path_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new AlsaConfigEnvironment);

TEST(AlsaMixerNames, DeviceNamesMapToTheirCard) {
  struct Case {
    const char* name;
    const char* device;
  };
  const Case cases[] = {
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "hw:0"},
      {"USB Audio: - (hw:2,0)", "hw:2"},
      {"Weird (name) with (hw:1,3)", "hw:1"},
      {"hw:3,0", "hw:3"},
      {"plughw:1", "hw:1"},
      {"hw:CARD=PCH,DEV=0", "hw:PCH"},
      {"default", "default"},
      {"pulse", "default"},
      {"pipewire", "default"},
      {"sysdefault", "default"},
      {"null", ""},
      {"filedev", ""},
      {"", ""},
      {"Bad (hw:0;rm -rf,0)", ""},  // not a card id: never handed to the mixer
      {"Unclosed (hw:0,0", ""},
      {"hw:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AlsaMixerDeviceFor(c.name), c.device) << c.name;
}

TEST(AlsaMixerScale, RawRangesMapToUnitLevelsBothWays) {
  struct Case {
    long raw, lo, hi;
    double level;
  };
  const Case to[] = {{0, 0, 100, 0.0}, {50, 0, 100, 0.5}, {100, 0, 100, 1.0}, {150, 0, 100, 1.0},
                     {-5, 0, 100, 0.0}, {-30, -60, 0, 0.5}, {7, 7, 7, 0.0}, {3, 5, 1, 0.0}};
  for (const Case& c : to) EXPECT_DOUBLE_EQ(AlsaRawToLevel(c.raw, c.lo, c.hi), c.level) << c.raw;
  struct Back {
    double level;
    long lo, hi, raw;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Back back[] = {{0.0, 0, 31, 0}, {1.0, 0, 31, 31}, {0.5, 0, 31, 16}, {2.0, 0, 31, 31},
                       {-1.0, 0, 31, 0}, {nan, 0, 31, 0},  {0.5, -60, 0, -30}, {0.5, 9, 9, 9}};
  for (const Back& b : back) EXPECT_EQ(AlsaLevelToRaw(b.level, b.lo, b.hi), b.raw) << b.level;
}

TEST(AlsaMixerElements, PreferredNamesWinInOrder) {
  const std::vector<std::string> names = {"Headphone", "PCM", "Master", "Mic"};
  EXPECT_EQ(AlsaPickElement(names, {"Master", "Speaker"}), 2);
  EXPECT_EQ(AlsaPickElement(names, {"Speaker", "Headphone"}), 0);
  EXPECT_EQ(AlsaPickElement(names, {"Capture"}), -1);
  EXPECT_EQ(AlsaPickElement({}, {"Master"}), -1);
}

TEST(AlsaMixerDevices, DevicesWithoutAMixerAreUnsupported) {
  for (const char* name : {"null", "filedev", "default", "hw:0,0", "Missing card (hw:7,0)"}) {
    EXPECT_EQ(AlsaMixer::GetNumMixers(name), 0) << name;
    EXPECT_EQ(AlsaMixer::Open(name), nullptr) << name;
  }
}

// alsa-lib's complaints about the missing card land in our log, not on stderr.
TEST(AlsaMixerDevices, AlsaMessagesGoToTheLog) {
  std::vector<std::string> lines;
  qtx::utils::logger::SetLogHandler(
      [&](qtx::utils::logger::Level, const char*, const char*, int, const char* text) { lines.emplace_back(text); });
  EXPECT_EQ(AlsaMixer::Open("Missing card (hw:9,0)"), nullptr);
  qtx::utils::logger::SetLogHandler({});
  bool found = false;
  for (const auto& l : lines) found = found || l.rfind("ALSA ", 0) == 0;
  EXPECT_TRUE(found);
}

}  // namespace
