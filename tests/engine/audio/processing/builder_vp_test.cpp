// The builder's voice-processor chain on the external endpoint (driven block by block from
// the test): the processor is created and destroyed with the chain, cancels the far end
// echoed into the near end, and writes its debug dump only under the dump folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/audio/audio_test_util.h"
#include "engine/audio/audio_builder.h"
#include "engine/audio/external_endpoint.h"
#include "engine/audio/latency_test.h"
#include "engine/audio/processing/voice_processor.h"
#include "peer/temp_folder.h"

namespace {

using namespace audio_test;

qtx::IEvent* NoEvent(const int& id, const double& level) { return qtx::MakeAudioOutputLevelChange(id, level); }

void OnStop(void*) {}

// Band-limited noise with a slow loudness swing, standing in for the far-end talker.
class TalkerSource : public BaseSource {
 public:
  explicit TalkerSource(const Format& f) : f_(f), gen_(7) {}
  int IsFormatSupported(const Format& f) override { return f.Matches(f_) ? 0 : -2; }
  int GetFormat(Format& out) override {
    out = f_;
    return 0;
  }
  int Read(Buffer* b) override {
    auto* d = static_cast<int16_t*>(b->GetData());
    std::normal_distribution<double> g(0.0, 1.0);
    for (int i = 0; i < f_.frameSamples; ++i, ++n_) {
      lp_ = 0.7 * lp_ + 0.3 * g(gen_);
      const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * static_cast<double>(n_) / f_.sampleRate);
      d[i] = static_cast<int16_t>(std::clamp(6000.0 * env * lp_, -32767.0, 32767.0));
    }
    return 0;
  }

 private:
  Format f_;
  std::mt19937 gen_;
  double lp_ = 0;
  int64_t n_ = 0;
};

double EnergyDb(const int16_t* s, size_t n) {
  double e = 1e-9;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(s[i]) * s[i];
  return 10 * std::log10(e / static_cast<double>(std::max<size_t>(n, 1)));
}

const Format k16(kPcm16, 16000, 1, 320);

class BuilderVoiceProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    ExternalEndpoint* ext = ExternalEndpoint::Instance();
    ASSERT_EQ(ext->Init(16000, 320), 0);
    ext->SetSyncStopCbk(&OnStop, nullptr);
    InstallVoiceProcessorFactory();
    Builder::SetDumpFolder(std::string());
    builder.SetEngineHint(AudioEngine::kExternal);
  }
  void TearDown() override { InstallVoiceProcessorFactory(); }

  // Runs `blocks` device blocks; the microphone hears the loudspeaker `lagBlocks` blocks
  // later at half level. Returns what the microphone picked up.
  std::vector<int16_t> RunEcho(int blocks, int lagBlocks = 2) {
    std::vector<int16_t> in(320, 0), out(320, 0), mic, played;
    for (int i = 0; i < blocks; ++i) {
      const size_t at = static_cast<size_t>(i) * 320;
      for (size_t k = 0; k < in.size(); ++k) {
        const size_t lag = static_cast<size_t>(lagBlocks) * 320;
        in[k] = at + k >= lag && at + k - lag < played.size() ? static_cast<int16_t>(played[at + k - lag] / 2) : 0;
      }
      mic.insert(mic.end(), in.begin(), in.end());
      EXPECT_EQ(ExternalEndpoint::Instance()->Process(in.data(), out.data(), 320, 0), 0);
      played.insert(played.end(), out.begin(), out.end());
    }
    return mic;
  }

  Builder builder{&NoEvent, false};
};

TEST_F(BuilderVoiceProcessor, EchoedFarEndIsReducedAndTheProcessorLivesWithTheChain) {
  builder.SetVoiceProcessing({.echoCancellation = true});
  AutoPtr<TalkerSource> far(new TalkerSource(k16));
  AutoPtr<CollectSink> near(new CollectSink(k16));
  ASSERT_EQ(builder.Register(far.get(), near.get(), nullptr), 0);
  Builder::Snapshot s = builder.GetSnapshot();
  ASSERT_EQ(s.activeEngine, AudioEngine::kExternal);
  EXPECT_TRUE(s.voiceProcessor);
  EXPECT_FALSE(s.reflectedDownmixer);  // mono output at the processor's own rate
  EXPECT_FALSE(s.reflectedResampler);

  const std::vector<int16_t> mic = RunEcho(500);  // 10 s
  const std::vector<int16_t> sent = near->Samples();
  ASSERT_GT(sent.size(), 16000u * 6);
  const size_t tail = 16000 * 4;
  const double before = EnergyDb(mic.data() + mic.size() - tail, tail);
  const double after = EnergyDb(sent.data() + sent.size() - tail, tail);
  EXPECT_GE(before - after, 15.0) << "before " << before << " dB, after " << after << " dB";

  ASSERT_EQ(builder.Unregister(far.get(), near.get(), nullptr), 0);
  s = builder.GetSnapshot();
  EXPECT_EQ(s.state, Builder::Idle);
  EXPECT_FALSE(s.voiceProcessor);
}

