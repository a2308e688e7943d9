// Network-service events; see net_events.h.
#include "engine/net/net_events.h"

namespace qtx {

void CStunNetworkDiscovered::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotStunNetworkDiscovered>(table, stunId_, networkType_, context_);
}

void CStunNetworkDiscovered::Print(std::ostream& out) const {
  out << "onStunNetworkDiscovered(" << stunId_ << ", " << networkType_ << ")";
}

void CDnsResult::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotDnsResult>(table, requestId_, query_.c_str(),
                                                     address_.c_str());
}

void CDnsResult::Print(std::ostream& out) const {
  out << "onDnsResult(" << HandleText{requestId_} << ", " << query_ << ", " << address_ << ")";
}

void CDnsFailed::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotDnsFailed>(table, requestId_, query_.c_str());
}

void CDnsFailed::Print(std::ostream& out) const {
  out << "onDnsFailed(" << HandleText{requestId_} << ", " << query_ << ")";
}

}  // namespace qtx
