// UDP transmitter on one existing socket that carries RTP and RTCP (RTCP is sent to each
// destination's RTCP port and received on the same socket), optionally with a second socket
// for RTCP alone (the local port + 1 of a peer that does not multiplex), with two libsrtp2 contexts (one
// protecting what is sent, one unprotecting what is received), an unprotected raw send for
// ZRTP, receive filtering and the socket's type of service. Owned by a session; sending,
// polling and SRTP (re)initialisation are serialised by the transmitter's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtp/media_demux.h"
#include "rtp/rtp_endpoint.h"

struct timespec;

struct srtp_ctx_t_;

namespace rtp {

enum class ReceiveMode { AcceptAll, AcceptSome, IgnoreSome };

// Offered each STUN answer (success or error response) the media socket reads: true when it
// answers a request this port's own STUN client sent and was taken. The stream reads the
// socket whenever it runs, so such an answer would otherwise never reach the client that
// waits for it. Called on the polling thread under the transmitter's lock: it must not call
// back into the transmitter.
using StunAnswerSink = std::function<bool(const uint8_t* data, size_t length)>;

struct TransmissionParams {
  Endpoint::Family family = Endpoint::Family::kIPv4;
  Endpoint bindAddress;           // informational: the local address the socket is bound to
  int socket = -1;                // existing socket, not owned
  int rtpSendBuffer = 32768;
  int rtpReceiveBuffer = 32768;
  int rtcpSendBuffer = 32768;
  int rtcpReceiveBuffer = 32768;
  StunAnswerSink stunAnswers;     // empty: every STUN datagram is dropped
};

// Datagrams the transmitter read and dropped, by what their first byte made them (RFC 7983):
// a peer's STUN binding requests (no connectivity checks run on the media port) and STUN
// answers the port's own client did not take, DTLS (no DTLS-SRTP) and everything else; none
// reaches the session or ZRTP.
struct DroppedDatagrams {
  uint64_t stun = 0;
  uint64_t dtls = 0;
  uint64_t unknown = 0;
};

struct ReceivedDatagram {
  std::vector<uint8_t> data;
  Endpoint sender;                // RTCP port = port + 1
  double receiveTime = 0;         // seconds since 1970
  bool isRtp = true;              // false for RTCP (on either socket)
  bool notRtp = false;            // a ZRTP packet: the one other kind that reaches the session
  int srtpStatus = 0;             // 0 or -330 - libsrtp2 status
};

class UdpTransmitter {
 public:
  UdpTransmitter();
  ~UdpTransmitter();
  UdpTransmitter(const UdpTransmitter&) = delete;
  UdpTransmitter& operator=(const UdpTransmitter&) = delete;

  int Init(const TransmissionParams& params, size_t maxPacketSize);
  void Shutdown();   // forgets the socket (never closes it) and deallocates SRTP
  bool IsInitialized() const;
  int Socket() const { return socket_; }
  // A socket of its own for RTCP (not owned; -1: none): RTCP is then sent from it, and what
  // it receives is read as RTCP alongside the main socket's datagrams.
  void SetRtcpSocket(int socket);
  int RtcpSocket() const;

  int AddDestination(const Endpoint& e);
  int DeleteDestination(const Endpoint& e);
  void ClearDestinations();
  std::vector<Endpoint> Destinations() const;

  void SetReceiveMode(ReceiveMode m);
  ReceiveMode GetReceiveMode() const;
  // Entries match address and port; a port of 0 matches every port of the address.
  void AddToAcceptList(const Endpoint& e);
  void ClearAcceptList();
  void AddToIgnoreList(const Endpoint& e);
  void ClearIgnoreList();

  int SendRtp(const uint8_t* data, size_t len);
  int SendRtcp(const uint8_t* data, size_t len);
  int SendRaw(const uint8_t* data, size_t len);

  // SRTP: outbound key protects what is sent, inbound key unprotects what is received.
  // keyLen 30 selects AES-128, 38 AES-192, 46 AES-256; the RTP tag is tagLen bytes, SRTCP's always 10.
  int SRTPInit(uint32_t ownSsrc, const uint8_t* inboundKey, const uint8_t* outboundKey,
               int keyLen, int tagLen);
  void SRTPDeinit();
  bool SRTPActive() const;
  int GetStreamROC(uint32_t ssrc, uint32_t& roc) const;
  int SetStreamROC(uint32_t ssrc, uint32_t roc);

  int SetTOS(int value);
  int GetTOS(int& value) const;

  // Waits up to timeoutMs for data (or WakeUp), then reads everything waiting into the first
  // count entries of out. Entries are reused with their buffers, so a poll that finds no
  // more datagrams than before allocates nothing.
  int Poll(int timeoutMs, std::vector<ReceivedDatagram>& out, size_t& count);
  // The same with a timeout to the nanosecond (negative: none), for a caller that sleeps until
  // an exact deadline.
  int Poll(std::chrono::nanoseconds timeout, std::vector<ReceivedDatagram>& out, size_t& count);
  DroppedDatagrams Dropped() const;
  // Makes a Poll return; any thread, no lock taken.
  void WakeUp();
  // Wait sets (an epoll set and its wake-up, two descriptors) of transmitters that are gone,
  // held open for the next ones.
  static size_t SpareWaitSets();

 private:
  int SendToAll(const uint8_t* data, size_t len, bool rtcp);
  bool Accepts(const Endpoint& sender) const;
  void CountDropped(DatagramKind kind);  // under mutex_
  // Reads every datagram waiting on fd into out (under mutex_); onlyRtcp for the RTCP socket.
  void ReadAll(int fd, bool onlyRtcp, std::vector<ReceivedDatagram>& out, size_t& count);
  // Moves the wait set's entry `tag` from descriptor `from` to `to` (-1: none); under mutex_.
  void Watch(int from, int to, uint32_t tag);
  // The wait of Poll without a wait set (none could be made): one ppoll over the descriptors.
  int PollEach(int fd, int rtcpFd, const timespec* timeout, bool& rtp, bool& rtcp);
  // Reads the eventfd empty (Poll's thread, after it signalled).
  void TakeWakeUps();

  mutable std::mutex mutex_;
  int socket_ = -1;
  int rtcpSocket_ = -1;
  int wakeFd_ = -1;                      // eventfd that interrupts Poll
  // WakeUp's writes, counted after each; the count the poll thread's last read took.
  std::atomic<uint32_t> wakesWritten_{0};
  std::atomic<uint32_t> wakesTaken_{0};
  // The socket, the RTCP socket and the wake-up registered once for every wait: a stream
  // waits about a hundred times a second, and each ppoll set up and took down its three
  // descriptors' wait queues again.
  int epollFd_ = -1;
  size_t maxPacketSize_ = 1400;
  std::vector<Endpoint> destinations_;
  ReceiveMode mode_ = ReceiveMode::AcceptAll;
  std::vector<Endpoint> acceptList_;
  std::vector<Endpoint> ignoreList_;
  srtp_ctx_t_* outbound_ = nullptr;
  srtp_ctx_t_* inbound_ = nullptr;
  bool srtpActive_ = false;
  DroppedDatagrams dropped_;  // under mutex_
  std::vector<uint8_t> sendBuffer_;
  StunAnswerSink stunAnswers_;
};

}  // namespace rtp
