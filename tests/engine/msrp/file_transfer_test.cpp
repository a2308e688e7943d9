// Tests of the file-transfer data side: files sent chunk by chunk from TEST_TMPDIR into other
// files (the test plays the MSRP session and the peer), ranges, the buffered, polled and
// callback interfaces through a callback table of the test's own, REPORTs, and the failures
// with their error numbers and log lines.
#include "engine/msrp/file_transfer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/hook_log_capture.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_message.h"

namespace qtx {
namespace {

using hooktest::LogCapture;
// Stands for "not given" in sizes and range bounds. The host limits below use it as "no limit",
// which works because std::min then picks the real length.
constexpr uint64_t kUnset = FileTransfer::kUnset;

// ---- the host side: callback slots 111, 112 and 115 -------------------------------------

struct HostWrite {
  // Positions count from 1 here, as in MSRP byte ranges: the first byte of a file is position 1.
  uint64_t userData, id, position;
  // A copy of the bytes, so a test can still compare them once the callback has returned and the
  // transfer has reused or freed its buffer.
  std::string data;
};

struct HostRead {
  // length is what the transfer asked for, not what OnRead handed over. The polled and callback
  // tests check the request separately from the bytes that result.
  uint64_t userData, id, position, length;
};

// What the test's host does when the transfer calls it; one per test.
struct Host {
  std::vector<HostWrite> writes;
  std::vector<HostRead> reads;
  std::vector<uint64_t> progressDone;  // bytes-done value of each direct progress call
  uint64_t acceptLimit = kUnset;       // at most this many bytes reported written per call
  std::string source;                  // the bytes the read callback hands out, by position
  uint64_t deliverLimit = kUnset;      // at most this many bytes delivered per call
};
// The callback slots are plain functions, so they reach the running test's Host through this
// pointer. It is set between SetUp and TearDown only; a data callback outside that window would
// dereference null.
Host* g_host = nullptr;

// Records the whole chunk before acceptLimit is applied, so a refused or partly accepted write
// still shows up in writes. With length 2 and acceptLimit 1, "ab" is recorded but 1 is reported,
// which the callback interface treats as an error.
void OnWrite(qtx_id ud, qtx_id id, uint64_t position, uint64_t length, const void* data, uint64_t* written) {
  g_host->writes.push_back({ud, id, position, std::string(static_cast<const char*>(data), length)});
  *written = std::min(length, g_host->acceptLimit);
}

// Serves the request from source, cut first by what source still holds and then by deliverLimit.
// For a 5000-byte source, position 1001, length 4000 and deliverLimit 1000, the offset is 1000,
// 4000 bytes remain, and 1000 are delivered.
void OnRead(qtx_id ud, qtx_id id, uint64_t position, uint64_t length, void* buffer, uint64_t* delivered) {
  g_host->reads.push_back({ud, id, position, length});
  const std::string& s = g_host->source;
  const uint64_t offset = position - 1;
  // The offset test comes before the subtraction because both values are unsigned: past the end,
  // s.size() - offset would wrap to a huge count instead of giving 0.
  uint64_t n = offset < s.size() ? std::min<uint64_t>(length, s.size() - offset) : 0;
  n = std::min(n, g_host->deliverLimit);
  std::copy_n(s.data() + offset, n, static_cast<char*>(buffer));
  *delivered = n;
}

// The parameter list has to match the one slot 115 is called with, since the cast in SetUp hides a
// mismatch from the compiler. The fourth argument is the bytes-done value; the others are ignored
// here.
void OnProgress(qtx_id, qtx_id, int64_t, int64_t done, int32_t, int64_t, int64_t) {
  g_host->progressDone.push_back(static_cast<uint64_t>(done));
}

// Gives a test a callback table of its own, a Host for the callbacks to record into, and a folder
// for its files. The table and the send limit are process-wide settings, so SetUp sets both again
// for each test.
class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A global shared by the whole process. Pump cuts its chunks by it, so the expected SEND
    // counts (2049 bytes in two, for example) hold only with this value.
    msrp::SendLimit.store(2048);
    g_host = &host_;
    // Slots that a test does not replace get the default callback, so a notification the test is
    // not interested in still has a function to call.
    table_.assign(kCallbackTableSlots, DefaultCallback());
    table_[kSlotFileTransferWrite] = reinterpret_cast<qtx_slot>(&OnWrite);
    table_[kSlotFileTransferRead] = reinterpret_cast<qtx_slot>(&OnRead);
    table_[115] = reinterpret_cast<qtx_slot>(&OnProgress);
    // The queue is handed the vector's own storage. The slots are therefore filled first, and
    // table_ must not be resized while it is registered.
    ApplEventQueue::GetInstance().SetCallbackTable(table_.data());
    // A folder per test; parameterised names carry '/'.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // For the parameterised suite this gives names such as
    // "Sizes/DirectRoundTrip.ReceivedFileEqualsTheSentOne/0", whose slashes would otherwise be
    // read as subfolders that do not exist.
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The result of creating the folder is not checked, because it may remain from an earlier run.
    // Files can remain in it too, so tests write their inputs with truncation rather than expect
    // an empty folder.
    dir_ = testing::TempDir() + "/" + name;
    ::mkdir(dir_.c_str(), 0700);
  }
  // Takes the table out of the queue while table_ and host_ still exist; both are destroyed with
  // the fixture right after this.
  void TearDown() override {
    ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    g_host = nullptr;
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // What g_host points to during the test. Tests change its limits and source between calls to
  // steer the next callback.
  Host host_;
  std::vector<qtx_slot> table_;
  std::string dir_;
  MsrpFileMedium medium_;  // the sender's (call's) medium
};

// The generator's output is fixed by the C++ standard for a given seed, so a failing comparison
// can be reproduced. Random content makes a chunk that is lost, repeated or moved visible, which a
// constant fill would not.
std::string RandomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// The stream is closed when the function returns, so the bytes are in the file before a transfer
// measures or opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for folders as well as files, since stat succeeds for both.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A SEND of the transfer as the peer's session would send it.
msrp::CMsrpMessage Send(const std::string& body, char flag, const char* messageId = "m1",
                        const char* contentType = nullptr) {
  // A null Message-ID or content type leaves the header out, which is a different case from a
  // wrong value. No Byte-Range is added, so the receiver places the bytes by its own position and
  // the order of arrival.
  msrp::CMsrpMessage m;
  if (messageId != nullptr) m.AddHeader(msrp::HT_MessageId, "Message-ID", messageId);
  if (contentType != nullptr) m.AddHeader(msrp::HT_ContentType, "Content-Type", contentType);
  m.body() = sip::Data(body);
  m.endLine().transactionId() = "t1";
  m.endLine().flag() = flag;
  return m;
}

// Null leaves a header out. A REPORT without a status is ignored by the transfer, while a success
// REPORT without a Byte-Range acknowledges everything.
msrp::CMsrpMessage Report(const char* status, const char* byteRange) {
  msrp::CMsrpMessage m;
  if (status != nullptr) m.AddHeader(msrp::HT_Status, "Status", status);
  if (byteRange != nullptr) m.AddHeader(msrp::HT_ByteRange, "Byte-Range", byteRange);
  return m;
}

// An offer to send a file of that size (kUnset: no size), as loaded from the peer's SDP.
MsrpFileMedium Offer(uint64_t size) {
  // With kOffererSends, the transfer that takes this offer becomes the receiver. An offer without
  // a size carries 0 in size, so hasSize is what tells "unknown" from an empty file.
  MsrpFileMedium offer;
  offer.direction = MsrpFileMedium::kOffererSends;
  offer.selector.empty = false;
  offer.selector.hasSize = size != kUnset;
  offer.selector.size = size != kUnset ? size : 0;
  return offer;
}

// Receiving side of an offer described by `offer` (the sender's medium).
void AcceptOffer(FileTransfer& receiver, const MsrpFileMedium& offer, int32_t interfaceType,
                 const std::string& path, qtx_id userData = 0x77) {
  // The order matters: the offer sets direction and total, SetInterface then says where the bytes
  // go, and Begin opens the target for the direct interface. A failed ASSERT ends this helper but
  // not the calling test, which goes on to its own checks.
  ASSERT_EQ(receiver.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
  ASSERT_EQ(receiver.SetInterface(interfaceType, path.c_str(), userData), 0);
  ASSERT_EQ(receiver.Begin(), 0);
}

// Plays the two sessions: the sender's chunks of at most SendLimit bytes, each delivered as
// one SEND ("+" until the chunk that completes the transfer, then "$"). Returns the number
// of SENDs, or -1 when a side failed.
int Pump(FileTransfer& sender, FileTransfer& receiver) {
  // Ranges have inclusive ends. With a total of 2049 the first request is 1-2048 and the second
  // 2049-2049. An empty file has total 0 and gives the range 1-0, which still yields one empty
  // final chunk.
  const uint64_t limit = msrp::SendLimit.load();
  int sends = 0;
  // The bound turns a transfer that stops advancing into a failure instead of a hang. The largest
  // file here needs 1537 rounds.
  for (int guard = 0; guard < 100000; ++guard) {
    const uint64_t start = sender.GetPosition();
    const uint64_t end = std::min(sender.GetTotal(), start + limit - 1);
    sip::Data chunk;
    // ReadChunk returns 1 with the chunk that reaches the total, 0 when more is to follow, and a
    // negative number on failure. It also advances GetPosition(), which gives the next round its
    // start.
    const int r = sender.ReadChunk(chunk, start, end);
    if (r < 0) return -1;
    if (chunk.empty() && r == 0) return -1;  // nothing ready: the tests never leave it so
    ++sends;
    // A receiver that has a type drops SENDs whose Content-Type is absent or different, so its own
    // type is sent back to it. Without a type the header is left out.
    const char* type = receiver.GetType().empty() ? nullptr : receiver.GetType().c_str();
    // The flag follows the sender's result: '$' before the receiver's total would be taken as an
    // abrupt end. A failing receiver ends the pump with -1, which the short-write test relies on.
    if (receiver.ProcessMessage(Send(chunk.str(), r == 1 ? '$' : '+', "m1", type)) != 0) return -1;
    if (r == 1) return sends;
  }
  return -1;
}

// ---- files on disk, chunk by chunk ------------------------------------------------------

class DirectRoundTrip : public FileTransferTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DirectRoundTrip, ReceivedFileEqualsTheSentOne) {
  // Drives a whole transfer from disk to disk, with Pump in place of the two sessions. Both ends
  // run in one process and share nothing but the medium and the messages.
  const size_t size = GetParam();
  const std::string bytes = RandomBytes(size);
  const std::string from = Path("source.bin");
  const std::string to = Path("received.bin");
  WriteFile(from, bytes);

