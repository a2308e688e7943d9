// File transfer notifications: the slot and arguments of each outcome event, the values of an
// incoming offer's request and of progress reports, and FileTransfer's notifications as the
// host receives them through the application event queue.
#include "engine/msrp/file_transfer_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/msrp/file_transfer.h"

namespace qtx {
namespace {

struct Delivery {
  int slot;
  std::string args;
};
std::vector<Delivery> g_deliveries;

// The arguments as "a|b|c"; a null text as "(null)".
template <typename T>
void Put(std::ostringstream& out, T value) {
  if constexpr (std::is_same_v<T, const char*>) {
    out << (value == nullptr ? "(null)" : value);
  } else {
    out << value;
  }
}
template <typename... A>
std::string Join(A... args) {
  std::ostringstream out;
  const char* separator = "";
  ((out << separator, Put(out, args), separator = "|"), ...);
  return out.str();
}

template <int Slot, typename... A>
void Record(A... args) {
  g_deliveries.push_back({Slot, Join(args...)});
}

// Slot 110 hands the hash as pointer and length; recorded as hex so embedded NULs show.
void RecordRequest(qtx_id id, qtx_id user, qtx_id contact, const char* userPart, const char* display,
                   const char* uri, int32_t direction, const char* name, int64_t size, const char* type,
                   const char* created, const char* modified, int32_t hashType, const char* hash,
                   int32_t hashLength, int64_t start, int64_t stop) {
  std::ostringstream hex;
  for (int32_t i = 0; i < hashLength; ++i) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(hash[i]);
    hex << kHex[c >> 4] << kHex[c & 0x0f];
  }
  g_deliveries.push_back({110, Join(id, user, contact, userPart, display, uri, direction, name, size, type,
                                    created, modified, hashType, hex.str().c_str(), hashLength, start, stop)});
}

std::vector<qtx_slot> RecordingTable() {
  std::vector<qtx_slot> t(kCallbackTableSlots, DefaultCallback());
  t[108] = reinterpret_cast<qtx_slot>(&Record<108, qtx_id, qtx_id>);
  t[109] = reinterpret_cast<qtx_slot>(&Record<109, qtx_id, qtx_id>);
  t[110] = reinterpret_cast<qtx_slot>(&RecordRequest);
  t[113] = reinterpret_cast<qtx_slot>(&Record<113, qtx_id, qtx_id, int32_t>);
  t[114] = reinterpret_cast<qtx_slot>(&Record<114, qtx_id, qtx_id>);
  t[115] = reinterpret_cast<qtx_slot>(&Record<115, qtx_id, qtx_id, int64_t, int64_t, int32_t, int64_t, int64_t>);
  return t;
}

TEST(FileTransferEvents, OutcomeEventsCallTheirSlots) {
  struct Case {
    std::function<IEvent*()> make;
    int slot;
    const char* args;
    const char* print;
  };
  const std::vector<Case> cases = {
      {[] { return new CFileTransferAccepted(0x51, 0x1234); }, 108, "81|4660", "[qtx::CFileTransferAccepted]"},
      {[] { return new CFileTransferRejected(0x52, 0x1235); }, 109, "82|4661", "[qtx::CFileTransferRejected]"},
      {[] { return new CFileTransferError(0x53, 0x1236, 41); }, 113, "83|4662|41", "[qtx::CFileTransferError]"},
      {[] { return new CFileTransferError(0, 7, -3); }, 113, "0|7|-3", "[qtx::CFileTransferError]"},
      {[] { return new CFileTransferCompleted(0x54, 0x1237); }, 114, "84|4663", "[qtx::CFileTransferCompleted]"},
  };
  const std::vector<qtx_slot> table = RecordingTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.print);
    g_deliveries.clear();
    IEvent* event = c.make();
    event->Invoke(table.data());
    EXPECT_EQ(ToString(*event), c.print);
    EXPECT_EQ(event->Kind(), kEventOther);
    delete event;
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].slot, c.slot);
    EXPECT_EQ(g_deliveries[0].args, c.args);
  }
}

MsrpFileMedium OfferMedium(int32_t direction, bool withSize, uint64_t size, const char* range) {
  MsrpFileMedium m;
  m.valid = true;
  m.direction = direction;
  m.fileTransferId = "id";
  m.selector.empty = false;
  m.selector.name = "../a b.txt";
  m.selector.type = "text/plain";
  m.selector.hasSize = withSize;
  m.selector.size = size;
  m.selector.hashType = 1;
  m.selector.hashAlgorithm = "sha-1";
  m.selector.hash = sip::Data("\x0A\x00\xFF", 3);
  m.date.empty = false;
  m.date.creation = "Mon, 10 Dec 2007";
  m.date.modification = "Tue, 11 Dec 2007";
  if (range != nullptr) {
    EXPECT_EQ(MsrpFileMedium::ParseRange(range, m.range), 0) << range;
  }
  return m;
}

