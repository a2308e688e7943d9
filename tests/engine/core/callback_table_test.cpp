// The application callback table: which slots get the no-op default at each table version,
// the create / init / destroy entries and their effect on the installed table.
#include <gtest/gtest.h>

#include <set>
#include <type_traits>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_slots.h"
#include "engine/core/callback_table.h"
#include "engine/core/engine_events.h"
#include "engine/core/engine_lifecycle.h"
#include "engine/core/lifecycle_entries.h"

namespace {

qtx_slot Sentinel() { return reinterpret_cast<qtx_slot>(static_cast<uintptr_t>(0x7a7a7a7a)); }

std::vector<qtx_slot> SentinelTable(int32_t version) {
  std::vector<qtx_slot> table(qtx::kCallbackTableSlots, Sentinel());
  qtx::WriteTableVersion(table.data(), version);
  return table;
}

std::set<int> Range(int first, int last) {
  std::set<int> s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}

std::set<int> DefaultedSlots(const qtx_slot* table) {
  std::set<int> slots;
  for (int i = 1; i < qtx::kCallbackTableSlots; ++i) {
    if (table[i] == qtx::DefaultCallback()) {
      slots.insert(i);
    } else {
      EXPECT_EQ(table[i], Sentinel()) << "slot " << i << " holds something else";
    }
  }
  return slots;
}

TEST(CallbackTable, DefaultsByTableVersion) {
  struct Case {
    int32_t version;
    std::set<int> slots;
  };
  std::set<int> v35 = Range(1, 49);
  for (int s : Range(51, 134)) v35.insert(s);
  v35.insert({135, 136});
  std::set<int> v36 = v35;
  for (int s : Range(137, 140)) v36.insert(s);
  v36.insert(50);
  const std::vector<Case> cases = {
      {-1, {}},
      {0, {}},
      {1, [] { auto s = Range(1, 49); for (int i : Range(51, 67)) s.insert(i); return s; }()},
      // Version 2 adds nothing; 3 adds 68.
      {2, [] { auto s = Range(1, 49); for (int i : Range(51, 67)) s.insert(i); return s; }()},
      {3, [] { auto s = Range(1, 49); for (int i : Range(51, 68)) s.insert(i); return s; }()},
      {29, [] { auto s = Range(1, 49); for (int i : Range(51, 130)) s.insert(i); return s; }()},
      {35, v35},
      {36, v36},
      {44, Range(1, 154)},
      {60, Range(1, 154)},
  };
  for (const auto& c : cases) {
    std::vector<qtx_slot> table = SentinelTable(c.version);
    qtx::FillCallbackDefaults(table.data());
    EXPECT_EQ(DefaultedSlots(table.data()), c.slots) << "version " << c.version;
    EXPECT_EQ(qtx::ReadTableVersion(table.data()), c.version);
  }
}

TEST(CallbackTable, CreateFillsEverySlotThenStoresTheCallersVersion) {
  EXPECT_EQ(qtxCreateCallbackTable(44, nullptr), -1);
  qtx_slot* table = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(7, &table), 0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(qtx::ReadTableVersion(table), 7);
  for (int i = 1; i < qtx::kCallbackTableSlots; ++i) EXPECT_EQ(table[i], qtx::DefaultCallback()) << i;
  EXPECT_EQ(qtxDestroyCallbackTable(table), 0);
}

TEST(CallbackTable, InitKeepsAVersionAlreadyInTheTable) {
  EXPECT_EQ(qtxInitCallbackTable(44, nullptr), -1);

  std::vector<qtx_slot> table = SentinelTable(20);
  ASSERT_EQ(qtxInitCallbackTable(44, table.data()), 0);
  EXPECT_EQ(qtx::ReadTableVersion(table.data()), 20);
  EXPECT_EQ(table[97], qtx::DefaultCallback());   // version 20
  EXPECT_EQ(table[98], Sentinel());               // version 21: untouched

  std::vector<qtx_slot> empty = SentinelTable(0);
  ASSERT_EQ(qtxInitCallbackTable(30, empty.data()), 0);
  EXPECT_EQ(qtx::ReadTableVersion(empty.data()), 30);
  EXPECT_EQ(empty[131], qtx::DefaultCallback());
  EXPECT_EQ(empty[132], Sentinel());
}

TEST(CallbackTable, DefaultsSwallowEventsNobodyHandles) {
  qtx_slot* table = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(44, &table), 0);
  ASSERT_EQ(qtxSetCallbackTable(table), 0);
  auto& queue = qtx::ApplEventQueue::GetInstance();
  EXPECT_EQ(queue.Notify(new qtx::CNetworkChangeDetected()), 0);
  EXPECT_EQ(queue.Notify(new qtx::CCallRemoteCodecList(1, {0, 8, 16})), 0);
  EXPECT_EQ(queue.Notify(qtx::MakeAudioRingLevelChange(1, -20.0)), 0);
  EXPECT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(qtxDestroyCallbackTable(table), 0);
}

