// The hash chain, secret rotation and the ZID cache file: loading hand-written files from the
// test's own folder, the lenient Base64 and expiry readers, and store -> load round trips.
#include "zrtp/zid_cache.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sip/base/Log.h"
#include "utils/base/byte_encoding.h"

namespace {

using boost::posix_time::ptime;
using zrtp::ZID;
using zrtp::ZIDCache;
using zrtp::ZIDRecord;

struct Line {
  sip::Log::Level level;
  std::string subsystem;
  std::string message;
};

class Recorder : public sip::ExternalLogger {
 public:
  bool operator()(sip::Log::Level level, const sip::Subsystem& subsystem, const std::string&, const char*, int,
                  const std::string& message, const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back({level, subsystem.getSubsystem(), message});
    return false;
  }
  bool Has(const std::string& text, sip::Log::Level level) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& l : lines)
      if (l.message == text && l.level == level && l.subsystem == "ZRTP") return true;
    return false;
  }
  std::mutex mutex;
  std::vector<Line> lines;
};

std::string B64(const std::string& bytes) { return qtx::utils::Base64Encode(bytes); }
std::string Bytes(size_t n, char fill) { return std::string(n, fill); }
ZID MakeZid(uint8_t fill) {
  ZID z;
  z.fill(fill);
  return z;
}
std::string ZidBytes(uint8_t fill) { return Bytes(12, static_cast<char>(fill)); }

// One record line with all five bars unless told otherwise.
std::string RecordLine(const std::string& zid, const std::string& rs1, const std::string& e1, const std::string& rs2,
                       const std::string& e2, bool lastBar = true) {
  return B64(zid) + "|" + B64(rs1) + "|" + e1 + "|" + B64(rs2) + "|" + e2 + (lastBar ? "|" : "") + "\r\n";
}

class ZidCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sip::Log::initialize(sip::Log::OnlyExternal, sip::Log::Debug, "", &rec_);
    const char* dir = std::getenv("TEST_TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/zidcache-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::remove(path_.c_str());
  }
  void TearDown() override {
    sip::Log::initialize(sip::Log::Cerr, sip::Log::Err, "");
    std::remove(path_.c_str());
  }
  void Write(const std::string& text) {
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Recorder rec_;
  std::string path_;
  const std::string local_ = "LOCALZID0001";
};

TEST(HashChain, EachValueIsSha256OfThePrevious) {
  zrtp::HashChain chain;
  uint8_t h[32];
  std::memcpy(h, chain.H0, 32);
  for (int i = 0; i < 3; ++i) zrtp::Sha256(h, 32, h);
  EXPECT_EQ(0, std::memcmp(h, chain.H3, 32));
  zrtp::Sha256(chain.H1, 32, h);
  EXPECT_EQ(0, std::memcmp(h, chain.H2, 32));
  zrtp::HashChain other;
  EXPECT_NE(0, std::memcmp(chain.H0, other.H0, 32));
}

TEST(ZidRecord, NewRecordHasRandomSecretsThatCountAsAbsent) {
  ZIDRecord a(MakeZid(1)), b(MakeZid(1));
  EXPECT_EQ(a.rs1.length, 32u);
  EXPECT_EQ(a.rs2.length, 32u);
  EXPECT_TRUE(a.rs1Expiry.is_neg_infinity());
  EXPECT_TRUE(a.rs2Expiry.is_neg_infinity());
  EXPECT_NE(0, std::memcmp(a.rs1.data, b.rs1.data, 32));
}

