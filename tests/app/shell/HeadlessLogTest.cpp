// What the real headless program tells and where: the debug log file that "enableDebug" and
// "apply" of "optionsDiagnostic" start in the data folder, with the lines that explain a
// refused "register", a registration kamailio refuses and a call with no default account to
// dial on, and none of the session's secrets
// (access tokens, account passwords); and a start whose output holds the program's own lines,
// not what the sound libraries print while the devices are probed. Each program runs in a
// network namespace of the test's own.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "app/rpc/RPCStrangerLog.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

// The client's handle for the callback of "addAccount".
const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";

// Secrets the session below uses; none may reach the log.
const char kWrongToken[] = "V0123456789abcdef0123456789abcdee";
const char kAddedPassword[] = "pw-added-5f3c9e1a";
const char kSetPassword[] = "pw-set-8b2d7046";
// The password in the user part of a dialled address.
const char kDialledPassword[] = "SECRET";
// The client's handle for the callback of "createCall".
const char kCreateCallback[] = R"({"type":"scriptObject","scriptObject":24})";

// Ends the program with SIGTERM; true when it exits with status 0 (its errors printed if not).
bool Stop(ServedProgram& program) {
  if (::kill(program.pid, SIGTERM) != 0) return false;
  const int status = WaitForExit(program.pid, std::chrono::seconds(60));
  program.reaper.Release();
  if (status != 0) std::fprintf(stderr, "exit status %d\n%s\n", status, ReadBytes(program.sandbox.Errors()).c_str());
  return status == 0;
}

// A SIP account added through the list at kamailio: the object, "" when none came back. The
// list's callback runs before the reply is sent.
std::string AddAccount(AccountClient& client, const std::string& accounts, const std::string& user, int kamailioPort) {
  const size_t before = client.callbacks.size();
  const std::string reply = CallAnswering(
      client.ws,
      Request(++client.id, "execute",
              accounts + R"(,"addAccount",0,")" + user + R"(",")" + user + R"(@127.0.0.1",")" + kAddedPassword +
                  R"(","","127.0.0.1:)" + std::to_string(kamailioPort) + R"(","",)" + kListCallback),
      client.callbacks);
  if (reply.find(R"("result":0)") == std::string::npos) return "";
  static const std::regex added(R"re(\[\{"type":"scriptObject","scriptObject":22\},0,)re"
                                R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::smatch match;
  for (size_t i = before; i < client.callbacks.size(); ++i)
    if (std::regex_search(client.callbacks[i], match, added)) return match[1].str();
  return "";
}

struct ProbingRow {
  const char* name;
  const char* sections;  // of Config.xml after "rpc_api"
};

// The sound libraries report every device they cannot open (no card, no JACK server) on
// stderr unless told otherwise; the program's output holds only its own lines, with and
// without the debug log.
TEST(HeadlessLog, StartUpOutputHoldsNoDeviceProbing) {
  for (const ProbingRow& row : {ProbingRow{"debug log off", ""}, ProbingRow{"debug log on", kDiagnosticsOn}}) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&row] {
      ServedProgram program(row.sections);
      CHILD_CHECK(program.pid > 0, 1);
      AccountClient client;
      CHILD_CHECK(client.Open(program.port), 2);  // the phone has started
      const bool logging = *row.sections != '\0';
      // The devices were listed: the probing is over before the end is asked for.
      if (logging) CHILD_CHECK(!AwaitLogLine(program.sandbox, "Default output device").empty(), 3);
      CHILD_CHECK(Stop(program), 4);
      const std::string output = ReadBytes(program.sandbox.Output());
      const std::string errors = ReadBytes(program.sandbox.Errors());
      CHILD_CHECK(output.find("Started web socket API server.") != std::string::npos, 5);
      static const std::regex probing(R"(ALSA lib|snd_|[Jj]ack|JACK|Cannot connect to server|PaAlsa|Expression ')");
      for (const std::string* text : {&output, &errors}) {
        std::smatch found;
        if (std::regex_search(*text, found, probing))
          std::fprintf(stderr, "probing line in the output: ...%s\n", text->substr(found.position(), 120).c_str());
        CHILD_CHECK(!std::regex_search(*text, probing), 6);
      }
      if (!logging) CHILD_CHECK(LogFiles(program.sandbox).empty(), 7);
      return 0;
    }));
  }
}

