// Multirate sink tee and source mixer: placement by rate and channel count, shared
// resamplers, refusals, and the signal that reaches each rate.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_test_util.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/multirate_sink_tee.h"
#include "engine/audio/multirate_source_mixer.h"

using namespace audio_test;

namespace {
Format F(int rate, int channels = 1) { return Format(kPcm16, rate, channels, rate / 50); }
}  // namespace

TEST(MultirateSinkTee, PlacesSinksByRateAndSharesResamplers) {
  LogCapture log;
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("tee"));  // stopped: commands run at once
  AutoPtr<MultirateSinkTee> tee(new MultirateSinkTee(F(8000), SpeexResamplerFactory::Instance()));
  AutoPtr<CollectSink> m1(new CollectSink(F(8000))), m2(new CollectSink(F(8000))), w1(new CollectSink(F(16000))),
      w2(new CollectSink(F(16000))), stereo(new CollectSink(F(8000, 2))), odd(new CollectSink(Format(kPcm16, 16000, 1, 100)));
  EXPECT_EQ(tee->AddSink(t.get(), m1.get()), 0);
  EXPECT_EQ(tee->AddSink(t.get(), m2.get()), 0);
  EXPECT_EQ(tee->SubteeCount(), 0u);
  EXPECT_EQ(tee->AddSink(t.get(), w1.get()), 0);
  EXPECT_EQ(tee->AddSink(t.get(), w2.get()), 0);
  EXPECT_TRUE(log.Contains("AddSink: Adding sink to existing 16000 Hz tee"));
  EXPECT_EQ(tee->SubteeCount(), 1u);
  EXPECT_EQ(tee->RootTee()->Count(), 3);  // two sinks and the 16 kHz adapter
  EXPECT_EQ(tee->AddSink(t.get(), m1.get()), -2);
  EXPECT_TRUE(log.Contains("AddSink: Sink already added"));
  EXPECT_EQ(tee->AddSink(t.get(), stereo.get()), -2);
  EXPECT_TRUE(log.Contains("AddSink: Sink format check failed"));
  EXPECT_EQ(tee->AddSink(t.get(), odd.get()), -2);

  AutoPtr<ToneSource> tone(new ToneSource(F(8000), 500, 5000));
  AutoPtr<AutoBuffer> frame(new AutoBuffer(F(8000)));
  for (int i = 0; i < 10; ++i) {
    tone->Read(frame.get());
    ASSERT_EQ(tee->Write(frame.get()), 0);
  }
  EXPECT_EQ(m1->Samples().size(), 1600u);
  EXPECT_EQ(w2->Samples().size(), 3200u);
  int peak = 0;
  for (size_t i = 1000; i < 3200; ++i) peak = std::max(peak, std::abs(static_cast<int>(w1->Samples()[i])));
  EXPECT_NEAR(peak, 5000, 400);

  AutoPtr<CountingCommand> done(new CountingCommand());
  EXPECT_EQ(tee->RemoveSink(t.get(), w1.get(), done.get()), 0);
  EXPECT_EQ(done->executed, 1);
  tee->RemoveSink(t.get(), w2.get(), nullptr);
  EXPECT_EQ(tee->SubteeCount(), 1u);  // kept for the next sink of this rate
  AutoPtr<CountingCommand> never(new CountingCommand());
  EXPECT_EQ(tee->RemoveSink(t.get(), w1.get(), never.get()), -2);
  EXPECT_TRUE(log.Contains("RemoveSink: Sink not found"));
  EXPECT_EQ(never->executed + never->cancelled, 0);
  EXPECT_EQ(tee->AddSink(t.get(), w1.get()), 0);
  EXPECT_EQ(tee->SubteeCount(), 1u);
  Format nat(F(8000));
  nat.nativeRate = 48000;
  EXPECT_EQ(tee->IsFormatSupported(nat), 0);
  EXPECT_EQ(tee->IsFormatSupported(F(8000, 2)), -2);
}

TEST(MultirateSinkTee, FailedRootPostRecordsNothing) {
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("tee"));
  t->Transition(BaseAudioThread::Running);
  std::vector<AutoPtr<CountingCommand>> fill;
  for (int i = 0; i < 1023; ++i) {
    fill.emplace_back(new CountingCommand());
    t->PostCommand(fill.back().get());
  }
  AutoPtr<MultirateSinkTee> tee(new MultirateSinkTee(F(8000), SpeexResamplerFactory::Instance()));
  AutoPtr<CollectSink> w(new CollectSink(F(16000)));
  EXPECT_EQ(tee->AddSink(t.get(), w.get()), -2);
  EXPECT_EQ(tee->SubteeCount(), 0u);
  t->ProcessHigh();
  t->ProcessLow();
  EXPECT_EQ(tee->AddSink(t.get(), w.get()), 0);
  EXPECT_EQ(tee->SubteeCount(), 1u);
}

