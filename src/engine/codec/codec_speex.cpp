// Speex on libspeex: narrowband, wideband and ultra-wideband by codec id or sample rate; all
// frames of one encode call travel in one payload closed by one terminator.
#include <speex/speex.h>

#include "engine/codec/audio_codecs.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/codec/fmtp_profiles.h"

namespace qtx {
namespace {

// Runs Speex streams through libspeex in band 0, 1 or 2, the encoder choosing its band by codec id
// and the decoder by sample rate. An encode call packs whole frames into a bit buffer, writes them
// out and empties the buffer; a decode call reads a payload into its own buffer and unpacks frames
// until the bits or the output room run out. The codec states last from call to call, so packets
// must pass through one coder in stream order. The decoder also remembers the length of its last
// good payload, which sets how much concealment fills in for a lost one.
const SpeexMode* ModeOfBand(int band) {
  switch (band) {
    // Asked of the library, not taken as its data, so that the program loads libspeex only when
    // a Speex stream is made (in parentheses: the header's macro of the name reads the data).
    case 0: return (speex_lib_get_mode)(SPEEX_MODEID_NB);
    case 1: return (speex_lib_get_mode)(SPEEX_MODEID_WB);
    default: return (speex_lib_get_mode)(SPEEX_MODEID_UWB);
  }
}

// The bounds are inclusive: 8000 gives band 0, 16000 gives band 1, and 16001 or more gives band 2.
int BandOfRate(int rate) { return rate <= 8000 ? 0 : (rate <= 16000 ? 1 : 2); }

// The buffer is kept as an untyped pointer, so it needs its real type back before use and above
// all before delete.
SpeexBits* Bits(void* p) { return static_cast<SpeexBits*>(p); }

}  // namespace

CodecSpeex::CodecSpeex() : CodecDescriptor(kCodecSpeex32) {}

int CodecSpeex::CreateProfile(int clock_rate, CodecProfile** out) {
  return HandOut<CodecProfile>(new SpeexProfile(this, SpeexIdForRate(clock_rate)), out);
}

int CodecSpeex::CreateProfileWithFmtp(int clock_rate, const sip::Data& fmtp, CodecProfile** out) {
  const int r = CreateProfile(clock_rate, out);
  // The parse result is not passed on: the return value tells only whether the profile was
  // created.
  if (r == 0 && out != nullptr && *out != nullptr) (*out)->ParseFmtp(fmtp);
  return r;
}

int CodecSpeex::CreateAudioEncoder(AudioEncoder** out) {
  // These defaults agree with the Speex/32000 table row: 29600 bit/s, and 640 samples are 20 ms at
  // 32 kHz.
  return HandOut<AudioEncoder>(new Encoder(kCodecSpeex32, 640, 29600, true, false), out);
}

int CodecSpeex::CreateAudioDecoder(AudioDecoder** out) {
  return HandOut<AudioDecoder>(new Decoder(32000, 20), out);
}

CodecSpeex::Encoder::Encoder(int codec_id, int frame_samples, int bitrate, bool vbr, bool dtx) {
  const int band = SpeexBandOfCodec(codec_id);
  if (band < 0) return;  // not a Speex codec id: the encoder stays empty and writes nothing
  state_ = speex_encoder_init(ModeOfBand(band));
  bits_ = new SpeexBits;
  speex_bits_init(Bits(bits_));
  speex_bits_reset(Bits(bits_));
  int complexity = 4;
  int off = 0;
  speex_encoder_ctl(state_, SPEEX_SET_COMPLEXITY, &complexity);
  // Zero turns average bit rate mode off. libspeex rewrites its VBR flag in the same request, so
  // this must come before VBR is switched on below.
  speex_encoder_ctl(state_, SPEEX_SET_ABR, &off);
  quality_ = SpeexQualityFromBitrate(band, bitrate);
  if (vbr) {
    int on = 1;
    int max_bitrate = bitrate;
    // The VBR quality request reads a float and the constant-rate one an int; libspeex gets an
    // untyped pointer, so a mix-up would compile and be misread.
    float q = static_cast<float>(quality_);
    speex_encoder_ctl(state_, SPEEX_SET_VBR, &on);
    speex_encoder_ctl(state_, SPEEX_SET_VBR_MAX_BITRATE, &max_bitrate);
    speex_encoder_ctl(state_, SPEEX_SET_VBR_QUALITY, &q);
  } else {
    speex_encoder_ctl(state_, SPEEX_SET_VBR, &off);
    speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality_);
  }
  // DTX in libspeex builds on voice activity detection, so VAD is turned on with it; this matters
  // when VBR is off.
  if (dtx) {
    int on = 1;
    speex_encoder_ctl(state_, SPEEX_SET_DTX, &on);
    speex_encoder_ctl(state_, SPEEX_SET_VAD, &on);
  }
  speex_encoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frame_size_);
  // The caller's frame length serves only if the library reports none.
  if (frame_size_ <= 0) frame_size_ = frame_samples;
}

CodecSpeex::Encoder::~Encoder() {
  if (state_ != nullptr) speex_encoder_destroy(state_);
  if (bits_ != nullptr) {
    speex_bits_destroy(Bits(bits_));
    delete Bits(bits_);
  }
}

