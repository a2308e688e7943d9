// The UDP transmitter: sendto/recvmmsg on the shared socket, SRTP via libsrtp2, filtering.
#include "rtp/udp_transmitter.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include "rtp/rtcp_packets.h"
#include "rtp/rtcp_timing.h"
#include "rtp/rtp_errors.h"

namespace rtp {

namespace {
std::once_flag gSrtpInit;
int gSrtpInitStatus = 0;

int EnsureSrtp() {
  std::call_once(gSrtpInit, [] { gSrtpInitStatus = srtp_init(); });
  return gSrtpInitStatus;
}

// The largest UDP payload a datagram can carry.
constexpr size_t kReceiveBufferSize = 65535;
// Datagrams taken from the socket by one read.
constexpr size_t kReadBatch = 4;

// What each entry of the wait set is.
constexpr uint32_t kSocketTag = 0;
constexpr uint32_t kWakeTag = 1;
constexpr uint32_t kRtcpTag = 2;

bool Matches(const Endpoint& entry, const Endpoint& e) {
  return entry.SameHost(e) && (entry.rtpPort == 0 || entry.rtpPort == e.rtpPort);
}

// Wait sets of transmitters that are gone, each holding only its wake-up, for the next ones:
// a call's stream made and closed an eventfd and an epoll set and registered the one in the
// other. At most a few dozen are held, in place (making a transmitter allocates nothing).
struct SparePair {
  int epollFd;
  int wakeFd;
};
constexpr size_t kSparePairs = 64;
std::mutex gSpareMutex;
SparePair gSpares[kSparePairs];
size_t gSpareCount = 0;

bool TakeSpare(int& epollFd, int& wakeFd) {
  std::lock_guard<std::mutex> lock(gSpareMutex);
  if (gSpareCount == 0) return false;
  const SparePair& p = gSpares[--gSpareCount];
  epollFd = p.epollFd;
  wakeFd = p.wakeFd;
  return true;
}

bool GiveSpare(int epollFd, int wakeFd) {
  std::lock_guard<std::mutex> lock(gSpareMutex);
  if (gSpareCount == kSparePairs) return false;
  gSpares[gSpareCount++] = SparePair{epollFd, wakeFd};
  return true;
}
}  // namespace

size_t UdpTransmitter::SpareWaitSets() {
  std::lock_guard<std::mutex> lock(gSpareMutex);
  return gSpareCount;
}

UdpTransmitter::UdpTransmitter() {
  if (TakeSpare(epollFd_, wakeFd_)) return;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ >= 0 && wakeFd_ >= 0) Watch(-1, wakeFd_, kWakeTag);
}

UdpTransmitter::~UdpTransmitter() {
  Shutdown();
  if (epollFd_ >= 0 && wakeFd_ >= 0) {
    // Nothing of this transmitter goes to the next: Shutdown took the sockets out of the set,
    // and a wake-up not yet taken is read off (no read when every one written was taken).
    if (wakesWritten_.load(std::memory_order_acquire) != wakesTaken_.load(std::memory_order_relaxed)) {
      uint64_t v;
      (void)!read(wakeFd_, &v, sizeof v);
    }
    if (GiveSpare(epollFd_, wakeFd_)) return;
  }
  if (epollFd_ >= 0) close(epollFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void UdpTransmitter::Watch(int from, int to, uint32_t tag) {
  if (epollFd_ < 0 || from == to) return;
  // The socket is not ours: it may be closed before this entry goes, so a failed removal is
  // nothing to report.
  if (from >= 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, from, nullptr);
  if (to < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = tag;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, to, &event);
}

int UdpTransmitter::Init(const TransmissionParams& params, size_t maxPacketSize) {
  if (params.socket < 0) return kBadSocket;
  std::lock_guard<std::mutex> lock(mutex_);
  Watch(socket_, params.socket, kSocketTag);
  socket_ = params.socket;
  maxPacketSize_ = maxPacketSize;
  stunAnswers_ = params.stunAnswers;
  return kOk;
}

void UdpTransmitter::Shutdown() {
  SRTPDeinit();
  std::lock_guard<std::mutex> lock(mutex_);
  Watch(socket_, -1, kSocketTag);
  Watch(rtcpSocket_ == socket_ ? -1 : rtcpSocket_, -1, kRtcpTag);
  socket_ = -1;
  rtcpSocket_ = -1;
  destinations_.clear();
  acceptList_.clear();
  ignoreList_.clear();
  mode_ = ReceiveMode::AcceptAll;
}

bool UdpTransmitter::IsInitialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_ >= 0;
}

void UdpTransmitter::SetRtcpSocket(int socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One descriptor is in the set once: an RTCP socket that is the RTP socket itself is read
  // through the RTP entry, and its removal must not take that entry away.
  Watch(rtcpSocket_ == socket_ ? -1 : rtcpSocket_, socket == socket_ ? -1 : socket, kRtcpTag);
  rtcpSocket_ = socket;
}

int UdpTransmitter::RtcpSocket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rtcpSocket_;
}

