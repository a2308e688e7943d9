// Video costs per picture against their bare library anchors, measured in the same run on
// thread CPU time: VP8 640x480 through the codec's encoder and decoder (payloads and
// gathering included) against vpx_codec_encode / vpx_codec_decode alone, and a 4-pin Mix into
// 640x480 against four bare I420Scale calls. Then the whole video stream: camera frames at
// 30 fps through VideoStream::SendRawFrame, its encoder thread and RTP session to a socket of
// the bench, against the bare encoder on the same process clock; and the packets received
// back into a receive-only stream, decoded and handed to the host's frame callback, side by
// side with the bare decoder fed the same frames at the same pace on the same core. Also
// counts allocations per picture once warm (BENCH_TRACE_ALLOCATIONS=1 prints where they come
// from). Then the time from a call's first RTP packet to its first decoded picture, with the
// key frame first and with the key frame brought by a PLI. Run from the optimised build; the
// receive run pins itself to one core.
#include <arpa/inet.h>
#include <libyuv/scale.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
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
#include "engine/codec/vp8/vp8_payload.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/video/stream/video_key_frame.h"
#include "engine/video/stream/video_stream.h"
#include "engine/video/video_endpoint.h"
#include "engine/video/video_mixer.h"
#include "rtp/rtp_packet.h"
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
  out.v4 = a;
  return out;
}

// A UDP socket bound to a port of 127.0.0.1 the system chooses, written into port.
int LoopbackSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  port = ntohs(a.sin_port);
  return fd;
}

// A UDP socket of the bench on 127.0.0.1 keeping every datagram it receives. The datagrams go
// into slots allocated before the run: the bench's own copies must not be counted as the
// stream's allocations.
struct Receiver {
  static constexpr int kSlots = 8192, kSlot = 2048;
  // One slot more than kept: a datagram that finds the store full is read into it and dropped.
  Receiver() : store(static_cast<size_t>(kSlots + 1) * kSlot) {
    lengths.reserve(kSlots);
    fd = LoopbackSocket(port);
    int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    thread = std::thread([this] {
      while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        std::lock_guard lock(m);
        uint8_t* b = &store[std::min(lengths.size(), static_cast<size_t>(kSlots)) * kSlot];
        const ssize_t n = ::recv(fd, b, kSlot, 0);
        // RTP of payload type 96 only: the stream's opening packets and RTCP stay out.
        if (n <= 12 || (b[1] & 0x7f) != 96) continue;
        if (lengths.size() >= static_cast<size_t>(kSlots)) {
          full = true;
          continue;
        }
        lengths.push_back(static_cast<int>(n));
        if ((b[1] & 0x80) != 0) ++frames;
      }
    });
  }
  ~Receiver() {
    stop = true;
    thread.join();
    ::close(fd);
  }
  // The datagrams kept so far, each its own copy (after the run).
  std::vector<std::vector<uint8_t>> Packets() {
    std::lock_guard lock(m);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < lengths.size(); ++i) out.emplace_back(&store[i * kSlot], &store[i * kSlot] + lengths[i]);
    return out;
  }
  int fd = -1, port = 0;
  std::mutex m;
  std::vector<uint8_t> store;  // kSlots + 1 datagrams of up to kSlot bytes
  std::vector<int> lengths;    // of the datagrams kept, in order
  bool full = false;           // a datagram found no slot
  int frames = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

double ThreadCpuSeconds(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Pictures counted by one thread and waited for by the bench.
struct PictureCount {
  std::mutex m;
  std::condition_variable changed;
  int pictures = 0;
  void Add(int n) {
    {
      std::lock_guard lock(m);
      pictures += n;
    }
    changed.notify_all();
  }
  bool WaitFor(int want) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return pictures >= want; });
  }
  int Pictures() {
    std::lock_guard lock(m);
    return pictures;
  }
};

// The host's frame callback: counts pictures and wakes the bench.
struct Shown : PictureCount {
  static void OnPicture(int64_t, void* self, int32_t, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                        int32_t, int32_t) {
    static_cast<Shown*>(self)->Add(1);
  }
};

