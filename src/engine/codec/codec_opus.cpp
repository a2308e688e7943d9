// Opus on libopus: 48 kHz coder in every variant, 10 ms blocks gathered into one packet of the
// negotiated frame length; loss reports steer the coder's in-band FEC.
#include <algorithm>
#include <cstring>

#include <opus/opus.h>

#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/fmtp_profiles.h"

namespace qtx {
namespace {

constexpr int kRate = 48000;
constexpr int kMaxPacketSamples = kRate * 120 / 1000;  // the longest Opus packet per channel

int ValidFrameMs(int ms) {
  for (int v : {10, 20, 40, 60}) {
    if (ms == v) return v;
  }
  return 20;
}

int BandwidthFor(int max_playback_rate) {
  if (max_playback_rate <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
  if (max_playback_rate <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
  if (max_playback_rate <= 16000) return OPUS_BANDWIDTH_WIDEBAND;
  if (max_playback_rate <= 24000) return OPUS_BANDWIDTH_SUPERWIDEBAND;
  return OPUS_BANDWIDTH_FULLBAND;
}

}  // namespace

CodecOpus::CodecOpus() : CodecDescriptor(kCodecOpus48) {}

int CodecOpus::CreateProfile(int clock_rate, CodecProfile** out) {
  return HandOut<CodecProfile>(new OpusProfile(this, OpusIdForRate(clock_rate)), out);
}

int CodecOpus::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

int CodecOpus::CreateAudioEncoder(AudioEncoder** out) {
  Config c;
  c.target_bitrate = 40000;
  return HandOut<AudioEncoder>(new Encoder(c, 106), out);
}

int CodecOpus::CreateAudioDecoder(AudioDecoder** out) {
  return HandOut<AudioDecoder>(new Decoder(kRate, 20, 1), out);
}

CodecOpus::Encoder::Encoder(const Config& config, int payload_type) : config_(config), payload_type_(payload_type) {
  config_.frame_ms = ValidFrameMs(config_.frame_ms);
  config_.channels = config_.channels == 2 ? 2 : 1;
  int error = 0;
  state_ = opus_encoder_create(kRate, config_.channels, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK) state_ = nullptr;
  if (state_ == nullptr) return;
  const int bitrate = config_.target_bitrate > 0 ? config_.target_bitrate : 32000 * config_.channels;
  opus_encoder_ctl(state_, OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(state_, OPUS_SET_INBAND_FEC(config_.fec ? 1 : 0));
  opus_encoder_ctl(state_, OPUS_SET_DTX(config_.dtx ? 1 : 0));
  opus_encoder_ctl(state_, OPUS_SET_MAX_BANDWIDTH(BandwidthFor(config_.max_playback_rate)));
  opus_encoder_ctl(state_, OPUS_SET_COMPLEXITY(config_.channels == 2 ? 7 : 9));
  collected_.reset(new int16_t[static_cast<size_t>(kRate * config_.frame_ms / 1000 * config_.channels)]);
}

CodecOpus::Encoder::~Encoder() {
  if (state_ != nullptr) opus_encoder_destroy(state_);
}

int CodecOpus::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  if (samples == nullptr || capacity == nullptr || input == nullptr || output == nullptr) return -1;
  const int block = kRate * config_.channels / 100;
  const int frame = kRate * config_.frame_ms / 1000 * config_.channels;
  if (*samples < block || state_ == nullptr) return 0;
  while (*capacity > 0 && *samples >= block) {
    std::memcpy(collected_.get() + collected_samples_, input, sizeof(int16_t) * static_cast<size_t>(block));
    collected_samples_ += block;
    input += block;
    *samples -= block;
    if (collected_samples_ < frame) continue;
    collected_samples_ = 0;
    const int n = opus_encode(state_, collected_.get(), frame / config_.channels, output, *capacity);
    if (n > 0) {
      output += n;
      *capacity -= n;
    }
  }
  return 0;
}

int CodecOpus::Encoder::NotifyPacketLoss(int per_mille) {
  loss_percent_ = std::clamp(per_mille / 10, 0, 100);
  if (state_ != nullptr) opus_encoder_ctl(state_, OPUS_SET_PACKET_LOSS_PERC(loss_percent_));
  return 0;
}

CodecOpus::Decoder::Decoder(int sample_rate, int frame_ms, int channels)
    : AudioDecoder(sample_rate, frame_ms, channels == 2 ? 2 : 1) {
  int error = 0;
  state_ = opus_decoder_create(kRate, channels_, &error);
  if (error != OPUS_OK) state_ = nullptr;
}

CodecOpus::Decoder::~Decoder() {
  if (state_ != nullptr) opus_decoder_destroy(state_);
}

void CodecOpus::Decoder::Reset() {
  if (state_ != nullptr) opus_decoder_ctl(state_, OPUS_RESET_STATE);
}

size_t CodecOpus::Decoder::MaxDecodedSamples() const {
  return static_cast<size_t>(kMaxPacketSamples) * static_cast<size_t>(channels_);
}

int CodecOpus::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded, SpeechType* type) {
  if (encoded == nullptr || decoded == nullptr || state_ == nullptr) return -1;
  const int n = opus_decode(state_, encoded, static_cast<opus_int32>(len), decoded, kMaxPacketSamples, 0);
  if (type != nullptr) *type = kSpeech;
  if (n < 0) return -1;
  last_frame_samples_ = n * channels_;
  return n * channels_;
}

void RegisterCodecOpus(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecOpus());
  m.RegisterDescriptor(d.get());
  for (int id : {kCodecOpus8, kCodecOpus16, kCodecOpus24, kCodecOpus48}) {
    m.RegisterProfile(AutoPtr<CodecProfile>(new OpusProfile(d.get(), id)).get());
  }
}

}  // namespace qtx
