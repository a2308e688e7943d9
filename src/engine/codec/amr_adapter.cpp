// AMR adapters: frames of 160 (NB) or 320 (WB) samples, storage-layout frames exchanged with
// the libraries, RFC 4867 payloads built by AmrPacker and parsed by AmrUnpacker.
#include "engine/codec/amr_adapter.h"

#include <cstring>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace qtx {
namespace {

constexpr int kNbFrame = 160;
constexpr int kWbFrame = 320;

class EncodeHandler : public AmrPacker::Handler {
 public:
  EncodeHandler(void* state, int mode, bool dtx, bool wideband, const int16_t* in, int count)
      : state_(state), mode_(mode), dtx_(dtx), wideband_(wideband), in_(in), left_(count) {}

  void OnFrame(int, uint8_t* frame, int* frame_type, int* quality) override {
    const int size = wideband_ ? kWbFrame : kNbFrame;
    *quality = 1;
    if (left_ < size) {
      *frame_type = kAmrNoData;
      return;
    }
    uint8_t buffer[kAmrFrameBufferSize + 8] = {};
    int n = wideband_ ? E_IF_encode(state_, mode_, in_, buffer, dtx_ ? 1 : 0)
                      : Encoder_Interface_Encode(state_, static_cast<Mode>(mode_), in_, buffer, 0);
    int ft = n > 0 ? ((buffer[0] >> 3) & 0x0F) : kAmrNoData;
    if (n > kAmrFrameBufferSize) n = kAmrFrameBufferSize;
    if (n > 0) std::memcpy(frame, buffer, static_cast<size_t>(n));
    *frame_type = ft;
    if (ft != kAmrNoData) all_empty_ = false;
    in_ += size;
    left_ -= size;
  }

  bool AllEmpty() const { return all_empty_; }

 private:
  void* state_;
  int mode_;
  bool dtx_;
  bool wideband_;
  const int16_t* in_;
  int left_;
  bool all_empty_ = true;
};

class AmrEncoderImpl : public AmrEncoderIf {
 public:
  AmrEncoderImpl(bool wideband, int packing, int mode, bool dtx)
      : wideband_(wideband), packing_(packing), mode_(mode), dtx_(dtx), packer_(wideband) {
    state_ = wideband ? E_IF_init() : Encoder_Interface_init(dtx ? 1 : 0);
  }
  ~AmrEncoderImpl() override {
    if (state_ == nullptr) return;
    if (wideband_) {
      E_IF_exit(state_);
    } else {
      Encoder_Interface_exit(state_);
    }
  }
  void SetMode(int mode) override {
    if (mode >= 0 && mode <= (wideband_ ? 8 : 7)) mode_ = mode;
  }
  void SetPacking(int packing) override { packing_ = packing; }

  int Encode(const int16_t* samples, int count, uint8_t* out, int capacity) override {
    if (state_ == nullptr || samples == nullptr || out == nullptr || count <= 0) return 0;
    const int frames = count / (wideband_ ? kWbFrame : kNbFrame);
    EncodeHandler handler(state_, mode_, dtx_, wideband_, samples, count);
    int length = 0;
    if (packing_ == kAmrBandwidthEfficient) {
      length = packer_.PackBandwidthEfficient(handler, frames, out, capacity);
    } else if (packing_ == kAmrOctetAligned) {
      length = packer_.PackOctetAligned(handler, frames, out, capacity);
    }
    if (dtx_ && handler.AllEmpty()) return 0;  // silence under DTX sends nothing
    return length > 0 ? length : 0;
  }

 private:
  bool wideband_;
  int packing_;
  int mode_;
  bool dtx_;
  void* state_ = nullptr;
  AmrPacker packer_;
};

class DecodeHandler : public AmrUnpacker::Handler {
 public:
  DecodeHandler(void* state, bool wideband, int16_t* out, int capacity)
      : state_(state), wideband_(wideband), out_(out), left_(capacity) {}

