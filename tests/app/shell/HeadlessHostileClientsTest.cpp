// The real headless program's JSON-RPC server under clients that misbehave, each row in a
// network namespace of its own: a client that never reads while it sends huge ids, two
// connections that pipeline requests without a token, silent TCP connections reopened as
// they close, silent and idle strangers of the owner's own address, two thousand upgraded connections that never
// authenticate under a limit of 1024 descriptors, a callback left unanswered, ten connections
// whose held requests give their memory back once they ran, and a client that makes the phone
// keep objects for it without end. Meanwhile an authenticated client of
// another address is served, and the program's memory, threads and descriptors are read
// from /proc before and after.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "HeadlessProgram.h"

namespace {

using namespace headless;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An authenticated round trip takes no longer than this while the others misbehave.
constexpr auto kServedWithin = std::chrono::milliseconds(1000);

// A number from /proc/PID/status ("VmRSS" in kB, "Threads"), or -1.
long StatusValue(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return -1;
}
long RssKb(pid_t pid) { return StatusValue(pid, "VmRSS"); }
long Threads(pid_t pid) { return StatusValue(pid, "Threads"); }
long Descriptors(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return error ? -1 : n;
}
// The program's sockets among them: what its connections hold. Its start goes on beside the
// server (the history file and its log are opened on a thread of their own), so on a busy
// machine the files it opens then come after a count taken once the server answers.
long Sockets(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(it->path(), unread).native().rfind("socket:", 0) == 0) ++n;
  }
  return error ? -1 : n;
}

// The bound on the program's growth. A sanitised program's allocator also keeps freed memory,
// per-thread caches and the fake stacks of the threads each new connection starts, which read
// as growth of their own under load (up to 80 MB in the flood row on a busy machine); the
// unbounded growth the rows guard against (150 MB a second) still shows far beyond its bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kGrowthBoundKb = 256 * 1024;
#else
constexpr long kGrowthBoundKb = 64 * 1024;
#endif

// What calls that make nothing may add: a sanitised program's frees fill its quarantine (16 MB,
// below) before they are reused; the optimised run of the same row holds the tight bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRefusedGrowthKb = 20 * 1024;
#else
constexpr long kRefusedGrowthKb = 2 * 1024;
#endif

// Quarantined frees of a sanitised program would read as growth: keep the quarantine small.
void SmallSanitiserQuarantine() {
  const char* current = std::getenv("ASAN_OPTIONS");
  std::string options = current ? current : "";
  ::setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "quarantine_size_mb=16").c_str(), 1);
}

std::string Request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":[)" + params +
         "]}";
}

// The client that must be served meanwhile: its own address, authenticated, the root known.
struct ServedClient {
  bool Open(int port) {
    ws.SetSource("127.0.0.2");
    if (!ws.Connect(port)) return false;
    if (Call(ws, Request(1, "authenticate", std::string("\"") + kToken + "\"")) !=
        R"({"result":true,"jsonrpc":"2.0","id":1})")
      return false;
    root = ObjectOf(Call(ws, Request(2, "getRootObject", "")));
    return !root.empty();
  }
  // One "get" answered within kServedWithin.
  bool Served() {
    const auto start = Clock::now();
    std::string reply;
    if (!ws.SendText(Request(3, "get", root + R"(,"versionPhoneMajor")")) ||
        !ws.Receive(reply, static_cast<int>(kServedWithin.count())))
      return false;
    const auto took = Clock::now() - start;
    if (Compact(reply).find(R"("id":3)") == std::string::npos) return false;
    if (took > kServedWithin) std::fprintf(stderr, "served after %lld ms\n", static_cast<long long>(took / 1ms));
    return took <= kServedWithin;
  }
  // Served on every round while busy() holds.
  template <class Busy>
  bool ServedWhile(Busy busy) {
    int rounds = 0;
    while (busy()) {
      if (!Served()) return false;
      ++rounds;
    }
    std::fprintf(stderr, "served %d rounds\n", rounds);
    return rounds > 0 && Served();
  }
  // The "phone" callback registered (request id): the program tells this client of the
  // phone's events, which it answers only where the row does.
  bool WatchPhone(int id) {
    std::vector<std::string> callbacks;
    return CallAnswering(
               ws,
               Request(id, "execute", root + R"(,"registerCallback","phone",{"type":"scriptObject","scriptObject":9})"),
               callbacks) == R"({"result":0,"jsonrpc":"2.0","id":)" + std::to_string(id) + "}";
  }
  // A CSV import asked for (request 3): its callback comes before its answer, and while it is
  // unanswered the program waits for it, taking the client's further requests inside that wait.
  bool AskForAnImport() {
    return ws.SendText(Request(3, "execute",
                               root + R"(,"createContactCSVImport",",","\"",)"
                                      R"({"type":"scriptObject","scriptObject":5})"));
  }
  WsTestClient ws;
  std::string root;
};

// The program (under a small sanitiser quarantine, for the rows that read its memory), the
// client served meanwhile, and the program's RSS once both are up.
// rpcSettings: more of the "rpc_api" section, as ServedProgram takes it.
struct WatchedProgram {
  explicit WatchedProgram(const std::string& rpcSettings = "") : program("", "", {}, rpcSettings) {}
  const bool quarantine = (SmallSanitiserQuarantine(), true);  // before the program starts
  ServedProgram program;
  ServedClient served;
  long rssBefore = 0;
  // 0, or the failing step (2 or 3).
  int Start() {
    if (program.pid <= 0) return 2;
    if (!served.Open(program.port)) return 3;
    rssBefore = RssKb(program.pid);
    return 0;
  }
};

