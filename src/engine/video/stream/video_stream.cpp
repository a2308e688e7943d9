// VideoStream construction, configuration and lifecycle (video_stream.h). The media paths
// are in video_stream_media.cpp, RTCP in video_stream_rtcp.cpp.
#include "engine/video/stream/video_stream.h"

#include <chrono>

#include "engine/core/pending_event_list.h"
#include "engine/rtp/stream_events.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";
using utils::logger::kDebug;
using utils::logger::kError;
}  // namespace

const char* DecodeResultName(int result) {
  switch (result) {
    case kDecodeOk: return "OK";
    case kDecodeNoIDRKeyframe: return "NoIDRKeyframe";
    case kDecodeNoSPSorPPS: return "NoSPSorPPS";
    case kDecodeOther: return "Other";
    default: return "";
  }
}

std::string VideoStream::Describe() const {
  std::string out = "VideoStream[" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ", " + session_.Describe();
  if (created_) out += ", created";
  if (running_) out += ", running";
  return out + "]";
}

std::ostream& operator<<(std::ostream& out, const VideoStream& stream) {
  return out << static_cast<const void*>(&stream);
}

VideoStream::VideoStream(bool outputEnabled, PendingEventList* events, int64_t callId, const CIFResolution& size,
                         int bitrate, VideoSink* sink, CodecList* codecs)
    : callId_(callId), events_(events), outputEnabled_(outputEnabled), session_(outputEnabled, this), sink_(sink),
      pictureSize_(size), bitrate_(bitrate) {
  lastPliMs_ = NowMs();
  lastFirMs_ = lastPliMs_;
  QTX_LOG(kCategory, kDebug, "VideoStream " << *this);
  SetDecoders(codecs);
  // Kept as the session reads them, not as the decoder thread takes them: the answer's new
  // address drops what the session queued, and the peer's first key frame, read just before
  // and not yet decoded on a loaded machine, would be lost with it (8 s without a picture).
  session_.SetPacketHook([this](const rtp::RtpPacket& packet) {
    HoldPacket(packet.PayloadType() & 0x7f, packet.Marker(), packet.SequenceNumber(), packet.Timestamp(), packet.Ssrc(),
               packet.Payload(), packet.PayloadLength());
  });
  // The encoder advances the timestamp itself, once per picture, so the session adds nothing
  // per packet; the unit is the 90 kHz clock of every video payload format, in which the
  // sender reports and the interarrival jitter count.
  session_.SetTimestampUnit(1.0 / kVideoClockRate);
}

VideoStream::~VideoStream() {
  QTX_LOG(kCategory, kDebug, "~VideoStream " << *this);
  Destroy();
}

int64_t VideoStream::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

AutoPtr<VideoSink> VideoStream::SinkRef() {
  std::lock_guard lock(sinkLock_);
  return sink_;
}

AutoPtr<VideoEncoder> VideoStream::EncoderRef() {
  std::lock_guard lock(refLock_);
  return encoder_;
}

AutoPtr<CodecProfile> VideoStream::EncoderProfileRef() {
  std::lock_guard lock(refLock_);
  return encoderProfile_;
}

void VideoStream::SetEncoderLocked(VideoEncoder* encoder) {
  AutoPtr<VideoEncoder> old;
  std::lock_guard lock(refLock_);
  old = encoder_;
  encoder_.reset(encoder);
}

bool VideoStream::BuildEncoderLocked() {
  SetEncoderLocked(nullptr);
  VideoEncoder* encoder = nullptr;
  if (encoderProfile_->CreateVideoEncoder(&encoder, this) != 0 || encoder == nullptr) return false;
  SetEncoderLocked(encoder);
  encoder->Release();
  // The queue's frames have the encoder's input format, allocated once.
  frameQueue_ = std::make_unique<VideoFrameQueue>(encoder_->Resolution().Width(), encoder_->Resolution().Height(),
                                                  VideoFrame::kI420, 4);
  std::lock_guard meters(meterLock_);
  sendMeter_.Reset();
  return true;
}

