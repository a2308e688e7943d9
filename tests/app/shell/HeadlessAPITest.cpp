// The phone API of the real headless program through its JSON-RPC server: the root object's
// listing, values and refusals, a changed option applied, saved and read back from
// Config.xml (a section the program does not know kept), the file whole after SIGTERM, and
// "doHTTPRequestAsync" against a small HTTP server of the test's own, with its
// "http-request" callback reaching the client; "authenticate" answered while the phone's start
// is held back, a request that needs the phone once the start is done; the failures of the
// methods that answer through a callback as the reference writes them, empties left out; an
// ended object's number, of each kind a client keeps, given to no object made after it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/silent_udp_port.h"

namespace {

using namespace headless;

const char kUnknownSection[] = "<future_section>\n  <kept>yes &amp; more</kept>\n</future_section>\n";

// Answers one HTTP request on 127.0.0.1 with 404 and a short page, keeping the request line.
class OneShotHTTPServer {
 public:
  OneShotHTTPServer() : fd_(ListenOnLoopback(&port_)) {
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 30000) != 1) return;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 10000) != 1) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      requestLine_ = request.substr(0, request.find("\r\n"));
      const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone";
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    });
  }
  ~OneShotHTTPServer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  // After the answer went out.
  std::string RequestLine() {
    if (thread_.joinable()) thread_.join();
    return requestLine_;
  }

 private:
  int port_ = 0;
  int fd_;
  std::thread thread_;
  std::string requestLine_;
};