// "ip_version_preference" in Config.xml takes the file's texts; a value it cannot take (the
// API's number, or none: an empty element) is ignored, the preference stays automatic, and the
// debug log says so.
TEST(HeadlessLog, AnIPVersionPreferenceTheFileCannotTakeIsLoggedAsIgnored) {
  struct Row {
    const char* value;
    const char* reads;  // "IPVersionPreference" through the API
    bool said;
  };
  for (const Row& row : {Row{"1", "0", true}, Row{"", "0", true}, Row{"ipv6", "2", false}}) {
    SCOPED_TRACE(row.value);
    ExpectPassed(peertest::InLoopbackNamespace([&row] {
      ServedProgram program(std::string(kDiagnosticsOn) + "<network>\n  <ip_version_preference>" + row.value +
                            "</ip_version_preference>\n</network>\n");
      CHILD_CHECK(program.pid > 0, 1);
      AccountClient client;
      CHILD_CHECK(client.Open(program.port), 2);  // the phone has started: the options are applied
      const std::string network = client.Get(client.root, "optionsNetwork");
      CHILD_CHECK(client.Get(network, "IPVersionPreference") == row.reads, 3);
      CHILD_CHECK(!AwaitLogLine(program.sandbox, "Vorlan5 5.6.13 for Linux 64bit").empty(), 4);
      CHILD_CHECK(Stop(program), 5);
      const std::vector<std::string> files = LogFiles(program.sandbox);
      CHILD_CHECK(files.size() == 1, 6);
      const std::string said = std::string("Options: \"") + row.value +
                               "\" for \"ip_version_preference\" in the section \"network\" of Config.xml is ignored "
                               "(the file takes auto, ipv4, ipv6); it stays \"auto\".";
      CHILD_CHECK((ReadBytes(files[0]).find(said) != std::string::npos) == row.said, 7);
      return 0;
    }));
  }
}

// Every setting stored as a text of its table takes from Config.xml only those texts: a
// hand-written other one (a number, the API's or past the table, an empty element) is
// ignored, the setting keeps its default and the debug log names the element, its section,
// the texts it takes and what it keeps; a text of the table in capitals is taken, unsaid. So
// is a number past an integer setting's range, or a text that is no whole number, the line
// naming the range.
TEST(HeadlessLog, AHandWrittenTextASettingsTableLacksIsLoggedAsIgnored) {
  struct Row {
    const char* section;
    const char* element;
    const char* value;
    const char* object;  // read through the API
    const char* property;
    const char* reads;  // its number after the start
    const char* takes;  // the table's texts, as the line gives them; nullptr: nothing said
    const char* stays;
  };
  const Row rows[] = {
      {"general", "record_format", "99", "optionsGeneral", "recordFormat", "0", "wav, mp3", "wav"},
      {"general", "record_mode", "77", "optionsGeneral", "recordMode", "0", "mixed, local, remote, stereo", "mixed"},
      {"general", "on_transfer_request_style", "46", "optionsGeneral", "onTransferRequestMode", "1", "accept, reject",
       "reject"},
      {"forwarding_and_auto_answer", "mode", "9", "optionsForwardingAndAutoAnswer", "mode", "2",
       "none, answer_delay, answer_instant, forward_delay, forward_instant", "answer_instant"},
      {"sip_options", "protocol_suite", "", "optionsSIP", "protocolSuite", "3",
       "sslv23-insecure, tlsv1, tlsv1_1, tlsv1_2, tlsv1_3", "tlsv1_2"},
      {"video", "capture_fps", "60fps", "optionsVideo", "captureFrameRate", "0", "5fps, 15fps, 30fps", "5fps"},
      {"audio", "agc_mode", "HYBRID", "optionsAudio", "automaticGainControlMode", "4", nullptr, ""},
      // A number past a 32-bit setting's range (it read 1215752191, its low bits).
      {"general", "auto_away", "99999999999", "optionsGeneral", "autoAway", "180",
       "a whole number from -2147483648 to 2147483647", "180"},
      {"rtp_options", "port", "-4294967296", "optionsRTP", "port", "8000",
       "a whole number from -2147483648 to 2147483647", "8000"},
      // Texts that are no whole number (they read 7 and 1, what their first digits said).
      {"popup", "auto_close_time", "7x", "optionsPopup", "autoCloseTime", "15",
       "a whole number from -2147483648 to 2147483647", "15"},
      {"forwarding_and_auto_answer", "forward_seconds", "1.5", "optionsForwardingAndAutoAnswer", "forwardSeconds", "30",
       "a whole number from -2147483648 to 2147483647", "30"},
  };
  std::map<std::string, std::string> elements;  // of each section
  for (const Row& row : rows)
    elements[row.section] += std::string("  <") + row.element + ">" + row.value + "</" + row.element + ">\n";
  std::string sections;
  for (const auto& [section, inside] : elements) sections += "<" + section + ">\n" + inside + "</" + section + ">\n";
  ExpectPassed(peertest::InLoopbackNamespace([&] {
    ServedProgram program(std::string(kDiagnosticsOn) + sections);
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);  // the phone has started: the options are applied
    int failed = 0;
    for (const Row& row : rows) {
      const std::string read = client.Get(client.Get(client.root, row.object), row.property);
      if (read == row.reads) continue;
      std::fprintf(stderr, "%s reads %s\n", row.property, read.c_str());
      ++failed;
    }
    CHILD_CHECK(failed == 0, 3);
    CHILD_CHECK(!AwaitLogLine(program.sandbox, "Vorlan5 5.6.13 for Linux 64bit").empty(), 4);
    CHILD_CHECK(Stop(program), 5);
    const std::vector<std::string> files = LogFiles(program.sandbox);
    CHILD_CHECK(files.size() == 1, 6);
    const std::string log = ReadBytes(files[0]);
    for (const Row& row : rows) {
      const std::string head = std::string("Options: \"") + row.value + "\" for \"" + row.element +
                               "\" in the section \"" + row.section + "\" of Config.xml is ignored";
      const std::string said =
          head + " (the file takes " + (row.takes ? row.takes : "") + "); it stays \"" + row.stays + "\".";
      if ((log.find(row.takes ? said : head) != std::string::npos) == (row.takes != nullptr)) continue;
      std::fprintf(stderr, "%s: the log %s\n", row.element, row.takes ? "does not say it" : "says it");
      ++failed;
    }
    CHILD_CHECK(failed == 0, 7);
    return 0;
  }));
}

