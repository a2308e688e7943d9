// The real Vorlan5 program in its headless mode, started as a child in a network namespace
// of the test's own (the single-instance port and the SIP port are fixed, so instances of
// other tests must not see it): a WebSocket client authenticates with the token of the
// test's Config.xml and talks to the root object; SIGTERM ends it with status 0; a taken
// port ends it with status 5. Also what a first start writes and the modes of what it keeps.
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

// Serves a client, then ends on the signal with status 0.
int ServeThenStop(int signal) {
  return peertest::InLoopbackNamespace([signal] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    CHILD_CHECK(ReadBytes(program.sandbox.Output()).find("Started web socket API server.") != std::string::npos, 4);

    WsTestClient client;
    CHILD_CHECK(client.Connect(program.port), 5);
    // Nothing but "authenticate" before a token; a wrong one is refused.
    CHILD_CHECK(
        Call(client, R"({"jsonrpc":"2.0","id":1,"method":"getRootObject","params":[1]})").find("Access denied.") !=
            std::string::npos,
        6);
    CHILD_CHECK(Call(client, R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":["Vnot-the-token"]})") ==
                    R"({"result":false,"jsonrpc":"2.0","id":2})",
                7);
    CHILD_CHECK(Call(client, std::string(R"({"jsonrpc":"2.0","id":3,"method":"authenticate","params":[")") + kToken +
                                 "\"]}") == R"({"result":true,"jsonrpc":"2.0","id":3})",
                8);
    const std::string rootReply = Call(client, R"({"jsonrpc":"2.0","id":4,"method":"getRootObject","params":[1]})");
    std::smatch match;
    CHILD_CHECK(std::regex_search(rootReply, match, std::regex(R"re("scriptObject":([0-9]+))re")), 9);
    const std::string root = R"({"type":"scriptObject","scriptObject":)" + match[1].str() + "}";
    // Every API object keeps a value for its clients.
    CHILD_CHECK(
        Call(client, R"({"jsonrpc":"2.0","id":5,"method":"execute","params":[)" + root + R"(,"setUserData","kept"]})")
                .find(R"("id":5)") != std::string::npos,
        10);
    const std::string data =
        Call(client, R"({"jsonrpc":"2.0","id":6,"method":"execute","params":[)" + root + R"(,"getUserData"]})");
    CHILD_CHECK(data == R"({"result":"kept","jsonrpc":"2.0","id":6})", 11);

    // The signal with a client still connected: the phone and the server go in order.
    CHILD_CHECK(::kill(program.pid, signal) == 0, 12);
    const int status = WaitForExit(program.pid, std::chrono::seconds(60));
    program.reaper.Release();
    if (status != 0) std::fprintf(stderr, "exit status %d\n%s\n", status, ReadBytes(program.sandbox.Errors()).c_str());
    CHILD_CHECK(status == 0, 13);
    CHILD_CHECK(client.WaitClosed(10000), 14);
    return 0;
  });
}

TEST(HeadlessProgram, ServesAuthenticatedClientsAndEndsCleanlyOnSigterm) { ExpectPassed(ServeThenStop(SIGTERM)); }

TEST(HeadlessProgram, EndsCleanlyOnSigint) { ExpectPassed(ServeThenStop(SIGINT)); }

