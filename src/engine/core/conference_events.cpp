// Invoke and Print of the conference events (conference_events.h).
#include "engine/core/conference_events.h"

namespace qtx {

void CCallLeftConference::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallLeftConference>(table, conference_, call_);
}

void CCallLeftConference::Print(std::ostream& out) const {
  out << "onCallLeftConference(" << conference_ << ", " << AsHandle(call_) << ")";
}

void CCallJoinedConference::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCallJoinedConference>(table, conference_, call_);
}

void CCallJoinedConference::Print(std::ostream& out) const {
  out << "onCallJoinedConference(" << conference_ << ", " << AsHandle(call_) << ")";
}

}  // namespace qtx