int UdpTransmitter::AddDestination(const Endpoint& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(destinations_.begin(), destinations_.end(), e) != destinations_.end())
    return kDestinationExists;
  destinations_.push_back(e);
  return kOk;
}

int UdpTransmitter::DeleteDestination(const Endpoint& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(destinations_.begin(), destinations_.end(), e);
  if (it == destinations_.end()) return kDestinationMissing;
  destinations_.erase(it);
  return kOk;
}

void UdpTransmitter::ClearDestinations() {
  std::lock_guard<std::mutex> lock(mutex_);
  destinations_.clear();
}

std::vector<Endpoint> UdpTransmitter::Destinations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destinations_;
}

void UdpTransmitter::SetReceiveMode(ReceiveMode m) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = m;
}

ReceiveMode UdpTransmitter::GetReceiveMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

void UdpTransmitter::AddToAcceptList(const Endpoint& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  acceptList_.push_back(e);
}
void UdpTransmitter::ClearAcceptList() {
  std::lock_guard<std::mutex> lock(mutex_);
  acceptList_.clear();
}
void UdpTransmitter::AddToIgnoreList(const Endpoint& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  ignoreList_.push_back(e);
}
void UdpTransmitter::ClearIgnoreList() {
  std::lock_guard<std::mutex> lock(mutex_);
  ignoreList_.clear();
}

bool UdpTransmitter::Accepts(const Endpoint& sender) const {
  switch (mode_) {
    case ReceiveMode::AcceptAll: return true;
    case ReceiveMode::AcceptSome:
      return std::any_of(acceptList_.begin(), acceptList_.end(),
                         [&](const Endpoint& a) { return Matches(a, sender); });
    case ReceiveMode::IgnoreSome:
      return std::none_of(ignoreList_.begin(), ignoreList_.end(),
                          [&](const Endpoint& a) { return Matches(a, sender); });
  }
  return true;
}

int UdpTransmitter::SendToAll(const uint8_t* data, size_t len, bool rtcp) {
  int result = kOk;
  // RTCP leaves from the port it is read on, so a peer that answers to the source finds us.
  const int fd = rtcp && rtcpSocket_ >= 0 ? rtcpSocket_ : socket_;
  for (const auto& d : destinations_) {
    sockaddr_storage ss;
    const socklen_t sl = d.ToSockaddr(rtcp ? d.rtcpPort : d.rtpPort, ss);
    if (sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), sl) < 0) result = kSendFailed;
  }
  return result;
}

int UdpTransmitter::SendRtp(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ < 0) return kSessionNotCreated;
  if (data == nullptr || len > maxPacketSize_) return kTooBig;
  if (!srtpActive_) return SendToAll(data, len, false);
  sendBuffer_.assign(data, data + len);
  sendBuffer_.resize(len + SRTP_MAX_TRAILER_LEN);
  int n = static_cast<int>(len);
  const srtp_err_status_t st = srtp_protect(outbound_, sendBuffer_.data(), &n);
  if (st != srtp_err_status_ok) return SrtpError(st);
  return SendToAll(sendBuffer_.data(), static_cast<size_t>(n), false);
}

