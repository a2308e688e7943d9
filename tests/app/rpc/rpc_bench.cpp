// The JSON-RPC server's cost: authenticated "get" round trips per second on one connection
// and on 16, against the same round trips of a minimal WebSocket echo over the same
// transport (the transport's own cost), and the memory of one idle authenticated connection
// and of one waiting to authenticate (the process's RSS over many), the requests that run
// inside a callback's wait, and the process's RSS after each of three sweeps of big
// messages. Built, not run, by CI.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <optional>
#include <thread>

#include "RPCServerHarness.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"
#include "utils/base/memory_return.h"

namespace {

using namespace rpctest;

// The harness's server, once per process.
Server& TheServer() {
  static Server* server = [] {
    auto* s = new Server;
    s->SetUp();
    return s;
  }();
  return *server;
}

// A WebSocket server of the transport that sends every text back, one thread per connection.
class EchoServer {
 public:
  EchoServer() : listener_(MakeWebSocketListener()) {
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      const int port = peertest::FreeLoopbackPort();
      if (listener_->Initialize("127.0.0.1", static_cast<uint16_t>(port))) port_ = port;
    }
    accept_ = std::thread([this] {
      while (CWebSocketCommunication* c = listener_->Accept()) {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([c] {
          std::unique_ptr<CWebSocketCommunication> connection(c);
          if (!connection->Initialize(std::string(), 0, CWebSocketCommunication::kProtocolText)) return;
          for (;;) {
            std::stringstream text;
            if (!connection->Read(text) || !connection->Write(text.str())) return;
          }
        });
      }
    });
  }
  int Port() const { return port_; }

 private:
  std::unique_ptr<CWebSocketListener> listener_;
  int port_ = 0;
  std::thread accept_;
  std::mutex mutex_;
  std::list<std::thread> connections_;  // left running: the process ends with them
};

EchoServer& TheEcho() {
  static EchoServer* echo = new EchoServer;
  return *echo;
}

// The whole process's context switches and CPU time over one benchmark's timed loop, per
// round trip (all threads'): less at the mercy of a busy machine than the rate, and what a
// hand-over between threads costs shows in both.
class ProcessCost {
 public:
  explicit ProcessCost(benchmark::State& state) : state_(state) {
    if (state_.thread_index() == 0) Read(switches_, cpuUs_);
  }
  ~ProcessCost() {
    if (state_.thread_index() != 0) return;
    double switches = 0, cpuUs = 0;
    Read(switches, cpuUs);
    const double trips = static_cast<double>(state_.iterations()) * state_.threads();
    if (trips <= 0) return;
    state_.counters["switches_per_trip"] = (switches - switches_) / trips;
    state_.counters["cpu_us_per_trip"] = (cpuUs - cpuUs_) / trips;
  }

 private:
  static void Read(double& switches, double& cpuUs) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    switches = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
    cpuUs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  benchmark::State& state_;
  double switches_ = 0;
  double cpuUs_ = 0;
};

std::string GetRequest(const std::string& root) {
  return R"({"jsonrpc":"2.0","id":5,"method":"get","params":[{"type":"scriptObject","scriptObject":)" + root +
         R"(},"count"]})";
}

