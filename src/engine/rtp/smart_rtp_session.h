// The RTP session under every media stream: socket from the port manager, destination from
// the SDP with reception locked to the negotiated peer (symmetric RTP), SSRC collision policy,
// SRTP keyed by SDES or ZRTP with rollover counters carried between sessions, ZRTP datagrams on
// the RTP socket, RTCP reports and feedback handed to the owner. Configuration calls come from
// the owner under its stream lock; the hooks run on the library's poll thread, or on the
// owner's thread when it reads the socket itself (SetOwnerPolls). The two are
// kept apart by the session's own state lock, which is never held while calling into the
// library's source table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>

#include "engine/net/socket_address.h"
#include "rtp/rtp_session.h"
#include "zrtp/zrtp.h"

namespace qtx {

enum RTPCollisionState : int { Ignore = 0, Neg = 1, Some = 2 };
const char* RTPCollisionStateName(int state);

using RocTable = std::unordered_map<uint32_t, uint32_t>;

class SmartRtpSession : public rtp::RtpSession {
 public:
  class RTCPHandler {
   public:
    virtual ~RTCPHandler() = default;
    virtual void OnRTCPSenderReport(double receiveTime, uint32_t ownSsrc, const rtp::RtcpPacket& sr) = 0;
    virtual void OnRTCPTransportFeedback(double receiveTime, const rtp::Endpoint& sender,
                                         const rtp::RTCPRTPFBPacket& packet) = 0;
    virtual void OnRTCPPayloadFeedback(double receiveTime, const rtp::Endpoint& sender,
                                       const rtp::RTCPPSFBPacket& packet) = 0;
  };

  static constexpr int kMaxKeyLength = 46;

  SmartRtpSession(bool outputEnabled, RTCPHandler* handler);
  ~SmartRtpSession() override;

  void SetTimestampUnit(double seconds);
  void SetLocalAddr(const SocketAddress& local, int socket);
  void SetRemoteDestination(const SocketAddress& remote);
  // Where the peer takes RTCP, as its description says: kRtcpMuxed (on its RTP port, both
  // sides multiplex), or a port of its own (then ours is our RTP port + 1, opened here).
  // Until it is told, RTCP goes to the peer's RTP port + 1 and is read on the RTP socket only.
  // Before or after Create.
  static constexpr int kRtcpMuxed = 0;
  static constexpr int kRtcpUntold = -1;
  void SetRemoteRtcpPort(int port);
  int RemoteRtcpPort() const { return remoteRtcpPort_; }
  // Our RTCP socket's port while one is open, else 0.
  int LocalRtcpPort() const;
  void SetSocketBufferSize(int size);
  void SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                     const RocTable& rocs);
  RocTable SRTPGetStreamROC();
  void SetCollisionState(RTPCollisionState state, int maxCollisions);
  int Create();
  // A receive-only session sends from now on, with the timestamp unit last set: created, it
  // opens the path with the first packet a sending session's Create sends.
  void EnableOutput();
  // Sends a BYE and ends the session, or ends it without one after SetByeOnDestroy(false): a
  // stream replaced by another on its socket says no BYE (and one made before the answer
  // holds keys the answer may not have chosen).
  int Destroy();
  void SetByeOnDestroy(bool bye) { byeOnDestroy_ = bye; }
  void SetZrtpConfig(zrtp::Config& config);
  void SetZrtp(std::shared_ptr<zrtp::ZRTP> endpoint);
  // Keys SRTP from a completed exchange. 0, or the failure (then the session is torn down:
  // it must not go on sending in the clear after keys were negotiated).
  int SetZrtpKeys(const zrtp::ZRTPResult& result);
  // One retransmission pass of the ZRTP exchange; true while the exchange still runs (then
  // the owner polls again soon), false when it is over or there is none.
  bool PollZrtp();
  // Called when there is something for the owner to read: an RTP packet queued, a ZRTP
  // datagram handled or a ZRTP endpoint attached. Runs on the reading thread with the RTP
  // library's locks held, or on the attaching thread: it may only wake the owner. Set before
  // Create.
  void SetInputHook(std::function<void()> hook) { inputHook_ = std::move(hook); }
  // Sees each RTP packet as it is queued, on the reading thread with the RTP library's locks
  // held (it may not call into the session), so an owner can keep what arrived though the
  // queue is dropped before it reads it (a new destination forgets the sources). Set before
  // Create.
  void SetPacketHook(std::function<void(const rtp::RtpPacket&)> hook) { packetHook_ = std::move(hook); }
  // The owner reads the socket on its own thread through PollFor, and no poll thread is
  // started (a call then makes one thread, not two). Before Create.
  void SetOwnerPolls(bool ownerPolls) { ownerPolls_ = ownerPolls; }
  bool OwnerPolls() const { return ownerPolls_; }
  void ResetPeerReceptionStats();