TEST(CallbackTable, DestroyDetachesTheInstalledTableFirst) {
  qtx_slot* table = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(44, &table), 0);
  ASSERT_EQ(qtxSetCallbackTable(table), 0);
  auto& queue = qtx::ApplEventQueue::GetInstance();
  ASSERT_EQ(queue.Notify(new qtx::CNetworkChangeDetected()), 0);
  ASSERT_EQ(queue.Size(), 1u);

  // A null table is refused, but only after the installed one was detached and its
  // queued events dropped.
  EXPECT_EQ(qtxDestroyCallbackTable(nullptr), -1);
  EXPECT_EQ(queue.GetCallbackTable(), nullptr);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_FALSE(qtx::EngineLifecycle::Get().IsDeliveryEnabled());
  EXPECT_EQ(qtxPollEvents(), -7);

  // A table the host allocated itself is detached but never freed by the engine.
  std::vector<qtx_slot> own = SentinelTable(44);
  ASSERT_EQ(qtxInitCallbackTable(44, own.data()), 0);
  ASSERT_EQ(qtxSetCallbackTable(own.data()), 0);
  EXPECT_EQ(qtxDestroyCallbackTable(own.data()), -1);
  EXPECT_EQ(queue.GetCallbackTable(), nullptr);

  EXPECT_EQ(qtxDestroyCallbackTable(table), 0);
}

}  // namespace

// The one list of callback slots: numbers, versions and signatures the events raise with.
static_assert(qtx::kSlotCallHangup == 15 && qtx::kSlotCallAudioLevels == 64 && qtx::kSlotSoundLoadCompleted == 95 &&
              qtx::kSlotLatencyResult == 96 && qtx::kSlotNarvioTranscriptLanguageList == 154);
static_assert(std::is_same_v<qtx::CallbackFn<qtx::kSlotCallHangup>, void(qtx_id, int32_t)>);
static_assert(qtx::CallbackSlotVersionOf(50) == 36 && qtx::CallbackSlotVersionOf(155) == 0);

namespace {
std::vector<int> g_raised;
void OnHangup(qtx_id call, int32_t code) { g_raised.push_back(static_cast<int>(call) * 100 + code); }
}  // namespace

TEST(CallbackSlotList, RaiseSlotLikeCallsOnlySlotsOfTheShapesSignature) {
  std::vector<qtx_slot> table(qtx::kCallbackTableSlots, nullptr);
  table[qtx::kSlotCallHangup] = reinterpret_cast<qtx_slot>(&OnHangup);
  table[qtx::kSlotCallRecvUrl] = reinterpret_cast<qtx_slot>(&OnHangup);
  g_raised.clear();
  qtx::RaiseSlotLike<qtx::kSlotCallRejected>(table.data(), qtx::kSlotCallHangup, qtx_id{3}, 16);
  // Slot 24 takes a text: raising it with a call and an int would hand the host a bad pointer.
  qtx::RaiseSlotLike<qtx::kSlotCallRejected>(table.data(), qtx::kSlotCallRecvUrl, qtx_id{4}, 17);
  // A slot the host left empty is skipped.
  qtx::RaiseSlot<qtx::kSlotCallFailure>(table.data(), qtx_id{5}, 18);
  EXPECT_EQ(g_raised, std::vector<int>{316});
}

TEST(CallbackSlotList, VersionsFollowTheListForEverySlot) {
  EXPECT_TRUE(qtx::CallbackSlotHasSignature<void(qtx_id)>(qtx::kSlotCallRinging));
  EXPECT_FALSE(qtx::CallbackSlotHasSignature<void(qtx_id)>(qtx::kSlotCallHangup));
  for (int slot = 1; slot < qtx::kCallbackTableSlots; ++slot) {
    EXPECT_EQ(qtx::CallbackSlotVersion(slot), qtx::CallbackSlotVersionOf(slot)) << slot;
    EXPECT_GE(qtx::CallbackSlotVersionOf(slot), 1) << slot;
  }
}