TEST(ZidRecord, SetRs1RotatesAndSetsTheExpiryFromTheInterval) {
  struct Case {
    uint32_t interval;
    int kind;  // -1 -infinity, +1 +infinity, 0 finite
    long seconds;
  } cases[] = {{3600, 0, 3600}, {0, -1, 0}, {0xFFFFFFFFu, 1, 0}, {0x80000010u, 0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    ZIDRecord r(MakeZid(2));
    const ZIDRecord before = r;
    zrtp::Buffer64 secret;
    std::memset(secret.data, 0x5a, 32);
    secret.length = 32;
    const ptime start = boost::posix_time::microsec_clock::local_time();
    r.setRS1(secret, c.interval);
    const ptime end = boost::posix_time::microsec_clock::local_time();
    EXPECT_EQ(0, std::memcmp(r.rs2.data, before.rs1.data, 32));
    EXPECT_EQ(r.rs2.length, 32u);
    EXPECT_TRUE(r.rs2Expiry.is_neg_infinity());
    EXPECT_EQ(0, std::memcmp(r.rs1.data, secret.data, 32));
    if (c.kind < 0) {
      EXPECT_TRUE(r.rs1Expiry.is_neg_infinity());
    }
    if (c.kind > 0) {
      EXPECT_TRUE(r.rs1Expiry.is_pos_infinity());
    }
    if (c.kind == 0) {
      EXPECT_GE(r.rs1Expiry, start + boost::posix_time::seconds(c.seconds));
      EXPECT_LE(r.rs1Expiry, end + boost::posix_time::seconds(c.seconds));
    }
    // A second rotation hands the first secret and its expiry to RS2.
    const ptime firstExpiry = r.rs1Expiry;
    r.setRS1(before.rs2, 0xFFFFFFFFu);
    EXPECT_EQ(0, std::memcmp(r.rs2.data, secret.data, 32));
    EXPECT_EQ(r.rs2Expiry, firstExpiry);
  }
}

TEST(CacheBase64, DecodingIsLenient) {
  const std::string bytes = "\xfb\xff\xfe" "abc";
  const std::string std64 = B64(bytes);  // "+//+YWJj"
  EXPECT_EQ(zrtp::DecodeCacheBase64(std64), bytes);
  EXPECT_EQ(zrtp::DecodeCacheBase64("-__-YWJj"), bytes);
  EXPECT_EQ(zrtp::DecodeCacheBase64(" +/ /+YW\r\nJj\r\n"), bytes);
  EXPECT_EQ(zrtp::DecodeCacheBase64("+//+.YWJj"), "\xfb\xff\xfe");
  EXPECT_EQ(zrtp::DecodeCacheBase64("YQ==YWJj"), "a");
}

TEST(CacheExpiry, TextForms) {
  EXPECT_TRUE(zrtp::LoadExpiry("+INF").is_pos_infinity());
  EXPECT_TRUE(zrtp::LoadExpiry("-INF").is_neg_infinity());
  const ptime t(boost::gregorian::date(2030, 1, 31), boost::posix_time::hours(12));
  EXPECT_EQ(zrtp::LoadExpiry("2030-01-31T12:00:00"), t);
  EXPECT_EQ(zrtp::StoreExpiry(t), "2030-01-31T12:00:00");
  const ptime f = t + boost::posix_time::microseconds(250);
  EXPECT_EQ(zrtp::StoreExpiry(f), "2030-01-31T12:00:00.000250");
  EXPECT_EQ(zrtp::LoadExpiry(zrtp::StoreExpiry(f)), f);
  EXPECT_EQ(zrtp::StoreExpiry(ptime(boost::posix_time::pos_infin)), "+INF");
  EXPECT_EQ(zrtp::StoreExpiry(ptime(boost::posix_time::neg_infin)), "-INF");
}

TEST_F(ZidCacheTest, MissingFileGivesRandomLocalZidAndNoRecords) {
  ZIDCache a(path_.c_str()), b(path_.c_str());
  EXPECT_TRUE(rec_.Has("Could not open the cache file at " + path_, sip::Log::Debug));
  EXPECT_NE(a.localZid(), b.localZid());
  EXPECT_FALSE(a.contains(MakeZid(1)));
  EXPECT_FALSE(a.find(MakeZid(1)).has_value());
}

TEST_F(ZidCacheTest, EmptyFileNameNeitherLoadsNorStores) {
  ZIDCache cache("");
  EXPECT_TRUE(rec_.Has("Not loading ZID Cache (empty file name)", sip::Log::Debug));
  cache.store();
  EXPECT_TRUE(rec_.Has("Not storing ZID cache (empty file name)", sip::Log::Debug));
}

TEST_F(ZidCacheTest, EmptyFileKeepsRandomLocalZid) {
  Write("");
  ZIDCache cache(path_.c_str());
  EXPECT_TRUE(rec_.Has("Empty ZID cache", sip::Log::Debug));
}

TEST_F(ZidCacheTest, LocalZidOfElevenBytesIsRejectedWithItsRecords) {
  Write(B64(Bytes(11, 'L')) + "\r\n" + RecordLine(ZidBytes(1), Bytes(32, 'a'), "+INF", Bytes(32, 'b'), "+INF"));
  ZIDCache cache(path_.c_str());
  EXPECT_TRUE(rec_.Has("Invalid local ZID value in ZID cache", sip::Log::Err));
  EXPECT_FALSE(cache.contains(MakeZid(1)));
  EXPECT_NE(std::string(reinterpret_cast<const char*>(cache.localZid().data()), 11), Bytes(11, 'L'));
}

// One record line after a good line 1, and what loading makes of it.
TEST_F(ZidCacheTest, RecordLineTable) {
  const std::string rs1 = Bytes(32, 'a'), rs2 = Bytes(32, 'b');
  const ptime t(boost::gregorian::date(2030, 1, 31), boost::posix_time::hours(12));
  struct Case {
    const char* name;
    std::string line;
    bool loaded;
    std::vector<std::pair<std::string, sip::Log::Level>> logs;
    ptime rs1Expiry, rs2Expiry;
  } cases[] = {
      {"with last bar", RecordLine(ZidBytes(1), rs1, "+INF", rs2, "-INF"), true, {}, ptime(boost::posix_time::pos_infin),
       ptime(boost::posix_time::neg_infin)},
      {"without last bar", RecordLine(ZidBytes(1), rs1, "+INF", rs2, "-INF", false), true, {},
       ptime(boost::posix_time::pos_infin), ptime(boost::posix_time::neg_infin)},
      {"spaces before fields", " " + B64(ZidBytes(1)) + "|\t" + B64(rs1) + "| +INF| " + B64(rs2) + "|  +INF|\r\n", true,
       {}, ptime(boost::posix_time::pos_infin), ptime(boost::posix_time::pos_infin)},
      {"iso time", RecordLine(ZidBytes(1), rs1, "2030-01-31T12:00:00", rs2, "-INF"), true, {}, t,
       ptime(boost::posix_time::neg_infin)},
      {"unparsable word", RecordLine(ZidBytes(1), rs1, "+INF", rs2, "soon"), true,
       {{"RS1Expiry not parsable", sip::Log::Err}}, ptime(boost::posix_time::pos_infin),
       ptime(boost::posix_time::neg_infin)},
      {"rs1 -INF only", RecordLine(ZidBytes(1), rs1, "-INF", rs2, "+INF"), true, {},
       ptime(boost::posix_time::neg_infin), ptime(boost::posix_time::pos_infin)},
      {"both -INF", RecordLine(ZidBytes(1), rs1, "-INF", rs2, "-INF"), false,
       {{"Ignoring ZID entry on line 1 (zero expiry on both fields)", sip::Log::Err}}, ptime(), ptime()},
      {"zid 11 bytes", RecordLine(Bytes(11, 'z'), rs1, "+INF", rs2, "+INF"), false,
       {{"ZID size incorrect", sip::Log::Err}, {"ZID Cache bad syntax on line 1", sip::Log::Err}}, ptime(), ptime()},
      {"rs1 31 bytes", RecordLine(ZidBytes(1), Bytes(31, 'a'), "+INF", rs2, "+INF"), false,
       {{"RS1 size incorrect", sip::Log::Err}, {"ZID Cache bad syntax on line 1", sip::Log::Err}}, ptime(), ptime()},
      {"rs2 33 bytes", RecordLine(ZidBytes(1), rs1, "+INF", Bytes(33, 'b'), "+INF"), false,
       {{"RS2 size incorrect", sip::Log::Err}, {"ZID Cache bad syntax on line 1", sip::Log::Err}}, ptime(), ptime()},
      {"too few bars", B64(ZidBytes(1)) + "|" + B64(rs1) + "|+INF\r\n", false,
       {{"RS2 size incorrect", sip::Log::Err}, {"ZID Cache bad syntax on line 1", sip::Log::Err}}, ptime(), ptime()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(rec_.mutex);
      rec_.lines.clear();
    }
    Write(B64(local_) + "\r\n" + c.line);
    ZIDCache cache(path_.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cache.localZid().data()), 12), local_);
    EXPECT_TRUE(rec_.Has("Local ZID (from ZID cache): 4c:4f:43:41:4c:5a:49:44:30:30:30:31", sip::Log::Debug));
    for (const auto& [text, level] : c.logs) EXPECT_TRUE(rec_.Has(text, level)) << text;
    EXPECT_TRUE(rec_.Has("Loaded " + std::string(c.loaded ? "1" : "0") + " entries from the ZID cache", sip::Log::Debug));
    ASSERT_EQ(cache.contains(MakeZid(1)), c.loaded);
    if (!c.loaded) continue;
    const auto r = cache.find(MakeZid(1));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->rs1.data), r->rs1.length), rs1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->rs2.data), r->rs2.length), rs2);
    EXPECT_EQ(r->rs1Expiry, c.rs1Expiry);
    EXPECT_EQ(r->rs2Expiry, c.rs2Expiry);
  }
}