TEST(FileTransferEvents, RequestValuesOfAnOffer) {
  struct Case {
    bool withSize;
    uint64_t size;
    const char* range;  // null: no file-range
    const char* tail;   // size ... range start|range stop as slot 110 receives them
  };
  const std::vector<Case> cases = {
      {false, 0, nullptr, "-1|1|-1"},    // no range, no size
      {true, 100, "10-*", "100|10|100"},  // open range stops at the size
      {false, 0, "10-*", "-1|10|-1"},
      {true, 100, "3-7", "100|3|7"},
      {true, 50, "4", "50|1|50"},  // a range without stop is no range
      {true, 0, nullptr, "0|1|0"},
  };
  const std::vector<qtx_slot> table = RecordingTable();
  const sip::NameAddr sender("Bob Smith", sip::Uri("sip:bob@example.org"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const FileTransferOffer offer = MakeFileTransferOffer(0x99, 0x10, 0x20, sender,
                                                          OfferMedium(1, c.withSize, c.size, c.range));
    g_deliveries.clear();
    CFileTransferRequest(offer).Invoke(table.data());
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].slot, 110);
    std::string tail = c.tail;
    const size_t sizeEnd = tail.find('|');
    EXPECT_EQ(g_deliveries[0].args, "153|16|32|bob|Bob Smith|sip:bob@example.org|1|../a b.txt|" +
                                        tail.substr(0, sizeEnd) +
                                        "|text/plain|Mon, 10 Dec 2007|Tue, 11 Dec 2007|1|0A00FF|3|" +
                                        tail.substr(sizeEnd + 1));
  }
}

TEST(FileTransferEvents, PercentOfTheTotal) {
  struct Case {
    uint64_t position, total;
    bool known;
    int32_t percent;
  };
  const std::vector<Case> cases = {
      {1, 100, false, -1}, {500, 0, false, -1}, {1, 0, true, 100},   {1, 1000, true, 0},
      {51, 100, true, 51}, {101, 100, true, 100}, {1, 3, true, 33},   {2, 3, true, 66},
      // Far beyond the total (a peer's range start above its stop): 100, not the low bits.
      {4294967346ull, 1, true, 100}, {0, 100, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTransferPercent(c.position, c.total, c.known), c.percent) << c.position << "/" << c.total;
  }
}

TEST(FileTransferEvents, ProgressValuesFromTheMeter) {
  CBandwidthCalc meter(5, 0);
  FileTransferProgressValues v = MakeFileTransferProgress(meter, 0, 10, true);
  EXPECT_EQ(v.counted, 0u);
  EXPECT_EQ(v.done, 1u);  // position 0 reads as 1
  EXPECT_EQ(v.percent, 0);
  EXPECT_EQ(v.totalAverage, 0u);
  EXPECT_EQ(v.average, 0u);
  meter.Update(300);
  meter.Update(200);
  v = MakeFileTransferProgress(meter, 501, 1000, true);
  EXPECT_EQ(v.counted, 500u);
  EXPECT_EQ(v.done, 500u);
  EXPECT_EQ(v.percent, 50);
  CBandwidthCalc overhead(5, 12);
  overhead.Update(100);
  overhead.Update(100);
  EXPECT_EQ(MakeFileTransferProgress(overhead, 1, 0, false).counted, 224u);
}

// ---- FileTransfer's notifications through the started event queue ----------------------

class FileTransferNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_deliveries.clear();
    table_ = RecordingTable();
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
  }
  void TearDown() override {
    ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    g_deliveries.clear();
  }

  // Delivers what is queued, as the host's poll does.
  std::vector<Delivery> Drain() {
    ApplEventQueue::GetInstance().Poll();
    std::vector<Delivery> out;
    out.swap(g_deliveries);
    return out;
  }

  // An incoming offer taken by a transfer; the host accepts it with the buffered API.
  void Offer(FileTransfer& t, bool withSize, const char* range = nullptr) {
    t.InitFromMedium(0x10, 0x20, sip::NameAddr("Bob", sip::Uri("sip:bob@example.org")),
                     OfferMedium(0, withSize, 10, range));  // the peer sends, we receive
  }

  std::string Id(const FileTransfer& t) const { return std::to_string(t.GetId()); }

  std::vector<qtx_slot> table_;
};