int WalkSaveAndStop() {
  return peertest::InLoopbackNamespace([] {
    ServedProgram program(kUnknownSection);
    CHILD_CHECK(program.pid > 0, 2);
    WsTestClient client;
    CHILD_CHECK(client.Connect(program.port), 4);
    CHILD_CHECK(Call(client, Request(1, "authenticate", std::string("\"") + kToken + "\"")) == Result(1, "true"), 5);
    const std::string root = ObjectOf(Call(client, Request(2, "getRootObject", "")));
    CHILD_CHECK(!root.empty(), 6);

    // The class constants, then the properties, each sorted by name.
    const std::set<std::string> constants = {
        "versionPhone",         "versionPhoneBuild",   "versionPhoneMajor",          "versionPhoneMinor",
        "versionPhoneRevision", "operatingSystemName", "operatingSystemArchitecture"};
    const std::set<std::string> properties = {"constants",
                                              "activeObjects",
                                              "calls",
                                              "accounts",
                                              "conferences",
                                              "contacts",
                                              "countries",
                                              "activeCall",
                                              "activeConference",
                                              "audioPlayers",
                                              "provision",
                                              "googleAnalytics",
                                              "permissionManager",
                                              "historyService",
                                              "testing",
                                              "safeMode",
                                              "isMaximized",
                                              "isMinimized",
                                              "isStarted",
                                              "updateApplication",
                                              "optionsGeneral",
                                              "optionsVideo",
                                              "optionsAudio",
                                              "optionsHID",
                                              "optionsDiagnostic",
                                              "optionsNetwork",
                                              "optionsPopup",
                                              "optionsProvision",
                                              "optionsIAX",
                                              "optionsRTP",
                                              "optionsSIP",
                                              "optionsSTUN",
                                              "optionsMSRP",
                                              "optionsChat",
                                              "optionsCrashHandler",
                                              "optionsForwardingAndAutoAnswer",
                                              "openURLOnEvent",
                                              "optionsGUI",
                                              "optionsContactService",
                                              "optionsProfile",
                                              "optionsCodecsGlobal",
                                              "optionsShortcut",
                                              "narvioService",
                                              "versionLibraryRevision",
                                              "brandingPhoneName",
                                              "brandingCompanyName",
                                              "brandingCompanyURL",
                                              "brandingCompanyEmail",
                                              "brandingCompanyCopyright",
                                              "brandingCompanyCopyrightURL",
                                              "brandingTutorialURL",
                                              "brandingAccountWizardMode",
                                              "tlsErrors",
                                              "optionsProxy"};
    CHILD_CHECK(properties.size() == 54, 7);
    std::string listing;
    for (const std::set<std::string>* names : {&constants, &properties})
      for (const std::string& name : *names) listing += (listing.empty() ? "\"" : ",\"") + name + "\"";
    CHILD_CHECK(Call(client, Request(3, "listProperties", root)) == Result(3, "[" + listing + "]"), 8);

    struct Row {
      std::string method, params;
      std::string value;  // the result, or with error a part of the reply
      bool error = false;
    };
    const std::vector<Row> rows = {
        {"get", root + R"(,"isStarted")", "true"},
        {"get", root + R"(,"versionLibraryRevision")", R"("v2.10.20.14")"},
        {"get", root + R"(,"versionPhoneBuild")", R"("Vorlan5 5.6.13 for Linux 64bit")"},
        {"get", root + R"(,"operatingSystemName")", R"("Linux")"},
        {"get", root + R"(,"testing")", "false"},
        {"get", root + R"(,"historyService")", R"("type":"scriptObject")", true},  // the reply names the object
        {"set", root + R"(,"isStarted",false)", "Could not set the value", true},
        {"set", root + R"(,"optionsSIP",1)", "Could not set the value", true},
        {"execute", root + R"(,"start")", "1"},          // the host started the phone
        {"execute", root + R"(,"getTestObject")", "1"},  // not in testing mode
        {"execute", root + R"(,"setWindowSize",1)", "2"},
        {"execute", root + R"(,"minimize")", "1"},  // no window to send it to
        {"execute", root + R"(,"registerCallback","nothing",{"type":"scriptObject","scriptObject":3})", "1"},
    };
    int id = 10;
    for (const Row& row : rows) {
      ++id;
      const std::string reply = Call(client, Request(id, row.method, row.params));
      if (row.error ? reply.find(row.value) == std::string::npos : reply != Result(id, row.value)) {
        std::fprintf(stderr, "row %s %s: expected %s\n", row.method.c_str(), row.params.c_str(), row.value.c_str());
        return 9;
      }
    }

    // A changed option, applied and saved; the "phone" callback hears the save.
    std::vector<std::string> callbacks;
    CHILD_CHECK(CallAnswering(client,
                              Request(40, "execute",
                                      root + R"(,"registerCallback","phone",{"type":"scriptObject","scriptObject":9})"),
                              callbacks) == Result(40, "0"),
                10);
    const std::string sip = ObjectOf(Call(client, Request(41, "get", root + R"(,"optionsSIP")")));
    CHILD_CHECK(!sip.empty() && sip != root, 11);
    CHILD_CHECK(
        Call(client, Request(42, "set", sip + R"(,"domainName","e2e.example")")) == Result(42, R"("e2e.example")"), 12);
    CHILD_CHECK(Call(client, Request(43, "get", sip + R"(,"domainName")")) == Result(43, R"("e2e.example")"), 13);
    CHILD_CHECK(
        CallAnswering(client, Request(44, "execute", root + R"(,"applyOptions")"), callbacks) == Result(44, "0"), 14);
    callbacks.clear();
    CHILD_CHECK(CallAnswering(client, Request(45, "execute", root + R"(,"saveOptions")"), callbacks) == Result(45, "0"),
                15);
    bool saved = false;
    for (const std::string& c : callbacks)
      saved = saved || c.find(R"("scriptObject":9},"options_save")") != std::string::npos;
    CHILD_CHECK(saved, 16);
    std::string written = ReadBytes(program.sandbox.Config());
    CHILD_CHECK(written.find("<domain>e2e.example</domain>") != std::string::npos, 17);
    CHILD_CHECK(written.find(kToken) != std::string::npos, 18);
    CHILD_CHECK(written.find("<port>" + std::to_string(program.port) + "</port>") != std::string::npos, 19);
    CHILD_CHECK(written.find("<kept>yes &amp; more</kept>") != std::string::npos, 20);  // a section we do not know

    // An HTTP request: the data percent-encoded after "&", the answer to the callback.
    OneShotHTTPServer http;
    CHILD_CHECK(http.Port() > 0, 21);
    const std::string url = "http://127.0.0.1:" + std::to_string(http.Port()) + "/page?x=1";
    CHILD_CHECK(
        CallAnswering(client,
                      Request(46, "execute",
                              root + R"(,"registerCallback","http-request",{"type":"scriptObject","scriptObject":11})"),
                      callbacks) == Result(46, "0"),
        22);
    CHILD_CHECK(Call(client, Request(47, "execute", root + R"(,"doHTTPRequestAsync",7,0,")" + url + R"(","a b=c")")) ==
                    Result(47, "0"),
                23);
    std::string event;
    CHILD_CHECK(client.Receive(event, 20000), 24);
    event = Compact(event);
    std::fprintf(stderr, "< %s\n", event.c_str());
    CHILD_CHECK(event.find(R"("params":[{"type":"scriptObject","scriptObject":11},7,")" + url + R"(",404,"gone"])") !=
                    std::string::npos,
                25);
    std::smatch callbackId;
    CHILD_CHECK(std::regex_search(event, callbackId, std::regex(R"re("id":("[^"]*"|[0-9]+))re")), 26);
    CHILD_CHECK(client.SendText(R"({"jsonrpc":"2.0","id":)" + callbackId[1].str() + R"(,"result":null})"), 27);
    CHILD_CHECK(http.RequestLine() == "GET /page?x=1&a%20b%3Dc HTTP/1.1", 28);

    // A shortcut added through "optionsShortcut" reaches Config.xml with the next save.
    const std::string shortcuts = ObjectOf(Call(client, Request(48, "get", root + R"(,"optionsShortcut")")));
    CHILD_CHECK(!shortcuts.empty(), 33);
    callbacks.clear();
    CHILD_CHECK(CallAnswering(client,
                              Request(49, "execute",
                                      shortcuts + R"(,"addShortcut",true,false,false,false,40,"answer",)" +
                                          R"({"type":"scriptObject","scriptObject":12})"),
                              callbacks) == Result(49, "0"),
                34);
    CHILD_CHECK(Call(client, Request(50, "execute",
                                     shortcuts + R"(,"addShortcut",false,false,false,false,40,"answer",)" +
                                         R"({"type":"scriptObject","scriptObject":12})")) == Result(50, "3"),
                35);
    CHILD_CHECK(Call(client, Request(51, "get", shortcuts + R"(,"count")")) == Result(51, "1"), 36);
    CHILD_CHECK(CallAnswering(client, Request(52, "execute", root + R"(,"saveOptions")"), callbacks) == Result(52, "0"),
                37);
    const std::string withShortcut = ReadBytes(program.sandbox.Config());
    CHILD_CHECK(withShortcut.find("<key>F5</key>") != std::string::npos, 38);
    CHILD_CHECK(withShortcut.find(R"(<action type="string">answer</action>)") != std::string::npos, 39);
    written = withShortcut;

    // SIGTERM leaves the saved file as it was: whole, nothing lost.
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 29);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 30);
    program.reaper.Release();
    const std::string after = ReadBytes(program.sandbox.Config());
    CHILD_CHECK(after == written, 31);
    CHILD_CHECK(after.size() > 9 && after.compare(after.size() - 11, 11, "</options>\n") == 0, 32);
    return 0;
  });
}

