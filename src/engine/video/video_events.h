// Application events of a call's video: started (with the codec it sends), stopped, and the
// size of the pictures received. Posted by the video endpoint and the video stream from engine
// threads; invoked on the host's polling thread.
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

// The first received picture and every change of its size.
class CVideoFormatSelected : public IEvent {
 public:
  CVideoFormatSelected(qtx_id call, int format, int width, int height, float frameRate)
      : call_(call), format_(format), width_(width), height_(height), frameRate_(frameRate) {}
  void Invoke(const qtx_slot* table) override;
  void Print(std::ostream& out) const override;

 private:
  qtx_id call_;
  int format_;
  int width_;
  int height_;
  float frameRate_;
};

}  // namespace qtx
