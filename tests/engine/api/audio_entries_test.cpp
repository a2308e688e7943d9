// Audio entries reached through the function table: sounds, recordings, volumes, gains and
// the refusals of missing out pointers and bad sizes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/audio_manager.h"
#include "engine/core/api_types.h"
#include "engine/api/entries.h"

namespace {

template <typename Fn>
Fn* Entry(const std::vector<qtx_slot>& table, int slot) {
  return reinterpret_cast<Fn*>(table[slot]);
}

TEST(AudioEntries, SoundsRecordingsAndSettingsThroughTheTable) {
  std::vector<qtx_slot> table(qtx::kFunctionTableSlots, nullptr);
  qtx::WriteTableVersion(table.data(), qtx::kFunctionTableVersion);
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  qtx::audio::Manager::GetInstance().MainBuilder().SetEngineHint(2);

  auto addSound = Entry<qtx_result(const int16_t*, int, int, int, int, unsigned)>(table, 74);
  auto removeSound = Entry<qtx_result(qtx_id)>(table, 77);
  auto soundFormat = Entry<qtx_result(qtx_id, int*, int*, int*, int*, int*, unsigned*)>(table, 280);
  std::vector<int16_t> samples(800, 100);
  const qtx_result sound = addSound(samples.data(), 1600, 2, 16000, 1, 250);
  ASSERT_GT(sound, 0);
  EXPECT_EQ(addSound(samples.data(), 1600, 4, 16000, 0, 0), -1) << "only 16-bit samples";
  int rate = 0, length = 0, ms = -1, ch = 0, repeat = 0;
  unsigned pause = 0;
  ASSERT_EQ(soundFormat(sound, &rate, &length, &ms, &ch, &repeat, &pause), 0);
  EXPECT_EQ(std::vector<int>({rate, length, ms, ch, repeat, static_cast<int>(pause)}),
            std::vector<int>({16000, 800, 50, 1, 1, 250}));
  ms = -1;
  ASSERT_EQ(soundFormat(sound, &rate, &length, &ms, &ch, &repeat, nullptr), 0);
  EXPECT_EQ(ms, -1) << "duration only with both optional pointers";
  EXPECT_EQ(soundFormat(sound, nullptr, &length, &ms, &ch, &repeat, &pause), -2);
  EXPECT_EQ(Entry<qtx_result(qtx_id, int)>(table, 75)(sound, 5), -2) << "invalid output";
  EXPECT_EQ(removeSound(sound), 0);
  EXPECT_EQ(removeSound(sound), -2);

  auto addRecording = Entry<qtx_result(int, qtx_id*)>(table, 154);
  auto addRecordingEx = Entry<qtx_result(int, int, int, qtx_id*)>(table, 277);
  qtx_id rec = 0;
  EXPECT_EQ(addRecording(100, nullptr), -2);
  EXPECT_EQ(addRecording(-5, &rec), -2);
  EXPECT_EQ(addRecordingEx(8000, 2, 800, &rec), -2) << "mono only";
  ASSERT_EQ(addRecording(100, &rec), 0);
  const int16_t* data = nullptr;
  int count = -1;
  ASSERT_EQ(Entry<qtx_result(qtx_id, const int16_t**, int*)>(table, 157)(rec, &data, &count), 0);
  EXPECT_EQ(count, 0);
  qtx_id fromRec = 0;
  ASSERT_EQ(Entry<qtx_result(qtx_id, qtx_id*)>(table, 158)(rec, &fromRec), 0);
  ASSERT_EQ(soundFormat(fromRec, &rate, &length, &ms, &ch, &repeat, &pause), 0);
  EXPECT_EQ(length, 800) << "100 ms at 8 kHz";
  EXPECT_EQ(Entry<qtx_result(qtx_id)>(table, 159)(rec), 0);
  EXPECT_EQ(Entry<qtx_result(qtx_id)>(table, 155)(rec), -2) << "removed";

  Entry<qtx_result(double)>(table, 257)(0.7);
  EXPECT_DOUBLE_EQ(Entry<double()>(table, 258)(), 0.7);
  EXPECT_EQ(Entry<qtx_result(double)>(table, 78)(3.0), 0);
  EXPECT_DOUBLE_EQ(Entry<double()>(table, 79)(), 3.0);
  EXPECT_EQ(Entry<qtx_result(int)>(table, 204)(150), 0);
  int gain = 0;
  EXPECT_EQ(Entry<qtx_result(int*)>(table, 205)(&gain), 0);
  EXPECT_EQ(gain, 150);
  EXPECT_EQ(Entry<qtx_result(int*)>(table, 205)(nullptr), -2);
  EXPECT_EQ(Entry<qtx_result(int, qtx_audio_device_state*)>(table, 400)(0, nullptr), -1);
  EXPECT_EQ(Entry<qtx_result(int, int)>(table, 234)(8000, 160), -7) << "no callback table";
}

}  // namespace