TEST(HeadlessAPI, WalksTheRootObjectSavesTheOptionsAndEndsWithTheFileWhole) { ExpectPassed(WalkSaveAndStop()); }

// Values of each JSON kind set through "set" on a property of each type: the answer is the
// value as the property took it, which a "get" reads, "saveOptions" writes and the next start
// reads back; a real, null and an array are no value. The enumeration takes only its
// constants: anything else is error 5 naming them, and it keeps what it had.
TEST(HeadlessAPI, ASetIsAnsweredReadSavedAndReadAfterARestartAsThePropertyTookIt) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    struct Property {
      const char* object;
      const char* name;
    };
    const Property properties[] = {{"optionsRTP", "port"},                      // integer
                                   {"optionsNetwork", "IPVersionPreference"},   // enumeration
                                   {"optionsSIP", "useReliableProvisional"},   // boolean
                                   {"optionsSIP", "domainName"}};              // text
    struct Row {
      const char* value;
      const char* taken[4];  // per property; nullptr: refused
    };
    const Row rows[] = {
        {"1.9", {"0", nullptr, "false", R"("")"}},
        {"3", {"3", nullptr, "true", R"("")"}},
        {"-1", {"-1", nullptr, "true", R"("")"}},
        {R"("ipv6")", {"0", nullptr, "false", R"("ipv6")"}},
        {"null", {"0", nullptr, "false", R"("")"}},
        {"[2]", {"0", nullptr, "false", R"("")"}},
        {"2", {"2", "2", "true", R"("")"}},
    };
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 1);
    auto reaper = std::make_unique<Reaper>(pid);
    auto client = std::make_unique<AccountClient>();
    CHILD_CHECK(client->Open(port), 2);
    std::string objects[4];
    const auto find = [&] {
      for (size_t i = 0; i < 4; ++i) objects[i] = client->Get(client->root, properties[i].object);
      return std::all_of(std::begin(objects), std::end(objects), [](const std::string& o) { return !o.empty(); });
    };
    CHILD_CHECK(find(), 3);
    const std::string kept = "1";  // the enumeration's value before the table
    CHILD_CHECK(client->Set(objects[1], properties[1].name, kept), 4);
    for (const Row& row : rows) {
      std::string expected[4];
      for (size_t i = 0; i < 4; ++i) {
        const std::string reply =
            CallAnswering(client->ws,
                          Request(++client->id, "set",
                                  objects[i] + ",\"" + properties[i].name + "\"," + row.value),
                          client->callbacks);
        const bool refused = row.taken[i] == nullptr;
        expected[i] = refused ? kept : row.taken[i];
        const bool answered =
            refused ? reply.find(R"("code":5,"message":"Could not set the value")") != std::string::npos &&
                          reply.find(R"x("the value must be one of 0 (auto), 1 (ipv4), 2 (ipv6)")x") != std::string::npos
                    : reply.find(R"({"result":)" + expected[i] + R"(,"jsonrpc")") != std::string::npos;
        if (!answered) std::fprintf(stderr, "%s of %s: %s\n", row.value, properties[i].name, reply.c_str());
        CHILD_CHECK(answered, 5);
        CHILD_CHECK(client->Get(objects[i], properties[i].name) == expected[i], 6);
      }
      CHILD_CHECK(client->Execute(client->root, "saveOptions").find(R"("result":0)") != std::string::npos, 7);
      client.reset();
      CHILD_CHECK(::kill(pid, SIGTERM) == 0, 8);
      CHILD_CHECK(ExitReported(pid, sandbox, std::chrono::seconds(60)) == 0, 9);
      reaper->Release();
      pid = StartServer(sandbox, port);
      CHILD_CHECK(pid > 0, 10);
      reaper = std::make_unique<Reaper>(pid);
      client = std::make_unique<AccountClient>();
      CHILD_CHECK(client->Open(port), 11);
      CHILD_CHECK(find(), 12);
      for (size_t i = 0; i < 4; ++i) {
        const std::string read = client->Get(objects[i], properties[i].name);
        if (read != expected[i])
          std::fprintf(stderr, "%s of %s after the restart: %s\n", row.value, properties[i].name, read.c_str());
        CHILD_CHECK(read == expected[i], 13);
      }
    }
    CHILD_CHECK(ReadBytes(sandbox.Config()).find("<ip_version_preference>ipv6</ip_version_preference>") !=
                    std::string::npos,
                14);
    client.reset();
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 15);
    CHILD_CHECK(ExitReported(pid, sandbox, std::chrono::seconds(60)) == 0, 16);
    reaper->Release();
    return 0;
  }));
}