  FileTransfer sender;
  // The zero start and stop select the whole file, and no size is passed in: the transfer takes it
  // from the file and also puts it into the medium.
  ASSERT_EQ(sender.InitSendFile(from.c_str(), "source.bin", "application/octet-stream", nullptr, nullptr,
                                eDigestNone, nullptr, 0, 0, 0x55, medium_),
            0);
  EXPECT_EQ(sender.GetTotal(), size);
  EXPECT_TRUE(sender.IsTotalKnown());
  EXPECT_EQ(medium_.selector.size, size);
  ASSERT_EQ(sender.Begin(), 0);

  FileTransfer receiver;
  // The sender's medium goes straight to the receiver, without a trip through SDP text. The
  // receiver learns size and type from it, so the checks below depend on InitSendFile having
  // filled it.
  AcceptOffer(receiver, medium_, eFileTransferDirect, to);
  EXPECT_EQ(receiver.GetDirection(), eFileTransferReceive);

  const int sends = Pump(sender, receiver);
  const uint64_t limit = msrp::SendLimit.load();
  // The number of chunks rounded up: for 2049 bytes, (2049 + 2047) / 2048 = 2, and for 2048 bytes,
  // 4095 / 2048 = 1. Size 0 would give 0 by this formula, yet one empty SEND with '$' still goes
  // out to end the transfer.
  EXPECT_EQ(sends, size == 0 ? 1 : static_cast<int>((size + limit - 1) / limit));
  EXPECT_TRUE(sender.IsDone());
  EXPECT_TRUE(receiver.IsDone());
  // The position names the next byte, so after the last one it stands one past the size; for an
  // empty file it stays at 1.
  EXPECT_EQ(receiver.GetPosition(), size + 1);
  EXPECT_EQ(receiver.GetMessageId(), "m1");
  EXPECT_TRUE(ReadFile(to) == bytes) << "the received file differs";

  // The receiver's success REPORT covers everything; only then is the send complete.
  EXPECT_FALSE(sender.IsReportComplete() && size > 0);
  // A success REPORT without a Byte-Range counts for the whole transfer. Having sent the last
  // chunk makes the sender done, but it is the peer's acknowledgement that makes the report
  // complete.
  EXPECT_EQ(sender.ProcessReport(Report("000 200 OK", nullptr)), 0);
  EXPECT_TRUE(sender.IsReportComplete());
}

// The sizes sit around the 2048-byte send limit: an empty file, a single byte, one below, exactly
// at and one above the limit, and a file of 1537 chunks whose last one is short.
INSTANTIATE_TEST_SUITE_P(Sizes, DirectRoundTrip,
                         ::testing::Values(size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049},
                                           size_t{3 * 1024 * 1024 + 17}));

TEST_F(FileTransferTest, ReceivingReplacesAFileAlreadyAtThePath) {
  const std::string to = Path("old.bin");
  // The old content is much longer than the new, so a file that was overwritten in place rather
  // than replaced would show trailing 'x' bytes after "abc".
  WriteFile(to, std::string(5000, 'x'));
  MsrpFileMedium offer = Offer(3);
  // Capturing starts before AcceptOffer, because the old file is deleted and the message logged
  // while the offer is being accepted, before any byte arrives.
  LogCapture log;
  FileTransfer receiver;
  AcceptOffer(receiver, offer, eFileTransferDirect, to);
  EXPECT_TRUE(log.Has("Previously present file with name " + to + " was deleted"));
  EXPECT_EQ(receiver.ProcessMessage(Send("abc", '$')), 0);
  EXPECT_EQ(ReadFile(to), "abc");
}

// The peer's offered name is only shown to the host; the file goes where the host said.
TEST_F(FileTransferTest, ThePeersFileNameNeverChoosesThePath) {
  MsrpFileMedium offer = Offer(kUnset);
  offer.selector.name = "../../escaped.txt";
  offer.selector.hasSize = true;
  offer.selector.size = 2;
  const std::string to = Path("chosen.txt");
  FileTransfer receiver;
  AcceptOffer(receiver, offer, eFileTransferDirect, to);
  EXPECT_EQ(receiver.GetPath(), to);
  EXPECT_EQ(receiver.ProcessMessage(Send("hi", '$')), 0);
  EXPECT_EQ(ReadFile(to), "hi");
  // This is where the offered name would lead if it were joined to the test's folder.
  EXPECT_FALSE(Exists(dir_ + "/../../escaped.txt"));
  // The name is not rewritten either: the host sees it exactly as the peer sent it.
  EXPECT_EQ(receiver.GetMedium().selector.name, "../../escaped.txt");
}

