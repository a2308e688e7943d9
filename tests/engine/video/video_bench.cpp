// Video costs per picture against their bare library anchors, measured in the same run on
// thread CPU time: VP8 640x480 through the codec's encoder and decoder (payloads and
// gathering included) against vpx_codec_encode / vpx_codec_decode alone, and a 4-pin Mix into
// 640x480 against four bare I420Scale calls. Also counts allocations per picture once warm.
// Run from the optimised build, pinned to one core (taskset -c N bench_video).
#include <libyuv/scale.h>
#include <time.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "engine/codec/codec_vp8.h"
#include "engine/video/video_mixer.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kW = 640, kH = 480, kPicture = kW * kH * 3 / 2, kFrames = 300;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<std::vector<uint8_t>> Pictures() {
  std::vector<std::vector<uint8_t>> out(30, std::vector<uint8_t>(kPicture, 128));
  for (int i = 0; i < 30; ++i) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) out[i][y * kW + x] = static_cast<uint8_t>((x + y + 4 * i) % 200 + 20);
    }
  }
  return out;
}

struct Packets : qtx::VideoHandler {
  struct P {
    std::vector<uint8_t> bytes;
    bool marker;
  };
  std::vector<P> sent;
  bool keep = true;
  int pictures = 0;
  void SendPacket(const uint8_t* p, int n, bool m) override {
    if (keep) sent.push_back({{p, p + n}, m});
  }
  void IncrementTimestamp(int) override {}
  void ProcessI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override {
    ++pictures;
  }
  void ProcessRAWFrame(int, int, const uint8_t*, int) override {}
};

void Report(const char* what, double ours, double anchor, double limit, double allocations) {
  std::printf("%-22s ours %8.3f ms  anchor %8.3f ms  ratio %5.3f (aim <= %.2f)  allocations/picture %.2f\n", what,
              ours * 1e3, anchor * 1e3, anchor > 0 ? ours / anchor : 0.0, limit, allocations);
}

}  // namespace

