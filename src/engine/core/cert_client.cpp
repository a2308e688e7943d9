// Client side of the LAN certificate exchange; see cert_client.h.
#include "engine/core/cert_client.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "engine/core/appl_event_queue.h"
#include "engine/core/cert_events.h"
#include "engine/core/cert_exchange_protocol.h"
#include "engine/core/entry_frame.h"

namespace qtx {

#define CERT_LOG(level, expr) QTX_API_LOG(::qtx::utils::logger::level, expr)

namespace {

std::string KeyOrDefault(const char* key, int keyLength) {
  if (key != nullptr && keyLength > 0) return std::string(key, static_cast<size_t>(keyLength));
  return certx::GetDefaultPreSharedKey();
}

}  // namespace

CertClient::CertClient(const char* serverAddress, unsigned port, const char* key, int keyLength)
    : CertClient(serverAddress, port, key, keyLength, Timing()) {}

CertClient::CertClient(const char* serverAddress, unsigned port, const char* key, int keyLength,
                       Timing timing)
    : address_(serverAddress != nullptr ? serverAddress : ""),
      port_(port),
      key_(KeyOrDefault(key, keyLength)),
      timing_(timing) {}

CertClient::~CertClient() {
  shutdown();
  join();
}

std::string CertClient::ServerText() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (server_.sin_port == 0) return std::string();
  return certx::AddressText(server_);
}

int CertClient::Discover() {
  State expected = State::kIdle;
  if (!state_.compare_exchange_strong(expected, State::kDiscovering)) return -2;
  in_addr target{};
  if (address_.empty()) {
    target.s_addr = htonl(INADDR_BROADCAST);
  } else if (!certx::ParseIPv4(address_, target)) {
    CERT_LOG(kError, "InternalDiscover: can't convert " << address_);
    CERT_LOG(kError, "InternalDiscover: DNS not supported yet");
    state_ = State::kIdle;
    return -2;
  }
  certx::Socket udp(::socket(AF_INET, SOCK_DGRAM, 0));
  const int one = 1;
  if (!udp.Valid() || ::setsockopt(udp.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
      !certx::MakeNonBlocking(udp.Get())) {
    CERT_LOG(kError, "Discover: can't open broadcast socket: " << certx::ErrnoText());
    state_ = State::kIdle;
    return -2;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = sockaddr_in{};
    server_.sin_family = AF_INET;
    server_.sin_addr = target;  // where discoveries go; the port is filled by the offer
  }
  join();  // a previous operation's thread has finished by now (state was idle)
  udp_ = std::move(udp);
  run("CertClient");
  return 0;
}

int CertClient::Request(const char* request) {
  State expected = State::kDiscovered;
  if (!state_.compare_exchange_strong(expected, State::kRequesting)) {
    CERT_LOG(kError, "Request: no server discovered or a request is running");
    return -2;
  }
  sockaddr_in server{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    server = server_;
    request_ = request != nullptr ? request : "";
  }
  certx::Socket tcp(::socket(AF_INET, SOCK_STREAM, 0));
  const int one = 1;
  int result = 0;
  if (!tcp.Valid()) {
    CERT_LOG(kError, "Request: can't create socket: " << certx::ErrnoText());
    result = -2;
  } else if (::setsockopt(tcp.Get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
    CERT_LOG(kError, "Request: can't set KEEPALIVE to 1: " << certx::ErrnoText());
    result = -2;
  } else {
    if (::setsockopt(tcp.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      CERT_LOG(kWarning, "Request: (warning) can't set TCP_NODELAY to 1: " << certx::ErrnoText());
    }
    if (!certx::MakeNonBlocking(tcp.Get())) {
      CERT_LOG(kError, "Request: can't make socket nonblocking");
      result = -2;
    } else if (::connect(tcp.Get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
               errno != EINPROGRESS) {
      CERT_LOG(kError, "Request: can't connect: " << certx::ErrnoText());
      result = -2;
    }
  }
  if (result != 0) {
    state_ = State::kDiscovered;
    return result;
  }
  join();
  tcp_ = std::move(tcp);
  run("CertClient");
  return 0;
}

void CertClient::thread() {
  if (state_ == State::kDiscovering) {
    RunDiscovery();
  } else if (state_ == State::kRequesting) {
    RunRequest();
  }
}

bool CertClient::WaitFor(int fd, bool write, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!isShutdown()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // Short slices so that shutdown() is noticed quickly.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

void CertClient::RunDiscovery() {
  const std::string nonce = certx::NewNonce();
  const std::string datagram = certx::MakeDiscover(key_, nonce);
  sockaddr_in target{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = server_;
  }
  target.sin_port = htons(static_cast<uint16_t>(port_));
  bool found = false;
  for (int attempt = 0; attempt < timing_.discoveryAttempts && !found && !isShutdown(); ++attempt) {
    ::sendto(udp_.Get(), datagram.data(), datagram.size(), 0,
             reinterpret_cast<sockaddr*>(&target), sizeof target);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(timing_.discoveryIntervalMs);
    while (!found) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !WaitFor(udp_.Get(), false, static_cast<int>(left))) break;
      char buf[512];
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t got = ::recvfrom(udp_.Get(), buf, sizeof buf, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (got <= 0) continue;
      const auto tcpPort =
          certx::ParseOffer(key_, nonce, std::string_view(buf, static_cast<size_t>(got)));
      if (!tcpPort) continue;  // someone else's answer, or a forgery: keep waiting
      std::lock_guard<std::mutex> lock(mutex_);
      server_ = from;
      server_.sin_port = htons(static_cast<uint16_t>(*tcpPort));
      found = true;
    }
  }
  udp_.Reset();
  if (isShutdown()) return;
  state_ = found ? State::kDiscovered : State::kIdle;
  CERT_LOG(kInfo, "Discover: result= " << (found ? 0 : -2));
  ApplEventQueue::GetInstance().Notify(new CCertDiscoveryResult(found ? 0 : -2));
}

void CertClient::RunRequest() {
  std::string frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame = certx::MakeFrame(key_, certx::kRequestFrame, request_, "");
  }
  // The request's mac, which a genuine response must cover.
  const std::string requestMac = frame.substr(frame.size() - certx::kMacSize);
  bool ok = WaitFor(tcp_.Get(), true, timing_.connectTimeoutMs);
  int error = 0;
  socklen_t len = sizeof error;
  if (ok && (::getsockopt(tcp_.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)) {
    ok = false;
  }
  size_t sent = 0;
  while (ok && sent < frame.size()) {
    const ssize_t n = ::send(tcp_.Get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      ok = WaitFor(tcp_.Get(), true, timing_.connectTimeoutMs);
    } else {
      ok = false;
    }
  }
  std::string in;
  certx::Frame response;
  bool complete = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timing_.responseTimeoutMs);
  while (ok && !complete) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !WaitFor(tcp_.Get(), false, static_cast<int>(left))) break;
    char buf[16384];
    const ssize_t n = ::recv(tcp_.Get(), buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    in.append(buf, static_cast<size_t>(n));
    size_t consumed = 0;
    const auto status = certx::ParseFrame(key_, in, requestMac, response, consumed);
    if (status == certx::FrameStatus::kInvalid) break;
    complete = status == certx::FrameStatus::kComplete && response.type == certx::kResponseFrame;
  }
  tcp_.Reset();
  if (isShutdown()) return;
  state_ = State::kDiscovered;
  CERT_LOG(kInfo, "Request: result= " << (complete ? 0 : -2));
  ApplEventQueue::GetInstance().Notify(
      new CCertResponse(complete ? 0 : -2, complete ? response.payload : std::string()));
}

}  // namespace qtx
