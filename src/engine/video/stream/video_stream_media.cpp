// VideoStream's media paths (video_stream.h): camera frames thinned to the encoder's rate and
// queued for the encoder thread, received packets decoded on the decoder thread, decoded
// pictures handed to the sink, and the encoder rebuilt for a new camera format.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>

#include "engine/core/pending_event_list.h"
#include "engine/rtp/stream_events.h"
#include "engine/video/stream/video_stream.h"
#include "engine/video/video_events.h"
#include "rtp/rtp_packet.h"
#include "utils/base/log_format.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";
using utils::logger::kDebug;
using utils::logger::kError;

float TargetFrameRate(const CIFResolution& size) { return 30.0f / (static_cast<float>(size.Mpi()) + 1.001f); }
}  // namespace

int VideoStream::SendRawFrame(int, int, const uint8_t* data, int length) {
  // The first pictures of a camera are often dark or half-exposed.
  int left = framesToDrop_.load();
  while (left > 0 && !framesToDrop_.compare_exchange_weak(left, left - 1)) {
  }
  if (left > 0) {
    QTX_LOG(kCategory, kDebug,
            "SendRawFrame " << *this << ": Droped outgoing frame. Left " << left - 1 << " more to be droped.");
    return 0;
  }
  if (!created_) {
    QTX_LOG(kCategory, kError, "SendRawFrame " << *this << ": Not initialized");
    return -2;
  }
  if (!outputEnabled_) {
    QTX_LOG(kCategory, kError, "SendRawFrame " << *this << ": Output NOT enabled");
    return -2;
  }
  std::lock_guard lock(lock_);
  offeredMeter_.Update(100);
  const float offered = static_cast<float>(offeredMeter_.GetAverage()) / 100.0f;
  const int k = static_cast<int>(offered / TargetFrameRate(pictureSize_) - 0.5f);
  if (k > 0) {
    if (skipCounter_ < k) {
      ++skipCounter_;
      return 0;
    }
    skipCounter_ = 0;
  }
  if (encodedMeter_.Update(100)) {
    // Once a second on the camera's thread; formatted without allocating, as the rest of the path.
    QTX_LOG_FORMAT(kCategory, kDebug, "SendRawFrame %p: FPS: Cur: %g Avg: %g", static_cast<const void*>(this),
                   static_cast<float>(encodedMeter_.GetAverage()) / 100.0f,
                   static_cast<float>(encodedMeter_.GetTotalAverage()) / 100.0f);
  }
  if (encoder_ && encoder_->CanEncode() && frameQueue_) frameQueue_->FillFrame(data, length);
  return 0;
}

int VideoStream::SendI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) { return 0; }

void VideoStream::EncoderThread(VideoFrameQueue* queue, VideoEncoder* encoder) {
  QTX_LOG(kCategory, kDebug, "Video Encode Thread Started " << *this);
  queue->ProcessFrames([encoder](VideoFrame& frame) { encoder->Encode(frame); });
  QTX_LOG(kCategory, kDebug, "Video Encode Thread Ended " << *this);
}

void VideoStream::SendPacket(const uint8_t* payload, int length, bool marker) {
  if (pictureEnded_) {
    // A new picture: its timestamp is its sampling instant on the 90 kHz clock, the time
    // since the last picture began rather than the encoder's ticks for one at its nominal
    // rate (the camera's pace varies, and pictures the encoder skips would leave the clock
    // behind real time, and the sender reports with it).
    const auto now = std::chrono::steady_clock::now();
    int64_t ticks = pendingTicks_;
    if (pictureStart_.time_since_epoch().count() != 0) {
      const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now - pictureStart_).count();
      if (us > 0 && us < 10000000) ticks = us * kVideoClockRate / 1000000;
    }
    if (pictureStart_.time_since_epoch().count() != 0 && ticks > 0)
      session_.IncrementTimestamp(static_cast<uint32_t>(ticks));
    pictureStart_ = now;
    pictureEnded_ = false;
  }
  {
    std::lock_guard meters(meterLock_);
    if (sendMeter_.Update(static_cast<uint64_t>(std::max(length, 0)))) {
      QTX_LOG_FORMAT(kCategory, kDebug, "SendPacket %p: bandwidth cur= %" PRIu64 " avg= %" PRIu64,
                     static_cast<const void*>(this), sendMeter_.GetAverage(), sendMeter_.GetTotalAverage());
    }
  }
  const int r = session_.SendPacket(payload, static_cast<size_t>(std::max(length, 0)),
                                    static_cast<uint8_t>(encoderPayloadType_ & 0x7f), marker, 0);
  if (r < 0) QTX_LOG(kCategory, kError, "SendPacket " << *this << ": Failed sending packet with error= " << r);
}