// Without the processing module the chain is built without a processor and frames still
// flow; a switch turned on in a running chain brings the processor in with a rebuild.
TEST_F(BuilderVoiceProcessor, MissingModuleBuildsWithoutAndALateSwitchBringsItIn) {
  LogCapture log;
  SetVoiceProcessorFactory(VoiceProcessorFactory());
  VoiceProcessingConfig vp{.noiseSuppression = true};
  builder.SetVoiceProcessing(vp);
  AutoPtr<TalkerSource> far(new TalkerSource(k16));
  AutoPtr<CollectSink> near(new CollectSink(k16));
  ASSERT_EQ(builder.Register(far.get(), near.get(), nullptr), 0);
  EXPECT_TRUE(log.Contains("Building VP failed"));
  EXPECT_FALSE(builder.GetSnapshot().voiceProcessor);
  RunEcho(20);
  EXPECT_GT(near->writes.load(), 10);

  InstallVoiceProcessorFactory();
  vp.highPassFilter = true;
  builder.SetVoiceProcessing(vp);
  Builder::Snapshot s = builder.GetSnapshot();
  EXPECT_TRUE(s.voiceProcessor);
  EXPECT_EQ(s.streamCount, 1);
  const int before = near->writes.load();
  RunEcho(20);
  EXPECT_GT(near->writes.load(), before + 10);
  builder.Unregister(far.get(), near.get(), nullptr);
}

TEST_F(BuilderVoiceProcessor, DebugDumpGoesOnlyUnderTheDumpFolder) {
  std::string tmpl = peertest::TempPattern("vorlan-vpdump-");
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string folder = tmpl;
  const std::string file = folder + "/vpldump.wav";
  struct Case {
    std::string dumpFolder;
    bool written;
  };
  const Case cases[] = {{"", false}, {"relative/logs", false}, {folder, true}};
  for (const Case& c : cases) {
    unlink(file.c_str());
    Builder::SetDumpFolder(c.dumpFolder);
    builder.SetVoiceProcessing({.echoCancellation = true});
    builder.SetDebugDump(true);  // nothing built: only stored
    EXPECT_FALSE(builder.GetSnapshot().vpDump);
    AutoPtr<TalkerSource> far(new TalkerSource(k16));
    AutoPtr<CollectSink> near(new CollectSink(k16));
    ASSERT_EQ(builder.Register(far.get(), near.get(), nullptr), 0);
    EXPECT_EQ(builder.GetSnapshot().vpDump, c.written) << c.dumpFolder;
    RunEcho(10);
    builder.SetDebugDump(false);
    EXPECT_FALSE(builder.GetSnapshot().vpDump);
    builder.Unregister(far.get(), near.get(), nullptr);
    EXPECT_EQ(access(file.c_str(), F_OK) == 0, c.written) << c.dumpFolder;
    EXPECT_NE(access("relative/logs/vpldump.wav", F_OK), 0);
  }
  unlink(file.c_str());
  rmdir(folder.c_str());
}

// A build job still queued when the program ends runs during the exit and reads the dump
// folder: the folder must outlive the statics made after the exit handler that runs it (a use
// after free before, which the AddressSanitizer tree reports).
void SetTheDumpFoldersAtExit() {
  const std::string folder = "/var/log/a-folder-name-longer-than-a-short-string";
  Builder::SetDumpFolder(folder);
  qtx::LatencyTest::SetDumpFolder(folder);
}

TEST(BuilderDumpFolder, IsStillThereForAJobThatRunsDuringTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(&SetTheDumpFoldersAtExit);  // before the folders are first made
        SetTheDumpFoldersAtExit();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