// Sixty requests whose id is 400 KB of text, on one connection that never reads: the ids
// are not echoed, and nothing waits for this client.
int HugeIdsFromAClientThatDoesNotRead() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    ServedProgram& program = watched.program;
    ServedClient& served = watched.served;
    const long rssBefore = watched.rssBefore;
    WsTestClient attacker;
    attacker.SetSource("127.0.0.1");
    CHILD_CHECK(attacker.Connect(program.port), 4);
    std::atomic<bool> sending{true};
    std::thread flood([&] {
      const std::string id = "\"V" + std::string(400 * 1024, 'i') + "\"";
      for (int i = 0; i < 60; ++i)
        if (!attacker.SendText(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"get","params":[1,"x"]})")) break;
      sending.store(false);
    });
    const bool servedMeanwhile = served.ServedWhile([&] { return sending.load(); });
    flood.join();
    CHILD_CHECK(servedMeanwhile, 5);
    const long rssAfter = RssKb(program.pid);
    std::fprintf(stderr, "RSS %ld kB before, %ld kB after\n", rssBefore, rssAfter);
    CHILD_CHECK(rssAfter - rssBefore < kGrowthBoundKb, 6);
    // What came back is the short answer without an id, never the id itself.
    std::string reply;
    CHILD_CHECK(attacker.Receive(reply, 10000), 7);
    CHILD_CHECK(Compact(reply) == R"({"id":null,"jsonrpc":"2.0","error":-32700})", 8);
    return 0;
  });
}

// Two connections pipeline small requests without a token and never read; they are
// reopened whenever the server closes them. Memory stays within kGrowthBoundKb of its start.
int PipeliningFloodOnTwoConnections() {
  return peertest::InLoopbackNamespace([&] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    ServedProgram& program = watched.program;
    ServedClient& served = watched.served;
    const long rssBefore = watched.rssBefore;
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    auto flood = [&] {
      std::string burst;
      for (int i = 0; i < 100; ++i)
        burst += WsTestClient::Frame(
            R"({"jsonrpc":"2.0","id":7,"method":"get","params":[{"type":"scriptObject","scriptObject":1},"x"]})");
      while (!stop.load()) {
        WsTestClient attacker;
        attacker.SetSource("127.0.0.1");
        if (!attacker.Connect(program.port)) continue;
        while (!stop.load() && attacker.SendRaw(burst)) sent.fetch_add(100);
      }
    };
    std::thread first(flood), second(flood);
    long rssPeak = rssBefore;
    const auto end = Clock::now() + 5s;
    bool servedMeanwhile = true;
    while (Clock::now() < end && servedMeanwhile) {
      servedMeanwhile = served.Served();
      rssPeak = std::max(rssPeak, RssKb(program.pid));
    }
    stop.store(true);
    // A sender blocked in a full connection is ended by the server's close or the deadline.
    first.join();
    second.join();
    std::fprintf(stderr, "%ld requests sent; RSS %ld kB before, %ld kB at most\n", sent.load(), rssBefore, rssPeak);
    CHILD_CHECK(servedMeanwhile, 4);
    CHILD_CHECK(rssPeak - rssBefore < kGrowthBoundKb, 5);
    CHILD_CHECK(served.Served(), 6);
    return 0;
  });
}

// Forty silent TCP connections from one address, each reopened as the server closes it: the
// authenticated client is served, and new clients of another address still get in.
int FortySilentConnections() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    ServedProgram& program = watched.program;
    ServedClient& served = watched.served;
    std::atomic<bool> stop{false};
    std::atomic<long> reopened{0};
    std::thread silent([&] {
      std::vector<std::unique_ptr<WsTestClient>> clients(40);
      while (!stop.load()) {
        for (auto& c : clients) {
          if (c && c->Fd() >= 0) {
            pollfd p{c->Fd(), POLLIN, 0};
            char byte;
            if (::poll(&p, 1, 0) != 1 || ::recv(c->Fd(), &byte, 1, MSG_DONTWAIT) > 0) continue;
            reopened.fetch_add(1);
          }
          c = std::make_unique<WsTestClient>();
          c->SetSource("127.0.0.1");
          c->ConnectTcp(program.port);
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 10);  // a pace for the sweep, not a synchronisation
      }
    });
    const auto end = Clock::now() + 6s;  // the first-byte deadline passes more than once
    int rounds = 0;
    bool servedMeanwhile = true, freshServed = true;
    Clock::duration slowest{};
    while (Clock::now() < end && servedMeanwhile && freshServed) {
      servedMeanwhile = served.Served();
      // A new client gets in (it was closed at once while sixteen silent ones held the slots).
      ServedClient fresh;
      const auto start = Clock::now();
      freshServed = fresh.Open(program.port) && fresh.Served();
      slowest = std::max(slowest, Clock::now() - start);
      ++rounds;
    }
    stop.store(true);
    silent.join();
    std::fprintf(stderr, "%d fresh clients served (the slowest in %lld ms), %ld silent connections reopened\n", rounds,
                 static_cast<long long>(slowest / 1ms), reopened.load());
    CHILD_CHECK(servedMeanwhile, 3);
    CHILD_CHECK(freshServed, 4);
    CHILD_CHECK(reopened.load() > 0, 5);  // how often depends on the machine's pace
    return 0;
  });
}