// ---- ranges ------------------------------------------------------------------------------

TEST_F(FileTransferTest, SendFileRanges) {
  const std::string from = Path("hundred.bin");
  WriteFile(from, RandomBytes(100));
  // Positions are 1-based and total is the last byte to send, not a count: 10-50 gives total 50
  // although it covers 41 bytes. A start of 0 or kUnset means the whole file and makes the stop
  // irrelevant, as in the row with stop 7. A stop one below the start is accepted as an empty
  // range, so 5-4 passes and 5-3 is refused.
  struct Case {
    uint64_t start, stop;
    int result;
    uint64_t position, total;
    bool range;  // a file-range in the medium
    uint64_t rangeStop;
    const char* log;
  } cases[] = {
      {0, 0, 0, 1, 100, false, 0, nullptr},
      {kUnset, 7, 0, 1, 100, false, 0, nullptr},
      {5, kUnset, 0, 5, 100, true, 100, nullptr},
      {10, 50, 0, 10, 50, true, 50, nullptr},
      {100, 100, 0, 100, 100, true, 100, nullptr},
      {5, 4, 0, 5, 4, true, 4, nullptr},  // empty range
      {5, 3, -2, 0, 0, false, 0, "End range out of bounds: 3, total= 100, start= 5"},
      {1, 101, -2, 0, 0, false, 0, "End range out of bounds: 101, total= 100, start= 1"},
      {101, kUnset, -2, 0, 0, false, 0, "Start range out of bounds: 101, total= 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.stop);
    LogCapture log;
    FileTransfer t;
    MsrpFileMedium medium;
    EXPECT_EQ(t.InitSendFile(from.c_str(), "f", nullptr, nullptr, nullptr, eDigestNone, nullptr, c.start, c.stop,
                             0, medium),
              c.result);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Has(c.log));
    }
    // Position and total of a refused set-up are not compared; their zeros in the table carry no
    // expectation.
    if (c.result != 0) continue;
    EXPECT_EQ(t.GetPosition(), c.position);
    EXPECT_EQ(t.GetTotal(), c.total);
    EXPECT_EQ(medium.range.empty, !c.range);
    if (c.range) {
      EXPECT_EQ(medium.range.start, c.start);
      // An open stop is filled in from the file's size, so 5 to kUnset is offered as 5-100. The
      // host-fed set-up in the next test keeps such a range open instead.
      EXPECT_TRUE(medium.range.hasStop);
      EXPECT_EQ(medium.range.stop, c.rangeStop);
    }
    EXPECT_EQ(medium.selector.size, 100u);  // the selector always gives the whole file
  }
}

// Here the size is the host's word and no file is consulted. With a known size the bounds are
// checked against it; the log lines speak of "size" where the file version speaks of "total".
TEST_F(FileTransferTest, ApiRanges) {
  struct Case {
    uint64_t size, start, stop;
    int result;
    uint64_t position, total;
    bool totalKnown, hasStop;
    const char* log;
  } cases[] = {
      {100, 0, 0, 0, 1, 100, true, false, nullptr},
      {100, 5, 60, 0, 5, 60, true, true, nullptr},
      {100, 5, kUnset, 0, 5, 100, true, false, nullptr},  // open range "*"
      {kUnset, 5, 60, 0, 5, 60, false, true, nullptr},    // unknown size lets every bound pass
      {kUnset, 0, 0, 0, 1, 0, false, false, nullptr},
      {100, 101, kUnset, -2, 0, 0, false, false, "Start range out of bounds: 101, size= 100"},
      {100, 5, 200, -2, 0, 0, false, false, "Stop range out of bounds: 200, size= 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.start << "-" << c.stop);
    LogCapture log;
    FileTransfer t;
    MsrpFileMedium medium;
    EXPECT_EQ(t.Init(eFileTransferSend, nullptr, "n", c.size, "text/plain", nullptr, nullptr, eDigestNone, nullptr,
                     c.start, c.stop, eFileTransferBufferedApi, 0, medium),
              c.result);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Has(c.log));
    }
    if (c.result != 0) continue;
    EXPECT_EQ(t.GetPosition(), c.position);
    EXPECT_EQ(t.GetTotal(), c.total);
    // On this path the total counts as known only if a size was given. With no size and the range
    // 5-60 the total is 60 but stays "not known", unlike an incoming offer, where a stop alone
    // makes it known.
    EXPECT_EQ(t.IsTotalKnown(), c.totalKnown);
    EXPECT_EQ(medium.range.hasStop, c.hasStop);
    EXPECT_EQ(medium.selector.hasSize, c.size != kUnset);
  }
}

// A range of a file travels into the same offsets of the receiver's file.
TEST_F(FileTransferTest, RangedTransferLandsAtItsOffsets) {
  const std::string bytes = RandomBytes(10000, 3);
  const std::string from = Path("whole.bin");
  const std::string to = Path("part.bin");
  WriteFile(from, bytes);
  FileTransfer sender;
  // Bytes 3001 to 7000 inclusive are 4000 bytes, which at 2048 per SEND make the two SENDs
  // expected below: 2048 and 1952.
  ASSERT_EQ(sender.InitSendFile(from.c_str(), "whole.bin", nullptr, nullptr, nullptr, eDigestNone, nullptr, 3001,
                                7000, 0, medium_),
            0);
  ASSERT_EQ(sender.Begin(), 0);
  FileTransfer receiver;
  AcceptOffer(receiver, medium_, eFileTransferDirect, to);
  EXPECT_EQ(receiver.GetPosition(), 3001u);
  EXPECT_EQ(receiver.GetTotal(), 7000u);
  EXPECT_EQ(Pump(sender, receiver), 2);
  EXPECT_TRUE(receiver.IsDone());
  const std::string got = ReadFile(to);
  // The receiver's file is 7000 bytes long, not 4000, because the first byte is written at offset
  // 3000. What the file holds before that offset is not compared.
  ASSERT_EQ(got.size(), 7000u);
  EXPECT_TRUE(got.substr(3000) == bytes.substr(3000, 4000)) << "the range differs";
}

// The offer is written from the offerer's side, so the directions are mirrored: an offerer that
// sends makes this side the receiver. A range stop takes precedence over the size as the total (20
// rather than 100), and a range start of 0 is read as position 1.
TEST_F(FileTransferTest, IncomingOfferSetsDirectionTotalAndPosition) {
  struct Case {
    int32_t offerDirection;
    bool hasSize;
    uint64_t size;
    bool range, hasStop;
    uint64_t start, stop;
    int32_t direction;
    bool totalKnown;
    uint64_t total, position;
  } cases[] = {
      {MsrpFileMedium::kOffererSends, true, 100, false, false, 0, 0, eFileTransferReceive, true, 100, 1},
      {MsrpFileMedium::kOffererReceives, true, 100, false, false, 0, 0, eFileTransferSend, true, 100, 1},
      {MsrpFileMedium::kOffererSends, false, 0, false, false, 0, 0, eFileTransferReceive, false, 0, 1},
      {MsrpFileMedium::kOffererSends, true, 100, true, false, 10, 0, eFileTransferReceive, true, 100, 10},
      {MsrpFileMedium::kOffererSends, true, 100, true, true, 10, 20, eFileTransferReceive, true, 20, 10},
      {MsrpFileMedium::kOffererSends, false, 0, true, true, 0, 20, eFileTransferReceive, true, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offerDirection << " " << c.size << " " << c.start << "-" << c.stop);
    MsrpFileMedium offer;
    offer.valid = true;
    offer.direction = c.offerDirection;
    offer.selector.empty = false;
    offer.selector.hasSize = c.hasSize;
    offer.selector.size = c.size;
    offer.selector.type = "image/png";
    offer.range.empty = !c.range;
    offer.range.hasStop = c.hasStop;
    offer.range.start = c.start;
    offer.range.stop = c.stop;
    FileTransfer t;
    const sip::NameAddr from(sip::Uri("sip:alice@example.org"));
    EXPECT_EQ(t.InitFromMedium(11, 22, from, offer), 0);
    EXPECT_EQ(t.GetDirection(), c.direction);
    EXPECT_EQ(t.IsTotalKnown(), c.totalKnown);
    EXPECT_EQ(t.GetTotal(), c.total);
    EXPECT_EQ(t.GetPosition(), c.position);
    EXPECT_EQ(t.GetType(), "image/png");
    // The range changes the transfer's total but not the selector: in the row with stop 20, the
    // medium still gives 100 as the file's size.
    EXPECT_EQ(t.GetMedium().selector.size, c.size);
  }
}

