// The video of one call over RTP: one SmartRtpSession on its own port, one encoder fed with
// the application's camera frames (SendRawFrame, through the call's endpoint) and up to 128
// decoders, one per payload type, whose pictures go to the sink (the endpoint). Two threads
// of its own: the encoder thread takes camera frames from the frame queue, the decoder thread
// drains the RTP session. Configuration and lifecycle come from the SIP call's thread;
// RTCP reports and feedback arrive on the session's poll thread.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/audio/bandwidth_calc.h"
#include "engine/codec/cif_resolution.h"
#include "engine/codec/codec_descriptor.h"
#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/codec/video_interfaces.h"
#include "engine/core/object.h"
#include "engine/rtp/smart_rtp_session.h"
#include "engine/rtp/video_stream.h"
#include "engine/video/stream/video_key_frame.h"
#include "engine/video/video_frame_queue.h"
#include "engine/video/video_sink.h"

namespace qtx {

class PendingEventList;
class IEvent;

// The result of VideoDecoder::Decode as the log names it.
enum DecodeResult : int { kDecodeOk = 0, kDecodeNoIDRKeyframe = 1, kDecodeNoSPSorPPS = 2, kDecodeOther = 3 };
const char* DecodeResultName(int result);

// The RTP clock of video (RFC 3551 and every video payload format): ticks a second.
constexpr int kVideoClockRate = 90000;

// Bits of the negotiated RTCP feedback mask.
constexpr uint32_t kFeedbackPli = 0x10;
constexpr uint32_t kFeedbackFir = 0x20;

class VideoStream : public virtual VideoStreamInt,
                    public VideoHandler,
                    public SmartRtpSession::RTCPHandler,
                    public BaseObject {
 public:
  static constexpr int kMaxPayloadTypes = 128;
  static constexpr int kFramesToDrop = 5;
  // Packets kept since the peer's last key frame, at most (about 8 s of CIF video at 15 fps):
  // beyond, nothing is kept until the next key frame.
  static constexpr size_t kMaxHeldPackets = 1024;

  VideoStream(bool outputEnabled, PendingEventList* events, int64_t callId, const CIFResolution& size, int bitrate,
              VideoSink* sink, CodecList* codecs);

  // Configuration (the SIP call's or the RTSP media's thread).
  void SetEncoder(CodecProfile* profile, int payloadType) override;
  int AddDecoder(CodecProfile* profile, int payloadType);
  int ResetDecoders(CodecList* codecs) override;
  void SetLocalAddr(const SocketAddress& local, int socket) override;
  int GetSocket() const override;
  void SetRemoteAddr(const SocketAddress& remote) override;
  void SetRemoteRtcpPort(int port) override;
  std::vector<HeldVideoPacket> TakeHeldPackets() override;
  void GiveHeldPackets(std::vector<HeldVideoPacket> packets) override;
  RocTable SRTPGetStreamROC() override;
  void SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                     const RocTable& rocs) override;
  void SetCollisionState(RTPCollisionState state, int maxCollisions) override;
  void SetRtcpFeedback(uint32_t mask) override;
  void SetKeyFrameRequest(std::function<void()> request) override { keyFrameRequest_ = std::move(request); }

  // Lifecycle.
  int Create() override;
  int Start() override;
  void Stop() override;
  int StopStream();  // Stop with its result: -2 when not created
  int Destroy();
  bool IsRunning() const override { return running_.load(); }
  bool IsCreated() const { return created_.load(); }

