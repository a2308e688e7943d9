// The crash layer against a crashing program of the tests (posix_spawn): each kind of crash
// leaves one dump and one annotation set in "pending", the exit status tells the signal, and
// the dump (read by the test's own reader) holds the signal, the fault address, the crashing
// instruction inside the crashing function and the program's module with its build id. The
// database's skip and the upload against an HTTP server of the test on a loopback port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../peer/peer_port.h"
#include "MinidumpReader.h"
#include "platform/crash/CrashDatabase.h"
#include "platform/crash/CrashUploader.h"
#include "peer/temp_folder.h"

extern char** environ;

namespace crashtest {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() {
    std::string pattern = peertest::TempPattern("vorlan-crash-");
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

struct Child {
  int status = 0;
  std::string output;
};

Child RunChild(const std::string& database, const std::string& mode, const std::vector<std::string>& env = {}) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> environment = env;
  // The crash handler hands a crash on to the handlers that were there before it: under the
  // address sanitizer that is its report, which would end the child with status 1 instead of
  // the signal. Only the handler under test should answer here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) +
                        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = CRASH_CHILD;
  std::vector<char*> argv{program.data(), const_cast<char*>(database.c_str()), const_cast<char*>(mode.c_str()),
                          nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  Child child;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) child.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  while (waitpid(pid, &child.status, 0) < 0 && errno == EINTR) {
  }
  return child;
}

uint64_t Printed(const std::string& output, const std::string& key) {
  const size_t at = output.find(key + "=");
  if (at == std::string::npos) return UINT64_MAX;
  const std::string text = output.substr(at + key.size() + 1);
  return text.rfind("(nil)", 0) == 0 ? 0 : std::stoull(text, nullptr, 16);
}

std::vector<fs::path> Files(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CrashHandlerTest, EachCrashLeavesOneDumpThatTellsWhatHappened) {
  struct Row {
    const char* mode;
    int signal;
    bool faultIsPrinted;  // the fault address is the one the program printed
    bool inFunction;      // the crashing instruction lies in the crashing function
  };
  const Row rows[] = {{"null", SIGSEGV, true, true},
                      {"abort", SIGABRT, false, false},
                      {"divide", SIGFPE, false, true},
                      {"recurse", SIGSEGV, false, true}};
  const std::vector<uint8_t> programId = BuildIdOfFile(CRASH_CHILD);
  ASSERT_FALSE(programId.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    TempFolder db;
    const Child child = RunChild(db.path, row.mode, {"CRASH_CHILD_LOGFILE=/tmp/logfile_x.txt"});
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << " output " << child.output;
    EXPECT_EQ(WTERMSIG(child.status), row.signal);

    const std::vector<fs::path> pending = Files(db.path + "/pending");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].extension(), ".annotations");
    EXPECT_EQ(pending[1].extension(), ".dmp");
    EXPECT_EQ(pending[0].stem(), pending[1].stem());
    std::ifstream annotations(pending[0]);
    const std::string text((std::istreambuf_iterator<char>(annotations)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "sentry[release]=5.6.13\nupload_file_logfile=/tmp/logfile_x.txt\n");

    const Minidump dump = MinidumpReader::Read(pending[1].string());
    ASSERT_TRUE(dump.valid) << dump.error;
    EXPECT_EQ(dump.architecture, 9);
    EXPECT_EQ(dump.platform, 0x8201u);
    EXPECT_EQ(dump.signal, static_cast<uint32_t>(row.signal));
    EXPECT_EQ(dump.exceptionThread, dump.crashingThread);
    const uint64_t function = Printed(child.output, "function");
    if (row.faultIsPrinted) {
      EXPECT_EQ(dump.faultAddress, Printed(child.output, "fault"));
    }
    if (row.inFunction) {
      EXPECT_GE(dump.instructionPointer, function);
      EXPECT_LT(dump.instructionPointer, function + 2048);
    }
    // At the stack pointer, or just above it when the pointer ran into the guard page.
    EXPECT_GE(dump.stackStart, dump.stackPointer);
    EXPECT_LT(dump.stackStart, dump.stackPointer + 8 * 4096);
    if (std::string(row.mode) != "recurse") {
      EXPECT_EQ(dump.stackStart, dump.stackPointer);
    }
    EXPECT_GT(dump.stackSize, 0u);

    bool programFound = false;
    for (const Module& m : dump.modules) {
      if (m.name != fs::canonical(CRASH_CHILD).string()) continue;
      programFound = true;
      EXPECT_EQ(m.buildId, programId);
      EXPECT_GE(function, m.base);
      EXPECT_LT(function, m.base + m.size);
    }
    EXPECT_TRUE(programFound);
  }
}

// A handler that was there before (a sanitizer's report, a host's own) still runs once the
// dump is written, and decides how the process ends.
TEST(CrashHandlerTest, TheEarlierHandlerRunsAfterTheDump) {
  TempFolder db;
  const Child child = RunChild(db.path, "chain");
  ASSERT_TRUE(WIFEXITED(child.status)) << "status " << child.status << " output " << child.output;
  EXPECT_EQ(WEXITSTATUS(child.status), 42);
  EXPECT_NE(child.output.find("earlier handler"), std::string::npos);
  const std::vector<fs::path> pending = Files(db.path + "/pending");
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_TRUE(MinidumpReader::Read(pending[1].string()).valid);
}

TEST(CrashHandlerTest, WithoutACrashNothingIsWritten) {
  TempFolder db;
  const Child child = RunChild(db.path, "none");
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  EXPECT_TRUE(Files(db.path + "/pending").empty());
  EXPECT_TRUE(Files(db.path + "/completed").empty());
}

