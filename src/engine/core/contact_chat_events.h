// Chat notices the application receives under a contact rather than a chat session: the
// peer's is-composing state (RFC 3994), from a SIP MESSAGE or from an MSRP chat running in
// contact-message mode. Created on the engine thread that saw the change, invoked on the
// host's polling thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"

namespace qtx {

// Slot 62: user id, contact id, the sender's URI user part and display name, the state
// (1 active, 0 idle), the notice's content type and last-active texts.
class CContactIsComposing : public IEvent {
 public:
  // Null texts are handed over as empty ones.
  CContactIsComposing(qtx_id userId, qtx_id contactId, const char* userPart, const char* displayName, int32_t state,
                      const char* contentType, const char* lastActive);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userId_;
  qtx_id contactId_;
  std::string userPart_;
  std::string displayName_;
  int32_t state_;
  std::string contentType_;
  std::string lastActive_;
};

}  // namespace qtx