// The JSON-RPC server comes up before the engine, the stores and the devices. A client that
// gets in at once is answered its "authenticate" and held for the phone until the start is
// done (the answer of its first request that needs it comes after the "Started" line, never
// from a phone half made), and a stop at that moment ends the start cleanly.
TEST(HeadlessProgram, AClientThatGetsInDuringTheStartIsServedAfterItOrStopsIt) {
  for (const bool stop : {false, true}) {
    ExpectPassed(peertest::InLoopbackNamespace([stop] {
      // Below the ephemeral range: a client that connects again and again before anything
      // listens would otherwise, in time, be given the port itself as its own end (a TCP
      // self-connection), and the program could not bind it.
      const int port = 25010;
      Sandbox sandbox(port);
      const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
      CHILD_CHECK(pid > 0, 1);
      Reaper reaper(pid);
      WsTestClient client;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!client.Connect(port)) {
        const bool ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (ended || std::chrono::steady_clock::now() >= deadline)
          std::fprintf(stderr, "%s, no upgrade:\n%s\n%s\n", ended ? "ended" : "running",
                       ReadBytes(sandbox.Output()).c_str(), ReadBytes(sandbox.Errors()).c_str());
        CHILD_CHECK(!ended && std::chrono::steady_clock::now() < deadline, 2);
        client.Close();
        ::poll(nullptr, 0, 1);
      }
      if (stop) {
        CHILD_CHECK(::kill(pid, SIGTERM) == 0, 3);
        const int status = WaitForExit(pid, std::chrono::seconds(60));
        if (status != 0)
          std::fprintf(stderr, "exit status %d\n%s\n", status, ReadBytes(sandbox.Errors()).c_str());
        CHILD_CHECK(status == 0, 4);
        reaper.Release();
        return 0;
      }
      CHILD_CHECK(Call(client, std::string(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":[")") + kToken +
                                   "\"]}") == R"({"result":true,"jsonrpc":"2.0","id":1})",
                  5);
      CHILD_CHECK(Call(client, R"({"jsonrpc":"2.0","id":2,"method":"getRootObject","params":[1]})").find("scriptObject") !=
                      std::string::npos,
                  6);
      CHILD_CHECK(ReadBytes(sandbox.Output()).find("Started web socket API server.") != std::string::npos, 7);
      return 0;
    }));
  }
}

TEST(HeadlessProgram, TakenPortEndsWithStatusFive) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    CHILD_CHECK(holder >= 0 && ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(holder, 1) == 0 &&
                    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                1);
    Sandbox sandbox(ntohs(address.sin_port));
    const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
    CHILD_CHECK(pid > 0, 2);
    const int status = WaitForExit(pid, std::chrono::seconds(60));
    if (status != 5) std::fprintf(stderr, "exit status %d\n", status);
    CHILD_CHECK(status == 5, 3);
    CHILD_CHECK(ReadBytes(sandbox.Output()).find("Failed to start web socket API server.") != std::string::npos, 4);
    ::close(holder);
    return 0;
  }));
}

// A data folder the program cannot enter (its home another user's) ends the start with
// status 5 and the reason, instead of a server on the defaults that can read and save nothing.
TEST(HeadlessProgram, ADataFolderItCannotEnterEndsWithStatusFiveAndTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    Sandbox sandbox(peertest::FreeLoopbackPort());  // the sandbox stays root's, 0700
    const pid_t pid = sandbox.Start({"--start-as-rpc-api-server", "--use-vdi"}, 65534);
    CHILD_CHECK(pid > 0, 1);
    const int status = WaitForExit(pid, std::chrono::seconds(60));
    const std::string errors = ReadBytes(sandbox.Errors());
    if (status != 5) std::fprintf(stderr, "exit status %d\n%s\n", status, errors.c_str());
    CHILD_CHECK(status == 5, 2);
    CHILD_CHECK(errors.find("The data folder " + sandbox.Root() + "/data/Vorlan5 cannot be used: Permission denied.") !=
                    std::string::npos,
                3);
    CHILD_CHECK(ReadBytes(sandbox.Output()).find("Failed to start web socket API server.") != std::string::npos, 4);
    return 0;
  }));
}