// Connections of a stranger that share the owner's address, each reopened as soon as the
// server closes it: TCP connections that never send a byte, and upgraded ones that never
// authenticate. The first held sweep done, ready holds.
struct StrangersOfTheOwnersAddress {
  StrangersOfTheOwnersAddress(int port, int silentCount, int idleCount)
      : port(port), silentCount(silentCount), idleCount(idleCount), keeper([this] { Keep(); }) {}
  ~StrangersOfTheOwnersAddress() {
    stop.store(true);
    keeper.join();
  }
  void Keep() {
    std::vector<std::unique_ptr<WsTestClient>> silent(silentCount), idle(idleCount);
    // Closed by the server: an end of stream, or (for the upgraded) any frame, its close.
    auto closed = [](const std::unique_ptr<WsTestClient>& c, bool anyByte) {
      if (!c || c->Fd() < 0) return true;
      pollfd p{c->Fd(), POLLIN, 0};
      char byte;
      return ::poll(&p, 1, 0) == 1 && (anyByte || ::recv(c->Fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0);
    };
    while (!stop.load()) {
      for (auto& c : silent) {
        if (!closed(c, false)) continue;
        if (c) reopened.fetch_add(1);
        c = std::make_unique<WsTestClient>();
        c->SetSource("127.0.0.1");
        c->ConnectTcp(port);
      }
      for (auto& c : idle) {
        if (!closed(c, true)) continue;
        if (c) reopened.fetch_add(1);
        c = std::make_unique<WsTestClient>();
        c->SetSource("127.0.0.1");
        if (!c->Connect(port)) c.reset();
      }
      ready.store(true);
      pollfd none{-1, 0, 0};
      ::poll(&none, 1, 5);  // a pace for the sweep, not a synchronisation
    }
  }
  const int port, silentCount, idleCount;
  std::atomic<bool> stop{false}, ready{false};
  std::atomic<long> reopened{0};
  std::thread keeper;
};

// While a stranger holds 40 silent and 64 idle unauthenticated connections from the owner's
// own address, the owner's new connection is upgraded and authenticated within a second, 30
// times out of 30, also once the silent ones have been closed and reopened.
int TheOwnerGetsInBesideStrangersOfItsAddress() {
  return peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    StrangersOfTheOwnersAddress strangers(program.port, 40, 64);
    while (!strangers.ready.load()) ::poll(nullptr, 0, 10);
    int inTime = 0;
    Clock::duration slowest{};
    const auto end = Clock::now() + 30 * 100ms + 2s;  // past the silent ones' first deadline
    for (int round = 0; round < 30; ++round) {
      const auto start = Clock::now();
      WsTestClient owner;
      owner.SetSource("127.0.0.1");
      std::string reply;
      const bool in = owner.Connect(program.port) &&
                      owner.SendText(Request(1, "authenticate", std::string("\"") + kToken + "\"")) &&
                      owner.Receive(reply, static_cast<int>(kServedWithin.count())) &&
                      Compact(reply) == R"({"result":true,"jsonrpc":"2.0","id":1})";
      const auto took = Clock::now() - start;
      slowest = std::max(slowest, took);
      if (in && took <= kServedWithin) ++inTime;
      ::poll(nullptr, 0, static_cast<int>(std::max<long long>(0, ((end - Clock::now()) / 1ms) / (30 - round))));
    }
    std::fprintf(stderr, "%d of 30 in time (the slowest in %lld ms), %ld strangers' connections reopened\n", inTime,
                 static_cast<long long>(slowest / 1ms), strangers.reopened.load());
    CHILD_CHECK(inTime == 30, 3);
    CHILD_CHECK(strangers.reopened.load() > 0, 4);  // the silent ones' deadline passed meanwhile
    return 0;
  });
}

// The objects reachable from the root through properties (at most limit), breadth first.
std::vector<std::string> ReachableObjects(WsTestClient& client, const std::string& root, size_t limit) {
  std::vector<std::string> objects{root};
  std::set<std::string> seen{root};
  int id = 100;
  for (size_t at = 0; at < objects.size() && objects.size() < limit; ++at) {
    std::vector<std::string> callbacks;
    const std::string listed = CallAnswering(client, Request(++id, "listProperties", objects[at]), callbacks);
    static const std::regex name(R"re("([A-Za-z_][A-Za-z0-9_]*)")re");
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), name); it != std::sregex_iterator(); ++it) {
      const std::string property = (*it)[1].str();
      if (property == "result" || property == "jsonrpc" || property == "id" || property == "type") continue;
      const std::string object =
          ObjectOf(CallAnswering(client, Request(++id, "get", objects[at] + ",\"" + property + "\""), callbacks));
      if (!object.empty() && seen.insert(object).second && objects.size() < limit) objects.push_back(object);
    }
  }
  return objects;
}