// A line longer than a line may be is one bad line: its tail, here a whole valid record,
// is not read as a line of its own.
TEST_F(ZidCacheTest, OverlongLineIsOneBadLine) {
  const std::string hidden = RecordLine(ZidBytes(2), Bytes(32, 'c'), "+INF", Bytes(32, 'd'), "+INF");
  Write(B64(local_) + "\r\n" + std::string(600, ' ') + hidden +
        RecordLine(ZidBytes(3), Bytes(32, 'g'), "+INF", Bytes(32, 'h'), "+INF"));
  ZIDCache cache(path_.c_str());
  EXPECT_FALSE(cache.contains(MakeZid(2)));
  EXPECT_TRUE(cache.contains(MakeZid(3)));
  EXPECT_TRUE(rec_.Has("ZID Cache bad syntax on line 1", sip::Log::Err));
  EXPECT_TRUE(rec_.Has("Loaded 1 entries from the ZID cache", sip::Log::Debug));
}

TEST_F(ZidCacheTest, BadLineLosesOnlyItselfAndTheFirstOfTwoSameZidsWins) {
  Write(B64(local_) + "\r\n" + RecordLine(ZidBytes(1), Bytes(32, 'a'), "+INF", Bytes(32, 'b'), "+INF") +
        RecordLine(ZidBytes(2), Bytes(31, 'c'), "+INF", Bytes(32, 'd'), "+INF") +
        RecordLine(ZidBytes(1), Bytes(32, 'e'), "+INF", Bytes(32, 'f'), "+INF") +
        RecordLine(ZidBytes(3), Bytes(32, 'g'), "+INF", Bytes(32, 'h'), "+INF"));
  ZIDCache cache(path_.c_str());
  EXPECT_TRUE(rec_.Has("RS1 size incorrect", sip::Log::Err));
  EXPECT_TRUE(rec_.Has("ZID Cache bad syntax on line 2", sip::Log::Err));
  EXPECT_FALSE(cache.contains(MakeZid(2)));
  ASSERT_TRUE(cache.contains(MakeZid(3)));
  const auto first = cache.find(MakeZid(1));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->rs1.data[0], 'a');
  EXPECT_TRUE(rec_.Has("Loaded 2 entries from the ZID cache", sip::Log::Debug));
}

