// Media costs per picture against bare anchors measured in the same run, on the bench
// thread's CPU time: CYuv2Rgb::Convert of a 640x480 frame against libyuv's I420ToRGB24 on the
// same frame; one outgoing 640x480 BMP part written by the camera's stream to 4 viewers of the
// local video server against the same bytes written with plain send to 4 loopback
// connections; and the allocations per picture on the outgoing path and on a call's incoming
// path once warm. Run from the optimised build, pinned to one core (taskset -c N bench_media).
#include <arpa/inet.h>
#include <libyuv/convert_argb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../camera/TestCamera.h"
#include "app/camera/Yuv2Rgb.h"
#include "app/media/Video.h"
#include "app/media/VideoDevices.h"
#include "app/media/VideoServer.h"
#include "app/media/VideoStreams.h"
#include "utils/base/counting_allocator.h"

using benchsupport::g_allocations;

namespace {

constexpr int kW = 640, kH = 480, kViewers = 4, kRounds = 300, kWarm = 20;

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Report(const char* what, double ours, double anchor, double limit) {
  std::printf("%-34s ours %8.3f ms  anchor %8.3f ms  ratio %5.3f (aim <= %.2f)\n", what, ours * 1e3, anchor * 1e3,
              anchor > 0 ? ours / anchor : 0.0, limit);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads and drops what a connection carries until it closes, on a thread of its own.
class Drain {
 public:
  explicit Drain(int fd)
      : fd_(fd), thread_([this] {
          std::vector<char> buffer(1 << 16);
          while (::recv(fd_, buffer.data(), buffer.size(), 0) > 0) {
          }
        }) {}
  ~Drain() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::thread thread_;
};

// Exactly count bytes, or false.
bool ReadExactly(int fd, size_t count) {
  std::vector<char> buffer(count);
  size_t got = 0;
  while (got < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    const ssize_t n = ::recv(fd, buffer.data() + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::vector<uint8_t> TestFrame() {
  std::vector<uint8_t> frame(kW * kH * 3 / 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) frame[y * kW + x] = static_cast<uint8_t>((x + 2 * y) % 220 + 16);
  for (size_t i = kW * kH; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(64 + i % 128);
  return frame;
}

void Conversion(const std::vector<uint8_t>& frame) {
  qtxVideo::CYuv2Rgb converter(kW, kH);
  for (int i = 0; i < kWarm; ++i) converter.Convert(frame.data(), frame.size());
  double t0 = ThreadSeconds();
  for (int i = 0; i < kRounds; ++i) converter.Convert(frame.data(), frame.size());
  const double ours = (ThreadSeconds() - t0) / kRounds;
  std::vector<uint8_t> rgb(kW * kH * 3);
  const uint8_t* y = frame.data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  for (int i = 0; i < kWarm; ++i) libyuv::I420ToRGB24(y, kW, u, kW / 2, v, kW / 2, rgb.data(), kW * 3, kW, kH);
  t0 = ThreadSeconds();
  for (int i = 0; i < kRounds; ++i) libyuv::I420ToRGB24(y, kW, u, kW / 2, v, kW / 2, rgb.data(), kW * 3, kW, kH);
  const double anchor = (ThreadSeconds() - t0) / kRounds;
  Report("CYuv2Rgb::Convert 640x480", ours, anchor, 3.0);
}

// kViewers connections attached to the stream's records, their heads read; empty when the
// server did not attach them.
std::vector<std::unique_ptr<Drain>> Viewers(CVideoServer& server, CVideoStreamBase& stream) {
  std::vector<std::unique_ptr<Drain>> viewers;
  for (int i = 0; i < kViewers; ++i) {
    const int fd = ConnectTo(static_cast<uint16_t>(server.GetPort()));
    const std::string request = "GET /user=" + std::to_string(stream.AddFrameRecord()) + " HTTP/1.1\r\n\r\n";
    if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 || !ReadExactly(fd, 240)) {
      if (fd >= 0) ::close(fd);
      return {};
    }
    viewers.push_back(std::make_unique<Drain>(fd));
  }
  return viewers;
}

void Streams(const std::vector<uint8_t>& frame) {
  camera_test::TestCamera& camera = camera_test::TestCamera::Installed();
  camera.SetDevices({{U"Bench camera", {{kW, kH}}}});
  TRefCountPtr<CVideoDevices> devices = MakeCounted<CVideoDevices>();
  TRefCountPtr<CVideo> video = MakeCounted<CVideo>(devices.Get());
  TRefCountPtr<CVideoServer> server = MakeCounted<CVideoServer>(video.Get());
  std::vector<uint8_t> rgb(kW * kH * 3);
  qtxVideo::CYuv2Rgb::ConvertPlanes(rgb.data(), rgb.size(), kW, kH, frame.data(), frame.data() + kW * kH,
                                    frame.data() + kW * kH * 5 / 4, kW, kW / 2, kW / 2);

  // Ours: the camera's stream writes each part to its 4 viewers.
  double ours = 0;
  double outgoingAllocations = 0;
  {
    TRefCountPtr<CVideoOutgoingStream> stream =
        server->GetOutgoingStream(u"Bench camera", VideoFormat(kW, kH, 15, 0), nullptr, false);
    const auto viewers = Viewers(*server, *stream);
    if (viewers.empty()) {
      std::printf("the viewers were not attached: the stream runs are skipped\n");
      return;
    }
    for (int i = 0; i < kWarm; ++i) stream->OnVideoFrame(kW, kH, rgb.data(), rgb.size());
    const long a0 = g_allocations.load();
    const double t0 = ThreadSeconds();
    for (int i = 0; i < kRounds; ++i) stream->OnVideoFrame(kW, kH, rgb.data(), rgb.size());
    ours = (ThreadSeconds() - t0) / kRounds;
    outgoingAllocations = static_cast<double>(g_allocations.load() - a0) / kRounds;
  }

  // Anchor: the same bytes of a part (its two lines, the BMP header, the pixels, the
  // boundary) with plain send to 4 loopback connections.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, kViewers);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<std::unique_ptr<Drain>> drains;
  std::vector<int> senders;
  for (int i = 0; i < kViewers; ++i) {
    drains.push_back(std::make_unique<Drain>(ConnectTo(ntohs(address.sin_port))));
    senders.push_back(::accept(listener, nullptr, nullptr));
  }
  const std::string head = "Content-Type:image/bmp\r\nContent-Length: " + std::to_string(rgb.size() + 54) + "\r\n\r\n";
  const uint8_t bmp[54] = {'B', 'M'};
  const char boundary[] = "\r\n--myboundary\r\n";
  auto plain = [&] {
    for (int fd : senders) {
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      ::send(fd, bmp, sizeof bmp, MSG_NOSIGNAL);
      for (size_t at = 0; at < rgb.size();) {
        const ssize_t n = ::send(fd, rgb.data() + at, rgb.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::send(fd, boundary, sizeof boundary - 1, MSG_NOSIGNAL);
    }
  };
  for (int i = 0; i < kWarm; ++i) plain();
  const double t0 = ThreadSeconds();
  for (int i = 0; i < kRounds; ++i) plain();
  const double anchor = (ThreadSeconds() - t0) / kRounds;
  for (int fd : senders) ::close(fd);
  ::close(listener);
  drains.clear();
  Report("outgoing 640x480 part to 4 viewers", ours, anchor, 1.2);
  std::printf("%-34s %.2f allocations/picture (aim 0)\n", "outgoing path", outgoingAllocations);

  // A call's incoming stream: each decoded picture becomes one part for its 4 viewers.
  TRefCountPtr<CVideoIncomingStream> incoming = server->CreateIncomingStream(VideoFormat(kW, kH, 15, 0));
  const auto viewers = Viewers(*server, *incoming);
  if (viewers.empty()) {
    std::printf("the incoming stream's viewers were not attached\n");
    return;
  }
  const uint8_t* y = frame.data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  for (int i = 0; i < kWarm; ++i) incoming->DrawFrame(kW, kH, y, u, v, kW, kW / 2, kW / 2);
  const long a0 = g_allocations.load();
  const double t1 = ThreadSeconds();
  for (int i = 0; i < kRounds; ++i) incoming->DrawFrame(kW, kH, y, u, v, kW, kW / 2, kW / 2);
  const double drawn = (ThreadSeconds() - t1) / kRounds;
  std::printf("%-34s %.2f allocations/picture (aim 1, the part buffer); %.3f ms/picture\n", "incoming path",
              static_cast<double>(g_allocations.load() - a0) / kRounds, drawn * 1e3);
}

}  // namespace

int main() {
  const std::vector<uint8_t> frame = TestFrame();
  Conversion(frame);
  Streams(frame);
  return 0;
}