void VideoStream::IncrementTimestamp(int ticks) {
  // Applied when the next picture's first packet leaves (SendPacket).
  if (ticks == 0) return;
  pendingTicks_ = ticks;
  pictureEnded_ = true;
}

int VideoStream::ResetSink(const CIFResolution& size, int bitrate) {
  if (!created_) {
    QTX_LOG(kCategory, kError, "ResetSink " << *this << ": Not initialized");
    return -2;
  }
  std::unique_lock lock(lock_);
  if (!encoderProfile_) {
    QTX_LOG(kCategory, kError, "ResetSink " << *this << ": No Encoder");
    return -2;
  }
  if (encoder_ && size == pictureSize_ && bitrate == bitrate_) {
    QTX_LOG(kCategory, kDebug, "ResetSink " << *this << ": Video formats equivalent (ignoring)");
    return 0;
  }
  QTX_LOG(kCategory, kDebug,
          "ResetSink " << *this << ": New= " << size.Width() << "x" << size.Height() << " " << TargetFrameRate(size)
                       << " fps " << bitrate << " bps");
  pictureSize_ = size;
  {
    std::lock_guard refs(refLock_);
    encoderProfile_->SetResolution(size);
    if (bitrate != bitrate_) encoderProfile_->SetBitrate(bitrate);
  }
  if (bitrate != bitrate_) {
    bitrate_ = bitrate;
    // One second of video, at least 128 KiB and at most 512 KiB (a setsockopt; it takes no
    // lock of the session's).
    session_.SetSocketBufferSize(std::clamp(bitrate / 8, 131072, 524288));
  }
  const bool restart = running_ && outputEnabled_;
  if (restart) {
    // Joined without the lock: a camera frame arriving meanwhile waits or goes to the old
    // queue, which lives until it is replaced below.
    std::thread old = std::move(encoderThread_);
    if (frameQueue_) frameQueue_->Stop();
    lock.unlock();
    QTX_LOG(kCategory, kDebug, "ResetSink " << *this << ": Stopping encoder thread");
    if (old.joinable()) old.join();
    lock.lock();
  }
  if (!BuildEncoderLocked()) {
    QTX_LOG(kCategory, kError, "ResetSink " << *this << ": Could not create the new codec");
    return -2;
  }
  if (restart && running_) {
    QTX_LOG(kCategory, kDebug, "ResetSink " << *this << ": Starting encoder thread");
    StartEncoderThreadLocked();
  }
  QTX_LOG(kCategory, kDebug, "ResetSink " << *this << ": Encoder reset complete");
  return 0;
}

int VideoStream::Hold() {
  AutoPtr<VideoSink> sink = SinkRef();
  return sink ? sink->Hold() : 0;
}

int VideoStream::Unhold() {
  // The next picture announces its format again.
  lastWidth_ = 0;
  lastHeight_ = 0;
  AutoPtr<VideoSink> sink = SinkRef();
  return sink ? sink->Unhold() : 0;
}

int VideoStream::NotifyStarted() {
  AutoPtr<VideoSink> sink = SinkRef();
  return sink ? sink->NotifyStarted() : 0;
}

int VideoStream::NotifyStopped() {
  AutoPtr<VideoSink> sink = SinkRef();
  return sink ? sink->NotifyStopped() : 0;
}