int UdpTransmitter::SendRtcp(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ < 0) return kSessionNotCreated;
  if (data == nullptr || len > maxPacketSize_) return kTooBig;
  if (!srtpActive_) return SendToAll(data, len, true);
  sendBuffer_.assign(data, data + len);
  sendBuffer_.resize(len + SRTP_MAX_TRAILER_LEN + 4);
  int n = static_cast<int>(len);
  const srtp_err_status_t st = srtp_protect_rtcp(outbound_, sendBuffer_.data(), &n);
  if (st != srtp_err_status_ok) return SrtpError(st);
  return SendToAll(sendBuffer_.data(), static_cast<size_t>(n), true);
}

int UdpTransmitter::SendRaw(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ < 0) return kSessionNotCreated;
  if (data == nullptr || len > maxPacketSize_) return kTooBig;
  return SendToAll(data, len, false);
}

int UdpTransmitter::SRTPInit(uint32_t ownSsrc, const uint8_t* inboundKey,
                             const uint8_t* outboundKey, int keyLen, int tagLen) {
  if (inboundKey == nullptr || outboundKey == nullptr) return SrtpError(srtp_err_status_bad_param);
  if (keyLen != 30 && keyLen != 38 && keyLen != 46) return SrtpError(srtp_err_status_bad_param);
  if (tagLen != 4 && tagLen != 10) return SrtpError(srtp_err_status_bad_param);
  const int init = EnsureSrtp();
  if (init != srtp_err_status_ok) return SrtpError(init);
  std::lock_guard<std::mutex> lock(mutex_);
  if (outbound_ != nullptr) srtp_dealloc(outbound_);
  if (inbound_ != nullptr) srtp_dealloc(inbound_);
  outbound_ = inbound_ = nullptr;
  srtpActive_ = false;

  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  if (keyLen == 46 || keyLen == 38) {
    // Named explicitly so the crypto back end picks the AES key size of the key length.
    const srtp_cipher_type_id_t type = keyLen == 46 ? SRTP_AES_ICM_256 : SRTP_AES_ICM_192;
    policy.rtp.cipher_type = type;
    policy.rtcp.cipher_type = type;
  }
  policy.rtp.cipher_key_len = keyLen;
  policy.rtp.auth_tag_len = tagLen;
  policy.rtcp.cipher_key_len = keyLen;
  // Any outbound SSRC: after an SSRC collision the session sends under a new own SSRC, which
  // a context bound to the old one would refuse.
  (void)ownSsrc;
  policy.ssrc.type = ssrc_any_outbound;
  policy.ssrc.value = 0;
  std::vector<uint8_t> out(outboundKey, outboundKey + keyLen);
  policy.key = out.data();
  policy.window_size = 64;
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;
  srtp_t o = nullptr;
  srtp_err_status_t st = srtp_create(&o, &policy);
  if (st != srtp_err_status_ok) return SrtpError(st);
  std::vector<uint8_t> in(inboundKey, inboundKey + keyLen);
  policy.ssrc.type = ssrc_any_inbound;
  policy.ssrc.value = 0;
  policy.key = in.data();
  srtp_t i = nullptr;
  st = srtp_create(&i, &policy);
  std::fill(out.begin(), out.end(), 0);
  std::fill(in.begin(), in.end(), 0);
  if (st != srtp_err_status_ok) {
    srtp_dealloc(o);
    return SrtpError(st);
  }
  outbound_ = o;
  inbound_ = i;
  srtpActive_ = true;
  return kOk;
}

void UdpTransmitter::SRTPDeinit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (outbound_ != nullptr) srtp_dealloc(outbound_);
  if (inbound_ != nullptr) srtp_dealloc(inbound_);
  outbound_ = inbound_ = nullptr;
  srtpActive_ = false;
}