// ---- what the receiver does with the peer's SENDs ----------------------------------------

// One receiver of a 10-byte file on the buffered API, fed a sequence of SENDs.
struct ReceiveStep {
  // The SEND goes in with the first four fields; the others are what the transfer must look like
  // after it. Steps of one list run on the same transfer, so each row builds on those before it.
  std::string body;
  char flag;
  const char* messageId;
  const char* contentType;
  int result;
  std::string buffered;  // the receive buffer afterwards
  bool done;
  uint32_t error;
  const char* log;
};

// Feeds all steps to one transfer, then reads out what was stored. Nothing is read between steps,
// so GetPosition() stays at the start and the buffer keeps growing. An empty type means that the
// Content-Type of the SENDs is not checked.
void RunReceive(const char* type, const std::vector<ReceiveStep>& steps, uint64_t size = 10) {
  MsrpFileMedium offer = Offer(size);
  offer.selector.type = type;
  FileTransfer t;
  ASSERT_EQ(t.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0), 0);
  int index = 0;
  for (const ReceiveStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << index++);
    // A new capture per step, so a message logged by an earlier step cannot satisfy the check of a
    // later one.
    LogCapture log;
    EXPECT_EQ(t.ProcessMessage(Send(s.body, s.flag, s.messageId, s.contentType)), s.result);
    EXPECT_EQ(t.GetBufferedSize(), s.buffered.size());
    // Receiving the last byte is not enough for IsDone(): the host must also have emptied the
    // buffer. A row with done set and ten bytes buffered therefore expects false here.
    EXPECT_EQ(t.IsDone(), s.done && s.buffered.empty());
    EXPECT_EQ(t.GetLastError(), s.error);
    if (s.log != nullptr) {
      EXPECT_TRUE(log.Has(s.log)) << s.log;
    }
  }
  // What was buffered is exactly what the host reads.
  const std::string expected = steps.empty() ? std::string() : steps.back().buffered;
  // Eight bytes larger than expected, so surplus bytes in the buffer would come out as well and
  // fail the comparison instead of being cut off by the read.
  std::string got(expected.size() + 8, '\0');
  uint64_t n = 0;
  // With nothing buffered in an unfinished transfer, Read would return 1 for "call again", so it
  // is skipped.
  if (!expected.empty()) {
    EXPECT_EQ(t.Read(got.size(), got.data(), &n), 0);
    EXPECT_EQ(got.substr(0, n), expected);
  }
}

// The numbers in the log lines follow from a position that stays at 1 until the host reads. After
// ten buffered bytes the write position is 1 + 10 = 11, hence "position 1 write position 11".
// After "0123" it is 5, and the two bytes of the early '$' would take it to 7, hence "Abrupt end
// of transfer at 7". Dropped SENDs return 0, so they do not fail the transfer; the early end
// returns -2.
TEST_F(FileTransferTest, ReceivedSendsOfAKnownSize) {
  // A 12-byte SEND for a 10-byte file: cut to 10, done; a further SEND is dropped.
  RunReceive("", {
                     {"0123456789AB", '$', "m1", nullptr, 0, "0123456789", true, 0,
                      "Received last byte from message, shortening last payload to 10"},
                     {"more", '$', "m1", nullptr, 0, "0123456789", true, 0,
                      "Ignoring extra chunk of size 4 at position 1 write position 11"},
                 });
  // An empty first SEND with '$' leaves the transfer open; then the data in two pieces.
  RunReceive("", {
                     {"", '$', "m0", nullptr, 0, "", false, 0,
                      "Ignoring first empty message for a non-empty file transfer"},
                     {"01234", '+', "m1", nullptr, 0, "01234", false, 0, "Initialized MessageId to m1"},
                     {"xyz", '+', "other", nullptr, 0, "01234", false, 0,
                      "Ignoring chunk with incorrect MessageId: other"},
                     {"56789", '$', "m1", nullptr, 0, "0123456789", true, 0, "Last chunk in transfer"},
                 });
  // A '$' before the total after some bytes is an abrupt end: nothing more stored, 49.
  RunReceive("", {
                     {"0123", '+', "m1", nullptr, 0, "0123", false, 0, nullptr},
                     {"45", '$', "m1", nullptr, -2, "0123", false, FileTransfer::kErrorRemoteAbort,
                      "Abrupt end of transfer at 7"},
                 });
  // With a type, SENDs without Content-Type or with another one are dropped; case is ignored.
  RunReceive("text/plain", {
                               {"ab", '+', "m1", nullptr, 0, "", false, 0, "Ignoring chunk without content-type"},
                               {"ab", '+', "m1", "text/html", 0, "", false, 0,
                                "Ignoring chunk with wrong content-type text/html"},
                               {"ab", '+', "m1", "text/plainx", 0, "", false, 0, nullptr},
                               {"ab", '+', "m1", "TEXT/Plain", 0, "ab", false, 0, nullptr},
                           });
  // Without a size nothing ends the transfer by count.
  RunReceive("", {{"0123456789AB", '$', "m1", nullptr, 0, "0123456789AB", false, 0, nullptr}}, kUnset);
}

// While nothing is stored, any Message-ID is adopted; once bytes are buffered (the position
// still at 1 until the host reads) a SEND with another Message-ID must not add its bytes.
TEST_F(FileTransferTest, MessageIdIsFixedByTheFirstStoredBytes) {
  RunReceive("", {
                     {"abc", '+', "first", nullptr, 0, "abc", false, 0, nullptr},
                     {"def", '+', "second", nullptr, 0, "abc", false, 0,
                      "Ignoring chunk with incorrect MessageId: second"},
                 });
}

// A peer's range whose start lies past its stop must not turn into an endless allowance.
TEST_F(FileTransferTest, RangeStartPastStopStoresNothing) {
  // With total 10 and position 50, the bytes still allowed come to 10 - 50 + 1, which is negative
  // and would wrap to a huge unsigned number.
  MsrpFileMedium offer = Offer(kUnset);
  offer.range.empty = false;
  offer.range.hasStop = true;
  offer.range.start = 50;
  offer.range.stop = 10;
  FileTransfer t;
  ASSERT_EQ(t.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0), 0);
  EXPECT_EQ(t.ProcessMessage(Send("0123456789", '+')), 0);
  EXPECT_EQ(t.GetBufferedSize(), 0u);
  // The position is already past the total and the buffer is empty, so the transfer counts as
  // finished although it stored nothing.
  EXPECT_TRUE(t.IsDone());
}