void VideoStream::DecoderThread() {
  QTX_LOG(kCategory, kDebug, "Video thread started " << *this);
  if (!session_.IsActive()) {
    QTX_LOG(kCategory, kError, "VideoStream::thread " << *this << ": session not active");
    return;
  }
  if (outputEnabled_) {
    const uint8_t zero = 0;
    // Opens the path through NATs and firewalls before the first picture. A receive-only
    // stream sends no RTP (its receiver reports open the path).
    const int sent = session_.SendPacket(&zero, 1, 126, true, 0);
    QTX_LOG(kCategory, kDebug, "Sending a fake packet: " << sent);
  }
  previousSequence_ = 0;
  std::vector<HeldVideoPacket> replay;
  {
    std::lock_guard lock(lock_);
    replay.swap(replay_);
  }
  // The stream this one replaced received these since the peer's last key frame.
  for (const HeldVideoPacket& packet : replay) {
    if (stopRequest_) break;
    DecodeInput(packet.payloadType, packet.marker, packet.sequence, packet.timestamp, packet.ssrc,
                packet.payload.data(), packet.payload.size());
  }
  while (!stopRequest_) {
    session_.PollZrtp();
    session_.BeginDataAccess();
    if (session_.GotoFirstSourceWithData()) {
      do {
        while (!stopRequest_) {
          std::unique_ptr<rtp::RtpPacket> packet = session_.GetNextPacket();
          if (!packet) break;
          ProcessInput(*packet);
          session_.RecyclePacket(std::move(packet));
        }
      } while (!stopRequest_ && session_.GotoNextSourceWithData());
    }
    session_.EndDataAccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopRequest_.exchange(false);
}

void VideoStream::HoldPacket(int pt, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                             const uint8_t* payload, size_t length) {
  if (pt < 0 || pt >= kMaxPayloadTypes) return;
  std::lock_guard lock(heldLock_);
  if (StartsKeyFrame(keyFrameFormats_[pt], payload, length)) {
    // The parameter sets and the slices of one key picture share its timestamp.
    const bool samePicture = holding_ && heldCount_ > 0 && held_[heldCount_ - 1].timestamp == timestamp;
    if (!samePicture) heldCount_ = 0;
    holding_ = true;
  }
  if (!holding_) return;
  if (heldCount_ == kMaxHeldPackets) {
    heldCount_ = 0;
    holding_ = false;
    return;
  }
  if (heldCount_ == held_.size()) held_.emplace_back();
  HeldVideoPacket& kept = held_[heldCount_++];
  kept.payloadType = static_cast<uint8_t>(pt);
  kept.marker = marker;
  kept.sequence = sequence;
  kept.timestamp = timestamp;
  kept.ssrc = ssrc;
  kept.payload.assign(payload, payload + length);
}

void VideoStream::ProcessInput(const rtp::RtpPacket& packet) {
  DecodeInput(packet.PayloadType() & 0x7f, packet.Marker(), packet.SequenceNumber(), packet.Timestamp(), packet.Ssrc(),
              packet.Payload(), packet.PayloadLength());
}

void VideoStream::DecodeInput(int pt, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                              const uint8_t* payload, size_t length) {
  if (previousSequence_ != 0 && static_cast<uint32_t>(previousSequence_) + 1 != sequence) {
    QTX_LOG(kCategory, kDebug,
            "ProcessInput " << *this << ": Out of sequence packet " << previousSequence_ << " -> " << sequence);
  }
  previousSequence_ = sequence;
  if (!configured_.test(static_cast<size_t>(pt))) {
    QTX_LOG(kCategory, kError, "Payload " << pt << " is not configured");
    return;
  }
  AutoPtr<VideoDecoder>& decoder = decoders_[pt];
  if (!decoder) {
    // The profile announced for this payload type builds its decoder; the encoder's only when
    // none was announced.
    CodecProfile* profile = nullptr;
    auto announced = payloadProfiles_.find(pt);
    if (announced != payloadProfiles_.end() && announced->second) profile = announced->second.get();
    AutoPtr<CodecProfile> encoderProfile = EncoderProfileRef();
    if (profile == nullptr) profile = encoderProfile.get();
    if (profile == nullptr) return;
    VideoDecoder* made = nullptr;
    if (profile->CreateVideoDecoder(&made, this) != 0 || made == nullptr) {
      QTX_LOG(kCategory, kError,
              "ProcessInput " << *this << ": Could not spawn codec " << payloadCodecs_[pt] << ", disabling");
      configured_.reset(static_cast<size_t>(pt));
      return;
    }
    decoder = AutoPtr<VideoDecoder>(made);
    made->Release();
    int bitrate = 0;
    {
      std::lock_guard refs(refLock_);
      bitrate = encoderProfile_ ? encoderProfile_->Bitrate() : profile->Bitrate();
    }
    PostEvent(new CCallCodecSelected(static_cast<qtx_id>(callId_), payloadCodecs_[pt], kCodecReceive, kMediaVideo, 0,
                                     bitrate));
  }
  {
    std::lock_guard meters(meterLock_);
    if (receiveMeter_.Update(length)) {
      QTX_LOG_FORMAT(kCategory, kDebug, "ProcessInput %p: bandwidth cur= %" PRIu64 " avg= %" PRIu64,
                     static_cast<const void*>(this), receiveMeter_.GetAverage(), receiveMeter_.GetTotalAverage());
    }
  }
  const int result = decoder->Decode(marker, sequence, timestamp, payload, static_cast<int>(length));
  if (result == kDecodeOk) return;
  QTX_LOG(kCategory, kError, "ProcessInput " << *this << ": Decode error= " << DecodeResultName(result));
  RequestKeyFrame(result, ssrc);
}

bool VideoStream::PictureSizeChanged(int width, int height, const char* op) {
  if (width == lastWidth_ && height == lastHeight_) return false;
  QTX_LOG(kCategory, kDebug, op << " " << *this << ": dimension change notification");
  lastWidth_ = width;
  lastHeight_ = height;
  PostEvent(new CVideoFormatSelected(static_cast<qtx_id>(callId_), 0, width, height, 15.0f));
  return true;
}

void VideoStream::ProcessI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                   int y_stride, int u_stride, int v_stride) {
  if (width <= 0 || height <= 0 || y == nullptr || u == nullptr || v == nullptr) return;
  PictureSizeChanged(width, height, "ProcessI420Frame");
  if (y_stride != width || u_stride != width / 2 || v_stride != width / 2) {
    const size_t cw = static_cast<size_t>(width / 2), ch = static_cast<size_t>(height / 2);
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * cw * ch;
    if (repack_.size() < need) {
      repack_.assign(need, 0);
      repackSize_ = static_cast<int>(need);
    }
    uint8_t* out = repack_.data();
    for (int row = 0; row < height; ++row, out += width)
      std::memcpy(out, y + row * y_stride, static_cast<size_t>(width));
    uint8_t* outU = out;
    for (size_t row = 0; row < ch; ++row, out += cw) std::memcpy(out, u + row * u_stride, cw);
    uint8_t* outV = out;
    for (size_t row = 0; row < ch; ++row, out += cw) std::memcpy(out, v + row * v_stride, cw);
    y = repack_.data();
    u = outU;
    v = outV;
    y_stride = width;
    u_stride = v_stride = width / 2;
  }
  AutoPtr<VideoSink> sink = SinkRef();
  if (sink) sink->SendI420Frame(width, height, y, u, v, y_stride, u_stride, v_stride);
}

void VideoStream::ProcessRAWFrame(int width, int height, const uint8_t* data, int length) {
  PictureSizeChanged(width, height, "ProcessRAWFrame");
  AutoPtr<VideoSink> sink = SinkRef();
  if (sink) sink->SendRawFrame(width, height, data, length);
}

}  // namespace qtx
