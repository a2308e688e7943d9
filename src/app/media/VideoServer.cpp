// The local video server and its thread.

#include "app/media/VideoServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/base/SocketPeerOwner.h"
#include "app/framework/AppLog.h"
#include "app/media/Video.h"

namespace {

constexpr char kSource[] = "V:APP";
constexpr int kDebug = 5;
constexpr int kError = 2;

constexpr char kHead[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n"
    "Cache-Control: no-cache, no-store, max-age=0, must-revalidate\r\nExpires: Thu, Jan 01 1970 00:00:00 GMT\r\n"
    "Pragma: no-cache\r\n\r\n--myboundary\r\n";
static_assert(sizeof kHead - 1 == 240, "the response head is 240 bytes");

void Log(int line, int level, const std::u16string& text) { LogApp(kSource, line, level, text); }

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// TCP_NODELAY, and every send waits at most 200 ms for room.
void SetOptions(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const timeval limit{0, 200000};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

CVideoServer::CVideoServer(CVideo* video) : CWorkerThread(u"Video server"), video_(video) {
  Log(__LINE__, kDebug, u"Video server : Created.");
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) throw InitializationException(Concat(u"Failed to create the wake-up descriptor. (", errno, u")"));
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listener_ < 0) {
    const int error = errno;
    ::close(wake_);
    throw InitializationException(Concat(u"Failed to create socket. (", error, u")"));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listener_);
    ::close(wake_);
    throw InitializationException(Concat(u"Failed to bind socket. (", error, u")"));
  }
  port_ = ntohs(address.sin_port);
  Log(__LINE__, kDebug, Concat(u"Video server : Bound to port - ", port_));
  if (::listen(listener_, 128) != 0) {
    const int error = errno;
    ::close(listener_);
    ::close(wake_);
    throw InitializationException(Concat(u"Failed to listen on socket. (", error, u")"));
  }
  SetOptions(listener_);
  // Set before the thread starts: a server destroyed before its thread ran must not have the
  // thread set it afterwards and loop for ever.
  running_.store(true);
  Start();
}

CVideoServer::~CVideoServer() {
  running_.store(false);
  Wake();
  Join();
  Log(__LINE__, kDebug, u"Video server : Destroyed.");
  // The thread may never have run, or may have ended on a fatal error with sockets still
  // waiting: none of them is left open.
  DrainClosingList();
  if (listener_ >= 0) ::close(listener_);
  ::close(wake_);
}

bool CVideoServer::RequestStop() {
  running_.store(false);
  Wake();
  return true;
}

void CVideoServer::Wake() {
  const uint64_t one = 1;
  // Full only after 2^64 - 2 wake-ups nobody read: the thread is awake then anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

TRefCountPtr<CVideoOutgoingStream> CVideoServer::GetOutgoingStream(const std::u16string& device,
                                                                   const VideoFormat& format, ICaptureFrame* sink,
                                                                   bool useSink) {
  CVideoOutgoingStream* running = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    running = outgoing_;
  }
  if (running) {
    TRefCountPtr<CVideoOutgoingStream> shared(running);
    running->RestartCapturing(device, format);
    video_->UpdateIYUVFrameHandler(sink, useSink);
    return shared;
  }
  return MakeCounted<CVideoOutgoingStream>(this, device, format, sink, useSink);
}

TRefCountPtr<CVideoIncomingStream> CVideoServer::CreateIncomingStream(const VideoFormat& format) {
  return MakeCounted<CVideoIncomingStream>(this, format);
}

void CVideoServer::RemoveIYUVFrameHandler() { video_->UpdateIYUVFrameHandler(nullptr, true); }

bool CVideoServer::RegisterOutgoingStream(CVideoOutgoingStream* stream) {
  std::lock_guard<std::mutex> hold(lock_);
  if (stream == nullptr || outgoing_ != nullptr) return false;
  Log(__LINE__, kDebug, u"Video server : Register outgoing stream.");
  outgoing_ = stream;
  Wake();
  return true;
}

void CVideoServer::UnregisterOutgoingStream() {
  std::lock_guard<std::mutex> hold(lock_);
  outgoing_ = nullptr;
  Log(__LINE__, kDebug, u"Video server : Unregister outgoing stream.");
  Wake();
}