  int AttachZrtpConfig(zrtp::Config& config) override;
  int AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint) override;
  int ApplyZrtpResult(const zrtp::ZRTPResult& result) override;

  // As the endpoint's sink (the application's threads).
  int SendRawFrame(int width, int height, const uint8_t* data, int length) override;
  int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                    int u_stride, int v_stride) override;
  int ResetSink(const CIFResolution& size, int bitrate) override;
  int Hold() override;
  int Unhold() override;
  int NotifyStarted() override;
  int NotifyStopped() override;

  // From the codecs: the encoder thread sends, the decoder thread delivers pictures.
  void SendPacket(const uint8_t* payload, int length, bool marker) override;
  void IncrementTimestamp(int ticks) override;
  void ProcessI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                        int u_stride, int v_stride) override;
  void ProcessRAWFrame(int width, int height, const uint8_t* data, int length) override;

  // From the RTP session's poll thread.
  void OnRTCPSenderReport(double receiveTime, uint32_t ownSsrc, const rtp::RtcpPacket& sr) override;
  void OnRTCPTransportFeedback(double receiveTime, const rtp::Endpoint& sender,
                               const rtp::RTCPRTPFBPacket& packet) override;
  void OnRTCPPayloadFeedback(double receiveTime, const rtp::Endpoint& sender,
                             const rtp::RTCPPSFBPacket& packet) override;

  // "VideoStream[0x.., SSRC 0A0B0C0D, created, running]".
  std::string Describe() const;
  SmartRtpSession& Session() { return session_; }
  uint32_t LocalSsrc() const { return session_.IsCreated() ? session_.GetLocalSSRC() : 0; }

 protected:
  ~VideoStream() override;

 private:
  int SetDecoders(CodecList* codecs);
  void AcceptPayloadLocked(CodecProfile* profile, int payloadType);
  void PostEvent(IEvent* event);
  void DecoderThread();
  void EncoderThread(VideoFrameQueue* queue, VideoEncoder* encoder);
  void StartEncoderThreadLocked();
  void ProcessInput(const rtp::RtpPacket& packet);
  void DecodeInput(int payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                   const uint8_t* payload, size_t length);
  // Keeps a copy of a received packet for a stream that takes over (the session's reading
  // thread, as the packet is queued).
  void HoldPacket(int payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                  const uint8_t* payload, size_t length);
  void RequestKeyFrame(int result, uint32_t ssrc);
  bool PictureSizeChanged(int width, int height, const char* op);
  int64_t NowMs() const;
  AutoPtr<VideoSink> SinkRef();
  AutoPtr<VideoEncoder> EncoderRef();
  AutoPtr<CodecProfile> EncoderProfileRef();
  void SetEncoderLocked(VideoEncoder* encoder);
  // A new encoder from the profile with its frame queue; false (no encoder) when none can be had.
  bool BuildEncoderLocked();

  // Configuration, encoder, frame queue, the thread objects. Never held while calling into the
  // session: the decoder thread holds the session's data lock while it hands pictures to the
  // endpoint, and the endpoint holds its own lock while it hands us ResetSink. The session is
  // configured from one thread (the SIP call's) and guards itself.
  mutable std::mutex lock_;
  const int64_t callId_;
  PendingEventList* events_;  // the call's, not owned; null posts nothing
  std::atomic<bool> created_{false};
  const bool outputEnabled_;
  std::atomic<bool> running_{false};
  SmartRtpSession session_;
  AutoPtr<VideoSink> sink_;  // under sinkLock_
  std::mutex sinkLock_;
  // The decoder thread and the poll thread's handlers take no stream lock (the SIP thread
  // holds it while it calls into the session, which those threads hold meanwhile); they read
  // the encoder and its profile through references taken under this one.
  mutable std::mutex refLock_;
  int encoderPayloadType_ = -1;
  AutoPtr<CodecProfile> encoderProfile_;  // a clone owned by the stream
  CIFResolution pictureSize_;
  int bitrate_;  // bit/s
  AutoPtr<VideoEncoder> encoder_;
  std::unique_ptr<VideoFrameQueue> frameQueue_;
  std::thread encoderThread_;
  int skipCounter_ = 0;
  // The encoder thread's picture timing (SendPacket, IncrementTimestamp).
  std::chrono::steady_clock::time_point pictureStart_{};
  bool pictureEnded_ = true;
  int pendingTicks_ = 0;
  std::atomic<int> framesToDrop_{kFramesToDrop};

  // Meters: the send and receive ones are fed by the codec threads and read by the poll
  // thread's reports, so each has its own small lock.
  std::mutex meterLock_;
  CBandwidthCalc sendMeter_{5, 54};
  CBandwidthCalc offeredMeter_{5, 0};  // under lock_
  CBandwidthCalc encodedMeter_{5, 0};  // under lock_
  CBandwidthCalc receiveMeter_{5, 54};

  // Decoding: the table belongs to the decoder thread while it runs; the configuration is
  // changed only on a stopped stream.
  AutoPtr<VideoDecoder> decoders_[kMaxPayloadTypes];
  std::bitset<kMaxPayloadTypes> configured_;
  std::unordered_map<int, int> payloadCodecs_;  // payload type -> codec id announced for it
  // payload type -> the profile announced for it, so each decoder is of its own codec and a
  // stream that sends nothing still decodes.
  std::unordered_map<int, AutoPtr<CodecProfile>> payloadProfiles_;
  std::vector<uint8_t> repack_;  // decoder thread only
  std::atomic<int> repackSize_{0};
  std::thread decoderThread_;
  std::atomic<bool> stopRequest_{false};
  std::atomic<int> lastWidth_{0};
  std::atomic<int> lastHeight_{0};
  uint16_t previousSequence_ = 0;  // decoder thread
  KeyFrameFormat keyFrameFormats_[kMaxPayloadTypes] = {};  // under heldLock_
  // Received since the last key frame: the first heldCount_ entries; the rest keep their
  // storage, so holding allocates nothing once the stream ran a while.
  std::mutex heldLock_;
  std::vector<HeldVideoPacket> held_;
  size_t heldCount_ = 0;
  bool holding_ = false;                 // a key frame began what is held
  std::vector<HeldVideoPacket> replay_;  // given by the stream replaced, decoded first; under lock_

  std::atomic<uint32_t> feedbackMask_{0};
  std::function<void()> keyFrameRequest_;  // without feedback: the call's INFO; set before Create
  int64_t lastKeyFrameRequestMs_ = 0;       // decoder thread
  int64_t lastPliMs_;
  int64_t lastFirMs_;
  int firNumber_ = 1;
  int lastFirReceived_ = -1;  // poll thread
};

std::ostream& operator<<(std::ostream& out, const VideoStream& stream);

}  // namespace qtx
