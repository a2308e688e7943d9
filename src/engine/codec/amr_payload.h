// RFC 4867 AMR and AMR-WB RTP payloads: building (AmrPacker) and parsing (AmrUnpacker) in the
// bandwidth-efficient and octet-aligned forms, one handler call per speech frame. The unpacker
// also reads single AMR-WB frames in the serial word format of the reference decoder.
// Used by the AMR adapters on the thread of the codec that owns them.
#pragma once

#include <cstdint>

namespace qtx {

// Packing values kept by every adapter.
enum AmrPacking : int {
  kAmrBandwidthEfficient = 0,
  kAmrOctetAligned = 1,
  kAmrSerial = 2,  // AMR-WB reference-decoder serial words, read only
};

constexpr int kAmrNoData = 15;
// One storage-layout frame: header byte, then at most 477 bits (60 bytes), padded.
constexpr int kAmrFrameBufferSize = 64;

// Speech bits per frame type (index 0..15).
int AmrFrameBits(bool wideband, int frame_type);

class AmrPacker {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // Fills frame (header byte then speech bytes) for frame index, and the type and Q bit.
    virtual void OnFrame(int index, uint8_t* frame, int* frame_type, int* quality) = 0;
  };

  explicit AmrPacker(bool wideband) : wideband_(wideband) {}

  // Both answer the payload length, or -4 when it does not fit the capacity.
  int PackBandwidthEfficient(Handler& handler, int frames, uint8_t* out, int capacity);
  int PackOctetAligned(Handler& handler, int frames, uint8_t* out, int capacity);

 private:
  bool wideband_;
  uint8_t frame_[kAmrFrameBufferSize] = {};
};

class AmrUnpacker {
 public:
  static constexpr int kMaxEntries = 128;

  class Handler {
   public:
    virtual ~Handler() = default;
    // frame holds the header byte (FT in bits 6-3, Q in bit 2) then the speech bytes;
    // length counts the header byte.
    virtual void OnFrame(const uint8_t* frame, int follow, int frame_type, int quality,
                         int length) = 0;
  };

  explicit AmrUnpacker(bool wideband) : wideband_(wideband) {}

  // Both answer 0, or -4 for a payload that is short or inconsistent; frames delivered
  // before the fault stay delivered. No byte outside [payload, payload + length) is read.
  int UnpackBandwidthEfficient(const uint8_t* payload, int length, Handler& handler);
  int UnpackOctetAligned(const uint8_t* payload, int length, Handler& handler);

  // One frame of 16-bit serial words (sync 0x6B21, frame type, mode, one word per bit), read
  // big-endian when the first byte is 0x6B, else little-endian; the frame is delivered in
  // storage layout. Answers 0, or -4 short, -6 bad sync word, -7 bad frame type, -8 mode out
  // of range or no bit-order table (narrowband), -9 a bit word that is neither 0x007F nor 0xFF81.
  int UnpackSerial(const uint8_t* payload, int length, Handler& handler);

 private:
  bool wideband_;
  uint8_t frame_[kAmrFrameBufferSize] = {};
  uint8_t toc_[kMaxEntries] = {};
};

}  // namespace qtx