// Every setting stored as a text of its table takes through "set" only the table's numbers: a
// number past the table (the bound plus one, ten times it), a negative one, 2^31, one whose low
// 32 bits name a row, a text and a truth value are error 5 naming the numbers, 2^63 is -32602;
// the setting keeps its value, "saveOptions" writes its text and the next start reads it back.
// (recordFormat 99 was answered 99, saved as an empty element and read as 0 after a restart.)
TEST(HeadlessAPI, EveryEnumerationStoredAsTextRefusesWhatItsTableLacksAndKeepsItsValueOverARestart) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    struct Setting {
      const char* object;
      const char* name;
      int kept;             // a number of the table other than the default
      const char* element;  // in Config.xml, with its text for kept
      int past;             // the table's largest number plus one
    };
    const Setting settings[] = {
        {"optionsGeneral", "recordFormat", 1, "<record_format>mp3</record_format>", 2},
        {"optionsGeneral", "recordMode", 3, "<record_mode>stereo</record_mode>", 4},
        {"optionsGeneral", "onTransferRequestMode", 0, "<on_transfer_request_style>accept</on_transfer_request_style>",
         2},
        {"optionsSIP", "protocolSuite", 3, "<protocol_suite>tlsv1_2</protocol_suite>", 5},
        {"optionsProxy", "proxyMode", 2, "<mode>manual</mode>", 3},
        {"optionsVideo", "captureFrameRate", 2, "<capture_fps>30fps</capture_fps>", 3},
        {"optionsAudio", "automaticGainControlMode", 4, "<agc_mode>hybrid</agc_mode>", 5},
        {"optionsForwardingAndAutoAnswer", "mode", 3, "<mode>forward_delay</mode>", 5},
        {"optionsNetwork", "IPVersionPreference", 2, "<ip_version_preference>ipv6</ip_version_preference>", 3},
    };
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 1);
    Reaper reaper(pid);
    auto client = std::make_unique<AccountClient>();
    CHILD_CHECK(client->Open(port), 2);
    int failed = 0;
    for (const Setting& setting : settings) {
      const std::string object = client->Get(client->root, setting.object);
      CHILD_CHECK(!object.empty(), 3);
      const std::string kept = std::to_string(setting.kept);
      CHILD_CHECK(client->Set(object, setting.name, kept) && client->Get(object, setting.name) == kept, 4);
      const std::string refusals[] = {std::to_string(setting.past),
                                      std::to_string(setting.past * 10),
                                      "-1",
                                      "2147483648",
                                      std::to_string((int64_t{1} << 32) + setting.kept),
                                      "\"" + kept + "\"",
                                      "true"};
      for (const std::string& value : refusals) {
        const std::string reply = CallAnswering(
            client->ws, Request(++client->id, "set", object + ",\"" + setting.name + "\"," + value), client->callbacks);
        if (reply.find(R"({"error":{"code":5,"message":"Could not set the value","data":"the value must be one of )") ==
                std::string::npos ||
            client->Get(object, setting.name) != kept) {
          std::fprintf(stderr, "%s %s: %s, then %s\n", setting.name, value.c_str(), reply.c_str(),
                       client->Get(object, setting.name).c_str());
          ++failed;
        }
      }
      const std::string huge = CallAnswering(
          client->ws, Request(++client->id, "set", object + ",\"" + setting.name + "\",9223372036854775808"),
          client->callbacks);
      if (huge != R"({"error":{"code":-32602,"message":"Invalid argument type."},"jsonrpc":"2.0","id":)" +
                      std::to_string(client->id) + "}") {
        std::fprintf(stderr, "%s 2^63: %s\n", setting.name, huge.c_str());
        ++failed;
      }
    }
    CHILD_CHECK(failed == 0, 5);
    CHILD_CHECK(client->Execute(client->root, "saveOptions").find(R"("result":0)") != std::string::npos, 6);
    const std::string saved = ReadBytes(sandbox.Config());
    for (const Setting& setting : settings) {
      if (saved.find(setting.element) != std::string::npos) continue;
      std::fprintf(stderr, "not saved: %s\n", setting.element);
      ++failed;
    }
    CHILD_CHECK(failed == 0, 7);
    client.reset();
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 8);
    CHILD_CHECK(ExitReported(pid, sandbox, std::chrono::seconds(60)) == 0, 9);
    reaper.Release();
    pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 10);
    Reaper restarted(pid);
    client = std::make_unique<AccountClient>();
    CHILD_CHECK(client->Open(port), 11);
    for (const Setting& setting : settings) {
      const std::string read = client->Get(client->Get(client->root, setting.object), setting.name);
      if (read == std::to_string(setting.kept)) continue;
      std::fprintf(stderr, "%s after the restart: %s\n", setting.name, read.c_str());
      ++failed;
    }
    CHILD_CHECK(failed == 0, 12);
    client.reset();
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 13);
    CHILD_CHECK(ExitReported(pid, sandbox, std::chrono::seconds(60)) == 0, 14);
    restarted.Release();
    return 0;
  }));
}