// The debug log switched on through the API: a file in the data folder with the program's
// lines, among them why "register" of an account never applied was refused (it answers 1),
// the registrar's refusal of a wrong password, and a call to an address with a password in
// its user part; no token or password of the session in it or in the program's output.
TEST(HeadlessLog, EnableDebugAndApplyWriteTheLogWithoutSecrets) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 3);
    CHILD_CHECK(LogFiles(program.sandbox).empty(), 4);  // off by default

    const std::string diagnostics = client.Get(client.root, "optionsDiagnostic");
    CHILD_CHECK(!diagnostics.empty(), 5);
    CHILD_CHECK(client.Get(diagnostics, "enableDebug") == "false", 6);
    CHILD_CHECK(
        CallAnswering(client.ws, Request(++client.id, "set", diagnostics + R"(,"enableDebug",true)"), client.callbacks)
                .find(R"("result":true)") != std::string::npos,
        7);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", diagnostics + R"(,"apply")"), client.callbacks)
                        .find(R"("result":)") != std::string::npos,
                8);
    CHILD_CHECK(!AwaitLogLine(program.sandbox, "Vorlan5 5.6.13 for Linux 64bit").empty(), 9);

    // Tokens given while the log runs: a wrong one, then the right one.
    WsTestClient second;
    CHILD_CHECK(second.Connect(program.port), 10);
    CHILD_CHECK(Call(second, Request(1, "authenticate", std::string("\"") + kWrongToken + "\"")).find("false") !=
                    std::string::npos,
                11);
    CHILD_CHECK(
        Call(second, Request(2, "authenticate", std::string("\"") + kToken + "\"")).find("true") != std::string::npos,
        12);

    // Added, not applied: "register" is refused and nothing is sent, the log says why.
    const std::string accounts = client.Get(client.root, "accounts");
    CHILD_CHECK(!accounts.empty(), 13);
    const std::string account = AddAccount(client, accounts, "alice", kamailio.port());
    CHILD_CHECK(!account.empty(), 14);
    CHILD_CHECK(client.Get(account, "state") == "1", 15);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", account + R"(,"register")"), client.callbacks)
                        .find(R"("result":1)") != std::string::npos,
                16);
    CHILD_CHECK(client.Get(account, "state") == "1", 17);
    int attempt = 0;
    CHILD_CHECK(OptionsThroughProxy(kamailio.port(), ++attempt) == 404, 18);
    CHILD_CHECK(!AwaitLogLine(program.sandbox, "Account registering. Account (alice) is not applied yet").empty(), 19);

    // A password of its own, then "apply": kamailio's challenge is answered with it and the
    // registration is refused.
    CHILD_CHECK(
        CallAnswering(client.ws, Request(++client.id, "set", account + R"(,"password",")" + kSetPassword + "\""),
                      client.callbacks)
                .find(R"("result":)") != std::string::npos,
        20);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", account + R"(,"apply")"), client.callbacks)
                        .find(R"("result":)") != std::string::npos,
                21);
    CHILD_CHECK(client.AnswerUntil([&client] {
      const std::string error = client.LastError();
      return !error.empty() && client.Get(error, "layerCode") == "401";
    }),
                22);

    // A dialled address with a password in its user part, on the account: dialled without
    // the password, which neither the call's lines nor the INVITE's show.
    const std::string dialled =
        std::string("sip:bob:") + kDialledPassword + "@127.0.0.1:" + std::to_string(kamailio.port());
    CHILD_CHECK(CallAnswering(client.ws,
                              Request(++client.id, "execute",
                                      account + R"(,"createCall",")" + dialled + R"(",false,"",)" + kCreateCallback),
                              client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                27);
    CHILD_CHECK(!AwaitLogLine(program.sandbox, "SipReq: INVITE sip:bob@127.0.0.1").empty(), 28);

    // The root's "createCall" dials on the default account, which an account added through
    // the API is not: no call, answered 1, and the log says why and which account could be it.
    CHILD_CHECK(CallAnswering(client.ws,
                              Request(++client.id, "execute", client.root + R"(,"createCall","bob",false,"",)" +
                                                                 kCreateCallback),
                              client.callbacks)
                        .find(R"("result":1)") != std::string::npos,
                30);
    CHILD_CHECK(!AwaitLogLine(program.sandbox,
                              "Call to 'bob' not made: no default account is set (the accounts' \"defaultAccount\" "
                              "names none); set \"defaultAccount\" to the account to dial on ('alice')")
                     .empty(),
                31);

    CHILD_CHECK(Stop(program), 23);
    const std::vector<std::string> files = LogFiles(program.sandbox);
    CHILD_CHECK(files.size() == 1, 24);
    const std::string log = ReadBytes(files[0]);
    for (const char* line :
         {"Vorlan5 5.6.13 for Linux 64bit",
          "Account registering. Account (alice) cannot register because it has no user control : "
          "SIP:alice@127.0.0.1",
          "Account registering. Account (alice) is not applied yet: its \"apply\" creates the "
          "engine user that registers it.",
          "Account (alice) - register failed (Unauthorized)", "CallCreate: parsing sip:bob@127.0.0.1"}) {
      if (log.find(line) == std::string::npos) std::fprintf(stderr, "not in the log: %s\n", line);
      CHILD_CHECK(log.find(line) != std::string::npos, 25);
    }
    const std::string output = ReadBytes(program.sandbox.Output()) + ReadBytes(program.sandbox.Errors());
    for (const char* secret : {kToken, kWrongToken, kAddedPassword, kSetPassword, kDialledPassword}) {
      if (log.find(secret) != std::string::npos) std::fprintf(stderr, "in the log: %s\n", secret);
      CHILD_CHECK(log.find(secret) == std::string::npos, 26);
      if (output.find(secret) != std::string::npos) std::fprintf(stderr, "in the output: %s\n", secret);
      CHILD_CHECK(output.find(secret) == std::string::npos, 29);
    }
    return 0;
  }));
}

}  // namespace

