// The document writer thread and the background saves of a settings object: writes in the
// order asked with a newer queued text replacing an older one, outcomes run on the
// application thread only, a posted run after the writer's end doing nothing, the end
// writing what is queued; and for CPersistent: the disk part off the caller's thread, loads
// and synchronous saves after the queued saves, a failed write reported with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "FakeEngine.h"
#include "OneValueDocument.h"
#include "TestSupport.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/DocumentWriter.h"
#include "app/framework/Persistent.h"

namespace {

using Outcome = CDocumentWriter::Outcome;

// A write function that notes what it wrote and on which thread, and holds its first write
// until released.
class Recorder {
 public:
  CDocumentWriter::Write Function() {
    return [this](const std::u16string& path, const std::string& text) {
      std::unique_lock<std::mutex> lock(mutex_);
      writes_.push_back(U16ToUTF8(path) + "=" + text);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      Outcome outcome;
      if (text.rfind("fail", 0) == 0) outcome = Outcome{false, 4, u"the reason", ""};
      return outcome;
    };
  }
  void WaitForWrites(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return writes_.size() >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::string> writes_;
  std::vector<std::thread::id> threads_;
};

// Keeps what the writer posts, to run it on the test's thread when the test says.
class Posts {
 public:
  CDocumentWriter::Post Function() {
    return [this](std::function<void()> run) {
      std::lock_guard<std::mutex> lock(mutex_);
      runs_.push_back(std::move(run));
      return true;
    };
  }
  void RunAll() {
    std::vector<std::function<void()>> runs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      runs.swap(runs_);
    }
    for (auto& run : runs) run();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> runs_;
};

TEST(DocumentWriter, WritesInOrderAndANewerQueuedTextReplacesAnOlderOne) {
  Recorder recorder;
  Posts posts;
  std::vector<std::string> completed;
  auto note = [&](std::string name) {
    return [&completed, name](const Outcome& outcome) { completed.push_back(name + (outcome.ok ? ":ok" : ":failed")); };
  };
  {
    CDocumentWriter writer(recorder.Function(), posts.Function());
    writer.Queue(u"A", "a1", note("a1"));
    recorder.WaitForWrites(1);  // a1 is being written and held there
    writer.Queue(u"A", "a2", note("a2"));
    writer.Queue(u"A", "a3", note("a3"));
    writer.Queue(u"B", "fail b1", note("b1"));
    writer.Queue(u"A", "a4", note("a4"));
    std::string newest;
    ASSERT_TRUE(writer.NewestText(u"A", newest));
    EXPECT_EQ(newest, "a4");
    EXPECT_FALSE(writer.NewestText(u"C", newest));
    EXPECT_TRUE(completed.empty()) << "an outcome ran on the writer's thread or before its write";
    recorder.Release();
    writer.Finish();
    EXPECT_TRUE(completed.size() == 5 && !writer.Holds(u"A") && !writer.Holds(u"B"));
  }
  // a2 and a3 were still queued when a4 came: only the newest reached the file, after a1.
  EXPECT_EQ(recorder.Writes(), (std::vector<std::string>{"A=a1", "A=a4", "B=fail b1"}));
  EXPECT_EQ(completed, (std::vector<std::string>{"a1:ok", "a2:ok", "a3:ok", "a4:ok", "b1:failed"}));
  for (std::thread::id id : recorder.Threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(DocumentWriter, OutcomesRunFromThePostedRunAndNotAfterTheWritersEnd) {
  Recorder recorder;
  recorder.Release();
  Posts posts;
  std::vector<std::string> completed;
  {
    CDocumentWriter writer(recorder.Function(), posts.Function());
    writer.Queue(u"A", "fail 1", [&](const Outcome& outcome) {
      completed.push_back(U16ToUTF8(outcome.text) + " " + std::to_string(outcome.code));
    });
    recorder.WaitForWrites(1);
    while (writer.Holds(u"A") && posts.Count() == 0) std::this_thread::yield();
    posts.RunAll();
    EXPECT_EQ(completed, (std::vector<std::string>{"the reason 4"}));
    writer.Queue(u"A", "2", [&](const Outcome&) { completed.push_back("after the end"); });
    recorder.WaitForWrites(2);
    while (posts.Count() == 0) std::this_thread::yield();
  }
  posts.RunAll();  // posted before the writer went: reaches nothing
  EXPECT_EQ(completed.size(), 1u);
}

TEST(DocumentWriter, TheEndWritesWhatIsStillQueued) {
  Recorder recorder;
  Posts posts;
  {
    CDocumentWriter writer(recorder.Function(), posts.Function());
    writer.Queue(u"A", "1", nullptr);
    recorder.WaitForWrites(1);
    writer.Queue(u"B", "2", nullptr);
    writer.Queue(u"C", "3", nullptr);
    recorder.Release();
  }
  EXPECT_EQ(recorder.Writes(), (std::vector<std::string>{"A=1", "B=2", "C=3"}));
}

using Document = OneValueDocument;

std::string ValueIn(const std::string& path) {
  std::smatch match;
  const std::string text = ReadBytes(path);
  return std::regex_search(text, match, std::regex("<value>([^<]*)</value>")) ? match[1].str() : "";
}

class BackgroundSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFrameworkEngine(&fake_engine::Table()); }
  void TearDown() override {
    RunJobs();
    SetFrameworkEngine(nullptr);
  }
  // The test's thread is the application thread: it runs the jobs the writer posts.
  static void RunJobs() { CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents(); }
  static void RunJobsUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 100000 && !done(); ++i) {
      RunJobs();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TempDir dir_;
};

TEST_F(BackgroundSaveTest, TheOutcomeFollowsTheWriteOnTheCallersThread) {
  // The threads that logged the start of a file's disk part.
  auto savers = std::make_shared<std::vector<std::thread::id>>();
  auto saversLock = std::make_shared<std::mutex>();
  auto target = std::make_shared<AppLogTarget>();
  target->level = eLogLevelDebug;
  target->sink = [savers, saversLock](const char*, int, int, const std::u16string& message, const std::u16string&) {
    if (message.rfind(u"Saving file (", 0) != 0) return;
    std::lock_guard<std::mutex> lock(*saversLock);
    savers->push_back(std::this_thread::get_id());
  };
  SetAppLogTarget(target);
  const std::u16string path = dir_.File("Config.xml");
  Document document;
  document.Set("one");
  int done = 0;
  std::thread::id doneOn;
  document.SaveXMLFileInBackground(path, u"options", [&] {
    ++done;
    doneOn = std::this_thread::get_id();
  });
  EXPECT_EQ(done, 0) << "the save did not wait for its write, so its outcome cannot be known yet";
  RunJobsUntil([&] { return done != 0; });
  ASSERT_EQ(done, 1);
  EXPECT_EQ(doneOn, std::this_thread::get_id());
  EXPECT_TRUE(document.LastFileSaved() && !document.LastFileFailed() && document.LastErrorCode() == 0);
  EXPECT_EQ(ValueIn(dir_.File8("Config.xml")), "one");
  // Once more, which leaves a backup beside the file; then the same values with the file as
  // that write left it have nothing to write, and their outcome comes at once.
  document.SaveXMLFileInBackground(path, u"options", [&] { ++done; });
  RunJobsUntil([&] { return done == 2; });
  ASSERT_EQ(done, 2);
  document.SaveXMLFileInBackground(path, u"options", [&] { ++done; });
  EXPECT_EQ(done, 3);
  EXPECT_TRUE(document.LastFileSaved() && !document.LastFileFailed());
  SetAppLogTarget(nullptr);
  std::lock_guard<std::mutex> lock(*saversLock);
  EXPECT_EQ(savers->size(), 2u);
  for (std::thread::id id : *savers) EXPECT_NE(id, std::this_thread::get_id()) << "written on the caller's thread";
}

TEST_F(BackgroundSaveTest, LoadsAndSavesThatAnswerComeAfterTheQueuedSaves) {
  const std::u16string path = dir_.File("Config.xml");
  Document document;
  std::vector<std::string> order;
  for (const char* value : {"two", "three"}) {
    document.Set(value);
    document.SaveXMLFileInBackground(path, u"options", [&order, value] { order.push_back(value); });
  }
  document.Set("four");
  ASSERT_TRUE(document.PersistXMLFile(path, u"options", true, false));
  order.push_back("four, answered");
  EXPECT_EQ(order, (std::vector<std::string>{"two", "three", "four, answered"}));
  EXPECT_EQ(ValueIn(dir_.File8("Config.xml")), "four");

  document.Set("five");
  document.SaveXMLFileInBackground(path, u"options", [&order] { order.push_back("five"); });
  document.Set("in memory only");
  ASSERT_TRUE(document.PersistXMLFile(path, u"options", false, false));
  EXPECT_EQ(document.Value(), "five") << "the load read the file before the queued save had written it";
  EXPECT_EQ(order.back(), "five");
  EXPECT_FALSE(document.LastFileSaved());
}

TEST_F(BackgroundSaveTest, AFailedWriteIsReportedWithItsReason) {
  const std::u16string path = dir_.File("gone/Config.xml");
  Document document;
  document.Set("lost");
  bool done = false;
  document.SaveXMLFileInBackground(path, u"options", [&] { done = true; });
  RunJobsUntil([&] { return done; });
  ASSERT_TRUE(done);
  EXPECT_TRUE(document.LastFileSaved() && document.LastFileFailed());
  EXPECT_EQ(document.LastErrorCode(), CParser::kOpenFailed);
  EXPECT_NE(U16ToUTF8(document.LastErrorText()).find("No such file or directory"), std::string::npos)
      << U16ToUTF8(document.LastErrorText());
}

TEST_F(BackgroundSaveTest, TheObjectsEndWritesWhatIsQueued) {
  {
    Document document;
    for (const char* value : {"first", "last"}) {
      document.Set(value);
      document.SaveXMLFileInBackground(dir_.File("Config.xml"), u"options", nullptr);
    }
  }
  EXPECT_EQ(ValueIn(dir_.File8("Config.xml")), "last");
}

}  // namespace
