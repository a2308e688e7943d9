// GSM 06.10 full rate on libgsm: 160 samples <-> 33-byte frames.
extern "C" {
#include <gsm/gsm.h>
}

#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"

namespace qtx {

CodecGsm::CodecGsm() : CodecDescriptor(kCodecGsm) {}

int CodecGsm::CreateAudioEncoder(AudioEncoder** out) { return HandOut<AudioEncoder>(new Encoder(), out); }

int CodecGsm::CreateAudioDecoder(AudioDecoder** out) {
  const CodecRow& row = GetCodecRow(kCodecGsm);
  return HandOut<AudioDecoder>(new Decoder(row.decoder_rate, row.packet_time), out);
}

CodecGsm::Encoder::Encoder() : state_(gsm_create()) {}

CodecGsm::Encoder::~Encoder() {
  if (state_ != nullptr) gsm_destroy(state_);
}

int CodecGsm::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  if (samples == nullptr || capacity == nullptr || input == nullptr || output == nullptr) return -1;
  if (*samples < 160 || state_ == nullptr) return 0;
  while (*capacity > 32 && *samples >= 160) {
    // libgsm takes a non-const pointer but does not write the input.
    gsm_encode(state_, const_cast<gsm_signal*>(input), output);
    input += 160;
    *samples -= 160;
    output += 33;
    *capacity -= 33;
  }
  return 0;
}

CodecGsm::Decoder::Decoder(int sample_rate, int frame_ms) : NarrowDecoder(sample_rate, frame_ms, 1), state_(gsm_create()) {}

CodecGsm::Decoder::~Decoder() {
  if (state_ != nullptr) gsm_destroy(state_);
}

void CodecGsm::Decoder::Reset() {
  if (state_ != nullptr) gsm_destroy(state_);
  state_ = gsm_create();
  ResetConcealment();
}

int CodecGsm::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded,
                                      SpeechType* type) {
  if (encoded == nullptr || decoded == nullptr || state_ == nullptr) return -1;
  int written = 0;
  size_t pos = 0;
  while (len - pos >= 33 && written + 160 <= sample_budget_) {
    if (gsm_decode(state_, const_cast<gsm_byte*>(encoded + pos), decoded + written) != 0) return -1;
    pos += 33;
    written += 160;
  }
  AddToHistory(decoded, written);
  if (written > 0) last_frame_samples_ = written;
  if (type != nullptr) *type = kSpeech;
  return written;
}

void RegisterCodecGsm(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecGsm());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new CodecProfile(d.get(), kCodecGsm)).get());
}

}  // namespace qtx
