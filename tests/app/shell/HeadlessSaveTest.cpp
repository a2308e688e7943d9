// Saves of the real headless program's options through its JSON-RPC API when the disk says
// no, and when the program is killed while it saves. The data folder is a small tmpfs in a
// mount namespace of the test's own: filled up, or covered by a read-only bind, "saveOptions"
// answers 1, "options_save" carries the reason, no temporary file stays and Config.xml is as
// it was; once the disk takes writes again the next save goes through. SIGKILLs at random
// moments of repeated saves never leave Config.xml or Config.bak empty or torn, nor lose a
// save the client saw answered 0.
#include <sys/mount.h>

#include <random>
#include <thread>

#include "DataOnTmpfs.h"
#include "HeadlessProgram.h"
#include "app/framework/PersistentParser.h"
#include "peer/mount_namespace.h"

namespace {

using namespace headless;

void ExpectMountedPassed(int rc) {
  if (rc == peertest::kNamespaceSkip)
    GTEST_SKIP()
        << "no permission to make a network and a mount namespace (unshare -n -m and mounting a tmpfs need root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

// An authenticated client of the program with the "phone" callback registered; the
// callbacks that come with a reply are kept.
struct OptionsClient {
  bool Open(int port) {
    if (!client.Connect(port)) return false;
    if (Call(client, Request(1, "authenticate", std::string("\"") + kToken + "\"")) != Result(1, "true")) return false;
    root = ObjectOf(Call(client, Request(2, "getRootObject", "")));
    if (root.empty()) return false;
    const std::string registered = root + R"(,"registerCallback","phone",{"type":"scriptObject","scriptObject":9})";
    if (CallAnswering(client, Request(3, "execute", registered), callbacks) != Result(3, "0")) return false;
    sip = ObjectOf(Call(client, Request(4, "get", root + R"(,"optionsSIP")")));
    return !sip.empty() && sip != root;
  }
  bool SetDomain(const std::string& domain) {
    const int id = ++lastId;
    return Call(client, Request(id, "set", sip + R"(,"domainName",")" + domain + "\"")) ==
           Result(id, "\"" + domain + "\"");
  }
  // Whether "saveOptions" answers value; the callbacks that came with the reply replace the
  // kept ones.
  bool SaveAnswers(const std::string& value) {
    callbacks.clear();
    const int id = ++lastId;
    return CallAnswering(client, Request(id, "execute", root + R"(,"saveOptions")"), callbacks) == Result(id, value);
  }
  // The "options_save" event among the kept callbacks, or empty.
  std::string SaveEvent() const {
    for (const std::string& c : callbacks)
      if (c.find(R"("scriptObject":9},"options_save")") != std::string::npos) return c;
    return "";
  }

  WsTestClient client;
  std::string root, sip;
  std::vector<std::string> callbacks;
  int lastId = 10;
};

bool ParsesAsOptions(const std::string& text) {
  CXMLParser parser;
  std::istringstream in(text);
  const _xmlNode* root = parser.Load(in) ? parser.GetRootElement() : nullptr;
  return root != nullptr && text.find("<options>") != std::string::npos;
}

struct Refusal {
  const char* name;
  bool (DataOnTmpfs::*make)();
  const char* reason;
};

// In a network namespace too: the program holds a fixed port to find an instance already
// running, which another suite's program would hold.
int SaveRefused(const Refusal& row) {
  return peertest::InLoopbackNamespace([&row] {
    if (!peertest::EnterPrivateMountNamespace()) return peertest::kNamespaceSkip;
    const int port = peertest::FreeLoopbackPort();
    CHILD_CHECK(port > 0, 1);
    Sandbox sandbox(port);
    DataOnTmpfs data(sandbox);
    if (!data.Mounted()) return peertest::kNamespaceSkip;
    const pid_t pid = StartServer(sandbox, port);
    Reaper reaper(pid);
    CHILD_CHECK(pid > 0, 2);
    OptionsClient client;
    CHILD_CHECK(client.Open(port), 3);
    const std::string before = ReadBytes(sandbox.Config());
    CHILD_CHECK(ParsesAsOptions(before), 4);

    CHILD_CHECK((data.*row.make)(), 5);
    CHILD_CHECK(client.SetDomain("unsaved.example"), 6);
    CHILD_CHECK(client.SaveAnswers("1"), 7);
    const std::string event = client.SaveEvent();
    CHILD_CHECK(event.find(row.reason) != std::string::npos, 8);
    CHILD_CHECK(event.find("Config.$$$") != std::string::npos, 9);  // which file it was
    for (const char* left : {"/Config.$$$", "/Config.bak.$$$"})
      CHILD_CHECK(!std::filesystem::exists(data.Folder() + left), 10);
    CHILD_CHECK(ReadBytes(sandbox.Config()) == before, 11);

    // Room again: the same client's next save goes through and keeps the old file as backup.
    data.Writable();
    CHILD_CHECK(client.SaveAnswers("0"), 12);
    CHILD_CHECK(client.SaveEvent().find(R"("options_save","",0])") != std::string::npos, 13);
    CHILD_CHECK(ReadBytes(sandbox.Config()).find("<domain>unsaved.example</domain>") != std::string::npos, 14);
    CHILD_CHECK(ReadBytes(data.Folder() + "/Config.bak") == before, 15);
    CHILD_CHECK(!std::filesystem::exists(data.Folder() + "/Config.$$$"), 16);
    return 0;
  });
}

TEST(HeadlessSave, SaveOptionsThatCannotReachTheDiskAnswersWhyAndKeepsTheFile) {
  const Refusal rows[] = {
      {"full tmpfs", &DataOnTmpfs::Fill, "No space left on device"},
      {"read-only bind", &DataOnTmpfs::ReadOnly, "Read-only file system"},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectMountedPassed(SaveRefused(row));
  }
}

// The number N of the last "kN.example" domain in Config.xml, -1 when there is none.
int SavedRound(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("<domain>k([0-9]+)\\.example</domain>"))) return -1;
  return std::stoi(match[1].str());
}