// Every method of the reachable objects called with arguments of the wrong kinds, three times
// over: what a pass leaves must not grow the program from one pass to the next ("shutdown",
// which ends the program, is left out).
int ABadArgumentSweepThreeTimes() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    ServedClient& client = watched.served;
    const std::vector<std::string> objects = ReachableObjects(client.ws, client.root, 54);
    std::fprintf(stderr, "%zu objects reachable\n", objects.size());
    CHILD_CHECK(objects.size() > 10, 4);
    std::vector<std::pair<std::string, std::string>> calls;
    int id = 1000;
    for (const std::string& object : objects) {
      std::vector<std::string> callbacks;
      const std::string listed = CallAnswering(client.ws, Request(++id, "listMethods", object), callbacks);
      static const std::regex name(R"re("([A-Za-z_][A-Za-z0-9_]*)")re");
      for (auto it = std::sregex_iterator(listed.begin(), listed.end(), name); it != std::sregex_iterator(); ++it) {
        const std::string method = (*it)[1].str();
        if (method == "result" || method == "jsonrpc" || method == "id" || method == "shutdown") continue;
        calls.emplace_back(object, method);
      }
    }
    std::vector<long> rss;
    for (int pass = 1; pass <= 3; ++pass) {
      // Wrong kinds, texts where numbers go (these make searches, filters and items), none,
      // zeros, and mixes of texts, booleans and numbers.
      for (const char* arguments : {R"(,12345,"x",{"type":"empty"},[1,2])", R"(,"x","x","x","x")", "", R"(,0,0,0,0)",
                                    R"(,"x",true,0,"y")", R"(,"",false,"",0)"}) {
        for (const auto& [object, method] : calls) {
          std::vector<std::string> callbacks;
          const std::string reply =
              CallAnswering(client.ws, Request(++id, "execute", object + ",\"" + method + "\"" + arguments), callbacks);
          CHILD_CHECK(reply.find("\"id\":" + std::to_string(id)) != std::string::npos, 5);
        }
      }
      rss.push_back(RssKb(watched.program.pid));
      std::fprintf(stderr, "pass %d: %zu calls, RSS %ld kB\n", pass, calls.size(), rss.back());
    }
    CHILD_CHECK(rss[2] - rss[1] < 16 * 1024, 6);
    CHILD_CHECK(client.Served(), 7);
    return 0;
  });
}

