// Complete ZRTP exchanges per key agreement between two in-process endpoints (no network),
// the same between two libbzrtp contexts for comparison, and the cost of one poll on an
// established endpoint. Built, not run, by CI.
#include <benchmark/benchmark.h>

#include <bzrtp/bzrtp.h>

#include <deque>
#include <utility>
#include <vector>

#include "zrtp_pair.h"

namespace zrtp::test {
namespace {

const char* const kAgreements[] = {"DH2k", "DH3k", "EC25", "EC38", "Mult"};
const uint8_t kBzAgreements[] = {ZRTP_KEYAGREEMENT_DH2k, ZRTP_KEYAGREEMENT_DH3k, ZRTP_KEYAGREEMENT_EC25,
                                 ZRTP_KEYAGREEMENT_EC38, ZRTP_KEYAGREEMENT_Mult};

// A first DH3k exchange whose session keys feed the multistream runs.
ZRTPResult FirstStream(int side) {
  static ZRTPResult results[2];
  static bool done = false;
  if (!done) {
    Pair pair;
    pair.Create();
    pair.StartBoth();
    pair.Run();
    results[0] = pair.a().result;
    results[1] = pair.b().result;
    done = true;
  }
  return results[side];
}

void BM_Ours(benchmark::State& state) {
  const char* ka = kAgreements[state.range(0)];
  const bool mult = std::string(ka) == "Mult";
  state.SetLabel(ka);
  for (auto _ : state) {
    Pair pair;
    for (int i = 0; i < 2; ++i) {
      pair.side(i).config.keyAgreements = List({ka});
      if (mult) pair.side(i).config.sessionKey = FirstStream(i).sessionKey;
    }
    pair.Create();
    pair.StartBoth();
    pair.Run();
    if (!pair.BothFinished()) state.SkipWithError("exchange failed");
  }
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ours)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

struct BzSide {
  bzrtpContext_t* ctx = nullptr;
  uint32_t ssrc = 0;
  std::deque<std::vector<uint8_t>>* out = nullptr;
  bool secure = false;
};

int BzSend(void* client, const uint8_t* packet, uint16_t length) {
  auto* s = static_cast<BzSide*>(client);
  s->out->emplace_back(packet, packet + length);
  return 0;
}

int BzStarted(void* client, const bzrtpSrtpSecrets_t*, int32_t) {
  static_cast<BzSide*>(client)->secure = true;
  return 0;
}

// Runs one exchange between two libbzrtp contexts; for "Mult", an untimed DH3k one first on
// the main channel and the timed one on an added channel.
bool BzExchange(uint8_t ka, bool mult, benchmark::State& state) {
  std::deque<std::vector<uint8_t>> toB, toA;
  BzSide a{bzrtp_createBzrtpContext(), 0x1111, &toB}, b{bzrtp_createBzrtpContext(), 0x2222, &toA};
  bzrtpCallbacks_t callbacks{};
  callbacks.bzrtp_sendData = BzSend;
  callbacks.bzrtp_startSrtpSession = BzStarted;
  for (BzSide* s : {&a, &b}) {
    uint8_t one[7] = {mult ? static_cast<uint8_t>(ZRTP_KEYAGREEMENT_DH3k) : ka};
    bzrtp_setSupportedCryptoTypes(s->ctx, ZRTP_KEYAGREEMENT_TYPE, one, 1);
    bzrtp_initBzrtpContext(s->ctx, s->ssrc);
    bzrtp_setCallbacks(s->ctx, &callbacks);
    bzrtp_setClientData(s->ctx, s->ssrc, s);
  }
  uint64_t now = 1000;
  // x is the channel of context a, y the one of context b.
  auto run = [&](BzSide& x, BzSide& y) {
    bzrtp_startChannelEngine(a.ctx, x.ssrc);
    bzrtp_startChannelEngine(b.ctx, y.ssrc);
    for (int n = 0; n < 2000 && !(x.secure && y.secure); ++n) {
      if (!toB.empty()) {
        auto p = std::move(toB.front());
        toB.pop_front();
        bzrtp_processMessage(b.ctx, y.ssrc, p.data(), static_cast<uint16_t>(p.size()));
      } else if (!toA.empty()) {
        auto p = std::move(toA.front());
        toA.pop_front();
        bzrtp_processMessage(a.ctx, x.ssrc, p.data(), static_cast<uint16_t>(p.size()));
      } else {
        now += 10;
        bzrtp_iterate(a.ctx, x.ssrc, now);
        bzrtp_iterate(b.ctx, y.ssrc, now);
      }
    }
    return x.secure && y.secure;
  };
  if (mult) state.PauseTiming();
  bool ok = run(a, b);
  if (mult) state.ResumeTiming();
  if (ok && mult) {
    BzSide a2{a.ctx, 0x3333, &toB}, b2{b.ctx, 0x4444, &toA};
    bzrtp_addChannel(a.ctx, a2.ssrc);
    bzrtp_addChannel(b.ctx, b2.ssrc);
    bzrtp_setClientData(a.ctx, a2.ssrc, &a2);
    bzrtp_setClientData(b.ctx, b2.ssrc, &b2);
    ok = run(a2, b2);
    bzrtp_destroyBzrtpContext(a.ctx, a2.ssrc);
    bzrtp_destroyBzrtpContext(b.ctx, b2.ssrc);
  }
  bzrtp_destroyBzrtpContext(a.ctx, a.ssrc);
  bzrtp_destroyBzrtpContext(b.ctx, b.ssrc);
  return ok;
}

void BM_Bzrtp(benchmark::State& state) {
  const uint8_t ka = kBzAgreements[state.range(0)];
  const bool mult = ka == ZRTP_KEYAGREEMENT_Mult;
  state.SetLabel(std::string("libbzrtp ") + kAgreements[state.range(0)]);
  uint8_t offered[7];
  bzrtpContext_t* probe = bzrtp_createBzrtpContext();
  const uint8_t n = bzrtp_getSupportedCryptoTypes(probe, ZRTP_KEYAGREEMENT_TYPE, offered);
  bzrtp_destroyBzrtpContext(probe, 0);
  bool supported = mult;
  for (uint8_t i = 0; i < n; ++i) supported = supported || offered[i] == ka;
  if (!supported) {
    state.SkipWithError("not offered by libbzrtp");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state)
    if (!BzExchange(ka, mult, state)) state.SkipWithError("exchange failed");
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Bzrtp)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One poll of an established endpoint: nothing is due, so only lookups and a clock read.
void BM_PollEstablished(benchmark::State& state) {
  Pair pair;
  pair.Create();
  pair.StartBoth();
  pair.Run();
  if (!pair.BothFinished()) state.SkipWithError("exchange failed");
  for (auto _ : state) pair.a().endpoint->poll();
}
BENCHMARK(BM_PollEstablished);

}  // namespace
}  // namespace zrtp::test

BENCHMARK_MAIN();