bool CVideoServer::RegisterIncomingStream(CVideoIncomingStream* stream) {
  if (stream == nullptr) return false;
  std::lock_guard<std::mutex> hold(lock_);
  Log(__LINE__, kDebug, u"Video server : Register incoming stream stream.");
  incoming_.push_back(stream);
  Wake();
  return true;
}

void CVideoServer::UnregisterIncomingStream(CVideoIncomingStream* stream) {
  if (stream == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  Log(__LINE__, kDebug, u"Video server : Unregister incoming stream.");
  const auto at = std::find(incoming_.begin(), incoming_.end(), stream);
  if (at != incoming_.end()) incoming_.erase(at);
  Wake();
}

void CVideoServer::ScheduleSocketForClosing(int socket) {
  Log(__LINE__, kDebug, Concat(u"Video server : Scheduled socket for closing.(", socket, u")"));
  {
    std::lock_guard<std::mutex> hold(closingLock_);
    closing_.push_back(socket);
  }
  Wake();
}

void CVideoServer::DrainClosingList() {
  // No delivery that copied one of these sockets is still writing once the gate is ours.
  std::unique_lock<std::shared_mutex> gate(sendGate_);
  std::vector<int> sockets;
  {
    std::lock_guard<std::mutex> hold(closingLock_);
    sockets.swap(closing_);
  }
  for (int socket : sockets) {
    Log(__LINE__, kDebug, Concat(u"Video server : Closing socket.(", socket, u")"));
    ::close(socket);
  }
}

void CVideoServer::Run() {
  Log(__LINE__, kDebug, u"Video server thread started.");
  std::vector<Pending> pending;
  while (running_.load()) {
    std::vector<int> attached;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (CVideoIncomingStream* stream : incoming_) stream->CollectSockets(attached);
      if (outgoing_) outgoing_->CollectSockets(attached);
    }
    // poll, not select: no descriptor number is too high for it.
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (const Pending& p : pending) watched.push_back({p.socket, POLLIN, 0});
    for (int socket : attached) watched.push_back({socket, POLLPRI, 0});
    watched.push_back({wake_, POLLIN, 0});
    // Asleep until a connection, a change of the streams or the closing list, the stop, or
    // the oldest waiting connection's deadline: an idle server costs no wake-ups.
    const int ready = ::poll(watched.data(), watched.size(), WaitMs(pending));
    if (watched.back().revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wake_, &count, sizeof count);
    }
    if (ready > 0) {
      const short listening = watched[0].revents;
      if (listening & (POLLERR | POLLNVAL)) {
        running_.store(false);
        Log(__LINE__, kError, u"Video server shutdown because of error on the server socket.");
        break;
      }
      std::vector<Pending> accepted;
      if (listening & POLLIN) {
        const int socket = AcceptConnection();
        if (socket == -2) {
          running_.store(false);
          Log(__LINE__, kError, u"Video server shutdown because of failed accept.");
          break;
        }
        if (socket >= 0) accepted.push_back({socket, Now()});
      }
      for (size_t i = 0; i < attached.size(); ++i)
        if (watched[1 + pending.size() + i].revents & (POLLPRI | POLLERR | POLLHUP | POLLNVAL))
          OnConnectionClosed(attached[i]);
      std::vector<Pending> kept;
      for (size_t i = 0; i < pending.size(); ++i) {
        const short events = watched[1 + i].revents;
        if (events & (POLLERR | POLLNVAL)) {
          OnConnectionClosed(pending[i].socket);
          ScheduleSocketForClosing(pending[i].socket);
          continue;
        }
        if ((events & (POLLIN | POLLHUP)) && HandleRequest(pending[i].socket)) continue;
        kept.push_back(pending[i]);
      }
      pending.swap(kept);
      pending.insert(pending.end(), accepted.begin(), accepted.end());
    }
    // More than 10 s without a request that names a consumer.
    const int64_t now = Now();
    for (auto it = pending.begin(); it != pending.end();) {
      const int64_t age = now > it->time ? (now - it->time) / 1000000 : 0;
      if (age < kPendingSeconds) {
        ++it;
        continue;
      }
      Log(__LINE__, kError, Concat(u"Video server : Closing socket due to timeout.(", it->socket, u")"));
      ::close(it->socket);
      it = pending.erase(it);
    }
    DrainClosingList();
  }
  CloseAllSockets(pending);
  Log(__LINE__, kDebug, u"Video server thread finished.");
}