void VideoStream::PostEvent(IEvent* event) {
  if (events_ != nullptr) {
    events_->Post(event);
  } else {
    delete event;
  }
}

void VideoStream::AcceptPayloadLocked(CodecProfile* profile, int payloadType) {
  configured_.set(static_cast<size_t>(payloadType));
  {
    std::lock_guard held(heldLock_);  // read by the session's reading thread
    keyFrameFormats_[payloadType] = KeyFrameFormatOf(profile->GetEncodingName().c_str());
  }
  payloadCodecs_[payloadType] = profile->CodecId();
  // A copy: the call narrows its own list on the next offer while this stream still decodes.
  CodecProfile* clone = nullptr;
  if (CloneAs<CodecProfile>(profile, kIidCodecProfile, &clone) == 0 && clone != nullptr) {
    payloadProfiles_[payloadType] = AutoPtr<CodecProfile>(clone);
    clone->Release();
  } else {
    payloadProfiles_[payloadType] = AutoPtr<CodecProfile>(profile);
  }
}

int VideoStream::SetDecoders(CodecList* codecs) {
  if (codecs == nullptr) return 0;
  for (const AutoPtr<CodecProfile>& profile : codecs->Profiles()) {
    if (!profile || !profile->IsVideo()) continue;
    const int pt = profile->PayloadType();
    if (pt < 0 || pt >= kMaxPayloadTypes) {
      QTX_LOG(
          kCategory, kError,
          "SetDecoders " << *this << ": Decoder payload " << pt << ": out of range [0.." << kMaxPayloadTypes << "]");
      return -2;
    }
    AcceptPayloadLocked(profile.get(), pt);
  }
  return 0;
}

int VideoStream::AddDecoder(CodecProfile* profile, int payloadType) {
  if (profile == nullptr || !profile->IsVideo()) {
    QTX_LOG(kCategory, kError,
            "AddDecoder " << *this << ": Can't add codec " << (profile ? profile->GetEncodingName().c_str() : "<null>")
                          << ": unsupported or not a video codec");
    return -2;
  }
  if (static_cast<unsigned>(payloadType) >= static_cast<unsigned>(kMaxPayloadTypes)) {
    QTX_LOG(kCategory, kError,
            "AddDecoder " << *this << ": Decoder payload " << payloadType << ": out of range [0.." << kMaxPayloadTypes
                          << "]");
    return -2;
  }
  AcceptPayloadLocked(profile, payloadType);
  return 0;
}

int VideoStream::ResetDecoders(CodecList* codecs) {
  if (codecs != nullptr) {
    QTX_LOG(kCategory, kDebug, "ResetDecoders " << *this << ": " << *codecs);
  } else {
    QTX_LOG(kCategory, kDebug, "ResetDecoders " << *this << ": <none>");
  }
  std::lock_guard lock(lock_);
  for (auto& decoder : decoders_) decoder.reset();
  configured_.reset();
  payloadCodecs_.clear();
  payloadProfiles_.clear();
  return SetDecoders(codecs);
}

void VideoStream::SetEncoder(CodecProfile* profile, int payloadType) {
  if (profile == nullptr) return;
  QTX_LOG(kCategory, kDebug,
          "SetEncoder " << *this << ": enum= " << profile->CodecId() << " name= " << profile->GetEncodingName().c_str()
                        << " payload= " << payloadType);
  int codecId = 0, flags = 0, bitrate = 0;
  {
    std::lock_guard lock(lock_);
    CodecProfile* clone = nullptr;
    if (CloneAs<CodecProfile>(profile, kIidCodecProfile, &clone) != 0) clone = nullptr;
    AutoPtr<CodecProfile> next(clone);
    if (clone != nullptr) clone->Release();
    std::lock_guard refs(refLock_);
    encoderProfile_ = next;
    if (!encoderProfile_) return;
    encoderProfile_->SetResolution(pictureSize_);
    encoderProfile_->SetBitrate(bitrate_);
    encoderPayloadType_ = payloadType;
    codecId = encoderProfile_->CodecId();
    flags = (encoderProfile_->DtxOn() ? kCodecFlagDtx : 0) + (encoderProfile_->VbrOn() ? kCodecFlagVbr : 0);
    bitrate = encoderProfile_->Bitrate();
  }
  PostEvent(new CCallCodecSelected(static_cast<qtx_id>(callId_), codecId, kCodecSend, kMediaVideo, flags, bitrate));
}

