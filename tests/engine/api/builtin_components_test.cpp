// The managers engine start-up brings along: the codec registry is ready once the engine
// runs, and the default user's codec list does not outlive an engine stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/api/entries.h"
#include "engine/audio/pa_manager.h"
#include "engine/codec/codec_entries.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/user_codec_list.h"

namespace {

size_t DefaultListSize() {
  qtx::CodecList* copy = qtx::UserCodecList::Default().GetCopy();
  if (!copy) return 0;
  size_t n = copy->Profiles().size();
  copy->Release();
  return n;
}

TEST(BuiltInComponents, CodecListLivesForOneEngineRun) {
  // Hosts fill the table first; that is when the built-in managers register.
  std::vector<qtx_slot> table(432, nullptr);
  reinterpret_cast<int32_t*>(table.data())[0] = 98;
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  qtx_slot* callbacks = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks), 0);
  ASSERT_EQ(qtxInitCallManager(callbacks, 0, 0), 0);
  EXPECT_EQ(qtx::CodecManager::GetInstance().RegisteredDescriptorCount(), 15);

  ASSERT_EQ(qtxAddCodec(0), 0);
  EXPECT_GT(DefaultListSize(), 0u);

  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(DefaultListSize(), 0u);

  // A second run starts from an empty list and can fill it again.
  ASSERT_EQ(qtxInitCallManager(callbacks, 0, 0), 0);
  EXPECT_EQ(DefaultListSize(), 0u);
  ASSERT_EQ(qtxAddCodec(0), 0);
  EXPECT_GT(DefaultListSize(), 0u);
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_EQ(qtxDestroyCallbackTable(callbacks), 0);
}

// Each PortAudio initialisation probes every device file once; without a sound card the
// format searches of both builders used to re-initialise it twice each, at start and at stop.
TEST(BuiltInComponents, AnEngineRunWithoutSoundDevicesProbesTheDevicesNoMore) {
  qtx::audio::PaManager& pa = qtx::audio::PaManager::GetInstance();
  if (pa.GetState() != qtx::audio::PaManager::Initialized || pa.GetCount() != 0) {
    GTEST_SKIP() << "this machine has sound devices";
  }
  std::vector<qtx_slot> table(432, nullptr);
  reinterpret_cast<int32_t*>(table.data())[0] = 98;
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  qtx_slot* callbacks = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks), 0);
  const int before = pa.Initializations();
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(qtxInitCallManager(callbacks, 0, 0), 0);
    ASSERT_EQ(qtxDestroyCallManager(), 0);
  }
  EXPECT_EQ(pa.Initializations(), before);
  EXPECT_EQ(qtxDestroyCallbackTable(callbacks), 0);
}

}  // namespace