TEST_F(FileTransferTest, ProcessMessageOnASendingTransferIsInternalError) {
  FileTransfer t;
  ASSERT_EQ(t.Init(eFileTransferSend, nullptr, "n", 10, nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                   eFileTransferBufferedApi, 0, medium_),
            0);
  LogCapture log;
  // The direction is checked first, so the body is not looked at. The internal error number marks
  // a call the program should not have made, as opposed to something the peer did.
  EXPECT_EQ(t.ProcessMessage(Send("x", '$')), -2);
  EXPECT_EQ(t.GetLastError(), FileTransfer::kErrorInternal);
  EXPECT_TRUE(log.Has("ProcessMessage can be called only when receiving"));
}

// ---- the buffered API ---------------------------------------------------------------------

TEST_F(FileTransferTest, BufferedReadTakesBytesInPiecesUntilTheEnd) {
  MsrpFileMedium offer = Offer(3);
  FileTransfer t;
  ASSERT_EQ(t.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0), 0);
  char out[8] = {};
  // Starts at a value Read would not produce, so the 0 below shows that Read sets the length even
  // when it has nothing to give.
  uint64_t n = 99;
  EXPECT_EQ(t.Read(sizeof out, out, &n), 1);  // nothing yet: call again
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(t.ProcessMessage(Send("xyz", '$')), 0);
  EXPECT_FALSE(t.IsDone());  // done, but the host has not taken the bytes
  EXPECT_EQ(t.Read(2, out, &n), 0);
  EXPECT_EQ(std::string(out, n), "xy");
  // Reading is what moves the position: two bytes taken from position 1 give 3, although all three
  // had arrived earlier.
  EXPECT_EQ(t.GetPosition(), 3u);
  EXPECT_EQ(t.Read(2, out, &n), 0);
  EXPECT_EQ(std::string(out, n), "z");
  EXPECT_TRUE(t.IsDone());
  // Zero bytes come with two different results: 1 while more may arrive, and 0 once the transfer
  // is done. A host has to look at the result and not just at the length.
  EXPECT_EQ(t.Read(2, out, &n), 0);  // end of file
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(t.Read(2, nullptr, &n), -2);
}