void VideoStream::SetLocalAddr(const SocketAddress& local, int socket) { session_.SetLocalAddr(local, socket); }

int VideoStream::GetSocket() const { return session_.GetSocket(); }

void VideoStream::SetRemoteAddr(const SocketAddress& remote) { session_.SetRemoteDestination(remote); }

void VideoStream::SetRemoteRtcpPort(int port) { session_.SetRemoteRtcpPort(port); }

std::vector<HeldVideoPacket> VideoStream::TakeHeldPackets() {
  if (!created_) return {};
  StopStream();
  session_.SetByeOnDestroy(false);  // replaced: the new stream goes on with the call's video
  // This stream reads no more: what arrives until the new stream reads the socket waits there
  // instead of reaching this session, which is destroyed with it.
  session_.StopPollThread();
  std::lock_guard held(heldLock_);
  std::vector<HeldVideoPacket> out;
  if (holding_) {
    out.reserve(heldCount_);
    for (size_t i = 0; i < heldCount_; ++i) out.push_back(std::move(held_[i]));
  }
  QTX_LOG(kCategory, kDebug, "TakeHeldPackets " << *this << ": " << out.size() << " packets since the key frame");
  heldCount_ = 0;
  holding_ = false;
  return out;
}

void VideoStream::GiveHeldPackets(std::vector<HeldVideoPacket> packets) {
  {
    // Kept here too, ahead of what this stream reads itself, for a stream that replaces this one.
    std::lock_guard held(heldLock_);
    heldCount_ = 0;
    holding_ = !packets.empty();
    for (const HeldVideoPacket& packet : packets) {
      if (heldCount_ == kMaxHeldPackets) break;
      if (heldCount_ == held_.size()) held_.emplace_back();
      held_[heldCount_++] = packet;
    }
  }
  std::lock_guard lock(lock_);
  replay_ = std::move(packets);
}

RocTable VideoStream::SRTPGetStreamROC() { return session_.SRTPGetStreamROC(); }

void VideoStream::SetSrtpParams(int tagLength, const uint8_t* remoteKey, const uint8_t* localKey, int keyLength,
                                const RocTable& rocs) {
  session_.SetSrtpParams(tagLength, remoteKey, localKey, keyLength, rocs);
}

void VideoStream::SetCollisionState(RTPCollisionState state, int maxCollisions) {
  session_.SetCollisionState(state, maxCollisions);
}

void VideoStream::SetRtcpFeedback(uint32_t mask) {
  std::lock_guard lock(lock_);
  feedbackMask_ = mask;
}

int VideoStream::Create() {
  QTX_LOG(kCategory, kDebug, "Create " << *this);
  if (created_) {
    QTX_LOG(kCategory, kError, "Create: Already created!");
    return -2;
  }
  {
    std::lock_guard lock(lock_);
    if (outputEnabled_ && !encoderProfile_) {
      QTX_LOG(kCategory, kError, "Create: Not configured! Output was requested but the encoder is not configured");
      return -2;
    }
    QTX_LOG(
        kCategory, kDebug,
        "Create: resolution: " << pictureSize_.Width() << "x" << pictureSize_.Height() << " @ " << bitrate_ << " bps");
  }
  // Outside the stream lock, as every call into the session (see the header).
  const int r = session_.Create();
  if (r != 0) {
    QTX_LOG(kCategory, kError, "Create: Failed to create RTP session!");
    return r;
  }
  AutoPtr<VideoSink> started;
  {
    std::lock_guard lock(lock_);
    if (outputEnabled_) {
      if (!BuildEncoderLocked()) {
        QTX_LOG(kCategory, kError, "Create: Could not spawn video codec " << encoderProfile_->CodecId());
        return -2;
      }
      started = SinkRef();
    }
    {
      std::lock_guard meters(meterLock_);
      receiveMeter_.Reset();
    }
    created_ = true;
  }
  if (started) started->NotifyStarted();
  return 0;
}

