// AMR-NB (opencore-amrnb) and AMR-WB (opencore-amrwb decode, vo-amrwbenc encode) adapters that
// build and parse RFC 4867 payloads around the speech codecs.
// Owned by the CodecAMR / CodecAMRWB wrappers; one thread per adapter.
#pragma once

#include <cstdint>

#include "engine/codec/amr_payload.h"

namespace qtx {

class AmrEncoderIf {
 public:
  virtual ~AmrEncoderIf() = default;
  virtual void SetMode(int mode) = 0;
  virtual void SetPacking(int packing) = 0;
  // Whole frames of input; answers the payload length in bytes (0: nothing to send).
  virtual int Encode(const int16_t* samples, int count, uint8_t* out, int capacity) = 0;
};

class AmrDecoderIf {
 public:
  virtual ~AmrDecoderIf() = default;
  virtual void SetPacking(int packing) = 0;
  // A null payload conceals whole frames of the capacity. Answers the samples written.
  virtual int Decode(const uint8_t* payload, int length, int16_t* out, int capacity,
                     int* cmr) = 0;
};

using AmrWbEncoderIf = AmrEncoderIf;
using AmrWbDecoderIf = AmrDecoderIf;

// Factories: -1 packing above 2, -2 (NB) / -5 (WB) mode out of range, -3 no out pointer.
int CreateAmrEncoder(int packing, int mode, bool dtx, AmrEncoderIf** out);
int CreateAmrDecoder(int packing, AmrDecoderIf** out);
int CreateAmrWbEncoder(int packing, int mode, bool dtx, AmrWbEncoderIf** out);
int CreateAmrWbDecoder(int packing, AmrWbDecoderIf** out);

// Mode from a bitrate: the lowest mode whose bitrate reaches it, else the highest.
int AmrModeFromBitrate(int bitrate);
int AmrWbModeFromBitrate(int bitrate);

}  // namespace qtx
