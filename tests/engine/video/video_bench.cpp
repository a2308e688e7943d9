// Video costs per picture against their bare library anchors, measured in the same run on
// thread CPU time: VP8 640x480 through the codec's encoder and decoder (payloads and
// gathering included) against vpx_codec_encode / vpx_codec_decode alone, and a 4-pin Mix into
// 640x480 against four bare I420Scale calls. Then the whole video stream on process CPU time
// (every thread of ours): camera frames at 30 fps through VideoStream::SendRawFrame, its
// encoder thread and RTP session to a socket of the bench, and the packets received back
// into a receive-only stream, decoded and handed to the host's frame callback, against the
// bare encoder and decoder on the same process clock. Also counts allocations per picture
// once warm. Run from the optimised build; the receive run pins itself to one core.
#include <arpa/inet.h>
#include <libyuv/scale.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_profile.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/codec_vp8.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/video/stream/video_stream.h"
#include "engine/video/video_endpoint.h"
#include "engine/video/video_mixer.h"
#include "utils/base/counting_allocator.h"

using benchsupport::g_allocations;

namespace {

constexpr int kW = 640, kH = 480, kPicture = kW * kH * 3 / 2, kFrames = 300;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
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

// ---- the video stream ----

qtx::AutoPtr<qtx::CodecProfile> Vp8Profile() {
  qtx::CodecProfile* p = nullptr;
  qtx::CodecManager::GetInstance().CreateDefaultProfile(qtx::kCodecVp8, &p);
  qtx::AutoPtr<qtx::CodecProfile> profile(p);
  if (p != nullptr) {
    p->Release();
    p->SetPayloadType(96);
  }
  return profile;
}

qtx::SocketAddress LoopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  qtx::SocketAddress out;
  std::memcpy(&out, &a, sizeof a);
  return out;
}

// A UDP socket of the bench on 127.0.0.1 keeping every datagram it receives.
struct Receiver {
  Receiver() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    thread = std::thread([this] {
      std::vector<uint8_t> b(2048);
      while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        // RTP of payload type 96 only: the stream's opening packets and RTCP stay out.
        if (n <= 12 || (b[1] & 0x7f) != 96) continue;
        std::lock_guard lock(m);
        packets.emplace_back(b.begin(), b.begin() + n);
        if ((b[1] & 0x80) != 0) ++frames;
      }
    });
  }
  ~Receiver() {
    stop = true;
    thread.join();
    ::close(fd);
  }
  int fd = -1, port = 0;
  std::mutex m;
  std::vector<std::vector<uint8_t>> packets;
  int frames = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// The host's frame callback: counts pictures and wakes the bench.
struct Shown {
  std::mutex m;
  std::condition_variable changed;
  int pictures = 0;
  static void OnPicture(int64_t, void* self, int32_t, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                        int32_t, int32_t) {
    auto* s = static_cast<Shown*>(self);
    std::lock_guard lock(s->m);
    ++s->pictures;
    s->changed.notify_all();
  }
};