bool UdpTransmitter::SRTPActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return srtpActive_;
}

int UdpTransmitter::GetStreamROC(uint32_t ssrc, uint32_t& roc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inbound_ == nullptr) return kSrtpNotInitialized;
  const srtp_err_status_t st = srtp_get_stream_roc(inbound_, ssrc, &roc);
  return st == srtp_err_status_ok ? kOk : SrtpError(st);
}

int UdpTransmitter::SetStreamROC(uint32_t ssrc, uint32_t roc) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inbound_ == nullptr) return kSrtpNotInitialized;
  const srtp_err_status_t st = srtp_set_stream_roc(inbound_, ssrc, roc);
  return st == srtp_err_status_ok ? kOk : SrtpError(st);
}

int UdpTransmitter::SetTOS(int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value < 0 || socket_ < 0) return -1;
  // IP_TOS on the IPv4 level; on an IPv6 socket the traffic class is set as well.
  int ok = setsockopt(socket_, IPPROTO_IP, IP_TOS, &value, sizeof value);
  int ok6 = setsockopt(socket_, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
  return (ok == 0 || ok6 == 0) ? 0 : -1;
}

int UdpTransmitter::GetTOS(int& value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ < 0) return -1;
  socklen_t l = sizeof value;
  if (getsockopt(socket_, IPPROTO_IP, IP_TOS, &value, &l) == 0) return 0;
  l = sizeof value;
  return getsockopt(socket_, IPPROTO_IPV6, IPV6_TCLASS, &value, &l) == 0 ? 0 : -1;
}

void UdpTransmitter::WakeUp() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  wakesWritten_.fetch_add(1, std::memory_order_release);
}

void UdpTransmitter::TakeWakeUps() {
  // Every write counted by now is already in the eventfd, so this one read takes them all.
  const uint32_t written = wakesWritten_.load(std::memory_order_acquire);
  uint64_t v;
  (void)!read(wakeFd_, &v, sizeof v);
  wakesTaken_.store(written, std::memory_order_relaxed);
}

int UdpTransmitter::Poll(int timeoutMs, std::vector<ReceivedDatagram>& out, size_t& count) {
  return Poll(timeoutMs < 0 ? std::chrono::nanoseconds(-1) : std::chrono::milliseconds(timeoutMs), out, count);
}

int UdpTransmitter::Poll(std::chrono::nanoseconds timeout, std::vector<ReceivedDatagram>& out, size_t& count) {
  count = 0;
  int fd, rtcpFd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = socket_;
    rtcpFd = rtcpSocket_;
  }
  if (fd < 0) return kSessionNotCreated;
  timespec ts{};
  if (timeout.count() >= 0) {
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
  }
  const timespec* until = timeout.count() >= 0 ? &ts : nullptr;
  bool rtp = false;
  bool rtcp = false;
  if (epollFd_ < 0) {
    const int r = PollEach(fd, rtcpFd, until, rtp, rtcp);
    if (r != kOk) return r;
  } else {
    epoll_event events[3];
    const int r = epoll_pwait2(epollFd_, events, 3, until, nullptr);
    if (r < 0) return errno == EINTR ? kOk : kBadSocket;
    for (int i = 0; i < r; ++i) {
      // An error pending on a socket is read (and so cleared) like a datagram: left there, it
      // would end every wait at once.
      const bool ready = (events[i].events & (EPOLLIN | EPOLLERR)) != 0;
      switch (events[i].data.u32) {
        case kSocketTag: rtp = rtp || ready; break;
        case kRtcpTag: rtcp = rtcp || (ready && rtcpFd >= 0); break;
        default: TakeWakeUps(); break;
      }
    }
  }
  if (!rtp && !rtcp) return kOk;
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ < 0) return kOk;
  if (rtp && socket_ == fd) ReadAll(socket_, false, out, count);
  if (rtcp && rtcpSocket_ == rtcpFd) ReadAll(rtcpSocket_, true, out, count);
  return kOk;
}