// A request of ws whose callbacks are answered (quietly: thousands are made); the reply,
// compact, and the object the last callback handed over with code 0, if any.
std::string Answered(WsTestClient& ws, const std::string& request, std::string* handed = nullptr) {
  std::string reply;
  if (!ws.SendText(request)) return "";
  while (ws.Receive(reply, 20000)) {
    reply = Compact(reply);
    if (reply.find(R"("method":"callback")") == std::string::npos) return reply;
    const size_t at = reply.find(",0,{");
    if (handed && at != std::string::npos) *handed = ObjectOf(reply.substr(at));
    std::smatch id;
    if (!std::regex_search(reply, id, std::regex(R"re("id":("[^"]*"|[0-9]+))re"))) return "";
    if (!ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})")) return "";
  }
  return "";
}

// A client that makes the phone keep objects for it (history filters, audio players, CSV
// imports, pins) and never lets go reaches the connection's bound: every further one is
// refused with the error that says why, the program grows no more, and the owner is served
// on. A place let go is free again, and all the client held goes with its connection.
int AClientThatHoldsWithoutEndReachesItsBound() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    ServedClient greedy;
    CHILD_CHECK(greedy.Open(watched.program.port), 4);
    WsTestClient& ws = greedy.ws;
    const std::string handle = R"({"type":"scriptObject","scriptObject":5})";
    const auto property = [&](const std::string& name) {
      return ObjectOf(Call(ws, Request(10, "get", greedy.root + ",\"" + name + "\"")));
    };
    const std::string active = property("activeObjects"), history = property("historyService"),
                      players = property("audioPlayers");
    CHILD_CHECK(!active.empty() && !history.empty() && !players.empty(), 5);
    const std::string playersBefore = Call(watched.served.ws, Request(11, "get", players + R"(,"count")"));
    int id = 100;
    const auto execute = [&](const std::string& object, const std::string& method, const std::string& arguments,
                             std::string* handed = nullptr) {
      return Answered(ws, Request(++id, "execute", object + ",\"" + method + "\"" + arguments), handed);
    };
    const std::string refusal =
        R"("error":{"code":6,"message":"Limit reached: this connection holds 16384 objects (pins and kept )"
        R"(filters, players and imports); let some go first"})";
    std::vector<std::string> filters;
    for (int i = 0; i < 100; ++i) {
      std::string filter;
      CHILD_CHECK(execute(history, "addFilter", "," + handle, &filter).find(R"("result":0)") != std::string::npos &&
                      !filter.empty(),
                  6);
      filters.push_back(filter);
    }
    for (int i = 0; i < 20; ++i)
      CHILD_CHECK(execute(players, "addPlayer", "").find(R"("result":0)") != std::string::npos, 7);
    // Pins of one of its filters: each is a place of its own.
    int pinned = 0;
    std::string reply;
    while (pinned < 20000 &&
           (reply = execute(active, "addObject", "," + filters[1])).find(R"("result":0)") != std::string::npos)
      ++pinned;
    std::fprintf(stderr, "%d pins, then: %s\n", pinned, reply.c_str());
    CHILD_CHECK(pinned == 16384 - 120, 8);
    CHILD_CHECK(reply.find(refusal) != std::string::npos, 9);
    const long full = RssKb(watched.program.pid);
    // Held at the bound: each kind refused, no callback for a filter or an import it does not
    // make.
    const std::string importArguments = std::string(R"(,",","\"",)") + handle;
    for (int i = 0; i < 3000; ++i) {
      const std::string asked = i % 4 == 0   ? execute(history, "addFilter", "," + handle)
                                : i % 4 == 1 ? execute(players, "addPlayer", "")
                                : i % 4 == 2 ? execute(greedy.root, "createContactCSVImport", importArguments)
                                             : execute(active, "addObject", "," + filters[1]);
      CHILD_CHECK(asked.find(refusal) != std::string::npos, 10);
    }
    const long after = RssKb(watched.program.pid);
    std::fprintf(stderr, "RSS %ld kB at the start, %ld at the bound, %ld after 3000 refused\n", watched.rssBefore, full,
                 after);
    CHILD_CHECK(full - watched.rssBefore < kGrowthBoundKb, 11);
    CHILD_CHECK(after - full < kRefusedGrowthKb, 12);
    CHILD_CHECK(watched.served.Served(), 13);
    // A place let go is free again, once.
    CHILD_CHECK(execute(active, "removeObject", "," + filters[1]).find(R"("result":0)") != std::string::npos, 14);
    CHILD_CHECK(execute(active, "addObject", "," + filters[1]).find(R"("result":0)") != std::string::npos, 15);
    CHILD_CHECK(execute(history, "removeFilter", "," + filters[0]).find(R"("result":0)") != std::string::npos, 16);
    std::string again;
    CHILD_CHECK(execute(history, "addFilter", "," + handle, &again).find(R"("result":0)") != std::string::npos, 17);
    filters[0] = again;
    CHILD_CHECK(execute(history, "addFilter", "," + handle).find(refusal) != std::string::npos, 18);
    // A kept import takes a place like the others: the last one free, then none is left for a
    // pin until its "release".
    CHILD_CHECK(execute(active, "removeObject", "," + filters[1]).find(R"("result":0)") != std::string::npos, 22);
    std::string import;
    CHILD_CHECK(execute(greedy.root, "createContactCSVImport", importArguments, &import).find(R"("result":0)") !=
                        std::string::npos &&
                    !import.empty(),
                23);
    CHILD_CHECK(execute(active, "addObject", "," + filters[1]).find(refusal) != std::string::npos, 24);
    CHILD_CHECK(execute(greedy.root, "createContactCSVImport", importArguments).find(refusal) != std::string::npos, 25);
    CHILD_CHECK(execute(import, "release", "").find(R"("result":0)") != std::string::npos, 26);
    CHILD_CHECK(execute(active, "addObject", "," + filters[1]).find(R"("result":0)") != std::string::npos, 27);
    // Its connection closed, what it held goes: its filters are no objects any more, its
    // players are gone from the list.
    ServedClient& owner = watched.served;
    CHILD_CHECK(Call(owner.ws, Request(11, "get", players + R"(,"count")")) == Result(11, "20"), 19);
    ws.Close();
    const auto deadline = Clock::now() + 10s;
    bool released = false;
    while (!released && Clock::now() < deadline) {
      released = Call(owner.ws, Request(11, "get", players + R"(,"count")")) == playersBefore;
      for (const std::string& filter : filters)
        released =
            released && Call(owner.ws, Request(13, "get", filter + R"(,"isBusy")")).find("Invalid API object.") !=
                            std::string::npos;
      if (!released) ::poll(nullptr, 0, 50);
    }
    CHILD_CHECK(released, 20);
    CHILD_CHECK(owner.Served(), 21);
    return 0;
  });
}

// A text message that is not UTF-8 ends its connection with 1007; the program serves on.
int TextThatIsNotUtf8() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    WsTestClient client;
    client.SetSource("127.0.0.1");
    CHILD_CHECK(client.Connect(watched.program.port), 4);
    CHILD_CHECK(client.SendText(std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xC0\xAF\"}")), 5);
    uint16_t code = 0;
    CHILD_CHECK(client.ReceiveClose(code, nullptr, 10000), 6);
    CHILD_CHECK(code == 1007, 7);
    CHILD_CHECK(client.WaitClosed(10000), 8);
    CHILD_CHECK(watched.served.Served(), 9);
    return 0;
  });
}