// Packs a decoded image's visible picture into out as I420 without padding, as every receiver
// must before the next decode call reuses the image and as the host is handed it.
void PackPicture(const vpx_image_t& img, std::vector<uint8_t>& out) {
  const int w = static_cast<int>(img.d_w), h = static_cast<int>(img.d_h);
  out.resize(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* o = out.data();
  for (int row = 0; row < h; ++row, o += w) std::memcpy(o, img.planes[VPX_PLANE_Y] + row * img.stride[VPX_PLANE_Y], w);
  for (int plane : {VPX_PLANE_U, VPX_PLANE_V}) {
    for (int row = 0; row < h / 2; ++row, o += w / 2) {
      std::memcpy(o, img.planes[plane] + row * img.stride[plane], w / 2);
    }
  }
}

// libvpx's decoder opened as the VP8 decoder opens it: one thread, deblocking and
// demacroblocking post-processing at level 5.
void OpenBareDecoder(vpx_codec_ctx_t* codec) {
  vpx_codec_dec_cfg_t cfg = {1, 0, 0};
  vpx_codec_dec_init(codec, vpx_codec_vp8_dx(), &cfg, VPX_CODEC_USE_POSTPROC);
  vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK, 5, 0};
  vpx_codec_control(codec, VP8_SET_POSTPROC, &pp);
}