void StreamRuns(const std::vector<std::vector<uint8_t>>& pictures, const qtx::VideoParams& params) {
  const qtx::CIFResolution size(kW, kH, 0);
  qtx::AutoPtr<qtx::CodecProfile> vp8 = Vp8Profile();
  if (!vp8) {
    std::printf("no VP8 profile: the stream runs are skipped\n");
    return;
  }
  qtx::AutoPtr<qtx::CodecList> codecs(new qtx::CodecList());
  codecs->AddProfile(vp8.get(), false);

  // Send: frames at the camera's pace; CPU of every thread over the frames that left.
  Receiver receiver;
  qtx::AutoPtr<qtx::VideoStream> sender(
      new qtx::VideoStream(true, nullptr, 1, size, params.bitrate * 100, nullptr, codecs.get()));
  qtx::SocketAddress local = LoopbackAddress(0);
  const int socket = qtx::RtpPortManager::GetInstance().GetAvailableSocket(local);
  sender->SetLocalAddr(local, socket);
  sender->SetRemoteAddr(LoopbackAddress(receiver.port));
  sender->SetEncoder(vp8.get(), 96);
  if (sender->Create() != 0 || sender->Start() != 0) {
    std::printf("the sending stream did not start: the stream runs are skipped\n");
    return;
  }
  constexpr int kWarm = 60;
  const auto period = std::chrono::microseconds(33333);
  auto next = std::chrono::steady_clock::now();
  double t0 = 0;
  long a0 = 0;
  int framesAtWarm = 0;
  for (int i = 0; i < kFrames + kWarm; ++i) {
    if (i == kWarm) {
      std::lock_guard lock(receiver.m);
      framesAtWarm = receiver.frames;
      t0 = ProcessSeconds();
      a0 = g_allocations.load();
    }
    sender->SendRawFrame(kW, kH, pictures[i % 30].data(), kPicture);
    next += period;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last frame's packets
  const double sendCpu = ProcessSeconds() - t0;
  const long sendAllocs = g_allocations.load() - a0;
  sender->Destroy();
  int sentFrames = 0;
  std::vector<std::vector<uint8_t>> packets;
  {
    std::lock_guard lock(receiver.m);
    sentFrames = receiver.frames - framesAtWarm;
    packets = receiver.packets;
  }
  if (sentFrames <= 0) {
    std::printf("no frames left the stream\n");
    return;
  }

  // Send anchor: the bare encoder on the same pictures, on the same process clock.
  vpx_codec_enc_cfg_t cfg;
  const unsigned cores = std::thread::hardware_concurrency();
  vp8::RealTimeConfig(&cfg, kW, kH, params.bitrate * 100 >> 10, 29,
                      cores > 0 ? static_cast<int>(std::min(64u, cores)) : 1, false);
  vpx_codec_ctx_t bare;
  vpx_codec_enc_init(&bare, vpx_codec_vp8_cx(), &cfg, 0);
  vpx_codec_control(&bare, VP8E_SET_CPUUSED, 1);
  vpx_image_t img;
  for (int i = 0; i < kWarm; ++i) {
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(pictures[i % 30].data()));
    vpx_codec_encode(&bare, &img, i, 1, 0, VPX_DL_REALTIME);
    for (vpx_codec_iter_t it = nullptr; vpx_codec_get_cx_data(&bare, &it) != nullptr;) {
    }
  }
  t0 = ProcessSeconds();
  for (int i = 0; i < sentFrames; ++i) {
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(pictures[i % 30].data()));
    vpx_codec_encode(&bare, &img, kWarm + i, 1, 0, VPX_DL_REALTIME);
    for (vpx_codec_iter_t it = nullptr; vpx_codec_get_cx_data(&bare, &it) != nullptr;) {
    }
  }
  const double anchorSend = (ProcessSeconds() - t0) / sentFrames;
  vpx_codec_destroy(&bare);
  Report("Stream send 640x480", sendCpu / sentFrames, anchorSend, 1.1, static_cast<double>(sendAllocs) / sentFrames);
  std::printf("(frames sent at 30 fps after warming: %d of %d offered)\n", sentFrames, kFrames);

  // Receive: the packets back into a receive-only stream, one frame at a time, each waited
  // for at the host's callback. From here on one core, as the bench is meant to run: the
  // stream's threads start after the pin and inherit it, and the anchor below runs there too.
  // (The send run above cannot be pinned: libvpx starts an encoder thread per core, and they
  // spin against one another on a single one.)
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<unsigned>(std::max(0, sched_getcpu())), &one);
  const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
  std::printf("(receive run %s)\n", pinned ? "pinned to one core" : "not pinned: sched_setaffinity failed");
  Shown shown;
  qtx::AutoPtr<qtx::VideoEndpoint> endpoint(new qtx::VideoEndpoint());
  endpoint->SetVideoFrameCbk2(reinterpret_cast<void*>(&Shown::OnPicture), &shown);
  qtx::AutoPtr<qtx::VideoStream> receiving(
      new qtx::VideoStream(false, nullptr, 2, size, params.bitrate * 100, endpoint.get(), codecs.get()));
  qtx::SocketAddress rlocal = LoopbackAddress(0);
  const int rsocket = qtx::RtpPortManager::GetInstance().GetAvailableSocket(rlocal);
  receiving->SetLocalAddr(rlocal, rsocket);
  receiving->SetRemoteAddr(LoopbackAddress(receiver.port));
  if (receiving->Create() != 0 || receiving->Start() != 0) {
    std::printf("the receiving stream did not start\n");
    return;
  }
  const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The frames after the warm ones, whole, for the anchor: gathered before the run, so that
  // the bench's own copying is not counted as the stream's.
  std::vector<std::vector<uint8_t>> wholeFrames(1);
  {
    int seen = 0;
    for (const auto& packet : packets) {
      if (seen >= kWarm) wholeFrames.back().insert(wholeFrames.back().end(), packet.begin() + 13, packet.end());
      if ((packet[1] & 0x80) == 0) continue;
      if (++seen > kWarm) wholeFrames.emplace_back();
    }
  }
  // Ours is the stream's threads (its RTP receive thread, ProcessInput, the decoder, the
  // host's callback): the process's CPU less the bench thread's, which writes the datagrams.
  int frames = 0, shownAtWarm = 0;
  double benchThread0 = 0;
  bool measuring = false;
  for (const auto& packet : packets) {
    if (frames == kWarm && !measuring) {
      measuring = true;
      std::lock_guard lock(shown.m);
      shownAtWarm = shown.pictures;
      t0 = ProcessSeconds();
      benchThread0 = ThreadSeconds();
      a0 = g_allocations.load();
    }
    ::sendto(out, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&rlocal), sizeof(sockaddr_in));
    if ((packet[1] & 0x80) == 0) continue;
    ++frames;
    std::unique_lock lock(shown.m);
    const int want = frames;
    shown.changed.wait_for(lock, std::chrono::seconds(2), [&] { return shown.pictures >= want; });
  }
  const double receiveCpu = (ProcessSeconds() - t0) - (ThreadSeconds() - benchThread0);
  const long receiveAllocs = g_allocations.load() - a0;
  int decoded = 0;
  {
    std::lock_guard lock(shown.m);
    decoded = shown.pictures - shownAtWarm;
  }
  receiving->Destroy();
  ::close(out);
  wholeFrames.pop_back();
  if (decoded <= 0 || wholeFrames.empty()) {
    std::printf("no pictures reached the host's callback\n");
    return;
  }

  // Receive anchor: the bare decoder on the same frames (its state from the warm frames
  // first), on the same process clock.
  vpx_codec_ctx_t bareDec;
  vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
  vpx_codec_dec_init(&bareDec, vpx_codec_vp8_dx(), &dcfg, VPX_CODEC_USE_POSTPROC);
  vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK, 5, 0};
  vpx_codec_control(&bareDec, VP8_SET_POSTPROC, &pp);
  std::vector<uint8_t> warmFrame;
  int warmFrames = 0;
  for (const auto& packet : packets) {
    if (warmFrames >= kWarm) break;
    warmFrame.insert(warmFrame.end(), packet.begin() + 13, packet.end());
    if ((packet[1] & 0x80) == 0) continue;
    vpx_codec_decode(&bareDec, warmFrame.data(), static_cast<unsigned>(warmFrame.size()), nullptr, 0);
    for (vpx_codec_iter_t it = nullptr; vpx_codec_get_frame(&bareDec, &it) != nullptr;) {
    }
    warmFrame.clear();
    ++warmFrames;
  }
  t0 = ProcessSeconds();
  for (const auto& f : wholeFrames) {
    vpx_codec_decode(&bareDec, f.data(), static_cast<unsigned>(f.size()), nullptr, 0);
    for (vpx_codec_iter_t it = nullptr; vpx_codec_get_frame(&bareDec, &it) != nullptr;) {
    }
  }
  const double anchorReceive = (ProcessSeconds() - t0) / static_cast<double>(wholeFrames.size());
  vpx_codec_destroy(&bareDec);
  Report("Stream receive 640x480", receiveCpu / decoded, anchorReceive, 1.1,
         static_cast<double>(receiveAllocs) / decoded);
  std::printf("(pictures at the host's callback after warming: %d of %zu frames)\n", decoded, wholeFrames.size());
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
  StreamRuns(pictures, params);
  return 0;
}
