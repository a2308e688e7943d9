// Data-rate meter over a ring of one-second buckets with a fixed per-packet overhead: a
// moving average over the completed buckets and an average since the first packet, in the
// caller's units (bytes) per second. Used by RTP and video streams and file transfers; no
// lock, the caller serialises.
#pragma once

#include <cstdint>
#include <memory>

namespace qtx {

class CBandwidthCalc {
 public:
  CBandwidthCalc(int windowSeconds, uint64_t packetOverhead);
  virtual ~CBandwidthCalc();
  CBandwidthCalc(const CBandwidthCalc&) = delete;
  CBandwidthCalc& operator=(const CBandwidthCalc&) = delete;

  void Reset();
  // True when a new second began since the previous roll.
  bool Update(uint64_t size);
  bool Advance(bool startIfIdle);
  void Pause();
  void Resume();
  uint64_t GetAverage() const;
  uint64_t GetTotalAverage() const;
  int WindowSeconds() const { return windowSeconds_; }
  // Totals since the last Reset: packets and payload bytes (without the overhead).
  uint64_t TotalPackets() const { return totalPackets_; }
  uint64_t TotalBytes() const { return totalBytes_; }
  uint64_t PacketOverhead() const { return packetOverhead_; }

 protected:
  // Steady clock in nanoseconds.
  virtual int64_t Now() const;

 private:
  bool Roll(bool start);
  int Index(int64_t time) const;

  int windowSeconds_;
  uint64_t packetOverhead_;
  std::unique_ptr<uint64_t[]> bucketBytes_;
  std::unique_ptr<uint64_t[]> bucketPackets_;
  int64_t startTime_ = 0;
  int64_t bucketTime_ = 0;  // end of the current bucket
  int64_t pauseStart_ = 0;
  int64_t pausedSeconds_ = 0;
  uint64_t totalBytes_ = 0;
  uint64_t totalPackets_ = 0;
};

}  // namespace qtx
