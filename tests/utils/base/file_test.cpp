// The file wrapper: open/close states, sizes and positions beyond 4 GiB, and the null-safe
// path operations.
#include "utils/base/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "peer/temp_folder.h"

namespace qtx::utils {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = peertest::TempPattern("vorlan-file-test-");
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(FileTest, ClosedWrapperDoesNothing) {
  File never;
  File bad_args(nullptr, "r");
  File missing(PathOf("missing").c_str(), "r");
  for (File* f : {&never, &bad_args, &missing}) {
    char buffer[4] = {};
    EXPECT_TRUE(f->IsClosed());
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(f->Handle(), nullptr);
    EXPECT_EQ(f->GetPath(), "");
    EXPECT_EQ(f->Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(f->Write("abc", 3), 0u);
    EXPECT_EQ(f->Flush(), -1);
    EXPECT_EQ(f->Tell(), -1);
    EXPECT_FALSE(f->Seek(0, SEEK_SET));
    EXPECT_EQ(f->Size(), -1);
    EXPECT_EQ(f->Close(), -1);
  }
  EXPECT_FALSE(never.Open(nullptr, "r"));
  EXPECT_FALSE(never.Open(PathOf("x").c_str(), nullptr));
  EXPECT_FALSE(never.Open(PathOf("missing").c_str(), "r"));
  EXPECT_EQ(never.GetPath(), "");
}

TEST_F(FileTest, WriteReadCloseTwice) {
  const std::string path = PathOf("data.bin");
  File f(path.c_str(), "wb");
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.GetPath(), path);
  EXPECT_EQ(f.Write("hello world", 11), 11u);
  EXPECT_EQ(f.Flush(), 0);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Close(), -1);
  EXPECT_EQ(f.GetPath(), "");

  ASSERT_TRUE(f.Open(path.c_str(), "rb"));
  EXPECT_FALSE(f.Open(path.c_str(), "rb")) << "an open wrapper keeps its stream";
  EXPECT_EQ(f.GetPath(), path);
  EXPECT_EQ(f.Size(), 11);
  ASSERT_TRUE(f.Seek(6, SEEK_SET));
  char buffer[16] = {};
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 5u);  // short count at the end
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(f.Tell(), 11);
}

TEST_F(FileTest, SizeOfAppendingFileKeepsPosition) {
  const std::string path = PathOf("log.txt");
  {
    File f(path.c_str(), "w");
    f.Write("12345", 5);
  }
  File f(path.c_str(), "a+");
  ASSERT_TRUE(f.IsOpen());
  ASSERT_TRUE(f.Seek(2, SEEK_SET));
  EXPECT_EQ(f.Size(), 5);
  EXPECT_EQ(f.Tell(), 2);
  f.Write("678", 3);  // appends whatever the position
  EXPECT_EQ(f.Size(), 8);
}

TEST_F(FileTest, OffsetsBeyondFourGiB) {
  const std::string path = PathOf("sparse.bin");
  File f(path.c_str(), "wb+");
  ASSERT_TRUE(f.IsOpen());
  const int64_t far = (int64_t{5} << 30) + 7;  // 5 GiB + 7, sparse
  if (!f.Seek(far, SEEK_SET) || f.Write("x", 1) != 1 || f.Flush() != 0) {
    GTEST_SKIP() << "file system without large sparse files";
  }
  EXPECT_EQ(f.Tell(), far + 1);
  EXPECT_EQ(f.Size(), far + 1);
  ASSERT_TRUE(f.Seek(-1, SEEK_END));
  EXPECT_EQ(f.Tell(), far);
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'x');
}

TEST_F(FileTest, PathOperations) {
  const std::string a = PathOf("a"), b = PathOf("b");
  FILE* raw = File::OpenFile(a.c_str(), "w");
  ASSERT_NE(raw, nullptr);
  std::fclose(raw);
  EXPECT_EQ(File::OpenFile(nullptr, "w"), nullptr);
  EXPECT_EQ(File::OpenFile(a.c_str(), nullptr), nullptr);

  struct stat st {};
  EXPECT_EQ(File::Stat(a.c_str(), &st), 0);
  EXPECT_EQ(File::Stat(nullptr, &st), -1);
  EXPECT_EQ(File::Stat(PathOf("none").c_str(), &st), -1);

  EXPECT_EQ(File::Rename(a.c_str(), nullptr), -1);
  EXPECT_EQ(File::Rename(nullptr, b.c_str()), -1);
  EXPECT_EQ(File::Stat(a.c_str(), &st), 0) << "a refused rename touches nothing";
  EXPECT_EQ(File::Rename(a.c_str(), b.c_str()), 0);
  EXPECT_NE(File::Stat(a.c_str(), &st), 0);

  EXPECT_EQ(File::Remove(nullptr), -1);
  EXPECT_EQ(File::Remove(b.c_str()), 0);
  EXPECT_NE(File::Remove(b.c_str()), 0);
}

}  // namespace
}  // namespace qtx::utils