TEST_F(FileTransferTest, ReceiveBufferIsBoundedByItsLimit) {
  MsrpFileMedium offer = Offer(kUnset);  // no size: nothing cuts the stream
  FileTransfer t;
  ASSERT_EQ(t.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
  ASSERT_EQ(t.SetInterface(eFileTransferBufferedApi, nullptr, 0), 0);
  // Leaves room for exactly six more bytes, which puts the next two chunks on either side of the
  // limit.
  ASSERT_EQ(t.ProcessChunk(sip::Data(std::string(FileTransfer::kDefaultBufferLimit - 6, 'a')), false), 0);
  LogCapture log;
  EXPECT_EQ(t.ProcessChunk(sip::Data(std::string(10, 'b')), false), -2);
  EXPECT_EQ(t.GetLastError(), FileTransfer::kErrorBufferLimit);
  // The chunk is refused as a whole: its first six bytes would have fitted, but none of them is
  // stored. That is why the six-byte chunk below still fits.
  EXPECT_EQ(t.GetBufferedSize(), FileTransfer::kDefaultBufferLimit - 6);
  EXPECT_TRUE(log.Has("Receive buffer overflow"));
  EXPECT_EQ(t.ProcessChunk(sip::Data(std::string(6, 'c')), false), 0);  // exactly full is fine
}

TEST_F(FileTransferTest, BufferedWriteFeedsTheChunksToSend) {
  FileTransfer t;
  ASSERT_EQ(t.Init(eFileTransferSend, nullptr, "n", 5, "text/plain", nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                   eFileTransferBufferedApi, 0x9, medium_),
            0);
  sip::Data chunk;
  // Result 0 with an empty chunk means "nothing ready", not the end. The position stays at 1, so
  // the same range start is asked for again later.
  EXPECT_EQ(t.ReadChunk(chunk, 1, 5), 0);  // nothing written yet: an empty chunk
  EXPECT_TRUE(chunk.empty());
  ASSERT_EQ(t.Write(3, "abc"), 0);
  EXPECT_EQ(t.ReadChunk(chunk, 1, 2), 0);
  EXPECT_EQ(chunk, "ab");
  EXPECT_EQ(t.Write(2, "de"), 0);
  // The 'c' left over from the first write and the "de" of the second come out as one chunk: what
  // the host writes per call need not match what the session asks for. The result is 1 because
  // byte 5 is the total.
  EXPECT_EQ(t.ReadChunk(chunk, 3, 5), 1);
  EXPECT_EQ(chunk, "cde");
  EXPECT_TRUE(t.IsDone());
  EXPECT_EQ(t.Write(-1, "x"), -2);
}

// Each row breaks one condition and meets the other: either the direction is wrong on the buffered
// interface, or the direction is right on another interface. The log line thus shows which of the
// two checks refused the call.
TEST_F(FileTransferTest, ApiMisuseIsInternalError) {
  struct Case {
    int32_t direction, interfaceType;
    bool read;  // Read, else Write
    const char* log;
  } cases[] = {
      {eFileTransferSend, eFileTransferBufferedApi, true, "Read can be called only when receiving files"},
      {eFileTransferReceive, eFileTransferPolledApi, true, "Read can be called only when receiving in API mode"},
      {eFileTransferReceive, eFileTransferBufferedApi, false, "Write can be called only when sending files"},
      {eFileTransferSend, eFileTransferCallbackApi, false, "Write can be called only when sending in API mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    FileTransfer t;
    ASSERT_EQ(t.Init(c.direction, nullptr, "n", 4, nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                     c.interfaceType, 0, medium_),
              0);
    LogCapture log;
    char buffer[4];
    uint64_t n = 0;
    EXPECT_EQ(c.read ? t.Read(4, buffer, &n) : t.Write(2, "ab"), -2);
    EXPECT_EQ(t.GetLastError(), FileTransfer::kErrorInternal);
    EXPECT_TRUE(log.Has(c.log));
  }
}

// ---- the polled API ------------------------------------------------------------------------

TEST_F(FileTransferTest, PolledReceiveHandsTheBufferToTheWriteCallback) {
  MsrpFileMedium offer = Offer(6);
  FileTransfer t;
  AcceptOffer(t, offer, eFileTransferPolledApi, "", 0x42);
  ASSERT_EQ(t.ProcessMessage(Send("abc", '+')), 0);
  ASSERT_EQ(t.ProcessMessage(Send("de", '+')), 0);
  EXPECT_TRUE(host_.writes.empty());  // nothing reaches the host before its poll
  EXPECT_EQ(t.Poll(), 0);
  // The two SENDs arrive as a single write: the buffer is handed over in one piece, starting at
  // the current position.
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_EQ(host_.writes[0].userData, 0x42u);
  EXPECT_EQ(host_.writes[0].id, t.GetId());
  EXPECT_EQ(host_.writes[0].position, 1u);
  EXPECT_EQ(host_.writes[0].data, "abcde");
  // Moves by the five bytes the host accepted, from 1 to 6. The next SEND is then byte 6, the last
  // one.
  EXPECT_EQ(t.GetPosition(), 6u);
  ASSERT_EQ(t.ProcessMessage(Send("f", '$')), 0);
  EXPECT_FALSE(t.IsDone());
  host_.acceptLimit = 0;  // the host takes nothing: the poll fails, the bytes stay
  LogCapture log;
  EXPECT_EQ(t.Poll(), -2);
  EXPECT_EQ(t.GetLastError(), FileTransfer::kErrorInternal);
  EXPECT_TRUE(log.Has("onFileTransferWrite error"));
  EXPECT_EQ(t.GetBufferedSize(), 1u);
  host_.acceptLimit = kUnset;
  // The same byte is offered again at the same position, so a refused write can be repeated by a
  // later poll although the error number was set.
  EXPECT_EQ(t.Poll(), 0);
  EXPECT_EQ(host_.writes.back().position, 6u);
  EXPECT_TRUE(t.IsDone());
}

TEST_F(FileTransferTest, PolledSendAsksForTheBytesAfterThoseStillBuffered) {
  // Request and chunk sizes differ on purpose: the host delivers 1000 bytes per poll while 700 are
  // sent per round, so the buffer grows and the position to ask for is no longer the position
  // being sent.
  host_.source = RandomBytes(5000, 9);
  host_.deliverLimit = 1000;  // a host that hands over less than asked
  FileTransfer t;
  ASSERT_EQ(t.Init(eFileTransferSend, nullptr, "n", 5000, nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                   eFileTransferPolledApi, 0x5, medium_),
            0);
  std::string sent;
  // Sending 5000 bytes at 700 a round takes eight rounds (7 x 700 + 100), so the guard is reached
  // only if the transfer stalls.
  for (int guard = 0; guard < 100 && !t.IsDone(); ++guard) {
    ASSERT_EQ(t.Poll(), 0);
    sip::Data chunk;
    const uint64_t start = t.GetPosition();
    ASSERT_GE(t.ReadChunk(chunk, start, std::min<uint64_t>(start + 700 - 1, 5000)), 0);
    sent += chunk.str();
  }
  EXPECT_TRUE(t.IsDone());
  EXPECT_TRUE(sent == host_.source) << "the sent bytes differ";
  // The second request starts at the send position plus what is buffered, 701 + 300 = 1001, and
  // asks for the rest up to byte 5000. Asking from 701 would fetch 300 bytes twice.
  ASSERT_GE(host_.reads.size(), 2u);
  EXPECT_EQ(host_.reads[0].position, 1u);
  EXPECT_EQ(host_.reads[0].length, 5000u);
  // Second poll: 700 of the first 1000 were sent, 300 still buffered.
  EXPECT_EQ(host_.reads[1].position, 1001u);
  EXPECT_EQ(host_.reads[1].length, 4000u);
  const size_t reads = host_.reads.size();
  EXPECT_EQ(t.Poll(), 0);  // everything handed over: no further read
  EXPECT_EQ(host_.reads.size(), reads);
}

// ---- the callback API ----------------------------------------------------------------------

TEST_F(FileTransferTest, CallbackReceiveCallsTheHostForEveryChunk) {
  MsrpFileMedium offer = Offer(5);
  FileTransfer t;
  AcceptOffer(t, offer, eFileTransferCallbackApi, "", 0x31);
  ASSERT_EQ(t.ProcessMessage(Send("ab", '+')), 0);
  // From position 3 with a total of 5, three bytes are still wanted, so "EXTRA" is cut off before
  // the host is called.
  ASSERT_EQ(t.ProcessMessage(Send("cdeEXTRA", '$')), 0);
  // There is no Poll in this test: the write callback runs inside ProcessMessage, and nothing is
  // gathered in a buffer as it is for the polled interface.
  ASSERT_EQ(host_.writes.size(), 2u);
  EXPECT_EQ(host_.writes[0].position, 1u);
  EXPECT_EQ(host_.writes[0].data, "ab");
  EXPECT_EQ(host_.writes[1].position, 3u);
  EXPECT_EQ(host_.writes[1].data, "cde");
  EXPECT_EQ(host_.writes[1].userData, 0x31u);
  EXPECT_TRUE(t.IsDone());

  FileTransfer partial;
  AcceptOffer(partial, offer, eFileTransferCallbackApi, "", 0x31);
  host_.acceptLimit = 1;
  EXPECT_EQ(partial.ProcessMessage(Send("ab", '+')), -2);
  EXPECT_EQ(partial.GetLastError(), FileTransfer::kErrorInternal);
  // A partial acceptance is not credited: the host reported one byte as written, but the position
  // stays at 1.
  EXPECT_EQ(partial.GetPosition(), 1u);
}

TEST_F(FileTransferTest, CallbackSendReadsEachChunkFromTheHost) {
  host_.source = "0123456789";
  FileTransfer t;
  ASSERT_EQ(t.Init(eFileTransferSend, nullptr, "n", 10, nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                   eFileTransferCallbackApi, 0x8, medium_),
            0);
  sip::Data chunk;
  host_.deliverLimit = 4;  // shorter than asked: no error, a shorter chunk
  EXPECT_EQ(t.ReadChunk(chunk, 1, 6), 0);
  EXPECT_EQ(chunk, "0123");
  // The position advances by the four bytes delivered, not by the six asked for, so the next chunk
  // has to start at 5.
  EXPECT_EQ(t.GetPosition(), 5u);
  host_.deliverLimit = 0;  // nothing now
  EXPECT_EQ(t.ReadChunk(chunk, 5, 10), 0);
  EXPECT_TRUE(chunk.empty());
  host_.deliverLimit = kUnset;
  EXPECT_EQ(t.ReadChunk(chunk, 5, 10), 1);
  EXPECT_EQ(chunk, "456789");
  // The read that delivered nothing was also a call to the host, so the last chunk's request is at
  // index 2.
  ASSERT_EQ(host_.reads.size(), 3u);
  EXPECT_EQ(host_.reads[0].position, 1u);
  EXPECT_EQ(host_.reads[0].length, 6u);
  EXPECT_EQ(host_.reads[2].userData, 0x8u);
  EXPECT_TRUE(t.IsDone());
}

// Without a callback table the data callbacks cannot run: the write is an error, the read
// gives nothing, and neither jumps through a missing table.
TEST_F(FileTransferTest, NoCallbackTable) {
  ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  MsrpFileMedium offer = Offer(kUnset);
  FileTransfer receiver;
  AcceptOffer(receiver, offer, eFileTransferCallbackApi, "");
  // The two directions differ on purpose. Received bytes that cannot be delivered would be lost,
  // so this is an error; on the sending side no bytes just means "nothing ready", the same result
  // as a host that delivers none.
  EXPECT_EQ(receiver.ProcessChunk("ab", false), -2);
  EXPECT_EQ(receiver.GetLastError(), FileTransfer::kErrorInternal);
  FileTransfer sender;
  ASSERT_EQ(sender.Init(eFileTransferSend, nullptr, "n", 10, nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                        eFileTransferCallbackApi, 0, medium_),
            0);
  sip::Data chunk;
  EXPECT_EQ(sender.ReadChunk(chunk, 1, 5), 0);
  EXPECT_TRUE(chunk.empty());
}

// ---- REPORTs -------------------------------------------------------------------------------

TEST_F(FileTransferTest, ReportsAdvanceTheAcknowledgedBytes) {
  // The steps run on one transfer, so acknowledged is the running value after each. It rises to
  // 50, stays there for the lower range 1-20 and for the 413, whose range 1-60 is not credited,
  // and reaches 100 with the last step.
  struct Step {
    const char* status;
    const char* byteRange;
    int result;
    uint64_t acknowledged;
    const char* log;
  } steps[] = {
      {nullptr, "1-10/100", 0, 0, "REPORT without status, ignoring"},
      {"000 200 OK", "1-*/100", 0, 0, "Ignoring invalid ByteRange without specific end"},
      {"000 200 OK", "1-50/100", 0, 50, "Success REPORT for 1-50/100"},
      {"000 200 OK", "1-20/100", 0, 50, nullptr},  // never goes back
      {"000 413 Too large", "1-60/100", -2, 50, nullptr},
      {"000 200 OK", "1-100/100", 0, 100, "Success REPORT for complete transfer"},
  };
  FileTransfer t;
  ASSERT_EQ(t.Init(eFileTransferSend, nullptr, "n", 100, nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                   eFileTransferBufferedApi, 0, medium_),
            0);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.status ? s.status : "-") << " " << s.byteRange);
    LogCapture log;
    EXPECT_EQ(t.ProcessReport(Report(s.status, s.byteRange)), s.result);
    EXPECT_EQ(t.GetAcknowledged(), s.acknowledged);
    EXPECT_EQ(t.IsReportComplete(), s.acknowledged >= 100);
    if (s.log != nullptr) {
      EXPECT_TRUE(log.Has(s.log)) << s.log;
    }
  }

  FileTransfer unknown;  // without a total no REPORT completes the transfer
  ASSERT_EQ(unknown.Init(eFileTransferSend, nullptr, "n", kUnset, nullptr, nullptr, nullptr, eDigestNone, nullptr,
                         0, 0, eFileTransferBufferedApi, 0, medium_),
            0);
  EXPECT_EQ(unknown.ProcessReport(Report("000 200 OK", nullptr)), 0);
  EXPECT_FALSE(unknown.IsReportComplete());

  // This transfer was not set up. Even a failure status is ignored with result 0 here, while the
  // 413 above made the call fail.
  FileTransfer receiving;
  LogCapture log;
  EXPECT_EQ(receiving.ProcessReport(Report("000 500 x", nullptr)), 0);
  EXPECT_TRUE(log.Has("REPORT is valid only for SEND requests"));
}