TEST_F(ZidCacheTest, StoreWritesOrderedLinesAndLeavesOutExpiredRs1) {
  {
    ZIDCache cache(path_.c_str());
    zrtp::Buffer64 s;
    std::memset(s.data, 0x11, 32);
    s.length = 32;
    cache.getRecord(MakeZid(9)).setRS1(s, 0xFFFFFFFFu);
    cache.getRecord(MakeZid(3)).setRS1(s, 3600);
    cache.getRecord(MakeZid(5));              // never rotated: RS1 -infinity
    cache.getRecord(MakeZid(7)).setRS1(s, 0);  // RS1 -infinity
    cache.store();
    EXPECT_TRUE(rec_.Has("Storing ZID cache in " + path_, sip::Log::Debug));
    EXPECT_TRUE(rec_.Has("Stored 4 ZIDs in the ZID Cache", sip::Log::Debug));

    const std::string text = Read();
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(lines.size(), 3u);
    ZID local = cache.localZid();
    EXPECT_EQ(lines[0], B64(std::string(reinterpret_cast<const char*>(local.data()), 12)));
    EXPECT_EQ(lines[1].substr(0, 17), B64(ZidBytes(3)) + "|");
    EXPECT_EQ(lines[2], B64(ZidBytes(9)) + "|" + B64(Bytes(32, 0x11)) + "|+INF|" +
                            B64(std::string(reinterpret_cast<const char*>(cache.find(MakeZid(9))->rs2.data), 32)) +
                            "|-INF|");

    // Round trip: the loaded cache holds what was written.
    ZIDCache again(path_.c_str());
    EXPECT_EQ(again.localZid(), cache.localZid());
    EXPECT_FALSE(again.contains(MakeZid(5)));
    EXPECT_FALSE(again.contains(MakeZid(7)));
    for (uint8_t z : {3, 9}) {
      SCOPED_TRACE(int(z));
      const auto a = cache.find(MakeZid(z)), b = again.find(MakeZid(z));
      ASSERT_TRUE(b.has_value());
      EXPECT_EQ(0, std::memcmp(a->rs1.data, b->rs1.data, 32));
      EXPECT_EQ(0, std::memcmp(a->rs2.data, b->rs2.data, 32));
      EXPECT_EQ(a->rs1Expiry, b->rs1Expiry);
      EXPECT_EQ(a->rs2Expiry, b->rs2Expiry);
    }
  }
}

TEST_F(ZidCacheTest, OnlyRecordWithExpiredRs1StoresJustLineOne) {
  Write(B64(local_) + "\r\n" + RecordLine(ZidBytes(1), Bytes(32, 'a'), "-INF", Bytes(32, 'b'), "+INF"));
  ZIDCache cache(path_.c_str());
  ASSERT_TRUE(cache.contains(MakeZid(1)));
  cache.store();
  EXPECT_TRUE(rec_.Has("Stored 1 ZIDs in the ZID Cache", sip::Log::Debug));
  EXPECT_EQ(Read(), B64(local_) + "\r\n");
}

TEST_F(ZidCacheTest, UnwritableFileIsLoggedAndEraseRemoves) {
  ZIDCache cache((path_ + ".d/none/zidcache.txt").c_str());
  cache.store();
  EXPECT_TRUE(rec_.Has("Can't open ZID cache file for writing: " + path_ + ".d/none/zidcache.txt", sip::Log::Err));
  cache.getRecord(MakeZid(4));
  EXPECT_TRUE(cache.contains(MakeZid(4)));
  cache.erase(MakeZid(4));
  EXPECT_FALSE(cache.contains(MakeZid(4)));
}

}  // namespace
