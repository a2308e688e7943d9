// The conference mixer as a table: members (their frames and flags) -> what each receives;
// the wrappers' conversion chains and the list operations.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "engine/audio/audio_test_util.h"
#include "engine/audio/conference/conference_mixer.h"

namespace {

using namespace qtx::audio;
using audio_test::CollectSink;
using audio_test::ConstSource;
using qtx::AutoPtr;

const Format kMono8k(kPcm16, 8000, 1, 160);

struct Member {
  std::optional<int16_t> talks;  // the constant frame it sends; none: no source
  bool hasSink = true;
  bool muted = false;
  bool deaf = false;
  std::optional<int16_t> hears;  // every sample it receives; none: nothing written
};

struct Row {
  const char* name;
  std::vector<Member> members;
};

class MixerTable : public ::testing::TestWithParam<Row> {};

TEST_P(MixerTable, EachMemberReceivesTheMixOfTheOthers) {
  const Row& row = GetParam();
  AutoPtr<ConferenceMixer> mixer(new ConferenceMixer(kMono8k));
  std::vector<AutoPtr<CollectSink>> sinks;
  for (const Member& m : row.members) {
    AutoPtr<ConstSource> source;
    if (m.talks) source = AutoPtr<ConstSource>(new ConstSource(kMono8k, *m.talks));
    AutoPtr<CollectSink> sink;
    if (m.hasSink) sink = AutoPtr<CollectSink>(new CollectSink(kMono8k));
    sinks.push_back(sink);
    AutoPtr<ConferenceMixer::StreamWrapper> w;
    ASSERT_EQ(mixer->WrapStream(source.get(), sink.get(), nullptr, SpeexResamplerFactory::Instance(), w), 0);
    w->SetMuted(m.muted);
    w->SetDeaf(m.deaf);
    mixer->AddStream(w);
  }
  mixer->Process(nullptr);
  for (size_t i = 0; i < row.members.size(); ++i) {
    const Member& m = row.members[i];
    if (!m.hasSink) continue;
    const std::vector<int16_t> got = sinks[i]->Samples();
    if (!m.hears) {
      EXPECT_TRUE(got.empty()) << row.name << " member " << i;
      continue;
    }
    ASSERT_EQ(got.size(), 160u) << row.name << " member " << i;
    for (int16_t v : got) ASSERT_EQ(v, *m.hears) << row.name << " member " << i;
  }
}

const Row kRows[] = {
    {"only the local user talks", {{1000, true, false, false, 0}, {{}, true, false, false, 1000}, {{}, true, false, false, 1000}}},
    {"two members both talk", {{300, true, false, false, -700}, {-700, true, false, false, 300}}},
    {"three talkers", {{1000, true, false, false, -999}, {-1000, true, false, false, 999}, {0, true, false, false, 0}}},
    {"nobody talks", {{5, true, true, false, 0}, {6, true, true, false, 0}, {7, true, true, false, 0}}},
    {"two loudest of three, no overflow",
     {{-32768, true, false, false, -32767}, {-32768, true, false, false, -32767}, {{}, true, false, false, -32767}}},
    {"no source hears the full mix, no sink hears nothing",
     {{1000, true, false, false, 424}, {500, true, false, false, 837}, {{}, true, false, false, 744},
      {300, false, false, false, {}}}},
    {"deaf in the two-member shortcut", {{300, true, false, false, -700}, {-700, true, false, true, 0}}},
    {"deaf talker in the one-talker shortcut", {{1000, true, false, true, 0}, {{}, true, false, false, 1000}}},
    {"deaf listener in the one-talker shortcut", {{1000, true, false, false, 0}, {{}, true, false, true, 0}}},
    {"deaf in the full mix", {{1000, true, false, false, -999}, {-1000, true, false, false, 999}, {0, true, false, true, 0}}},
    {"muted member still hears", {{1000, true, true, false, -1000}, {-1000, true, false, false, 0}, {{}, true, false, false, -1000}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, MixerTable, ::testing::ValuesIn(kRows));

TEST(ConferenceMixerChains, StereoFasterSourceIsDownMixedThenResampled) {
  const Format stereo16k(kPcm16, 16000, 2, 320);
  AutoPtr<ConferenceMixer> mixer(new ConferenceMixer(kMono8k));
  AutoPtr<ConstSource> source(new ConstSource(stereo16k, 100));
  AutoPtr<ConferenceMixer::StreamWrapper> w;
  ASSERT_EQ(mixer->WrapStream(source.get(), nullptr, nullptr, SpeexResamplerFactory::Instance(), w), 0);
  EXPECT_TRUE(w->HasSourceChannelConverter());
  EXPECT_TRUE(w->HasSourceResampler());
  EXPECT_FALSE(w->SourceResampledFirst());
  EXPECT_NE(w->GetEffectiveSource(), nullptr);
}

TEST(ConferenceMixerChains, MonoSourceIntoAStereoMixerIsResampledThenUpMixed) {
  AutoPtr<ConferenceMixer> mixer(new ConferenceMixer(Format(kPcm16, 16000, 2, 320)));
  AutoPtr<ConstSource> source(new ConstSource(kMono8k, 100));
  AutoPtr<ConferenceMixer::StreamWrapper> w;
  ASSERT_EQ(mixer->WrapStream(source.get(), nullptr, nullptr, SpeexResamplerFactory::Instance(), w), 0);
  EXPECT_TRUE(w->HasSourceChannelConverter());
  EXPECT_TRUE(w->HasSourceResampler());
  EXPECT_TRUE(w->SourceResampledFirst());
}

TEST(ConferenceMixerChains, MonoSlowerSourceIsOnlyResampled) {
  const Format mono48k(kPcm16, 48000, 1, 960);
  const Format mono16k(kPcm16, 16000, 1, 320);
  AutoPtr<ConferenceMixer> mixer(new ConferenceMixer(mono48k));
  AutoPtr<ConstSource> source(new ConstSource(mono16k, 100, 0));  // never has a frame
  AutoPtr<CollectSink> sink(new CollectSink(mono16k));
  AutoPtr<ConferenceMixer::StreamWrapper> w;
  ASSERT_EQ(mixer->WrapStream(source.get(), sink.get(), nullptr, SpeexResamplerFactory::Instance(), w), 0);
  EXPECT_FALSE(w->HasSourceChannelConverter());
  EXPECT_TRUE(w->HasSourceResampler());
  EXPECT_FALSE(w->HasSinkChannelConverter());
  EXPECT_TRUE(w->HasSinkResampler());
  // The listener hears the talker through both resamplers at its own frame size.
  AutoPtr<ConstSource> talker(new ConstSource(mono48k, 1000));
  AutoPtr<ConferenceMixer::StreamWrapper> t;
  ASSERT_EQ(mixer->WrapStream(talker.get(), nullptr, nullptr, SpeexResamplerFactory::Instance(), t), 0);
  mixer->AddStream(w);
  mixer->AddStream(t);
  mixer->Process(nullptr);
  EXPECT_EQ(sink->Samples().size(), 320u);
}

TEST(ConferenceMixerList, AddingTwiceAndRemovingAnUnlistedWrapperChangeNothing) {
  AutoPtr<ConferenceMixer> mixer(new ConferenceMixer(kMono8k));
  AutoPtr<ConstSource> source(new ConstSource(kMono8k, 1));
  AutoPtr<ConferenceMixer::StreamWrapper> a;
  AutoPtr<ConferenceMixer::StreamWrapper> b;
  ASSERT_EQ(mixer->WrapStream(source.get(), nullptr, nullptr, SpeexResamplerFactory::Instance(), a), 0);
  ASSERT_EQ(mixer->WrapStream(nullptr, nullptr, nullptr, SpeexResamplerFactory::Instance(), b), 0);
  mixer->AddStream(a);
  mixer->AddStream(a);
  EXPECT_EQ(mixer->GetCount(), 1);
  AutoPtr<ConferenceMixer::StreamWrapper> removed;
  mixer->RemoveStream(b.get(), removed);
  EXPECT_EQ(mixer->GetCount(), 1);
  EXPECT_FALSE(removed);
  mixer->RemoveStream(a.get(), removed);
  EXPECT_EQ(mixer->GetCount(), 0);
  EXPECT_EQ(removed.get(), a.get());
}

}  // namespace
