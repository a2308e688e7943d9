// Invoke and Print of the push-token events (push_token_events.h).
#include "engine/sip/push_token_events.h"

namespace qtx {

void CPushTokenSuccess::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotPushTokenSuccess>(table, user_, deviceId_.c_str());
}
void CPushTokenSuccess::Print(std::ostream& out) const {
  out << "onPushTokenSuccess(" << AsHandle(user_) << ", " << deviceId_ << ")";
}

void CPushTokenFailure::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotPushTokenFailure>(table, user_, errorCode_, retry_);
}
void CPushTokenFailure::Print(std::ostream& out) const {
  out << "onPushTokenFailure(" << AsHandle(user_) << ", " << errorCode_ << ", " << retry_ << ")";
}

void CProviderTokenSuccess::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotProviderTokenSuccess>(table, serviceUser_, providerUser_, providerId_.c_str(), token_.c_str());
}
void CProviderTokenSuccess::Print(std::ostream& out) const {
  out << "onProviderTokenSuccess(" << AsHandle(serviceUser_) << ", " << AsHandle(providerUser_) << ", "
      << providerId_ << ", <" << token_.size() << " bytes>)";
}

void CProviderTokenFailure::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotProviderTokenFailure>(table, serviceUser_, providerUser_, errorCode_, retry_);
}
void CProviderTokenFailure::Print(std::ostream& out) const {
  out << "onProviderTokenFailure(" << AsHandle(serviceUser_) << ", " << AsHandle(providerUser_) << ", " << errorCode_
      << ", " << retry_ << ")";
}

void CProviderTokenRemoval::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotProviderTokenRemoval>(table, serviceUser_, providerUser_);
}
void CProviderTokenRemoval::Print(std::ostream& out) const {
  out << "onProviderTokenRemoval(" << AsHandle(serviceUser_) << ", " << AsHandle(providerUser_) << ")";
}

}  // namespace qtx
