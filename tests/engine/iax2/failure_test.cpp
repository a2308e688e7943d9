// IAX2 failure records and their error codes, with the error map off and on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/iax2/iax2_failure.h"

namespace {

using qtx::ErrorMap;
using qtx::Iax2FailureRecord;

// Builds cause records by hand and checks what the failure helpers read back from them. Record
// sets a present flag for each part it is given and leaves the rest zero. The first test passes
// such a record through datums into an Iax2FailureRecord; the second turns a local error and
// remote causes into codes, with MapSwitch deciding whether ErrorMap keeps an entry. That map is
// shared by the process, so the second test ends by removing its entries and switching it off.
iax2::cause_info Record(const std::string& text, int code, const char* agent = nullptr) {
  iax2::cause_info c{};
  if (!text.empty()) {
    c.cause_present = 1;
    c.cause[0] = 22;
    c.cause[1] = uint8_t(text.size());
    std::memcpy(c.cause + 2, text.data(), text.size());
  }
  if (code >= 0) {
    c.causecode_present = 1;
    c.causecode[0] = 42;
    c.causecode[1] = 1;
    c.causecode[2] = uint8_t(code);
  }
  if (agent != nullptr) {
    c.user_agent_present = 1;
    std::strcpy(c.user_agent, agent);
  }
  return c;
}

// The destructor switches the map off whatever its state was before, also when a failed ASSERT
// leaves the test early.
struct MapSwitch {
  explicit MapSwitch(bool on) { ErrorMap::SetEnabled(on); }
  ~MapSwitch() { ErrorMap::SetEnabled(false); }
};

TEST(Iax2Failure, RecordsFromDatums) {
  // The text has 12 characters, so cause[14] is the first byte past it. Record zeroes the rest, so
  // without the X a reader that stopped at a NUL instead of the length would pass too.
  auto full = Record("No such user", 29, "peer/1.0");
  // Bytes after the text's length are garbage: they must not reach the text.
  full.cause[2 + 12] = 'X';
  struct Row {
    const char* what;
    iax2::datum* datum;
    std::string text;
    int cause;
    std::string agent;
  };
  const Row rows[] = {
      {"full record", iax2::datum_new_command(iax2::REGREJ, 1, 0, &full, sizeof(full)), "No such user", 29, "peer/1.0"},
      {"short payload", iax2::datum_new_command(iax2::REGREJ, 1, 0, &full, sizeof(full) - 1), "", 16, ""},
      {"frame datum", iax2::datum_new_frame(iax2::HANGUP, nullptr, 1, 0, &full, sizeof(full)), "", 16, ""},
      {"null datum", nullptr, "", 16, ""},
  };
  for (const Row& row : rows) {
    Iax2FailureRecord r;
    // Dirty bytes show that the rejected datums really reset the record: zeroed memory could pass
    // for an empty agent.
    std::memset(&r, 0x55, sizeof(r));
    qtx::CopyIax2FailureRecord(r, row.datum);
    EXPECT_EQ(qtx::GetIax2CauseText(r), row.text) << row.what;
    EXPECT_EQ(qtx::GetIax2Cause(r), row.cause) << row.what;
    EXPECT_EQ(std::string(r.user_agent), row.agent) << row.what;
    iax2::datum_free(row.datum, 1);
  }
  // No cause code, or 0, is normal clearing.
  EXPECT_EQ(qtx::GetIax2Cause(Record("text only", -1)), 16);
  // The code is present here with value 0, while -1 above leaves it out.
  EXPECT_EQ(qtx::GetIax2Cause(Record("", 0)), 16);
}

TEST(Iax2Failure, ReportsWithTheMapOffAndOn) {
  {
    MapSwitch off(false);
    const size_t before = ErrorMap::GetInstance().Size();
    EXPECT_EQ(qtx::ReportIax2Error(11, qtx::kIax2OwnerUser, 7, __FILE__, __LINE__, "f"), ErrorMap::GetCause(11));
    EXPECT_EQ(qtx::ReportIax2Cause(Record("Busy", 17), qtx::kIax2OwnerCall, 8, __FILE__, __LINE__, "f"), 17);
    EXPECT_EQ(ErrorMap::GetInstance().Size(), before);
  }
  MapSwitch on(true);
  const int local = qtx::ReportIax2Error(13, qtx::kIax2OwnerManager, -1, __FILE__, __LINE__, "Local");
  const int remote =
      qtx::ReportIax2Cause(Record("No such user", 29), qtx::kIax2OwnerUser, 9, __FILE__, __LINE__, "Remote");
  auto l = ErrorMap::GetInstance().Find(local);
  auto r = ErrorMap::GetInstance().Find(remote);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(l->layer, qtx::kErrorLayerIaxLocal);
  EXPECT_EQ(l->layerCode, 13);
  EXPECT_EQ(l->cause, ErrorMap::GetCause(13));
  EXPECT_EQ(l->protocol, 1);
  EXPECT_EQ(l->owner, -1);
  EXPECT_EQ(r->layer, qtx::kErrorLayerIaxRemote);
  EXPECT_EQ(r->cause, 29);
  // With the map on, the returned value is the key for Find, yet its low seven bits still carry
  // the cause.
  EXPECT_EQ(remote & 0x7f, 29);
  EXPECT_EQ(r->text, "No such user");
  EXPECT_EQ(r->protocol, 1);
  EXPECT_EQ(r->ownerKind, qtx::kIax2OwnerUser);
  ErrorMap::GetInstance().Remove(local);
  ErrorMap::GetInstance().Remove(remote);
}

}  // namespace
