// VP8 descriptor and its coders: the encoder runs the payload encoder at the profile's size,
// bit rate and frame rate and keeps the RTP timestamp; the decoder maps libvpx statuses.
#include "engine/codec/codec_vp8.h"

#include <vpx/vpx_codec.h>

#include <algorithm>
#include <thread>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "utils/base/logger.h"

namespace qtx {

// Ties the VP8 payload coders to a video stream's handler. Encode checks a picture and gives it to
// the payload encoder, while Decode feeds received payloads to the payload decoder; payloads and
// finished pictures reach the handler through the helper. Each coder hands its helper's address to
// its payload coder, so the helper must stay declared before it and be destroyed after it. Without
// a handler, payloads and pictures are dropped.
void CodecVP8Helper::Send(const uint8_t* payload, int length, bool marker) {
  if (handler_ != nullptr) handler_->SendPacket(payload, length, marker);
}

void CodecVP8Helper::OnFrame(const vp8::VP8Frame& frame) {
  if (handler_ == nullptr) return;
  const int w = frame.width;
  const int h = frame.height;
  // The planes lie back to back without padding: at 640x480, Y starts at 0, U at 307200 and V at
  // 384000, with strides of 640, 320 and 320.
  handler_->ProcessI420Frame(w, h, frame.data, frame.data + w * h, frame.data + w * h * 5 / 4, w, w / 2, w / 2);
}

int VP8DecodeResult(int status) {
  if (status == VPX_CODEC_OK) return 0;
  if (status == VPX_CODEC_UNSUP_BITSTREAM || status == VPX_CODEC_CORRUPT_FRAME) return 1;
  return 3;
}

CodecVP8::CodecVP8() : CodecDescriptor(kCodecVp8) {}

int CodecVP8::CreateVideoEncoder(VideoEncoder** out, VideoHandler* handler, const VideoParams& params) {
  return HandOut<VideoEncoder>(new Encoder(handler, params), out);
}

int CodecVP8::CreateVideoDecoder(VideoDecoder** out, VideoHandler* handler) {
  return HandOut<VideoDecoder>(new Decoder(handler), out);
}

CodecVP8::Encoder::Encoder(VideoHandler* handler, const VideoParams& params)
    : VideoEncoder(1, params), handler_(handler), helper_(handler), encoder_(&helper_, kMaxPayload) {
  // hardware_concurrency may answer 0 when the count is unknown; the clamp turns that into one
  // thread.
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 64);
  // The result is cut to a whole number: an Mpi of 0 gives 29.97, so 29, and an Mpi of 1 gives
  // 14.99, so 14.
  const int frame_rate = static_cast<int>(30.0f / (static_cast<float>(resolution_.Mpi()) + 1.001f));
  // The shift divides the bit rate by 1024, so 128000 becomes 125.
  if (!encoder_.Init(resolution_.Width(), resolution_.Height(), bitrate_ >> 10, frame_rate, threads, 1, false)) {
    // A constructor returns no status, so the failure shows later: HasCoder is false and Encode
    // answers -2.
    QTX_LOG("WRAPPER", utils::logger::kError,
            "CodecVP8::Encoder " << static_cast<const void*>(this) << ": encoder failed to initialize");
  }
}

int CodecVP8::Encoder::Encode(const VideoFrame& frame) {
  const int w = resolution_.Width();
  const int h = resolution_.Height();
  // The coder reads a whole I420 picture of its own size.
  if (!encoder_.Initialised() || frame.Format() != VideoFrame::kI420 || frame.Width() != w || frame.Height() != h ||
      frame.Size() < VideoFrame::ComputeSize(w, h, VideoFrame::kI420)) {
    // A refused picture leaves both the handler's timestamp and total_ where they were.
    return -2;
  }
  vp8::VP8Frame picture;
  // The cast wraps modulo 2^32, as RTP timestamps do.
  picture.timestamp = static_cast<uint32_t>(total_);
  picture.data = frame.Data();
  picture.width = w;
  picture.height = h;
  const bool ok = encoder_.Encode(picture);
  // Moved on only after encoding, so that this picture's payloads go out under the current
  // timestamp. Both counters take the same step even if encoding failed, which keeps them
  // together.
  if (handler_ != nullptr) handler_->IncrementTimestamp(timestamp_increment_);
  total_ += timestamp_increment_;
  return ok ? 0 : -2;
}

int CodecVP8::Encoder::RequestKeyFrame() {
  encoder_.RequestKeyFrame();
  return 0;
}

CodecVP8::Decoder::Decoder(VideoHandler* handler) : helper_(handler), decoder_(&helper_) {
  initialised_ = decoder_.Init(1);
  if (!initialised_) {
    QTX_LOG("WRAPPER", utils::logger::kError,
            "CodecVP8::Decoder " << static_cast<const void*>(this) << ": decoder failed to initialize");
  }
}

int CodecVP8::Decoder::Decode(bool marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload, int length) {
  if (!initialised_) return 3;
  // Zero equals VPX_CODEC_OK, so a packet for which no status is set counts as nothing to report.
  int result = 0;
  decoder_.ProcessPacket(marker ? 1 : 0, sequence, timestamp, payload, length, result);
  return VP8DecodeResult(result);
}

void RegisterCodecVp8(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecVP8());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new CodecProfile(d.get(), kCodecVp8)).get());
}

}  // namespace qtx