  void OnFrame(const uint8_t* frame, int, int frame_type, int quality, int) override {
    if (wideband_) {
      // Every frame goes through the decoder so its state stays in step with the stream;
      // reserved types are handed over as no-data frames.
      uint8_t header[kAmrFrameBufferSize];
      const uint8_t* bits = frame;
      if (frame_type > 9 && frame_type != kAmrNoData) {
        std::memset(header, 0, sizeof(header));
        header[0] = static_cast<uint8_t>((kAmrNoData << 3) | 0x04);
        bits = header;
      }
      if (left_ >= kWbFrame) {
        D_IF_decode(state_, bits, out_, 0);
        out_ += kWbFrame;
        left_ -= kWbFrame;
        written_ += kWbFrame;
      } else {
        D_IF_decode(state_, bits, scratch_, 0);
      }
      return;
    }
    if (quality != 1 || left_ < kNbFrame) return;
    if (frame_type <= 8 || frame_type == kAmrNoData) {
      Decoder_Interface_Decode(state_, frame, out_, 0);
    } else {
      std::memset(out_, 0, sizeof(int16_t) * kNbFrame);  // types 9-14: not AMR speech
    }
    out_ += kNbFrame;
    left_ -= kNbFrame;
    written_ += kNbFrame;
  }

  int Written() const { return written_; }

 private:
  void* state_;
  bool wideband_;
  int16_t* out_;
  int left_;
  int written_ = 0;
  int16_t scratch_[kWbFrame];
};

class AmrDecoderImpl : public AmrDecoderIf {
 public:
  AmrDecoderImpl(bool wideband, int packing)
      : wideband_(wideband), packing_(packing), unpacker_(wideband) {
    state_ = wideband ? D_IF_init() : Decoder_Interface_init();
  }
  ~AmrDecoderImpl() override {
    if (state_ == nullptr) return;
    if (wideband_) {
      D_IF_exit(state_);
    } else {
      Decoder_Interface_exit(state_);
    }
  }
  void SetPacking(int packing) override { packing_ = packing; }

  int Decode(const uint8_t* payload, int length, int16_t* out, int capacity, int* cmr) override {
    if (state_ == nullptr || out == nullptr || capacity <= 0) return 0;
    if (cmr != nullptr && payload != nullptr && length > 0) *cmr = payload[0] >> 4;
    DecodeHandler handler(state_, wideband_, out, capacity);
    if (payload == nullptr) {
      uint8_t frame[kAmrFrameBufferSize] = {};
      frame[0] = static_cast<uint8_t>((kAmrNoData << 3) | 0x04);
      const int size = wideband_ ? kWbFrame : kNbFrame;
      for (int i = 0; i + size <= capacity; i += size) {
        handler.OnFrame(frame, 0, kAmrNoData, 1, 1);
      }
      return handler.Written();
    }
    if (packing_ == kAmrBandwidthEfficient) {
      unpacker_.UnpackBandwidthEfficient(payload, length, handler);
    } else if (packing_ == kAmrOctetAligned) {
      unpacker_.UnpackOctetAligned(payload, length, handler);
    } else if (packing_ == kAmrSerial && wideband_) {
      unpacker_.UnpackSerial(payload, length, handler);
    }
    return handler.Written();
  }

 private:
  bool wideband_;
  int packing_;
  void* state_ = nullptr;
  AmrUnpacker unpacker_;
};

}  // namespace

int AmrModeFromBitrate(int bitrate) {
  constexpr int kLimits[] = {4751, 5151, 5901, 6701, 7401, 7951, 10201};
  for (int i = 0; i < 7; ++i) {
    if (bitrate < kLimits[i]) return i;
  }
  return 7;
}

int AmrWbModeFromBitrate(int bitrate) {
  constexpr int kLimits[] = {6601, 8851, 12651, 14251, 15851, 18251, 19851, 23051};
  for (int i = 0; i < 8; ++i) {
    if (bitrate < kLimits[i]) return i;
  }
  return 8;
}

int CreateAmrEncoder(int packing, int mode, bool dtx, AmrEncoderIf** out) {
  if (packing < 0 || packing > 2) return -1;
  if (mode < 0 || mode > 7) return -2;
  if (out == nullptr) return -3;
  *out = new AmrEncoderImpl(false, packing, mode, dtx);
  return 0;
}

int CreateAmrDecoder(int packing, AmrDecoderIf** out) {
  if (packing < 0 || packing > 2) return -1;
  if (out == nullptr) return -3;
  *out = new AmrDecoderImpl(false, packing);
  return 0;
}

int CreateAmrWbEncoder(int packing, int mode, bool dtx, AmrWbEncoderIf** out) {
  if (packing < 0 || packing > 2) return -1;
  if (mode < 0 || mode > 8) return -5;
  if (out == nullptr) return -3;
  *out = new AmrEncoderImpl(true, packing, mode, dtx);
  return 0;
}

int CreateAmrWbDecoder(int packing, AmrWbDecoderIf** out) {
  if (packing < 0 || packing > 2) return -1;
  if (out == nullptr) return -3;
  *out = new AmrDecoderImpl(true, packing);
  return 0;
}

}  // namespace qtx