// A 32-bit setting takes through "set" the numbers its type holds: 2^31, 2^32+5 (which was
// stored as 5) and -2^31-1 are error 5 naming the range, and the setting keeps its value, which
// "saveOptions" writes; 2^31-1 is taken.
TEST(HeadlessAPI, ANumberPastAnIntegerSettingsRangeIsRefusedWithTheRangeAndStoresNothing) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    struct Setting {
      const char* object;
      const char* name;
      const char* element;  // in Config.xml, with its text for 300
    };
    const Setting settings[] = {
        {"optionsGeneral", "autoAway", "<auto_away>300</auto_away>"},
        {"optionsRTP", "port", "<port>300</port>"},
    };
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    int failed = 0;
    for (const Setting& setting : settings) {
      const std::string object = client.Get(client.root, setting.object);
      CHILD_CHECK(!object.empty(), 3);
      CHILD_CHECK(client.Set(object, setting.name, "300") && client.Get(object, setting.name) == "300", 4);
      for (const char* value : {"2147483648", "4294967301", "-2147483649"}) {
        const std::string reply = CallAnswering(
            client.ws, Request(++client.id, "set", object + ",\"" + setting.name + "\"," + value), client.callbacks);
        if (reply != R"({"error":{"code":5,"message":"Could not set the value","data":"the value must be a whole )"
                     R"(number from -2147483648 to 2147483647"},"jsonrpc":"2.0","id":)" +
                         std::to_string(client.id) + "}" ||
            client.Get(object, setting.name) != "300") {
          std::fprintf(stderr, "%s %s: %s, then %s\n", setting.name, value, reply.c_str(),
                       client.Get(object, setting.name).c_str());
          ++failed;
        }
      }
    }
    CHILD_CHECK(failed == 0, 5);
    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 6);
    const std::string saved = ReadBytes(program.sandbox.Config());
    for (const Setting& setting : settings) {
      if (saved.find(setting.element) != std::string::npos) continue;
      std::fprintf(stderr, "not saved: %s\n", setting.element);
      ++failed;
    }
    CHILD_CHECK(failed == 0, 7);
    const std::string general = client.Get(client.root, "optionsGeneral");
    CHILD_CHECK(client.Set(general, "autoAway", "2147483647") && client.Get(general, "autoAway") == "2147483647", 8);
    return 0;
  }));
}

