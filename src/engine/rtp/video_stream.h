// The video RTP stream of a call as the SIP call drives it: a counted interface that the
// video engine implements, made by the call's VideoEndpointFactory (with no video engine
// installed the call gets no endpoint and makes no stream). Calls use it under the SIP call
// manager's mutex; implementations lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/object.h"
#include "engine/net/socket_address.h"
#include "engine/rtp/preconditions.h"
#include "engine/rtp/smart_rtp_session.h"
#include "engine/video/video_sink.h"
#include "zrtp/zrtp.h"

namespace qtx {

// A received video packet kept for the stream that takes over from this one.
struct HeldVideoPacket {
  uint8_t payloadType = 0;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> payload;
};

// Also the sink of its endpoint: camera frames come in through SendRawFrame, and Hold and
// Unhold are the sink's.
class VideoStreamInt : public virtual VideoSink {
 public:
  ~VideoStreamInt() override = default;

  virtual int Create() = 0;
  virtual int Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;
  virtual int ResetDecoders(CodecList* codecs) = 0;
  // socket -1 detaches the stream's socket (the call takes it back first).
  virtual void SetLocalAddr(const SocketAddress& local, int socket) = 0;
  virtual int GetSocket() const = 0;
  virtual void SetRemoteAddr(const SocketAddress& remote) = 0;
  // The peer's RTCP port (SmartRtpSession::SetRemoteRtcpPort).
  virtual void SetRemoteRtcpPort(int port) = 0;
  // A stream replaced by another on the same socket (the call gained output, say) stops, reads
  // the socket no more, and hands over what it received since the peer's last key frame,
  // decoded or not; the new stream decodes that first, so the picture does not wait for the
  // peer's next key frame. Take on the old stream before it is destroyed (it then ends without
  // a BYE), give to the new one before Create.
  virtual std::vector<HeldVideoPacket> TakeHeldPackets() = 0;
  virtual void GiveHeldPackets(std::vector<HeldVideoPacket> packets) = 0;
  virtual void SetEncoder(CodecProfile* profile, int payloadType) = 0;
  virtual RocTable SRTPGetStreamROC() = 0;
  virtual void SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                             const RocTable& rocs) = 0;
  virtual void SetCollisionState(RTPCollisionState state, int maxCollisions) = 0;
  // The negotiated RTCP feedback mask (0x10 "nack pli", 0x20 "ccm fir").
  virtual void SetRtcpFeedback(uint32_t permissions) = 0;
  // How the stream asks the peer for a key frame when no RTCP feedback was agreed: the call's
  // SIP INFO (RFC 5168). Given before Create; called on the stream's own thread.
  virtual void SetKeyFrameRequest(std::function<void()> request) {}
  // -2 while the stream is not created.
  virtual int AttachZrtpConfig(zrtp::Config& config) = 0;
  virtual int AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint) = 0;
  virtual int ApplyZrtpResult(const zrtp::ZRTPResult& result) = 0;

  // Read and written by the SIP call; the stream only holds it.
  CPreconditions& Preconditions() { return preconditions_; }

 private:
  CPreconditions preconditions_{"qos"};
};

}  // namespace qtx