  bool IsCreated() const { return created_; }
  // "SSRC 0A0B0C0D" while created, "SSRC -" before; any thread that holds no lock of the RTP
  // library.
  std::string Describe() const;
  int GetSocket() const { return socket_; }
  int LockState() const;
  RTPCollisionState GetCollisionState() const;
  // Sends bytes unprotected to every destination (ZRTP).
  void ZrtpSendPacket(const uint8_t* data, uint64_t length);

 protected:
  void OnNewSource(rtp::SourceData* src) override;
  bool OnSSRCCollision(rtp::SourceData* src, const rtp::Endpoint& sender, bool isRtp) override;
  void OnRTCPCompoundPacket(const rtp::RtcpCompoundPacket& pack, double receiveTime,
                            const rtp::Endpoint& sender) override;
  void OnNonRTPPacket(const uint8_t* data, size_t len, const rtp::Endpoint& sender) override;
  void OnSRTPUnprotectFailed(const rtp::ReceivedDatagram& d) override;
  void OnRTCPRTPFBPacket(const rtp::RTCPRTPFBPacket& p, double receiveTime, const rtp::Endpoint& sender) override;
  void OnRTCPPSFBPacket(const rtp::RTCPPSFBPacket& p, double receiveTime, const rtp::Endpoint& sender) override;
  void OnPollThreadError(int error) override;
  void OnRtpPacketQueued(rtp::SourceData* src, const rtp::RtpPacket& packet) override;

 private:
  void InstallDestination(const char* op);
  // The destination with the RTCP port the peer takes.
  std::optional<rtp::Endpoint> Destination() const;
  // Opens (a peer with an RTCP port of its own) or closes our RTCP socket.
  void ApplyRtcpSocket();
  void CloseRtcpSocket();
  // Both buffers of socket_ at the size asked for (the default unless told).
  void ApplyBufferSize();
  // The one-byte packet of payload type 95 a sending session starts with, so that a NAT on
  // the way maps its port before the first voice packet.
  void OpenPath(const char* from);
  void LockToPeer(rtp::SourceData* src);

  std::atomic<bool> created_{false};   // read by the poll thread's hooks
  bool outputEnabled_;
  rtp::SessionParams params_;
  std::unique_ptr<rtp::TransmissionParams> transmission_;
  std::optional<rtp::Endpoint> remoteDestination_;
  int socket_ = -1;
  int socketBufferSize_ = -1;
  int remoteRtcpPort_ = kRtcpUntold;
  bool byeOnDestroy_ = true;
  int rtcpSocket_ = -1;  // our RTP port + 1, owned; given back with socket_ to the port manager

  mutable std::mutex stateMutex_;   // the fields below, shared with the poll thread's hooks
  std::optional<rtp::Endpoint> negotiatedPeer_;
  std::optional<rtp::Endpoint> unknownSource_;
  std::optional<rtp::Endpoint> abandonedPeer_;
  int lockState_ = 0;
  RTPCollisionState collisionState_ = Some;
  int collisionsLeft_ = 5;
  std::shared_ptr<zrtp::ZRTP> zrtp_;
  RTCPHandler* handler_;            // not owned
  std::function<void()> inputHook_;  // fixed before the poll thread starts
  std::function<void(const rtp::RtpPacket&)> packetHook_;  // fixed before the poll thread starts
  bool ownerPolls_ = false;          // fixed before Create
  uint32_t lockedSsrc_ = 0;
  bool srtpEnabled_ = false;
  int srtpTagLength_ = 0;
  uint8_t remoteKey_[kMaxKeyLength] = {};
  uint8_t localKey_[kMaxKeyLength] = {};
  int keyLength_ = kMaxKeyLength;
  RocTable rocs_;
};

std::ostream& operator<<(std::ostream& out, const SmartRtpSession& session);

}  // namespace qtx
