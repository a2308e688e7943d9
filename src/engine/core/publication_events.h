// Outcomes of an account's presence publication: accepted, being retried, given up. Created
// on the SIP or timer thread, invoked on the host's polling thread.
#pragma once

#include "engine/core/event.h"

namespace qtx {

// Slots 56, 57 and 58: the account's id.
template <int Slot>
class CPublicationOutcome : public IEvent {
 public:
  explicit CPublicationOutcome(qtx_id userId) : userId_(userId) {}
  void Invoke(const qtx_slot* table) override { RaiseSlot<Slot>(table, userId_); }

 private:
  qtx_id userId_;
};

using CPublicationSucceeded = CPublicationOutcome<kSlotPublicationSucceeded>;
using CPublicationRetrying = CPublicationOutcome<kSlotPublicationRetrying>;
using CPublicationFailed = CPublicationOutcome<kSlotPublicationFailed>;

}  // namespace qtx
