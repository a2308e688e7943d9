// Benchmark: parse + header access + encode of a typical INVITE with SDP, ours against
// Debian's libosip2 (osip_message_parse, sdp_message_parse, osip_message_to_str) on the
// same message in the same run. Prints both rates and their ratio, and our allocations per
// message (counted by this program's operator new). Run by hand:
//   bench_sip_message [--benchmark_repetitions=N ...]
// Unless --benchmark_repetitions is given, the two loops run in short slices in random order
// (15 repetitions each, interleaved) and the ratio is of the two medians: load from other work
// on the machine then falls on both loops alike instead of on whichever ran while it lasted.
#include <benchmark/benchmark.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"

namespace {

// Every allocation through operator new on this thread, so the loop's allocations per message
// can be read; a plain per-thread count keeps the counting out of the timed figure.
thread_local uint64_t g_allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Out of line: inlined into a caller, GCC 12 pairs the free with the replaced operator new and
// warns of a mismatch, not seeing that this new allocates with malloc.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

double g_allocationsPerMessage = 0;

const std::string& invite() {
  static const std::string sdp =
      "v=0\r\n"
      "o=alice 2890844526 2890844526 IN IP4 192.0.2.101\r\n"
      "s=Vorlan\r\n"
      "c=IN IP4 192.0.2.101\r\n"
      "t=0 0\r\n"
      "m=audio 49170 RTP/AVP 0 8 9 101\r\n"
      "a=rtpmap:0 PCMU/8000\r\n"
      "a=rtpmap:8 PCMA/8000\r\n"
      "a=rtpmap:9 G722/8000\r\n"
      "a=rtpmap:101 telephone-event/8000\r\n"
      "a=fmtp:101 0-16\r\n"
      "a=ptime:20\r\n"
      "a=sendrecv\r\n";
  static const std::string msg =
      "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.101:5060;branch=z9hG4bK74bf9;rport\r\n"
      "Max-Forwards: 70\r\n"
      "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
      "To: Bob <sip:bob@biloxi.example.com>\r\n"
      "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
      "CSeq: 1 INVITE\r\n"
      "Contact: <sip:alice@192.0.2.101:5060;transport=udp>\r\n"
      "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, REFER, NOTIFY, INFO, MESSAGE, UPDATE\r\n"
      "Supported: replaces, timer\r\n"
      "User-Agent: Vorlan5\r\n"
      "Content-Type: application/sdp\r\n"
      "Content-Length: " + std::to_string(sdp.size()) + "\r\n"
      "\r\n" + sdp;
  return msg;
}

void BM_Vorlan(benchmark::State& state) {
  const std::string& text = invite();
  size_t bytes = 0;
  const uint64_t allocationsBefore = g_allocations;
  for (auto _ : state) {
    auto msg = sip::SipMessage::parse(text.data(), text.size());
    const sip::SipMessage& m = *msg;
    benchmark::DoNotOptimize(m.header(sip::h_Vias).front().param(sip::p_branch).size());
    benchmark::DoNotOptimize(m.header(sip::h_From).param(sip::p_tag).size());
    benchmark::DoNotOptimize(m.header(sip::h_To).uri().host().size());
    benchmark::DoNotOptimize(m.header(sip::h_CallId).value().size());
    benchmark::DoNotOptimize(m.header(sip::h_CSeq).sequence());
    benchmark::DoNotOptimize(m.header(sip::h_Contacts).front().uri().port());
    const auto* sdp = dynamic_cast<const sip::SdpContents*>(m.getContents());
    benchmark::DoNotOptimize(sdp->session().media().front().codecs().size());
    const sip::Data out = m.getEncoded();
    bytes += out.size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
  if (state.iterations() > 0) {
    g_allocationsPerMessage =
        static_cast<double>(g_allocations - allocationsBefore) / state.iterations();
  }
}

void BM_Osip2(benchmark::State& state) {
  static const bool initialised = parser_init() == 0;
  if (!initialised) {
    state.SkipWithError("parser_init failed");
    return;
  }
  const std::string& text = invite();
  size_t bytes = 0;
  for (auto _ : state) {
    osip_message_t* sip = nullptr;
    osip_message_init(&sip);
    if (osip_message_parse(sip, text.data(), text.size()) != 0) {
      state.SkipWithError("osip_message_parse failed");
      osip_message_free(sip);
      break;
    }
    osip_via_t* via = nullptr;
    osip_generic_param_t* branch = nullptr;
    if (osip_message_get_via(sip, 0, &via) >= 0) osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
    benchmark::DoNotOptimize(branch);
    osip_generic_param_t* tag = nullptr;
    osip_from_get_tag(osip_message_get_from(sip), &tag);
    benchmark::DoNotOptimize(tag);
    benchmark::DoNotOptimize(osip_uri_get_host(osip_to_get_url(osip_message_get_to(sip))));
    benchmark::DoNotOptimize(osip_call_id_get_number(osip_message_get_call_id(sip)));
    benchmark::DoNotOptimize(osip_cseq_get_number(osip_message_get_cseq(sip)));
    osip_contact_t* contact = nullptr;
    if (osip_message_get_contact(sip, 0, &contact) >= 0) benchmark::DoNotOptimize(osip_contact_get_url(contact));
    osip_body_t* body = nullptr;
    sdp_message_t* sdp = nullptr;
    if (osip_message_get_body(sip, 0, &body) >= 0 && body && body->body) {
      sdp_message_init(&sdp);
      if (sdp_message_parse(sdp, body->body) == 0) benchmark::DoNotOptimize(sdp_message_m_payload_get(sdp, 0, 0));
    }
    char* dest = nullptr;
    size_t length = 0;
    if (osip_message_to_str(sip, &dest, &length) == 0) {
      bytes += length;
      osip_free(dest);
    }
    if (sdp) sdp_message_free(sdp);
    osip_message_free(sip);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Vorlan);
BENCHMARK(BM_Osip2);

// Console output plus the two rates and their ratio at the end. Rates are keyed by the
// function name so repetitions ("BM_Vorlan/repeats:5") and aggregates still find them; with
// repetitions the median is used, otherwise the last run.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it == r.counters.end() || r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          rates[name] = it->second;
          medians_.insert(name);
        }
      } else if (medians_.count(name) == 0) {
        rates[name] = it->second;
      }
    }
  }

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
  }
  static char repetitions[] = "--benchmark_repetitions=15";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char minTime[] = "--benchmark_min_time=0.1";
  static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
  if (!repetitionsGiven) args.insert(args.begin() + 1, {repetitions, interleaving, minTime, aggregatesOnly});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_Vorlan"];
  const double theirs = reporter.rates["BM_Osip2"];
  std::printf("vorlan: %.0f messages/s, %.1f allocations a message\nlibosip2: %.0f messages/s\n", ours,
              g_allocationsPerMessage, theirs);
  if (theirs > 0) std::printf("ratio: %.2f\n", ours / theirs);
  benchmark::Shutdown();
  return 0;
}