TEST(CrashDatabaseTest, PendingReportsSkipAndTheUploadSwitch) {
  TempFolder db;
  // Under a umask that leaves others reading, what the database writes is still the user's.
  const mode_t umaskBefore = ::umask(022);
  platform::crash::CrashDatabase database(db.path);
  ASSERT_TRUE(database.IsValid());
  EXPECT_FALSE(database.GetUploadsEnabled());
  EXPECT_TRUE(database.SetUploadsEnabled(true));
  EXPECT_TRUE(platform::crash::CrashDatabase(db.path).GetUploadsEnabled());
  std::ofstream(db.path + "/pending/a.dmp") << "MDMP";
  std::ofstream(db.path + "/pending/a.annotations") << "k=v\n";
  std::ofstream(db.path + "/pending/notes.txt") << "no dump";
  std::vector<platform::crash::Report> reports;
  ASSERT_TRUE(database.GetPendingReports(reports));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].uuid, "a");
  EXPECT_EQ(reports[0].filePath, db.path + "/pending/a.dmp");

  EXPECT_FALSE(database.SkipReportUpload("../pending/a"));
  EXPECT_FALSE(database.SkipReportUpload("missing"));
  EXPECT_TRUE(database.SkipReportUpload("a"));
  reports.clear();
  ASSERT_TRUE(database.GetPendingReports(reports));
  EXPECT_TRUE(reports.empty());
  std::vector<std::string> completed;
  for (const fs::path& p : Files(db.path + "/completed")) completed.push_back(p.filename().string());
  EXPECT_EQ(completed, (std::vector<std::string>{"a.annotations", "a.dmp", "a.skipped"}));
  for (const std::string& written : {db.path + "/settings", db.path + "/completed/a.skipped"})
    EXPECT_EQ(fs::status(written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << written;
  ::umask(umaskBefore);

  EXPECT_FALSE(platform::crash::CrashDatabase("").IsValid());
  std::ofstream(db.path + "/file") << "x";
  EXPECT_FALSE(platform::crash::CrashDatabase(db.path + "/file/db").IsValid());
}

// One HTTP exchange at a time on a loopback port: keeps each request's bytes and answers
// with the given status.
class UploadServer {
 public:
  explicit UploadServer(int status) : status_(status) {
    for (int attempt = 0; attempt < 20 && listener_ < 0; ++attempt) {
      port_ = peertest::FreeLoopbackPort();
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0) {
        listener_ = fd;
      } else {
        close(fd);  // taken before the bind: another port
      }
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~UploadServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/15/minidump/?sentry_key=k"; }
  std::vector<std::string> requests;  // read after the upload returned

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buffer[4096];
      size_t need = std::string::npos;
      while (need == std::string::npos || request.size() < need) {
        const ssize_t n = read(c, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
        const size_t end = request.find("\r\n\r\n");
        const size_t length = request.find("Content-Length: ");
        if (need == std::string::npos && end != std::string::npos && length != std::string::npos && length < end)
          need = end + 4 + std::stoul(request.substr(length + 16));
      }
      requests.push_back(request);
      const std::string answer =
          "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nid";
      (void)!write(c, answer.data(), answer.size());
      close(c);
    }
  }
  int status_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CrashUploadTest, AnsweredReportsAreSentAndMovedOnlyOnSuccess) {
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    TempFolder db;
    platform::crash::CrashDatabase database(db.path);
    ASSERT_TRUE(database.SetUploadsEnabled(true));
    std::ofstream(db.path + "/pending/r1.dmp") << "MDMP-r1";
    std::ofstream(db.path + "/pending/r1.annotations") << "sentry[release]=5.6.13\n";
    std::ofstream(db.path + "/pending/r1.txt") << "allowContact = 1\ncontactEmail = a@b\ncrashUserNotes = two\nlines\n";
    std::ofstream(db.path + "/pending/r2.dmp") << "MDMP-r2";  // not answered: stays, unsent
    UploadServer server(status);
    EXPECT_EQ(platform::crash::UploadPendingReports(database, server.URL()), status == 200 ? 1 : 0);
    ASSERT_EQ(server.requests.size(), 1u);
    const std::string& r = server.requests[0];
    EXPECT_EQ(r.rfind("POST /api/15/minidump/?sentry_key=k ", 0), 0u) << r;
    EXPECT_NE(r.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
    for (const char* part : {"name=\"upload_file_minidump\"; filename=\"r1.dmp\"", "MDMP-r1",
                             "name=\"sentry[release]\"\r\n\r\n5.6.13", "name=\"allowContact\"\r\n\r\n1",
                             "name=\"contactEmail\"\r\n\r\na@b", "name=\"crashUserNotes\"\r\n\r\ntwo\nlines"})
      EXPECT_NE(r.find(part), std::string::npos) << part;
    EXPECT_EQ(r.find("MDMP-r2"), std::string::npos);
    EXPECT_EQ(fs::exists(db.path + "/completed/r1.dmp"), status == 200);
    EXPECT_EQ(fs::exists(db.path + "/pending/r1.dmp"), status != 200);
    EXPECT_TRUE(fs::exists(db.path + "/pending/r2.dmp"));
  }
  // Uploads off or no URL: nothing is sent.
  TempFolder db;
  platform::crash::CrashDatabase database(db.path);
  std::ofstream(db.path + "/pending/r.dmp") << "x";
  std::ofstream(db.path + "/pending/r.txt") << "allowContact = 0\n";
  EXPECT_EQ(platform::crash::UploadPendingReports(database, "http://127.0.0.1:1/"), 0);
  database.SetUploadsEnabled(true);
  EXPECT_EQ(platform::crash::UploadPendingReports(database, ""), 0);
  EXPECT_TRUE(fs::exists(db.path + "/pending/r.dmp"));
}

}  // namespace
}  // namespace crashtest
