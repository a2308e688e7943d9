// G.729 Annex A with Annex B on bcg729: 10-byte speech frames, 2-byte SID frames, nothing
// under DTX (RFC 3551 framing).
#include <cstring>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/fmtp_profiles.h"

namespace qtx {

CodecG729::CodecG729() : CodecDescriptor(kCodecG729) {}

int CodecG729::CreateProfile(int clock_rate, CodecProfile** out) {
  if (out != nullptr) *out = nullptr;
  if (clock_rate != 8000) return -2;
  return HandOut<CodecProfile>(new G729Profile(this, kCodecG729), out);
}

int CodecG729::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

int CodecG729::CreateAudioEncoder(AudioEncoder** out) { return HandOut<AudioEncoder>(new Encoder(true), out); }

int CodecG729::CreateAudioDecoder(AudioDecoder** out) {
  const CodecRow& row = GetCodecRow(kCodecG729);
  return HandOut<AudioDecoder>(new Decoder(row.decoder_rate, row.packet_time), out);
}

CodecG729::Encoder::Encoder(bool vad) : state_(initBcg729EncoderChannel(vad ? 1 : 0)) {}

CodecG729::Encoder::~Encoder() {
  if (state_ != nullptr) closeBcg729EncoderChannel(state_);
}

int CodecG729::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  if (samples == nullptr || capacity == nullptr || input == nullptr || output == nullptr) return -1;
  if (*samples < 80 || *capacity <= 9 || state_ == nullptr) return -2;
  while (*capacity > 9 && *samples >= 80) {
    uint8_t length = 0;
    bcg729Encoder(state_, input, output, &length);
    *samples -= 80;
    input += 80;
    output += length;
    *capacity -= length;
  }
  return 0;
}

CodecG729::Decoder::Decoder(int sample_rate, int frame_ms)
    : AudioDecoder(sample_rate, frame_ms, 1), state_(initBcg729DecoderChannel()) {}

CodecG729::Decoder::~Decoder() {
  if (state_ != nullptr) closeBcg729DecoderChannel(state_);
}

void CodecG729::Decoder::Reset() {
  if (state_ != nullptr) closeBcg729DecoderChannel(state_);
  state_ = initBcg729DecoderChannel();
}

int CodecG729::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded,
                                       SpeechType* type) {
  if (encoded == nullptr || decoded == nullptr || state_ == nullptr) return -1;
  int written = 0;
  size_t pos = 0;
  while (len - pos > 9 && written + 80 <= sample_budget_) {
    bcg729Decoder(state_, encoded + pos, 10, 0, 0, 0, decoded + written);
    pos += 10;
    written += 80;
  }
  // A SID frame yields 80 samples of comfort noise; only where the output has room for them,
  // since the caller's buffer is sized by the budget.
  if (len - pos == 2 && written + 80 <= sample_budget_) {
    bcg729Decoder(state_, encoded + pos, 2, 0, 1, 0, decoded + written);
    written += 80;
  }
  if (written > 0) last_frame_samples_ = written;
  if (type != nullptr) *type = kSpeech;
  return written;
}

size_t CodecG729::Decoder::DecodePlc(size_t num_frames, int16_t* decoded) {
  if (decoded == nullptr || state_ == nullptr) return 0;
  size_t request = num_frames * static_cast<size_t>(last_frame_samples_);
  size_t written = 0;
  while (request >= 80) {
    bcg729Decoder(state_, nullptr, 0, 1, 0, 0, decoded + written);
    written += 80;
    request -= 80;
  }
  return written;
}

void RegisterCodecG729(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecG729());
  m.RegisterDescriptor(d.get());
  AutoPtr<CodecProfile> p(new G729Profile(d.get(), kCodecG729));
  p->SetDtx(false);  // the default offer carries annexb=no
  m.RegisterProfile(p.get());
}

}  // namespace qtx