// The receive anchor: the bare decoder on a thread of its own, as ours decodes on the stream's,
// handed each whole frame by the bench at the moment the bench sends the same frame's
// datagrams to the stream; it decodes, packs the picture and counts it.
struct BareReceiver {
  BareReceiver() {
    OpenBareDecoder(&codec);
    thread = std::thread([this] { Run(); });
  }
  ~BareReceiver() {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    wake.notify_all();
    thread.join();
    vpx_codec_destroy(&codec);
  }
  void Offer(const std::vector<uint8_t>* frame) {
    {
      std::lock_guard lock(m);
      offered.push_back(frame);
    }
    wake.notify_all();
  }
  void Run() {
    std::vector<uint8_t> picture;
    size_t next = 0;
    for (;;) {
      const std::vector<uint8_t>* frame = nullptr;
      {
        std::unique_lock lock(m);
        wake.wait(lock, [&] { return stop || next < offered.size(); });
        if (next >= offered.size()) return;
        frame = offered[next++];
      }
      vpx_codec_decode(&codec, frame->data(), static_cast<unsigned>(frame->size()), nullptr, 0);
      int got = 0;
      for (vpx_codec_iter_t it = nullptr; const vpx_image_t* img = vpx_codec_get_frame(&codec, &it);) {
        PackPicture(*img, picture);
        ++got;
      }
      decoded.Add(got);
    }
  }
  vpx_codec_ctx_t codec;
  std::mutex m;
  std::condition_variable wake;
  std::vector<const std::vector<uint8_t>*> offered;  // reserved by the bench before the run
  PictureCount decoded;
  bool stop = false;
  std::thread thread;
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
      benchsupport::TraceBegin();
    }
    sender->SendRawFrame(kW, kH, pictures[i % 30].data(), kPicture);
    next += period;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last frame's packets
  const double sendCpu = ProcessSeconds() - t0;
  const long sendAllocs = g_allocations.load() - a0;
  benchsupport::TraceEnd("the stream's send run");
  sender->Destroy();
  int sentFrames = 0;
  {
    std::lock_guard lock(receiver.m);
    sentFrames = receiver.frames - framesAtWarm;
    if (receiver.full) std::printf("(more datagrams than the bench keeps: the last ones are missing)\n");
  }
  const std::vector<std::vector<uint8_t>> packets = receiver.Packets();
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

  // Receive, from here on one core: the stream's threads and the anchor's start after the pin
  // and inherit it. (The send run above cannot be pinned: libvpx starts an encoder thread per
  // core, and they spin against one another on a single one.)
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<unsigned>(std::max(0, sched_getcpu())), &one);
  const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
  std::printf("(receive run %s)\n", pinned ? "pinned to one core" : "not pinned: sched_setaffinity failed");

  // Every frame the stream sent, whole (the VP8 data of its packets), for the anchor.
  std::vector<std::vector<uint8_t>> wholeFrames(1);
  std::vector<size_t> frameEnds;  // index of each frame's last packet
  for (size_t i = 0; i < packets.size(); ++i) {
    const auto& packet = packets[i];
    vp8::Descriptor d;
    const int payload = static_cast<int>(packet.size()) - 12;
    if (vp8::ParseDescriptor(packet.data() + 12, payload, d)) {
      wholeFrames.back().insert(wholeFrames.back().end(), packet.begin() + 12 + d.offset, packet.end());
    }
    if ((packet[1] & 0x80) == 0) continue;
    frameEnds.push_back(i);
    wholeFrames.emplace_back();
  }
  wholeFrames.pop_back();
  const int total = static_cast<int>(frameEnds.size());
  if (total <= kWarm) {
    std::printf("too few frames for the receive run\n");
    return;
  }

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
  BareReceiver bareReceiver;
  bareReceiver.offered.reserve(static_cast<size_t>(total));
  const int out = ::socket(AF_INET, SOCK_DGRAM, 0);

  // Ours and the anchor side by side, frame by frame at the camera's 30 fps: a receiver gets a
  // frame every 33 ms and its decoder starts each one on cold caches, which costs libvpx a
  // good third more than decoding back to back does; both sides pay it alike, and the host's
  // load during the run falls on both alike. The order alternates, so neither always runs
  // right after the other. Ours is the stream's threads (RTP receive, ProcessInput, the
  // decoder, the host's callback): the process's CPU less the bench's threads (this one,
  // which writes the datagrams, the anchor's and the bench's socket's).
  double ours0 = 0, bench0 = 0, anchor0 = 0, socket0 = 0;
  int shownAtWarm = 0, bareAtWarm = 0;
  size_t first = 0;
  next = std::chrono::steady_clock::now();
  for (int f = 0; f < total; ++f) {
    if (f == kWarm) {
      shown.WaitFor(kWarm);
      bareReceiver.decoded.WaitFor(kWarm);
      next = std::chrono::steady_clock::now();  // no catching up after the wait
      shownAtWarm = shown.Pictures();
      bareAtWarm = bareReceiver.decoded.Pictures();
      ours0 = ProcessSeconds();
      bench0 = ThreadSeconds();
      anchor0 = ThreadCpuSeconds(bareReceiver.thread);
      socket0 = ThreadCpuSeconds(receiver.thread);
      a0 = g_allocations.load();
      benchsupport::TraceBegin();
    }
    const bool bareFirst = (f % 2) == 0;
    if (bareFirst) bareReceiver.Offer(&wholeFrames[static_cast<size_t>(f)]);
    for (size_t i = first; i <= frameEnds[static_cast<size_t>(f)]; ++i) {
      ::sendto(out, packets[i].data(), packets[i].size(), 0, reinterpret_cast<const sockaddr*>(&rlocal),
               sizeof(sockaddr_in));
    }
    first = frameEnds[static_cast<size_t>(f)] + 1;
    if (!bareFirst) bareReceiver.Offer(&wholeFrames[static_cast<size_t>(f)]);
    next += period;
    std::this_thread::sleep_until(next);
  }
  shown.WaitFor(total);
  bareReceiver.decoded.WaitFor(total);
  const double anchorCpu = ThreadCpuSeconds(bareReceiver.thread) - anchor0;
  const double receiveCpu = (ProcessSeconds() - ours0) - (ThreadSeconds() - bench0) - anchorCpu -
                            (ThreadCpuSeconds(receiver.thread) - socket0);
  const long receiveAllocs = g_allocations.load() - a0;
  benchsupport::TraceEnd("the stream's receive run");
  const int decoded = shown.Pictures() - shownAtWarm;
  const int bareDecoded = bareReceiver.decoded.Pictures() - bareAtWarm;
  receiving->Destroy();
  ::close(out);
  if (decoded <= 0 || bareDecoded <= 0) {
    std::printf("no pictures reached the host's callback\n");
    return;
  }
  Report("Stream receive 640x480", receiveCpu / decoded, anchorCpu / bareDecoded, 1.1,
         static_cast<double>(receiveAllocs) / decoded);
  std::printf("(pictures after warming at the host's callback: %d, at the anchor: %d, of %d frames)\n", decoded,
              bareDecoded, total - kWarm);

  // For comparison only: the same frames through the bare decoder back to back, on warm
  // caches, as no receiver gets them.
  vpx_codec_ctx_t bareDec;
  OpenBareDecoder(&bareDec);
  std::vector<uint8_t> picture;
  double tight = 0;
  for (int f = 0; f < total; ++f) {
    if (f == kWarm) tight = ThreadSeconds();
    const auto& frame = wholeFrames[static_cast<size_t>(f)];
    vpx_codec_decode(&bareDec, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0);
    for (vpx_codec_iter_t it = nullptr; const vpx_image_t* img = vpx_codec_get_frame(&bareDec, &it);) {
      PackPicture(*img, picture);
    }
  }
  tight = (ThreadSeconds() - tight) / (total - kWarm);
  vpx_codec_destroy(&bareDec);
  std::printf("(bare decoder back to back on warm caches: %.3f ms a picture; ours %.2fx that)\n", tight * 1e3,
              receiveCpu / decoded / tight);
}

}  // namespace

