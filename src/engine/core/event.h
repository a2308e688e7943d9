// IEvent: the base of every engine event. An engine thread creates an event, the
// application event queue owns it, and the host's polling thread runs it once against the
// callback table (Invoke) and deletes it. Events print themselves for the queue's log line.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "engine/core/api_types.h"
#include "engine/core/callback_slots.h"

namespace qtx {

// Drives the per-call gate: nothing of a call reaches the host before its announcing event.
enum EventKind : int32_t {
  kEventAnnouncesCall = 0,  // CCallCreate, CCallCreated, CCallReplace
  kEventEndsCall = 1,       // CCallHangup, CCallRejected, CCallFailure
  kEventOther = 2,
};

class IEvent {
 public:
  explicit IEvent(int32_t kind = kEventOther, int32_t value = 0) : kind_(kind), value_(value) {}
  virtual ~IEvent() = default;
  IEvent(const IEvent&) = delete;
  IEvent& operator=(const IEvent&) = delete;

  // Calls this event's one slot of the callback table with its fields.
  virtual void Invoke(const qtx_slot* table) = 0;
  // Default form: "[" + the class's name + "]".
  virtual void Print(std::ostream& out) const;

  int32_t Kind() const { return kind_; }
  // A result some events carry (CCallReplace, CGeneralFailure); 0 otherwise.
  int32_t Value() const { return value_; }

 protected:
  int32_t kind_;
  int32_t value_;
};

inline std::ostream& operator<<(std::ostream& out, const IEvent& event) {
  event.Print(out);
  return out;
}

// The printed form as one string (for log lines and tests).
std::string ToString(const IEvent& event);

// Handles print as pointer values ("0x..."), as every engine log line does.
struct HandleText {
  qtx_id value;
};
std::ostream& operator<<(std::ostream& out, HandleText handle);
inline HandleText AsHandle(qtx_id value) { return HandleText{value}; }

}  // namespace qtx