TEST_F(FileTransferNotifyTest, RequestCarriesTheOfferAndLogsTheMedium) {
  hooktest::LogCapture log;
  FileTransfer t;
  Offer(t, true, "2-*");
  t.NotifyRequest();
  EXPECT_TRUE(g_deliveries.empty());  // nothing before the host polls
  const std::vector<Delivery> got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].slot, 110);
  EXPECT_EQ(got[0].args, Id(t) + "|16|32|bob|Bob|sip:bob@example.org|0|../a b.txt|10|text/plain|"
                                 "Mon, 10 Dec 2007|Tue, 11 Dec 2007|1|0A00FF|3|2|10");
  std::ostringstream medium;
  medium << t.GetMedium();
  std::ostringstream expected;
  expected << "Notifying " << static_cast<const void*>(&t) << " onFileTransferRequest id= 0x" << std::hex
           << t.GetId() << "\n\n"
           << medium.str() << "\n";
  hooktest::LoggedLine line;
  ASSERT_TRUE(log.Has(expected.str(), &line));
  EXPECT_EQ(line.category, "WRAPPER");
  EXPECT_EQ(line.level, 5);
}

TEST_F(FileTransferNotifyTest, OutcomesCarryTheHostsUserData) {
  FileTransfer t;
  Offer(t, true);
  // Before the host accepts there is no user data yet.
  t.NotifyError(31);
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0x77), 0);
  t.NotifyAccepted();
  t.NotifyRejected();
  t.NotifyError(41);
  const std::vector<Delivery> got = Drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].slot, 113);
  EXPECT_EQ(got[0].args, "0|" + Id(t) + "|31");
  EXPECT_EQ(got[1].slot, 108);
  EXPECT_EQ(got[1].args, "119|" + Id(t));
  EXPECT_EQ(got[2].slot, 109);
  EXPECT_EQ(got[2].args, "119|" + Id(t));
  EXPECT_EQ(got[3].slot, 113);
  EXPECT_EQ(got[3].args, "119|" + Id(t) + "|41");
}

TEST_F(FileTransferNotifyTest, CompletionAfterMovedBytesReportsProgressFirst) {
  FileTransfer t;
  Offer(t, true);
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0x77), 0);
  ASSERT_EQ(t.ProcessChunk("abcdef", false), 0);
  char buffer[8];
  uint64_t length = 0;
  ASSERT_EQ(t.Read(sizeof buffer, buffer, &length), 0);
  ASSERT_EQ(length, 6u);
  t.NotifyCompleted();
  const std::vector<Delivery> got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].slot, 115);
  // Counted 6, done 6, 7 x 100 / 10 = 70 percent; the rates depend on the clock.
  EXPECT_EQ(got[0].args.substr(0, got[0].args.find("|70|") + 4), "119|" + Id(t) + "|6|6|70|");
  EXPECT_EQ(got[1].slot, 114);
  EXPECT_EQ(got[1].args, "119|" + Id(t));
}

TEST_F(FileTransferNotifyTest, CompletionWithoutMovedBytesIsAlone) {
  FileTransfer t;
  Offer(t, true);
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0x77), 0);
  t.NotifyCompleted();
  const std::vector<Delivery> got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].slot, 114);
}

TEST_F(FileTransferNotifyTest, PollReportsProgressAtOnceAndOnlyWhenBytesMoved) {
  FileTransfer t;
  Offer(t, false);  // size unknown: percent -1
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0x77), 0);
  EXPECT_EQ(t.Poll(), 0);
  EXPECT_TRUE(g_deliveries.empty());  // before the first byte nothing is reported
  ASSERT_EQ(t.ProcessChunk("abc", false), 0);
  EXPECT_EQ(t.Poll(), 0);
  // Called directly on the polling thread, not queued.
  EXPECT_EQ(ApplEventQueue::GetInstance().Size(), 0u);
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].slot, 115);
  EXPECT_EQ(g_deliveries[0].args.substr(0, g_deliveries[0].args.find("|-1|") + 4), "119|" + Id(t) + "|3|0|-1|");
  g_deliveries.clear();
  // Nothing moved since: at most one more report per second of the meter, so the next polls
  // within the same second add none (the meter's own clock decides, so allow for one boundary).
  EXPECT_EQ(t.Poll(), 0);
  EXPECT_EQ(t.Poll(), 0);
  EXPECT_LE(g_deliveries.size(), 1u);
}

}  // namespace
}  // namespace qtx
