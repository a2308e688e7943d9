// CCallNetStat: the network statistics of one media channel of a call (quality level and the
// RTP packet, byte, bit-rate, loss and jitter figures the engine reports), as a read-only API
// object. Its channel holds it by value; it is not reference counted. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIObject.h"

class CCallNetStat : public CAPIObject {
 public:
  explicit CCallNetStat(int32_t channelType);

  void SetQualityLevel(int32_t level) { qualityLevel_ = level; }
  // The ten 64-bit figures in the engine's order, then the loss (per mille) and jitter (ms).
  void SetStatistics(int64_t totalInputPackets, int64_t totalInputBytes, int64_t totalInputBytesPayload,
                     int64_t currentInputBitrate, int64_t averageInputBitrate, int64_t totalOutputPackets,
                     int64_t totalOutputBytes, int64_t totalOutputBytesPayload, int64_t currentOutputBitrate,
                     int64_t averageOutputBitrate, int32_t currentInputLossPermil, int32_t currentInputJitterMs);

  int32_t GetChannelType() const { return channelType_; }
  int32_t GetQualityLevel() const { return qualityLevel_; }

 private:
  friend CAPIClass* GetCallNetStatClass(uint64_t typeKey);  // binds the figures

  int32_t channelType_;
  int32_t qualityLevel_ = 0;
  int64_t totalInputPackets_ = 0;
  int64_t totalInputBytes_ = 0;
  int64_t totalInputBytesPayload_ = 0;
  int64_t currentInputBitrate_ = 0;
  int64_t averageInputBitrate_ = 0;
  int64_t totalOutputPackets_ = 0;
  int64_t totalOutputBytes_ = 0;
  int64_t totalOutputBytesPayload_ = 0;
  int64_t currentOutputBitrate_ = 0;
  int64_t averageOutputBitrate_ = 0;
  int64_t currentInputLossPermil_ = 0;
  int64_t currentInputJitterMs_ = 0;
};

// Built once, on the first call; later calls ignore typeKey.
CAPIClass* GetCallNetStatClass(uint64_t typeKey);
