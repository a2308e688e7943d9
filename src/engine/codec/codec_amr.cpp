// AMR and AMR-WB codec wrappers over the RFC 4867 adapters.
#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/fmtp_profiles.h"

namespace qtx {
namespace {

template <typename Adapter>
int EncodeAll(Adapter* adapter, int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  if (samples == nullptr || capacity == nullptr || input == nullptr || output == nullptr) return -1;
  if (adapter != nullptr) *capacity -= adapter->Encode(input, *samples, output, *capacity);
  *samples = 0;  // a remainder shorter than a frame is dropped
  return 0;
}

template <typename Adapter>
int DecodeWith(Adapter* adapter, const uint8_t* encoded, size_t len, int16_t* decoded, int budget,
               int& last_frame, JitterBufferDecoder::SpeechType* type) {
  if (encoded == nullptr || decoded == nullptr || adapter == nullptr) return -1;
  const int n = adapter->Decode(encoded, static_cast<int>(len), decoded, budget, nullptr);
  if (n > 0) last_frame = n;
  if (type != nullptr) *type = JitterBufferDecoder::kSpeech;
  return n;
}

}  // namespace

// ---- AMR ----

CodecAMR::CodecAMR() : CodecDescriptor(kCodecAmr) {}

int CodecAMR::CreateProfile(int clock_rate, CodecProfile** out) {
  if (out != nullptr) *out = nullptr;
  if (clock_rate != 8000) return -2;
  return HandOut<CodecProfile>(new AMRProfile(this, kCodecAmr), out);
}

int CodecAMR::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

int CodecAMR::CreateAudioEncoder(AudioEncoder** out) {
  return HandOut<AudioEncoder>(new Encoder(false, false, 5900), out);
}

int CodecAMR::CreateAudioDecoder(AudioDecoder** out) {
  return HandOut<AudioDecoder>(new Decoder(false, 8000, 20), out);
}

CodecAMR::Encoder::Encoder(bool octet_align, bool dtx, int bitrate)
    : packing_(octet_align ? kAmrOctetAligned : kAmrBandwidthEfficient), mode_(AmrModeFromBitrate(bitrate)), dtx_(dtx) {
  AmrEncoderIf* a = nullptr;
  if (CreateAmrEncoder(packing_, mode_, dtx_, &a) == 0) adapter_.reset(a);
}

int CodecAMR::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  return EncodeAll(adapter_.get(), samples, input, capacity, output);
}

CodecAMR::Decoder::Decoder(bool octet_align, int sample_rate, int frame_ms)
    : AudioDecoder(sample_rate, frame_ms, 1), packing_(octet_align ? kAmrOctetAligned : kAmrBandwidthEfficient) {
  Reset();
}

void CodecAMR::Decoder::Reset() {
  AmrDecoderIf* a = nullptr;
  adapter_.reset(CreateAmrDecoder(packing_, &a) == 0 ? a : nullptr);
}

int CodecAMR::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded, SpeechType* type) {
  return DecodeWith(adapter_.get(), encoded, len, decoded, sample_budget_, last_frame_samples_, type);
}

size_t CodecAMR::Decoder::DecodePlc(size_t num_frames, int16_t* decoded) {
  if (decoded == nullptr || adapter_ == nullptr) return 0;
  const int n = adapter_->Decode(nullptr, 0, decoded, static_cast<int>(num_frames) * last_frame_samples_, nullptr);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// ---- AMR-WB ----

CodecAMRWB::CodecAMRWB() : CodecDescriptor(kCodecAmrWb) {}

int CodecAMRWB::CreateProfile(int clock_rate, CodecProfile** out) {
  if (out != nullptr) *out = nullptr;
  if (clock_rate != 16000) return -2;
  return HandOut<CodecProfile>(new AMRProfile(this, kCodecAmrWb), out);
}

int CodecAMRWB::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

int CodecAMRWB::CreateAudioEncoder(AudioEncoder** out) {
  return HandOut<AudioEncoder>(new Encoder(false, false, 12650), out);
}

int CodecAMRWB::CreateAudioDecoder(AudioDecoder** out) {
  return HandOut<AudioDecoder>(new Decoder(false, 16000, 20), out);
}

CodecAMRWB::Encoder::Encoder(bool octet_align, bool dtx, int bitrate)
    : packing_(octet_align ? kAmrOctetAligned : kAmrBandwidthEfficient), mode_(AmrWbModeFromBitrate(bitrate)), dtx_(dtx) {
  AmrWbEncoderIf* a = nullptr;
  if (CreateAmrWbEncoder(packing_, mode_, dtx_, &a) == 0) adapter_.reset(a);
}

int CodecAMRWB::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  return EncodeAll(adapter_.get(), samples, input, capacity, output);
}

CodecAMRWB::Decoder::Decoder(bool octet_align, int sample_rate, int frame_ms)
    : AudioDecoder(sample_rate, frame_ms, 1), packing_(octet_align ? kAmrOctetAligned : kAmrBandwidthEfficient) {
  Reset();
}

void CodecAMRWB::Decoder::Reset() {
  AmrWbDecoderIf* a = nullptr;
  adapter_.reset(CreateAmrWbDecoder(packing_, &a) == 0 ? a : nullptr);
}

int CodecAMRWB::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded, SpeechType* type) {
  return DecodeWith(adapter_.get(), encoded, len, decoded, sample_budget_, last_frame_samples_, type);
}

size_t CodecAMRWB::Decoder::DecodePlc(size_t num_frames, int16_t* decoded) {
  if (decoded == nullptr || adapter_ == nullptr) return 0;
  const int n = adapter_->Decode(nullptr, 0, decoded, static_cast<int>(num_frames) * last_frame_samples_, nullptr);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void RegisterCodecAmr(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecAMR());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new AMRProfile(d.get(), kCodecAmr)).get());
}

void RegisterCodecAmrWb(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecAMRWB());
  m.RegisterDescriptor(d.get());
  m.RegisterProfile(AutoPtr<CodecProfile>(new AMRProfile(d.get(), kCodecAmrWb)).get());
}

}  // namespace qtx
