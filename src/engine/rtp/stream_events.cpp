// Invoke and Print of the media streams' application events (stream_events.h). Invoke runs on
// the host's polling thread; Print on the posting thread (the queue's log line).
#include "engine/rtp/stream_events.h"

namespace qtx {

void CCallNetworkQualityLevel::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallNetworkQualityLevel>(table, call_, mediaKind_, level_);
}

void CCallNetworkStatistics::Invoke(const qtx_slot* table) {
  const NetworkStatistics& s = stats_;
  RaiseSlot<kSlotCallNetworkStatistics>(table, call_, mediaKind_, s.inputPackets, s.inputBytes, s.inputPayloadBytes,
      s.inputLast, s.inputAverage, s.outputPackets, s.outputBytes, s.outputPayloadBytes, s.outputLast,
      s.outputAverage, s.lossPerMille, s.jitterMs);
}

void CCallCodecSelected::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallCodecSelected>(table, call_, codecId_, direction_, mediaKind_, flags_, bitrate_);
}

void CCallCodecSelected::Print(std::ostream& out) const {
  out << "onCallCodecSelected(" << AsHandle(call_) << ", " << codecId_ << ", " << direction_ << ", " << mediaKind_
      << ", " << flags_ << ", " << bitrate_ << ")";
}

void CCallRemoteNetworkStatistics::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallRemoteNetworkStatistics>(table, call_, loss_,
                                                            cumulativeLost_, jitterMs_, roundTripMs_);
}

}  // namespace qtx