// A start that finds no access token makes the token "default" and writes it at once: no
// client could get in to save it otherwise. Config.xml is then the user's alone (0600), keeps
// what the file held, and standard error names it; a client gets in with the token read
// there. A file that is there but cannot be read is not written over.
TEST(HeadlessProgram, AStartWithoutTokensWritesTheTokenItMadeAndSaysWhere) {
  struct Row {
    const char* what;
    bool file;           // a Config.xml before the start
    std::string config;  // its text, "{PORT}" standing for the row's port
    bool readable;
  };
  const std::vector<Row> rows = {
      {"no Config.xml", false, "", true},
      {"a Config.xml of other settings",
       true,
       "<?xml version=\"1.0\"?>\n<options>\n<rpc_api>\n  <port>{PORT}</port>\n</rpc_api>\n"
       "<network>\n  <ip_version_preference>ipv6</ip_version_preference>\n</network>\n</options>\n",
       true},
      {"a Config.xml that is no document", true, "<options><rpc_api><port>{PORT}", false},
  };
  for (const Row& row : rows) {
    const int rc = peertest::InLoopbackNamespace([&row] {
      ::umask(022);  // what a user's shell leaves: a file the program did not narrow shows
      Sandbox sandbox(0);
      const int port = row.readable && row.file ? peertest::FreeLoopbackPort() : 25000;
      std::string config = row.config;
      for (size_t at = config.find("{PORT}"); at != std::string::npos; at = config.find("{PORT}"))
        config.replace(at, 6, std::to_string(port));
      if (row.file) WriteBytes(sandbox.Config(), config);
      const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
      CHILD_CHECK(pid > 0, 1);
      Reaper reaper(pid);
      CHILD_CHECK(WaitUntilStarted(sandbox, pid), 2);
      const std::string errors = ReadBytes(sandbox.Errors());
      std::fprintf(stderr, "%s\n", errors.c_str());
      if (!row.readable) {
        CHILD_CHECK(errors.find("No access token is set and " + sandbox.Config() + " could not be read") !=
                        std::string::npos,
                    3);
        CHILD_CHECK(ReadBytes(sandbox.Config()) == config, 4);  // not written over
      } else {
        CHILD_CHECK(errors.find("the token \"default\" was made and written to " + sandbox.Config()) !=
                        std::string::npos,
                    3);
        struct stat status {};
        CHILD_CHECK(::stat(sandbox.Config().c_str(), &status) == 0 && (status.st_mode & 0777) == 0600, 4);
        const std::string written = ReadBytes(sandbox.Config());
        std::smatch token;
        CHILD_CHECK(std::regex_search(written, token, std::regex(R"(<name>default</name>\s*<token>(V[0-9a-f]{32})</token>)")),
                    5);
        if (row.file) {
          CHILD_CHECK(written.find("<port>" + std::to_string(port) + "</port>") != std::string::npos, 6);
          CHILD_CHECK(written.find("<ip_version_preference>ipv6</ip_version_preference>") != std::string::npos, 7);
        }
        WsTestClient client;
        CHILD_CHECK(client.Connect(port), 8);
        CHILD_CHECK(Call(client, Request(1, "authenticate", "\"" + token[1].str() + "\"")) == Result(1, "true"), 9);
      }
      CHILD_CHECK(::kill(pid, SIGTERM) == 0, 10);
      CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 11);
      reaper.Release();
      return 0;
    });
    if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace";
    EXPECT_EQ(rc, 0) << "failed at step " << rc << " with " << row.what;
  }
}

// Something other than a folder where the data folder should be: status 5, and standard error
// says what is there (not "Permission denied"); the file stays as it was.
TEST(HeadlessProgram, APlainFileWhereTheDataFolderShouldBeIsNamed) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    Sandbox sandbox(0);
    const std::string data = sandbox.Root() + "/data/Vorlan5";
    std::filesystem::remove_all(data);
    WriteBytes(data, "not a folder\n");
    const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
    CHILD_CHECK(pid > 0, 1);
    const int status = WaitForExit(pid, std::chrono::seconds(60));
    const std::string errors = ReadBytes(sandbox.Errors());
    if (status != 5) std::fprintf(stderr, "exit status %d\n%s\n", status, errors.c_str());
    CHILD_CHECK(status == 5, 2);
    CHILD_CHECK(errors.find("The data folder " + data + " cannot be used: a plain file is there, not a folder.") !=
                    std::string::npos,
                3);
    CHILD_CHECK(ReadBytes(data) == "not a folder\n", 4);
    CHILD_CHECK(ReadBytes(sandbox.Output()).find("Failed to start web socket API server.") != std::string::npos, 5);
    return 0;
  }));
}

