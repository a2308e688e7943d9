// Saving a document file when the disk refuses: a table of failures (no space, read-only,
// folder gone, file size limit, backup or target in the way), each reported with its code and
// the reason, with no temporary file left and the file and its backup as they were; the
// backup a whole private copy; a save of what the file already holds writes nothing; and a
// hundred SIGKILLs at random moments of repeated saves, after each of which both files parse
// and no answered save is lost.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "FakeEngine.h"
#include "OneValueDocument.h"
#include "TestSupport.h"
#include "app/framework/AppLog.h"
#include "app/framework/Persistent.h"
#include "peer/mount_namespace.h"
#include "peer/single_threaded.h"

namespace {

namespace fs = std::filesystem;

// A settings file with one section holding one value.
struct Document : OneValueDocument {
  bool Save(const std::string& path, const std::string& value) {
    Set(value);
    return PersistXMLFile(UTF8ToU16(path), u"options", true, false);
  }
};

// The value a file holds when it parses as such a document, else empty.
std::string ValueIn(const std::string& path) {
  const std::string text = ReadBytes(path);
  CXMLParser parser;
  std::istringstream in(text);
  if (!parser.Load(in) || parser.GetRootElement() == nullptr) return "";
  std::smatch match;
  return std::regex_search(text, match, std::regex("<value>([^<]*)</value>")) ? match[1].str() : "";
}

class DocumentSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFrameworkEngine(&fake_engine::Table()); }
  void TearDown() override { SetFrameworkEngine(nullptr); }
};

// Refuses writes in the folder of the file (or the file's names in it) in one way.
struct Refusal {
  const char* name;
  bool onTmpfs;  // the folder is a small tmpfs of a mount namespace of the test's own
  bool (*refuse)(const std::string& folder);
  int32_t code;
  const char* reason;
  const char* planted;  // a name the refusal itself put in the folder, or null
};

bool RemountReadOnly(const std::string& folder) {
  return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool RemoveFolder(const std::string& folder) {
  std::error_code error;
  return fs::remove_all(folder, error) > 0 && !error;
}

// Files may grow to 64 bytes only, and going beyond fails the write instead of killing the
// process (the limit is lifted again after the save).
bool LimitFileSize(const std::string&) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {64, RLIM_INFINITY};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool FolderWhereTheBackupIsWritten(const std::string& folder) {
  return fs::create_directory(folder + "/Config.bak.$$$");
}

bool FolderInPlaceOfTheTarget(const std::string& folder) {
  std::error_code error;
  fs::remove(folder + "/Config.xml", error);
  return fs::create_directories(folder + "/Config.xml/inside", error);
}

// 0 when the save failed as the row says and changed nothing, else the failing step.
int SaveRefused(const Refusal& row) {
  TempDir dir;
  const std::string folder = dir.path + "/data";
  CHILD_CHECK(fs::create_directory(folder), 1);
  if (row.onTmpfs)
    CHILD_CHECK(::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0, 2);
  const std::string path = folder + "/Config.xml";
  Document document;
  CHILD_CHECK(document.Save(path, "first") && document.Save(path, "second"), 3);
  const std::string mainBefore = ReadBytes(path);
  const std::string backupBefore = ReadBytes(folder + "/Config.bak");

  CHILD_CHECK(row.refuse(folder), 4);
  const bool saved = document.Save(path, "third");
  rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  ::signal(SIGXFSZ, SIG_DFL);
  std::fprintf(stderr, "%s: %d %s\n", row.name, document.LastErrorCode(), U16ToUTF8(document.LastErrorText()).c_str());
  CHILD_CHECK(!saved && document.LastFileFailed(), 5);
  CHILD_CHECK(document.LastErrorCode() == row.code, 6);
  const std::string text = U16ToUTF8(document.LastErrorText());
  CHILD_CHECK(text.find(folder + "/Config.") == 0, 7);  // the file concerned
  CHILD_CHECK(text.find(std::string(": ") + row.reason) != std::string::npos, 8);
  for (const char* temporary : {"Config.$$$", "Config.bak.$$$"})
    if (!row.planted || std::string(row.planted) != temporary) CHILD_CHECK(!fs::exists(folder + "/" + temporary), 9);
  if (fs::exists(folder)) {
    if (fs::is_regular_file(path)) CHILD_CHECK(ReadBytes(path) == mainBefore, 10);
    CHILD_CHECK(ReadBytes(folder + "/Config.bak") == backupBefore, 11);
  }
  if (row.onTmpfs) ::umount2(folder.c_str(), MNT_DETACH);
  return 0;
}

TEST_F(DocumentSaveTest, RefusedSavesSayWhyAndLeaveTheFilesAsTheyWere) {
  const Refusal rows[] = {
      {"no space", true, &peertest::FillFileSystem, CParser::kWriteFailed, "No space left on device", nullptr},
      {"read-only", true, &RemountReadOnly, CParser::kOpenFailed, "Read-only file system", nullptr},
      {"folder gone", false, &RemoveFolder, CParser::kOpenFailed, "No such file or directory", nullptr},
      {"file size limit", false, &LimitFileSize, CParser::kWriteFailed, "File too large", nullptr},
      {"backup cannot be written", false, &FolderWhereTheBackupIsWritten, CParser::kCopyFailed, "Is a directory",
       "Config.bak.$$$"},
      {"target cannot be replaced", false, &FolderInPlaceOfTheTarget, CParser::kCopyFailed, "Is a directory", nullptr},
  };
  ASSERT_TRUE(peertest::SingleThreaded("RefusedSavesSayWhyAndLeaveTheFilesAsTheyWere"));
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.onTmpfs) {
      EXPECT_EQ(SaveRefused(row), 0);
      continue;
    }
    const int rc = peertest::InMountNamespace([&row] { return SaveRefused(row); });
    if (rc == peertest::kNamespaceSkip) {
      std::fprintf(stderr, "%s: skipped, no permission to make a mount namespace (needs root)\n", row.name);
      continue;
    }
    EXPECT_EQ(rc, 0) << "failed at step " << rc;
  }
}

