// The account's mailbox state from a message-summary document (or an SMS indication): created
// on the SIP thread, invoked on the host's polling thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"

namespace qtx {

// Slot 5: user id, messages waiting (0 or 1), new, old, urgent new and urgent old voice
// messages (-1 when not known), the message account (a null pointer when empty).
class CMessagesWaiting : public IEvent {
 public:
  CMessagesWaiting(qtx_id userId, int32_t waiting, int32_t newCount, int32_t oldCount, int32_t urgentNew,
                   int32_t urgentOld, const char* account);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userId_;
  int32_t waiting_;
  int32_t new_;
  int32_t old_;
  int32_t urgentNew_;
  int32_t urgentOld_;
  std::string account_;
};

}  // namespace qtx