int main() {
  const auto pictures = Pictures();
  qtx::VideoParams params(qtx::CIFResolution(kW, kH, 0));
  params.bitrate = 10000;

  // Encode: ours, with the payloads collected once for the decode runs.
  Packets packets;
  qtx::AutoPtr<qtx::CodecVP8> codec(new qtx::CodecVP8());
  qtx::VideoEncoder* e = nullptr;
  codec->CreateVideoEncoder(&e, &packets, params);
  qtx::AutoPtr<qtx::VideoEncoder> enc(e);
  e->Release();
  std::vector<std::unique_ptr<qtx::VideoFrame>> frames;
  for (const auto& p : pictures) frames.push_back(std::make_unique<qtx::VideoFrame>(kW, kH, 1, p.data(), kPicture));
  double t0 = ThreadSeconds();
  long a0 = 0;
  for (int i = 0; i < kFrames; ++i) {
    if (i == 30) {
      a0 = g_allocations.load();
      packets.keep = false;
    }
    enc->Encode(*frames[i % 30]);
  }
  const double ours_encode = (ThreadSeconds() - t0) / kFrames;
  const double encode_allocs = static_cast<double>(g_allocations.load() - a0) / (kFrames - 30);

  // Encode anchor: libvpx alone with the same settings.
  vpx_codec_enc_cfg_t cfg;
  const unsigned cores = std::thread::hardware_concurrency();
  vp8::RealTimeConfig(&cfg, kW, kH, 1000000 >> 10, 29, cores > 0 ? static_cast<int>(std::min(64u, cores)) : 1, false);
  vpx_codec_ctx_t bare;
  vpx_codec_enc_init(&bare, vpx_codec_vp8_cx(), &cfg, 0);
  vpx_codec_control(&bare, VP8E_SET_CPUUSED, 1);
  vpx_image_t img;
  t0 = ThreadSeconds();
  for (int i = 0; i < kFrames; ++i) {
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(pictures[i % 30].data()));
    vpx_codec_encode(&bare, &img, i, 1, 0, VPX_DL_REALTIME);
    vpx_codec_iter_t it = nullptr;
    while (vpx_codec_get_cx_data(&bare, &it) != nullptr) {
    }
  }
  const double anchor_encode = (ThreadSeconds() - t0) / kFrames;
  vpx_codec_destroy(&bare);
  Report("VP8 encode 640x480", ours_encode, anchor_encode, 1.1, encode_allocs);

  // Decode: ours over the collected payloads, then libvpx on whole frames.
  std::vector<std::vector<uint8_t>> whole(1);
  for (const auto& p : packets.sent) {
    whole.back().insert(whole.back().end(), p.bytes.begin() + 1, p.bytes.end());
    if (p.marker) whole.emplace_back();
  }
  whole.pop_back();
  Packets shown;
  qtx::VideoDecoder* d = nullptr;
  codec->CreateVideoDecoder(&d, &shown);
  qtx::AutoPtr<qtx::VideoDecoder> dec(d);
  d->Release();
  uint16_t seq = 0;
  t0 = ThreadSeconds();
  a0 = g_allocations.load();
  int frame_index = 0;
  for (const auto& p : packets.sent) {
    if (frame_index == 1) a0 = g_allocations.load();  // after the first picture sized the buffers
    dec->Decode(p.marker, seq++, static_cast<uint32_t>(frame_index * 3003), p.bytes.data(),
                static_cast<int>(p.bytes.size()));
    if (p.marker) ++frame_index;
  }
  const double ours_decode = (ThreadSeconds() - t0) / static_cast<double>(whole.size());
  const double decode_allocs = static_cast<double>(g_allocations.load() - a0) / static_cast<double>(whole.size() - 1);
  vpx_codec_ctx_t bare_dec;
  vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
  vpx_codec_dec_init(&bare_dec, vpx_codec_vp8_dx(), &dcfg, VPX_CODEC_USE_POSTPROC);
  vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK, 5, 0};
  vpx_codec_control(&bare_dec, VP8_SET_POSTPROC, &pp);
  t0 = ThreadSeconds();
  for (const auto& f : whole) {
    vpx_codec_decode(&bare_dec, f.data(), static_cast<unsigned>(f.size()), nullptr, 0);
    vpx_codec_iter_t it = nullptr;
    while (vpx_codec_get_frame(&bare_dec, &it) != nullptr) {
    }
  }
  const double anchor_decode = (ThreadSeconds() - t0) / static_cast<double>(whole.size());
  vpx_codec_destroy(&bare_dec);
  Report("VP8 decode 640x480", ours_decode, anchor_decode, 1.1, decode_allocs);

  // Mix of four pins into 640x480 against four bare scales into the same cells.
  qtx::AutoPtr<qtx::VideoMixer> mixer(new qtx::VideoMixer(kW, kH));
  std::vector<qtx::AutoPtr<qtx::VideoSink>> pins(4);
  for (auto& p : pins) mixer->AddPin(p);
  for (int i = 0; i < 4; ++i) pins[i]->SendRawFrame(kW, kH, pictures[i].data(), kPicture);
  mixer->Mix();
  t0 = ThreadSeconds();
  a0 = g_allocations.load();
  for (int i = 0; i < kFrames; ++i) {
    pins[i % 4]->SendRawFrame(kW, kH, pictures[i % 30].data(), kPicture);
    mixer->Mix();
  }
  const double ours_mix = (ThreadSeconds() - t0) / kFrames;
  const double mix_allocs = static_cast<double>(g_allocations.load() - a0) / kFrames;
  std::vector<uint8_t> out(kPicture);
  const auto cells = qtx::VideoMixer::Cells(4, 2, kW / 2.0f, kH / 2.0f);
  t0 = ThreadSeconds();
  for (int i = 0; i < kFrames; ++i) {
    for (int c = 0; c < 4; ++c) {
      const uint8_t* src = pictures[(i + c) % 30].data();
      const auto& r = cells[c];
      const size_t chroma = static_cast<size_t>(r.y / 2) * (kW / 2) + r.x / 2;
      libyuv::I420Scale(src, kW, src + kW * kH, kW / 2, src + kW * kH * 5 / 4, kW / 2, kW, kH,
                        out.data() + r.y * kW + r.x, kW, out.data() + kW * kH + chroma, kW / 2,
                        out.data() + kW * kH * 5 / 4 + chroma, kW / 2, r.width, r.height, libyuv::kFilterLinear);
    }
  }
  const double anchor_mix = (ThreadSeconds() - t0) / kFrames;
  Report("Mix 4 pins 640x480", ours_mix, anchor_mix, 1.3, mix_allocs);
  std::printf("(pictures decoded: %d of %zu frames)\n", shown.pictures, whole.size());
  return 0;
}