// The backup is the previous file whole and private, whatever mode someone gave the file.
TEST_F(DocumentSaveTest, BackupIsAWholePrivateCopyOfThePreviousFile) {
  TempDir dir;
  const std::string path = dir.File8("Config.xml");
  Document document;
  ASSERT_TRUE(document.Save(path, "old"));
  const std::string previous = ReadBytes(path);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(document.Save(path, "new"));
  EXPECT_EQ(ReadBytes(dir.File8("Config.bak")), previous);
  EXPECT_EQ(ValueIn(path), "new");
  for (const char* name : {"Config.xml", "Config.bak"}) {
    struct stat st = {};
    ASSERT_EQ(::stat(dir.File8(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  for (const char* name : {"Config.$$$", "Config.bak.$$$"}) EXPECT_FALSE(fs::exists(dir.File8(name))) << name;
}

ino_t InodeOf(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Saving what the file already holds leaves the file and its backup untouched (no new file
// renamed over either), once the backup is there; a first repeat still makes the backup.
TEST_F(DocumentSaveTest, ASaveOfWhatTheFileHoldsWritesNothingOnceABackupIsThere) {
  TempDir dir;
  const std::string path = dir.File8("Config.xml");
  const std::string backup = dir.File8("Config.bak");
  Document document;
  ASSERT_TRUE(document.Save(path, "one"));
  ASSERT_FALSE(fs::exists(backup));
  ASSERT_TRUE(document.Save(path, "one"));
  EXPECT_EQ(ValueIn(backup), "one") << "the first repeat makes the backup";
  ASSERT_TRUE(document.Save(path, "two"));
  const ino_t file = InodeOf(path), kept = InodeOf(backup);
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_TRUE(document.Save(path, "two"));
    EXPECT_TRUE(document.LastFileSaved());
    EXPECT_FALSE(document.LastFileFailed());
    EXPECT_EQ(InodeOf(path), file) << "repeat " << repeat;
    EXPECT_EQ(InodeOf(backup), kept) << "repeat " << repeat;
  }
  EXPECT_EQ(ValueIn(path), "two");
  EXPECT_EQ(ValueIn(backup), "one");
  ASSERT_TRUE(document.Save(path, "three"));
  EXPECT_NE(InodeOf(path), file);
  EXPECT_EQ(ValueIn(path), "three");
  EXPECT_EQ(ValueIn(backup), "two");
  for (const char* name : {"Config.$$$", "Config.bak.$$$"}) EXPECT_FALSE(fs::exists(dir.File8(name))) << name;
}

// The lines the framework logs while it runs, debug ones too.
struct LoggedLines {
  LoggedLines() {
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char*, int, int, const std::u16string& message, const std::u16string&) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(U16ToUTF8(message));
    };
    SetAppLogTarget(target);
  }
  ~LoggedLines() { SetAppLogTarget(nullptr); }
  // How many lines since the last call begin with prefix.
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    lines.clear();
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A save of the values the last save wrote, to the file as that save left it, neither reads
// nor writes the file and answers saved; a change of a value, or of the file by someone else
// (whose other elements the next save keeps), makes it read the file again.
TEST_F(DocumentSaveTest, ASaveOfTheSameValuesToAFileLeftAsItWasReadsNothing) {
  TempDir dir;
  const std::string path = dir.File8("Config.xml");
  LoggedLines log;
  Document document;
  ASSERT_TRUE(document.Save(path, "one"));
  ASSERT_TRUE(document.Save(path, "one"));  // makes the backup
  EXPECT_EQ(log.Count("Loading file"), 2);
  const ino_t file = InodeOf(path);
  for (int repeat = 0; repeat < 3; ++repeat) {
    EXPECT_TRUE(document.Save(path, "one"));
    EXPECT_TRUE(document.LastFileSaved());
    EXPECT_FALSE(document.LastFileFailed());
    EXPECT_EQ(document.LastErrorCode(), 0);
    EXPECT_EQ(log.Count("Loading file"), 0) << "repeat " << repeat;
    EXPECT_EQ(InodeOf(path), file);
  }
  ASSERT_TRUE(document.Save(path, "two"));
  EXPECT_EQ(log.Count("Loading file"), 1);
  EXPECT_EQ(ValueIn(path), "two");
  // Someone else adds an element: read again, and kept by the next save of a change.
  std::string text = ReadBytes(path);
  const size_t end = text.find("</options>");
  ASSERT_NE(end, std::string::npos);
  text.insert(end, "<other>kept</other>");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  EXPECT_TRUE(document.Save(path, "two"));
  EXPECT_EQ(log.Count("Loading file"), 1);
  EXPECT_TRUE(document.Save(path, "two"));
  EXPECT_EQ(log.Count("Loading file"), 0);
  ASSERT_TRUE(document.Save(path, "three"));
  EXPECT_EQ(log.Count("Loading file"), 1);
  EXPECT_EQ(ValueIn(path), "three");
  EXPECT_NE(ReadBytes(path).find("<other>kept</other>"), std::string::npos);
  // Without its backup the file is read and the backup made again.
  ASSERT_TRUE(fs::remove(dir.File8("Config.bak")));
  EXPECT_TRUE(document.Save(path, "three"));
  EXPECT_EQ(log.Count("Loading file"), 1);
  EXPECT_EQ(ValueIn(dir.File8("Config.bak")), "three");
}

// The numbers a dead child wrote to the pipe before it died, the last of them or `last`.
int DrainAcknowledgements(int fd, int last) {
  int n = 0;
  while (::read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) last = n;
  return last;
}

// Kills the child when a check failed before the test killed it.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A child saves 1, 2, 3... and writes each number to a pipe once its save answered true; it
// is killed after a random count of them, a random moment into the next save.
TEST_F(DocumentSaveTest, HundredKillsDuringSavesLeaveBothFilesWholeAndLoseNothingAnswered) {
  TempDir dir;
  const std::string path = dir.File8("Config.xml");
  ASSERT_TRUE(Document().Save(path, "0") && Document().Save(path, "0"));  // the second makes the backup
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int acknowledged = 0;  // the newest save a child answered
  int next = 1;          // the number the next child saves first
  int completedUnanswered = 0;
  for (int kill = 0; kill < 100; ++kill) {
    ASSERT_TRUE(peertest::SingleThreaded("HundredKillsDuringSaves"));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (int n = next;; ++n) {
        Document document;
        if (!document.Save(path, std::to_string(n))) _exit(1);
        if (::write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(2);
      }
    }
    ChildGuard guard{pid};
    ::close(fds[1]);
    int last = next - 1;  // the newest answered save of this child
    const int wanted = std::uniform_int_distribution<int>(0, 3)(random);
    for (int i = 0; i < wanted; ++i) {
      pollfd entry{fds[0], POLLIN, 0};
      ASSERT_EQ(::poll(&entry, 1, 60000), 1) << "no save answered within a minute";
      int n = 0;
      ASSERT_EQ(::read(fds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n)) << "the child stopped saving";
      last = n;
    }
    // Not a wait for anything: it picks the moment of the kill within the save under way.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    guard.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    last = DrainAcknowledgements(fds[0], last);
    ::close(fds[0]);
    if (last >= next) acknowledged = last;
    const int newestStarted = last + 1;  // the save the kill cut short, possibly done already

    const std::string saved = ValueIn(path);
    const std::string backup = ValueIn(dir.File8("Config.bak"));
    ASSERT_FALSE(saved.empty()) << "Config.xml empty or torn after kill " << kill;
    ASSERT_FALSE(backup.empty()) << "Config.bak empty or torn after kill " << kill;
    const int savedNumber = std::stoi(saved);
    ASSERT_GE(savedNumber, acknowledged) << "an answered save was lost at kill " << kill;
    ASSERT_LE(savedNumber, newestStarted);
    ASSERT_LE(std::stoi(backup), savedNumber);
    if (savedNumber > acknowledged) ++completedUnanswered;
    next = newestStarted + 1;
  }
  std::fprintf(stderr, "%d of 100 kills came after the rename, before the answer\n", completedUnanswered);
}

}  // namespace