// ---- the medium of an outgoing offer -------------------------------------------------------

TEST_F(FileTransferTest, OutgoingSetUpFillsTheMedium) {
  // Twenty bytes is the length of a SHA-1 digest. Init gets a pointer without a length, so the
  // buffer has to be as long as the digest type implies.
  const std::string digest(20, '\x5a');
  FileTransfer t;
  ASSERT_EQ(t.Init(eFileTransferReceive, nullptr, "a b.txt", 42, "text/plain;charset=utf-8", "created", nullptr,
                   eDigestSha1, digest.data(), 0, 0, eFileTransferBufferedApi, 0, medium_),
            0);
  EXPECT_TRUE(medium_.valid);
  // The medium records the direction as the offerer sees it, so a transfer set up to receive
  // offers to receive; the peer mirrors it in InitFromMedium.
  EXPECT_EQ(medium_.direction, MsrpFileMedium::kOffererReceives);
  EXPECT_EQ(medium_.fileTransferId.size(), 36u);
  EXPECT_FALSE(medium_.selector.empty);
  EXPECT_EQ(medium_.selector.name, "a b.txt");
  EXPECT_TRUE(medium_.selector.hasSize);
  EXPECT_EQ(medium_.selector.size, 42u);
  EXPECT_EQ(medium_.selector.type, "text/plain;charset=utf-8");
  EXPECT_EQ(medium_.selector.hashType, MsrpFileMedium::kHashSha1);
  EXPECT_EQ(medium_.selector.hash, sip::Data(digest));
  // One of the two dates is enough to make the date part present; only the creation date was
  // given.
  EXPECT_FALSE(medium_.date.empty);
  EXPECT_EQ(medium_.date.creation, "created");
  EXPECT_TRUE(medium_.range.empty);
  // Kept as a copy, because the next set-up writes into the same medium.
  const sip::Data firstId = medium_.fileTransferId;

  // A second set-up into the same medium: a new id, no digest, no date.
  const std::string from = Path("f.bin");
  WriteFile(from, "12345");
  // A digest pointer is passed along with eDigestNone to show that the type decides: the pointer
  // is ignored and the hash of the previous set-up is cleared. The size 5 comes from the file.
  ASSERT_EQ(t.InitSendFile(from.c_str(), nullptr, nullptr, "", nullptr, eDigestNone, digest.data(), 0, 0, 0,
                           medium_),
            0);
  EXPECT_NE(medium_.fileTransferId, firstId);
  EXPECT_EQ(medium_.direction, MsrpFileMedium::kOffererSends);
  EXPECT_EQ(medium_.selector.hashType, MsrpFileMedium::kHashNone);
  EXPECT_TRUE(medium_.selector.hash.empty());
  EXPECT_TRUE(medium_.date.empty);
  EXPECT_EQ(medium_.selector.size, 5u);
}

// ---- failures of the direct interface ------------------------------------------------------