// What a client sends as a method name never reaches the log or an answer whole: a 1 MB name
// from a stranger (no token) and from the owner is cut to its first 64 characters wherever it
// is shown. After 50 MB of such requests the debug log is still small, and every file of it
// is within the file's bound.
TEST(HeadlessLog, HugeMethodNamesAreCutInTheAnswerAndTheLog) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program(kDiagnosticsOn);
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient owner;
    CHILD_CHECK(owner.Open(program.port), 2);
    const std::string name(1000 * 1000, 'm');
    const std::string shown = std::string(64, 'm') + "\u2026";
    const auto answer = [](WsTestClient& client, const std::string& request) {
      std::string reply;
      return client.SendText(request) && client.Receive(reply, 20000) ? Compact(reply) : std::string("no reply");
    };
    for (int round = 0; round < 17; ++round) {  // 51 requests of 1 MB
      // A stranger's connection of each round: one that never authenticates is closed after 10 s.
      WsTestClient stranger;
      stranger.SetSource("127.0.0.2");
      CHILD_CHECK(stranger.Connect(program.port), 3);
      struct Row {
        WsTestClient& client;
        const char* version;
        std::string expected;
      } rows[] = {
          {stranger, "2.0", R"({"error":{"code":1,"message":"Access denied."},"jsonrpc":"2.0","id":7})"},
          {stranger, "1.0",
           R"({"error":{"code":-32600,"message":"Invalid request received.)" + shown + R"("},"jsonrpc":"2.0","id":7})"},
          {owner.ws, "2.0",
           R"({"error":{"code":-32601,"message":"Method not found - )" + shown + R"("},"jsonrpc":"2.0","id":7})"},
      };
      for (const Row& row : rows) {
        const std::string reply =
            answer(row.client, std::string(R"({"jsonrpc":")") + row.version + R"(","id":7,"method":")" + name + "\"}");
        if (reply != row.expected) std::fprintf(stderr, "%s: %.200s\n", row.version, reply.c_str());
        CHILD_CHECK(reply == row.expected, 4);
      }
    }
    const std::string log = AwaitLogLine(program.sandbox, "Unknown method called: " + shown);
    CHILD_CHECK(!log.empty(), 5);
    CHILD_CHECK(log.find(shown + "m") == std::string::npos, 6);  // never more of the name
    CHILD_CHECK(log.size() < 1024 * 1024, 7);
    std::error_code ignored;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(program.sandbox.Root() + "/data/Vorlan5", ignored)) {
      if (entry.path().filename().string().rfind("logfile_", 0) != 0) continue;
      ++files;
      CHILD_CHECK(std::filesystem::file_size(entry.path(), ignored) <= 10u * 1024 * 1024, 8);
    }
    CHILD_CHECK(files == 1, 9);  // far from the bound: no old file yet
    CHILD_CHECK(Stop(program), 10);
    return 0;
  }));
}