TEST(MultirateSourceMixer, PlacesSourcesAndAdaptsChannels) {
  LogCapture log;
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("mix"));
  AutoPtr<MultirateSourceMixer> mono(new MultirateSourceMixer(F(8000), SpeexResamplerFactory::Instance()));
  AutoPtr<ConstSource> same(new ConstSource(F(8000), 1000)), st(new ConstSource(F(8000, 2), 2000)),
      w1(new ConstSource(F(16000), 3000)), w2(new ConstSource(F(16000), 3000)),
      badFrame(new ConstSource(Format(kPcm16, 8000, 1, 80), 1)), badPeriod(new ConstSource(Format(kPcm16, 16000, 1, 100), 1));
  EXPECT_EQ(mono->AddSource(t.get(), same.get()), 0);
  EXPECT_FALSE(mono->WrapperOf(same.get())->Downmixes());
  EXPECT_EQ(mono->AddSource(t.get(), st.get()), 0);
  EXPECT_TRUE(mono->WrapperOf(st.get())->Downmixes());
  EXPECT_TRUE(log.Contains("SourceWrapper: Downmixing source to mono"));
  EXPECT_EQ(mono->AddSource(t.get(), w1.get()), 0);
  EXPECT_EQ(mono->AddSource(t.get(), w2.get()), 0);
  EXPECT_EQ(mono->SubmixerCount(), 1u);
  EXPECT_TRUE(log.Contains("AddSource: Adding source to existing 16000 Hz mixer"));
  EXPECT_EQ(mono->AddSource(t.get(), same.get()), -2);
  EXPECT_EQ(mono->AddSource(t.get(), badFrame.get()), -2);
  EXPECT_EQ(mono->AddSource(t.get(), badPeriod.get()), -2);
  EXPECT_EQ(mono->RootMixer()->NodeCount(), 3);  // two sources and the 16 kHz submix

  AutoPtr<AutoBuffer> frame(new AutoBuffer(F(8000)));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(mono->Read(frame.get()), 0);
  const int16_t v = static_cast<int16_t*>(frame->GetData())[100];
  // Magnitude-weighted mix of 1000, 2000 (downmixed, 1999) and the 16 kHz submix (about 2999).
  EXPECT_GT(v, 1900);
  EXPECT_LT(v, 3000);

  EXPECT_EQ(mono->RemoveSource(t.get(), w1.get(), nullptr), 0);
  EXPECT_EQ(mono->RemoveSource(t.get(), w2.get(), nullptr), 0);
  EXPECT_EQ(mono->SubmixerCount(), 1u);
  EXPECT_EQ(mono->RemoveSource(t.get(), w2.get(), nullptr), -2);
  EXPECT_TRUE(log.Contains("not found in map"));
  EXPECT_EQ(mono->SetMixType(E_STREAM_MIX_LEFT), 0);
  int mix = 0;
  mono->GetMixType(mix);
  EXPECT_EQ(mix, E_STREAM_MIX_LEFT);

  AutoPtr<MultirateSourceMixer> stereo(new MultirateSourceMixer(F(8000, 2), SpeexResamplerFactory::Instance()));
  AutoPtr<ConstSource> m(new ConstSource(F(8000), 700));
  EXPECT_EQ(stereo->AddSource(t.get(), m.get()), 0);
  EXPECT_TRUE(stereo->WrapperOf(m.get())->Upmixes());
  EXPECT_TRUE(log.Contains("SourceWrapper: Upmixing source to 2 channels"));
  AutoPtr<AutoBuffer> sf(new AutoBuffer(F(8000, 2)));
  ASSERT_EQ(stereo->Read(sf.get()), 0);
  EXPECT_EQ(static_cast<int16_t*>(sf->GetData())[1], 700);
  EXPECT_EQ(stereo->SetMixType(E_STREAM_MIX_RIGHT), -2);
  EXPECT_EQ(stereo->SetMixType(0), 0);
  EXPECT_EQ(stereo->IsFormatSupported(F(8000)), -2);
}