constexpr char kStarted[] = "Started web socket API server.";

// The start held back 3 s after the server listens (the host's test hook): "authenticate" is
// answered meanwhile, before the start is done; "getRootObject", sent right after it, needs
// the phone: its answer comes once the start is done, after the first one.
TEST(HeadlessAPI, AuthenticateIsAnsweredWhileTheStartRunsAndThePhoneOnceItIsUp) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const int port = peertest::FreeLoopbackPort();
    CHILD_CHECK(port > 0, 1);
    Sandbox sandbox(port);
    sandbox.environment.push_back("VORLAN_TEST_HOLD_START_MS=3000");
    const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
    Reaper reaper(pid);
    CHILD_CHECK(pid > 0, 2);
    CHILD_CHECK(peertest::WaitUntilHeld(pid, peertest::Proto::kTcp, port, std::chrono::seconds(60)) ==
                    peertest::Wait::kHeld,
                3);
    WsTestClient client;
    CHILD_CHECK(client.Connect(port), 4);
    CHILD_CHECK(client.SendText(Request(1, "authenticate", std::string("\"") + kToken + "\"")), 5);
    CHILD_CHECK(client.SendText(Request(2, "getRootObject", "")), 6);
    std::string first, second;
    CHILD_CHECK(client.Receive(first, 20000), 7);
    CHILD_CHECK(Compact(first) == Result(1, "true"), 8);
    CHILD_CHECK(ReadBytes(sandbox.Output()).find(kStarted) == std::string::npos, 9);  // still held
    CHILD_CHECK(client.Receive(second, 60000), 10);
    CHILD_CHECK(ReadBytes(sandbox.Output()).find(kStarted) != std::string::npos, 11);
    CHILD_CHECK(!ObjectOf(Compact(second)).empty() && Compact(second).find(R"("id":2)") != std::string::npos, 12);

    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 13);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 14);
    reaper.Release();
    return 0;
  }));
}

// The params of the callback request callbacks[index] holds (compacted), inside their brackets.
std::string ParamsOf(const std::vector<std::string>& callbacks, size_t index) {
  if (index >= callbacks.size()) return "";
  const std::string& c = callbacks[index];
  const size_t from = c.find(R"("params":[)");
  if (from == std::string::npos) return "";
  int depth = 0;
  for (size_t at = from + 9; at < c.size(); ++at) {
    depth += c[at] == '[' ? 1 : c[at] == ']' ? -1 : 0;
    if (depth == 0) return c.substr(from + 10, at - from - 10);
  }
  return "";
}