// Two thousand upgraded connections from forty addresses that never authenticate, under a
// limit of 1024 descriptors: most are refused, the rest wait without threads and are closed
// after the deadline to authenticate, and the threads and sockets go back to where they were.
int TwoThousandUnauthenticatedConnections() {
  return peertest::InLoopbackNamespace([] {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;  // the test's own 2,000 sockets
    ::setrlimit(RLIMIT_NOFILE, &own);
    CHILD_CHECK(own.rlim_cur > 2100, 2);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 3);
    const rlimit limit{1024, 1024};
    CHILD_CHECK(::prlimit(program.pid, RLIMIT_NOFILE, &limit, nullptr) == 0, 4);
    ServedClient served;
    CHILD_CHECK(served.Open(program.port), 5);
    const long threadsBefore = Threads(program.pid), socketsBefore = Sockets(program.pid);
    const long rssBefore = RssKb(program.pid);
    std::atomic<bool> opening{true};
    std::atomic<int> upgraded{0};
    std::vector<std::unique_ptr<WsTestClient>> waiting;
    std::thread flood([&] {
      for (int i = 0; i < 2000; ++i) {
        auto c = std::make_unique<WsTestClient>();
        c->SetSource("127.0.1." + std::to_string(1 + i % 40));
        if (c->Connect(program.port)) upgraded.fetch_add(1);
        waiting.push_back(std::move(c));
      }
      opening.store(false);
    });
    const bool servedMeanwhile = served.ServedWhile([&] { return opening.load(); });
    flood.join();
    const long threadsPeak = Threads(program.pid), rssPeak = RssKb(program.pid);
    std::fprintf(stderr, "%d upgraded; threads %ld -> %ld, RSS %ld -> %ld kB, sockets %ld -> %ld, descriptors %ld\n",
                 upgraded.load(), threadsBefore, threadsPeak, rssBefore, rssPeak, socketsBefore, Sockets(program.pid),
                 Descriptors(program.pid));
    CHILD_CHECK(servedMeanwhile, 6);
    CHILD_CHECK(upgraded.load() > 0, 7);
    // They wait without threads of their own (two each would be 256 more). What may still run
    // is the short reading thread of each connection just closed for room or refused: on a
    // machine busy with other rows 170 of them were seen at once as the flood stopped. Those
    // end within moments, long before the waiting ones reach their deadline to authenticate.
    long threadsSettled = threadsPeak, socketsSettled = Sockets(program.pid);
    const auto settle = Clock::now() + 3s;
    while (threadsSettled >= threadsBefore + 32 && Clock::now() < settle) {
      CHILD_CHECK(served.Served(), 8);
      threadsSettled = Threads(program.pid);
      socketsSettled = Sockets(program.pid);
    }
    std::fprintf(stderr, "settled: threads %ld with sockets %ld\n", threadsSettled, socketsSettled);
    CHILD_CHECK(socketsSettled > socketsBefore + 64, 14);  // still waiting, many of them
    CHILD_CHECK(threadsSettled < threadsBefore + 32, 13);
    // The deadline to authenticate closes every one of them; the server's costs go with them.
    const auto deadline = Clock::now() + 40s;
    while (Clock::now() < deadline &&
           (Threads(program.pid) > threadsBefore || Sockets(program.pid) > socketsBefore))
      CHILD_CHECK(served.Served(), 8);
    std::fprintf(stderr, "after the deadline: threads %ld, sockets %ld, descriptors %ld\n", Threads(program.pid),
                 Sockets(program.pid), Descriptors(program.pid));
    CHILD_CHECK(Threads(program.pid) <= threadsBefore, 9);
    CHILD_CHECK(Sockets(program.pid) <= socketsBefore, 10);
    int closed = 0;
    for (auto& c : waiting)
      if (c->WaitClosed(100)) ++closed;
    CHILD_CHECK(closed == static_cast<int>(waiting.size()), 11);
    ServedClient later;  // and a new client gets in
    CHILD_CHECK(later.Open(program.port) && later.Served(), 12);
    return 0;
  });
}

// A callback the client does not answer within the callback timeout: the request that fired
// it gets its error, then the close frame with 1008 and the reason.
int UnansweredCallback() {
  return peertest::InLoopbackNamespace([] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    ServedProgram& program = watched.program;
    ServedClient& client = watched.served;
    ServedClient other;
    CHILD_CHECK(other.Open(program.port), 4);
    CHILD_CHECK(client.WatchPhone(40), 5);
    CHILD_CHECK(client.ws.SendText(Request(41, "execute", client.root + R"(,"saveOptions")")), 6);
    std::string message;
    CHILD_CHECK(client.ws.Receive(message, 20000), 7);
    CHILD_CHECK(Compact(message).find(R"("method":"callback")") != std::string::npos, 8);
    // Not answered.
    CHILD_CHECK(client.ws.Receive(message, 20000), 9);
    std::fprintf(stderr, "< %s\n", Compact(message).c_str());
    CHILD_CHECK(Compact(message) ==
                    R"({"error":{"code":2,"message":"Error executing method : A callback was not answered in time."},)"
                    R"("jsonrpc":"2.0","id":41})",
                10);
    uint16_t code = 0;
    std::string reason;
    CHILD_CHECK(client.ws.ReceiveClose(code, &reason, 20000), 11);
    CHILD_CHECK(code == 1008 && reason == "Callback not answered in time", 12);
    CHILD_CHECK(client.ws.WaitClosed(10000), 13);
    CHILD_CHECK(other.Served(), 14);  // the other connection goes on
    return 0;
  });
}

// A client whose callback waits sends requests without reading, while the application thread
// waits for another client's callback and runs none of them: 64 MB of large ones, and 4 MB of
// the smallest (under the bound's text alone, 66 MB once parsed). What the program holds for
// the client stays bounded in memory, the client is closed with the reason, and the program
// serves on.
struct FloodCase {
  const char* name;
  size_t pad;    // bytes of text in each request's one string
  size_t bytes;  // sent in all, at most
  long boundKb;  // the program's growth meanwhile, below
};
const FloodCase kFloodCases[] = {
    {"64 MB of 256 KB requests", 256 * 1024, 64u << 20, kGrowthBoundKb / 2},
    {"4,000,000 bytes of the smallest requests", 0, 4000000, kGrowthBoundKb / 4},
};