namespace {

// The one file of the log that a start opened: the newest of the current files (those of
// earlier starts are older by name).
std::string NewestLogFile(const Sandbox& sandbox) {
  std::vector<std::string> files = LogFiles(sandbox);
  std::sort(files.begin(), files.end());
  return files.empty() ? "" : files.back();
}

}  // namespace

// A stranger (no token) sends text after text that is not JSON, far more than would fill both
// files of the log at two lines each: its connection writes one line when it opens and one
// when it closes, with the count of what it refused, and the lines written before it (the
// start's, the owner's connection) are still in the log, which never rotated.
TEST(HeadlessLog, AStrangersMalformedTextsLeaveTheOwnersLinesInTheLog) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program(kDiagnosticsOn);
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient owner;
    CHILD_CHECK(owner.Open(program.port), 2);
    const char ownerLine[] = "RPC API Provider - Connection from 127.0.0.1 opened.";
    CHILD_CHECK(!AwaitLogLine(program.sandbox, ownerLine).empty(), 3);

    WsTestClient stranger;
    stranger.SetSource("127.0.0.2");
    CHILD_CHECK(stranger.Connect(program.port), 4);
    constexpr int kBurst = 200;
    std::string burst;
    for (int i = 0; i < kBurst; ++i) burst += WsTestClient::Frame("not JSON");
    // Until 100,000 are answered, or for 6 s: a connection that does not authenticate is
    // closed after 10 s, and a slow build answers fewer in that time.
    long answered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (answered < 100000 && std::chrono::steady_clock::now() < end) {
      CHILD_CHECK(stranger.SendRaw(burst), 5);
      for (int i = 0; i < kBurst; ++i) {
        std::string reply;
        CHILD_CHECK(stranger.Receive(reply), 6);
        CHILD_CHECK(Compact(reply) == R"({"id":null,"jsonrpc":"2.0","error":-32700})", 7);
        ++answered;
      }
    }
    std::fprintf(stderr, "%ld texts answered\n", answered);
    stranger.SendClose(1000);
    CHILD_CHECK(stranger.WaitClosed(), 8);
    const std::string closing =
        "RPC API Provider - Connection from 127.0.0.2 closed before it authenticated; refused: 0 requests, 0 tokens, " +
        std::to_string(answered) + " malformed texts.";
    const std::string log = AwaitLogLine(program.sandbox, closing);
    CHILD_CHECK(!log.empty(), 9);
    CHILD_CHECK(log.find("Vorlan5 5.6.13 for Linux 64bit") != std::string::npos, 10);
    CHILD_CHECK(log.find(ownerLine) != std::string::npos, 11);
    size_t strangerLines = 0;
    for (size_t at = log.find("127.0.0.2"); at != std::string::npos; at = log.find("127.0.0.2", at + 1))
      ++strangerLines;
    CHILD_CHECK(strangerLines == 2, 12);  // "opened" and the closing line
    CHILD_CHECK(log.find("Failed to parse message") == std::string::npos, 13);
    CHILD_CHECK(log.find("Invalid request received.") == std::string::npos, 14);
    const std::string current = NewestLogFile(program.sandbox);
    CHILD_CHECK(!std::filesystem::exists(current.substr(0, current.size() - 4) + ".old.txt"), 15);  // never rotated
    CHILD_CHECK(!owner.Get(owner.root, "optionsDiagnostic").empty(), 16);  // still served
    CHILD_CHECK(Stop(program), 17);
    return 0;
  }));
}