// Each failure that a method answers through its callback, on the program's defaults with no
// account: the result code, then the callback's params exactly, the empty object the phone
// hands over left out ("" where no callback comes). A history filter removed before and gone
// since is one the service keeps no more.
int FailuresAnswerAsWritten() {
  return peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string handle = R"({"type":"scriptObject","scriptObject":41})";
    const std::string accounts = ObjectOf(Call(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")")));
    const std::string history =
        ObjectOf(Call(client.ws, Request(++client.id, "get", client.root + R"(,"historyService")")));
    CHILD_CHECK(!accounts.empty() && !history.empty(), 3);

    // A filter made and removed; once nothing holds it, its id names no object.
    size_t before = client.callbacks.size();
    CHILD_CHECK(client.Execute(history, "addFilter", handle).find(R"("result":0)") != std::string::npos, 4);
    const std::string filter = ObjectReportedTo(client.callbacks, before, handle);
    CHILD_CHECK(!filter.empty(), 5);
    CHILD_CHECK(client.Execute(history, "removeFilter", filter).find(R"("result":0)") != std::string::npos, 6);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Call(client.ws, Request(++client.id, "listMethods", filter)).find("Invalid API object.") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < gone)
      ::poll(nullptr, 0, 50);
    CHILD_CHECK(
        Call(client.ws, Request(++client.id, "listMethods", filter)).find("Invalid API object.") != std::string::npos,
        7);

    const struct {
      const char* name;
      const std::string& object;
      const char* method;
      std::string arguments;
      int result;
      std::string params;  // the callback's, "" for none
    } cases[] = {
        {"an empty separator", client.root, "createContactCSVImport", R"("","\"",)" + handle, 12, handle + ",12"},
        {"an empty quote", client.root, "createContactCSVImport", R"(",","",)" + handle, 12, handle + ",12"},
        {"an account out of range", accounts, "itemAt", "0," + handle, 12, handle + ",12"},
        {"a call without a default account", client.root, "createCall", R"("bob",false,null,)" + handle, 1,
         handle + ",1"},
        {"a call to an empty number", client.root, "createCall", R"("",false,null,)" + handle, 3, ""},
        {"a filter removed before", history, "removeFilter", filter, 1, ""},
    };
    int step = 10;
    for (const auto& c : cases) {
      before = client.callbacks.size();
      const std::string reply = Compact(client.Execute(c.object, c.method, c.arguments));
      const bool answered = reply.find(R"("result":)" + std::to_string(c.result) + ",") != std::string::npos;
      const std::string params = ParamsOf(client.callbacks, before);
      const bool called = c.params.empty() ? client.callbacks.size() == before
                                           : client.callbacks.size() == before + 1 && params == c.params;
      if (!answered || !called)
        std::fprintf(stderr, "%s: %s; callback params %s\n", c.name, reply.c_str(), params.c_str());
      CHILD_CHECK(answered, step);
      CHILD_CHECK(called, step + 1);
      step += 2;
    }
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 40);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 41);
    program.reaper.Release();
    return 0;
  });
}

TEST(HeadlessAPI, FailuresThatAnswerThroughACallbackAnswerAsTheReferenceWritesThem) {
  ExpectPassed(FailuresAnswerAsWritten());
}

using SilentUdpPeer = peertest::SilentUdpPort;  // takes a call's INVITE and never answers

