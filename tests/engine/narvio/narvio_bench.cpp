// The memory an upload of a recording costs: a 64 MB file through a Narvio request to an HTTPS
// server in a child process; the growth of the peak resident size over the size right before
// the upload, in the same run, against 2.5 times the file (the counter "growth_per_file").
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "engine/narvio/narvio_request.h"
#include "utils/http/test_server.h"

namespace {

constexpr size_t kFileSize = 64u << 20;

// kB of the field in /proc/self/status.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::char_traits<char>::length(field), nullptr, 10);
  }
  return -1;
}

void BM_UploadResidentGrowth(benchmark::State& state) {
  vorlan_test::TestPki pki;
  if (!pki.ok) {
    state.SkipWithError("openssl could not make the test certificates");
    return;
  }
  setenv("SSL_CERT_FILE", pki.caCert.c_str(), 1);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    vorlan_test::TestHttpServer server(
        [](const vorlan_test::HttpRequestSeen&) { return vorlan_test::HttpReply::Make(200, "OK", "{}"); }, pki.leafCert,
        pki.leafKey);
    const int port = server.Port();
    (void)!write(pipeFds[1], &port, sizeof port);
    pause();
    _exit(0);
  }
  close(pipeFds[1]);
  int port = 0;
  if (read(pipeFds[0], &port, sizeof port) != sizeof port) {
    state.SkipWithError("no server");
    return;
  }
  const std::string file = pki.dir + "/recording.wav";
  {
    std::ofstream out(file, std::ios::binary);
    std::string chunk(1 << 20, 'r');
    for (size_t i = 0; i < kFileSize / chunk.size(); ++i) out << chunk;
  }
  double growth = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts at the current size
    const long before = StatusKb("VmRSS:");
    {
      auto request = std::make_shared<qtx::narvio::Request>(
          3, "https://127.0.0.1:" + std::to_string(port) + "/api/v1/media/f", true, false);
      request->AddFormFile("recordingfile", "recording.wav", "audio/wav", file);
      request->Start("");
      while (request->GetResult().state == qtx::narvio::RequestState::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (request->GetResult().state != qtx::narvio::RequestState::Done) state.SkipWithError("upload failed");
    }
    growth = static_cast<double>(StatusKb("VmHWM:") - before) * 1024.0;
  }
  state.counters["growth_bytes"] = growth;
  state.counters["growth_per_file"] = growth / static_cast<double>(kFileSize);
  if (growth > 2.5 * kFileSize) state.SkipWithError("resident growth above 2.5 times the file");
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_UploadResidentGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
