// Cost of a SIP call's SDP on one core: building and encoding an audio and video offer (eight
// audio codecs with telephone events, H.264 and VP8, SDES with ten crypto lines per medium,
// plain and feedback lines), then the hold and unhold rewrites of the description. Each
// benchmark also reports the heap allocations one iteration makes ("allocs").
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "engine/codec/codec_list.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"

namespace {

// Every operator new of the process counts here; the benchmarks read it around their loops.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Out of line: inlined into the benchmark, GCC pairs the replaced new with free and warns.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qtx;

// Reports the allocations per iteration made since `start` (read before the loop).
void ReportAllocations(benchmark::State& state, uint64_t start) {
  const uint64_t made = g_allocations.load(std::memory_order_relaxed) - start;
  state.counters["allocs"] = state.iterations() ? static_cast<double>(made) / static_cast<double>(state.iterations()) : 0;
}

SocketAddress Address(const char* text, uint16_t port) {
  SocketAddress a;
  NetworkHelper::ParseAddress(text, a, true);
  NetworkHelper::SetPort(port, a);
  return a;
}

// A manager without its thread, one SDES account with profile type 3, and one video call.
struct Fixture {
  explicit Fixture(bool video = true) {
    std::lock_guard lock(manager.Mutex());
    user = std::make_shared<SipUser>("alice", "secret", "", "example.test", "Alice", "100", &manager, nullptr, true,
                                     &manager.Dum(), manager.MasterProfile(), false);
    user->SetResolvedServer(Address("127.0.0.1", 5060));
    user->m_RTPProfileType = 3;
    user->m_Srtp = 1;
    user->m_RTCPFBPermissions = 0x30;
    call = std::make_shared<SipCall>(user, 1);
    call->GetCodecList() = AutoPtr<CodecList>(new CodecList());
    for (int id : {37, 39, 7, 0, 6, 16, 1, 24, 44, 31}) call->GetCodecList()->AddCodec(id, false);
    call->SetPublicAudioAddr(Address("203.0.113.5", 4000));
    // As an account's list does when the peer may want H.264 parameter sets in the offer.
    if (!video) {
      for (const auto& profile : call->GetCodecList()->Profiles()) profile->SetVideoFmtpEnabled(true);
      return;
    }
    call->AddVideo(CIFResolution(640, 480, 1), 512000, nullptr, true);
    call->SetPublicVideoAddr(Address("203.0.113.5", 4002));
  }

  SipCallManager manager{nullptr, nullptr, 0, -1, -1, false};
  std::shared_ptr<SipUser> user;
  std::shared_ptr<SipCall> call;
};

// Encoded as a message being sent encodes its body.
size_t EncodedSize(const sip::SdpContents& sdp) { return sdp.getBodyData().size(); }

void BM_OfferBuildAndEncode(benchmark::State& state) {
  Fixture f;
  const uint64_t start = g_allocations.load();
  for (auto _ : state) {
    f.call->SDPGen(sip::Data(), sip::Data());
    benchmark::DoNotOptimize(EncodedSize(*f.call->LocalSdpForSending()));
  }
  ReportAllocations(state, start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfferBuildAndEncode);

// The same codec list for an audio-only call, H.264 parameter sets switched on: the video
// codecs stay out of it, and so does the encoder that would make the parameter sets.
void BM_AudioOnlyOfferBuild(benchmark::State& state) {
  Fixture f(false);
  const uint64_t start = g_allocations.load();
  for (auto _ : state) f.call->SDPGen(sip::Data(), sip::Data());
  ReportAllocations(state, start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioOnlyOfferBuild);

// The two halves apart: building the description, and encoding one already built.
void BM_OfferBuild(benchmark::State& state) {
  Fixture f;
  const uint64_t start = g_allocations.load();
  for (auto _ : state) f.call->SDPGen(sip::Data(), sip::Data());
  ReportAllocations(state, start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfferBuild);

void BM_OfferEncode(benchmark::State& state) {
  Fixture f;
  f.call->SDPGen(sip::Data(), sip::Data());
  const uint64_t start = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(EncodedSize(*f.call->GetLocalSdp()));
  ReportAllocations(state, start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfferEncode);

// One offer, then the hold offer (direction, address, a new description) and the unhold
// rewrite, each encoded as it would be sent.
void BM_OfferHoldUnhold(benchmark::State& state) {
  Fixture f;
  const uint64_t start = g_allocations.load();
  for (auto _ : state) {
    f.call->SDPGen(sip::Data(), sip::Data());
    benchmark::DoNotOptimize(EncodedSize(*f.call->LocalSdpForSending()));
    f.call->PrepareHoldOffer();
    f.call->SDPGen(sip::Data(), sip::Data());
    benchmark::DoNotOptimize(EncodedSize(*f.call->LocalSdpForSending()));
    f.call->PrepareUnholdOffer();
    benchmark::DoNotOptimize(EncodedSize(*f.call->LocalSdpForSending()));
  }
  ReportAllocations(state, start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfferHoldUnhold);

}  // namespace

BENCHMARK_MAIN();
