// The history file under a writer killed in the middle of its saves: the file stays a sound
// database the store opens, and what the writer reported as saved is there in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "TestContext.h"
#include "app/history/HistoryService.h"
#include "peer/sqlite_cli.h"

#ifdef VORLAN_HISTORY_WRITER
namespace {

// The writer on file, its standard output the read end returned in out (non-blocking).
pid_t SpawnWriter(const std::string& file, int* out) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], STDOUT_FILENO);
    execl(VORLAN_HISTORY_WRITER, VORLAN_HISTORY_WRITER, file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  *out = ends[0];
  return pid;
}

// Killed with SIGKILL after a random while, 50 times on one file: after each kill the file
// passes its integrity check and opens, every reported row is there with its five events
// and its error, no event lacks its row or its error.
TEST(HistoryCrash, AKilledWriterLosesNothingItReportedAndLeavesNoPartOfASave) {
  Folder folder;
  const std::string file = folder.File8("HistoryV2.db");
  const auto sql = [&](const std::string& text) { return peertest::SqliteQuery(file, text); };
  std::mt19937 random(59);
  std::set<std::string> reported;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out = -1;
    const pid_t pid = SpawnWriter(file, &out);
    ASSERT_GT(pid, 0);
    std::string text;
    const auto drain = [&] {
      char buffer[4096];
      for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    };
    // Until the writer is saving (two rows reported), then a random while longer.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(text.begin(), text.end(), '\n') < 2 && std::chrono::steady_clock::now() < limit) {
      drain();
      std::this_thread::yield();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 150);
    while (std::chrono::steady_clock::now() < until) drain();
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    drain();
    close(out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: "
                                     << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    for (std::string id; lines >> id;) reported.insert(id);
    ASSERT_FALSE(reported.empty());

    ASSERT_EQ(sql("PRAGMA integrity_check"), "ok");
    {
      InstalledContext installed;
      CHistoryService service;
      service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
      EXPECT_TRUE(service.HasStore());
      installed.context.RunDeferred();
    }
    std::string ids;
    for (const std::string& id : reported) ids += (ids.empty() ? "" : ",") + id;
    // Each reported row: its five events in order, the error on the last.
    EXPECT_EQ(sql("SELECT count(*) FROM History WHERE ID IN (" + ids + ")"), std::to_string(reported.size()));
    EXPECT_EQ(sql("SELECT count(*) FROM (SELECT History, group_concat(printf('%x', Event), ' ') AS e FROM "
                  "(SELECT * FROM Detail WHERE History IN (" +
                  ids +
                  ") ORDER BY ID) GROUP BY History) "
                  "WHERE e = '10001000 10001800 10001100 10001500 10001200'"),
              std::to_string(reported.size()));
    EXPECT_EQ(sql("SELECT count(*) FROM Detail d JOIN Error e ON e.ID = d.Error WHERE d.History IN (" + ids +
                  ") AND d.Event = 268440064 AND e.Code = 486"),
              std::to_string(reported.size()));
    // Nothing half written anywhere: no event without its row, no error reference without
    // its error, no call row whose first event is missing.
    EXPECT_EQ(sql("SELECT count(*) FROM Detail WHERE History NOT IN (SELECT ID FROM History)"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM Detail WHERE Error IS NOT NULL AND Error <> 0 AND Error NOT IN "
                  "(SELECT ID FROM Error)"),
              "0");
    EXPECT_EQ(sql("SELECT count(*) FROM History h WHERE Type = 16 AND EXISTS (SELECT 1 FROM Detail WHERE History = "
                  "h.ID) AND (SELECT Event FROM Detail WHERE History = h.ID ORDER BY ID LIMIT 1) <> 268439552"),
              "0");
  }
}

}  // namespace
#endif