namespace {

// One kind of stranger's connection in a flood, and the count its summary line gives.
struct FloodRow {
  const char* name;
  bool (*connect)(int port);  // one connection, made and ended
  const char* counted;        // the summary's count of such connections: " opened" or " refused"
};

// The count the summary lines in log give after their label (" opened", " refused"), added up.
long SummedCount(const std::string& log, const std::string& label) {
  static const std::regex summary(
      "not written one by one in the (?:last minute|[0-9]+ s before the server stopped): ([0-9]+) opened, ([0-9]+) "
      "refused or closed for room");
  long sum = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), summary); it != std::sregex_iterator(); ++it)
    sum += std::stol((*it)[label == " opened" ? 1 : 2].str());
  return sum;
}

size_t Occurrences(const std::string& log, const std::string& piece) {
  size_t n = 0;
  for (size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + 1)) ++n;
  return n;
}

// A stranger (no token) opens connection after connection as fast as it can, far more than
// would fill both files of the log at a line each, while the owner makes its calls among them
// (an unknown method each: a line of its own). Every owner call's line is still in the log,
// the stranger wrote no more than the few lines a minute that connections which have not
// authenticated share, and the flood's count, cut short by the stop, is in the log after it.
int FloodLeavesTheOwnersLines(const FloodRow& row) {
  return peertest::InLoopbackNamespace([&row] {
    ServedProgram program(kDiagnosticsOn);
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient owner;
    CHILD_CHECK(owner.Open(program.port), 2);
    constexpr long kConnections = 100000;
    constexpr int kOwnerCalls = 20;
    const auto ownerLine = [](int call) { return "Unknown method called: ownerCall" + std::to_string(call); };
    const auto ownerCall = [&owner](int call) {
      const std::string method = "ownerCall" + std::to_string(call);
      std::string reply;
      return owner.ws.SendText(Request(++owner.id, method, "")) && owner.ws.Receive(reply, 20000) &&
             Compact(reply).find("Method not found - " + method) != std::string::npos;
    };
    // Until 100,000, or for 25 s (a sanitizer build makes fewer), from a few threads at once;
    // the owner's calls are spread over whichever comes first.
    const auto start = std::chrono::steady_clock::now();
    constexpr auto kFor = std::chrono::seconds(25);
    std::atomic<long> made{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> strangers;
    for (int i = 0; i < 4; ++i)
      strangers.emplace_back([&] {
        while (!failed.load() && made.load() < kConnections && std::chrono::steady_clock::now() - start < kFor) {
          if (!row.connect(program.port)) failed.store(true);
          ++made;
        }
      });
    int calls = 0;
    bool ownerServed = true;
    for (;;) {
      const double done = std::max(static_cast<double>(made.load()) / kConnections,
                                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start) / kFor);
      if (done >= 1 || failed.load()) break;
      if (calls < kOwnerCalls && done >= static_cast<double>(calls) / kOwnerCalls) {
        ownerServed = ownerServed && ownerCall(calls);
        ++calls;
      }
      ::poll(nullptr, 0, 5);
    }
    for (std::thread& thread : strangers) thread.join();
    std::fprintf(stderr, "%s: %ld connections in %.1f s\n", row.name, made.load(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    CHILD_CHECK(!failed.load(), 3);
    CHILD_CHECK(ownerServed, 4);
    for (; calls < kOwnerCalls; ++calls) CHILD_CHECK(ownerCall(calls), 5);
    CHILD_CHECK(!AwaitLogLine(program.sandbox, ownerLine(kOwnerCalls - 1)).empty(), 6);
    const std::string current = NewestLogFile(program.sandbox);
    const std::string old = current.substr(0, current.size() - 4) + ".old.txt";
    const std::string log = ReadBytes(old) + ReadBytes(current);
    int lost = 0;
    for (int call = 0; call < kOwnerCalls; ++call) lost += log.find(ownerLine(call) + "\n") == std::string::npos;
    if (lost > 0) std::fprintf(stderr, "%d of the owner's %d lines lost\n", lost, kOwnerCalls);
    CHILD_CHECK(lost == 0, 7);
    CHILD_CHECK(log.find("Vorlan5 5.6.13 for Linux 64bit") != std::string::npos, 8);
    // The flood spans at most two of the bound's minutes.
    const size_t strangerLines = Occurrences(log, "127.0.0.2");
    std::fprintf(stderr, "%zu lines of the stranger's, log %zu bytes\n", strangerLines, log.size());
    CHILD_CHECK(strangerLines <= 2 * CRPCStrangerLog::kLinesPerMinute, 9);
    CHILD_CHECK(Stop(program), 10);
    // Each connection either has its line or is counted in a summary, the one of the minute
    // the stop cut short included.
    const std::string after = ReadBytes(old) + ReadBytes(current);
    const std::string each = std::string("from 127.0.0.2") + (row.counted == std::string(" opened") ? " opened." : "");
    const long counted = SummedCount(after, row.counted);
    std::fprintf(stderr, "%ld counted, %zu written\n", counted, Occurrences(after, each));
    CHILD_CHECK(counted + static_cast<long>(Occurrences(after, each)) == made.load(), 11);
    return 0;
  });
}

// Its upgrade and a close frame: opened, and closed before it authenticated.
bool UpgradeAndClose(int port) {
  WsTestClient stranger;
  stranger.SetSource("127.0.0.2");
  return stranger.Connect(port) && stranger.SendClose(1000) && stranger.WaitClosed();
}

// A plain HTTP request that is no upgrade: refused with 400.
bool PlainRequest(int port) {
  WsTestClient stranger;
  stranger.SetSource("127.0.0.2");
  std::string reply;
  return stranger.ConnectTcp(port) && stranger.SendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
         stranger.WaitClosed(10000, &reply) && reply.rfind("HTTP/1.1 400", 0) == 0;
}

const FloodRow kFloodRows[] = {
    {"upgrade and close", UpgradeAndClose, " opened"},
    {"plain request", PlainRequest, " refused"},
};

}  // namespace

TEST(HeadlessLog, AStrangersFloodOfConnectionsLeavesTheOwnersLinesInTheLog) {
  for (const FloodRow& row : kFloodRows) {
    SCOPED_TRACE(row.name);
    ExpectPassed(FloodLeavesTheOwnersLines(row));
  }
}

// "authenticate" is answered on the connection's own thread, so with the application thread
// busy (here: its join of the new connection held back) a client authenticates before its
// provider joins. It is bound once it joins, and served, with no error in the log.
TEST(HeadlessLog, AClientAuthenticatedBeforeItsProviderJoinsWritesNoPanic) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program(kDiagnosticsOn, "", {"VORLAN_TEST_HOLD_RPC_JOIN_MS=1000"});
    CHILD_CHECK(program.pid > 0, 1);
    for (int connection = 0; connection < 2; ++connection) {
      AccountClient owner;
      CHILD_CHECK(owner.Open(program.port), 2);
      CHILD_CHECK(!owner.Get(owner.root, "optionsDiagnostic").empty(), 3);
    }
    CHILD_CHECK(Stop(program), 4);
    const std::string log = ReadBytes(NewestLogFile(program.sandbox));
    CHILD_CHECK(log.find("RPC API Provider - Connection from 127.0.0.1 opened.") != std::string::npos, 5);
    CHILD_CHECK(log.find("Invalid root binding") == std::string::npos, 6);
    CHILD_CHECK(log.find("PANIC") == std::string::npos, 7);
    return 0;
  }));
}