int UdpTransmitter::PollEach(int fd, int rtcpFd, const timespec* timeout, bool& rtp, bool& rtcp) {
  pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {rtcpFd, POLLIN, 0}};
  // A negative descriptor is skipped by ppoll.
  const int r = ::ppoll(fds, 3, timeout, nullptr);
  if (r < 0) return errno == EINTR ? kOk : kBadSocket;
  if (wakeFd_ >= 0 && (fds[1].revents & POLLIN)) TakeWakeUps();
  rtp = (fds[0].revents & POLLIN) != 0;
  rtcp = rtcpFd >= 0 && (fds[2].revents & POLLIN) != 0;
  return kOk;
}

void UdpTransmitter::CountDropped(DatagramKind kind) {
  switch (kind) {
    case DatagramKind::Stun: ++dropped_.stun; break;
    case DatagramKind::Dtls: ++dropped_.dtls; break;
    default: ++dropped_.unknown; break;
  }
}

DroppedDatagrams UdpTransmitter::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void UdpTransmitter::ReadAll(int fd, bool onlyRtcp, std::vector<ReceivedDatagram>& out, size_t& count) {
  // Room for the largest UDP datagrams on the reading thread's stack rather than in each
  // transmitter: a heap buffer of 64 KB per stream was the largest part of a call's memory
  // (freed and reused heap stays resident), while of a stack buffer only the pages a datagram
  // is written to ever become resident, once per thread. Several at once: a read that comes
  // back short has emptied the queue, so the usual lone packet costs one system call, not a
  // second one that only finds the queue empty.
  uint8_t recvBuffer[kReadBatch][kReceiveBufferSize];
  mmsghdr messages[kReadBatch];
  iovec vectors[kReadBatch];
  sockaddr_storage senders[kReadBatch];
  for (;;) {
    for (size_t i = 0; i < kReadBatch; ++i) {
      vectors[i] = {recvBuffer[i], kReceiveBufferSize};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(fd, messages, kReadBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) break;
    for (int i = 0; i < got; ++i) {
      uint8_t* data = recvBuffer[i];
      auto sender = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&senders[i]), messages[i].msg_hdr.msg_namelen);
      if (!sender) continue;
      if (count == out.size()) out.emplace_back();
      ReceivedDatagram& d = out[count];
      d.receiveTime = NowSeconds();
      d.sender = *sender;
      d.srtpStatus = 0;
      int len = static_cast<int>(messages[i].msg_len);
      const DatagramKind kind = ClassifyDatagram(data, static_cast<size_t>(len));
      // An answer to the port's own STUN request goes to its client, and no further.
      if (kind == DatagramKind::Stun && !onlyRtcp && stunAnswers_ && IsStunResponse(data, static_cast<size_t>(len)) &&
          stunAnswers_(data, static_cast<size_t>(len))) {
        continue;
      }
      // Only RTP, RTCP and ZRTP go on; nothing but RTCP belongs on the RTCP port.
      if (kind != DatagramKind::Rtp && (onlyRtcp || kind != DatagramKind::Zrtp)) {
        CountDropped(kind);
        continue;
      }
      d.notRtp = kind == DatagramKind::Zrtp;
      d.isRtp = !onlyRtcp && !LooksLikeRtcp(data, static_cast<size_t>(len));
      if (srtpActive_ && !d.notRtp) {
        const srtp_err_status_t st =
            d.isRtp ? srtp_unprotect(inbound_, data, &len) : srtp_unprotect_rtcp(inbound_, data, &len);
        if (st != srtp_err_status_ok) d.srtpStatus = SrtpError(st);
      }
      if (!Accepts(d.sender)) continue;
      d.data.assign(data, data + (len < 0 ? 0 : len));
      ++count;
    }
    if (static_cast<size_t>(got) < kReadBatch) break;
  }
}

}  // namespace rtp