// Both counts are updated in place: *samples ends as the input not yet encoded, *capacity as the
// output bytes still free. With 160-sample frames, 400 samples give two frames and leave 80, which
// the caller must offer again with the next input.
int CodecSpeex::Encoder::Encode(int* samples, const int16_t* input, int* capacity, uint8_t* output) {
  if (samples == nullptr || capacity == nullptr || input == nullptr || output == nullptr) return -1;
  if (state_ == nullptr || frame_size_ <= 0 || *samples < frame_size_) return 0;
  bool transmit = false;
  while (*capacity > 0 && *samples >= frame_size_) {
    // libspeex takes a non-const pointer but does not change the input.
    if (speex_encode_int(state_, const_cast<spx_int16_t*>(input), Bits(bits_)) != 0) transmit = true;
    input += frame_size_;
    *samples -= frame_size_;
  }
  // libspeex answers 0 for a frame that need not be sent. One frame worth sending sends the whole
  // batch; with none, *capacity stays as it was although the samples are used up.
  if (transmit) {
    speex_bits_insert_terminator(Bits(bits_));
    const int n = speex_bits_write(Bits(bits_), reinterpret_cast<char*>(output), *capacity);
    *capacity -= n;
  }
  // Also done when nothing was sent, or the bits of the silent frames would lead the next payload.
  speex_bits_reset(Bits(bits_));
  return 0;
}

CodecSpeex::Decoder::Decoder(int sample_rate, int frame_ms) : AudioDecoder(sample_rate, frame_ms, 1), frame_ms_(frame_ms) {
  // Reset does the first build too, and its Destroy call needs both pointers to start as null.
  Reset();
}

CodecSpeex::Decoder::~Decoder() { Destroy(); }

// Clears each pointer after freeing it, so it can run again from Reset or the destructor without a
// double free.
void CodecSpeex::Decoder::Destroy() {
  if (bits_ != nullptr) {
    speex_bits_destroy(Bits(bits_));
    delete Bits(bits_);
    bits_ = nullptr;
  }
  if (state_ != nullptr) {
    speex_decoder_destroy(state_);
    state_ = nullptr;
  }
}

void CodecSpeex::Decoder::Reset() {
  Destroy();
  state_ = speex_decoder_init(ModeOfBand(BandOfRate(sample_rate_)));
  bits_ = new SpeexBits;
  speex_bits_init(Bits(bits_));
  speex_bits_reset(Bits(bits_));
  int on = 1;
  speex_decoder_ctl(state_, SPEEX_SET_ENH, &on);
  frame_size_ = 0;
  speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frame_size_);
  // Fallback from the packet length: 32000 / (1000 / 20) = 640 samples.
  if (frame_size_ <= 0 && frame_ms_ > 0) frame_size_ = sample_rate_ / (1000 / frame_ms_);
}

int CodecSpeex::Decoder::DecodeInternal(const uint8_t* encoded, size_t len, int, int16_t* decoded, SpeechType* type) {
  if (encoded == nullptr || decoded == nullptr || state_ == nullptr || frame_size_ <= 0) return -1;
  speex_bits_read_from(Bits(bits_), reinterpret_cast<const char*>(encoded), static_cast<int>(len));
  int written = 0;
  // A frame is decoded only if it fits whole: with 160-sample frames and a budget of 320, the
  // second ends exactly at the limit and a third is not tried.
  while (speex_bits_remaining(Bits(bits_)) > 0 && written + frame_size_ <= sample_budget_) {
    const int r = speex_decode_int(state_, Bits(bits_), decoded + written);
    if (r == -1) {
      // End of stream: frames padded to whole bytes may follow after the padding bits.
      const int rest = speex_bits_remaining(Bits(bits_)) % 8;
      // With 6 bits left in the current byte they are skipped and decoding resumes at the next
      // byte; with 0 to 4 it stops. Each skip uses up at least five bits, so the loop must end.
      if (rest < 5) break;
      speex_bits_advance(Bits(bits_), rest);
      continue;
    }
    // On a corrupt stream the frames decoded so far are kept and returned.
    if (r != 0) break;
    written += frame_size_;
  }
  if (written > 0) last_frame_samples_ = written;
  if (type != nullptr) *type = kSpeech;
  return written;
}

size_t CodecSpeex::Decoder::DecodePlc(size_t num_frames, int16_t* decoded) {
  if (decoded == nullptr || state_ == nullptr || frame_size_ <= 0) return 0;
  // A lost packet is taken to be as long as the last decoded one: 2 packets of 320 samples make
  // 640, or four frames of 160. The output needs room for that many, as no budget is checked here.
  size_t request = num_frames * static_cast<size_t>(last_frame_samples_);
  size_t written = 0;
  while (request >= static_cast<size_t>(frame_size_)) {
    // A null bit buffer tells libspeex that the frame is lost and makes it extrapolate from its
    // state.
    speex_decode_int(state_, nullptr, decoded + written);
    written += static_cast<size_t>(frame_size_);
    request -= static_cast<size_t>(frame_size_);
  }
  return written;
}

void RegisterCodecSpeex(CodecManager& m) {
  AutoPtr<CodecDescriptor> d(new CodecSpeex());
  m.RegisterDescriptor(d.get());
  // The profiles of all three ids share the one descriptor.
  for (int id : {kCodecSpeex8, kCodecSpeex16, kCodecSpeex32}) {
    m.RegisterProfile(AutoPtr<CodecProfile>(new SpeexProfile(d.get(), id)).get());
  }
}

}  // namespace qtx
