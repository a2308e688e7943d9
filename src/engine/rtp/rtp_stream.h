// The audio stream of one call over RTP: the media stream thread (NetEqStream) on a
// SmartRtpSession. Encoded packets leave as RTP with the marker at each talkspurt, keypresses
// as RFC 4733 events in place of voice, received packets are drained into the jitter buffer
// as the session queues them and received events reported once, and the peer's sender reports about our
// stream become remote statistics and encoder feedback. API calls come from the call's thread
// under the stream lock; SendFrame and ProcessInput run on the stream thread, which also reads
// the session's socket (one thread a stream, from Create to Destroy) and so runs the RTCP hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/net/socket_address.h"
#include "engine/rtp/neteq_stream.h"
#include "engine/rtp/preconditions.h"
#include "engine/rtp/rtp_stream_events.h"
#include "engine/rtp/smart_rtp_session.h"
#include "sip/base/Fifo.h"
#include "zrtp/zrtp.h"

namespace qtx {

// One request queued from WriteDTMF to the stream thread.
struct RTPMessageStruct_tag {
  int32_t type = 0;        // 1: send a telephone event; others are discarded
  uint8_t event = 0;       // RFC 4733 event code
  uint16_t duration = 0;   // ms
};

class RtpStream : public NetEqStream, public SmartRtpSession::RTCPHandler {
 public:
  static constexpr int kPacketOverhead = 54;   // Ethernet, IP, UDP and RTP headers
  static constexpr int kNoPayloadType = 255;

  // Registers the decoders of the codec list (a private clone of it).
  RtpStream(bool outputEnabled, void* ownerId, PendingEventList* events, CodecList* codecs);
  ~RtpStream() override;

  int Create() override;
  int Destroy() override;
  int Start() override;
  int Hold();
  int Unhold();
  // The receive-only stream an unanswered call rang with goes on as the answered call's: it
  // sends with the encoder SetEncoder gave, unheld and started, on the same session, socket
  // and thread (a new stream in its place cost its making, a thread hand-over and the old
  // one's ending for every answered call). Created, started or not; the thread is woken once.
  int StartSending();
  void SetLocalAddr(const SocketAddress& local, int socket);
  void SetRemoteDestination(const SocketAddress& remote);
  void SetRemoteRtcpPort(int port);  // SmartRtpSession::SetRemoteRtcpPort
  void SetByeOnDestroy(bool bye);    // SmartRtpSession::SetByeOnDestroy
  void SetRemoteTelEvent(int payloadType);
  // Keeps a clone of the profile; voice packets go out with this payload type.
  void SetEncoder(CodecProfile* profile, int payloadType);
  int ResetDecoders(CodecList* codecs);
  int WriteDTMF(uint8_t event, uint16_t durationMs);
  RocTable SRTPGetStreamROC();
  void SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                     const RocTable& rocs);
  void SetCollisionState(RTPCollisionState state, int maxCollisions);
  int AttachZrtpConfig(zrtp::Config& config);
  int AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint);
  int ApplyZrtpResult(const zrtp::ZRTPResult& result);
  // False for the receive-only stream a call makes before it is answered: the call starts
  // ZRTP only on the stream that replaces it.
  using NetEqStream::OutputEnabled;

  // "RtpStream[call 5 started SSRC 0A0B0C0D pt 0]"; any thread.
  std::string Describe() const override;

  int SendFrame(int64_t now, uint64_t timestamp, const uint8_t* data, int length) override;
  int64_t ProcessInput(int64_t now) override;
  // The stream thread sleeps on the session's socket and its own deadline in one wait.
  void WaitForWork(int64_t deadline) override;
  void InterruptWait() override;

  void OnRTCPSenderReport(double receiveTime, uint32_t ownSsrc, const rtp::RtcpPacket& sr) override;
  void OnRTCPTransportFeedback(double receiveTime, const rtp::Endpoint& sender,
                               const rtp::RTCPRTPFBPacket& packet) override;
  void OnRTCPPayloadFeedback(double receiveTime, const rtp::Endpoint& sender,
                             const rtp::RTCPPSFBPacket& packet) override;

  // Read and written by the SIP call; this stream only holds it.
  CPreconditions& Preconditions() { return preconditions_; }
  bool IsCreated() const { return created_.load(); }
  // For the owner's diagnostics and tests.
  SmartRtpSession& Session() { return session_; }
  std::vector<int> ReceiveEventPayloadTypes();

 private:
  void LoadDecoders(CodecList* codecs);
  // The session's timestamp unit and the step per packet from the encoder profile; under lock_.
  void ApplyEncoderClock();
  void SendDTMFPacket(const TelephoneEventSender::EventPacket& packet);

  std::mutex lock_;                   // the stream lock of the public operations
  std::atomic<bool> created_{false};  // read by the RTCP hooks
  SmartRtpSession session_;
  AutoPtr<CodecProfile> encoderProfile_;   // our own clone of the send codec
  // Copied from the encoder profile for the stream thread and the poll thread, which must not
  // follow the profile pointer while SetEncoder replaces it.
  std::atomic<int> sendPayloadType_{kNoPayloadType};
  std::atomic<uint32_t> timestampIncrement_{0};
  std::atomic<int> packetTimeMs_{0};
  std::atomic<int> clockRate_{0};
  std::atomic<bool> markerNext_{true};
  std::atomic<int> telEventPayloadType_{kNoPayloadType};
  std::vector<int> receiveEventPayloadTypes_;   // changed only while the thread is stopped
  TelephoneEventReceiver eventReceiver_;        // stream thread
  sip::Fifo<RTPMessageStruct_tag> dtmfRequests_;
  TelephoneEventSender eventSender_;            // stream thread
  CPreconditions preconditions_{"qos"};
};

}  // namespace qtx
