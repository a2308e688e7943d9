// The IAX2 audio media: capability and preferred format from the codec list, the codec chosen
// from an offer or an answer, and the stream's start and stop on a virtual mixer.
#include <gtest/gtest.h>

#include <vector>

#include "engine/codec/codec_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_stream.h"
#include "engine/rtp/stream_test_util.h"

namespace {

using qtx::AutoPtr;
using qtx::CodecList;
using qtx::Iax2AudioMedia;

// One bit per format, so a capability is the OR of its formats: kPcma | kPcmu is 0xc.
constexpr uint64_t kGsm = 0x2, kPcmu = 0x4, kPcma = 0x8, kG722 = 0x1000;

// The order of ids matters: the media takes it as the order of preference.
AutoPtr<CodecList> List(const std::vector<int>& ids) {
  AutoPtr<CodecList> list(new CodecList());
  for (int id : ids) list->AddCodec(id, false);
  return list;
}

// The capability joins the formats of all listed codecs, while the preferred format is that of the
// first codec that has one. JPEG followed by G.722 therefore gives 0x1000 for both.
TEST(Iax2AudioMedia, CapabilityAndPreferredFormatFollowTheList) {
  struct Row {
    std::vector<int> codecs;
    uint64_t capability;
    uint64_t format;
  };
  const Row rows[] = {
      {{qtx::kCodecPcma, qtx::kCodecPcmu}, kPcma | kPcmu, kPcma},
      {{qtx::kCodecJpeg, qtx::kCodecG722}, kG722, kG722},  // no IAX2 format: adds nothing
      {{qtx::kCodecJpeg}, 0, 0},
      {{}, 0, 0},
  };
  for (const Row& row : rows) {
    Iax2AudioMedia media(1, nullptr, List(row.codecs));
    EXPECT_EQ(media.GetCapability(), row.capability);
    EXPECT_EQ(media.GetFormat(), row.format);
  }
  // A missing list counts like an empty one.
  Iax2AudioMedia without(1, nullptr, nullptr);
  EXPECT_EQ(without.GetCapability(), 0u);
}

// Each row gets a fresh media, because one that has chosen refuses a further offer or answer.
TEST(Iax2AudioMedia, OffersAndAnswersChooseOneCodec) {
  struct Row {
    const char* what;
    bool offer;  // else an answer
    uint64_t capability;
    uint64_t format;
    bool chosen;
    uint64_t selected;
    int codec;
  };
  // Ours: PCMA, then PCMU, then G.722.
  const Row rows[] = {
      {"preferred format we do", true, kPcma | kPcmu, kPcmu, true, kPcmu, qtx::kCodecPcmu},
      {"preferred format we lack, first shared in our order", true, kGsm | kG722 | kPcmu, kGsm, true, kPcmu,
       qtx::kCodecPcmu},
      {"nothing shared", true, kGsm, kGsm, false, 0, -1},
      {"answer we offered", false, 0, kG722, true, kG722, qtx::kCodecG722},
      {"answer we did not offer", false, 0, kGsm, false, 0, -1},
  };
  for (const Row& row : rows) {
    Iax2AudioMedia media(1, nullptr, List({qtx::kCodecPcma, qtx::kCodecPcmu, qtx::kCodecG722}));
    // An answer carries a single format and no capability, so that column is 0 in the answer rows.
    // In the second row the peer prefers GSM, which we lack; of the shared PCMU and G.722, PCMU
    // comes first in our list.
    const bool chosen = row.offer ? media.ProcessOffer(row.capability, row.format) : media.ProcessAnswer(row.format);
    EXPECT_EQ(chosen, row.chosen) << row.what;
    EXPECT_EQ(media.IsSelected(), row.chosen) << row.what;
    EXPECT_EQ(media.GetSelectedFormat(), row.selected) << row.what;
    EXPECT_EQ(media.GetSelectedCodec(), row.codec) << row.what;
    // A failed negotiation leaves the media in its initial state with format 0 and codec -1.
    EXPECT_EQ(media.GetState(), row.chosen ? Iax2AudioMedia::MEDIA_SELECTED : Iax2AudioMedia::MEDIA_INIT) << row.what;
  }
  // A media negotiates once.
  qtx::hooktest::LogCapture log;
  Iax2AudioMedia media(1, nullptr, List({qtx::kCodecPcmu}));
  ASSERT_TRUE(media.ProcessOffer(kPcmu, kPcmu));
  // Even an identical offer is refused once a codec is chosen, and the refusals leave that choice
  // as it was.
  EXPECT_FALSE(media.ProcessOffer(kPcmu, kPcmu));
  EXPECT_TRUE(log.Has("Iax2AudioMedia::ProcessOffer: invalid state"));
  EXPECT_FALSE(media.ProcessAnswer(kPcmu));
  EXPECT_EQ(media.GetSelectedCodec(), qtx::kCodecPcmu);
}

TEST(Iax2AudioMedia, StreamStartsOnceAChoiceIsMadeAndStopsBackToIt) {
  qtx::hooktest::LogCapture log;
  rtptest::MixerLog mixerLog;
  AutoPtr<rtptest::VirtualMixer> mixer{new rtptest::VirtualMixer(&mixerLog, "a")};
  auto commands = std::make_shared<qtx::Iax2Queue>(nullptr);
  {
    // The inner scope destroys the media before the timer queue is drained below, while the mixer,
    // its log and the command queue still exist.
    Iax2AudioMedia media(7, nullptr, List({qtx::kCodecPcmu}), AutoPtr<qtx::audio::StreamMixer>(mixer.get()));
    // Before a codec is chosen, Start and Stop both return -2. Afterwards a Stop without a stream,
    // or a second Start, returns 0 and only logs.
    EXPECT_EQ(media.Start(commands, 0), -2);
    EXPECT_TRUE(log.Has("Iax2AudioMedia::Start: invalid state"));
    EXPECT_EQ(media.Stop(), -2);
    EXPECT_EQ(media.Mute(qtx::Media::kSending), -2) << "no stream";
    ASSERT_TRUE(media.ProcessOffer(kPcmu, kPcmu));
    EXPECT_EQ(media.Stop(), 0);
    EXPECT_TRUE(log.Has("Iax2AudioMedia::Stop: not streaming"));

    ASSERT_EQ(media.Start(commands, 0), 0);
    EXPECT_EQ(media.GetState(), Iax2AudioMedia::MEDIA_STREAMING);
    ASSERT_NE(media.GetStream(), nullptr);
    // PCMU runs at 8000 samples a second, so 8 per millisecond.
    EXPECT_EQ(media.GetStream()->GetSamplesPerMs(), 8u);
    EXPECT_EQ(media.Start(commands, 0), 0);
    EXPECT_TRUE(log.Has("Iax2AudioMedia::Start: already streaming"));
    EXPECT_EQ(media.Mute(qtx::Media::kSending), 0);
    // PCMU uses one byte per sample, so 160 bytes are 20 ms, which is also the step between the
    // timestamps 1000 and 1020. 0xff is mu-law silence.
    const std::vector<uint8_t> voice(160, 0xff);
    EXPECT_EQ(media.ReceiveVoice(voice.data(), int(voice.size()), 1000), 0);
    // Leaving the main mixer only when on music hold.
    media.SwitchToMainMixer();
    EXPECT_FALSE(log.Has("Switching IAX2 Media to main mixer"));
    EXPECT_FALSE(media.IsOnMoh());

    EXPECT_EQ(media.Stop(), 0);
    // Stop drops the stream but keeps the chosen codec, so the state falls back to selected and
    // not to the initial one.
    EXPECT_EQ(media.GetState(), Iax2AudioMedia::MEDIA_SELECTED);
    EXPECT_EQ(media.GetStream(), nullptr);
    EXPECT_EQ(media.ReceiveVoice(voice.data(), int(voice.size()), 1020), -2) << "dropped when not streaming";
  }
  rtptest::DrainTimerQueue();
}

}  // namespace