// Every file the program keeps in the data folder is the user's alone (0600) under a umask
// that leaves others reading: the contact and history stores with their -wal, -shm or
// journal, the debug log, the crash reports' settings, Config.xml; and a store file an older
// version left 0644 is narrowed.
TEST(HeadlessProgram, TheDataFoldersFilesAreTheUsersAlone) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ::umask(022);
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port, kDiagnosticsOn);
    const std::string data = sandbox.Root() + "/data/Vorlan5";
    WriteBytes(data + "/ContactsV2.db", "");  // an empty file is a new database to SQLite
    ::chmod((data + "/ContactsV2.db").c_str(), 0644);
    ::chmod(sandbox.Config().c_str(), 0644);
    const pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 1);
    Reaper reaper(pid);
    // A save through the API, as a client makes one.
    AccountClient client;
    CHILD_CHECK(client.Open(port), 2);
    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 3);
    std::vector<std::string> names;
    bool shared = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().lexically_relative(data).string();
      const auto perms = entry.status().permissions();
      const bool others = (perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all)) !=
                          std::filesystem::perms::none;
      if (others) std::fprintf(stderr, "readable by others: %s\n", name.c_str());
      shared |= others;
      names.push_back(name);
    }
    CHILD_CHECK(!shared, 4);
    const auto has = [&names](const std::string& prefix) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    };
    // The stores' -wal, -shm and journal come and go with their writes: those there were
    // checked above.
    for (const char* expected : {"Config.xml", "ContactsV2.db", "HistoryV2.db", "logfile_", "Crashpad/settings"}) {
      if (!has(expected)) std::fprintf(stderr, "not in the data folder: %s\n", expected);
      CHILD_CHECK(has(expected), 5);
    }
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 6);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 7);
    reaper.Release();
    return 0;
  }));
}

// What an older version left readable by others in the data folder (Config.xml and
// Config.bak hold the tokens in clear; the logs of earlier starts the user's calls) is the
// user's alone once the program has started, before any save; and under a umask that leaves
// everything open, the autostart entry the start writes and the folders it makes for it can
// be changed by the user alone.
TEST(HeadlessProgram, FilesAnOlderVersionLeftReadableAndTheAutostartEntryAreTheUsersAlone) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    const std::string data = sandbox.Root() + "/data/Vorlan5";
    const std::vector<std::string> older = {"Config.xml", "Config.bak", "logfile_2020-01-02_03-04-05.txt",
                                            "logfile_2020-01-02_03-04-05.old.txt"};
    WriteBytes(data + "/Config.bak", ReadBytes(sandbox.Config()));
    WriteBytes(data + "/" + older[2], "an earlier start's log\n");
    WriteBytes(data + "/" + older[3], "an earlier start's rotated log\n");
    for (const std::string& name : older) CHILD_CHECK(::chmod((data + "/" + name).c_str(), 0644) == 0, 1);
    std::filesystem::remove_all(sandbox.Root() + "/config");  // the start makes the folders
    const mode_t kept = ::umask(0);
    const pid_t pid = StartServer(sandbox, port);
    ::umask(kept);
    CHILD_CHECK(pid > 0, 2);
    Reaper reaper(pid);
    AccountClient client;
    CHILD_CHECK(client.Open(port), 3);  // the phone has started
    const auto mode = [](const std::string& path) {
      struct stat status {};
      return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    };
    for (const std::string& name : older) {
      if (mode(data + "/" + name) != 0600) std::fprintf(stderr, "%s: %o\n", name.c_str(), mode(data + "/" + name));
      CHILD_CHECK(mode(data + "/" + name) == 0600, 4);
    }
    const std::string folder = sandbox.Root() + "/config/autostart";
    const std::string entry = folder + "/vorlan5.desktop";
    CHILD_CHECK(mode(entry) != -1, 5);  // a first start with the defaults writes it
    std::fprintf(stderr, "autostart folder %o, entry %o\n", mode(folder), mode(entry));
    CHILD_CHECK((mode(folder) & 0022) == 0 && (mode(entry) & 0022) == 0, 6);
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 7);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 8);
    reaper.Release();
    return 0;
  }));
}

