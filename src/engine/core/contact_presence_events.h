// Presence notices of a watched SIP contact: its status from a NOTIFY, the end of the contact
// and the retry of its subscription. Created on the SIP or timer thread, invoked on the host's
// polling thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"

namespace qtx {

// Slot 53: user id, contact id, status (1 open, 0 closed), the document's note.
class CContactStatus : public IEvent {
 public:
  // A null note is handed over as an empty one.
  CContactStatus(qtx_id userId, qtx_id contactId, int32_t status, const char* note);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userId_;
  qtx_id contactId_;
  int32_t status_;
  std::string note_;
};

// Slot 54: user id, contact id, a code and a text.
class CContactTerminated : public IEvent {
 public:
  CContactTerminated(qtx_id userId, qtx_id contactId, int32_t code, const char* text);
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userId_;
  qtx_id contactId_;
  int32_t code_;
  std::string text_;
};

// Slot 55: user id, contact id.
class CContactRetrying : public IEvent {
 public:
  CContactRetrying(qtx_id userId, qtx_id contactId) : userId_(userId), contactId_(contactId) {}
  void Invoke(const qtx_slot* table) override;

 private:
  qtx_id userId_;
  qtx_id contactId_;
};

}  // namespace qtx
