// Application events of audio conferences about one call: posted by the call's event gate
// (a call still in a conference that ends) and by the conference manager, from any engine
// thread; invoked once on the host's polling thread.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/core/event.h"

namespace qtx {

// The call is no longer part of the conference; an ordinary event (kind 2).
class CCallLeftConference : public IEvent {
 public:
  CCallLeftConference(int64_t conference, qtx_id call) : conference_(conference), call_(call) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

  int64_t Conference() const { return conference_; }
  qtx_id CallId() const { return call_; }

 private:
  int64_t conference_;
  qtx_id call_;
};

// The call has become part of the conference; an ordinary event (kind 2).
class CCallJoinedConference : public IEvent {
 public:
  CCallJoinedConference(int64_t conference, qtx_id call) : conference_(conference), call_(call) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

  int64_t Conference() const { return conference_; }
  qtx_id CallId() const { return call_; }

 private:
  int64_t conference_;
  qtx_id call_;
};

}  // namespace qtx