// Log files of three earlier starts, 13 MB, among files that are not the program's (the
// browser's log, a copy, another case, a folder and a link with a log file's name, the link's
// target outside the folder): the start removes only the oldest file, so that those left and
// the new file's 10 MB stay within 20 MB, and touches nothing else.
TEST(HeadlessLog, AStartRemovesTheOldestLogFilesOfEarlierStartsAndNothingElse) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr uint64_t kMB = 1024 * 1024;
    const int port = peertest::FreeLoopbackPort();
    CHILD_CHECK(port > 0, 1);
    Sandbox sandbox(port, kDiagnosticsOn);
    const std::string folder = sandbox.Root() + "/data/Vorlan5/";
    struct Left {
      std::string name;
      uint64_t bytes;
      bool removed;
    };
    const std::vector<Left> files = {
        {"logfile_2026-12-01_10-00-00.old.txt", 4 * kMB, true},  // the oldest: its start's rotated file
        {"logfile_2026-12-01_10-00-00.txt", 3 * kMB, false},
        {"logfile_2026-12-02_09-30-00.txt", 2 * kMB, false},
        {"logfile_2026-12-03_08-00-00.txt", 4 * kMB, false},
        {"logfile_cef.txt", 1 * kMB, false},
        {"logfile_2026-11-01_00-00-00.txt.bak", 6 * kMB, false},
        {"Logfile_2026-11-01_00-00-00.txt", 1 * kMB, false},
        {"logfile_2026-11-1_00-00-00.txt", 1 * kMB, false},
        {"notes.txt", 1, false},
    };
    std::error_code error;
    for (const Left& file : files) {
      std::ofstream(folder + file.name).put('x');
      std::filesystem::resize_file(folder + file.name, file.bytes, error);  // sparse: no disk taken
      CHILD_CHECK(!error, 2);
    }
    const std::string inside = folder + "logfile_2026-10-01_00-00-00.txt/logfile_2026-10-01_00-00-00.txt";
    std::filesystem::create_directory(folder + "logfile_2026-10-01_00-00-00.txt");
    std::ofstream(inside) << "kept";
    const std::string target = sandbox.Root() + "/elsewhere.txt";
    std::ofstream(target).put('x');
    std::filesystem::resize_file(target, 8 * kMB, error);
    std::filesystem::create_symlink(target, folder + "logfile_2026-10-02_00-00-00.old.txt", error);
    CHILD_CHECK(!error, 3);

    const pid_t pid = StartServer(sandbox, port);
    Reaper reaper(pid);
    CHILD_CHECK(pid > 0, 4);
    const std::string log = NewestLogFile(sandbox);
    CHILD_CHECK(log > folder + "logfile_2026-12-03_08-00-00.txt", 5);  // the start's own
    CHILD_CHECK(::kill(pid, SIGTERM) == 0 && WaitForExit(pid, std::chrono::seconds(60)) == 0, 6);
    reaper.Release();

    uint64_t earlier = 0;  // what is left of the earlier starts' files
    for (const Left& file : files) {
      const bool there = std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + file.name));
      if (there == file.removed) std::fprintf(stderr, "%s: %s\n", file.name.c_str(), there ? "left" : "removed");
      CHILD_CHECK(there != file.removed, 7);
      if (there) CHILD_CHECK(std::filesystem::file_size(folder + file.name) == file.bytes, 8);
      if (there && file.name.rfind("logfile_2026-12", 0) == 0) earlier += file.bytes;
    }
    CHILD_CHECK(earlier + 10 * kMB <= 20 * kMB, 9);  // with room for the new file's 10 MB
    CHILD_CHECK(ReadBytes(inside) == "kept", 10);
    CHILD_CHECK(std::filesystem::is_symlink(folder + "logfile_2026-10-02_00-00-00.old.txt"), 11);
    CHILD_CHECK(std::filesystem::file_size(target) == 8 * kMB, 12);
    CHILD_CHECK(ReadBytes(log).find("Log files of earlier starts removed (oldest first): "
                                    "logfile_2026-12-01_10-00-00.old.txt\n") != std::string::npos,
                13);
    return 0;
  }));
}