// The time from a call's first RTP packet to its first decoded picture, through a relay of the
// bench between a sending and a receive-only stream (both with picture-loss feedback): once
// with the key frame among the first packets (the relay forwards from the sender's start), and
// once joining a running sender, whose key frame only the receiver's PLI brings (the relay
// forwards the receiver's RTCP back). Aim: the picture within one frame interval of the key
// frame's arrival.
struct FirstPicture : PictureCount {
  std::atomic<int64_t> at{0};  // steady clock, ns
  static void OnPicture(int64_t, void* self, int32_t, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t,
                        int32_t, int32_t) {
    auto* me = static_cast<FirstPicture*>(self);
    int64_t none = 0;
    me->at.compare_exchange_strong(none, std::chrono::steady_clock::now().time_since_epoch().count());
    me->Add(1);
  }
};

void FirstPictureRun(const std::vector<std::vector<uint8_t>>& pictures, const qtx::VideoParams& params, bool join) {
  constexpr int kCifW = 352, kCifH = 288;
  const qtx::CIFResolution size(kCifW, kCifH, 0);
  qtx::AutoPtr<qtx::CodecProfile> vp8 = Vp8Profile();
  if (!vp8) return;
  qtx::AutoPtr<qtx::CodecList> codecs(new qtx::CodecList());
  codecs->AddProfile(vp8.get(), false);
  // CIF pictures: the top left of the bench's own.
  std::vector<std::vector<uint8_t>> cif;
  for (const auto& p : pictures) {
    std::vector<uint8_t> c(kCifW * kCifH * 3 / 2);
    libyuv::I420Scale(p.data(), kW, p.data() + kW * kH, kW / 2, p.data() + kW * kH * 5 / 4, kW / 2, kW, kH, c.data(),
                      kCifW, c.data() + kCifW * kCifH, kCifW / 2, c.data() + kCifW * kCifH * 5 / 4, kCifW / 2, kCifW,
                      kCifH, libyuv::kFilterLinear);
    cif.push_back(std::move(c));
  }
  int relayPort = 0;
  const int relay = LoopbackSocket(relayPort);

  qtx::AutoPtr<qtx::VideoStream> sender(
      new qtx::VideoStream(true, nullptr, 1, size, params.bitrate * 100, nullptr, codecs.get()));
  qtx::SocketAddress slocal = LoopbackAddress(0);
  sender->SetLocalAddr(slocal, qtx::RtpPortManager::GetInstance().GetAvailableSocket(slocal));
  sender->SetRemoteAddr(LoopbackAddress(relayPort));
  sender->SetRemoteRtcpPort(qtx::SmartRtpSession::kRtcpMuxed);
  sender->SetEncoder(vp8.get(), 96);
  sender->SetRtcpFeedback(qtx::kFeedbackPli);
  FirstPicture shown;
  qtx::AutoPtr<qtx::VideoEndpoint> endpoint(new qtx::VideoEndpoint());
  endpoint->SetVideoFrameCbk2(reinterpret_cast<void*>(&FirstPicture::OnPicture), &shown);
  qtx::AutoPtr<qtx::VideoStream> receiving(
      new qtx::VideoStream(false, nullptr, 2, size, params.bitrate * 100, endpoint.get(), codecs.get()));
  qtx::SocketAddress rlocal = LoopbackAddress(0);
  receiving->SetLocalAddr(rlocal, qtx::RtpPortManager::GetInstance().GetAvailableSocket(rlocal));
  receiving->SetRemoteAddr(LoopbackAddress(relayPort));
  receiving->SetRemoteRtcpPort(qtx::SmartRtpSession::kRtcpMuxed);
  receiving->SetRtcpFeedback(qtx::kFeedbackPli);
  if (sender->Create() != 0 || sender->Start() != 0 || receiving->Create() != 0 || receiving->Start() != 0) {
    std::printf("the first-picture streams did not start\n");
    ::close(relay);
    return;
  }
  // The camera at 30 fps on a thread of its own.
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; !stop.load(); ++i) {
      sender->SendRawFrame(kCifW, kCifH, cif[static_cast<size_t>(i) % cif.size()].data(), kCifW * kCifH * 3 / 2);
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  });
  using Clock = std::chrono::steady_clock;
  // Joining: the sender runs 1 s (its key frame long gone) before anything is forwarded.
  const auto forwardFrom = Clock::now() + (join ? std::chrono::seconds(1) : std::chrono::seconds(0));
  int64_t firstPacket = 0, keyFrame = 0, firstPli = 0;
  int plis = 0;
  const int senderPort = qtx::NetworkHelper::GetPort(slocal);
  std::vector<uint8_t> b(65536);
  const auto end = Clock::now() + std::chrono::seconds(join ? 6 : 4);
  while (Clock::now() < end && shown.at.load() == 0) {
    pollfd p{relay, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(relay, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 12) continue;
    const bool fromSender = ntohs(from.sin_port) == senderPort;
    const bool rtcp = b[1] >= 200 && b[1] <= 206;
    if (fromSender && !rtcp) {
      if ((b[1] & 0x7f) != 96 || Clock::now() < forwardFrom) continue;
      const int64_t now = Clock::now().time_since_epoch().count();
      if (firstPacket == 0) firstPacket = now;
      if (keyFrame == 0 && qtx::StartsKeyFrame(qtx::KeyFrameFormat::kVp8, b.data() + 12, static_cast<size_t>(n) - 12))
        keyFrame = now;
      ::sendto(relay, b.data(), static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&rlocal.v4),
               sizeof(sockaddr_in));
    } else if (!fromSender && rtcp) {
      for (ssize_t at = 0; at + 4 <= n; at += (static_cast<ssize_t>(rtp::ReadU16(&b[at + 2])) + 1) * 4) {
        if (b[at + 1] != 206 || (b[at] & 0x1f) != 1) continue;
        if (firstPli == 0) firstPli = Clock::now().time_since_epoch().count();
        ++plis;
      }
      ::sendto(relay, b.data(), static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&slocal.v4),
               sizeof(sockaddr_in));
    }
  }
  stop = true;
  camera.join();
  receiving->Destroy();
  sender->Destroy();
  ::close(relay);
  const int64_t picture = shown.at.load();
  const char* what = join ? "First picture via PLI" : "First picture";
  if (picture == 0 || firstPacket == 0 || keyFrame == 0) {
    std::printf("%-22s no picture (first packet %s, key frame %s)\n", what, firstPacket ? "seen" : "none",
                keyFrame ? "seen" : "none");
    return;
  }
  const double ms = 1e-6;
  std::printf(
      "%-22s first packet -> picture %7.1f ms (key frame %7.1f ms after it); key frame -> picture %5.1f ms "
      "(aim <= 33.3)\n",
      what, (picture - firstPacket) * ms, (keyFrame - firstPacket) * ms, (picture - keyFrame) * ms);
  if (join && firstPli != 0)
    std::printf("(the first PLI left %.1f ms after the first packet; %d PLIs in all)\n",
                (firstPli - firstPacket) * ms, plis);
}

int main() {
  const auto pictures = Pictures();
  qtx::VideoParams params(qtx::CIFResolution(kW, kH, 0));
  params.bitrate = 10000;
  if (std::getenv("BENCH_FIRST_PICTURE_ONLY") != nullptr) {  // BENCH_FIRST_PICTURE_ONLY=1: only those runs
    FirstPictureRun(pictures, params, false);
    FirstPictureRun(pictures, params, true);
    return 0;
  }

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
  // The anchor packs each picture too: ours must, and so must any receiver (the next decode
  // call reuses libvpx's image).
  vpx_codec_ctx_t bare_dec;
  OpenBareDecoder(&bare_dec);
  std::vector<uint8_t> picture;
  t0 = ThreadSeconds();
  for (const auto& f : whole) {
    vpx_codec_decode(&bare_dec, f.data(), static_cast<unsigned>(f.size()), nullptr, 0);
    for (vpx_codec_iter_t it = nullptr; const vpx_image_t* img = vpx_codec_get_frame(&bare_dec, &it);) {
      PackPicture(*img, picture);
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
  FirstPictureRun(pictures, params, false);
  FirstPictureRun(pictures, params, true);
  return 0;
}