// The autostart entry is never written where another user could replace it: with the
// autostart folder open to others (an older start left it 0777 under umask 000), a link to
// such a folder, the config folder a link to one, or the user's own config folder 0775, the
// start writes no entry and logs why, "set" of startWithOS true is error 5 with the reason and
// logged, and every folder keeps its mode; another program's entry keeps its mode and text.
TEST(HeadlessProgram, TheAutostartEntryIsRefusedWhereOthersCouldReplaceIt) {
  enum Link { kNone, kAutostartLinked, kConfigLinked };
  struct Row {
    const char* name;
    int config, autostart;  // modes (of the folder a link leads to); -1: no autostart folder
    Link link;
    const char* why;  // the reason after the folder it names
  };
  const Row rows[] = {
      {"the autostart folder 0777", 0755, 0777, kNone, " may be written by others (mode 0777)"},
      {"the autostart folder a link to a 0777 folder", 0755, 0777, kAutostartLinked, " is a link"},
      {"the config folder a link to a 0777 folder", 0777, 0777, kConfigLinked, " is a link"},
      {"the config folder the user's own 0775", 0775, -1, kNone, " may be written by others (mode 0775)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&row] {
      const int port = peertest::FreeLoopbackPort();
      Sandbox sandbox(port, kDiagnosticsOn);
      const std::string config = sandbox.Root() + "/config", folder = config + "/autostart";
      const std::string elsewhere = sandbox.Root() + "/elsewhere";
      const std::string configTarget = row.link == kConfigLinked ? elsewhere : config;
      const std::string target = row.link == kAutostartLinked ? elsewhere : configTarget + "/autostart";
      if (row.link == kConfigLinked) {
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(elsewhere);
        CHILD_CHECK(::symlink(elsewhere.c_str(), config.c_str()) == 0, 1);
      }
      const std::string other = target + "/other.desktop", text = "[Desktop Entry]\nExec=/usr/bin/other\n";
      if (row.autostart >= 0) {
        std::filesystem::create_directories(target);
        if (row.link == kAutostartLinked) CHILD_CHECK(::symlink(elsewhere.c_str(), folder.c_str()) == 0, 1);
        WriteBytes(other, text);
        CHILD_CHECK(::chmod(other.c_str(), 0666) == 0 && ::chmod(target.c_str(), row.autostart) == 0, 1);
      }
      CHILD_CHECK(::chmod(configTarget.c_str(), row.config) == 0, 1);
      const std::string named = row.link == kConfigLinked || row.autostart < 0 ? "the config folder " + config
                                                                                : "the autostart folder " + folder;
      const std::string why =
          named + row.why + ": the entry is written only into a folder of the user's own that no one else can write";
      const pid_t pid = StartServer(sandbox, port);
      CHILD_CHECK(pid > 0, 2);
      Reaper reaper(pid);
      AccountClient client;
      CHILD_CHECK(client.Open(port), 3);  // the phone has started: the start's apply is done
      const std::string general = client.Get(client.root, "optionsGeneral");
      const std::string reply = CallAnswering(
          client.ws, Request(++client.id, "set", general + R"(,"startWithOS",true)"), client.callbacks);
      if (reply.find(R"({"error":{"code":5,"message":"Could not set the value","data":")" + why + "\"}") ==
          std::string::npos)
        std::fprintf(stderr, "the set: %s\n", reply.c_str());
      CHILD_CHECK(reply.find(R"({"error":{"code":5,"message":"Could not set the value","data":")" + why + "\"}") !=
                      std::string::npos,
                  4);
      CHILD_CHECK(!AwaitLogLine(sandbox, "Start with the session is refused: " + why + ".").empty(), 5);
      const std::string log = ReadBytes(LogFiles(sandbox)[0]);
      if (log.find("The autostart entry vorlan5.desktop was not written: " + why + ".") == std::string::npos)
        std::fprintf(stderr, "the start's refusal is not in the log:\n%s\n", log.c_str());
      CHILD_CHECK(log.find("The autostart entry vorlan5.desktop was not written: " + why + ".") != std::string::npos,
                  6);
      const auto mode = [](const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
      };
      std::fprintf(stderr, "config %o, autostart %o, entry %o\n", mode(configTarget), mode(target),
                   mode(target + "/vorlan5.desktop"));
      CHILD_CHECK(mode(target + "/vorlan5.desktop") == -1 && mode(configTarget + "/autostart/vorlan5.desktop") == -1,
                  7);
      CHILD_CHECK(mode(configTarget) == row.config && mode(target) == row.autostart, 8);
      if (row.autostart >= 0) CHILD_CHECK(mode(other) == 0666 && ReadBytes(other) == text, 9);
      CHILD_CHECK(::kill(pid, SIGTERM) == 0, 10);
      CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 11);
      reaper.Release();
      return 0;
    }));
  }
}

