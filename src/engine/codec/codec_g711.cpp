// G.711 descriptors: 10 ms blocks in, one 20 ms packet (160 bytes) out every second block.
#include <cstring>

#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/g711.h"

namespace qtx {
namespace {

constexpr int kBlock = 80;

template <typename Compand>
int EncodeBlocks(int* samples, const int16_t* input, int* capacity, uint8_t* output, uint8_t* pending,
                 bool& has_pending, Compand compand) {
  if (samples == nullptr || capacity == nullptr || input == nullptr || output == nullptr) return -1;
  while (*samples >= kBlock) {
    if (!has_pending) {
      for (int i = 0; i < kBlock; ++i) pending[i] = compand(input[i]);
      has_pending = true;
    } else {
      // The caller gives room for the whole input; never write past what it said it has.
      if (*capacity < 2 * kBlock) return 0;
      std::memcpy(output, pending, kBlock);
      for (int i = 0; i < kBlock; ++i) output[kBlock + i] = compand(input[i]);
      output += 2 * kBlock;
      *capacity -= 2 * kBlock;
      has_pending = false;
    }
    input += kBlock;
    *samples -= kBlock;
  }
  return 0;
}

template <typename Expand>
int DecodeBytes(const uint8_t* encoded, size_t len, int16_t* decoded, int budget, Expand expand) {
  if (encoded == nullptr || decoded == nullptr) return -1;
  const size_t n = std::min(len, static_cast<size_t>(budget));
  for (size_t i = 0; i < n; ++i) decoded[i] = expand(encoded[i]);
  return static_cast<int>(n);
}

}  // namespace

CodecAlaw::CodecAlaw() : CodecDescriptor(kCodecPcma) {}

int CodecAlaw::CreateAudioEncoder(AudioEncoder** out) { return HandOut<AudioEncoder>(new Encoder(), out); }

int CodecAlaw::CreateAudioDecoder(AudioDecoder** out) {
  const CodecRow& row = GetCodecRow(kCodecPcma);
  return HandOut<AudioDecoder>(new Decoder(row.decoder_rate, row.packet_time), out);
}

int CodecAlaw::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  return EncodeBlocks(samples, input, capacity, output, pending_, has_pending_, g711::LinearToAlaw);
}

int CodecAlaw::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded,
                                       SpeechType* type) {
  const int n = DecodeBytes(encoded, len, decoded, sample_budget_, g711::AlawToLinear);
  if (n > 0) last_frame_samples_ = n;
  if (type != nullptr) *type = kSpeech;
  return n;
}

CodecUlaw::CodecUlaw() : CodecDescriptor(kCodecPcmu) {}

int CodecUlaw::CreateAudioEncoder(AudioEncoder** out) { return HandOut<AudioEncoder>(new Encoder(), out); }

int CodecUlaw::CreateAudioDecoder(AudioDecoder** out) {
  const CodecRow& row = GetCodecRow(kCodecPcmu);
  return HandOut<AudioDecoder>(new Decoder(row.decoder_rate, row.packet_time), out);
}

int CodecUlaw::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  return EncodeBlocks(samples, input, capacity, output, pending_, has_pending_, g711::LinearToUlaw);
}

int CodecUlaw::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded,
                                       SpeechType* type) {
  const int n = DecodeBytes(encoded, len, decoded, sample_budget_, g711::UlawToLinear);
  if (n > 0) last_frame_samples_ = n;
  if (type != nullptr) *type = kSpeech;
  return n;
}

void RegisterCodecAlaw(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecAlaw());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new CodecProfile(d.get(), kCodecPcma)).get());
}

void RegisterCodecUlaw(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecUlaw());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new CodecProfile(d.get(), kCodecPcmu)).get());
}

}  // namespace qtx