// Rounds of: the program started on the files the last round left, saves in a loop with a
// new domain each, and a SIGKILL after a random number of answered saves, a random few
// milliseconds into the next one. Each round then checks both files. The port stays the
// one in Config.xml, so the rounds run in a network namespace of their own.
int KilledWhileSaving(int rounds, unsigned seed) {
  return peertest::InLoopbackNamespace([rounds, seed] {
    const int port = peertest::FreeLoopbackPort();
    CHILD_CHECK(port > 0, 1);
    Sandbox sandbox(port);
    std::mt19937 random(seed);
    int acknowledged = 0;  // the newest save the client saw answered 0
    int next = 1;
    for (int round = 0; round < rounds; ++round) {
      const pid_t pid = StartServer(sandbox, port);
      Reaper reaper(pid);
      CHILD_CHECK(pid > 0, 2);
      OptionsClient client;
      CHILD_CHECK(client.Open(port), 3);
      const int saves = std::uniform_int_distribution<int>(1, 6)(random);
      for (int i = 0; i < saves; ++i, ++next) {
        CHILD_CHECK(client.SetDomain("k" + std::to_string(next) + ".example"), 4);
        CHILD_CHECK(client.SaveAnswers("0"), 5);
        acknowledged = next;
      }
      // One more save, killed wherever it is when the signal lands.
      CHILD_CHECK(client.SetDomain("k" + std::to_string(next) + ".example"), 6);
      const std::string request = Request(++client.lastId, "execute", client.root + R"(,"saveOptions")");
      CHILD_CHECK(client.client.SendText(request), 7);
      ++next;
      // Not a wait for anything: it picks the moment of the kill within the save.
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(random)));
      CHILD_CHECK(::kill(-pid, SIGKILL) == 0, 8);
      CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 128 + SIGKILL, 9);
      reaper.Release();

      const std::string main = ReadBytes(sandbox.Config());
      const std::string backup = ReadBytes(sandbox.Root() + "/data/Vorlan5/Config.bak");
      CHILD_CHECK(ParsesAsOptions(main), 10);
      CHILD_CHECK(ParsesAsOptions(backup), 11);
      const int saved = SavedRound(main);
      std::fprintf(stderr, "round %d: acknowledged k%d, Config.xml k%d, Config.bak k%d\n", round, acknowledged, saved,
                   SavedRound(backup));
      CHILD_CHECK(saved >= acknowledged && saved < next, 12);
      CHILD_CHECK(SavedRound(backup) <= saved, 13);
    }
    return 0;
  });
}

TEST(HeadlessSave, KillsDuringSavesLeaveBothFilesWholeAndLoseNothingAnswered) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  ExpectPassed(KilledWhileSaving(8, seed));
}

}  // namespace

namespace {

// What each store's save leaves when it is killed between writing its temporary file and the
// rename: the options' document and its backup's, a certificate exception's, the ZRTP
// cache's, the installation id's and the crash reports' settings' (paths in the data folder).
const char* const kScraps[] = {"Config.$$$",   "Config.bak.$$$",       "Provision.$$$", "CertificateExceptions/a.$$$",
                               "zidcache.txt.tmp", "installation-id.new", "Crashpad/settings.new"};

// The next start removes every leftover, saying so in the debug log, and touches neither the saved files nor
// anything else of the folder.
int LeftoversOfKilledSavesGoAtTheNextStart() {
  return peertest::InLoopbackNamespace([] {
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port, kDiagnosticsOn);
    const std::string data = sandbox.Root() + "/data/Vorlan5/";
    std::filesystem::create_directories(data + "CertificateExceptions");
    std::filesystem::create_directories(data + "Crashpad");
    for (const char* scrap : kScraps) WriteBytes(data + scrap, "half a save");
    const std::vector<std::string> kept = {"Config.bak", "notes.$$", "CertificateExceptions/a.xml", "zidcache.txt"};
    for (const std::string& file : kept) WriteBytes(data + file, "kept: " + file);
    const std::string config = ReadBytes(sandbox.Config());
    const pid_t pid = StartServer(sandbox, port);
    Reaper reaper(pid);
    CHILD_CHECK(pid > 0, 1);
    const std::string log = AwaitLogLine(sandbox, "RPC API server - Listening on port");
    for (const char* scrap : kScraps) {
      if (std::filesystem::exists(data + scrap)) std::fprintf(stderr, "left: %s\n", scrap);
      CHILD_CHECK(!std::filesystem::exists(data + scrap), 2);
      CHILD_CHECK(log.find("Removed what an interrupted save left: " + data + scrap) != std::string::npos, 3);
    }
    CHILD_CHECK(ReadBytes(sandbox.Config()) == config, 4);
    for (const std::string& file : kept) CHILD_CHECK(ReadBytes(data + file) == "kept: " + file, 5);
    CHILD_CHECK(::kill(pid, SIGTERM) == 0 && WaitForExit(pid, std::chrono::seconds(60)) == 0, 6);
    CHILD_CHECK(ReadBytes(sandbox.Config()) == config, 7);
    reaper.Release();
    return 0;
  });
}

TEST(HeadlessSave, LeftoversOfKilledSavesGoAtTheNextStartAndTheSavedFilesStay) {
  ExpectPassed(LeftoversOfKilledSavesGoAtTheNextStart());
}

}  // namespace