// The start-up decisions that end the program before any phone exists.
TEST(HeadlessProgram, StartUpDecisions) {
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // a part of standard output
  };
  const std::vector<Row> rows = {
      {{"--help", "--start-as-rpc-api-server"}, 0, "Vorlan5 command line"},  // usage only, no server
      {{"--vdi-show-ipc-port"}, 0, "\n" + std::to_string(19940 + GetPerUserPortOffset()) + "\n"},
      {{"--vdi-show-ipc-port", "--use-vdi"}, 0, "\n" + std::to_string(19940 + GetPerUserPortOffset()) + "\n"},
      {{}, 1, ""},  // no display: the window cannot be made
  };
  for (const Row& row : rows) {
    const int rc = peertest::InLoopbackNamespace([&row] {
      Sandbox sandbox(1);
      const pid_t pid = sandbox.Start(row.arguments);
      CHILD_CHECK(pid > 0, 1);
      const int status = WaitForExit(pid, std::chrono::seconds(60));
      if (status != row.status) std::fprintf(stderr, "exit status %d\n", status);
      CHILD_CHECK(status == row.status, 2);
      CHILD_CHECK(ReadBytes(sandbox.Output()).find(row.output) != std::string::npos, 3);
      CHILD_CHECK(row.status != 0 || ReadBytes(sandbox.Output()).find("web socket") == std::string::npos, 4);
      return 0;
    });
    if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace";
    EXPECT_EQ(rc, 0) << "failed at step " << rc << " with " << ::testing::PrintToString(row.arguments);
  }
}

// The Config.xml sections of one SIP account, alice with the password, registering on
// start-up at kamailio on port over UDP.
std::string AccountSections(int port, const std::string& password) {
  const std::string proxy = "127.0.0.1:" + std::to_string(port);
  return "<accounts>\n  <account>\n"
         "    <name>office</name>\n    <protocol>sip</protocol>\n    <username>alice</username>\n"
         "    <password>" +
         password +
         "</password>\n    <SIP_domain>127.0.0.1</SIP_domain>\n"
         "    <SIP_use_outbound_proxy>true</SIP_use_outbound_proxy>\n"
         "    <SIP_outbound_proxy>" +
         proxy +
         "</SIP_outbound_proxy>\n"
         "    <register_on_startup>true</register_on_startup>\n"
         "  </account>\n</accounts>\n";
}

// kamailio, whether it answered 404 for alice before the program started, and the program
// with alice's account at it, listening (program.pid -1 when it did not come up).
struct ProgramAtKamailio {
  explicit ProgramAtKamailio(const std::string& password)
      : noBindingBefore(kamailio.ok() && OptionsThroughProxy(kamailio.port(), 0) == 404),
        program(AccountSections(kamailio.port(), password)) {}
  bool Up() const { return kamailio.ok() && noBindingBefore && program.pid > 0; }
  int KamailioPort() const { return kamailio.port(); }
  peertest::Kamailio kamailio;
  const bool noBindingBefore;
  ServedProgram program;
};

