// The engine function table: which slots each host interface version gets, the stub slots,
// and the common entry frame as the host sees it through the table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/api_types.h"
#include "engine/core/hook_log_capture.h"

namespace {

using qtx::hooktest::LogCapture;

// Something no filler writes, so untouched slots show.
qtx_slot Sentinel() { return reinterpret_cast<qtx_slot>(static_cast<uintptr_t>(0x5e5e5e5e)); }

std::vector<qtx_slot> SentinelTable(int32_t version) {
  std::vector<qtx_slot> table(qtx::kFunctionTableSlots, Sentinel());
  qtx::WriteTableVersion(table.data(), version);
  return table;
}

std::set<int> Range(int first, int last) {
  std::set<int> s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}

std::set<int> Union(std::initializer_list<std::set<int>> parts) {
  std::set<int> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

std::set<int> WrittenSlots(const std::vector<qtx_slot>& table) {
  std::set<int> written;
  for (int i = 1; i < qtx::kFunctionTableSlots; ++i) {
    if (table[i] != Sentinel()) written.insert(i);
  }
  return written;
}

struct VersionCase {
  int32_t version;
  std::set<int> slots;
};

TEST(FunctionTable, FillsExactlyTheSlotsOfTheHostVersion) {
  const std::set<int> all = Range(1, 434);
  const std::vector<VersionCase> cases = {
      {-3, {}},
      {0, {}},
      {1, Range(1, 182)},
      {2, Range(1, 183)},
      {8, Range(1, 193)},
      {14, Range(1, 215)},
      {56, Range(1, 338)},
      {57, Range(1, 341)},
      {61, Range(1, 348)},
      {90, Range(1, 406)},
      {91, Union({Range(1, 406), Range(410, 420)})},
      {92, Union({Range(1, 406), Range(410, 421)})},
      {95, Union({Range(1, 406), Range(410, 425), Range(427, 428)})},
      {96, Union({Range(1, 425), Range(427, 430)})},
      {97, Union({Range(1, 425), Range(427, 431)})},
      {98, Range(1, 431)},
      {99, Range(1, 432)},
      {100, Range(1, 433)},
      {101, all},
      {200, all},
  };
  for (const auto& c : cases) {
    std::vector<qtx_slot> table = SentinelTable(c.version);
    EXPECT_EQ(qtxFillFunctionTable(table.data()), 0) << "version " << c.version;
    EXPECT_EQ(WrittenSlots(table), c.slots) << "version " << c.version;
    EXPECT_EQ(qtx::ReadTableVersion(table.data()), c.version) << "slot 0 is the host's";
  }
}

TEST(FunctionTable, NullTableAndRefill) {
  EXPECT_EQ(qtxFillFunctionTable(nullptr), -1);

  std::vector<qtx_slot> table = SentinelTable(99);
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  const std::vector<qtx_slot> once = table;
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  EXPECT_EQ(table, once);
  for (int i = 1; i < qtx::kFunctionTableSlots; ++i) EXPECT_NE(table[i], nullptr) << "slot " << i;
}

TEST(FunctionTable, StubSlotsAndSharedHangup) {
  std::vector<qtx_slot> table = SentinelTable(99);
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);

  const std::set<int> notSupported = {15,  16,  33,  38,  39,  73,  97,  98,  108, 109, 110, 112,
                                      117, 118, 119, 120, 121, 122, 123, 127, 128, 136, 232, 233,
                                      260, 266, 272, 383, 390, 391};
  const std::set<int> noOperation = {82, 85, 102, 103, 104, 105, 106, 107, 188, 379};
  for (int i = 1; i < qtx::kFunctionTableSlots; ++i) {
    const bool ns = table[i] == reinterpret_cast<qtx_slot>(&qtxNotSupported);
    const bool nop = table[i] == reinterpret_cast<qtx_slot>(&qtxNoOperation);
    EXPECT_EQ(ns, notSupported.count(i) == 1) << "slot " << i;
    EXPECT_EQ(nop, noOperation.count(i) == 1) << "slot " << i;
  }
  // Whatever the host passes, the stubs answer their fixed result.
  using ThreeArgs = qtx_result (*)(qtx_id, const char*, int);
  EXPECT_EQ(reinterpret_cast<ThreeArgs>(table[97])(7, "x", 3), -6);
  EXPECT_EQ(reinterpret_cast<ThreeArgs>(table[82])(7, nullptr, -1), 0);

  EXPECT_EQ(table[22], table[27]);
  EXPECT_EQ(table[22], reinterpret_cast<qtx_slot>(&qtxCallHangup));
  EXPECT_EQ(table[5], reinterpret_cast<qtx_slot>(&qtxInitCallManager));
  EXPECT_EQ(table[56], reinterpret_cast<qtx_slot>(&qtxPollEvents));
  EXPECT_EQ(table[426], reinterpret_cast<qtx_slot>(&qtxNarvioGetCallSummary));
}

TEST(FunctionTable, EntriesBeforeStartUp) {
  LogCapture log;
  ASSERT_EQ(qtxIsInitialized(), 0);

  // Checking entries: -7 and their "Not initialized!" line at level 2, under WRAPPER.
  EXPECT_EQ(qtxCallHold(1), -7);
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(log.Has("CallHold: Not initialized!", &line));
  EXPECT_EQ(line.level, 2);
  EXPECT_EQ(line.category, "WRAPPER");
  EXPECT_EQ(line.file, "Dependencies/Library/WRAPPER/source/api");
  EXPECT_FALSE(log.Has("CallHold: not available"));

  // Entries without the check work, or say plainly that this build lacks their manager.
  EXPECT_STREQ(qtxGetLibraryVersion(), "v2.10.20.14");
  qtx_slot* callbacks = nullptr;
  EXPECT_EQ(qtxCreateCallbackTable(44, &callbacks), 0);
  EXPECT_EQ(qtxDestroyCallbackTable(callbacks), 0);
  int parts = 0;
  EXPECT_EQ(qtxSmsGetInfo("x", 0, nullptr, nullptr, nullptr, nullptr, &parts, nullptr), 0);
  EXPECT_EQ(parts, 1);
  EXPECT_FALSE(log.Has("SmsGetInfo: Not initialized!"));
  std::vector<qtx_slot> table = SentinelTable(99);
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  // The contacts list answers without the check: a missing criteria record is a bad argument.
  using ContactsList = qtx_result (*)(const void*, qtx_id*);
  qtx_id request = 0;
  EXPECT_EQ(reinterpret_cast<ContactsList>(table[423])(nullptr, &request), -1);
  EXPECT_FALSE(log.Has("NarvioContactsList: Not initialized!"));

  // Certificate exchange checks the event-delivery flag.
  EXPECT_EQ(qtxDisableCertServer(), -7);
  EXPECT_TRUE(log.Has("DisableCertServer: Not initialized!"));
}

TEST(FunctionTable, EntriesAfterStartUp) {
  LogCapture log;
  std::vector<qtx_slot> table = SentinelTable(99);
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  qtx_slot* callbacks = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks), 0);
  using Start = qtx_result (*)(qtx_slot*, uint16_t, uint16_t);
  using NoArgs = qtx_result (*)();
  using SendSms = qtx_result (*)(qtx_id, const char*, unsigned, const char*, int, qtx_id*);
  ASSERT_EQ(reinterpret_cast<Start>(table[5])(callbacks, 5060, 0), 0);

  // Stubs keep their fixed results; a checking entry runs once the engine is up.
  EXPECT_EQ(reinterpret_cast<NoArgs>(table[15])(), -6);
  EXPECT_EQ(reinterpret_cast<NoArgs>(table[379])(), 0);
  qtx_id message = 0;
  EXPECT_EQ(reinterpret_cast<SendSms>(table[337])(1, "+15550100", 1, "x", 0, &message), -1);  // no account 1
  EXPECT_FALSE(log.Has("SendSMS: Not initialized!"));
  EXPECT_EQ(reinterpret_cast<NoArgs>(table[378])(), 1);  // qtxIsInitialized

  EXPECT_EQ(reinterpret_cast<NoArgs>(table[6])(), 0);
  EXPECT_EQ(reinterpret_cast<SendSms>(table[337])(1, "+15550100", 1, "x", 0, &message), -7);
  EXPECT_EQ(reinterpret_cast<NoArgs>(table[15])(), -6);
  EXPECT_EQ(qtxDestroyCallbackTable(callbacks), 0);
}

}  // namespace
