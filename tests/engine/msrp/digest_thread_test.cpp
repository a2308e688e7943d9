// File digest thread: known digests of files in the test folder, the failures that still
// complete, large files hashed in blocks while the caller goes on, and a shutdown that
// stops the reading and skips the completion.
#include "engine/msrp/digest_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "utils/base/logger.h"
#include "utils/security/crypto.h"

namespace {

using qtx::DigestThread;

constexpr auto kDeadline = std::chrono::seconds(60);

std::string TestFile(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + "digest_thread_" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

// Bytes that differ from block to block, so a block read twice or skipped shows.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return s;
}

// Counts completions and remembers the thread they ran on; Wait returns once one came.
struct Completions {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  std::thread::id thread;

  DigestThread::Completion Callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
      thread = std::this_thread::get_id();
      cv.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kDeadline, [this] { return count > 0; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

// Runs a digest to its end and joins it.
void RunToEnd(DigestThread& digest, Completions& done) {
  ASSERT_TRUE(digest.Start());
  ASSERT_TRUE(done.Wait());
  digest.join();
}

struct KnownCase {
  const char* name;
  std::string content;
  int type;
  const char* hex;
};

class KnownDigests : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownDigests, MatchTheReferenceValue) {
  const KnownCase& c = GetParam();
  const std::string path = TestFile(c.name, c.content);
  Completions done;
  DigestThread digest(path.c_str(), c.type, done.Callback());
  RunToEnd(digest, done);
  EXPECT_EQ(done.Count(), 1);
  EXPECT_EQ(digest.GetResult(), 0);
  EXPECT_EQ(digest.GetDigestType(), c.type);
  EXPECT_EQ(digest.GetPath(), path.c_str());
  EXPECT_EQ(static_cast<int>(digest.GetDigest().size()), qtx::utils::crypto::GetDigestSize(c.type));
  EXPECT_EQ(digest.GetDigest().hex(), c.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Digests, KnownDigests,
    ::testing::Values(KnownCase{"AbcMd5", "abc", 0, "900150983cd24fb0d6963f7d28e17f72"},
                      KnownCase{"AbcSha1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
                      KnownCase{"AbcRipemd160", "abc", 2, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
                      KnownCase{"AbcSha256", "abc", 3,
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      KnownCase{"EmptySha1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                      KnownCase{"EmptyMd5", "", 0, "d41d8cd98f00b204e9800998ecf8427e"}),
    [](const auto& info) { return std::string(info.param.name); });

class LargeFiles : public ::testing::TestWithParam<size_t> {};

// Whole blocks, a short last block and a file smaller than one block all give the digest
// of every byte once; the caller is free while the thread reads.
TEST_P(LargeFiles, AreHashedInBlocksOnTheThread) {
  const size_t size = GetParam();
  const std::string content = Pattern(size);
  const std::string path = TestFile("large_" + std::to_string(size), content);
  unsigned char expected[32];
  unsigned int expectedLength = 0;
  ASSERT_EQ(qtx::utils::crypto::DigestBuffer(content.data(), content.size(), qtx::utils::crypto::DigestSHA256,
                                             expected, &expectedLength),
            0);

  Completions done;
  DigestThread digest(path.c_str(), 3, done.Callback());
  ASSERT_TRUE(digest.Start());
  // The caller goes on at once; it learns the outcome from the completion only.
  ASSERT_TRUE(done.Wait());
  EXPECT_NE(done.thread, std::this_thread::get_id());
  digest.join();
  EXPECT_EQ(digest.GetResult(), 0);
  EXPECT_EQ(digest.GetDigest(), sip::Data(reinterpret_cast<const char*>(expected), expectedLength));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFiles,
                         ::testing::Values(size_t{3} * DigestThread::kBlockSize, DigestThread::kBlockSize + 1,
                                           DigestThread::kBlockSize - 1));

struct FailureCase {
  const char* name;
  bool fileExists;
  int type;
  std::vector<std::string> errors;  // logged in this order; "%s" stands for the path
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

// Every failure is logged, leaves result -2 and no digest, and still completes so the
// owner learns the outcome.
TEST_P(Failures, CompleteWithoutADigest) {
  const FailureCase& c = GetParam();
  std::string path = ::testing::TempDir() + "digest_thread_missing_" + c.name;
  if (c.fileExists) path = TestFile(c.name, "abc");
  else std::remove(path.c_str());

  qtx::hooktest::LogCapture log;
  Completions done;
  {
    DigestThread digest(path.c_str(), c.type, done.Callback());
    RunToEnd(digest, done);
    EXPECT_EQ(done.Count(), 1);
    EXPECT_EQ(digest.GetResult(), -2);
    EXPECT_TRUE(digest.GetDigest().empty());
  }

  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.category, "WRAPPER");
    if (line.level == 2) errors.push_back(line.text);
  }
  std::vector<std::string> expected;
  for (std::string e : c.errors) {
    const size_t at = e.find("%s");
    if (at != std::string::npos) e.replace(at, 2, path);
    expected.push_back(e);
  }
  EXPECT_EQ(errors, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Digests, Failures,
    ::testing::Values(FailureCase{"MissingFile", false, 1, {"Failed to open %s for reading"}},
                      FailureCase{"TypeFour", true, 4, {"Invalid digest type 4", "EVP_DigestInit_ex failed"}},
                      FailureCase{"TypeNone", true, 255, {"Invalid digest type 255", "EVP_DigestInit_ex failed"}},
                      FailureCase{"NegativeType", true, -1, {"Invalid digest type -1", "EVP_DigestInit_ex failed"}},
                      // The type is checked before the file.
                      FailureCase{"TypeFourMissingFile",
                                  false,
                                  4,
                                  {"Invalid digest type 4", "EVP_DigestInit_ex failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DigestThread, LogsItsLifeAtDebugLevel) {
  const std::string path = TestFile("life", "abc");
  qtx::hooktest::LogCapture log;
  Completions done;
  std::string address;
  {
    DigestThread digest(path.c_str(), 0, done.Callback());
    std::ostringstream os;
    os << static_cast<const void*>(&digest);
    address = os.str();
    RunToEnd(digest, done);
  }
  std::vector<std::string> debug;
  for (const auto& line : log.Lines()) {
    if (line.level == 5) debug.push_back(line.text);
  }
  EXPECT_EQ(debug, (std::vector<std::string>{"DigestThread " + address, ">>thread" + address, "<<thread " + address,
                                            "~DigestThread " + address}));
}

// A shutdown asked for while the thread reads: the read stops before the next block, the
// digest is not finished and the completion is skipped. The request is made from the
// thread's own first log line, so it is sure to come before the reading.
TEST(DigestThread, ShutdownStopsTheReadingWithoutCompletion) {
  const std::string path = TestFile("shutdown", Pattern(2 * DigestThread::kBlockSize));
  Completions done;
  DigestThread digest(path.c_str(), 1, done.Callback());

  std::mutex mutex;
  std::vector<std::string> errors;
  qtx::utils::logger::SetLogHandler([&](qtx::utils::logger::Level level, const char*, const char*, int,
                                        const char* text) {
    const std::string line = text;
    if (line.rfind(">>thread", 0) == 0) digest.shutdown();
    std::lock_guard<std::mutex> lock(mutex);
    if (level == qtx::utils::logger::kError) errors.push_back(line);
  });
  ASSERT_TRUE(digest.Start());
  digest.join();
  qtx::utils::logger::SetLogHandler({});

  EXPECT_EQ(errors, std::vector<std::string>{"Could not read the entire file"});
  EXPECT_EQ(done.Count(), 0);
  EXPECT_EQ(digest.GetResult(), -2);
  EXPECT_TRUE(digest.GetDigest().empty());
}

// Destroying a digest whose thread still runs stops and joins it first (run under ASan:
// the thread must never touch the freed object).
TEST(DigestThread, DestructionWhileRunningJoinsTheThread) {
  const std::string path = TestFile("destroy", Pattern(4 * DigestThread::kBlockSize));
  Completions done;
  for (int i = 0; i < 5; ++i) {
    auto digest = std::make_unique<DigestThread>(path.c_str(), 3, done.Callback());
    ASSERT_TRUE(digest->Start());
    digest.reset();
  }
  EXPECT_LE(done.Count(), 5);
}

}  // namespace
