// Certificate-exchange events; see cert_events.h.
#include "engine/core/cert_events.h"

#include <ostream>

namespace qtx {

void CCertDiscoveryResult::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCertDiscoveryResult>(table, result_);
}

void CCertDiscoveryResult::Print(std::ostream& out) const {
  out << "[CCertDiscoveryResult result= " << result_ << "]";
}

void CCertResponse::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCertResponse>(table, result_, response_.c_str());
}

void CCertResponse::Print(std::ostream& out) const {
  // The response text is a certificate: its length says enough for the log.
  out << "[CCertResponse result= " << result_ << ", length= " << response_.size() << "]";
}

void CCertRequest::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotCertRequest>(table, client_, request_.c_str(), peer_.c_str());
}

void CCertRequest::Print(std::ostream& out) const {
  out << "[CCertRequest client= " << AsHandle(client_) << ", peer= " << peer_
      << ", length= " << request_.size() << "]";
}

}  // namespace qtx