int AFloodWhileACallbackWaits(const FloodCase& row) {
  return peertest::InLoopbackNamespace([&row] {
    WatchedProgram watched;
    if (const int failed = watched.Start()) return failed;
    ServedProgram& program = watched.program;
    // The other client: told of the phone's events, it never answers.
    ServedClient silent;
    CHILD_CHECK(silent.Open(program.port), 4);
    CHILD_CHECK(silent.WatchPhone(3), 5);
    ServedClient flooder;
    CHILD_CHECK(flooder.Open(program.port), 6);
    CHILD_CHECK(flooder.AskForAnImport(), 7);
    std::string message;
    CHILD_CHECK(flooder.ws.Receive(message, 20000), 8);
    CHILD_CHECK(Compact(message).find(R"("method":"callback")") != std::string::npos, 9);
    // Not answered: the save fires the other client's callback inside this one's wait, and
    // the requests behind it are read while that waits.
    std::atomic<bool> sending{true};
    std::atomic<long> peak{RssKb(program.pid)};
    std::thread watch([&] {
      while (sending.load()) {
        peak.store(std::max(peak.load(), RssKb(program.pid)));
        ::poll(nullptr, 0, 5);
      }
    });
    const std::string pad(row.pad, 'p');
    size_t sent = 0;
    if (flooder.ws.SendText(Request(4, "execute", flooder.root + R"(,"saveOptions")"))) {
      for (int id = 5; sent < row.bytes; ++id) {
        const std::string request = row.pad == 0
                                        ? Request(id, "get", "")
                                        : Request(id, "get", flooder.root + R"(,"versionPhone",")" + pad + "\"");
        if (!flooder.ws.SendText(request)) break;
        sent += request.size();
      }
    }
    uint16_t code = 0;
    std::string reason;
    const bool closed = flooder.ws.ReceiveClose(code, &reason, 20000);
    sending.store(false);
    watch.join();
    std::fprintf(stderr, "%s: %zu bytes sent, RSS %ld kB before, at most %ld kB; closed %d: %u %s\n", row.name, sent,
                 watched.rssBefore, peak.load(), closed, code, reason.c_str());
    CHILD_CHECK(peak.load() - watched.rssBefore < row.boundKb, 10);
    CHILD_CHECK(closed && code == 1008 && reason == "Too much sent while a callback waits", 11);
    CHILD_CHECK(flooder.ws.WaitClosed(10000), 12);
    // The other client's callback goes unanswered, and it is closed for it; then the
    // application thread serves again.
    CHILD_CHECK(silent.ws.WaitClosed(20000), 13);
    CHILD_CHECK(watched.served.Served(), 14);
    return 0;
  });
}

// What the held requests of ten connections may leave of the program's memory once they have
// all run, the connections open: it kept 4.4 MB for each until it closed. A sanitised
// program's allocator keeps what it freed its own way (130 MB more here) and hands nothing back
// when asked, so there the row holds the rest and the optimised program the memory.
constexpr long kHeldRoomLeftKb = 16 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsTheProgramsOwn = false;
#else
constexpr bool kMemoryIsTheProgramsOwn = true;
#endif

// The id of a callback request ("..." or a number), or "".
std::string CallbackIdOf(const std::string& message) {
  std::smatch id;
  static const std::regex callbackId(R"re("id":("[^"]*"|[0-9]+))re");
  return std::regex_search(message, id, callbackId) ? id[1].str() : "";
}

// The next message, compacted, that is a callback request; "" when none came within 20 s.
std::string NextCallback(WsTestClient& ws) {
  std::string message;
  while (ws.Receive(message, 20000)) {
    message = Compact(message);
    if (message.find(R"("method":"callback")") != std::string::npos) return message;
  }
  return "";
}

