// Codec bases: descriptor defaults, the decoder base's answers and the narrowband concealment
// path, the video encoder base's rate and timestamp figures.
#include "engine/codec/codec_descriptor.h"

#include <cstring>

#include "engine/codec/codec_profile.h"
#include "engine/codec/codec_table.h"
#include "utils/base/logger.h"

namespace qtx {

CodecDescriptor::CodecDescriptor(int codec_id)
    : codec_id_(codec_id),
      encoding_name_(GetCodecRow(codec_id).encoding_name),
      display_name_(GetCodecRow(codec_id).display_name) {}

CodecDescriptor::CodecDescriptor(int codec_id, const sip::Data& encoding_name, const sip::Data& display_name)
    : codec_id_(codec_id), encoding_name_(encoding_name), display_name_(display_name) {}

int CodecDescriptor::QueryInterface(int id, void** out) {
  if (id == kIidCodecDescriptor && out != nullptr) {
    *out = this;
    AddRef();
    return 0;
  }
  return BaseObject::QueryInterface(id, out);
}

int CodecDescriptor::CreateProfile(int, CodecProfile** out) {
  return HandOut<CodecProfile>(new CodecProfile(this, codec_id_), out);
}

int CodecDescriptor::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  if (r != 0 || out == nullptr || *out == nullptr) return r;
  (*out)->ParseFmtp(fmtp);  // a refused fmtp leaves the profile at its defaults
  return 0;
}

int CodecDescriptor::CreateAudioEncoder(AudioEncoder** out) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

int CodecDescriptor::CreateAudioDecoder(AudioDecoder** out) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

int CodecDescriptor::CreateVideoEncoder(VideoEncoder** out, VideoHandler*, const VideoParams&) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

int CodecDescriptor::CreateVideoDecoder(VideoDecoder** out, VideoHandler*) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

int AudioEncoder::QueryInterface(int id, void** out) {
  if (id == kIidAudioEncoder && out != nullptr) {
    *out = this;
    AddRef();
    return 0;
  }
  return BaseObject::QueryInterface(id, out);
}

AudioDecoder::AudioDecoder(int sample_rate, int frame_ms, int channels)
    : sample_budget_(sample_rate * frame_ms / 1000),
      last_frame_samples_(sample_rate * frame_ms / 1000),
      sample_rate_(sample_rate),
      channels_(channels) {}

int AudioDecoder::QueryInterface(int id, void** out) {
  if (id == kIidAudioDecoder && out != nullptr) {
    *out = this;
    AddRef();
    return 0;
  }
  return BaseObject::QueryInterface(id, out);
}

size_t AudioDecoder::DecodePlc(size_t num_frames, int16_t* decoded) {
  const size_t n = num_frames * static_cast<size_t>(last_frame_samples_);
  if (decoded != nullptr && n > 0) std::memset(decoded, 0, n * sizeof(int16_t));
  return n;
}

int AudioDecoder::DecodeInternal(const uint8_t*, size_t, int, int16_t* decoded, SpeechType* speech_type) {
  if (decoded != nullptr) std::memset(decoded, 0, static_cast<size_t>(sample_budget_) * sizeof(int16_t));
  if (speech_type != nullptr) *speech_type = kComfortNoise;
  return 0;
}

size_t NarrowDecoder::DecodePlc(size_t num_frames, int16_t* decoded) {
  if (decoded == nullptr) return 0;
  size_t request = num_frames * static_cast<size_t>(last_frame_samples_);
  size_t written = 0;
  while (request >= PacketLossConcealment::kFrameSize) {
    plc_.ConcealFrame(decoded + written);
    written += PacketLossConcealment::kFrameSize;
    request -= PacketLossConcealment::kFrameSize;
  }
  return written;
}

void NarrowDecoder::AddToHistory(int16_t* samples, int count) {
  for (int i = 0; i + PacketLossConcealment::kFrameSize <= count; i += PacketLossConcealment::kFrameSize) {
    plc_.AddGoodFrame(samples + i);
  }
}

VideoEncoder::VideoEncoder(int kind, const VideoParams& params)
    : kind_(kind), resolution_(params.resolution), bitrate_(params.bitrate * 100) {
  const int n = resolution_.Mpi();
  const float fps = 30.0f / (static_cast<float>(n) + 1.001f);
  // 90000 / fps, written so single precision gives exactly 3000 n + 3003.
  timestamp_increment_ = static_cast<int>(3000.0f * (static_cast<float>(n) + 1.001f));
  QTX_LOG("WRAPPER", utils::logger::kDebug,
          "VideoEncoder " << static_cast<const void*>(this) << ": " << resolution_.Width() << "x"
                          << resolution_.Height() << ", fps= " << fps << ", bps= " << bitrate_
                          << ", TSINC= " << timestamp_increment_);
}

}  // namespace qtx