TEST_F(FileTransferTest, DirectSetUpRefusals) {
  // Each row is refused during set-up, before anything is opened, and the log line identifies the
  // check that did it. The size is needed for a direct receive request because there is no local
  // file to measure.
  struct Case {
    int32_t direction;
    const char* path;
    uint64_t size;
    const char* log;
  } cases[] = {
      {eFileTransferSend, "", 10, "Direct interface requires a file name"},
      {eFileTransferSend, nullptr, 10, "Direct interface requires a file name"},
      {2, "x", 10, "Unsupported direction 2 for direct mode"},
      {eFileTransferReceive, "x", kUnset, "Receive requests require a valid file size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    LogCapture log;
    FileTransfer t;
    EXPECT_EQ(t.Init(c.direction, c.path, "n", c.size, nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0,
                     eFileTransferDirect, 0, medium_),
              -2);
    EXPECT_TRUE(log.Has(c.log));
  }
  LogCapture log;
  FileTransfer t;
  const std::string missing = Path("missing.bin");
  // Unlike the receiving side, a file to send must already exist at set-up, since its size goes
  // into the offer.
  EXPECT_EQ(t.InitSendFile(missing.c_str(), "n", nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0, 0, medium_),
            -2);
  EXPECT_TRUE(log.Has("Failed to open " + missing));
  EXPECT_EQ(t.GetDirection(), eFileTransferSend);  // a failed set-up leaves a cleared transfer
  EXPECT_EQ(t.GetInterface(), eFileTransferDirect);
}

TEST_F(FileTransferTest, BeginFailures) {
  // The file to send went away after the offer.
  const std::string from = Path("gone.bin");
  WriteFile(from, "abc");
  FileTransfer sender;
  ASSERT_EQ(sender.InitSendFile(from.c_str(), "n", nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0, 0,
                                medium_),
            0);
  // The set-up has measured the file but does not keep it usable: Begin opens it again, so a file
  // removed in between is noticed there.
  std::remove(from.c_str());
  {
    LogCapture log;
    EXPECT_EQ(sender.Begin(), -2);
    EXPECT_TRUE(log.Has("Failed to open " + from + " for reading"));
  }
  // A target in a folder that does not exist.
  MsrpFileMedium offer = Offer(3);
  const std::string noFolder = Path("no/such/folder/file.bin");
  {
    FileTransfer receiver;
    ASSERT_EQ(receiver.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
    // SetInterface accepts the path without looking at the disk; a target that cannot be created
    // shows up in Begin.
    ASSERT_EQ(receiver.SetInterface(eFileTransferDirect, noFolder.c_str(), 0), 0);
    LogCapture log;
    EXPECT_EQ(receiver.Begin(), -2);
    EXPECT_TRUE(log.Has("Failed to create " + noFolder));
  }
  // A target that is a folder with something in it (neither removed nor opened).
  const std::string folder = Path("folder");
  ::mkdir(folder.c_str(), 0700);
  // The file inside keeps the folder from being removed the way an old target file is, since
  // removal succeeds only on an empty folder.
  WriteFile(folder + "/keep", "k");
  {
    FileTransfer receiver;
    ASSERT_EQ(receiver.InitFromMedium(1, 2, sip::NameAddr(), offer), 0);
    ASSERT_EQ(receiver.SetInterface(eFileTransferDirect, folder.c_str(), 0), 0);
    LogCapture log;
    EXPECT_EQ(receiver.Begin(), -2);
    EXPECT_TRUE(log.Has("Failed to create or open " + folder + " for reading+writing"));
    EXPECT_EQ(ReadFile(folder + "/keep"), "k");
    // Chunks before a successful Begin find no file.
    EXPECT_EQ(receiver.ProcessMessage(Send("abc", '$')), -2);
    EXPECT_EQ(receiver.GetLastError(), FileTransfer::kErrorInternal);
  }
}

TEST_F(FileTransferTest, DirectReadFailures) {
  const std::string from = Path("src.bin");
  WriteFile(from, RandomBytes(100));
  FileTransfer t;
  ASSERT_EQ(t.InitSendFile(from.c_str(), "n", nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0, 0, medium_), 0);
  ASSERT_EQ(t.Begin(), 0);
  // Done before the first ReadChunk, so that no read-ahead can already hold the bytes past 60 and
  // hide the change.
  ASSERT_EQ(::truncate(from.c_str(), 60), 0);  // the file shrinks under the transfer
  sip::Data chunk;
  {
    LogCapture log;
    // The session has to ask for bytes in order: a start other than the current position is
    // refused, and the position stays at 1 for the correct request below.
    EXPECT_EQ(t.ReadChunk(chunk, 5, 10), -1);
    EXPECT_TRUE(log.Has("Read out of sync, expected 1, got 5"));
  }
  EXPECT_EQ(t.ReadChunk(chunk, 1, 50), 0);
  EXPECT_EQ(t.ReadChunk(chunk, 60, 51), -1);  // an inverted range is refused, not allocated
  {
    LogCapture log;
    // Only bytes 51 to 60 are left of the 50 asked for, and a short read counts as a failure
    // rather than a shorter chunk. The log gives position 50 because it names the file offset,
    // which counts from 0, for byte 51.
    EXPECT_EQ(t.ReadChunk(chunk, 51, 100), -1);
    EXPECT_TRUE(log.Has("Failed to read 50 bytes at position 50 from " + from));
    EXPECT_EQ(t.GetLastError(), 0u);  // the session and the call decide what follows
    EXPECT_EQ(t.GetPosition(), 51u);
  }
}

// A disk that takes fewer bytes than written: the file-size limit stands in for a full disk.
// Large files hit it while chunks are written; a small one only when the stream's buffer
// goes to disk as the file is closed.
TEST_F(FileTransferTest, ShortWriteIsAFileWriteError) {
  struct Case {
    size_t size;
    // With 256 KiB against 64 KiB the limit is hit in the middle of the chunks. The 1000 bytes fit
    // into a single SEND, so the limit of 500 shows only when the file is closed, and that failure
    // must still reach the result of ProcessMessage.
    rlim_t limit;
  } cases[] = {{256 * 1024, 64 * 1024}, {1000, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string from = Path("big.bin");
    // The source is written before the limit is lowered; the limit covers every file the process
    // writes and would cut this one short too.
    WriteFile(from, RandomBytes(c.size, 5));
    FileTransfer sender;
    ASSERT_EQ(sender.InitSendFile(from.c_str(), "n", nullptr, nullptr, nullptr, eDigestNone, nullptr, 0, 0, 0,
                                  medium_),
              0);
    ASSERT_EQ(sender.Begin(), 0);
    FileTransfer receiver;
    AcceptOffer(receiver, medium_, eFileTransferDirect, Path("limited.bin"));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error, which is what the transfer has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be
    // restored without special rights.
    struct rlimit limited = saved;
    limited.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    LogCapture log;
    const int sends = Pump(sender, receiver);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handler are restored before the checks, so the next round and the rest of
    // the test program write files normally.
    std::signal(SIGXFSZ, oldHandler);

    // The sender reads its file without trouble; -1 comes from the receiver's failed
    // ProcessMessage.
    EXPECT_EQ(sends, -1);
    EXPECT_EQ(receiver.GetLastError(), FileTransfer::kErrorFileWrite);
    EXPECT_TRUE(log.Has("File write error"));
  }
}

// ---- set-up of an accepted offer, reset, progress -----------------------------------------

TEST_F(FileTransferTest, SetInterfaceKeepsOnlyADirectPath) {
  FileTransfer t;
  EXPECT_EQ(t.SetInterface(eFileTransferDirect, "/tmp/x", 0x3), 0);
  EXPECT_EQ(t.GetPath(), "/tmp/x");
  EXPECT_EQ(t.GetUserData(), 0x3u);
  // A path passed with another interface is dropped, and the one from the earlier direct call is
  // cleared as well, so no stale target remains.
  EXPECT_EQ(t.SetInterface(eFileTransferPolledApi, "/tmp/y", 0x4), 0);
  EXPECT_TRUE(t.GetPath().empty());
  LogCapture log;
  // The type is checked before anything is stored, so a refused call leaves the interface and user
  // data of the previous one in force.
  EXPECT_EQ(t.SetInterface(7, "/tmp/z", 0x5), -2);
  EXPECT_TRUE(log.Has("Invalid interface 7"));
  EXPECT_EQ(t.GetInterface(), eFileTransferPolledApi);
  EXPECT_EQ(t.GetUserData(), 0x4u);
}

TEST_F(FileTransferTest, ResetKeepsIdentityAndClearsTheRest) {
  MsrpFileMedium offer = Offer(4);
  offer.selector.name = "kept";
  FileTransfer t;
  const uint64_t id = t.GetId();
  AcceptOffer(t, offer, eFileTransferBufferedApi, "", 0x66);
  // These two SENDs give Reset something to clear: "ab" stays buffered and fixes the Message-ID,
  // and "c" with '$' at byte 3 of 4 is an abrupt end that sets the error number.
  ASSERT_EQ(t.ProcessMessage(Send("ab", '+')), 0);
  ASSERT_EQ(t.ProcessMessage(Send("c", '$')), -2);
  t.Reset();
  EXPECT_EQ(t.GetId(), id);
  EXPECT_EQ(t.GetUserData(), 0x66u);
  EXPECT_EQ(t.GetMedium().selector.name, "kept");
  // Direction and interface return to the defaults of a new transfer rather than to those of the
  // accepted offer, so the transfer has to be set up again before use.
  EXPECT_EQ(t.GetDirection(), eFileTransferSend);
  EXPECT_EQ(t.GetInterface(), eFileTransferDirect);
  EXPECT_EQ(t.GetPosition(), 1u);
  EXPECT_EQ(t.GetBufferedSize(), 0u);
  EXPECT_EQ(t.GetLastError(), 0u);
  EXPECT_TRUE(t.GetMessageId().empty());
  EXPECT_FALSE(t.IsTotalKnown());

  FileTransfer other;
  // Identifiers are given out per object, so notifications of transfers that exist at the same
  // time can be told apart.
  EXPECT_NE(other.GetId(), id);
}

// Every poll reports progress to the host at once while data moves.
TEST_F(FileTransferTest, PollReportsProgressDirectly) {
  MsrpFileMedium offer = Offer(100);
  FileTransfer t;
  // With the callback interface the 40 bytes reach the host during ProcessMessage, so they already
  // count as done when the poll comes.
  AcceptOffer(t, offer, eFileTransferCallbackApi, "");
  EXPECT_EQ(t.Poll(), 0);
  EXPECT_TRUE(host_.progressDone.empty());  // nothing before the first byte
  ASSERT_EQ(t.ProcessMessage(Send(std::string(40, 'a'), '+')), 0);
  EXPECT_EQ(t.Poll(), 0);
  // The call was made inside Poll itself: the event queue is not polled in this test, so a queued
  // notification would not have arrived.
  ASSERT_EQ(host_.progressDone.size(), 1u);
  EXPECT_EQ(host_.progressDone[0], 40u);
}

}  // namespace
}  // namespace qtx