// Ten connections, one after another, each with a callback waiting while the application
// thread waits for another client's callback: each sends 30,000 of the smallest requests
// (3.4 MB held as their texts), which run inside its wait once the other callback is answered;
// it reads every answer and answers its callback. With all ten open, what the held requests
// took goes back: the program ends near its start, not 44 MB above it.
// Its own callback is left unanswered on purpose until every held request has run, so all of
// them must run within that callback's "callback_timeout": the row takes the longest. Under the
// sanitisers the 30,000 run in 1.6 s unloaded and in twice that under load, where the 2 s
// default closed the connection (the import answered error 2) with hundreds to thousands of
// them unanswered.
int HeldRequestsGiveTheirMemoryBack() {
  return peertest::InLoopbackNamespace([] {
    constexpr int kConnections = 10;
    constexpr int kRequests = 30000;
    WatchedProgram watched("  <callback_timeout>9999</callback_timeout>\n");
    if (const int failed = watched.Start()) return failed;
    ServedProgram& program = watched.program;
    ServedClient other;
    CHILD_CHECK(other.Open(program.port), 4);
    CHILD_CHECK(other.WatchPhone(3), 5);
    // Made once, before any callback waits: in the sanitised test it takes 0.4 s.
    std::string burst;
    for (int id = 5; id < 5 + kRequests; ++id) burst += WsTestClient::Frame(Request(id, "get", ""));
    const long before = RssKb(program.pid);
    std::vector<std::unique_ptr<ServedClient>> senders;
    for (int k = 0; k < kConnections; ++k) {
      senders.push_back(std::make_unique<ServedClient>());
      ServedClient& sender = *senders.back();
      CHILD_CHECK(sender.Open(program.port), 6);
      CHILD_CHECK(sender.AskForAnImport(), 7);
      const std::string own = CallbackIdOf(NextCallback(sender.ws));
      CHILD_CHECK(!own.empty(), 8);
      // Not answered yet: the save fires the other client's callback inside this one's wait,
      // and the requests behind it are held while that waits.
      CHILD_CHECK(sender.ws.SendText(Request(4, "execute", sender.root + R"(,"saveOptions")")), 9);
      const std::string others = CallbackIdOf(NextCallback(other.ws));
      CHILD_CHECK(!others.empty(), 10);
      const long waiting = RssKb(program.pid);
      CHILD_CHECK(sender.ws.SendRaw(burst), 11);
      // Held: the program has read them (their texts are in its memory).
      const auto heldBy = Clock::now() + 20s;
      while (RssKb(program.pid) < waiting + 2048 && Clock::now() < heldBy) ::poll(nullptr, 0, 10);
      CHILD_CHECK(other.ws.SendText(R"({"jsonrpc":"2.0","id":)" + others + R"(,"result":null})"), 12);
      // Every get answered, and the save that fired the other callback; then the import's
      // answer once its callback is.
      std::string message;
      int answered = 0;
      bool saved = false;
      while ((answered < kRequests || !saved) && sender.ws.Receive(message, 20000)) {
        if (Compact(message).find(R"("id":4})") != std::string::npos) {
          saved = true;
        } else {
          ++answered;
        }
      }
      CHILD_CHECK(answered == kRequests && saved, 13);
      CHILD_CHECK(sender.ws.SendText(R"({"jsonrpc":"2.0","id":)" + own + R"(,"result":null})"), 14);
      CHILD_CHECK(sender.ws.Receive(message, 20000) && Compact(message).find(R"("id":3})") != std::string::npos, 15);
    }
    // The allocator's pages go back a second after the last release: waited for, not timed.
    const auto settledBy = Clock::now() + (kMemoryIsTheProgramsOwn ? 30s : 0s);
    long after = RssKb(program.pid);
    while (after - before >= kHeldRoomLeftKb && Clock::now() < settledBy) {
      ::poll(nullptr, 0, 100);
      after = RssKb(program.pid);
    }
    std::fprintf(stderr, "RSS %ld kB before, %ld kB with the %d connections open after their requests ran\n", before,
                 after, kConnections);
    CHILD_CHECK(!kMemoryIsTheProgramsOwn || after - before < kHeldRoomLeftKb, 16);
    for (const auto& sender : senders) CHILD_CHECK(sender->Served(), 17);  // all still open
    CHILD_CHECK(watched.served.Served(), 18);
    return 0;
  });
}

TEST(HeadlessHostileClients, HugeIdsFromAClientThatDoesNotRead) { ExpectPassed(HugeIdsFromAClientThatDoesNotRead()); }
TEST(HeadlessHostileClients, PipeliningFloodOnTwoConnections) { ExpectPassed(PipeliningFloodOnTwoConnections()); }
TEST(HeadlessHostileClients, FortySilentConnectionsReopenedAsTheyClose) { ExpectPassed(FortySilentConnections()); }
TEST(HeadlessHostileClients, TwoThousandConnectionsThatNeverAuthenticate) {
  ExpectPassed(TwoThousandUnauthenticatedConnections());
}
TEST(HeadlessHostileClients, AnUnansweredCallbackAnswersTheRequestThenCloses) { ExpectPassed(UnansweredCallback()); }
TEST(HeadlessHostileClients, AFloodWhileACallbackWaitsIsClosedWithItsReason) {
  for (const FloodCase& row : kFloodCases) {
    SCOPED_TRACE(row.name);
    ExpectPassed(AFloodWhileACallbackWaits(row));
  }
}
TEST(HeadlessHostileClients, HeldRequestsGiveTheirMemoryBackOnceTheyRanWhileTheConnectionsStayOpen) {
  ExpectPassed(HeldRequestsGiveTheirMemoryBack());
}
TEST(HeadlessHostileClients, TheOwnerGetsInBesideFortySilentAndSixtyFourIdleStrangersOfItsAddress) {
  ExpectPassed(TheOwnerGetsInBesideStrangersOfItsAddress());
}
TEST(HeadlessHostileClients, TextThatIsNotUtf8IsClosedWith1007) { ExpectPassed(TextThatIsNotUtf8()); }
TEST(HeadlessHostileClients, AClientThatHoldsWithoutEndReachesItsBoundAndLetsGoAtItsEnd) {
  ExpectPassed(AClientThatHoldsWithoutEndReachesItsBound());
}

TEST(HeadlessHostileClients, ABadArgumentSweepThreeTimesGrowsNothingFromPassTwoToThree) {
  ExpectPassed(ABadArgumentSweepThreeTimes());
}

}  // namespace
