// Application events of the media streams: the network quality level, the once-a-second
// network statistics, the codec selected for a direction, and the peer's view of our stream
// from its RTCP reports. Posted by the audio stream (its thread and the RTP session's poll
// thread) through the call's pending list; invoked once on the host's polling thread.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/core/event.h"

namespace qtx {

// Callback-table slots of these events.
// Media kinds carried by the stream events.
enum StreamMediaKind : int32_t { kMediaAudio = 0, kMediaVideo = 1 };

// Direction of a CCallCodecSelected.
enum CodecDirection : int32_t { kCodecReceive = 0, kCodecSend = 1 };

// Flags of a send-direction CCallCodecSelected.
enum CodecSelectedFlags : int32_t { kCodecFlagVbr = 4, kCodecFlagDtx = 8 };

class CCallNetworkQualityLevel : public IEvent {
 public:
  // level: 0 nothing measured yet, 1 nothing received, 2 (worst) to 5 (no loss).
  CCallNetworkQualityLevel(qtx_id call, int32_t mediaKind, int32_t level)
      : call_(call), mediaKind_(mediaKind), level_(level) {}
  void Invoke(const qtx_slot* table) override;

  qtx_id Call() const { return call_; }
  int32_t MediaKind() const { return mediaKind_; }
  int32_t Level() const { return level_; }

 private:
  qtx_id call_;
  int32_t mediaKind_;
  int32_t level_;
};

// One statistics step of a stream: totals and rates of both directions. Bytes include the
// per-packet overhead, payload bytes do not; rates are bits per second.
struct NetworkStatistics {
  uint64_t inputPackets = 0;
  uint64_t inputBytes = 0;
  uint64_t inputPayloadBytes = 0;
  uint64_t inputLast = 0;      // over the meter's window
  uint64_t inputAverage = 0;   // since the first packet
  uint64_t outputPackets = 0;
  uint64_t outputBytes = 0;
  uint64_t outputPayloadBytes = 0;
  uint64_t outputLast = 0;
  uint64_t outputAverage = 0;
  int32_t lossPerMille = 0;
  int32_t jitterMs = 0;        // the audio stream has none to give (0)
};

class CCallNetworkStatistics : public IEvent {
 public:
  CCallNetworkStatistics(qtx_id call, int32_t mediaKind, const NetworkStatistics& stats)
      : call_(call), mediaKind_(mediaKind), stats_(stats) {}
  void Invoke(const qtx_slot* table) override;

  qtx_id Call() const { return call_; }
  int32_t MediaKind() const { return mediaKind_; }
  const NetworkStatistics& Stats() const { return stats_; }

 private:
  qtx_id call_;
  int32_t mediaKind_;
  NetworkStatistics stats_;
};

class CCallCodecSelected : public IEvent {
 public:
  CCallCodecSelected(qtx_id call, int32_t codecId, int32_t direction, int32_t mediaKind, int32_t flags,
                     int32_t bitrate)
      : call_(call), codecId_(codecId), direction_(direction), mediaKind_(mediaKind), flags_(flags),
        bitrate_(bitrate) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

  qtx_id Call() const { return call_; }
  int32_t CodecId() const { return codecId_; }
  int32_t Direction() const { return direction_; }
  int32_t MediaKind() const { return mediaKind_; }
  int32_t Flags() const { return flags_; }
  int32_t Bitrate() const { return bitrate_; }

 private:
  qtx_id call_;
  int32_t codecId_;
  int32_t direction_;  // CodecDirection
  int32_t mediaKind_;
  int32_t flags_;      // CodecSelectedFlags, send direction only
  int32_t bitrate_;
};

// The peer's report about our sending (RFC 3550 6.4.1).
class CCallRemoteNetworkStatistics : public IEvent {
 public:
  CCallRemoteNetworkStatistics(qtx_id call, int32_t lossPerMille, int64_t cumulativeLost, int32_t jitterMs,
                               int32_t roundTripMs)
      : call_(call), loss_(lossPerMille), cumulativeLost_(cumulativeLost), jitterMs_(jitterMs),
        roundTripMs_(roundTripMs) {}
  void Invoke(const qtx_slot* table) override;

  qtx_id Call() const { return call_; }
  int32_t LossPerMille() const { return loss_; }
  int64_t CumulativeLost() const { return cumulativeLost_; }
  int32_t JitterMs() const { return jitterMs_; }
  int32_t RoundTripMs() const { return roundTripMs_; }

 private:
  qtx_id call_;
  int32_t loss_;
  int64_t cumulativeLost_;
  int32_t jitterMs_;
  int32_t roundTripMs_;
};

}  // namespace qtx