// Each kind of object whose number a client keeps, made and ended through the API a few times
// over: once an object has ended its number answers "Invalid API object.", and no object made
// after it, of its kind or another, is given that number (one that was read, and could hang
// up, the newer call made where the ended one had been).
TEST(HeadlessAPI, AnEndedObjectsNumberNamesNoObjectMadeAfterIt) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string handle = R"({"type":"scriptObject","scriptObject":41})";
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    const std::string history = ObjectOf(client.Get(client.root, "historyService"));
    const std::string players = ObjectOf(client.Get(client.root, "audioPlayers"));
    const std::string active = ObjectOf(client.Get(client.root, "activeObjects"));
    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    CHILD_CHECK(!accounts.empty() && !history.empty() && !players.empty() && !active.empty() && !services.empty(), 3);
    // The object a method hands to handle with 0, pinned while its callback runs (a new contact
    // is held by nothing else).
    const auto reported = [&](const std::string& object, const std::string& method, const std::string& arguments,
                              bool pin) {
      const size_t before = client.callbacks.size();
      std::string made;
      const std::string request = Request(++client.id, "execute", object + ",\"" + method + "\"," + arguments);
      if (!client.ws.SendText(request)) return made;
      std::string message;
      while (client.ws.Receive(message, 20000)) {
        message = Compact(message);
        if (message.find(R"("method":"callback")") == std::string::npos) break;
        client.callbacks.push_back(message);
        made = ObjectReportedTo(client.callbacks, before, handle);
        if (pin && !made.empty())
          CallAnswering(client.ws, Request(++client.id, "execute", active + R"(,"addObject",)" + made),
                        client.callbacks);
        std::smatch id;
        if (!std::regex_search(message, id, std::regex(R"re("id":("[^"]*"|[0-9]+))re")) ||
            !client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})"))
          return std::string();
      }
      return made;
    };
    const std::string local = [&] {
      const std::string service = reported(services, "itemAt", "0," + handle, true);
      return !service.empty() && client.AnswerUntil([&] { return client.Get(service, "state") == "3"; }) ? service
                                                                                                          : "";
    }();
    CHILD_CHECK(!local.empty(), 4);
    // An account of user at a registrar that is not there: its calls go all the same.
    const auto account = [&](const std::string& user) {
      return reported(accounts, "addAccount",
                      "0,\"" + user + "\",\"" + user + "@127.0.0.1\",\"secret\",\"127.0.0.1:5060\",\"\",\"\"," + handle,
                      false);
    };
    const std::string alice = account("alice");
    CHILD_CHECK(!alice.empty(), 5);
    SilentUdpPeer silent;
    CHILD_CHECK(silent.port > 0, 6);
    const std::string number = "sip:nobody@127.0.0.1:" + std::to_string(silent.port);

    struct Kind {
      const char* name;
      std::function<std::string()> make;             // a new object's number, "" when none came
      std::function<bool(const std::string&)> end;   // ends it
    };
    const Kind kinds[] = {
        {"call",
         [&] {
           // The account takes its first call once its engine side is up, a moment after it was added.
           std::string call;
           const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           while (call.empty() && std::chrono::steady_clock::now() < until) {
             call = reported(client.root, "createCall", "\"" + number + "\",false,\"\"," + handle, false);
             if (call.empty()) ::poll(nullptr, 0, 100);
           }
           return call;
         },
         [&](const std::string& call) { return client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos; }},
        {"account", [&] { return account("carol" + std::to_string(client.id)); },
         [&](const std::string& account) {
           return client.Execute(accounts, "removeAccount", account).find(R"("result":0)") != std::string::npos;
         }},
        {"contact", [&] { return reported(local, "addContact", handle, true); },
         [&](const std::string& contact) {
           return client.Execute(active, "removeObject", contact).find(R"("result":0)") != std::string::npos;
         }},
        {"history filter", [&] { return reported(history, "addFilter", handle, false); },
         [&](const std::string& filter) {
           return client.Execute(history, "removeFilter", filter).find(R"("result":0)") != std::string::npos;
         }},
        {"audio player",
         [&] {
           if (client.Execute(players, "addPlayer").find(R"("result":0)") == std::string::npos) return std::string();
           const std::string count = client.Get(players, "count");
           return reported(players, "itemAt", std::to_string(std::atoi(count.c_str()) - 1) + "," + handle, false);
         },
         [&](const std::string& player) {
           return client.Execute(players, "removePlayer", player).find(R"("result":0)") != std::string::npos;
         }},
        {"CSV import", [&] { return reported(client.root, "createContactCSVImport", R"(",","\"",)" + handle, false); },
         [&](const std::string& import) { return client.Execute(import, "release").find("error") == std::string::npos; }},
    };
    const auto gone = [&](const std::string& object) {
      return Call(client.ws, Request(++client.id, "listMethods", object)).find("Invalid API object.") !=
             std::string::npos;
    };
    std::vector<std::string> ended;
    int step = 10;
    for (const Kind& kind : kinds) {
      for (int round = 0; round < 8; ++round) {
        const std::string object = kind.make();
        if (object.empty() || std::find(ended.begin(), ended.end(), object) != ended.end())
          std::fprintf(stderr, "%s, round %d: made %s, ended before: %zu\n", kind.name, round, object.c_str(),
                       ended.size());
        CHILD_CHECK(!object.empty(), step);
        CHILD_CHECK(std::find(ended.begin(), ended.end(), object) == ended.end(), step + 1);
        CHILD_CHECK(kind.end(object), step + 2);
        CHILD_CHECK(client.AnswerUntil([&] { return gone(object); }), step + 3);
        ended.push_back(object);
      }
      step += 5;
    }
    for (const std::string& object : ended) CHILD_CHECK(gone(object), 50);
    CHILD_CHECK(StopProgram(program), 51);
    return 0;
  }));
}

}  // namespace
