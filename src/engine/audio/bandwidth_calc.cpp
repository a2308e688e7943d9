// Bucket ring of the data-rate meter; see bandwidth_calc.h.
#include "engine/audio/bandwidth_calc.h"

#include <chrono>

namespace qtx {

namespace {
constexpr int64_t kSecond = 1000000000;
}

CBandwidthCalc::CBandwidthCalc(int windowSeconds, uint64_t packetOverhead)
    : windowSeconds_(windowSeconds < 2 ? 2 : (windowSeconds > 3600 ? 3600 : windowSeconds)),
      packetOverhead_(packetOverhead),
      bucketBytes_(new uint64_t[static_cast<size_t>(windowSeconds_)]()),
      bucketPackets_(new uint64_t[static_cast<size_t>(windowSeconds_)]()) {}

CBandwidthCalc::~CBandwidthCalc() = default;

int64_t CBandwidthCalc::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int CBandwidthCalc::Index(int64_t time) const {
  int64_t i = (time / kSecond) % windowSeconds_;
  if (i < 0) i += windowSeconds_;
  return static_cast<int>(i);
}

void CBandwidthCalc::Reset() {
  startTime_ = bucketTime_ = pauseStart_ = pausedSeconds_ = 0;
  totalBytes_ = totalPackets_ = 0;
}

bool CBandwidthCalc::Roll(bool start) {
  const int64_t now = Now();
  if (startTime_ <= 0) {
    if (!start) return false;
    startTime_ = now;
  }
  const int64_t window = static_cast<int64_t>(windowSeconds_) * kSecond;
  if (window < now - bucketTime_) bucketTime_ = now - window;
  bool rolled = false;
  while (bucketTime_ < now) {
    bucketTime_ += kSecond;
    const int i = Index(bucketTime_);
    bucketBytes_[i] = 0;
    bucketPackets_[i] = 0;
    rolled = true;
  }
  return rolled;
}

bool CBandwidthCalc::Update(uint64_t size) {
  const bool rolled = Roll(true);
  const int i = Index(bucketTime_);
  bucketBytes_[i] += size;
  bucketPackets_[i] += 1;
  totalBytes_ += size;
  totalPackets_ += 1;
  return rolled;
}

bool CBandwidthCalc::Advance(bool startIfIdle) { return Roll(startIfIdle); }

void CBandwidthCalc::Pause() { pauseStart_ = Now(); }

void CBandwidthCalc::Resume() {
  if (pauseStart_ <= 0) return;
  pausedSeconds_ += (Now() - pauseStart_) / kSecond;
  pauseStart_ = 0;
}

uint64_t CBandwidthCalc::GetAverage() const {
  const int c = Index(bucketTime_);
  uint64_t sum = 0;
  for (int i = 0; i < windowSeconds_; ++i) {
    if (i == c) continue;
    sum += bucketBytes_[i] + packetOverhead_ * bucketPackets_[i];
  }
  return sum / static_cast<uint64_t>(windowSeconds_ - 1);
}

uint64_t CBandwidthCalc::GetTotalAverage() const {
  const int64_t elapsed = (bucketTime_ - startTime_) / kSecond - pausedSeconds_;
  if (elapsed <= 0) return 0;
  return (packetOverhead_ * totalPackets_ + totalBytes_) / static_cast<uint64_t>(elapsed);
}

}  // namespace qtx