int CVideoServer::WaitMs(const std::vector<Pending>& pending) {
  if (pending.empty()) return -1;
  int64_t oldest = pending.front().time;
  for (const Pending& p : pending) oldest = std::min(oldest, p.time);
  const int64_t left = oldest + kPendingSeconds * 1000000 - Now();
  // Rounded up, so that the wake-up finds the connection's time up.
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

int CVideoServer::AcceptConnection() {
  const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0) {
    const int error = errno;
    Log(__LINE__, kError, Concat(u"Video server : Failed on accept. (", error, u")"));
    // A connection that went before we took it, or a signal, is no reason to stop serving.
    return error == ECONNABORTED || error == EINTR || error == EAGAIN || error == EMFILE || error == ENFILE ? -1 : -2;
  }
  // The camera and the call's video are the user's: another local user's program must not
  // watch them by guessing a consumer number.
  const PeerOwner owner = FindSocketPeerOwner(socket);
  if (!owner.Found() || owner.uid != ::geteuid()) {
    Log(__LINE__, kError, Concat(u"Video server : Refused a connection of another user.(", socket, u")"));
    ::close(socket);
    return -1;
  }
  SetOptions(socket);
  Log(__LINE__, kDebug, Concat(u"Video server : Accepted a connection.(", socket, u")"));
  return socket;
}

bool CVideoServer::HandleRequest(int socket) {
  char request[2048];
  const ssize_t received = ::recv(socket, request, sizeof request, MSG_DONTWAIT);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    Log(__LINE__, kDebug,
        Concat(u"Video server : connection failed while receiving data.(", socket, u") - (", errno, u")"));
    ::close(socket);
    return true;
  }
  if (received == 0) {
    Log(__LINE__, kDebug, Concat(u"Video server : connection closed gracefully.(", socket, u")"));
    ::close(socket);
    return true;
  }
  request[received < static_cast<ssize_t>(sizeof request) ? received : sizeof request - 1] = '\0';
  unsigned id = 0;
  if (std::sscanf(request, "GET /user=%u", &id) != 1) {
    Log(__LINE__, kError, Concat(u"Video server : No stream is matched to the request.(", socket, u")"));
    return false;
  }
  int result = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto sendHead = [this, socket] { return SendHttpHeader(socket); };
    for (CVideoIncomingStream* stream : incoming_) {
      result = stream->AttachSocket(static_cast<int32_t>(id), socket, sendHead);
      if (result != 0) break;
    }
    if (result == 0 && outgoing_) result = outgoing_->AttachSocket(static_cast<int32_t>(id), socket, sendHead);
  }
  if (result == 0) {
    Log(__LINE__, kError, Concat(u"Video server : No stream is matched to the request.(", socket, u")"));
    return false;
  }
  return true;
}

bool CVideoServer::SendHttpHeader(int socket) {
  size_t sent = 0;
  while (socket != -1 && sent < sizeof kHead - 1) {
    const ssize_t n = ::send(socket, kHead + sent, sizeof kHead - 1 - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (sent == sizeof kHead - 1) {
    Log(__LINE__, kDebug, Concat(u"Video server : Sent http header.(", socket, u")"));
    return true;
  }
  Log(__LINE__, kDebug, Concat(u"Video server : Failed to send http header.(", socket, u") - (", errno, u")"));
  return false;
}

void CVideoServer::OnConnectionClosed(int socket) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    bool found = outgoing_ != nullptr && outgoing_->DetachSocket(socket);
    for (CVideoIncomingStream* stream : incoming_) {
      if (found) break;
      found = stream->DetachSocket(socket);
    }
  }
  Log(__LINE__, kDebug, Concat(u"Video server : Connection closed.(", socket, u")"));
}

void CVideoServer::CloseAllSockets(std::vector<Pending>& pending) {
  DrainClosingList();
  {
    std::unique_lock<std::shared_mutex> gate(sendGate_);
    std::lock_guard<std::mutex> hold(lock_);
    if (outgoing_) outgoing_->CloseAllSockets();
    for (CVideoIncomingStream* stream : incoming_) stream->CloseAllSockets();
  }
  for (const Pending& p : pending) ::close(p.socket);
  pending.clear();
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  listener_ = -1;
}
