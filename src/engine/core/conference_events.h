// Application events of audio conferences about one call: posted by the call's event gate
// (a call still in a conference that ends) and by the conference manager, from any engine
// thread; invoked once on the host's polling thread.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/core/event.h"

namespace qtx {

// One call and one conference; an ordinary event (kind 2). Invoke and Print are the
// event's own.
class CCallConferenceEvent : public IEvent {
 public:
  CCallConferenceEvent(int64_t conference, qtx_id call) : conference_(conference), call_(call) {}
  int64_t Conference() const { return conference_; }
  qtx_id CallId() const { return call_; }

 protected:
  int64_t conference_;
  qtx_id call_;
};

// The call is no longer part of the conference.
class CCallLeftConference : public CCallConferenceEvent {
 public:
  using CCallConferenceEvent::CCallConferenceEvent;
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
};

// The call has become part of the conference.
class CCallJoinedConference : public CCallConferenceEvent {
 public:
  using CCallConferenceEvent::CCallConferenceEvent;
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;
};

}  // namespace qtx
