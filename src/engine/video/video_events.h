// Application events of a call's video: started (with the codec it sends) and stopped. Posted
// by the video endpoint from engine threads; invoked on the host's polling thread.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/core/event.h"

namespace qtx {

class CVideoStarted : public IEvent {
 public:
  CVideoStarted(qtx_id owner, qtx_id endpoint, int codec) : owner_(owner), endpoint_(endpoint), codec_(codec) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id owner_;
  qtx_id endpoint_;
  int codec_;
};

class CVideoStopped : public IEvent {
 public:
  CVideoStopped(qtx_id owner, qtx_id endpoint) : owner_(owner), endpoint_(endpoint) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id owner_;
  qtx_id endpoint_;
};

}  // namespace qtx
