// Server side of the LAN certificate exchange; see cert_server.h.
#include "engine/core/cert_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include "engine/core/appl_event_queue.h"
#include "engine/core/cert_events.h"
#include "engine/core/cert_exchange_protocol.h"
#include "engine/core/entry_frame.h"
#include "utils/base/object_id_counter.h"

namespace qtx {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#define CERT_LOG(level, expr) QTX_API_LOG(::qtx::utils::logger::level, expr)

}  // namespace

CertServer::CertServer(unsigned discoveryPort, unsigned listenPort, const char* key,
                       int keyLength)
    : discoveryPort_(discoveryPort),
      listenPort_(listenPort),
      key_(key != nullptr && keyLength > 0 ? std::string(key, static_cast<size_t>(keyLength))
                                           : certx::GetDefaultPreSharedKey()) {}

CertServer::~CertServer() {
  shutdown();
  join();
}

int CertServer::Listen() {
  in_addr bindAddress{};
  if (!certx::ParseIPv4(certx::GetBindAddress(), bindAddress)) bindAddress.s_addr = INADDR_ANY;

  certx::Socket tcp(::socket(AF_INET, SOCK_STREAM, 0));
  if (!tcp.Valid()) {
    CERT_LOG(kError, "Listen: Can't open cert socket");
    return -2;
  }
  const int one = 1;
  ::setsockopt(tcp.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!certx::MakeNonBlocking(tcp.Get())) {
    CERT_LOG(kError, "Listen: makeSocketNonBlocking failed");
    return -2;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = bindAddress;
  a.sin_port = htons(static_cast<uint16_t>(listenPort_));
  if (::bind(tcp.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    CERT_LOG(kError, "Listen: Can't bind cert socket");
    return -2;
  }
  boundListenPort_ = certx::LocalPort(tcp.Get());
  if (boundListenPort_ == 0) {
    CERT_LOG(kError, "Listen: Can't get cert socket address");
    return -2;
  }
  if (::listen(tcp.Get(), 128) != 0) {
    CERT_LOG(kError, "Listen: listen: " << certx::ErrnoText());
    return -2;
  }

  certx::Socket udp(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in u{};
  u.sin_family = AF_INET;
  u.sin_addr = bindAddress;
  u.sin_port = htons(static_cast<uint16_t>(discoveryPort_));
  if (!udp.Valid() || ::setsockopt(udp.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
      ::setsockopt(udp.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      !certx::MakeNonBlocking(udp.Get()) ||
      ::bind(udp.Get(), reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
    CERT_LOG(kError, "Listen: broadcast failed");
    return -2;
  }
  boundDiscoveryPort_ = certx::LocalPort(udp.Get());
  listen_ = std::move(tcp);
  udp_ = std::move(udp);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listening_ = true;
  }
  run("CertServer");
  return 0;
}

int CertServer::Response(qtx_id client, const char* response) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!listening_) {
    CERT_LOG(kError, "Response: invalid state");
    return -2;
  }
  for (auto& [fd, c] : clients_) {
    if (c.id == client && c.id != 0 && !c.closeAfterWrite) {
      c.out = certx::MakeFrame(key_, certx::kResponseFrame, response != nullptr ? response : "",
                               c.requestMac);
      c.closeAfterWrite = true;
      return 0;
    }
  }
  CERT_LOG(kError, "Response: client not found");
  return -2;
}

std::size_t CertServer::ClientCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_.size();
}

void CertServer::thread() {
  while (!isShutdown()) {
    // poll, not select: descriptors of a busy process may lie above FD_SETSIZE.
    std::vector<pollfd> fds;
    fds.push_back({udp_.Get(), POLLIN, 0});
    fds.push_back({listen_.Get(), POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [fd, c] : clients_) {
        fds.push_back({fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
      }
    }
    // 100 ms tick: responses queued by the host go out on the next one.
    const int n = ::poll(fds.data(), fds.size(), 100);
    if (n < 0 && errno != EINTR) break;

    std::vector<IEvent*> events;
    if (n > 0 && (fds[0].revents & POLLIN) != 0) AnswerDiscovery();
    if (n > 0 && (fds[1].revents & POLLIN) != 0) Accept();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::int64_t now = NowMs();
      for (size_t i = 2; i < fds.size(); ++i) {
        auto it = clients_.find(fds[i].fd);
        if (it == clients_.end()) continue;
        Client& c = it->second;
        const short ev = n > 0 ? fds[i].revents : 0;
        bool keep = true;
        if ((ev & (POLLIN | POLLHUP | POLLERR)) != 0) keep = ReadFrom(c, events);
        if (keep && (ev & POLLOUT) != 0) keep = WriteTo(c);
        // A peer that never completes its request must not hold a slot for ever.
        if (keep && c.requestMac.empty() && now - c.startedMs > kRequestTimeoutMs) keep = false;
        if (!keep) clients_.erase(it);
      }
    }
    // Posted without our lock: the queue's wake-up hook runs the host's code.
    for (IEvent* e : events) ApplEventQueue::GetInstance().Notify(e);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  listening_ = false;
  clients_.clear();
}

void CertServer::AnswerDiscovery() {
  char buf[512];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  const ssize_t got = ::recvfrom(udp_.Get(), buf, sizeof buf, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (got <= 0) return;
  const auto nonce = certx::ParseDiscover(key_, std::string_view(buf, static_cast<size_t>(got)));
  if (!nonce) {
    CERT_LOG(kWarning, "AnswerDiscovery: ignoring datagram from " << certx::AddressText(from));
    return;
  }
  const std::string offer = certx::MakeOffer(key_, *nonce, boundListenPort_);
  ::sendto(udp_.Get(), offer.data(), offer.size(), 0, reinterpret_cast<sockaddr*>(&from),
           fromLen);
}

void CertServer::Accept() {
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  certx::Socket s(::accept(listen_.Get(), reinterpret_cast<sockaddr*>(&from), &fromLen));
  if (!s.Valid()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (clients_.size() >= kMaxClients || !certx::MakeNonBlocking(s.Get())) {
    CERT_LOG(kWarning, "Accept: refusing " << certx::AddressText(from));
    return;
  }
  const int fd = s.Get();
  Client& c = clients_[fd];
  c.socket = std::move(s);
  c.peer = certx::AddressText(from);
  c.startedMs = NowMs();
}

bool CertServer::ReadFrom(Client& c, std::vector<IEvent*>& events) {
  char buf[16384];
  const ssize_t got = ::recv(c.socket.Get(), buf, sizeof buf, 0);
  if (got == 0) return false;  // peer closed
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (!c.requestMac.empty()) return true;  // one request per connection; the rest is ignored
  c.in.append(buf, static_cast<size_t>(got));
  certx::Frame frame;
  std::size_t consumed = 0;
  switch (certx::ParseFrame(key_, c.in, "", frame, consumed)) {
    case certx::FrameStatus::kIncomplete:
      return true;
    case certx::FrameStatus::kInvalid:
      CERT_LOG(kWarning, "ReadFrom: dropping " << c.peer << ": not a valid request");
      return false;
    case certx::FrameStatus::kComplete:
      break;
  }
  if (frame.type != certx::kRequestFrame) return false;
  c.in.clear();
  c.requestMac = frame.mac;
  try {
    c.id = utils::GetObjectIdCounter().NextId();
  } catch (const std::exception&) {
    return false;  // no id source: the request cannot be answered
  }
  events.push_back(new CCertRequest(c.id, std::move(frame.payload), c.peer));
  return true;
}

bool CertServer::WriteTo(Client& c) {
  const ssize_t sent = ::send(c.socket.Get(), c.out.data(), c.out.size(), MSG_NOSIGNAL);
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  c.out.erase(0, static_cast<size_t>(sent));
  return !(c.out.empty() && c.closeAfterWrite);
}

}  // namespace qtx
