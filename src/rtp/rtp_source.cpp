// Reception statistics per RFC 3550 appendix A.1 (validation), A.3 (loss) and A.8 (jitter).
#include "rtp/rtp_source.h"

#include <algorithm>
#include <cmath>

namespace rtp {

void ReceptionStats::InitSeq(uint16_t seq) {
  baseSeq_ = seq;
  maxSeq_ = seq;
  badSeq_ = kSeqMod + 1;
  cycles_ = 0;
  received_ = 0;
  receivedPrior_ = 0;
  expectedPrior_ = 0;
}

bool ReceptionStats::Update(uint16_t seq, uint32_t rtpTimestamp, double arrival, double tsUnit) {
  if (!started_) {
    // A.1: a new source starts on probation; max_seq one below its first number.
    InitSeq(seq);
    maxSeq_ = static_cast<uint16_t>(seq - 1);
    probation_ = kMinSequential;
    started_ = true;
  }
  const uint16_t udelta = static_cast<uint16_t>(seq - maxSeq_);
  bool counted = false;
  if (probation_ > 0) {
    if (seq == static_cast<uint16_t>(maxSeq_ + 1)) {
      --probation_;
      maxSeq_ = seq;
      if (probation_ == 0) {
        InitSeq(seq);
        ++received_;
        counted = true;
      }
    } else {
      probation_ = kMinSequential - 1;
      maxSeq_ = seq;
    }
  } else if (udelta < kMaxDropout) {
    if (seq < maxSeq_) cycles_ += kSeqMod;   // wrapped
    maxSeq_ = seq;
    ++received_;
    counted = true;
  } else if (udelta <= kSeqMod - kMaxMisorder) {
    // A very large jump: believe it only when the next packet follows it (restart).
    if (seq == badSeq_) {
      InitSeq(seq);
      ++received_;
      counted = true;
    } else {
      badSeq_ = (static_cast<uint32_t>(seq) + 1) & (kSeqMod - 1);
      return false;
    }
  } else {
    // Duplicate or reordered packet: counted as received (A.3 notes duplicates may make
    // the loss negative).
    ++received_;
    counted = true;
  }
  if (counted && tsUnit > 0) {
    // A.8: transit time in timestamp units of the payload's own clock.
    const int64_t arrivalTs = static_cast<int64_t>(std::llround(arrival / tsUnit));
    const int64_t transit = static_cast<int64_t>(static_cast<uint32_t>(arrivalTs)) -
                            static_cast<int64_t>(rtpTimestamp);
    const int64_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(transit));
    if (haveTransit_) {
      int64_t d = static_cast<int32_t>(static_cast<uint32_t>(wrapped - transit_));
      if (d < 0) d = -d;
      const int64_t next = static_cast<int64_t>(jitter_) + d - ((static_cast<int64_t>(jitter_) + 8) >> 4);
      jitter_ = next < 0 ? 0 : static_cast<uint32_t>(next);
    }
    transit_ = wrapped;
    haveTransit_ = true;
  }
  if (counted) receivedSinceReport_ = true;
  return counted;
}

int64_t ReceptionStats::CumulativeLost() const {
  if (!Valid()) return 0;
  const int64_t expected = static_cast<int64_t>(ExtendedMax()) - baseSeq_ + 1;
  return expected - static_cast<int64_t>(received_);
}

void ReceptionStats::FillReportBlock(ReportBlock& rb) {
  rb.extendedHighestSequence = ExtendedMax();
  const int64_t lost = CumulativeLost();
  rb.cumulativeLost = static_cast<int32_t>(lost > 0x7fffff ? 0x7fffff : (lost < -0x800000 ? -0x800000 : lost));
  const uint32_t expected = ExtendedMax() - baseSeq_ + 1;
  const uint32_t expectedInterval = expected - expectedPrior_;
  expectedPrior_ = expected;
  const uint32_t receivedInterval = received_ - receivedPrior_;
  receivedPrior_ = received_;
  const int64_t lostInterval = static_cast<int64_t>(expectedInterval) - receivedInterval;
  if (expectedInterval == 0 || lostInterval <= 0)
    rb.fractionLost = 0;
  else
    rb.fractionLost = static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  rb.jitter = Jitter();
  receivedSinceReport_ = false;
}

std::unique_ptr<RtpPacket> SourceData::GetNextPacket() {
  if (!IsValidated() || packets_.empty()) return nullptr;
  auto p = std::move(packets_.front());
  packets_.pop_front();
  return p;
}

}  // namespace rtp