// A Config.xml with one SIP account registering on start-up at kamailio: the program
// registers it, and kamailio then forwards a request for the account's address instead of
// answering 404. Through the JSON-RPC client, the profile's "offline" unregisters it and
// "online" registers it again, each step announced as "reg_state" to the "account"
// callback: the start of an attempt while the request runs, its end after; the error object
// reads no error once kamailio accepted. SIGTERM un-REGISTERs it before the program ends.
TEST(HeadlessProgram, AccountRegistersOnStartUp) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAtKamailio setUp("secret");
    CHILD_CHECK(setUp.Up(), 1);
    int attempt = 0;
    int status = AwaitBinding(setUp.KamailioPort(), attempt);
    if (status == 404 || status == 0)
      std::fprintf(stderr, "no binding: %d\n%s\n", status, ReadBytes(setUp.program.sandbox.Output()).c_str());
    CHILD_CHECK(status != 404 && status != 0, 6);

    AccountClient client;
    CHILD_CHECK(client.Open(setUp.program.port), 7);
    // "offline": the unregistration's start and end (which of them come before the answer
    // depends on the engine's pace), then kamailio holds no binding.
    CHILD_CHECK(client.SetProfileState(1) >= 0, 8);
    CHILD_CHECK(client.AnswerUntil([&] {
      return RegStateErrors(client.callbacks).size() >= 2 &&
             OptionsThroughProxy(setUp.KamailioPort(), ++attempt) == 404;
    }),
                9);
    // "online": the registration likewise, and the error object reads no error at its end.
    CHILD_CHECK(client.SetProfileState(3) >= 0, 10);
    CHILD_CHECK(client.AnswerUntil([&] {
      if (RegStateErrors(client.callbacks).size() < 2) return false;
      status = OptionsThroughProxy(setUp.KamailioPort(), ++attempt);
      return status != 404 && status != 0;
    }),
                11);
    CHILD_CHECK(client.Get(client.LastError(), "isError") == "false", 12);
    CHILD_CHECK(client.Get(client.LastError(), "q931Code") == "0", 13);
    CHILD_CHECK(client.Get(client.LastError(), "text") == R"("")", 14);

    // SIGTERM with the account registered: however quick the exit, the binding goes first.
    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 15);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 16);
    setUp.program.reaper.Release();
    CHILD_CHECK(OptionsThroughProxy(setUp.KamailioPort(), ++attempt) == 404, 17);
    return 0;
  }));
}

// With a wrong password the registration at start-up fails; "online" through the client
// tries again unless that attempt still runs, and the failure reaches the client as
// "reg_state" with the error object holding kamailio's 401 and its cause; kamailio holds no
// binding.
TEST(HeadlessProgram, AccountWithAWrongPasswordReportsTheCause) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAtKamailio setUp("wrong");
    CHILD_CHECK(setUp.Up(), 1);
    // The attempt at start-up may have failed before the client came, or still run: "online"
    // starts one unless it runs, and the failure reaches the client.
    AccountClient client;
    CHILD_CHECK(client.Open(setUp.program.port), 5);
    CHILD_CHECK(client.SetProfileState(3) >= 0, 6);
    CHILD_CHECK(client.AnswerUntil(
                    [&] { return !client.LastError().empty() && client.Get(client.LastError(), "isError") == "true"; }),
                7);
    const std::string error = client.LastError();
    const std::string cause = client.Get(error, "q931Code"), layer = client.Get(error, "layer");
    const std::string code = client.Get(error, "layerCode"), text = client.Get(error, "text");
    std::fprintf(stderr, "cause %s, layer %s, code %s, text %s\n", cause.c_str(), layer.c_str(), code.c_str(),
                 text.c_str());
    // The registrar's final status on the SIP layer; the cause is the engine's Q.931 mapping.
    CHILD_CHECK(!cause.empty() && cause != "0", 8);
    CHILD_CHECK(layer == "3" && code == "401" && text == R"("Unauthorized")", 9);
    int attempt = 0;
    CHILD_CHECK(OptionsThroughProxy(setUp.KamailioPort(), ++attempt) == 404, 10);
    CHILD_CHECK(client.Get(client.root, "isStarted") == "true", 11);  // still serving

    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 12);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 13);
    setUp.program.reaper.Release();
    return 0;
  }));
}

}  // namespace