void BM_RpcGet(benchmark::State& state) {
  TheServer();
  RpcClient client;
  // An address per client: the server limits the handshakes of one address.
  client.ws.SetSource("127.0.4." + std::to_string(1 + state.thread_index()));
  if (!client.Open() || !client.Authenticate()) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string request = GetRequest(client.RootId());
  std::string reply;
  std::optional<ProcessCost> cost;
  for (auto _ : state) {
    if (!cost) cost.emplace(state);
    if (!client.ws.SendText(request) || !client.ws.Receive(reply)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcGet)->Threads(1)->Threads(16)->UseRealTime();

// A request that fires a callback and n more behind it in one write, the callback answered
// as it comes: all of them run inside the callback's wait, on the application thread. The
// time per request, from the write to the last answer, stays flat as n grows.
void BM_RequestsBehindACallback(benchmark::State& state) {
  TheServer();
  RpcClient client;
  client.ws.SetSource("127.0.4.100");
  if (!client.Open() || !client.Authenticate()) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string root = R"({"type":"scriptObject","scriptObject":)" + client.RootId() + "}";
  const auto execute = [&](int id, const std::string& method, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"execute","params":[)" + root + ",\"" +
           method + "\"," + arguments + "]}";
  };
  if (client.Call(execute(3, "registerCallback", R"("phone",{"type":"scriptObject","scriptObject":77})")) !=
      R"({"result":0,"jsonrpc":"2.0","id":3})") {
    state.SkipWithError("no callback");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  std::string burst = WsTestClient::Frame(execute(4, "fire", "0"));
  for (int i = 0; i < n; ++i) burst += WsTestClient::Frame(execute(5, "argTypes", "1"));
  std::string message;
  for (auto _ : state) {
    if (!client.ws.SendRaw(burst)) {
      state.SkipWithError("send failed");
      break;
    }
    for (int answers = 0; answers < n + 1;) {
      if (!client.ws.Receive(message)) {
        state.SkipWithError("no answer");
        return;
      }
      if (message.find("\"callback\"") == std::string::npos) {
        ++answers;
        continue;
      }
      if (!client.ws.SendText(R"({"jsonrpc":"2.0","result":null,"id":)" + MemberOf(message, "id") + "}")) {
        state.SkipWithError("send failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * (n + 1));
}
BENCHMARK(BM_RequestsBehindACallback)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

void BM_EchoRoundTrip(benchmark::State& state) {
  WsTestClient client;
  client.SetSource("127.0.4." + std::to_string(1 + state.thread_index()));
  if (!client.Connect(TheEcho().Port())) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string request = GetRequest("140000000000000");  // the same size as the get's
  std::string reply;
  std::optional<ProcessCost> cost;
  for (auto _ : state) {
    if (!cost) cost.emplace(state);
    if (!client.SendText(request) || !client.Receive(reply)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoRoundTrip)->Threads(1)->Threads(16)->UseRealTime();

// What a connection's reader spends on one "get" (the text to a request) and the answer
// writer on its answer (the response to text), without the transport.
void BM_GetRequestParse(benchmark::State& state) {
  const std::string text = GetRequest("140000000000000");
  for (auto _ : state) {
    CJSONParser document;
    document.LoadText(text);
    CJSONRPCRequest request;
    if (!request.LoadUsual(document.GetDocument())) {
      CPropertyBag root(document, false);
      request.Persist(root, false);
    }
    benchmark::DoNotOptimize(request.GetMethod());
  }
}
BENCHMARK(BM_GetRequestParse);

// The same read as the reader reads a plain text now, without a parsed document.
void BM_GetRequestRead(benchmark::State& state) {
  const std::string text = GetRequest("140000000000000");
  for (auto _ : state) {
    CJSONRPCRequest request;
    benchmark::DoNotOptimize(request.LoadUsualText(text));
    benchmark::DoNotOptimize(request.GetMethod());
  }
}
BENCHMARK(BM_GetRequestRead);

void BM_GetAnswerText(benchmark::State& state) {
  CJSONRPCRequest request;
  request.SetId(CVariant(5));
  for (auto _ : state) {
    CJSONRPCResponseScalar response(request);
    response.SetResult(CVariant::FromLong(3));
    benchmark::DoNotOptimize(JSONRPCMessageText(response));
  }
}
BENCHMARK(BM_GetAnswerText);

// A number from /proc/self/status ("VmRSS:", "Threads:").
long StatusNumber(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}

// RSS and threads added per connection over 100 of them, authenticated (and idle) or not.
// The connections are made and dropped once before the measured round, so that what the
// process keeps after its first connections (allocator arenas, cached thread stacks) counts
// in neither kind; the allocator hands its free pages back before each round, so that memory
// freed earlier does not hide what the connections take.
void BM_ConnectionMemory(benchmark::State& state) {
  const bool authenticated = state.range(0) != 0;
  TheServer();
  constexpr int kConnections = 100;
  double perConnection = 0;
  double threadsPerConnection = 0;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      malloc_trim(0);
      const long before = StatusNumber("VmRSS:") * 1024;
      const long threadsBefore = StatusNumber("Threads:");
      std::vector<std::unique_ptr<RpcClient>> clients;
      for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<RpcClient>());
        clients.back()->ws.SetSource("127.0.5." + std::to_string(1 + i % 50));
        if (!clients.back()->Open() || (authenticated && !clients.back()->Authenticate())) {
          state.SkipWithError("no connection");
          return;
        }
      }
      WaitFor([] { return CRPCAPIProvider::GetLiveCount() >= kConnections; });
      perConnection = static_cast<double>(StatusNumber("VmRSS:") * 1024 - before) / kConnections;
      threadsPerConnection = static_cast<double>(StatusNumber("Threads:") - threadsBefore) / kConnections;
      clients.clear();
      WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }, std::chrono::seconds(30));
    }
  }
  state.counters["bytes_per_connection"] = perConnection;
  state.counters["threads_per_connection"] = threadsPerConnection;
  state.SetLabel(authenticated ? "authenticated, idle" : "waiting to authenticate");
}
BENCHMARK(BM_ConnectionMemory)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime();

// One hostile message of a sweep: its wire bytes, and whether the server answers it (a text)
// or refuses it with a close (a frame above the payload bound).
struct BigMessage {
  std::string bytes;
  bool answered;
};

std::vector<BigMessage> BigMessages() {
  using webSocketTools::kMaxPayloadBytes;
  const auto request = [](const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + params + "]}";
  };
  const auto text = [](size_t bytes) { return "\"" + std::string(bytes, 'x') + "\""; };
  std::string array;
  for (int i = 0; i < 100000; ++i) array += i ? ",1" : "1";
  // Close to 1 MiB in frames of 64 KB.
  const std::string inFrames = request("get", text(kMaxPayloadBytes - 100));
  std::string fragmented;
  for (size_t at = 0, i = 0; at < inFrames.size(); at += 64 * 1024, ++i) {
    const bool last = at + 64 * 1024 >= inFrames.size();
    fragmented += WsTestClient::Frame(inFrames.substr(at, 64 * 1024),
                                      static_cast<uint8_t>((last ? 0x80 : 0x00) | (i == 0 ? 0x01 : 0x00)));
  }
  return {
      {WsTestClient::Frame(request(std::string(kMaxPayloadBytes - 100, 'm'), "")), true},  // 1 MiB name
      {WsTestClient::Frame(request("get", text(1024 * 1024 - 100))), true},
      {WsTestClient::Frame(request("get", text(500 * 1000))), true},
      {WsTestClient::Frame(request("get", text(100 * 1000))), true},
      {WsTestClient::Frame(request("get", array)), true},
      {fragmented, true},
      {WsTestClient::Frame(std::string(kMaxPayloadBytes + 1, 'x')), false},  // refused: 1009
  };
}

// Three sweeps of big messages from eight clients at once, none authenticated, each message on
// a connection of its own: the resident size after each sweep, once every connection is gone.
// What the first sweep leaves (the arenas of the threads, their caches) stays; from the second
// sweep to the third the process should grow by no more than a few MB (the aim: under 4 MB).
// With glibc's dynamic mmap threshold (main fixes it, as the program's main does) this run
// grew from about 245 MB to 315 and 350 MB; the heap in use stays under 1 MB either way.
// Then the resident size 10 s after the last sweep, against the size before the first: the
// server hands what the connections freed back once they are gone (aim: within 16 MB).
void BM_BigMessageSweeps(benchmark::State& state) {
  TheServer();
  const std::vector<BigMessage> messages = BigMessages();
  constexpr int kClients = 8;
  constexpr int kRounds = 4;
  std::vector<double> rssMb;
  double startMb = 0;
  double settledMb = 0;
  for (auto _ : state) {
    startMb = static_cast<double>(StatusNumber("VmRSS:")) / 1024.0;
    for (int sweep = 0; sweep < 3; ++sweep) {
      std::atomic<int> failures{0};
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
          for (int round = 0; round < kRounds; ++round)
            for (const BigMessage& message : messages) {
              WsTestClient client;
              client.SetSource("127.0.6." + std::to_string(1 + c));
              std::string reply;
              if (!client.Connect(TheServer().port) || !client.SendRaw(message.bytes) ||
                  (message.answered && !client.Receive(reply, 30000)))
                ++failures;
              if (!message.answered) client.WaitClosed(30000);
            }
        });
      for (std::thread& client : clients) client.join();
      WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }, std::chrono::seconds(60));
      TheLog().Clear();
      // The connections' threads end after their providers are gone.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (failures.load() != 0) {
        state.SkipWithError("a message was not answered");
        return;
      }
      rssMb.push_back(static_cast<double>(StatusNumber("VmRSS:")) / 1024.0);
      std::printf("big message sweep %d: RSS %.1f MB (anonymous %.1f MB, heap in use %.1f MB)\n", sweep + 1,
                  rssMb.back(), static_cast<double>(StatusNumber("RssAnon:")) / 1024.0,
                  static_cast<double>(mallinfo2().uordblks) / 1048576.0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    settledMb = static_cast<double>(StatusNumber("VmRSS:")) / 1024.0;
    std::printf("10 s after the sweeps: RSS %.1f MB, %+.1f MB from the start (%.1f MB; aim within 16 MB)\n", settledMb,
                settledMb - startMb, startMb);
  }
  state.counters["rss_settled_mb"] = settledMb;
  state.counters["rss_sweep1_mb"] = rssMb[0];
  state.counters["rss_sweep2_mb"] = rssMb[1];
  state.counters["rss_sweep3_mb"] = rssMb[2];
  state.counters["growth_2_to_3_mb"] = rssMb[2] - rssMb[1];
}
BENCHMARK(BM_BigMessageSweeps)->Iterations(1)->UseRealTime();

}  // namespace

// The server and the echo live until the process ends, their threads running: the process
// ends without running the static destructors beneath them (the provider manager's among
// them), which crashed a run whose last connections were still being removed.
int main(int argc, char** argv) {
  qtx::utils::SetProgramAllocator();  // as the program's main, before any thread
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }, std::chrono::seconds(30));
  std::fflush(nullptr);
  std::_Exit(0);
}