int VideoStream::Start() {
  QTX_LOG(kCategory, kDebug, "Start " << *this);
  if (!created_) {
    QTX_LOG(kCategory, kError, "Start: Not created!");
    return -2;
  }
  std::lock_guard lock(lock_);
  if (running_) return 0;
  // A stop that found no decoder thread left its request set; the new thread would end at once.
  stopRequest_ = false;
  QTX_LOG(kCategory, kDebug, "Start: Starting video decoder thread");
  if (decoderThread_.joinable()) decoderThread_.join();
  decoderThread_ = std::thread([this] { DecoderThread(); });
  if (outputEnabled_) {
    QTX_LOG(kCategory, kDebug, "Start: Starting video encoder thread");
    StartEncoderThreadLocked();
  }
  running_ = true;
  return 0;
}

void VideoStream::StartEncoderThreadLocked() {
  if (encoderThread_.joinable()) encoderThread_.join();
  if (!frameQueue_ || !encoder_) return;
  encoderThread_ =
      std::thread([this, queue = frameQueue_.get(), encoder = encoder_.get()] { EncoderThread(queue, encoder); });
}

void VideoStream::Stop() { StopStream(); }

int VideoStream::StopStream() {
  QTX_LOG(kCategory, kDebug, "Stop " << *this);
  if (!created_) {
    QTX_LOG(kCategory, kError, "Stop: Not created!");
    return -2;
  }
  running_ = false;
  stopRequest_ = true;
  std::thread decoder, encoder;
  {
    // The thread objects are taken under the lock (Start writes them), the joins run outside.
    std::lock_guard lock(lock_);
    decoder = std::move(decoderThread_);
    if (outputEnabled_) {
      if (frameQueue_) frameQueue_->Stop();
      encoder = std::move(encoderThread_);
    }
  }
  if (decoder.joinable()) decoder.join();
  if (encoder.joinable()) encoder.join();
  return 0;
}

int VideoStream::Destroy() {
  QTX_LOG(kCategory, kDebug, "Destroy " << *this);
  const bool wasCreated = created_;
  AutoPtr<VideoSink> stopped;
  if (wasCreated) {
    StopStream();
    created_ = false;
    session_.Destroy();  // BYE; outside the stream lock, as every call into the session
    std::lock_guard lock(lock_);
    if (outputEnabled_) {
      frameQueue_.reset();
      SetEncoderLocked(nullptr);
    }
    stopped = SinkRef();
  }
  {
    std::lock_guard lock(lock_);
    for (auto& decoder : decoders_) decoder.reset();
  }
  if (stopped) stopped->NotifyStopped();
  return 0;
}

int VideoStream::AttachZrtpConfig(zrtp::Config& config) {
  QTX_LOG(kCategory, kDebug, "AttachZrtpConfig " << *this);
  if (!created_) {
    QTX_LOG(kCategory, kError, "AttachZrtpConfig: Not created!");
    return -2;
  }
  session_.SetZrtpConfig(config);
  return 0;
}

int VideoStream::AttachZrtp(const std::shared_ptr<zrtp::ZRTP>& endpoint) {
  QTX_LOG(kCategory, kDebug, "AttachZrtp " << *this);
  if (!created_) {
    QTX_LOG(kCategory, kError, "AttachZrtp: Not created!");
    return -2;
  }
  session_.SetZrtp(endpoint);
  return 0;
}

int VideoStream::ApplyZrtpResult(const zrtp::ZRTPResult& result) {
  QTX_LOG(kCategory, kDebug, "ApplyZrtpResult " << *this);
  if (!created_) {
    QTX_LOG(kCategory, kError, "ApplyZrtpResult: Not created!");
    return -2;
  }
  return session_.SetZrtpKeys(result);
}

}  // namespace qtx
